// Records as CSV lines and back. Expected lines are written out by hand;
// buffers that must not be overrun, and texts that must not be read past,
// are heap blocks of exactly that size, so that AddressSanitizer sees any
// access beyond them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/field/field_describe.h"
#include "frame/field/number_type.h"
#include "frame/field/string_type.h"
#include "tests/support/captured_log.h"
#include "tests/support/records/test_records.h"

namespace {

using vadro::field_describe;
using vadro::test_support::all_types_record;
using vadro::test_support::captured_log;

struct id_name_record {
  vadro::int32_type id;
  vadro::string_type<8> name;
};

struct two_int_record {
  vadro::int32_type a;
  vadro::int32_type b;
};

struct name_id_record {
  vadro::string_type<8> name;
  vadro::int32_type id;
};

template <typename V>
void add(field_describe& d, const char* name, std::size_t offset) {
  d.add_member(name, V::get_type(), static_cast<int>(offset), V::net_size(), V::token());
}

const field_describe& id_name() {
  static field_describe d;
  if (d.member_count() == 0) {
    d.init(101, sizeof(id_name_record), "id_name_record");
    add<vadro::int32_type>(d, "id", offsetof(id_name_record, id));
    add<vadro::string_type<8>>(d, "name", offsetof(id_name_record, name));
  }
  return d;
}

const field_describe& two_int() {
  static field_describe d;
  if (d.member_count() == 0) {
    d.init(102, sizeof(two_int_record), "two_int_record");
    add<vadro::int32_type>(d, "a", offsetof(two_int_record, a));
    add<vadro::int32_type>(d, "b", offsetof(two_int_record, b));
  }
  return d;
}

const field_describe& name_id() {
  static field_describe d;
  if (d.member_count() == 0) {
    d.init(103, sizeof(name_id_record), "name_id_record");
    add<vadro::string_type<8>>(d, "name", offsetof(name_id_record, name));
    add<vadro::int32_type>(d, "id", offsetof(name_id_record, id));
  }
  return d;
}

const field_describe& no_members() {
  static field_describe d;
  d.init(104, 8, "no_members_record");
  return d;
}

id_name_record sample() {
  id_name_record r;
  r.id = 7;
  r.name = "ab";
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

const char all_types_line[] =
    "Q,200,-300,60000,-5,4000000000,-9000000000,18000000000000000000,0X00000000000000AB,"
    "-12.75,str,mv,-77,vstring";

std::unique_ptr<char[]> exact_block(int n) {
  auto block = std::make_unique<char[]>(static_cast<std::size_t>(n > 0 ? n : 0));
  std::memset(block.get(), '@', static_cast<std::size_t>(n > 0 ? n : 0));
  return block;
}

// A copy of text in a heap block of exactly its length, without terminator.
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

TEST(CsvWriter, FlagsShapeTheLine) {
  struct flag_case {
    bool quotation;
    bool with_name;
    const char* line;
  };
  const id_name_record rec = sample();
  for (const flag_case& c :
       {flag_case{false, false, "7,ab"}, flag_case{true, false, "\"7\",\"ab\""},
        flag_case{true, true, "id=\"7\",name=\"ab\""}, flag_case{false, true, "id=7,name=ab"}}) {
    SCOPED_TRACE(c.line);
    char out[64];
    int len = -1;
    id_name().output_to_csv(&rec, out, &len, sizeof(out), c.quotation, c.with_name);
    EXPECT_STREQ(out, c.line);
    EXPECT_EQ(len, static_cast<int>(std::strlen(c.line)));
    id_name().output_to_csv(&rec, out, nullptr, sizeof(out), c.quotation, c.with_name);
    EXPECT_STREQ(out, c.line);
    EXPECT_STREQ(id_name().output_to_csv(&rec, c.quotation, c.with_name), c.line);
  }
}

TEST(CsvWriter, EveryMemberType) {
  const all_types_record rec = all_types_sample();
  char out[256];
  int len = 0;
  all_types_record::describe().output_to_csv(&rec, out, &len, sizeof(out), false, false);
  EXPECT_STREQ(out, all_types_line);
  EXPECT_EQ(len, static_cast<int>(std::strlen(all_types_line)));
}

TEST(CsvWriter, HeaderLine) {
  char out[128];
  int len = -1;
  id_name().output_name_to_csv(out, &len, sizeof(out));
  EXPECT_STREQ(out, "id,name");
  EXPECT_EQ(len, 7);
  all_types_record::describe().output_name_to_csv(out, &len, sizeof(out));
  EXPECT_STREQ(out, "c,i8,i16,u16,i32,u32,i64,u64,ph,d,s,m,vz,vs");
  EXPECT_EQ(len, 43);
}

TEST(CsvWriter, NoMembers) {
  char out[8];
  std::memset(out, '@', sizeof(out));
  int len = -1;
  no_members().output_name_to_csv(out, &len, sizeof(out));
  EXPECT_EQ(len, 0);
  EXPECT_EQ(out[0], '@');  // nothing written
  const std::int64_t rec = 0;
  no_members().output_to_csv(&rec, out, &len, sizeof(out), true, true);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(out[0], '\0');
}

TEST(CsvWriter, FileForms) {
  const id_name_record rec = sample();
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  id_name().output_name_to_csv(f);
  id_name().output_to_csv(&rec, f, true, false);
  id_name().output_to_csv(&rec, f, false, false);
  EXPECT_EQ(file_text(f), "id,name\n\"7\",\"ab\"\n7,ab\n");
  std::fclose(f);
}

TEST(CsvWriter, IndexList) {
  two_int_record rec;
  rec.a = 5;
  rec.b = 6;
  struct index_case {
    std::vector<int> indexs;
    bool quotation;
    const char* line;
  };
  const index_case cases[] = {
      {{0, -1, 1}, false, "5,,6"},
      {{0, -1, 1}, true, "\"5\",\"\",\"6\""},
      {{1, 2, -2, 0}, false, "6,,,5"},
      {{1, 1}, false, "6,6"},
      {{-1}, true, "\"\""},
      {{}, false, ""},
  };
  for (const index_case& c : cases) {
    SCOPED_TRACE(c.line);
    char out[64];
    int len = -1;
    two_int().output_to_csv(&rec, c.indexs, out, &len, sizeof(out), c.quotation);
    EXPECT_STREQ(out, c.line);
    EXPECT_EQ(len, static_cast<int>(std::strlen(c.line)));
  }
}

// In a room too small the line is cut to maxlen - 1 characters and
// terminated; nothing is written past the room, whatever maxlen is.
TEST(CsvWriter, CutOnEveryBoundary) {
  const id_name_record pair = sample();
  const all_types_record all = all_types_sample();
  two_int_record two;
  two.a = 5;
  two.b = 66;
  const std::vector<int> indexs = {0, -1, 1};
  struct writer {
    const char* full;
    std::function<void(char*, int*, int)> write;
  };
  const writer writers[] = {
      {"7,ab",
       [&](char* o, int* l, int m) { id_name().output_to_csv(&pair, o, l, m, false, false); }},
      {"id=\"7\",name=\"ab\"",
       [&](char* o, int* l, int m) { id_name().output_to_csv(&pair, o, l, m, true, true); }},
      {all_types_line,
       [&](char* o, int* l, int m) {
         all_types_record::describe().output_to_csv(&all, o, l, m, false, false);
       }},
      {"id,name", [&](char* o, int* l, int m) { id_name().output_name_to_csv(o, l, m); }},
      {"\"5\",\"\",\"66\"",
       [&](char* o, int* l, int m) { two_int().output_to_csv(&two, indexs, o, l, m, true); }},
  };
  for (const writer& w : writers) {
    const int full = static_cast<int>(std::strlen(w.full));
    for (int maxlen = 0; maxlen <= full + 2; ++maxlen) {
      SCOPED_TRACE(std::string(w.full) + " maxlen " + std::to_string(maxlen));
      auto out = exact_block(maxlen);
      int len = -1;
      w.write(out.get(), &len, maxlen);
      const int kept = maxlen < 1 ? 0 : std::min(full, maxlen - 1);
      ASSERT_EQ(len, kept);
      if (maxlen >= 1) {
        EXPECT_EQ(std::string(out.get()), std::string(w.full, static_cast<std::size_t>(kept)));
      }
    }
  }
}

// One string member longer than the 8191 characters the static and FILE
// forms have room for.
struct big_record {
  vadro::string_type<9000> t;
};

const field_describe& big() {
  static field_describe d;
  if (d.member_count() == 0) {
    d.init(105, sizeof(big_record), "big_record");
    add<vadro::string_type<9000>>(d, "t", offsetof(big_record, t));
  }
  return d;
}

// The static and FILE forms have 8191 characters of room: a longer line is
// cut to 8191 characters and terminated inside the buffer.
TEST(CsvWriter, ReturnedTextAndFileHold8191Characters) {
  struct long_case {
    int chars;  // characters in member t
    bool quotation;
    bool with_name;
    std::string full;
  };
  const long_case cases[] = {
      {8191, false, false, std::string(8191, 'x')},  // whole, its comma fills the room
      {8192, false, false, std::string(8192, 'x')},
      {9000, false, false, std::string(9000, 'x')},
      {9000, true, true, "t=\"" + std::string(9000, 'x') + "\""},
      {8187, true, true, "t=\"" + std::string(8187, 'x') + "\""},  // whole
      {8188, true, true, "t=\"" + std::string(8188, 'x') + "\""},  // closing quote cut
  };
  for (const long_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.chars) + (c.quotation ? " quoted" : ""));
    auto rec = std::make_unique<big_record>();
    const std::string chars(static_cast<std::size_t>(c.chars), 'x');
    rec->t.set_value(chars.data(), c.chars);
    const std::string want = c.full.substr(0, 8191);
    const char* text = big().output_to_csv(rec.get(), c.quotation, c.with_name);
    EXPECT_EQ(std::strlen(text), 8191u);
    EXPECT_EQ(std::string(text), want);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    big().output_to_csv(rec.get(), f, c.quotation, c.with_name);
    EXPECT_EQ(file_text(f), want + "\n");
    std::fclose(f);
  }
}

