// The owner a channel reports to, for channel tests: records every packet
// (parsed from the decoder's held bytes with the test protocol's own
// parser) with the peer it came from, counts close notifications, and runs
// an optional hook after each, so that a test can close or delete the
// channel from inside the callbacks, or turn the loop and then read what
// the running on_read was handed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frame/asio/socket/endpoint.h"
#include "frame/net/session_decoder.h"
#include "tests/support/test_frame.h"

namespace vadro::test_support {

class channel_owner {
 public:
  void on_read(net::session_decoder* decoder, const asio::endpoint& peer) {
    test_frame frame;
    const int n =
        parse_frame(decoder->get_buf(), static_cast<std::size_t>(decoder->get_len()), &frame);
    EXPECT_EQ(n, decoder->get_len()) << "the held packet is not one whole frame";
    frames.push_back(frame);
    peers.push_back(peer.to_string());
    decoder_ = decoder;
    peer_ = &peer;
    if (after_read) after_read();
  }
  // The decoder of the running on_read, for a hook: its own, which keeps
  // its packet whatever the hook's turns of the loop frame.
  net::session_decoder* decoder() const { return decoder_; }
  // The peer the running on_read was handed, for a hook.
  const asio::endpoint& peer() const { return *peer_; }
  // The frame a decoder holds now.
  static test_frame held(const net::session_decoder* decoder) {
    test_frame frame;
    parse_frame(decoder->get_buf(), static_cast<std::size_t>(decoder->get_len()), &frame);
    return frame;
  }
  void on_peer_close() {
    ++closes;
    if (after_close) after_close();
  }

  std::vector<test_frame> frames;
  std::vector<std::string> peers;  // to_string() of each packet's peer
  int closes = 0;
  std::function<void()> after_read;
  std::function<void()> after_close;

 private:
  net::session_decoder* decoder_ = nullptr;  // of the last on_read
  const asio::endpoint* peer_ = nullptr;     // of the last on_read
};

}  // namespace vadro::test_support
