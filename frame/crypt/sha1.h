// Incremental SHA-1 (FIPS 180-4). The caller owns the context: sha1_init,
// any number of sha1_update calls, then sha1_final for the 20-byte digest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vadro::crypt {

struct SHA1_CTX {
  std::uint8_t data[64];  // partial block
  std::uint32_t datalen;  // bytes in data
  std::uint64_t bitlen;   // bits already transformed
  std::uint32_t state[5];
  std::uint32_t k[4];  // round constants, set by sha1_init
};

constexpr std::size_t sha1_digest_size = 20;

void sha1_init(SHA1_CTX* ctx);
void sha1_update(SHA1_CTX* ctx, const void* data, std::size_t len);
// Writes sha1_digest_size bytes to hash; re-initialise before reuse.
void sha1_final(SHA1_CTX* ctx, std::uint8_t* hash);
// Mixes one 64-byte block into the state.
void sha1_transform(SHA1_CTX* ctx, const std::uint8_t* block);

}  // namespace vadro::crypt