// A header line longer than 8191 characters: 70 names of 127 characters.
TEST(CsvWriter, HeaderFileFormHolds8191Characters) {
  struct wide_record {
    vadro::int32_type v[70];
  };
  static field_describe d;
  std::string full;
  if (d.member_count() == 0) {
    d.init(106, sizeof(wide_record), "wide_record");
    for (int i = 0; i < 70; ++i) {
      const std::string name = std::to_string(10 + i) + std::string(125, 'h');
      add<vadro::int32_type>(d, name.c_str(),
                             offsetof(wide_record, v) + sizeof(vadro::int32_type) *
                                                            static_cast<std::size_t>(i));
    }
  }
  for (int i = 0; i < 70; ++i) {
    if (i > 0) full += ',';
    full += std::to_string(10 + i) + std::string(125, 'h');
  }
  ASSERT_EQ(full.size(), 8959u);
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  d.output_name_to_csv(f);
  EXPECT_EQ(file_text(f), full.substr(0, 8191) + "\n");
  std::fclose(f);
}

// The text returned by the static form belongs to the calling thread.
TEST(CsvWriter, ReturnedTextIsPerThread) {
  const id_name_record mine = sample();
  id_name_record other;
  other.id = 8;
  other.name = "cd";
  const char* text = id_name().output_to_csv(&mine, false, false);
  const char* other_text = nullptr;
  std::string seen;
  std::thread t([&] {
    other_text = id_name().output_to_csv(&other, false, false);
    seen = other_text;
  });
  t.join();
  EXPECT_NE(text, other_text);
  EXPECT_EQ(seen, "8,cd");
  EXPECT_STREQ(text, "7,ab");
}

