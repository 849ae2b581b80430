// sha1 against the FIPS 180 vectors, and inputs around the padding
// boundary against hashlib (gen_cipher_cases.py beside this file). Each input
// is fed whole and one byte at a time so that block buffering is exercised.
#include "frame/crypt/sha1.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "frame/datastruct/string_helper.h"

namespace {

using namespace vadro::crypt;

std::string hex(const std::uint8_t* d) {
  char text[2 * sha1_digest_size + 1];
  vadro::datastruct::string_helper::bin_to_hex(d, sha1_digest_size, text);
  return text;
}

std::string digest_whole(const std::string& in) {
  SHA1_CTX ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, in.data(), in.size());
  std::uint8_t d[sha1_digest_size];
  sha1_final(&ctx, d);
  return hex(d);
}

std::string digest_bytewise(const std::string& in) {
  SHA1_CTX ctx;
  sha1_init(&ctx);
  for (char c : in) sha1_update(&ctx, &c, 1);
  std::uint8_t d[sha1_digest_size];
  sha1_final(&ctx, d);
  return hex(d);
}

std::string pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

TEST(Sha1Test, PublishedVectors) {
  const struct {
    std::string in;
    const char* hex;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest_whole(c.in), c.hex) << c.in;
    EXPECT_EQ(digest_bytewise(c.in), c.hex) << c.in;
  }
}

TEST(Sha1Test, PaddingBoundaryLengths) {
  const struct {
    std::size_t len;
    const char* hex;
  } cases[] = {
      {55, "a617d006d1ca12671785098a19a87fe58443bde9"},
      {56, "4ad5bb7ae3c4024768d364b77c52128ea3cffebe"},
      {63, "fc8a5ab77259625085ead3ec96515b3b8d933fad"},
      {64, "93249d4c2f8903ebf41ac358473148ae6ddd7042"},
      {65, "cf2a63cc308225cf07b498d2309a01dd0df52f67"},
      {119, "edd0f1133d0e4ca5f3e98bb7e0295f31d20d2cdb"},
      {120, "23a58eee587aa1f50d19a969ab36a3fe3e88c393"},
      {128, "3698f9beb7cdf5b1e1ce786672fb234143d4df89"},
  };
  for (const auto& c : cases) {
    const std::string in = pattern(c.len);
    EXPECT_EQ(digest_whole(in), c.hex) << c.len;
    EXPECT_EQ(digest_bytewise(in), c.hex) << c.len;
  }
}

TEST(Sha1Test, MillionA) {
  const std::string in(1000000, 'a');
  EXPECT_EQ(digest_whole(in), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace
