// Base64 against the RFC 4648 test vectors, the bounded forms and refusal of
// malformed input.
#include "frame/crypt/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/crypt/cipher.h"

namespace {

namespace crypt = vadro::crypt;
using vadro::crypt::cipher;

const struct {
  const char* plain;
  const char* encoded;
} kRfcVectors[] = {
    {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64Test, RfcVectorsBothWays) {
  for (const auto& v : kRfcVectors) {
    SCOPED_TRACE(v.plain);
    const int plain_len = static_cast<int>(std::strlen(v.plain));
    const int enc_len = static_cast<int>(std::strlen(v.encoded));
    // Exact-size heap buffers so that ASan catches a write past the end.
    std::vector<char> enc(crypt::base64_encoded_size(plain_len) + 1, '#');
    EXPECT_EQ(cipher::base64_encode(v.plain, plain_len, enc.data()), enc_len);
    EXPECT_STREQ(enc.data(), v.encoded);
    std::fill(enc.begin(), enc.end(), '#');
    EXPECT_EQ(cipher::base64_encode(v.plain, enc.data()), enc_len);
    EXPECT_STREQ(enc.data(), v.encoded);

    std::vector<char> dec(crypt::base64_decoded_max(enc_len) + 1, '#');
    EXPECT_EQ(cipher::base64_decode(v.encoded, enc_len, dec.data()), plain_len);
    EXPECT_EQ(std::string(dec.data(), plain_len), v.plain);
    EXPECT_EQ(dec[plain_len], '\0');
    EXPECT_EQ(cipher::base64_decode(v.encoded, dec.data()), plain_len);
  }
}

TEST(Base64Test, AllByteValuesRoundTrip) {
  // Bytes 0..255: every alphabet position and the high-bit bytes.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::vector<char> enc(crypt::base64_encoded_size(all.size()) + 1);
  const int n = crypt::base64_encode(all.data(), static_cast<int>(all.size()), enc.data());
  ASSERT_EQ(n, 344);
  // Head and tail checked against python3 base64.b64encode(bytes(range(256))).
  EXPECT_EQ(std::string(enc.data(), 8), "AAECAwQF");
  EXPECT_EQ(std::string(enc.data() + n - 8, 8), "/P3+/w==");
  std::vector<char> dec(crypt::base64_decoded_max(n) + 1);
  ASSERT_EQ(crypt::base64_decode(enc.data(), n, dec.data()), 256);
  EXPECT_EQ(std::string(dec.data(), 256), all);
}

TEST(Base64Test, BinaryInputWithNulUsesLength) {
  const char in[] = {'a', '\0', 'b'};
  char out[5];
  EXPECT_EQ(crypt::base64_encode(in, 3, out), 4);
  EXPECT_STREQ(out, "YQBi");
}

TEST(Base64Test, RefusesMalformedInput) {
  const char* bad[] = {
      "Zg=",       // not a multiple of 4
      "Zg",        // unpadded
      "Zm9vY",     // trailing partial group
      "Zm9v!A==",  // character outside the alphabet
      "Zm 9",      // blank
      "=Zm9",      // '=' first
      "Z===",      // '=' in the second place
      "Zg=a",      // character after '='
      "Zg==Zm9v",  // padding before the last group
      "Zm9\x80",   // high-bit byte
  };
  for (const char* s : bad) {
    char out[16];
    EXPECT_EQ(crypt::base64_decode(s, static_cast<int>(std::strlen(s)), out), -1) << s;
  }
  char out[4];
  EXPECT_EQ(crypt::base64_decode("Zg==", -1, out), -1);
  EXPECT_EQ(crypt::base64_encode("f", -1, out), -1);
}

TEST(Base64Test, DecodeReadsOnlyGivenLength) {
  // The length stops decoding inside a longer text.
  char out[8];
  EXPECT_EQ(crypt::base64_decode("Zm9vYmFy", 4, out), 3);
  EXPECT_STREQ(out, "foo");
}

TEST(Base64Test, BoundedFormsRefuseShortBuffers) {
  char out[9];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(cipher::base64_encode("foobar", 6, out, 8), -1);  // no room for the NUL
  EXPECT_EQ(out[0], '#');
  EXPECT_EQ(cipher::base64_encode("foobar", 6, out, 9), 8);
  EXPECT_STREQ(out, "Zm9vYmFy");

  EXPECT_EQ(cipher::base64_decode("Zm9vYmE=", 8, out, 5), -1);  // 5 bytes + NUL
  EXPECT_EQ(cipher::base64_decode("Zm9vYmE=", 8, out, 6), 5);
  EXPECT_STREQ(out, "fooba");
  EXPECT_EQ(cipher::base64_decode("", 0, out, 0), -1);  // not even the NUL fits
  EXPECT_EQ(cipher::base64_decode("", 0, out, 1), 0);
  EXPECT_EQ(out[0], '\0');
}

}  // namespace
