// The receiver of one exchange multicast group: it owns a requester that
// joins the group and frames every datagram as a zmt packet, passes each
// market-data packet on through its callback, counts them, and watches
// whether the group is alive. A channel is active while packets of any
// kind keep arriving (a primary one also from its connection) and turns
// inactive at the first check that finds more than the silence limit
// without any; the front reads that in the status report. It also notes
// whether it ever carried the stream's data (a market-data packet that the
// callback says carries the stream): the channel set's switch on silence
// looks at those channels, so that a group that only ever sends
// heartbeats cannot hold the client on multicast while the data is
// missing, and a quiet market whose groups send heartbeats stays on
// multicast.
//
// Owned by the channel set; the thread is not owned. Everything runs on the
// thread's loop ("api"): the requester's callbacks, the check timer and the
// set's reads of the counters. Time is the timing wheels' monotonic clock,
// so a step of the wall clock changes nothing.
//
// Destroying the channel stops its timer and deletes its requester, whose
// work still queued on the loop (the socket's creation, a read arming) then
// does nothing. A packet callback may destroy the channel: nothing of it is
// touched afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "frame/event/thread/io_service_thread.h"
#include "frame/event/timer/thread_timer.h"
#include "frame/net/req/requester.h"
#include "multi_api/flow/log_limiter.h"
#include "multi_api/parser/vadro_zmt_decoder.h"
#include "platform/field/field_types.h"

namespace vadro::quillmar {

// The channel's timings; the client uses the defaults, tests shorten them.
struct multi_channel_settings {
  uint32_t check_interval_ms = 1000;
  // Silence of more than this makes the channel inactive at a check.
  uint64_t silence_limit_ms = 3000;
  net::requester_settings requester;
};

// What the channel set reports of a channel.
struct multi_channel_msg {
  std::string addr;
  multi_addr_source_type source;
  // Market-data packets since the channel was made; wraps at 2^32.
  uint32_t recv_count = 0;
  // Sequence number of the last market-data packet, 0 before the first.
  uint32_t last_seqno = 0;
};

class vadro_multi_channel {
 public:
  // A market-data packet; the decoder and its bytes are valid only during
  // the call. True when it carried the stream.
  using inc_md_callback = std::function<bool(vadro_zmt_decoder*)>;

  explicit vadro_multi_channel(event::io_service_thread* thread,
                               const multi_channel_settings& settings = multi_channel_settings{});
  ~vadro_multi_channel();
  vadro_multi_channel(const vadro_multi_channel&) = delete;
  vadro_multi_channel& operator=(const vadro_multi_channel&) = delete;

  // Before register_multi_address. An empty callback makes the first
  // market-data packet throw std::bad_function_call.
  void set_callback(const inc_md_callback& cb) { inc_md_cb_ = cb; }
  // Once per channel, on the loop thread: makes the requester (zmt codec,
  // no heartbeat) and registers the address, whose join is posted to the
  // loop. An address the requester refuses, or a join that fails, leaves
  // the channel inactive with zero counts.
  void register_multi_address(const std::string& multi_addr, const multi_addr_source_type& src);

  const std::string& get_addr() const { return msg_.addr; }
  bool is_active() const { return is_active_; }
  // Whether the channel is active as of now (ms of the timing wheels'
  // clock), whatever the order of the checks: the channel set's reading.
  bool active_at(uint64_t now) const {
    return is_active_ && now - last_heartbeat_time_ <= settings_.silence_limit_ms;
  }
  // Whether a market-data packet of it carried the stream since it was
  // made.
  bool carried_stream() const { return carried_stream_; }
  uint32_t get_recv_count() const { return msg_.recv_count; }
  uint32_t get_last_seqno() const { return msg_.last_seqno; }
  const multi_channel_msg& get_msg() const { return msg_; }

  // The requester's callbacks, on the loop thread.
  void on_connected(const net::net_addr& ep);
  void on_disconnected(const net::net_addr& ep);
  // d is the zmt decoder the requester's factory made, holding one packet.
  void on_read(net::session_decoder* d, const net::net_addr& ep);

 private:
  // True when the packet carried the stream and the channel is still there.
  bool on_inc_md(vadro_zmt_decoder* d);
  void on_heartbeat(vadro_zmt_decoder* d);
  void do_check_timeout();

  event::io_service_thread* thread_;
  multi_channel_settings settings_;
  std::unique_ptr<net::requester> requester_;
  inc_md_callback inc_md_cb_;
  multi_channel_msg msg_;
  event::thread_timer check_timer_;
  bool is_active_ = false;
  bool carried_stream_ = false;
  // Monotonic ms of the last packet, or of the last connection.
  uint64_t last_heartbeat_time_ = 0;
  // Set while a packet callback runs; the destructor marks it.
  bool* destroyed_flag_ = nullptr;
  // Anyone can send to the group: a flood of unknown packets writes a line
  // a second, not a line each.
  log_limiter unknown_tid_log_;
};

}  // namespace vadro::quillmar
