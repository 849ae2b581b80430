// Splits a received field set into entries (field id, body length, body
// address) and decodes records out of them. Entries point into the caller's
// bytes: they are valid while those bytes are unchanged and until the next
// decode. Packet decoders derive from this class beside the session codec
// interface, set the protected fields directly and call
// field_set_decoder::decode on the body; the operations here read the
// fields, never the virtual accessors, so an override cannot loop back.
//
// Records are read with the bounded reader over the entry's own length: an
// entry shorter than its record gives -1, never a read past the entry.
//
// The entry list keeps its room between decodes: a decode allocates only
// when a body holds more entries than any before it (room for 64 is kept
// from the start).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/field/compact_plan.h"
#include "frame/field/field_describe.h"
#include "frame/net/field_header.h"

namespace vadro::net {

class field_set_decoder {
 public:
  struct field {
    std::uint16_t fid;
    std::uint16_t len;
    const char* buf;  // first body byte, inside the decoded body
  };
  using FIELDS = std::vector<field>;
  using iterator = FIELDS::iterator;
  using const_iterator = FIELDS::const_iterator;

  explicit field_set_decoder(bool convert_endian);
  field_set_decoder(int tag, bool convert_endian);
  virtual ~field_set_decoder();

  // Replaces the entries with those of buf[0, len). Returns len, or -1 when
  // a field's head or body runs past the end (the entries before it stay)
  // or len is negative. Packet decoders call split() for the same work
  // without the virtual call, inlined into their per-packet path.
  virtual int decode(const char* buf, int len);
  virtual const char* get_buf() const;
  virtual int get_len() const;

  iterator begin() { return fields_.begin(); }
  iterator end() { return fields_.end(); }
  const_iterator begin() const { return fields_.begin(); }
  const_iterator end() const { return fields_.end(); }
  std::size_t field_count() const { return fields_.size(); }
  // itr must not be the end.
  std::uint16_t field_id(const_iterator itr) const { return itr->fid; }
  std::uint16_t field_len(const_iterator itr) const { return itr->len; }
  const char* field_buf(const_iterator itr) const { return itr->buf; }

  void field_tag(int tag) { field_tag_ = tag; }
  int field_tag() const { return field_tag_; }

  // Decodes the first entry with desc's id. -1 when there is none or the
  // entry is too short for the record.
  int get_field(const field_describe* desc, void* field_buf) const;
  // Decodes the entry at itr whatever its id; -1 at the end or when short.
  int get_field(const field_describe* desc, void* field_buf, iterator itr) const;
  int get_field(const field_describe* desc, void* field_buf, const_iterator itr) const;

  // A record type with a static get_field_describe().
  template <typename T>
  int get_field(T& field, const_iterator itr) const {
    if (itr == fields_.end()) return -1;
    return read_record(T::get_field_describe(), itr->buf, itr->len, &field, convert_endian_) < 0
               ? -1
               : 0;
  }

  // desc->init_from_stream, with a layout of compressed integers decoded
  // inline: packet dealers read every entry through here.
  static int read_record(const field_describe* desc, const char* buf, std::size_t avail,
                         void* out, bool convert_endian) {
    return convert_endian ? read_record<true>(desc, buf, avail, out)
                          : read_record<false>(desc, buf, avail, out);
  }
  template <bool SWAP>
  __attribute__((always_inline)) static int read_record(const field_describe* desc,
                                                        const char* buf, std::size_t avail,
                                                        void* out) {
    if (const compact_plan* plan = desc->get_compact_plan()) {
      return plan->decode_as<SWAP>(buf, avail, static_cast<char*>(out));
    }
    return desc->init_from_stream(buf, avail, out, SWAP);
  }

  // "[", each entry whose id is registered under field_tag() as its record's
  // text, "]"; entries that cannot be printed are logged and skipped.
  std::string to_string(bool in_one_line, int indent) const;

 protected:
  // What decode() does; inline so that a packet decoder's per-packet path
  // pays for the entries only.
  int split(const char* buf, int len) {
    fields_.clear();  // keeps the room
    buf_ = buf;
    if (len < 0) {
      len_ = 0;
      return -1;
    }
    len_ = len;
    const char* p = buf;
    const char* const end = buf + len;
    while (p != end) {
      if (end - p < FIELD_HEADER_LEN) return -1;
      const field_header h = read_field_header(p, convert_endian_);
      const char* const body = p + FIELD_HEADER_LEN;
      if (h.len > end - body) return -1;
      fields_.push_back(field{h.fieldid, h.len, body});
      p = body + h.len;
    }
    return len;
  }

  bool convert_endian_;
  const char* buf_;
  int len_;
  int field_tag_;
  FIELDS fields_;

 private:
  int read_entry(const field_describe* desc, void* out, const field& entry) const;
};

}  // namespace vadro::net
