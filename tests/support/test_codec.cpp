#include "tests/support/test_codec.h"

#include <cstddef>
#include <new>
#include <utility>

namespace vadro::test_support {

test_decoder::test_decoder(uint32_t max_len, std::shared_ptr<codec_stats> stats)
    : max_len_(max_len), stats_(std::move(stats)) {
  if (stats_) ++stats_->decoders_made;
}

test_decoder::~test_decoder() {
  if (stats_) ++stats_->decoders_deleted;
}

int test_decoder::decode(const char* buf, int len) {
  if (stats_) ++stats_->decode_calls;
  buf_ = nullptr;
  len_ = 0;
  header_ = frame_header{};
  if (buf == nullptr || len <= 0) return -1;
  frame_header h;
  const int n = parse_header(buf, static_cast<std::size_t>(len), &h, max_len_);
  if (n > 0) {
    buf_ = buf;
    len_ = n;
    header_ = h;
  }
  return n;
}

std::string test_decoder::to_string(bool in_one_line, int indent) const {
  (void)in_one_line;
  std::string out(indent > 0 ? static_cast<std::size_t>(indent) * 2 : 0, ' ');
  out += "kind[";
  out += kind_name(header_.kind);
  out += "] seqno[" + std::to_string(header_.seqno) + "] last[" + (header_.last ? "1" : "0") +
         "] body[" + std::to_string(body().size()) + "]";
  return out;
}

std::string_view test_decoder::body() const {
  if (len_ <= 0) return {};
  return {buf_ + FRAME_HEADER_SIZE, static_cast<std::size_t>(len_) - FRAME_HEADER_SIZE};
}

net::session_decoder::create_functor test_decoder::factory(uint32_t max_len,
                                                           std::shared_ptr<codec_stats> stats) {
  return [max_len, stats] { return new test_decoder(max_len, stats); };
}

failing_decoder::failing_decoder(predicate fails, std::shared_ptr<codec_stats> stats)
    : test_decoder(FRAME_DEFAULT_MAX, std::move(stats)), fails_(std::move(fails)) {}

int failing_decoder::decode(const char* buf, int len) {
  frame_header h;
  if (buf != nullptr && len > 0 && parse_header(buf, static_cast<std::size_t>(len), &h) > 0 &&
      fails_ && fails_(h.seqno)) {
    throw std::bad_alloc();
  }
  return test_decoder::decode(buf, len);
}

net::session_decoder::create_functor failing_decoder::factory(predicate fails,
                                                              std::shared_ptr<codec_stats> stats) {
  return [fails, stats] { return new failing_decoder(fails, stats); };
}

test_encoder::test_encoder(bool heartbeat_frame, std::shared_ptr<codec_stats> stats)
    : heartbeat_frame_(heartbeat_frame), stats_(std::move(stats)) {
  if (stats_) ++stats_->encoders_made;
}

test_encoder::~test_encoder() {
  if (stats_) ++stats_->encoders_deleted;
}

void test_encoder::init(frame_kind kind, uint32_t seqno, bool last) {
  const std::string header = encode_frame(kind, seqno, {}, last);
  get_buffer().reset_loc(0);
  get_buffer().append(header.data(), static_cast<uint32_t>(header.size()));
}

void test_encoder::append(std::string_view body) {
  get_buffer().append(body.data(), static_cast<uint32_t>(body.size()));
}

void test_encoder::encode() {
  datastruct::buffer& b = get_buffer();
  if (b.len() < FRAME_HEADER_SIZE) return;
  const uint32_t n = b.len();
  b.base()[0] = static_cast<char>(n >> 24);
  b.base()[1] = static_cast<char>(n >> 16);
  b.base()[2] = static_cast<char>(n >> 8);
  b.base()[3] = static_cast<char>(n);
}

void test_encoder::heartbeat() {
  if (stats_) ++stats_->heartbeats_built;
  get_buffer().reset_loc(0);
  if (!heartbeat_frame_) return;
  init(frame_kind::heartbeat, 0);
  encode();
}

net::session_encoder::create_functor test_encoder::factory(bool heartbeat_frame,
                                                           std::shared_ptr<codec_stats> stats) {
  return [heartbeat_frame, stats] { return new test_encoder(heartbeat_frame, stats); };
}

}  // namespace vadro::test_support
