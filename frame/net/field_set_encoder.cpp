#include "frame/net/field_set_encoder.h"

#include <cstring>

#include "frame/log/xlog.h"
#include "frame/net/field_header.h"

namespace vadro::net {

namespace {

constexpr std::int64_t max_field_len = 0xFFFF;

}  // namespace

field_set_encoder::field_set_encoder(bool convert_endian)
    : convert_endian_(convert_endian),
      field_loc_(nullptr),
      current_field_loc_(nullptr),
      max_len_(0),
      field_count_(0) {}

field_set_encoder::field_set_encoder(char* buf, int max_len, bool convert_endian)
    : field_set_encoder(convert_endian) {
  reset(buf, max_len);
}

field_set_encoder::~field_set_encoder() = default;

void field_set_encoder::reset(char* buf, int max_len) {
  field_loc_ = buf;
  current_field_loc_ = buf;
  field_count_ = 0;
  if (max_len < 0 || (!buf && max_len > 0)) {
    VADRO_LOG_WARNING("field_set::%s, bad buffer, max_len[%d]\n", max_len);
    max_len_ = 0;
    return;
  }
  max_len_ = max_len;
}

int field_set_encoder::set_field(const field_describe* desc, const void* field_buf) {
  // Counted at the longest form the record can take, so that no append
  // writes past the room whatever its values.
  const std::int64_t room = std::int64_t{max_len_} - get_len();
  if (FIELD_HEADER_LEN + std::int64_t{desc->max_stream_size()} >= room) {
    VADRO_LOG_DEBUG("field_set::%s, not enough buffer, max_len[%d], streamsize[%d]\n", max_len_,
                    desc->stream_size());
    return -1;
  }
  int written = 0;
  desc->output_to_stream(field_buf, current_field_loc_ + FIELD_HEADER_LEN, &written,
                         convert_endian_);
  if (written > max_field_len) {
    VADRO_LOG_WARNING("field_set::%s, field too long, fieldid[0X%04X], len[%d]\n",
                      desc->field_id() & 0xFFFF, written);
    return -1;
  }
  write_field_header(current_field_loc_, static_cast<std::uint16_t>(desc->field_id()),
                     static_cast<std::uint16_t>(written), convert_endian_);
  current_field_loc_ += FIELD_HEADER_LEN + written;
  ++field_count_;
  return 0;
}

int field_set_encoder::set_field(std::uint16_t fieldid, const void* stream,
                                 std::uint16_t stream_len, bool big_endian) {
  if (big_endian != convert_endian_) {
    VADRO_LOG_DEBUG("field_set::%s, conflicate endian fieldid[0X%04X]\n", fieldid);
    return -1;
  }
  if (FIELD_HEADER_LEN + std::int64_t{stream_len} >= std::int64_t{max_len_} - get_len()) {
    VADRO_LOG_DEBUG("field_set::%s, not enough buffer, max_len[%d], streamsize[%d]\n", max_len_,
                    stream_len);
    return -1;
  }
  write_field_header(current_field_loc_, fieldid, stream_len, convert_endian_);
  if (stream_len > 0) std::memcpy(current_field_loc_ + FIELD_HEADER_LEN, stream, stream_len);
  current_field_loc_ += FIELD_HEADER_LEN + stream_len;
  ++field_count_;
  return 0;
}

int field_set_encoder::set_field(const void* stream_with_head, int len) {
  if (len < 0) {
    VADRO_LOG_WARNING("field_set::%s, bad stream length[%d]\n", len);
    return -1;
  }
  if (std::int64_t{len} >= std::int64_t{max_len_} - get_len()) {
    VADRO_LOG_DEBUG("field_set::%s, not enough buffer, max_len[%d], streamsize[%d]\n", max_len_,
                    len);
    return -1;
  }
  if (len > 0) std::memcpy(current_field_loc_, stream_with_head, static_cast<std::size_t>(len));
  current_field_loc_ += len;
  ++field_count_;
  return 0;
}

}  // namespace vadro::net
