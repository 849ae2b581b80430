// Records as flat JSON objects and back. Written objects are parsed by an
// independent strict parser (Python's json module) and compared with the
// record's values; expected texts are written out by hand. Buffers that must
// not be overrun, and texts that must not be read past, are heap blocks of
// exactly that size, so that AddressSanitizer sees any access beyond them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/field/field_describe.h"
#include "frame/field/number_type.h"
#include "frame/field/string_type.h"
#include "tests/support/captured_log.h"
#include "tests/support/json_members.h"
#include "tests/support/records/test_records.h"

namespace {

using vadro::field_describe;
using vadro::test_support::all_types_record;
using vadro::test_support::captured_log;
using vadro::test_support::json_member;

struct ab_record {
  vadro::int32_type a;
  vadro::string_type<16> b;
};

template <typename V>
void add(field_describe& d, const char* name, std::size_t offset) {
  d.add_member(name, V::get_type(), static_cast<int>(offset), V::net_size(), V::token());
}

const field_describe& ab() {
  static field_describe d;
  if (d.member_count() == 0) {
    d.init(201, sizeof(ab_record), "ab_record");
    add<vadro::int32_type>(d, "a", offsetof(ab_record, a));
    add<vadro::string_type<16>>(d, "b", offsetof(ab_record, b));
  }
  return d;
}

const field_describe& no_members() {
  static field_describe d;
  d.init(202, 8, "empty_record");
  return d;
}

ab_record ab_sample() {
  ab_record r;
  r.a = 1;
  r.b = "x y";
  return r;
}

all_types_record all_types_sample() {
  all_types_record r;
  r.c = 'Q';
  r.i8 = 200;
  r.i16 = -300;
  r.u16 = 60000;
  r.i32 = -5;
  r.u32 = 4000000000u;
  r.i64 = -9000000000;
  r.u64 = 18000000000000000000ull;
  r.ph = 0xAB;
  r.d = -12.75;
  r.s = "str";
  r.m.set_value("mv");
  r.vz = -77;
  r.vs.set_value("vstring");
  return r;
}

const char all_types_json[] =
    "{\"c\":\"Q\",\"i8\":200,\"i16\":-300,\"u16\":60000,\"i32\":-5,\"u32\":4000000000,"
    "\"i64\":-9000000000,\"u64\":18000000000000000000,\"ph\":\"0X00000000000000AB\","
    "\"d\":-12.75,\"s\":\"str\",\"m\":\"mv\",\"vz\":-77,\"vs\":\"vstring\"}";

std::unique_ptr<char[]> exact_block(int n) {
  auto block = std::make_unique<char[]>(static_cast<std::size_t>(n > 0 ? n : 0));
  std::memset(block.get(), '@', static_cast<std::size_t>(n > 0 ? n : 0));
  return block;
}

std::unique_ptr<char[]> unterminated(const std::string& text) {
  auto block = exact_block(static_cast<int>(text.size()));
  std::memcpy(block.get(), text.data(), text.size());
  return block;
}

std::string file_text(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
  return out;
}

// One string member longer than the 8191 characters the static and FILE
// forms have room for.
struct big_record {
  vadro::string_type<9000> t;
};

const field_describe& big() {
  static field_describe d;
  if (d.member_count() == 0) {
    d.init(203, sizeof(big_record), "big_record");
    add<vadro::string_type<9000>>(d, "t", offsetof(big_record, t));
  }
  return d;
}

// A member whose name has the longest length a name can have (127), next to
// a member a.
struct long_name_record {
  vadro::int32_type a;
  vadro::int32_type n;
};

const field_describe& long_name() {
  static field_describe d;
  if (d.member_count() == 0) {
    d.init(204, sizeof(long_name_record), "long_name_record");
    add<vadro::int32_type>(d, "a", offsetof(long_name_record, a));
    add<vadro::int32_type>(d, std::string(127, 'n').c_str(), offsetof(long_name_record, n));
  }
  return d;
}

std::string json_of(const field_describe& d, const void* rec, bool output_name) {
  char out[1024];
  int len = -1;
  d.output_to_json(rec, out, &len, sizeof(out), output_name);
  return std::string(out, static_cast<std::size_t>(len));
}

std::vector<json_member> parsed(const std::string& text) {
  std::vector<json_member> members;
  std::string error;
  EXPECT_TRUE(vadro::test_support::parse_json_members(text, &members, &error))
      << error << " in " << text;
  return members;
}

void expect_members(const std::vector<json_member>& got, const std::vector<json_member>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].kind, want[i].kind);
    EXPECT_EQ(got[i].value, want[i].value);
  }
}

