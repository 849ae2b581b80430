// String utilities.
#include "frame/datastruct/string_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using vadro::datastruct::slice;
using vadro::datastruct::string_helper;

// ---------------------------------------------------------------- strstr_comm

TEST(StringHelperTest, StrstrComm) {
  struct Case {
    const char* text;
    std::size_t len;  // 0: strlen
    int expected;     // offset of the comma found, -1 for none
  };
  const Case cases[] = {
      {"a,b", 0, 1},
      {"abc", 0, -1},
      {"", 0, -1},
      {",", 0, 0},
      {"\"x,y\",z", 0, 5},            // comma inside the quoted first field skipped
      {"\"x\\\",y\",z", 0, 7},        // \" does not close: the comma after it is skipped
      {"\"unclosed,a,b", 0, -1},      // unmatched quote: every later comma is quoted
      {"ab\"c,d\",e", 0, 7},          // quote in the middle opens
      {"abc,d", 3, -1},               // the comma lies beyond len
      {"abc,d", 4, 3},
  };
  for (const Case& c : cases) {
    const std::size_t len = c.len == 0 ? std::strlen(c.text) : c.len;
    const char* hit = string_helper::strstr_comm(c.text, len);
    const int got = hit == nullptr ? -1 : static_cast<int>(hit - c.text);
    EXPECT_EQ(got, c.expected) << "text [" << c.text << "] len " << len;
  }
}

// ------------------------------------------------------------------ trimming

TEST(StringHelperTest, LeftAndRightTrim) {
  struct Case {
    const char* text;
    std::size_t len;
    int left;   // offset of left_trim's result
    int right;  // offset of right_trim's result, -1 for null
  };
  const Case cases[] = {
      {"  ab \t", 0, 2, 3},
      {"ab", 0, 0, 1},
      {"\t x", 0, 2, 2},
      {"   ", 0, 3, -1},
      {"", 0, 0, -1},
      {"  ab  cd", 4, 2, 3},  // only the first four characters count
      {"  xx", 2, 2, -1},     // the range holds blanks only
  };
  for (const Case& c : cases) {
    const char* left = string_helper::left_trim(c.text, c.len);
    const char* right = string_helper::right_trim(c.text, c.len);
    EXPECT_EQ(left - c.text, c.left) << "[" << c.text << "] len " << c.len;
    if (c.right < 0) {
      EXPECT_EQ(right, nullptr) << "[" << c.text << "] len " << c.len;
    } else {
      ASSERT_NE(right, nullptr) << "[" << c.text << "] len " << c.len;
      EXPECT_EQ(right - c.text, c.right) << "[" << c.text << "] len " << c.len;
    }
  }
}

TEST(StringHelperTest, RightTrimOfEmptyArrayStaysInside) {
  // A one-byte array holding only the terminator: the result must not point
  // before it (ASan/UBSan would flag arithmetic before the array's start).
  char only_nul[1] = {'\0'};
  EXPECT_EQ(string_helper::right_trim(only_nul, 0), nullptr);
  char blanks[2] = {' ', '\t'};
  EXPECT_EQ(string_helper::right_trim(blanks, sizeof blanks), nullptr);
}

TEST(StringHelperTest, TrimInPlace) {
  struct Case {
    const char* text;
    std::size_t len;
    const char* expected;
  };
  const Case cases[] = {
      {"  ab c \t", 0, "ab c"},
      {"abc", 0, "abc"},
      {"    ", 0, ""},
      {"\t\t", 0, ""},
      {"", 0, ""},
      {" a ,b", 3, "a"},  // range " a ": the NUL lands on the blank after a
      {" ab,c", 3, "ab"}, // no trailing blank: the NUL lands on str[len] (the comma)
      {"   ,x", 3, ""},   // blanks only within the range
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.text, c.text + std::strlen(c.text) + 1);
    const char* got = string_helper::trim(buf.data(), c.len);
    EXPECT_STREQ(got, c.expected) << "[" << c.text << "] len " << c.len;
    EXPECT_GE(got, buf.data());
    EXPECT_LT(got, buf.data() + buf.size());
  }
}

