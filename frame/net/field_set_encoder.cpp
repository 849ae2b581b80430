#include "frame/net/field_set_encoder.h"

#include <algorithm>
#include <cstring>

#include "frame/crypt/cipher.h"
#include "frame/log/xlog.h"
#include "frame/net/field_header.h"

namespace vadro::net {

namespace {

constexpr std::int64_t max_field_len = 0xFFFF;

// Room a member may need beyond its declared size: a compressed integer is
// counted as 8 bytes but takes up to 10, a FT_VSTRING writes its terminator
// after as many characters as its capacity, and a number is written at its
// type's full width even when declared narrower.
constexpr std::int64_t max_member_excess = crypt::cipher::varint_max_bytes;

std::int64_t number_width(EMemberType type) {
  switch (type) {
    case FT_CHAR:
    case FT_INT8:
      return 1;
    case FT_INT16:
    case FT_UINT16:
      return 2;
    case FT_INT32:
    case FT_UINT32:
      return 4;
    default:
      return 8;
  }
}

// The most bytes the wire writer can touch for one record of desc.
std::int64_t largest_stream_size(const field_describe* desc) {
  std::int64_t n = 0;
  for (int i = 0; i < desc->member_count(); ++i) {
    const std::int64_t size = desc->member_size(i);
    const EMemberType type = desc->member_type(i);
    if (type == FT_VZINT) {
      n += std::max<std::int64_t>(size, crypt::cipher::varint_max_bytes);
    } else if (type == FT_VSTRING) {
      n += size + 1;
    } else if (is_string_member_type(type)) {
      n += size;
    } else {
      n += std::max(size, number_width(type));
    }
  }
  return n;
}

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
  const std::int64_t room = std::int64_t{max_len_} - get_len();
  // The cheap bound holds for nearly every append; the exact one is
  // computed only near the end of the room.
  const std::int64_t bound = FIELD_HEADER_LEN + std::int64_t{desc->stream_size()} +
                             max_member_excess * desc->member_count();
  if (bound >= room && FIELD_HEADER_LEN + largest_stream_size(desc) >= room) {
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
