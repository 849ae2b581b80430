// Cuts one platform frame (quillmar_head and body) out of received bytes and
// splits its body into field-set entries, for the session layer and for the
// sessions that read the frames it hands them.
//
// The decoder copies nothing: the held frame and every entry point into the
// caller's bytes, valid only while the caller keeps them. It holds at most
// one frame, from a decode that found one until the next decode of 12 or
// more bytes, reset() or its destruction. Entries are read through the
// field-set base (begin(), end(), field_count(), get_field), which bounds
// every record by its entry's own length; their record types are those
// registered under message_field_tag. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "frame/net/field_set_decoder.h"
#include "frame/net/session_decoder.h"
#include "platform/field/field_types.h"
#include "platform/protocol/quillmar_head.h"

namespace vadro::quillmar {

class qm_decoder : public net::session_decoder, public net::field_set_decoder {
 public:
  // A bad frame's hex dump shows at most the header and this many bytes
  // after it, however much was received.
  static constexpr int MAX_DUMP_BODY = 512;

  using msgid_name_functor = std::function<std::string(uint16_t msgid)>;
  // Names message ids in to_string(); null unless a program sets it, which
  // it does before any decoder is used (read without a lock).
  static msgid_name_functor* msgid_handler_;

  qm_decoder();
  ~qm_decoder() override;

  // The frame length when a whole frame starts at buf and its body splits
  // into entries; 0 when more bytes are needed; -1 for a null buf, len < 1
  // or a body that does not split (that frame stays held).
  int decode(const char* buf, int len) override;
  const char* get_buf() const override { return buf_; }
  int get_len() const override { return len_; }
  uint32_t get_seqno() const override { return buf_ ? head_.seqno : 0; }
  bool is_heartbeat() const override { return held_type(QUILLMAR_HEARTBEAT); }
  bool is_request() const override { return held_type(QUILLMAR_REQ); }
  bool is_response() const override { return held_type(QUILLMAR_RSP); }
  // The header and, when there are entries, their records; empty with no
  // frame held.
  std::string to_string(bool in_one_line, int indent) const override;

  // Header fields of the held frame; 0 (null) when none is held.
  uint8_t get_version() const { return buf_ ? head_.version : 0; }
  uint8_t get_type() const { return buf_ ? head_.type : 0; }
  uint16_t get_msgid() const { return buf_ ? head_.msgid : 0; }
  uint16_t get_bodylen() const { return buf_ ? head_.bodylen : 0; }
  const char* get_body() const { return buf_ ? buf_ + quillmar_head::LEN : nullptr; }

  // Forgets the held frame.
  void reset();
  // to_string(false, 0) at DEBUG.
  void dump() const;

  // A new decoder owned by the caller (the session layer's decoder maker).
  static net::session_decoder* create();

 private:
  bool held_type(uint8_t type) const { return buf_ != nullptr && head_.type == type; }

  // The held frame; the field-set base's own buf_ and len_ describe its body.
  const char* buf_ = nullptr;
  int len_ = 0;
  quillmar_head head_{};
};

}  // namespace vadro::quillmar