struct declared_case {
  const char* text;
  int rc;
  std::int32_t id;
  const char* name;
};

TEST(CsvReader, DeclarationOrder) {
  const declared_case cases[] = {
      {"7,ab", 0, 7, "ab"},
      {"\"7\",\"ab\"", 0, 7, "ab"},
      {"7,ab,zz", 0, 7, "ab"},             // columns past the last member ignored
      {"7", -1, 7, "pre"},                 // one column less
      {"", -1, 0, "pre"},                  // one empty column: the first member's empty value
      {"7,", 0, 7, ""},                    // an empty last column
      {" 7 ,  ab  ", 0, 7, "ab  "},        // leading blanks go, trailing blanks stay
      {"7,\"a,b\"", 0, 7, "a,b"},          // a quoted comma does not separate
      {"7,\"x\\\",y\"", 0, 7, "x\\\",y"},  // an escaped quote neither opens nor closes
      {"7,\"", 0, 7, ""},
      {"7,abcdefghi", -1, 7, "pre"},  // refused: 9 characters for 8
  };
  for (const declared_case& c : cases) {
    SCOPED_TRACE(c.text);
    id_name_record rec;
    rec.id = -1;
    rec.name = "pre";
    auto text = unterminated(c.text);
    EXPECT_EQ(id_name().init_from_csv(text.get(), static_cast<int>(std::strlen(c.text)), &rec),
              c.rc);
    EXPECT_EQ(rec.id.value, c.id);
    EXPECT_STREQ(rec.name.get_value(), c.name);
  }
}

