#include "frame/crypt/sha1.h"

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
  const auto* in = static_cast<const std::uint8_t*>(data);
  while (len > 0) {
    const std::size_t take = std::min<std::size_t>(len, 64 - ctx->datalen);
    std::memcpy(ctx->data + ctx->datalen, in, take);
    ctx->datalen += static_cast<std::uint32_t>(take);
    in += take;
    len -= take;
    if (ctx->datalen == 64) {
      sha1_transform(ctx, ctx->data);
      ctx->bitlen += 512;
      ctx->datalen = 0;
    }
  }
}

void sha1_final(SHA1_CTX* ctx, std::uint8_t* hash) {
  const std::uint64_t bits = ctx->bitlen + std::uint64_t{ctx->datalen} * 8;
  std::uint32_t i = ctx->datalen;
  ctx->data[i++] = 0x80;
  if (i > 56) {
    std::memset(ctx->data + i, 0, 64 - i);
    sha1_transform(ctx, ctx->data);
    i = 0;
  }
  std::memset(ctx->data + i, 0, 56 - i);
  for (int k = 0; k < 8; ++k) ctx->data[63 - k] = static_cast<std::uint8_t>(bits >> (8 * k));
  sha1_transform(ctx, ctx->data);
  for (int w = 0; w < 5; ++w) {
    for (int k = 0; k < 4; ++k) hash[w * 4 + k] = static_cast<std::uint8_t>(ctx->state[w] >> (24 - 8 * k));
  }
}

}  // namespace vadro::crypt
