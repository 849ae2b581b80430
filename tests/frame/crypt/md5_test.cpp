// md5 against the RFC 1321 vectors, and inputs around the padding
// boundary against hashlib (gen_cipher_cases.py beside this file). Each input
// is fed whole and one byte at a time so that block buffering is exercised.
#include "frame/crypt/md5.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "frame/datastruct/string_helper.h"

namespace {

using namespace vadro::crypt;

std::string hex(const std::uint8_t* d) {
  char text[2 * md5_digest_size + 1];
  vadro::datastruct::string_helper::bin_to_hex(d, md5_digest_size, text);
  return text;
}

std::string digest_whole(const std::string& in) {
  MD5_CTX ctx;
  md5_init(&ctx);
  md5_update(&ctx, in.data(), in.size());
  std::uint8_t d[md5_digest_size];
  md5_final(&ctx, d);
  return hex(d);
}

std::string digest_bytewise(const std::string& in) {
  MD5_CTX ctx;
  md5_init(&ctx);
  for (char c : in) md5_update(&ctx, &c, 1);
  std::uint8_t d[md5_digest_size];
  md5_final(&ctx, d);
  return hex(d);
}

std::string pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

TEST(Md5Test, PublishedVectors) {
  const struct {
    std::string in;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest_whole(c.in), c.hex) << c.in;
    EXPECT_EQ(digest_bytewise(c.in), c.hex) << c.in;
  }
}

TEST(Md5Test, PaddingBoundaryLengths) {
  const struct {
    std::size_t len;
    const char* hex;
  } cases[] = {
      {55, "0d7ae056b2f015cd7dc67494efd658f1"},
      {56, "31fcfb5165169eb55898e7e4cf34d19a"},
      {63, "1b30c0670c15e7da3c2ba7bce77ebe99"},
      {64, "a2eaf6295c32adc403865fd96a2f182b"},
      {65, "eba2cce0ca8df47e62414a736b3105a2"},
      {119, "b05187e08da41fa3ef16bd56afaafd99"},
      {120, "62af9b597a9f55e16ab2b897387fc052"},
      {128, "3e8c1ccbd71838ef3df4b72e57fb9bf6"},
  };
  for (const auto& c : cases) {
    const std::string in = pattern(c.len);
    EXPECT_EQ(digest_whole(in), c.hex) << c.len;
    EXPECT_EQ(digest_bytewise(in), c.hex) << c.len;
  }
}

}  // namespace