TEST(CsvReader, BlankAfterComma) {
  two_int_record rec;
  EXPECT_EQ(two_int().init_from_csv("1, 2", 4, &rec), 0);
  EXPECT_EQ(rec.a.value, 1);
  EXPECT_EQ(rec.b.value, 2);
}

TEST(CsvReader, ReadsTheWrittenLines) {
  const id_name_record rec = sample();
  for (bool quotation : {false, true}) {
    const char* line = id_name().output_to_csv(&rec, quotation, false);
    id_name_record back;
    EXPECT_EQ(id_name().init_from_csv(line, static_cast<int>(std::strlen(line)), &back), 0);
    EXPECT_EQ(back.id.value, 7);
    EXPECT_STREQ(back.name.get_value(), "ab");
  }
  all_types_record all;
  ASSERT_EQ(all_types_record::describe().init_from_csv(
                all_types_line, static_cast<int>(std::strlen(all_types_line)), &all),
            0);
  const all_types_record want = all_types_sample();
  EXPECT_EQ(all.c, want.c);
  EXPECT_EQ(all.i8.value, want.i8.value);
  EXPECT_EQ(all.i16.value, want.i16.value);
  EXPECT_EQ(all.u16.value, want.u16.value);
  EXPECT_EQ(all.i32.value, want.i32.value);
  EXPECT_EQ(all.u32, want.u32);
  EXPECT_EQ(all.i64, want.i64);
  EXPECT_EQ(all.u64, want.u64);
  EXPECT_EQ(all.ph, want.ph);
  EXPECT_EQ(all.d.value, want.d.value);
  EXPECT_STREQ(all.s.get_value(), "str");
  EXPECT_STREQ(all.m.get_value(), "mv");
  EXPECT_EQ(all.vz.value, want.vz.value);
  EXPECT_STREQ(all.vs.get_value(), "vstring");
}

TEST(CsvReader, StringKeepsTrailingBlanks) {
  name_id_record rec;
  EXPECT_EQ(name_id().init_from_csv("  ab  ,3", 8, &rec), 0);
  EXPECT_STREQ(rec.name.get_value(), "ab  ");
  EXPECT_EQ(rec.id.value, 3);
}

TEST(CsvReader, DeclarationOrderEdges) {
  id_name_record rec;
  rec.id = 4;
  {
    captured_log log;
    EXPECT_EQ(id_name().init_from_csv(nullptr, 3, &rec), -1);
    EXPECT_NE(log.text().find("field_describe::init_from_csv, NULL buf\n"), std::string::npos);
  }
  EXPECT_EQ(id_name().init_from_csv("1,x", -1, &rec), -1);
  EXPECT_EQ(rec.id.value, 4);
  std::int64_t nothing = 0;
  EXPECT_EQ(no_members().init_from_csv("1,2", 3, &nothing), 0);
  EXPECT_EQ(no_members().init_from_csv("1,2", -1, &nothing), 0);
}

