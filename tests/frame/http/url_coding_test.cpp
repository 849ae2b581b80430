// URL coding. Encoded forms come from gen_url_cases.py beside this file
// (urllib's quote_plus with no safe characters follows the same rule).
#include "frame/http/url_coding.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace {

using vadro::http::convert_to_dec;
using vadro::http::is_ordinary_char;
using vadro::http::url_decode;
using vadro::http::url_encode;

// A copy of exactly len bytes without a terminator, so that a read past len
// trips the address sanitizer.
std::unique_ptr<char[]> exact_copy(const char* p, std::size_t len) {
  auto out = std::make_unique<char[]>(len);
  if (len > 0) std::memcpy(out.get(), p, len);
  return out;
}

const char* const kByteEncoded[256] = {
    "%00", "%01", "%02", "%03", "%04", "%05", "%06", "%07",
    "%08", "%09", "%0A", "%0B", "%0C", "%0D", "%0E", "%0F",
    "%10", "%11", "%12", "%13", "%14", "%15", "%16", "%17",
    "%18", "%19", "%1A", "%1B", "%1C", "%1D", "%1E", "%1F",
    "+", "%21", "%22", "%23", "%24", "%25", "%26", "%27",
    "%28", "%29", "%2A", "%2B", "%2C", "-", ".", "%2F",
    "0", "1", "2", "3", "4", "5", "6", "7",
    "8", "9", "%3A", "%3B", "%3C", "%3D", "%3E", "%3F",
    "%40", "A", "B", "C", "D", "E", "F", "G",
    "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W",
    "X", "Y", "Z", "%5B", "%5C", "%5D", "%5E", "_",
    "%60", "a", "b", "c", "d", "e", "f", "g",
    "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w",
    "x", "y", "z", "%7B", "%7C", "%7D", "~", "%7F",
    "%80", "%81", "%82", "%83", "%84", "%85", "%86", "%87",
    "%88", "%89", "%8A", "%8B", "%8C", "%8D", "%8E", "%8F",
    "%90", "%91", "%92", "%93", "%94", "%95", "%96", "%97",
    "%98", "%99", "%9A", "%9B", "%9C", "%9D", "%9E", "%9F",
    "%A0", "%A1", "%A2", "%A3", "%A4", "%A5", "%A6", "%A7",
    "%A8", "%A9", "%AA", "%AB", "%AC", "%AD", "%AE", "%AF",
    "%B0", "%B1", "%B2", "%B3", "%B4", "%B5", "%B6", "%B7",
    "%B8", "%B9", "%BA", "%BB", "%BC", "%BD", "%BE", "%BF",
    "%C0", "%C1", "%C2", "%C3", "%C4", "%C5", "%C6", "%C7",
    "%C8", "%C9", "%CA", "%CB", "%CC", "%CD", "%CE", "%CF",
    "%D0", "%D1", "%D2", "%D3", "%D4", "%D5", "%D6", "%D7",
    "%D8", "%D9", "%DA", "%DB", "%DC", "%DD", "%DE", "%DF",
    "%E0", "%E1", "%E2", "%E3", "%E4", "%E5", "%E6", "%E7",
    "%E8", "%E9", "%EA", "%EB", "%EC", "%ED", "%EE", "%EF",
    "%F0", "%F1", "%F2", "%F3", "%F4", "%F5", "%F6", "%F7",
    "%F8", "%F9", "%FA", "%FB", "%FC", "%FD", "%FE", "%FF",
};

struct StringCase {
  const char* in;
  std::size_t len;
  const char* encoded;
};

const StringCase kStrings[] = {
    {"", 0, ""},
    {"a b", 3, "a+b"},
    {"Hello, World!", 13, "Hello%2C+World%21"},
    {"~user/file-name_v1.2.txt", 24, "~user%2Ffile-name_v1.2.txt"},
    {"q=1&r=a+b", 9, "q%3D1%26r%3Da%2Bb"},
    {"100%", 4, "100%25"},
    {"caf\xc3\xa9 \xe9", 7, "caf%C3%A9+%E9"},
    {"\x00\x01 \x7f\x80\xff", 6, "%00%01+%7F%80%FF"},
    {"   ", 3, "+++"},
};

// ------------------------------------------------------------ encoding

TEST(UrlCodingTest, EncodesEveryByteLikeReference) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char in = static_cast<char>(b);
    const std::string want = kByteEncoded[b];
    EXPECT_EQ(url_encode(&in, 1), want);
    char out[8];
    ASSERT_EQ(url_encode(&in, 1, out, sizeof out), want.size());
    EXPECT_EQ(std::string(out, want.size()), want);
    EXPECT_EQ(is_ordinary_char(in), want.size() == 1 && want != "+");
  }
}

TEST(UrlCodingTest, EncodesStringsLikeReference) {
  for (const auto& c : kStrings) {
    SCOPED_TRACE(c.encoded);
    const auto in = exact_copy(c.in, c.len);
    const std::string want = c.encoded;
    EXPECT_EQ(url_encode(in.get(), c.len), want);
    // One spare byte is all the buffer form needs.
    std::string out(want.size() + 1, '#');
    ASSERT_EQ(url_encode(in.get(), c.len, out.data(), out.size()), want.size());
    EXPECT_EQ(out, want + "#");
  }
}

struct EncodeLimitCase {
  const char* in;
  std::uint64_t max_len;
  const char* out;
};

