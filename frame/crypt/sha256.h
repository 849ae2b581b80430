// Incremental SHA-256 (FIPS 180-4). The caller owns the context:
// sha256_init, any number of sha256_update calls, then sha256_final for the
// 32-byte digest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vadro::crypt {

struct SHA256_CTX {
  std::uint8_t data[64];  // partial block
  std::uint32_t datalen;  // bytes in data
  std::uint64_t bitlen;   // bits already transformed
  std::uint32_t state[8];
};

constexpr std::size_t sha256_digest_size = 32;

void sha256_init(SHA256_CTX* ctx);
void sha256_update(SHA256_CTX* ctx, const void* data, std::size_t len);
// Writes sha256_digest_size bytes to hash; re-initialise before reuse.
void sha256_final(SHA256_CTX* ctx, std::uint8_t* hash);
// Mixes one 64-byte block into the state.
void sha256_transform(SHA256_CTX* ctx, const std::uint8_t* block);

}  // namespace vadro::crypt
