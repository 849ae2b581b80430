// Builds one outgoing platform frame at a time in the encoder's own
// 10240-byte buffer, allocated once at construction, so that sending
// allocates nothing.
//
// Use: init(type, msgid, seqno); set_field(...) per record (the field-set
// base appends one entry each and refuses one that does not fit); encode();
// then get_buf()/get_len() give the frame, valid until the next init. An
// encoder without a buffer (its allocation failed) builds nothing: every
// frame has length 0, which the sender reports as a failure. One thread at
// a time.
#pragma once

#include <cstdint>

#include "frame/net/field_set_encoder.h"
#include "frame/net/session_encoder.h"
#include "platform/protocol/quillmar_head.h"

namespace vadro::quillmar {

class qm_encoder : public net::session_encoder, public net::field_set_encoder {
 public:
  static constexpr int BUFFER_SIZE = 10240;
  // Bytes at the end of the buffer that entries never use.
  static constexpr int TAIL_RESERVE = 13;
  // Room for the entries of one frame.
  static constexpr int MAX_FIELDS_LEN = BUFFER_SIZE - quillmar_head::LEN - TAIL_RESERVE;
  // The longest body encode(buf, len) takes.
  static constexpr int MAX_BODY_LEN = BUFFER_SIZE - quillmar_head::LEN;

  qm_encoder();
  ~qm_encoder() override;

  // The frame built last; length 0 before the first and after a refusal.
  const char* get_buf() const override { return session_encoder::get_buf(); }
  int get_len() const override { return session_encoder::get_len(); }
  // Closes the frame started by init: its body is the entries set since.
  void encode() override;
  // The 12-byte heartbeat frame: version 2, type 4, everything else 0.
  void heartbeat() override;

  // Starts a frame: header written with bodylen 0, no entries yet.
  void init(uint8_t type, uint16_t msgid, uint32_t seqno);
  // Closes the frame started by init with the len bytes at buf as its body,
  // in place of any entries. A len outside [0, MAX_BODY_LEN] is refused.
  void encode(const char* buf, int len);

  // A new encoder owned by the caller (the session layer's encoder maker).
  static net::session_encoder* create();

 private:
  // Frame length 0: nothing to send.
  void refuse();
};

}  // namespace vadro::quillmar
