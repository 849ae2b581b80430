// The framing the three digests share: input is gathered into 64-byte blocks
// for the digest's transform, and the last block is padded with 0x80, zeros
// and the message length in bits. A context has data[64], datalen, bitlen
// and state[].
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vadro::crypt {

enum class length_order { LITTLE, BIG };

template <class Ctx, class Transform>
void block_update(Ctx* ctx, const void* data, std::size_t len, Transform transform) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  while (len > 0) {
    const std::size_t take = std::min<std::size_t>(len, 64 - ctx->datalen);
    std::memcpy(ctx->data + ctx->datalen, in, take);
    ctx->datalen += static_cast<std::uint32_t>(take);
    in += take;
    len -= take;
    if (ctx->datalen == 64) {
      transform(ctx, ctx->data);
      ctx->bitlen += 512;
      ctx->datalen = 0;
    }
  }
}

// Pads and transforms the last block(s), then writes the state words into
// hash in the given byte order (state_words words of 4 bytes).
template <class Ctx, class Transform>
void block_final(Ctx* ctx, std::uint8_t* hash, int state_words, length_order order,
                 Transform transform) {
  const std::uint64_t bits = ctx->bitlen + std::uint64_t{ctx->datalen} * 8;
  std::uint32_t i = ctx->datalen;
  ctx->data[i++] = 0x80;
  if (i > 56) {
    std::memset(ctx->data + i, 0, 64 - i);
    transform(ctx, ctx->data);
    i = 0;
  }
  std::memset(ctx->data + i, 0, 56 - i);
  const bool big = order == length_order::BIG;
  for (int k = 0; k < 8; ++k) {
    ctx->data[big ? 63 - k : 56 + k] = static_cast<std::uint8_t>(bits >> (8 * k));
  }
  transform(ctx, ctx->data);
  for (int w = 0; w < state_words; ++w) {
    for (int k = 0; k < 4; ++k) {
      hash[w * 4 + k] = static_cast<std::uint8_t>(ctx->state[w] >> (big ? 24 - 8 * k : 8 * k));
    }
  }
}

}  // namespace vadro::crypt