TEST(JsonWriter, SmallRecord) {
  const ab_record rec = ab_sample();
  EXPECT_EQ(json_of(ab(), &rec, false), "{\"a\":1,\"b\":\"x y\"}");
  EXPECT_EQ(json_of(ab(), &rec, true), "\"name\":\"ab_record\",\"value\":{\"a\":1,\"b\":\"x y\"}");
}

// Every member type, checked by the parser against the record's values.
TEST(JsonWriter, EveryMemberTypeParses) {
  const all_types_record rec = all_types_sample();
  const std::string text = json_of(all_types_record::describe(), &rec, false);
  EXPECT_EQ(text, all_types_json);
  expect_members(parsed(text), {{"c", "str", "Q"},
                                {"i8", "int", "200"},
                                {"i16", "int", "-300"},
                                {"u16", "int", "60000"},
                                {"i32", "int", "-5"},
                                {"u32", "int", "4000000000"},
                                {"i64", "int", "-9000000000"},
                                {"u64", "int", "18000000000000000000"},
                                {"ph", "str", "0X00000000000000AB"},
                                {"d", "float", "-12.75"},
                                {"s", "str", "str"},
                                {"m", "str", "mv"},
                                {"vz", "int", "-77"},
                                {"vs", "str", "vstring"}});
}

TEST(JsonWriter, NamePrefixParsesInsideBraces) {
  const ab_record rec = ab_sample();
  const std::string text = json_of(ab(), &rec, true);
  expect_members(parsed("{" + text + "}"), {{"name", "str", "ab_record"},
                                            {"value", "object", ""},
                                            {"value.a", "int", "1"},
                                            {"value.b", "str", "x y"}});
}

// Values whose texts need care: a double without value, doubles that are
// not finite numbers, an unprintable character, extremes of the integers.
TEST(JsonWriter, SpecialValuesParse) {
  struct double_case {
    double v;
    const char* kind;
    const char* value;
  };
  for (const double_case& c :
       {double_case{DBL_MAX, "null", ""}, double_case{0.5, "float", "0.5"},
        double_case{100.0, "int", "100"}, double_case{1e-9, "int", "0"},
        double_case{std::numeric_limits<double>::infinity(), "str", "inf"},
        double_case{-std::numeric_limits<double>::infinity(), "str", "-inf"},
        double_case{std::numeric_limits<double>::quiet_NaN(), "str", "nan"}}) {
    SCOPED_TRACE(c.value);
    all_types_record rec = all_types_sample();
    rec.d = c.v;
    rec.c = ' ';
    rec.i64 = std::numeric_limits<std::int64_t>::min();
    rec.u64 = std::numeric_limits<std::uint64_t>::max();
    rec.ph = ~0ull;
    const std::vector<json_member> members =
        parsed(json_of(all_types_record::describe(), &rec, false));
    ASSERT_EQ(members.size(), 14u);
    EXPECT_EQ(members[0].value, "#32");
    EXPECT_EQ(members[6].value, "-9223372036854775808");
    EXPECT_EQ(members[7].value, "18446744073709551615");
    EXPECT_EQ(members[8].value, "0XFFFFFFFFFFFFFFFF");
    EXPECT_EQ(members[9].kind, c.kind);
    EXPECT_EQ(members[9].value, c.value);
  }
}

TEST(JsonWriter, QuoteInStringWrittenUnchanged) {
  ab_record rec = ab_sample();
  rec.b = "say \"hi\"";
  EXPECT_EQ(json_of(ab(), &rec, false), "{\"a\":1,\"b\":\"say \"hi\"\"}");
}

TEST(JsonWriter, IndexList) {
  const ab_record rec = ab_sample();
  struct index_case {
    std::vector<int> indexs;
    bool output_name;
    const char* text;
  };
  const index_case cases[] = {
      {{1, -1, 0, 99}, false, "{\"b\":\"x y\",\"a\":1}"},
      {{0}, true, "\"name\":\"ab_record\",\"value\":{\"a\":1}"},
      {{}, false, "{}"},
      {{-1, 2}, true, "\"name\":\"ab_record\",\"value\":{}"},
  };
  for (const index_case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[128];
    int len = -1;
    ab().output_to_json(&rec, c.indexs, out, &len, sizeof(out), c.output_name);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(len)), c.text);
  }
}

