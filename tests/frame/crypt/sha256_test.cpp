// sha256 against the FIPS 180 vectors, and inputs around the padding
// boundary against hashlib (gen_cipher_cases.py beside this file). Each input
// is fed whole and one byte at a time so that block buffering is exercised.
#include "frame/crypt/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "frame/datastruct/string_helper.h"

namespace {

using namespace vadro::crypt;

std::string hex(const std::uint8_t* d) {
  char text[2 * sha256_digest_size + 1];
  vadro::datastruct::string_helper::bin_to_hex(d, sha256_digest_size, text);
  return text;
}

std::string digest_whole(const std::string& in) {
  SHA256_CTX ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, in.data(), in.size());
  std::uint8_t d[sha256_digest_size];
  sha256_final(&ctx, d);
  return hex(d);
}

std::string digest_bytewise(const std::string& in) {
  SHA256_CTX ctx;
  sha256_init(&ctx);
  for (char c : in) sha256_update(&ctx, &c, 1);
  std::uint8_t d[sha256_digest_size];
  sha256_final(&ctx, d);
  return hex(d);
}

std::string pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

TEST(Sha256Test, PublishedVectors) {
  const struct {
    std::string in;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest_whole(c.in), c.hex) << c.in;
    EXPECT_EQ(digest_bytewise(c.in), c.hex) << c.in;
  }
}

TEST(Sha256Test, PaddingBoundaryLengths) {
  const struct {
    std::size_t len;
    const char* hex;
  } cases[] = {
      {55, "595615dbe4f0f407ae397d08b4c2cb870cb9b0e11937416f950c5160acf9c005"},
      {56, "784f623b787495078e93ff28a25b581df0584055a7e71d8cd90c454716b92f51"},
      {63, "5ca3e1ef5207490eac01a795e5cc94d59582a5118bf9534665c8668d87aa647c"},
      {64, "2fcd5a0d60e4c941381fcc4e00a4bf8be422c3ddfafb93c809e8d1e2bfffae8e"},
      {65, "1b3cd1877ab2f2f19f7be001722554f336cb799df0329de0bb4c118dc6abc06d"},
      {119, "faef67da856d6fd9c8d12f9ed0a4fefd3cf0ce085ab43e2907418d457e3c354b"},
      {120, "c9512b08619c19fbb503c7da6b46ef20301e5f7a7a5f43989182398536f5c5c8"},
      {128, "6c05be2c4268843ae47e68e611277ce62c02153f2f4d2e1e2a1a4b44f766cf74"},
  };
  for (const auto& c : cases) {
    const std::string in = pattern(c.len);
    EXPECT_EQ(digest_whole(in), c.hex) << c.len;
    EXPECT_EQ(digest_bytewise(in), c.hex) << c.len;
  }
}

TEST(Sha256Test, MillionA) {
  const std::string in(1000000, 'a');
  EXPECT_EQ(digest_whole(in), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
