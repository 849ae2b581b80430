#include "multi_api/vadro_multi/vadro_multi_channel.h"

#include "frame/event/timer/timer_clock.h"
#include "frame/log/xlog.h"
#include "multi_api/parser/vadro_zmt_encoder.h"
#include "multi_api/parser/zmt_head.h"

namespace vadro::quillmar {

vadro_multi_channel::vadro_multi_channel(event::io_service_thread* thread,
                                         const multi_channel_settings& settings)
    : thread_(thread), settings_(settings) {
  check_timer_.init(thread_->get_timer_manager(), settings_.check_interval_ms,
                    [this] { do_check_timeout(); }, event::TIMER_CIRCLE);
}

vadro_multi_channel::~vadro_multi_channel() {
  if (destroyed_flag_ != nullptr) *destroyed_flag_ = true;
  check_timer_.stop();
  requester_.reset();
}

void vadro_multi_channel::register_multi_address(const std::string& multi_addr,
                                                 const multi_addr_source_type& src) {
  msg_.addr = multi_addr;
  msg_.source = src;
  VADRO_LOG_INFO("vadro_multi_channel::%s, addr[%s]\n", msg_.addr.c_str());
  requester_ = std::make_unique<net::requester>(thread_->get_service(), &vadro_zmt_decoder::create,
                                                &vadro_zmt_encoder::create, 0,
                                                settings_.requester);
  requester_->set_connected_callback([this](const net::net_addr& ep) { on_connected(ep); });
  requester_->set_closed_callback([this](const net::net_addr& ep) { on_disconnected(ep); });
  requester_->set_read_callback(
      [this](net::session_decoder* d, const net::net_addr& ep) { on_read(d, ep); });
  requester_->register_addr(msg_.addr.c_str());
}

void vadro_multi_channel::on_connected(const net::net_addr& ep) {
  VADRO_LOG_INFO("vadro_multi_channel::%s, channel[%s] ep[%s:%d]\n", msg_.addr.c_str(), ep.ip(),
                 int{ep.port()});
  last_heartbeat_time_ = event::timer_clock::now_ms();
  is_active_ = msg_.source.value == MULTI_ADDR_PRIMARY;
  check_timer_.start();
}

void vadro_multi_channel::on_disconnected(const net::net_addr& ep) {
  VADRO_LOG_INFO("vadro_multi_channel::%s, channel[%s] ep[%s:%d]\n", msg_.addr.c_str(), ep.ip(),
                 int{ep.port()});
  is_active_ = false;
  check_timer_.stop();
}

void vadro_multi_channel::on_read(net::session_decoder* d, const net::net_addr&) {
  auto* packet = static_cast<vadro_zmt_decoder*>(d);
  // Every packet proves the group alive, whatever it carries.
  if (!is_active_) {
    VADRO_LOG_INFO("vadro_multi_channel::%s, channel[%s] changes to active\n", msg_.addr.c_str());
  }
  is_active_ = true;
  last_heartbeat_time_ = event::timer_clock::now_ms();
  const uint32_t tid = packet->get_transaction_id();
  switch (tid) {
    case ZMT_TID_VintIntlRtnDepthMarketData:
      if (on_inc_md(packet)) carried_stream_ = true;
      break;
    case ZMT_TID_MultiHeartBeat:
      on_heartbeat(packet);
      break;
    default: {
      uint32_t held_back = 0;
      if (unknown_tid_log_.allow(held_back)) {
        VADRO_LOG_WARNING("vadro_multi_channel::%s, unknown tid[0X%08X] held_back[%u]\n", tid,
                          held_back);
      }
      break;
    }
  }
}

bool vadro_multi_channel::on_inc_md(vadro_zmt_decoder* d) {
  const uint32_t seqno = d->get_seqno();
  // Cleared on every way out (the callback may throw), unless the channel
  // is gone.
  struct callback_scope {
    vadro_multi_channel* self;
    bool destroyed = false;
    explicit callback_scope(vadro_multi_channel* c) : self(c) { self->destroyed_flag_ = &destroyed; }
    ~callback_scope() {
      if (!destroyed) self->destroyed_flag_ = nullptr;
    }
    callback_scope(const callback_scope&) = delete;
    callback_scope& operator=(const callback_scope&) = delete;
  } scope(this);
  const bool stream = inc_md_cb_(d);
  if (scope.destroyed) return false;
  // Counted once passed on, duplicates and stale numbers included.
  ++msg_.recv_count;
  msg_.last_seqno = seqno;
  return stream;
}

void vadro_multi_channel::on_heartbeat(vadro_zmt_decoder*) {
  VADRO_LOG_TRACE("vadro_multi_channel::%s channel[%s]\n", msg_.addr.c_str());
}

void vadro_multi_channel::do_check_timeout() {
  if (!is_active_) return;
  const uint64_t now = event::timer_clock::now_ms();
  const auto curr = static_cast<unsigned long long>(now);
  const auto last = static_cast<unsigned long long>(last_heartbeat_time_);
  if (last_heartbeat_time_ + settings_.silence_limit_ms < now) {
    VADRO_LOG_WARNING(
        "vadro_multi_channel::%s. timeout! channel[%s] changes to inactive. curr[%llums] "
        "last[%llums]\n",
        msg_.addr.c_str(), curr, last);
    is_active_ = false;
  } else {
    VADRO_LOG_TRACE("vadro_multi_channel::%s. channel[%s] curr[%llums] last[%llums]\n",
                    msg_.addr.c_str(), curr, last);
  }
}

}  // namespace vadro::quillmar
