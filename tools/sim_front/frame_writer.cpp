#include "tools/sim_front/frame_writer.h"

#include <algorithm>

#include "frame/net/field_header.h"

namespace vadro::quillmar {

static_assert(frame_writer::MAX_DEPTH_RECORDS == 198);

frame_writer::frame_writer()
    // The field-set encoder wants room beyond the last body it may write.
    : big_(static_cast<std::size_t>(quillmar_head::LEN + 0xFFFF + DEPTH_ENTRY_LEN)) {}

bool frame_writer::append(std::string* out, uint8_t type, uint16_t msgid, uint32_t seqno,
                          const field_describe* desc, const void* records, int count) {
  encoder_.init(type, msgid, seqno);
  const char* rec = static_cast<const char*>(records);
  for (int i = 0; i < count; ++i, rec += desc->struct_size()) {
    if (encoder_.set_field(desc, rec) < 0) return false;
  }
  encoder_.encode();
  if (encoder_.get_len() < quillmar_head::LEN) return false;
  out->append(encoder_.get_buf(), static_cast<std::size_t>(encoder_.get_len()));
  return true;
}

int frame_writer::max_records(const field_describe* desc) {
  // The encoder takes an entry while its longest form and its head stay
  // below the room left.
  const int entry = net::FIELD_HEADER_LEN + desc->max_stream_size();
  if (entry >= qm_encoder::MAX_FIELDS_LEN) return 0;
  return (qm_encoder::MAX_FIELDS_LEN - entry - 1) / entry + 1;
}

bool frame_writer::append_all(std::string* out, uint8_t type, uint16_t msgid, uint32_t seqno,
                              const field_describe* desc, const void* records, int count) {
  const int per_frame = max_records(desc);
  if (count < 1 || per_frame < 1) return false;
  const std::size_t before = out->size();
  const char* rec = static_cast<const char*>(records);
  for (int done = 0; done < count;) {
    const int n = std::min(per_frame, count - done);
    if (!append(out, type, msgid, seqno, desc, rec, n)) {
      out->resize(before);
      return false;
    }
    rec += static_cast<std::size_t>(n) * desc->struct_size();
    done += n;
  }
  return true;
}

bool frame_writer::append_depth(std::string* out, uint16_t msgid, uint32_t seqno,
                                const depth_market_data_field* records, int count) {
  if (count < 1 || count > MAX_DEPTH_RECORDS) return false;
  char* const base = big_.data();
  entries_.reset(base + quillmar_head::LEN, static_cast<int>(big_.size()) - quillmar_head::LEN);
  for (int i = 0; i < count; ++i) {
    if (entries_.set_field(records[i]) < 0) return false;
  }
  const int body = entries_.get_len();
  if (body != count * DEPTH_ENTRY_LEN) return false;
  quillmar_head{quillmar_head::VERSION, QUILLMAR_DATA, msgid, static_cast<uint16_t>(body), 0, seqno}
      .write(base);
  out->append(base, static_cast<std::size_t>(quillmar_head::LEN + body));
  return true;
}

}  // namespace vadro::quillmar
