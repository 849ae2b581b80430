// Incremental MD5 (RFC 1321). The caller owns the context: md5_init, any
// number of md5_update calls, then md5_final for the 16-byte digest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vadro::crypt {

struct MD5_CTX {
  std::uint8_t data[64];  // partial block
  std::uint32_t datalen;  // bytes in data
  std::uint64_t bitlen;   // bits already transformed
  std::uint32_t state[4];
};

constexpr std::size_t md5_digest_size = 16;

void md5_init(MD5_CTX* ctx);
void md5_update(MD5_CTX* ctx, const void* data, std::size_t len);
// Writes md5_digest_size bytes to hash; the context must be re-initialised
// before reuse.
void md5_final(MD5_CTX* ctx, std::uint8_t* hash);
// Mixes one 64-byte block into the state.
void md5_transform(MD5_CTX* ctx, const std::uint8_t* block);

}  // namespace vadro::crypt
