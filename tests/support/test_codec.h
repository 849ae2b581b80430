// The session codec of the test protocol (layout in test_frame.h): a
// session decoder and a session encoder with factories shaped as the
// requester takes them, so that the session-layer tests run real framing.
//
// A factory returns a new object owned by the caller. An optional
// codec_stats, shared by the factory and every object it made, counts what
// the session layer did with them; it may be read from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "frame/net/session_decoder.h"
#include "frame/net/session_encoder.h"
#include "tests/support/test_frame.h"

namespace vadro::test_support {

struct codec_stats {
  std::atomic<int> decoders_made{0};
  std::atomic<int> decoders_deleted{0};
  std::atomic<int> decode_calls{0};
  std::atomic<int> encoders_made{0};
  std::atomic<int> encoders_deleted{0};
  std::atomic<int> heartbeats_built{0};
};

class test_decoder : public net::session_decoder {
 public:
  explicit test_decoder(uint32_t max_len = FRAME_DEFAULT_MAX,
                        std::shared_ptr<codec_stats> stats = nullptr);
  ~test_decoder() override;

  // Bytes of the frame at buf, 0 when more are needed, -1 for a bad header.
  // After a result other than a frame length nothing is held.
  int decode(const char* buf, int len) override;
  const char* get_buf() const override { return buf_; }
  int get_len() const override { return len_; }
  uint32_t get_seqno() const override { return header_.seqno; }
  bool is_heartbeat() const override { return held(frame_kind::heartbeat); }
  bool is_request() const override { return held(frame_kind::request); }
  bool is_response() const override { return held(frame_kind::response); }
  bool is_last() const override { return header_.last; }
  // "kind[response] seqno[7] last[1] body[3]", indented by two blanks a level.
  std::string to_string(bool in_one_line, int indent) const override;

  frame_kind kind() const { return header_.kind; }
  // The held frame's body; points into the caller's bytes.
  std::string_view body() const;

  static net::session_decoder::create_functor factory(uint32_t max_len = FRAME_DEFAULT_MAX,
                                                      std::shared_ptr<codec_stats> stats = nullptr);

 private:
  bool held(frame_kind k) const { return len_ > 0 && header_.kind == k; }

  uint32_t max_len_;
  std::shared_ptr<codec_stats> stats_;
  const char* buf_ = nullptr;
  int len_ = 0;  // 0: nothing held
  frame_header header_;
};

// A test decoder that runs short of memory on demand: decode() throws
// std::bad_alloc, as a decoder whose allocation fails does, when it finds a
// whole frame whose sequence number fails() picks. fails() is asked once
// per whole frame found.
class failing_decoder : public test_decoder {
 public:
  using predicate = std::function<bool(uint32_t seqno)>;

  explicit failing_decoder(predicate fails, std::shared_ptr<codec_stats> stats = nullptr);
  int decode(const char* buf, int len) override;

  static net::session_decoder::create_functor factory(predicate fails,
                                                      std::shared_ptr<codec_stats> stats = nullptr);

 private:
  predicate fails_;
};

class test_encoder : public net::session_encoder {
 public:
  // heartbeat_frame false: heartbeat() leaves no bytes (a session then sends
  // no heartbeats).
  explicit test_encoder(bool heartbeat_frame = true, std::shared_ptr<codec_stats> stats = nullptr);
  ~test_encoder() override;

  // Starts a frame; its length is filled in by encode().
  void init(frame_kind kind, uint32_t seqno, bool last = true);
  void append(std::string_view body);
  void encode() override;
  // A heartbeat frame with sequence number 0, or nothing.
  void heartbeat() override;

  static net::session_encoder::create_functor factory(bool heartbeat_frame = true,
                                                      std::shared_ptr<codec_stats> stats = nullptr);

 private:
  bool heartbeat_frame_;
  std::shared_ptr<codec_stats> stats_;
};

}  // namespace vadro::test_support
