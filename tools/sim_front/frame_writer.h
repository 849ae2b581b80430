// Builds the frames the simulated front sends and appends them to a byte
// string the caller owns. Answers and pushes go through the platform's frame
// encoder (a push of more records than one frame takes is cut into several
// frames, as a front cuts it); depth and snapshot frames, which may hold
// up to 198 depth records and so outgrow that encoder's 10240 bytes, are
// built with the same field-set encoder and header over a buffer that fits
// any frame. The writer owns its buffers. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/net/field_set_encoder.h"
#include "platform/field/message_fields.h"
#include "platform/protocol/qm_encoder.h"
#include "platform/protocol/quillmar_head.h"

namespace vadro::quillmar {

class frame_writer {
 public:
  // Wire bytes of one depth record and of its entry (4-byte head first).
  static constexpr int DEPTH_RECORD_LEN = 326;
  static constexpr int DEPTH_ENTRY_LEN = 4 + DEPTH_RECORD_LEN;
  // The most depth records one frame can carry (bodylen is 16 bits).
  static constexpr int MAX_DEPTH_RECORDS = 0xFFFF / DEPTH_ENTRY_LEN;

  static constexpr int depth_frame_len(int records) {
    return quillmar_head::LEN + records * DEPTH_ENTRY_LEN;
  }

  frame_writer();

  // One frame of count records of one type, laid out as an array at
  // records; false, with nothing appended, when they do not fit the
  // encoder's buffer.
  bool append(std::string* out, uint8_t type, uint16_t msgid, uint32_t seqno,
              const field_describe* desc, const void* records, int count);
  template <typename T>
  bool append(std::string* out, uint8_t type, uint16_t msgid, uint32_t seqno, const T& record) {
    return append(out, type, msgid, seqno, T::get_field_describe(), &record, 1);
  }
  template <typename T>
  bool append(std::string* out, uint8_t type, uint16_t msgid, uint32_t seqno,
              const std::vector<T>& records) {
    return append(out, type, msgid, seqno, T::get_field_describe(), records.data(),
                  static_cast<int>(records.size()));
  }

  // The most records of desc that one frame of append() takes, whatever
  // their values: 200 user_sub_product_field, say.
  static int max_records(const field_describe* desc);

  // count records cut into frames of max_records(desc) each (the last one
  // the rest), all with the same header fields; false, with nothing
  // appended, when count is below 1 or a frame cannot be made.
  bool append_all(std::string* out, uint8_t type, uint16_t msgid, uint32_t seqno,
                  const field_describe* desc, const void* records, int count);
  template <typename T>
  bool append_all(std::string* out, uint8_t type, uint16_t msgid, uint32_t seqno,
                  const std::vector<T>& records) {
    return append_all(out, type, msgid, seqno, T::get_field_describe(), records.data(),
                      static_cast<int>(records.size()));
  }

  // One data frame of count (1..MAX_DEPTH_RECORDS) depth records:
  // depth_frame_len(count) bytes appended, or false and nothing.
  bool append_depth(std::string* out, uint16_t msgid, uint32_t seqno,
                    const depth_market_data_field* records, int count);

 private:
  qm_encoder encoder_;
  std::vector<char> big_;
  net::field_set_encoder entries_{true};
};

}  // namespace vadro::quillmar
