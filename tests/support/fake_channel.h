// A channel without a socket, for testing a channel's owner alone: it records
// what the owner calls, answers writes with a result the test chooses, and
// hands the owner packets framed from bytes the test gives, as a channel
// does after a read.
//
// The record outlives the channel (the owner deletes the channel), so the
// test reads it after the owner is gone. Owner is the class whose on_read and
// on_peer_close the channel calls.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/asio/io_service.h"
#include "frame/asio/socket/endpoint.h"
#include "frame/net/channel.h"
#include "frame/net/session_decoder.h"

namespace vadro::test_support {

template <class Owner>
class fake_channel;

template <class Owner>
struct fake_channel_record {
  // What the maker received.
  int type = 0;
  asio::socket_handle fd = -1;
  uint32_t status_check_sec = 0;
  Owner* owner_at_creation = nullptr;

  // Calls in order: "set_owner", "set_owner(null)", "target_endpoint",
  // "async_read", "close", "destroyed".
  std::vector<std::string> calls;
  std::vector<std::string> writes;
  // Unset: a write answers its length.
  std::optional<int> write_result;
  asio::endpoint target;
  // Where delivered packets come from; unset: the target.
  std::optional<asio::endpoint> peer;
  // The live channel; null once it is destroyed.
  fake_channel<Owner>* channel = nullptr;

  int count(std::string_view call) const {
    int n = 0;
    for (const auto& c : calls) n += c == call ? 1 : 0;
    return n;
  }
};

template <class Owner>
class fake_channel : public net::channel {
 public:
  using record_ptr = std::shared_ptr<fake_channel_record<Owner>>;

  fake_channel(record_ptr record, net::session_decoder* decoder)
      : record_(std::move(record)), decoder_(decoder) {
    record_->channel = this;
  }
  ~fake_channel() override {
    record_->calls.push_back("destroyed");
    record_->channel = nullptr;
  }

  // A maker for the owner's seam: records its arguments and makes a channel
  // whose decoder comes from the owner's factory.
  static auto maker(record_ptr record) {
    return [record](int type, asio::io_service&, Owner* owner, const asio::socket_handle& fd,
                    const net::session_decoder::create_functor& de_creator,
                    uint32_t status_check_sec) -> net::channel* {
      record->type = type;
      record->fd = fd;
      record->status_check_sec = status_check_sec;
      record->owner_at_creation = owner;
      return new fake_channel(record, de_creator());
    };
  }

  // Frames bytes with the decoder and hands every whole packet to the owner,
  // as one read would. The owner must not delete the channel meanwhile.
  void deliver(std::string_view bytes) {
    const std::string held(bytes);  // stays unchanged while the owner reads
    const asio::endpoint from = record_->peer ? *record_->peer : record_->target;
    std::size_t pos = 0;
    while (pos < held.size() && owner_ != nullptr) {
      const int n = decoder_->decode(held.data() + pos, static_cast<int>(held.size() - pos));
      if (n <= 0) return;
      owner_->on_read(decoder_.get(), from);
      pos += static_cast<std::size_t>(n);
    }
  }
  // The connection ends (peer close, read error, idle check).
  void peer_close() { close(); }

  void async_read() override { record_->calls.push_back("async_read"); }
  int async_write(const void* data, int len, bool /*send_directly*/) override {
    record_->writes.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(len));
    return record_->write_result ? *record_->write_result : len;
  }
  // Tells the owner once and touches nothing of itself afterwards: the owner
  // may delete the channel inside.
  void close() override {
    record_->calls.push_back("close");
    closed_ = true;
    if (owner_ == nullptr) return;
    Owner* owner = owner_;
    owner_ = nullptr;
    owner->on_peer_close();
  }
  bool is_connected() const override { return !closed_; }
  bool is_creating() const override { return false; }
  void set_owner(void* owner) override {
    record_->calls.push_back(owner != nullptr ? "set_owner" : "set_owner(null)");
    owner_ = static_cast<Owner*>(owner);
  }
  void register_write_event() override {}
  const asio::endpoint& local_endpoint() const override { return local_; }
  const asio::endpoint& remote_endpoint() const override { return record_->target; }
  void target_endpoint(const asio::endpoint& ep) override {
    record_->calls.push_back("target_endpoint");
    record_->target = ep;
  }
  const asio::endpoint& target_endpoint() const override { return record_->target; }

 private:
  record_ptr record_;
  std::unique_ptr<net::session_decoder> decoder_;
  Owner* owner_ = nullptr;
  bool closed_ = false;
  asio::endpoint local_;
};

}  // namespace vadro::test_support
