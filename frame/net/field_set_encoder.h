// Appends fields to a field set: each field is a 4-byte head (field id, body
// length) and a body, back to back. The area in which the set is built
// belongs to the owner (for a packet encoder, its buffer behind the packet
// header); the encoder neither allocates nor frees it. Packet encoders derive
// from this class beside the session codec interface and set the protected
// fields directly.
//
// Every append is refused (-1, nothing counted, get_len() unchanged) unless
// its head and the largest body it could write end strictly before the end
// of the room.
// "not enough buffer" logs a record's stream_size; the room test uses its max_stream_size.
#pragma once

#include <cstdint>

#include "frame/field/field_describe.h"

namespace vadro::net {

class field_set_encoder {
 public:
  // No area yet: every append is refused until reset.
  explicit field_set_encoder(bool convert_endian);
  field_set_encoder(char* buf, int max_len, bool convert_endian);
  virtual ~field_set_encoder();

  // Starts a new field set of at most max_len bytes at buf. A negative
  // max_len is taken as no room.
  void reset(char* buf, int max_len);

  char* get_buf() const { return field_loc_; }
  // Bytes written since the last reset.
  int get_len() const { return static_cast<int>(current_field_loc_ - field_loc_); }
  int field_count() const { return field_count_; }

  // The record at field_buf in wire form. Refused as well when the record
  // writes more than 65535 bytes; bytes past get_len() may then have changed.
  int set_field(const field_describe* desc, const void* field_buf);
  // A body already in wire form; big_endian is the byte order of its
  // numbers and must match the encoder's.
  int set_field(std::uint16_t fieldid, const void* stream, std::uint16_t stream_len,
                bool big_endian);
  // len bytes of complete fields, heads in the encoder's byte order; counted
  // as one field whatever they hold. A negative len is refused.
  int set_field(const void* stream_with_head, int len);

  // A record type with a static get_field_describe().
  template <typename T>
  int set_field(const T& field) {
    return set_field(T::get_field_describe(), static_cast<const void*>(&field));
  }

 protected:
  bool convert_endian_;
  char* field_loc_;
  char* current_field_loc_;
  int max_len_;
  int field_count_;
};

}  // namespace vadro::net
