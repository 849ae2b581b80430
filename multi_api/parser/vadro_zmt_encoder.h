// Builds one exchange multicast packet in its own 10240-byte buffer. The
// session layer asks every channel for an encoder; the client itself never
// sends a zmt packet, so this serves the multicast channels' requesters (as
// an encoder without a heartbeat) and test senders.
//
// Use: init(...); set_field(...) per record; encode(); then get_buf() /
// get_len() give the packet, valid until the next init. One thread at a time.
#pragma once

#include <cstdint>

#include "frame/net/field_set_encoder.h"
#include "frame/net/session_encoder.h"
#include "multi_api/parser/zmt_head.h"

namespace vadro::quillmar {

class vadro_zmt_encoder : public net::session_encoder, public net::field_set_encoder {
 public:
  static constexpr int BUFFER_SIZE = 10240;
  // Room for the entries of one packet: 21 bytes short of the buffer's end.
  static constexpr int MAX_FIELDS_LEN = BUFFER_SIZE - 41;

  vadro_zmt_encoder();
  ~vadro_zmt_encoder() override;

  // The packet built last; length 0 before the first encode.
  const char* get_buf() const override { return session_encoder::get_buf(); }
  int get_len() const override { return session_encoder::get_len(); }
  // Closes the packet started by init: content_len becomes the bytes of the
  // entries set since; field_count keeps what init was given.
  void encode() override;
  // The protocol has no heartbeat: the length stays 0, so none is sent.
  void heartbeat() override {}

  // Starts a packet: header written (version 1, chain 0, content_len 0),
  // no entries yet.
  void init(uint16_t md_topicid, uint32_t tid, uint32_t seqno, uint16_t field_count,
            uint32_t req_id);

  // A new encoder owned by the caller (the session layer's encoder maker).
  static net::session_encoder* create();
};

}  // namespace vadro::quillmar
