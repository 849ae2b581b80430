// Records read from REST queries and URL-encoded queries. Each text lies in
// a heap block of exactly its length, without terminator, so that
// AddressSanitizer sees any read past it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "frame/field/field_describe.h"
#include "frame/field/number_type.h"
#include "frame/field/string_type.h"
#include "tests/support/captured_log.h"

namespace {

using vadro::field_describe;
using vadro::test_support::captured_log;

struct query_record {
  vadro::int32_type a;
  vadro::string_type<16> b;
  vadro::string_type<8> bc;
};

template <typename V>
void add(field_describe& d, const char* name, std::size_t offset) {
  d.add_member(name, V::get_type(), static_cast<int>(offset), V::net_size(), V::token());
}

const field_describe& query() {
  static field_describe d;
  if (d.member_count() == 0) {
    d.init(301, sizeof(query_record), "query_record");
    add<vadro::int32_type>(d, "a", offsetof(query_record, a));
    add<vadro::string_type<16>>(d, "b", offsetof(query_record, b));
    add<vadro::string_type<8>>(d, "bc", offsetof(query_record, bc));
  }
  return d;
}

std::unique_ptr<char[]> unterminated(const std::string& text) {
  auto block = std::make_unique<char[]>(text.size());
  std::memcpy(block.get(), text.data(), text.size());
  return block;
}

struct query_case {
  const char* text;
  int rc;
  std::int32_t a;
  const char* b;
  const char* bc;
  const char* log;  // a part of the expected log text, or "" for none
};

using reader = int (field_describe::*)(const char*, int, void*) const;

void check(reader read, const query_case& c) {
  SCOPED_TRACE(c.text);
  query_record rec;
  rec.a = -1;
  rec.b = "pre";
  rec.bc = "pre";
  auto text = unterminated(c.text);
  captured_log log;
  EXPECT_EQ((query().*read)(text.get(), static_cast<int>(std::strlen(c.text)), &rec), c.rc);
  EXPECT_EQ(rec.a.value, c.a);
  EXPECT_STREQ(rec.b.get_value(), c.b);
  EXPECT_STREQ(rec.bc.get_value(), c.bc);
  if (*c.log) {
    EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
  } else {
    EXPECT_EQ(log.text(), "");
  }
}

TEST(RestReader, Queries) {
  const query_case cases[] = {
      {"x?a=1&b=2", 0, 1, "2", "pre", ""},
      {"a=1&b=2", 0, 1, "2", "pre", ""},
      {"http://host/path?  a=1&b=2 \t", 0, 1, "2", "pre", ""},
      {"a=1&b=", 0, 1, "", "pre", ""},
      {"a=1&b=2&x", 0, 1, "2", "pre", ""},  // a one-character tail is ignored
      {"a=1&b=2&", 0, 1, "2", "pre", ""},
      {"bc=q&b=r", 0, -1, "r", "q", ""},
      {" a = 1 & b = \"x y\" ", 0, 1, "x y", "pre", ""},
      {"\"b\"=v", 0, -1, "v", "pre", ""},
      {"b=\"q", 0, -1, "q", "pre", ""},
      {"b=%41+b", 0, -1, "%41+b", "pre", ""},  // passed unchanged
      {"b=x=y", 0, -1, "x=y", "pre", ""},
      {"a", 0, -1, "pre", "pre", ""},  // a query of one character
      {"", 0, -1, "pre", "pre", ""},
      {"x?", 0, -1, "pre", "pre", ""},
      {"a=1&bc", -2, 1, "pre", "pre", "field_describe::init_from_rest, empty value for [bc]\n"},
      {"a=1&zz=2", -1, 1, "pre", "pre", "field_describe::init_from_rest, bad name[zz]\n"},
      {"a=1&zz", -1, 1, "pre", "pre", "field_describe::init_from_rest, bad name[zz]\n"},
      {"\"zz\"=1", -1, -1, "pre", "pre", "field_describe::init_from_rest, bad name[zz\"]\n"},
      {"a=1&b=abcdefghijklmnopq", -1, 1, "pre", "pre", "param too long for member[b]"},
  };
  for (const query_case& c : cases) check(&field_describe::init_from_rest, c);
}

TEST(UriReader, Queries) {
  const query_case cases[] = {
      {"b=%41%20b", 0, -1, "A b", "pre", ""},
      {"b=a+b", 0, -1, "a b", "pre", ""},
      {"b=a%00b", 0, -1, "a", "pre", ""},         // the text ends at its first NUL
      {"x?a=1&b=v%26w", 0, 1, "v&w", "pre", ""},  // an encoded '&' does not separate
      {"b=\"%22x%22\"", 0, -1, "x", "pre", ""},
      {"b=\"", 0, -1, "", "pre", ""},
      {"b=%22x", 0, -1, "x", "pre", ""},
      {"b= \"a b\" &a=2", 0, 2, "a b", "pre", ""},
      {"a=%34%32", 0, 42, "pre", "pre", ""},
      {"a=1&b=", 0, 1, "", "pre", ""},
      {"a=1&bc", -2, 1, "pre", "pre", "field_describe::init_from_uri, empty value for [bc]\n"},
      {"%62=1", -1, -1, "pre", "pre", "field_describe::init_from_uri, bad name[%62]\n"},
      {"a=1&b=%61%62%63%64%65%66%67%68%69%6A%6B%6C%6D%6E%6F%70%71", -1, 1, "pre", "pre",
       "param too long for member[b], value[abcdefghijklmnopq]"},
  };
  for (const query_case& c : cases) check(&field_describe::init_from_uri, c);
}

// A name holding a NUL names no member, even when its part before the NUL
// is a member's name; the pairs before it stay stored.
TEST(QueryReaders, NameHoldingNulNamesNoMember) {
  using namespace std::string_literals;
  struct nul_case {
    std::string text;
    const char* b;  // b after the call
  };
  const nul_case cases[] = {
      {"a\0zz=7"s, "pre"},
      {"a\0=7"s, "pre"},
      {"\"a\0\"=7"s, "pre"},
      {"b=q&a\0zz=7"s, "q"},
      {"b=q&a\0zz"s, "q"},  // no '=' either: still a bad name
  };
  for (auto [read, line] :
       {std::pair<reader, const char*>{&field_describe::init_from_rest,
                                       "field_describe::init_from_rest, bad name["},
        std::pair<reader, const char*>{&field_describe::init_from_uri,
                                       "field_describe::init_from_uri, bad name["}}) {
    for (const nul_case& c : cases) {
      SCOPED_TRACE(std::string(line) + " " + std::to_string(c.text.size()));
      ASSERT_NE(c.text.find('\0'), std::string::npos);
      query_record rec;
      rec.a = -1;
      rec.b = "pre";
      auto text = unterminated(c.text);
      captured_log log;
      EXPECT_EQ((query().*read)(text.get(), static_cast<int>(c.text.size()), &rec), -1);
      EXPECT_EQ(rec.a.value, -1);
      EXPECT_STREQ(rec.b.get_value(), c.b);
      EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    }
  }
}

// Names around the longest a member can have (127) and the longest the
// reader looks up (511); from 512 on a name is refused before any lookup.
TEST(RestReader, NameLengthEdges) {
  struct long_name_record {
    vadro::int32_type a;
    vadro::int32_type n;
  };
  static field_describe d;
  if (d.member_count() == 0) {
    d.init(304, sizeof(long_name_record), "long_name_record");
    add<vadro::int32_type>(d, "a", offsetof(long_name_record, a));
    add<vadro::int32_type>(d, std::string(127, 'n').c_str(), offsetof(long_name_record, n));
  }
  struct length_case {
    int length;
    int rc;
    std::int32_t n;
    std::string logged;  // the name as the log line shows it, or "" for none
  };
  const length_case cases[] = {
      {127, 0, 9, ""},
      {128, -1, -1, std::string(128, 'n')},
      {511, -1, -1, std::string(511, 'n')},
      {512, -1, -1, std::string(511, 'n')},
  };
  for (const length_case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string query_text =
        "a=5&" + std::string(static_cast<std::size_t>(c.length), 'n') + "=9";
    auto text = unterminated(query_text);
    long_name_record rec;
    rec.a = -1;
    rec.n = -1;
    captured_log log;
    EXPECT_EQ(d.init_from_rest(text.get(), static_cast<int>(query_text.size()), &rec), c.rc);
    EXPECT_EQ(rec.a.value, 5);
    EXPECT_EQ(rec.n.value, c.n);
    if (c.logged.empty()) {
      EXPECT_EQ(log.text(), "");
    } else {
      EXPECT_NE(log.text().find("field_describe::init_from_rest, bad name[" + c.logged + "]\n"),
                std::string::npos);
    }
  }
}

// A value that decodes to more than 1023 bytes is stored whole, not cut.
TEST(UriReader, LongValueStoredWhole) {
  struct long_record {
    vadro::string_type<2000> text;
  };
  static field_describe d;
  if (d.member_count() == 0) {
    d.init(303, sizeof(long_record), "long_record");
    add<vadro::string_type<2000>>(d, "text", offsetof(long_record, text));
  }
  struct long_case {
    std::string value;
    std::string stored;
  };
  std::string escaped;
  for (int i = 0; i < 600; ++i) escaped += "%41";
  for (const long_case& c : {long_case{std::string(1500, 'x'), std::string(1500, 'x')},
                             long_case{std::string(1024, 'y'), std::string(1024, 'y')},
                             long_case{escaped, std::string(600, 'A')}}) {
    SCOPED_TRACE(c.stored.size());
    const std::string query_text = "text=" + c.value;
    auto text = unterminated(query_text);
    auto rec = std::make_unique<long_record>();
    ASSERT_EQ(d.init_from_uri(text.get(), static_cast<int>(query_text.size()), rec.get()), 0);
    EXPECT_EQ(std::string(rec->text.get_value()), c.stored);
    EXPECT_EQ(rec->text.len, c.stored.size());
  }
}

TEST(QueryReaders, NullTextAndNoMembers) {
  query_record rec;
  for (auto [read, line] :
       {std::pair<reader, const char*>{&field_describe::init_from_rest,
                                       "field_describe::init_from_rest, NULL buf\n"},
        std::pair<reader, const char*>{&field_describe::init_from_uri,
                                       "field_describe::init_from_uri, NULL buf\n"}}) {
    captured_log log;
    EXPECT_EQ((query().*read)(nullptr, 3, &rec), -1);
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    EXPECT_EQ((query().*read)("a=1", -1, &rec), -1);
  }
  static field_describe none;
  none.init(302, 8, "none");
  std::int64_t nothing = 0;
  EXPECT_EQ(none.init_from_rest("a=1", 3, &nothing), 0);
  EXPECT_EQ(none.init_from_uri("a=1", 3, &nothing), 0);
}

}  // namespace