TEST(UrlCodingTest, EncodeSkipsWhatDoesNotFitAndKeepsTheLastByteFree) {
  const EncodeLimitCase cases[] = {
      {"a#b", 4, "ab"},      // the escape needs 3 and 1 spare
      {"a#b", 5, "a%23"},    // now it fits, and 'b' after it does not
      {"a#b", 6, "a%23b"},
      {"#a", 3, "a"},        // skipped escape, later character fits
      {"a b", 3, "a+"},
      {"abc", 1, ""},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " max " << c.max_len);
    char out[16];
    std::memset(out, '#', sizeof out);
    const std::uint64_t n = url_encode(c.in, std::strlen(c.in), out, c.max_len);
    ASSERT_EQ(n, std::strlen(c.out));
    EXPECT_EQ(std::string(out, n), c.out);
    // Nothing written at or beyond max_len - 1, nor after the output.
    for (std::size_t i = n; i < sizeof out; ++i) EXPECT_EQ(out[i], '#') << i;
  }
}

// ------------------------------------------------------------ decoding

TEST(UrlCodingTest, DecodesReferenceEncodingOfEveryByte) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::string enc = kByteEncoded[b];
    char out[4];
    ASSERT_EQ(url_decode(enc.data(), enc.size(), out, sizeof out), 1u);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), b);
    EXPECT_EQ(out[1], '\0');
    // A %00 escape adds nothing to the string form.
    const std::string one = b == 0 ? std::string() : std::string(1, static_cast<char>(b));
    EXPECT_EQ(url_decode(enc.data(), enc.size()), one);
    // Lower-case hex digits decode alike.
    if (enc[0] == '%') {
      for (char& ch : enc) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(url_decode(enc.data(), enc.size(), out, sizeof out), 1u);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), b);
  }
}

TEST(UrlCodingTest, DecodesReferenceStrings) {
  for (const auto& c : kStrings) {
    SCOPED_TRACE(c.encoded);
    const std::size_t n = std::strlen(c.encoded);
    const auto enc = exact_copy(c.encoded, n);
    std::string out(c.len + 1, '#');
    ASSERT_EQ(url_decode(enc.get(), n, out.data(), out.size()), c.len);
    EXPECT_EQ(out, std::string(c.in, c.len) + '\0');
    std::string without_nul(c.in, c.len);
    std::erase(without_nul, '\0');
    EXPECT_EQ(url_decode(enc.get(), n), without_nul);
  }
}

struct DecodeCase {
  const char* in;
  std::size_t len;
  const char* out;
};

TEST(UrlCodingTest, DecodesEscapesPlusAndMalformedPercent) {
  const DecodeCase cases[] = {
      {"%4f", 3, "O"},
      {"%4F", 3, "O"},
      {"+", 1, " "},
      {"%2B", 3, "+"},
      {"a+b%20c", 7, "a b c"},
      // A '%' among the last two characters is kept as it is.
      {"%", 1, "%"},
      {"a%", 2, "a%"},
      {"%4", 2, "%4"},
      {"ab%4", 4, "ab%4"},
      // The escape would complete beyond len: not read, not decoded.
      {"a%41", 3, "a%4"},
      // Not two hex digits: the '%' is kept and decoding goes on after it.
      {"%zz", 3, "%zz"},
      {"%4g+", 4, "%4g "},
      {"%%41", 4, "%A"},
      {"100%", 4, "100%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " len " << c.len);
    const auto in = exact_copy(c.in, c.len);
    EXPECT_EQ(url_decode(in.get(), c.len), c.out);
    char out[16];
    ASSERT_EQ(url_decode(in.get(), c.len, out, sizeof out), std::strlen(c.out));
    EXPECT_STREQ(out, c.out);
  }
}

TEST(UrlCodingTest, NulEscapeCountsInBufferFormOnly) {
  const char in[] = "a%00b";
  char out[8];
  ASSERT_EQ(url_decode(in, 5, out, sizeof out), 3u);
  EXPECT_EQ(std::string(out, 4), std::string("a\0b\0", 4));
  EXPECT_EQ(url_decode(in, 5), "ab");
}

struct DecodeLimitCase {
  const char* in;
  std::uint64_t max_len;
  const char* out;
};

TEST(UrlCodingTest, DecodeDropsWhatDoesNotFitAndTerminates) {
  const DecodeLimitCase cases[] = {
      {"abcdef", 4, "abc"},
      {"%41%42%43", 3, "AB"},  // dropped escapes are still consumed whole
      {"abcdef", 7, "abcdef"},
      {"abcdef", 1, ""},
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " max " << c.max_len);
    char out[16];
    std::memset(out, '#', sizeof out);
    const std::uint64_t n = url_decode(c.in, std::strlen(c.in), out, c.max_len);
    ASSERT_EQ(n, std::strlen(c.out));
    EXPECT_STREQ(out, c.out);
    for (std::size_t i = n + 1; i < sizeof out; ++i) EXPECT_EQ(out[i], '#') << i;
  }
}

TEST(UrlCodingTest, DecodeIntoZeroSizeBufferWritesNothing) {
  char out[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(url_decode("abc", 3, out, 0), 0u);
  EXPECT_EQ(url_decode("", 0, out, 0), 0u);
  EXPECT_EQ(std::string(out, 4), "####");
  // A null buffer of size 0 is never touched.
  EXPECT_EQ(url_decode("abc", 3, nullptr, 0), 0u);
  EXPECT_EQ(url_encode("a#c", 3, nullptr, 0), 0u);
}

// ------------------------------------------------------------ hex values

TEST(UrlCodingTest, ConvertToDec) {
  const struct {
    const char* hex;
    int value;
  } cases[] = {
      {"0", 0},   {"9", 9},   {"a", 10},  {"F", 15}, {"4f", 79}, {"4F", 79}, {"ff", 255}, {"10", 16},
      {"", 0},    {"7fffffff", INT_MAX},  {"80000000", -1},       {"g", -1},  {"4 ", -1}, {"-1", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_to_dec(c.hex), c.value) << '"' << c.hex << '"';
}

}  // namespace