TEST(JsonWriter, NoMembers) {
  const std::int64_t rec = 0;
  EXPECT_EQ(json_of(no_members(), &rec, false), "{}");
  EXPECT_EQ(json_of(no_members(), &rec, true), "\"name\":\"empty_record\",\"value\":{}");
}

// In a room too small the text is cut to maxlen characters, without a
// terminator; nothing is written past the room, whatever maxlen is.
TEST(JsonWriter, CutOnEveryBoundary) {
  const ab_record rec = ab_sample();
  const all_types_record all = all_types_sample();
  const std::int64_t nothing = 0;
  const std::vector<int> indexs = {1, -1, 0};
  struct writer {
    std::string full;
    std::function<void(char*, int*, int)> write;
  };
  const writer writers[] = {
      {"{\"a\":1,\"b\":\"x y\"}",
       [&](char* o, int* l, int m) { ab().output_to_json(&rec, o, l, m, false); }},
      {"\"name\":\"ab_record\",\"value\":{\"a\":1,\"b\":\"x y\"}",
       [&](char* o, int* l, int m) { ab().output_to_json(&rec, o, l, m, true); }},
      {all_types_json,
       [&](char* o, int* l, int m) {
         all_types_record::describe().output_to_json(&all, o, l, m, false);
       }},
      {"{\"b\":\"x y\",\"a\":1}",
       [&](char* o, int* l, int m) { ab().output_to_json(&rec, indexs, o, l, m, false); }},
      {"{}",
       [&](char* o, int* l, int m) { no_members().output_to_json(&nothing, o, l, m, false); }},
  };
  for (const writer& w : writers) {
    const int full = static_cast<int>(w.full.size());
    for (int maxlen = 0; maxlen <= full + 1; ++maxlen) {
      SCOPED_TRACE(w.full + " maxlen " + std::to_string(maxlen));
      auto out = exact_block(maxlen);
      int len = -1;
      w.write(out.get(), &len, maxlen);
      const int kept = std::min(full, std::max(maxlen, 0));
      ASSERT_EQ(len, kept);
      EXPECT_EQ(std::string(out.get(), static_cast<std::size_t>(kept)),
                w.full.substr(0, static_cast<std::size_t>(kept)));
    }
  }
}

TEST(JsonWriter, ReturnedTextAndFile) {
  const ab_record rec = ab_sample();
  const char* text = ab().output_to_json(&rec, false);
  EXPECT_STREQ(text, "{\"a\":1,\"b\":\"x y\"}");
  const char* other_text = nullptr;
  std::thread t([&] { other_text = ab().output_to_json(&rec, true); });
  t.join();
  EXPECT_NE(text, other_text);
  EXPECT_STREQ(text, "{\"a\":1,\"b\":\"x y\"}");

  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ab().output_to_json(&rec, f, true);
  std::rewind(f);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof(line), f), nullptr);
  EXPECT_STREQ(line, "\"name\":\"ab_record\",\"value\":{\"a\":1,\"b\":\"x y\"}\n");
  std::fclose(f);
}

// The static and FILE forms have 8191 characters of room: a longer text is
// cut to 8191 characters and terminated inside the buffer.
TEST(JsonWriter, ReturnedTextAndFileHold8191Characters) {
  struct long_case {
    int chars;  // characters in member t
    bool output_name;
    std::string full;
  };
  const std::string prefix = "\"name\":\"big_record\",\"value\":{";
  const long_case cases[] = {
      {8183, false, "{\"t\":\"" + std::string(8183, 'x') + "\"}"},  // 8191: whole
      {8184, false, "{\"t\":\"" + std::string(8184, 'x') + "\"}"},
      {9000, false, "{\"t\":\"" + std::string(9000, 'x') + "\"}"},
      {9000, true, prefix + "\"t\":\"" + std::string(9000, 'x') + "\"}"},
  };
  for (const long_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.chars) + (c.output_name ? " with name" : ""));
    auto rec = std::make_unique<big_record>();
    const std::string chars(static_cast<std::size_t>(c.chars), 'x');
    rec->t.set_value(chars.data(), c.chars);
    const std::string want = c.full.substr(0, 8191);
    const char* text = big().output_to_json(rec.get(), c.output_name);
    EXPECT_EQ(std::strlen(text), 8191u);
    EXPECT_EQ(std::string(text), want);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    big().output_to_json(rec.get(), f, c.output_name);
    EXPECT_EQ(file_text(f), want + "\n");
    std::fclose(f);
  }
}

