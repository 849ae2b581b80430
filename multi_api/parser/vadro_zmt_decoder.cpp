#include "multi_api/parser/vadro_zmt_decoder.h"

#include <algorithm>
#include <cstdio>

#include "frame/datastruct/string_helper.h"
#include "frame/log/xlog.h"

namespace vadro::quillmar {

vadro_zmt_decoder::vadro_zmt_decoder() : field_set_decoder(multi_md_field_tag, true) {}

vadro_zmt_decoder::~vadro_zmt_decoder() = default;

int vadro_zmt_decoder::decode(const char* buf, int len) {
  // Anyone can send to a multicast group: bad datagrams write at most a
  // line (and a dump) a second per kind.
  uint32_t held_back = 0;
  if (buf == nullptr || len < zmt_head::LEN) {
    if (bad_package_log_.allow(held_back)) {
      VADRO_LOG_WARNING(
          "vadro_zmt_decoder::%s, bad zmt package len[%d] buf:\n%s\nheld_back[%u]\n", len,
          buf ? datastruct::string_helper::binary_dump_string(buf, len, 4).c_str() : "",
          held_back);
    }
    return -1;
  }
  reset();
  const int packet_len = zmt_head::LEN + int{zmt_head::load16(buf + zmt_head::CONTENT_LEN_OFFSET)};
  if (len < packet_len) {
    VADRO_LOG_TRACE("vadro_zmt_decoder::%s, incomplete zmt package len[%d] buf:\n%s\n", len,
                    datastruct::string_helper::binary_dump_string(buf, len, 4).c_str());
    return 0;
  }
  buf_ = buf;
  len_ = packet_len;
  // Qualified: decode() overrides the field-set decoder's as well.
  if (field_set_decoder::decode(buf + zmt_head::LEN, packet_len - zmt_head::LEN) < 0) {
    if (bad_body_log_.allow(held_back)) {
      VADRO_LOG_WARNING(
          "vadro_zmt_decoder::%s, decode field failed, len[%d] field_count[%d], "
          "buf:\n%s\nheld_back[%u]\n",
          len_, static_cast<int>(field_count()),
          datastruct::string_helper::binary_dump_string(buf_, len_, 4).c_str(), held_back);
    }
    return -1;
  }
  return len_;
}

void vadro_zmt_decoder::reset() {
  buf_ = nullptr;
  len_ = 0;
  // The entries point into the caller's old bytes: forget them too.
  fields_.clear();
  field_set_decoder::buf_ = nullptr;
  field_set_decoder::len_ = 0;
}

std::string vadro_zmt_decoder::to_string(bool in_one_line, int indent) const {
  if (buf_ == nullptr) return {};
  const zmt_head h = zmt_head::read(buf_);
  char head[256];
  std::snprintf(head, sizeof head,
                "{ version:%d, md_topicid:%d, transaction_id:0X%08X, seqno:%u, field_count:%u, "
                "content_len:%u, encrypt:0X%08X }",
                int{h.version}, int{h.md_topicid}, h.transaction_id, h.seqno,
                unsigned{h.field_count}, unsigned{h.content_len}, h.request_id);
  const char* eol = in_one_line ? "" : "\n";
  const std::string blanks(2 * static_cast<std::size_t>(std::max(indent, 0)), ' ');

  std::string out = blanks + "{" + eol;
  out += blanks + "  zmt_head:" + head + eol;
  if (field_count() > 0) {
    out += blanks + "  body: " + eol;
    out += field_set_decoder::to_string(in_one_line, indent + 2);
    out += eol;
  }
  out += blanks + "}";
  return out;
}

void vadro_zmt_decoder::dump() const {
  VADRO_LOG_DEBUG("vadro_zmt_decoder::%s\n%s\n", to_string(false, 0).c_str());
}

net::session_decoder* vadro_zmt_decoder::create() { return new vadro_zmt_decoder(); }

}  // namespace vadro::quillmar
