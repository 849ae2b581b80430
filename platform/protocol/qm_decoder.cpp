#include "platform/protocol/qm_decoder.h"

#include <algorithm>
#include <cstdio>

#include "frame/datastruct/string_helper.h"
#include "frame/log/xlog.h"

namespace vadro::quillmar {

qm_decoder::msgid_name_functor* qm_decoder::msgid_handler_ = nullptr;

qm_decoder::qm_decoder() : field_set_decoder(message_field_tag, true) {}

qm_decoder::~qm_decoder() = default;

int qm_decoder::decode(const char* buf, int len) {
  if (buf == nullptr || len <= 0) {
    VADRO_LOG_WARNING("qm_decoder::%s, bad package, len[%d]\n", len);
    return -1;
  }
  if (len < quillmar_head::LEN) {
    VADRO_LOG_TRACE("qm_decoder::%s, incomplete package len[%d]\n", len);
    return 0;
  }
  const quillmar_head head = quillmar_head::read(buf);
  const int frame_len = quillmar_head::LEN + int{head.bodylen};
  if (len < frame_len) {
    reset();
    VADRO_LOG_TRACE("qm_decoder::%s, incomplete package len[%d]\n", len);
    return 0;
  }
  // Every member reset() would clear is written here or by split().
  buf_ = buf;
  len_ = frame_len;
  head_ = head;
  if (split(buf + quillmar_head::LEN, int{head.bodylen}) < 0) {
    // A receive buffer may hold megabytes behind the frame: the dump stops
    // after the header and MAX_DUMP_BODY bytes, and the line says so.
    const int shown = std::min(len, quillmar_head::LEN + MAX_DUMP_BODY);
    if (shown == len) {
      VADRO_LOG_WARNING(
          "qm_decoder::%s, decode field failed, bodylen[%d] len[%d] field_count[%d], buf:\n%s\n",
          int{head.bodylen}, len, static_cast<int>(field_count()),
          datastruct::string_helper::binary_dump_string(buf, len, 4).c_str());
    } else {
      VADRO_LOG_WARNING(
          "qm_decoder::%s, decode field failed, bodylen[%d] len[%d] field_count[%d], "
          "buf (cut to the first %d bytes):\n%s\n",
          int{head.bodylen}, len, static_cast<int>(field_count()), shown,
          datastruct::string_helper::binary_dump_string(buf, shown, 4).c_str());
    }
    return -1;
  }
  return frame_len;
}

void qm_decoder::reset() {
  buf_ = nullptr;
  len_ = 0;
  head_ = quillmar_head{};
  // The entries point into the caller's old bytes: forget them too.
  fields_.clear();
  field_set_decoder::buf_ = nullptr;
  field_set_decoder::len_ = 0;
}

std::string qm_decoder::to_string(bool in_one_line, int indent) const {
  if (buf_ == nullptr) return {};
  char head[256];
  if (msgid_handler_ != nullptr && *msgid_handler_) {
    const std::string name = (*msgid_handler_)(head_.msgid);
    std::snprintf(head, sizeof head,
                  "{ version:0X%02X type:0X%02X-%s msgid:0X%04X-%s seqno:%u bodylen:%u }",
                  head_.version, head_.type, quillmar_type_name(head_.type), head_.msgid,
                  name.c_str(), head_.seqno, unsigned{head_.bodylen});
  } else {
    std::snprintf(head, sizeof head,
                  "{ version:0X%02X type:0X%02X-%s msgid:0X%04X seqno:%u bodylen:%u }",
                  head_.version, head_.type, quillmar_type_name(head_.type), head_.msgid,
                  head_.seqno, unsigned{head_.bodylen});
  }
  const char* eol = in_one_line ? "" : "\n";
  const std::string blanks(2 * static_cast<std::size_t>(std::max(indent, 0)), ' ');

  std::string out = blanks + "{" + eol;
  out += blanks + "  quillmar_head:" + head + eol;
  if (field_count() > 0) {
    out += blanks + "  body: " + eol;
    out += field_set_decoder::to_string(in_one_line, indent + 2);
    out += eol;
  }
  out += blanks + "}";
  return out;
}

void qm_decoder::dump() const {
  VADRO_LOG_DEBUG("qm_decoder::%s\n%s\n", to_string(false, 0).c_str());
}

net::session_decoder* qm_decoder::create() { return new qm_decoder(); }

}  // namespace vadro::quillmar