TEST(StringHelperTest, StrTrim) {
  struct Case {
    const char* text;
    std::size_t len;
    const char* expected;
  };
  const Case cases[] = {
      {"  ab c \t", 0, "ab c"}, {"x", 0, "x"},         {"   ", 0, ""},
      {"", 0, ""},              {" a b  ,c", 5, "a b"}, {"  ,", 2, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(string_helper::str_trim(c.text, c.len), c.expected)
        << "[" << c.text << "] len " << c.len;
  }
}

TEST(StringHelperTest, StrToLower) {
  EXPECT_EQ(string_helper::str_to_lower("AbC-XyZ 09", 0), "abc-xyz 09");
  EXPECT_EQ(string_helper::str_to_lower("ABCDEF", 3), "abc");
  EXPECT_EQ(string_helper::str_to_lower("", 0), "");
  EXPECT_EQ(string_helper::str_to_lower("\xC4Z", 0), "\xC4z");  // high bytes unchanged
}

// ------------------------------------------------------------ get_next_token

std::vector<std::string> tokens_of(const char* line, char delim) {
  std::vector<char> buf(line, line + std::strlen(line) + 1);
  std::vector<std::string> out;
  char* save = nullptr;
  char* next = buf.data();
  while (next != nullptr) {
    const char* token = string_helper::get_next_token(next, delim, &save);
    out.emplace_back(token);
    next = save;
  }
  return out;
}

TEST(StringHelperTest, GetNextToken) {
  struct Case {
    const char* line;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"a,,b,", {"a", "", "b", ""}},
      {"", {""}},
      {"one\ntwo", {"one"}},                 // a newline ends the line
      {"\"q\",x", {"q", "x"}},               // quotes stripped
      // Quotes do not protect the delimiter: the quoted token ends at the
      // comma and, having no closing quote, loses its last character.
      {"\"a,b\",c", {"", "b\"", "c"}},
      {"\"ab,c", {"a", "c"}},
      {"\"abc", {"ab"}},                     // unclosed quote loses its last character
      {"\"\",y", {"", "y"}},                 // empty quoted token
      {"\",y", {"", "y"}},                   // a lone quote before the delimiter
      {"\"ab\"c,d", {"ab"}},                 // no delimiter after the quote: line ends
      {"x;y", {"x;y"}},                      // another delimiter is plain text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokens_of(c.line, ','), c.expected) << "line [" << c.line << "]";
  }
}

TEST(StringHelperTest, GetNextTokenNullBuffer) {
  char dummy = 'x';
  char* save = &dummy;
  EXPECT_EQ(string_helper::get_next_token(nullptr, ',', &save), nullptr);
  EXPECT_EQ(save, nullptr);
}

// --------------------------------------------------------------------- split

std::vector<std::string> split_slices(const char* line, char delim, int max,
                                      int* count) {
  std::vector<slice> values(max > 0 ? max + 1 : 1);
  // A sentinel slot behind the allowed ones must stay untouched.
  const char* sentinel = "sentinel";
  values.back() = slice{sentinel, 8};
  *count = string_helper::split(line, delim, values.data(), max);
  EXPECT_EQ(values.back().data(), sentinel);
  std::vector<std::string> out;
  for (int i = 0; i < *count; ++i) out.push_back(values[i].to_string());
  return out;
}

TEST(StringHelperTest, SplitIntoSlices) {
  struct Case {
    const char* line;
    int max;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a,b,c", 2, {"a", "b"}},
      {"a,b,c", 3, {"a", "b", "c"}},
      {"a,b,c", 5, {"a", "b", "c"}},
      {"a,b,", 5, {"a", "b", ""}},
      {"", 1, {""}},
      {",", 3, {"", ""}},
      {"abc", 1, {"abc"}},
      {"a,b", 1, {"a"}},
      {"a,b", 0, {}},
      {"a,b", -1, {}},
  };
  for (const Case& c : cases) {
    int count = -100;
    const auto got = split_slices(c.line, ',', c.max, &count);
    EXPECT_EQ(count, static_cast<int>(c.expected.size()))
        << "[" << c.line << "] max " << c.max;
    EXPECT_EQ(got, c.expected) << "[" << c.line << "] max " << c.max;
  }
}