TEST(JsonReader, FormsOfOneObject) {
  const char* const texts[] = {
      "{\"a\":1,\"b\":\"x y\"}",
      "\"a\":1,\"b\":\"x y\"",
      "{a:1,b:\"x y\"}",
      "{ \"a\" : 1 , \"b\" : \"x y\" }",
      "  {\"a\":1,\"b\":\"x y\"}\t ",
      "{\"a\" :1,\"b\": \"x y\"}",
      "{\"b\":\"x y\",\"a\":1}",
      "{\"a\":\"1\",\"b\":x y}",
      "{\"a\":1,\"b\":\"x y\",}",
      "{\"a\":1,\"b\":\"x y\",\"}",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ab_record rec;
    auto buf = unterminated(text);
    EXPECT_EQ(ab().init_from_json(buf.get(), static_cast<int>(std::strlen(text)), &rec), 0);
    EXPECT_EQ(rec.a.value, 1);
    EXPECT_STREQ(rec.b.get_value(), "x y");
  }
}

TEST(JsonReader, ValueEdges) {
  struct value_case {
    const char* text;
    int rc;
    std::int32_t a;
    const char* b;
  };
  const value_case cases[] = {
      {"{\"a\":,\"b\":\"\"}", 0, 0, ""},  // empty values
      {"{\"a\":7}", 0, 7, "pre"},         // b not named: kept
      {"{\"b\":\"a,b\"}", 0, -1, "a,b"},  // quoted comma
      {"{\"b\":\"\"\"}", 0, -1, "\""},    // quotes dropped one each side
      {"{\"b\":  \"  x  \"  }", 0, -1, "  x  "},
      {"{\"b\"}", 0, -1, ""},  // no colon: an empty value
      {"{}", 0, -1, "pre"},
      {"{a}", 0, -1, "pre"},  // content of one character
      {"", 0, -1, "pre"},
      {"{\"a\":5,\"b\":\"abcdefghijklmnopq\"}", -1, 5, "pre"},  // 17 characters for 16
  };
  for (const value_case& c : cases) {
    SCOPED_TRACE(c.text);
    ab_record rec;
    rec.a = -1;
    rec.b = "pre";
    auto buf = unterminated(c.text);
    EXPECT_EQ(ab().init_from_json(buf.get(), static_cast<int>(std::strlen(c.text)), &rec), c.rc);
    EXPECT_EQ(rec.a.value, c.a);
    EXPECT_STREQ(rec.b.get_value(), c.b);
  }
}

TEST(JsonReader, UnknownMemberStopsAfterTheEarlierOnes) {
  struct name_case {
    const char* text;
    const char* line;
  };
  for (const name_case& c :
       {name_case{"{\"a\":5,\"zz\":1,\"b\":\"q\"}",
                  "field_describe::init_from_json, bad name[zz\"]\n"},
        name_case{"{\"a\":5, zz :1}", "field_describe::init_from_json, bad name[zz]\n"},
        name_case{"{\"a\":5,\"bb\":1}", "field_describe::init_from_json, bad name[bb\"]\n"}}) {
    SCOPED_TRACE(c.text);
    ab_record rec;
    rec.b = "pre";
    captured_log log;
    EXPECT_EQ(ab().init_from_json(c.text, static_cast<int>(std::strlen(c.text)), &rec), -1);
    EXPECT_EQ(rec.a.value, 5);
    EXPECT_STREQ(rec.b.get_value(), "pre");
    EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
  }
}

TEST(JsonReader, OverlongNameRefused) {
  const std::string name(600, 'n');
  const std::string text = "{\"" + name + "\":1}";
  ab_record rec;
  rec.a = 3;
  captured_log log;
  EXPECT_EQ(ab().init_from_json(text.data(), static_cast<int>(text.size()), &rec), -1);
  EXPECT_EQ(rec.a.value, 3);
  EXPECT_NE(log.text().find("bad name[" + std::string(511, 'n') + "]\n"), std::string::npos);
}

