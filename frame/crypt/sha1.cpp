#include "frame/crypt/sha1.h"

#include "frame/crypt/block_digest.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vadro::crypt {

void sha1_init(SHA1_CTX* ctx) {
  ctx->datalen = 0;
  ctx->bitlen = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xc3d2e1f0;
  ctx->k[0] = 0x5a827999;
  ctx->k[1] = 0x6ed9eba1;
  ctx->k[2] = 0x8f1bbcdc;
  ctx->k[3] = 0xca62c1d6;
}

void sha1_transform(SHA1_CTX* ctx, const std::uint8_t* block) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = (std::uint32_t{block[i * 4]} << 24) | (std::uint32_t{block[i * 4 + 1]} << 16) |
           (std::uint32_t{block[i * 4 + 2]} << 8) | std::uint32_t{block[i * 4 + 3]};
  }
  for (int i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

  std::uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3],
                e = ctx->state[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f;
    if (i < 20) {
      f = (b & c) | (~b & d);
    } else if (i < 40 || i >= 60) {
      f = b ^ c ^ d;
    } else {
      f = (b & c) | (b & d) | (c & d);
    }
    const std::uint32_t t = std::rotl(a, 5) + f + e + ctx->k[i / 20] + w[i];
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = t;
  }
  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
  ctx->state[4] += e;
}

void sha1_update(SHA1_CTX* ctx, const void* data, std::size_t len) {
  block_update(ctx, data, len, sha1_transform);
}

void sha1_final(SHA1_CTX* ctx, std::uint8_t* hash) {
  block_final(ctx, hash, 5, length_order::BIG, sha1_transform);
}

}  // namespace vadro::crypt
