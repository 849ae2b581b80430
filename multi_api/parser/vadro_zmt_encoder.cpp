#include "multi_api/parser/vadro_zmt_encoder.h"

#include "frame/log/xlog.h"

namespace vadro::quillmar {

vadro_zmt_encoder::vadro_zmt_encoder() : session_encoder(BUFFER_SIZE), field_set_encoder(true) {}

vadro_zmt_encoder::~vadro_zmt_encoder() = default;

void vadro_zmt_encoder::init(uint16_t md_topicid, uint32_t tid, uint32_t seqno,
                             uint16_t field_count, uint32_t req_id) {
  datastruct::buffer& buf = get_buffer();
  if (buf.base() == nullptr || buf.capacity() < static_cast<uint32_t>(BUFFER_SIZE)) {
    // No entry can be set and encode() builds nothing.
    reset(nullptr, 0);
    buf.reset_loc(0);
    VADRO_LOG_WARNING("vadro_zmt_encoder::%s, no buffer, tid[0X%08X] seqno[%u]\n", tid, seqno);
    return;
  }
  zmt_head{zmt_head::VERSION, 0, md_topicid, tid, seqno, field_count, 0, req_id}.write(buf.base());
  buf.reset_loc(zmt_head::LEN);
  reset(buf.base() + zmt_head::LEN, MAX_FIELDS_LEN);
}

void vadro_zmt_encoder::encode() {
  if (field_loc_ == nullptr) {
    VADRO_LOG_WARNING("vadro_zmt_encoder::%s, no packet started\n");
    get_buffer().reset_loc(0);
    return;
  }
  // Qualified: get_len() of this class is the packet's length.
  const int body = field_set_encoder::get_len();
  char* const base = get_buffer().base();
  zmt_head head = zmt_head::read(base);
  head.content_len = static_cast<uint16_t>(body);
  head.write(base);
  get_buffer().reset_loc(static_cast<uint32_t>(zmt_head::LEN + body));
}

net::session_encoder* vadro_zmt_encoder::create() { return new vadro_zmt_encoder(); }

}  // namespace vadro::quillmar
