#include "frame/net/field_set_decoder.h"

#include <algorithm>
#include <cstddef>

#include "frame/log/xlog.h"

namespace vadro::net {

namespace {

// The record to_string decodes each entry into; larger records are not
// printed.
constexpr int scratch_size = 16384;

// Entries the list has room for before its first decode.
constexpr std::size_t initial_room = 64;

}  // namespace

field_set_decoder::field_set_decoder(bool convert_endian) : field_set_decoder(0, convert_endian) {}

field_set_decoder::field_set_decoder(int tag, bool convert_endian)
    : convert_endian_(convert_endian), buf_(nullptr), len_(0), field_tag_(tag) {
  fields_.reserve(initial_room);
}

field_set_decoder::~field_set_decoder() = default;

int field_set_decoder::decode(const char* buf, int len) { return split(buf, len); }

const char* field_set_decoder::get_buf() const { return buf_; }

int field_set_decoder::get_len() const { return len_; }

int field_set_decoder::read_entry(const field_describe* desc, void* out, const field& entry) const {
  return desc->init_from_stream(entry.buf, entry.len, out, convert_endian_) < 0 ? -1 : 0;
}

int field_set_decoder::get_field(const field_describe* desc, void* field_buf) const {
  for (const field& f : fields_) {
    if (int{f.fid} == desc->field_id()) return read_entry(desc, field_buf, f);
  }
  return -1;
}

int field_set_decoder::get_field(const field_describe* desc, void* field_buf, iterator itr) const {
  return get_field(desc, field_buf, const_iterator(itr));
}

int field_set_decoder::get_field(const field_describe* desc, void* field_buf,
                                 const_iterator itr) const {
  if (itr == fields_.end()) return -1;
  return read_entry(desc, field_buf, *itr);
}

std::string field_set_decoder::to_string(bool in_one_line, int indent) const {
  const char* eol = in_one_line ? "" : "\n";
  const std::size_t blanks = 2 * static_cast<std::size_t>(std::max(indent, 0));
  alignas(std::max_align_t) char scratch[scratch_size];

  std::string out(blanks, ' ');
  out += '[';
  out += eol;
  bool printed = false;
  for (const field& f : fields_) {
    const field_describe* desc = field_describe::get_field_describe(field_tag_, f.fid);
    if (!desc) {
      VADRO_LOG_ERROR("field_set_decoder::%s, no fieldid[0X%04X] defined, field_tag[%04X]\n", f.fid,
                      field_tag_);
      continue;
    }
    if (desc->struct_size() < 0 || desc->struct_size() > scratch_size) {
      VADRO_LOG_WARNING("field_set_decoder::%s, record too large, fieldid[0X%04X], size[%d]\n",
                        f.fid, desc->struct_size());
      continue;
    }
    if (desc->init_from_stream(f.buf, f.len, scratch, convert_endian_) < 0) {
      VADRO_LOG_WARNING("field_set_decoder::%s, bad field, fieldid[0X%04X], len[%d]\n", f.fid,
                        f.len);
      continue;
    }
    if (printed) {
      out += ',';
      out += eol;
    }
    out.append(blanks + 2, ' ');
    out += desc->to_string(scratch);
    printed = true;
  }
  out += eol;
  out.append(blanks, ' ');
  out += ']';
  return out;
}

}  // namespace vadro::net
