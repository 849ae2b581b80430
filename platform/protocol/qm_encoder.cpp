#include "platform/protocol/qm_encoder.h"

#include <cstring>

#include "frame/log/xlog.h"

namespace vadro::quillmar {

qm_encoder::qm_encoder() : session_encoder(BUFFER_SIZE), field_set_encoder(true) {}

qm_encoder::~qm_encoder() = default;

void qm_encoder::init(uint8_t type, uint16_t msgid, uint32_t seqno) {
  datastruct::buffer& buf = get_buffer();
  if (buf.base() == nullptr || buf.capacity() < static_cast<uint32_t>(BUFFER_SIZE)) {
    // No entry can be set and encode() refuses until a frame is started.
    reset(nullptr, 0);
    refuse();
    VADRO_LOG_WARNING("qm_encoder::%s, no buffer, type[%u] msgid[0X%04X] seqno[%u]\n",
                      unsigned{type}, unsigned{msgid}, seqno);
    return;
  }
  quillmar_head{quillmar_head::VERSION, type, msgid, 0, 0, seqno}.write(buf.base());
  buf.reset_loc(quillmar_head::LEN);
  reset(buf.base() + quillmar_head::LEN, MAX_FIELDS_LEN);
}

void qm_encoder::encode() {
  if (field_loc_ == nullptr) {
    VADRO_LOG_WARNING("qm_encoder::%s, no frame started\n");
    refuse();
    return;
  }
  // Qualified: get_len() of this class is the frame's length.
  const int body = field_set_encoder::get_len();
  char* const base = get_buffer().base();
  quillmar_head head = quillmar_head::read(base);
  head.bodylen = static_cast<uint16_t>(body);
  head.write(base);
  get_buffer().reset_loc(static_cast<uint32_t>(quillmar_head::LEN + body));
}

void qm_encoder::encode(const char* buf, int len) {
  if (field_loc_ == nullptr || len < 0 || len > MAX_BODY_LEN || (buf == nullptr && len > 0)) {
    VADRO_LOG_WARNING("qm_encoder::%s, body refused, len[%d], max[%d], started[%d]\n", len,
                      MAX_BODY_LEN, field_loc_ != nullptr ? 1 : 0);
    refuse();
    return;
  }
  char* const base = get_buffer().base();
  quillmar_head head = quillmar_head::read(base);
  head.bodylen = static_cast<uint16_t>(len);
  head.write(base);
  if (len > 0) std::memmove(base + quillmar_head::LEN, buf, static_cast<std::size_t>(len));
  get_buffer().reset_loc(static_cast<uint32_t>(quillmar_head::LEN + len));
  // The given body is now the field set, so a later encode() frames it again.
  current_field_loc_ = field_loc_ + len;
}

void qm_encoder::heartbeat() {
  init(QUILLMAR_HEARTBEAT, 0, 0);
  encode();
}

void qm_encoder::refuse() { get_buffer().reset_loc(0); }

net::session_encoder* qm_encoder::create() { return new qm_encoder(); }

}  // namespace vadro::quillmar