struct named_case {
  const char* names;
  const char* values;
  int rc;
  std::int32_t id;
  const char* name;
  const char* log;  // expected log text, or "" for none
};

TEST(CsvReader, WithNamesLine) {
  const named_case cases[] = {
      {"id,name", "7,ab", 0, 7, "ab", ""},
      {"name,id", "ab,7", 0, 7, "ab", ""},
      {" \"id\",\"name\"", "7,ab", 0, 7, "ab", ""},
      {"name", "\"x,y\"", 0, -1, "x,y", ""},
      {"id,", "7,ab", 0, 7, "pre", ""},     // names end after the comma: rest ignored
      {"", "7,ab", 0, -1, "pre", ""},       // no names: nothing to do
      {"id,name", "7", -1, -1, "pre", ""},  // column counts differ
      {"id", "7,ab", -1, -1, "pre", ""},
      {"id,name,id", "7,ab", -1, 7, "pre", ""},
      {"id,zz", "7,ab", -1, 7, "pre", "field_describe::init_from_csv, bad name_loc[zz]\n"},
      {"zz,name", "7,ab", -1, -1, "pre", "field_describe::init_from_csv, bad name_loc[zz,name]\n"},
      {"na,id", "7,ab", -1, -1, "pre", "field_describe::init_from_csv, bad name_loc[na,id]\n"},
      {"id,name", "7,abcdefghi", -1, 7, "pre", "param too long for member[name]"},
  };
  for (const named_case& c : cases) {
    SCOPED_TRACE(std::string(c.names) + " / " + c.values);
    id_name_record rec;
    rec.id = -1;
    rec.name = "pre";
    auto values = unterminated(c.values);
    captured_log log;
    EXPECT_EQ(id_name().init_from_csv(c.names, values.get(),
                                      static_cast<int>(std::strlen(c.values)), &rec),
              c.rc);
    EXPECT_EQ(rec.id.value, c.id);
    EXPECT_STREQ(rec.name.get_value(), c.name);
    if (*c.log) {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    } else {
      EXPECT_EQ(log.text(), "");
    }
  }
}

TEST(CsvReader, WithNamesLineNullText) {
  id_name_record rec;
  captured_log log;
  EXPECT_EQ(id_name().init_from_csv(nullptr, "7", 1, &rec), -1);
  EXPECT_EQ(id_name().init_from_csv("id", nullptr, 1, &rec), -1);
  const std::string text = log.text();
  const std::string line = "field_describe::init_from_csv, NULL buf\n";
  const std::size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find(line, first + 1), std::string::npos);
}

TEST(CsvReader, IndexList) {
  struct index_case {
    std::vector<int> indexs;
    const char* text;
    int rc;
    std::int32_t a;
    std::int32_t b;
  };
  const index_case cases[] = {
      {{0, -1, 1}, "5,x,6", 0, 5, 6},
      {{1}, "9,8", 0, -1, 9},   // more columns than indexes
      {{0, 1}, "5", 0, 5, -1},  // more indexes than columns
      {{0, 5, -3, 1}, "1,2,3,4", 0, 1, 4},
      {{}, "1,2", 0, -1, -1},
      {{1, 0}, "\"3\", \"4\"", 0, 4, 3},
  };
  for (const index_case& c : cases) {
    SCOPED_TRACE(c.text);
    two_int_record rec;
    rec.a = -1;
    rec.b = -1;
    auto text = unterminated(c.text);
    EXPECT_EQ(
        two_int().init_from_csv(text.get(), static_cast<int>(std::strlen(c.text)), c.indexs, &rec),
        c.rc);
    EXPECT_EQ(rec.a.value, c.a);
    EXPECT_EQ(rec.b.value, c.b);
  }
  id_name_record rec;
  EXPECT_EQ(id_name().init_from_csv("7,abcdefghi", 11, {0, 1}, &rec), -1);
  EXPECT_EQ(rec.id.value, 7);
  captured_log log;
  EXPECT_EQ(id_name().init_from_csv(nullptr, 1, {0}, &rec), -1);
  EXPECT_NE(log.text().find("field_describe::init_from_csv, NULL buf\n"), std::string::npos);
}

}  // namespace