TEST(StringHelperTest, SplitIntoVector) {
  struct Case {
    std::string line;
    char delim;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a,,b", ',', {"a", "", "b"}},
      {"", ',', {}},
      {"abc", ',', {"abc"}},
      {"a,b,", ',', {"a", "b", ""}},
      {",", ',', {"", ""}},
      {"IF2401 IC2401", ' ', {"IF2401", "IC2401"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    string_helper::split(c.line, c.delim, &got);
    EXPECT_EQ(got, c.expected) << "[" << c.line << "]";
  }
  // The vector is appended to, not cleared.
  std::vector<std::string> got = {"keep"};
  string_helper::split("x;y", ';', &got);
  EXPECT_EQ(got, (std::vector<std::string>{"keep", "x", "y"}));
}

// ---------------------------------------------------------------------- join

TEST(StringHelperTest, Join) {
  struct Case {
    std::vector<std::string> parts;
    const char* delim;
    std::string expected;
  };
  const Case cases[] = {
      {{"", "x", "y"}, ";", "x;y"},
      {{}, ";", ""},
      {{"a"}, ",", "a"},
      {{"a", "", "b"}, ",", "a,,b"},
      {{"a", "b"}, ", ", "a, b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(string_helper::join(c.parts, c.delim), c.expected);
  }
  EXPECT_EQ(string_helper::join({"", "x", "y"}, ';'), "x;y");
}

// ------------------------------------------------------------------- replace

TEST(StringHelperTest, Replace) {
  struct Case {
    std::string text;
    std::string src;
    std::string dest;
    std::string expected;
  };
  const Case cases[] = {
      {"aaab", "aa", "a", "ab"},        // text formed by a replacement is searched too
      {"hello world", "o", "0", "hell0 w0rld"},
      {"abc", "x", "y", "abc"},
      {"", "a", "b", ""},
      {"abcabc", "abc", "", ""},
      {"a.b.c", ".", "::", "a::b::c"},
      // Mended: these would loop for ever with the bare algorithm.
      {"abc", "", "x", "abc"},          // empty source: nothing to replace
      {"", "", "x", ""},
      {"aba", "a", "aa", "aabaa"},      // dest contains src: skip past it
      {"a", "a", "xax", "xax"},
      {"aa", "a", "a", "aa"},           // dest equals src
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    std::string& ret = string_helper::replace(text, c.src, c.dest);
    EXPECT_EQ(&ret, &text);
    EXPECT_EQ(text, c.expected) << "[" << c.text << "] " << c.src << " -> " << c.dest;
  }
}

// ---------------------------------------------------------------------- copy

TEST(StringHelperTest, CopyWithoutCapacity) {
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(string_helper::copy(buf, "abc"), 3);
  EXPECT_EQ(std::string(buf, 4), "abc#");  // no terminator written

  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(string_helper::copy(buf, ""), 0);
  EXPECT_EQ(std::string(buf, 2), std::string("\0#", 2));  // one NUL
}

TEST(StringHelperTest, CopyWithCapacity) {
  struct Case {
    const char* src;
    std::size_t capacity;
    int expected_count;
    std::string expected_buf;  // the 6 bytes of the buffer afterwards
  };
  const Case cases[] = {
      {"abc", 5, 3, "abc###"},
      {"abcde", 5, 5, "abcde#"},
      {"abcdefgh", 5, 5, "abcde#"},  // cut at the capacity
      {"abc", 2, 2, "ab####"},
      {"abc", 0, 0, "######"},
      {"", 5, 0, std::string("\0#####", 6)},
      {"", 0, 0, "######"},
  };
  for (const Case& c : cases) {
    char buf[6];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(string_helper::copy(buf, c.capacity, c.src), c.expected_count)
        << "[" << c.src << "] capacity " << c.capacity;
    EXPECT_EQ(std::string(buf, sizeof buf), c.expected_buf)
        << "[" << c.src << "] capacity " << c.capacity;
  }
}

TEST(StringHelperTest, CopyWithCapacityReadsSourceNoFurther) {
  // The source has no terminator within its array: only capacity bytes may
  // be read (ASan would flag a read past src).
  const char src[4] = {'w', 'x', 'y', 'z'};
  char dst[4];
  EXPECT_EQ(string_helper::copy(dst, sizeof dst, src), 4);
  EXPECT_EQ(std::string(dst, 4), "wxyz");
}

// -------------------------------------------------------------- hex and dump

TEST(StringHelperTest, VisibleAscii) {
  const std::string all_bytes = [] {
    std::string s;
    for (int c = 0; c < 256; ++c) s += string_helper::get_visible_ascii(static_cast<unsigned char>(c));
    return s;
  }();
  const std::string expected =
      std::string(33, '.') +
      "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
      "abcdefghijklmnopqrstuvwxyz{|}~" +
      std::string(129, '.');
  EXPECT_EQ(all_bytes, expected);
}

TEST(StringHelperTest, BinaryDumpStringFullAndPartialLines) {
  const std::string data = std::string("0123456789abcdef") + " \x7f~";
  const std::string expected =
      "  [0X0000]  3031 3233 3435 3637 3839 6162 6364 6566   01 23 45 67 89 ab cd ef\n"
      "  [0X0010]  207f 7e                                  .. ~\n";
  EXPECT_EQ(string_helper::binary_dump_string(data.data(), static_cast<int>(data.size()), 2),
            expected);
}

TEST(StringHelperTest, BinaryDumpString) {
  struct Case {
    std::string data;
    int indent;
    std::string expected;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"A", 0, "[0X0000]  41                                       A\n"},
      {"AB", 0, "[0X0000]  4142                                     AB\n"},
      {std::string("\x00\xff\x21\x7e\x20", 5), 1,
       " [0X0000]  00ff 217e 20                             .. !~ .\n"},
      {std::string("ABCDEFGHIJKLMNOP"), 0,
       "[0X0000]  4142 4344 4546 4748 494a 4b4c 4d4e 4f50   AB CD EF GH IJ KL MN OP\n"},
      {std::string(32, '\x01'), 0,
       "[0X0000]  0101 0101 0101 0101 0101 0101 0101 0101   .. .. .. .. .. .. .. ..\n"
       "[0X0010]  0101 0101 0101 0101 0101 0101 0101 0101   .. .. .. .. .. .. .. ..\n"},
      {std::string("0123456789abcdefghijklmnopqrstu"), 0,
       "[0X0000]  3031 3233 3435 3637 3839 6162 6364 6566   01 23 45 67 89 ab cd ef\n"
       "[0X0010]  6768 696a 6b6c 6d6e 6f70 7172 7374 75    gh ij kl mn op qr st u\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(string_helper::binary_dump_string(c.data.data(), static_cast<int>(c.data.size()),
                                                c.indent),
              c.expected);
  }
  EXPECT_EQ(string_helper::binary_dump_string("abc", 0, 2), "");
  EXPECT_EQ(string_helper::binary_dump_string("abc", -1, 2), "");
}

TEST(StringHelperTest, BinaryDumpPartialLineIsCutTo255) {
  const int indent = 250;
  const std::string dump = string_helper::binary_dump_string("AB", 2, indent);
  EXPECT_EQ(dump.size(), 256u);  // 255 characters and the newline
  EXPECT_EQ(dump, std::string(250, ' ') + "[0X00\n");
  // Full lines are never cut.
  const std::string full(16, 'x');
  EXPECT_EQ(string_helper::binary_dump_string(full.data(), 16, indent).size(),
            static_cast<std::size_t>(indent) + 76u);
}

TEST(StringHelperTest, BinaryToString) {
  struct Case {
    std::string data;
    std::string expected;
  };
  const Case cases[] = {
      {"\x0a\x1b", "0A1B "},
      {"\x0a", "0A"},
      {std::string("\x00\xff\x10", 3), "00FF 10"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(string_helper::binary_to_string(c.data.data(), static_cast<int>(c.data.size())),
              c.expected);
  }
  EXPECT_EQ(string_helper::binary_to_string("ab", -1), "");
}

TEST(StringHelperTest, BinaryToStringIsCutAt503Characters) {
  const std::string data(300, '\xab');
  const std::string text = string_helper::binary_to_string(data.data(), 300);
  EXPECT_EQ(text.size(), 502u);  // 201 bytes: 100 pairs of "ABAB " and "AB"
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "ABAB ";
  expected += "AB";
  EXPECT_EQ(text, expected);
  // 200 bytes fit exactly, ending with the blank (500 characters).
  EXPECT_EQ(string_helper::binary_to_string(data.data(), 200).size(), 500u);
}

TEST(StringHelperTest, BinToHex) {
  const unsigned char in[] = {0x00, 0x0f, 0xa5, 0xff};
  char out[2 * sizeof in + 2];
  std::memset(out, '#', sizeof out);
  string_helper::bin_to_hex(in, sizeof in, out);
  EXPECT_STREQ(out, "000fa5ff");
  EXPECT_EQ(out[sizeof out - 1], '#');  // nothing beyond the terminator

  char empty[1] = {'#'};
  string_helper::bin_to_hex(in, 0, empty);
  EXPECT_EQ(empty[0], '\0');
}

// -------------------------------------------------------------------- format

TEST(StringHelperTest, FormatIntoBoundedBuffer) {
  struct Case {
    const char* text;
    std::size_t max_len;
    std::size_t expected_len;
    const char* expected_out;
  };
  const Case cases[] = {
      {"0123456789", 8, 7, "0123456"},
      {"01234567", 8, 7, "0123456"},
      {"0123456", 8, 7, "0123456"},
      {"012", 8, 3, "012"},
      {"", 8, 0, ""},
      {"abc", 1, 0, ""},
  };
  for (const Case& c : cases) {
    char out[16];
    std::memset(out, '#', sizeof out);
    std::size_t len = 999;
    string_helper::format(out, &len, c.max_len, "%s", c.text);
    EXPECT_EQ(len, c.expected_len) << c.text << " into " << c.max_len;
    EXPECT_STREQ(out, c.expected_out);
    EXPECT_EQ(out[c.max_len], '#');  // nothing past the limit
  }
  std::size_t len = 999;
  string_helper::format(nullptr, &len, 0, "%d", 12345);
  EXPECT_EQ(len, 0u);
}

TEST(StringHelperTest, FormatToString) {
  EXPECT_EQ(string_helper::format("%s[%d]", "key", 42), "key[42]");
  const std::string long_text(3000, 'z');
  const std::string got = string_helper::format("%s", long_text.c_str());
  EXPECT_EQ(got, std::string(2047, 'z'));
}

}  // namespace