// Names around the longest a member can have (127) and the longest the
// reader looks up (511); from 512 on a name is refused before any lookup.
TEST(JsonReader, NameLengthEdges) {
  struct length_case {
    int length;
    int rc;
    std::int32_t n;
    std::string logged;  // the name as the log line shows it, or "" for none
  };
  const length_case cases[] = {
      {127, 0, 9, ""},
      {128, -1, -1, std::string(128, 'n') + "\""},
      {511, -1, -1, std::string(511, 'n')},
      {512, -1, -1, std::string(511, 'n')},
  };
  for (const length_case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text =
        "{\"a\":5,\"" + std::string(static_cast<std::size_t>(c.length), 'n') + "\":9}";
    auto buf = unterminated(text);
    long_name_record rec;
    rec.a = -1;
    rec.n = -1;
    captured_log log;
    EXPECT_EQ(long_name().init_from_json(buf.get(), static_cast<int>(text.size()), &rec), c.rc);
    EXPECT_EQ(rec.a.value, 5);
    EXPECT_EQ(rec.n.value, c.n);
    if (c.logged.empty()) {
      EXPECT_EQ(log.text(), "");
    } else {
      EXPECT_NE(log.text().find("field_describe::init_from_json, bad name[" + c.logged + "]\n"),
                std::string::npos);
    }
  }
}

// A name holding a NUL names no member, even when its part before the NUL
// is a member's name.
TEST(JsonReader, NameHoldingNulNamesNoMember) {
  using namespace std::string_literals;
  struct nul_case {
    std::string text;
    const char* b;  // b after the call
  };
  const nul_case cases[] = {
      {"{\"a\0zz\":7}"s, "pre"},
      {"{\"a\0\":7}"s, "pre"},
      {"{a\0:7}"s, "pre"},
      {"{\"\0a\":7}"s, "pre"},
      {"{\"b\":\"q\",\"a\0zz\":7}"s, "q"},
  };
  for (const nul_case& c : cases) {
    SCOPED_TRACE(c.text.size());
    ASSERT_NE(c.text.find('\0'), std::string::npos);
    ab_record rec;
    rec.a = -1;
    rec.b = "pre";
    auto buf = unterminated(c.text);
    captured_log log;
    EXPECT_EQ(ab().init_from_json(buf.get(), static_cast<int>(c.text.size()), &rec), -1);
    EXPECT_EQ(rec.a.value, -1);
    EXPECT_STREQ(rec.b.get_value(), c.b);
    EXPECT_NE(log.text().find("field_describe::init_from_json, bad name["), std::string::npos);
  }
}

TEST(JsonReader, ReadsTheWrittenObject) {
  all_types_record rec = all_types_sample();
  const field_describe& d = all_types_record::describe();
  for (double v : {DBL_MAX, 0.5, std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(v);
    rec.d = v;
    const std::string text = json_of(d, &rec, false);
    all_types_record back;
    ASSERT_EQ(d.init_from_json(text.data(), static_cast<int>(text.size()), &back), 0);
    EXPECT_EQ(back.c, 'Q');
    EXPECT_EQ(back.i8.value, rec.i8.value);
    EXPECT_EQ(back.i16.value, rec.i16.value);
    EXPECT_EQ(back.u16.value, rec.u16.value);
    EXPECT_EQ(back.i32.value, rec.i32.value);
    EXPECT_EQ(back.u32, rec.u32);
    EXPECT_EQ(back.i64, rec.i64);
    EXPECT_EQ(back.u64, rec.u64);
    EXPECT_EQ(back.ph, rec.ph);
    if (std::isnan(v)) {
      EXPECT_TRUE(std::isnan(back.d.value));
    } else {
      EXPECT_EQ(back.d.value, v);
    }
    EXPECT_STREQ(back.s.get_value(), "str");
    EXPECT_STREQ(back.m.get_value(), "mv");
    EXPECT_EQ(back.vz.value, rec.vz.value);
    EXPECT_STREQ(back.vs.get_value(), "vstring");
  }
}

TEST(JsonReader, NamePrefixDoesNotReadBack) {
  const ab_record rec = ab_sample();
  const std::string text = json_of(ab(), &rec, true);
  ab_record back;
  captured_log log;
  EXPECT_EQ(ab().init_from_json(text.data(), static_cast<int>(text.size()), &back), -1);
  EXPECT_NE(log.text().find("bad name[name\"]"), std::string::npos);
}

TEST(JsonReader, NullTextAndNoMembers) {
  ab_record rec;
  {
    captured_log log;
    EXPECT_EQ(ab().init_from_json(nullptr, 4, &rec), -1);
    EXPECT_NE(log.text().find("field_describe::init_from_json, NULL buf\n"), std::string::npos);
  }
  std::int64_t nothing = 0;
  EXPECT_EQ(no_members().init_from_json("{\"a\":1}", 7, &nothing), 0);
}

}  // namespace
