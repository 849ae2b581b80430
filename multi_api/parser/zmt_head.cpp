#include "multi_api/parser/zmt_head.h"

#include <bit>

namespace vadro::quillmar {

namespace {

void store16(char* p, uint16_t v) {
  v = __builtin_bswap16(v);
  std::memcpy(p, &v, sizeof v);
}

void store32(char* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

// The loads and stores swap unconditionally.
static_assert(std::endian::native == std::endian::little);

zmt_head zmt_head::read(const char* in) {
  zmt_head h;
  h.version = static_cast<uint8_t>(in[0]);
  h.chain = static_cast<uint8_t>(in[1]);
  h.md_topicid = load16(in + 2);
  h.transaction_id = load32(in + 4);
  h.seqno = load32(in + 8);
  h.field_count = load16(in + 12);
  h.content_len = load16(in + 14);
  h.request_id = load32(in + 16);
  return h;
}

void zmt_head::write(char* out) const {
  out[0] = static_cast<char>(version);
  out[1] = static_cast<char>(chain);
  store16(out + 2, md_topicid);
  store32(out + 4, transaction_id);
  store32(out + 8, seqno);
  store16(out + 12, field_count);
  store16(out + 14, content_len);
  store32(out + 16, request_id);
}

}  // namespace vadro::quillmar
