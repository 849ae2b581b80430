#include "frame/net/req/req_session.h"

#include <time.h>

#include <algorithm>

#include "frame/log/xlog.h"
#include "frame/net/channel_factory.h"
#include "frame/system/error.h"

namespace vadro::net {

namespace {

channel* make_channel_by_kind(int type, asio::io_service& service, req_session* owner,
                              const asio::socket_handle& fd,
                              const session_decoder::create_functor& de_creator,
                              uint32_t status_check_sec) {
  return channel_factory::create<req_session, session_decoder>(type, service, owner, fd,
                                                               de_creator, status_check_sec);
}

}  // namespace

uint64_t req_session_settings::steady_ms() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

req_session::req_session(asio::io_service& service, int type, const asio::socket_handle& fd,
                         const asio::endpoint& target,
                         const session_decoder::create_functor& de_creator,
                         const session_encoder::create_functor& en_creator, int heartbeat_sec,
                         const settings& s)
    : req_session(service, type, fd, target, de_creator, en_creator, heartbeat_sec, s,
                  &make_channel_by_kind) {}

req_session::req_session(asio::io_service& service, int type, const asio::socket_handle& fd,
                         const asio::endpoint& target,
                         const session_decoder::create_functor& de_creator,
                         const session_encoder::create_functor& en_creator, int heartbeat_sec,
                         const settings& s, const channel_maker& make_channel)
    : io_service_(service),
      settings_(s),
      datagram_(type == asio::endpoint::UDP || type == asio::endpoint::MULTICAST ||
                type == asio::endpoint::BROADCAST),
      alive_(std::make_shared<char>(0)) {
  VADRO_LOG_DEBUG("req_session::%s, type[%d], fd[%d], remote[%s]\n", type, fd,
                  target.to_string().c_str());
  const uint32_t period_sec = heartbeat_sec > 0 ? static_cast<uint32_t>(heartbeat_sec) : 0;

  channel_.reset(make_channel(type, io_service_, this, fd, de_creator, period_sec));
  if (channel_) {
    channel_->set_owner(this);
    channel_->target_endpoint(target);
    channel_->async_read();
  }
  target_endpoint_ = target;

  if (en_creator) heart_beat_encoder_ = en_creator();
  if (heart_beat_encoder_ != nullptr) heart_beat_encoder_->heartbeat();

  // An empty heartbeat would never be sent: no timer for it.
  if (period_sec > 0 && channel_ && heart_beat_encoder_ != nullptr &&
      heart_beat_encoder_->get_len() > 0) {
    timer_heartbeat_.init(io_service_.get_timer_manager(), period_sec * 1000,
                          [this] { send_heartbeat(); }, event::TIMER_CIRCLE);
    timer_heartbeat_.start();
  }
  timer_reqeust_.init(io_service_.get_timer_manager(), settings_.sweep_interval_ms,
                      [this] { check_request_timeout(); }, event::TIMER_CIRCLE);
  timer_reqeust_.start();
}

req_session::~req_session() {
  VADRO_LOG_TRACE("req_session::%s\n");
  io_service_.cancel(&expiry_task_);
  if (channel_) {
    channel_->set_owner(nullptr);
    channel_->close();
  }
  timer_heartbeat_.stop();
  timer_reqeust_.stop();
  clear(system::error::connection_reset);
  delete heart_beat_encoder_;
  channel_.reset();
}

int req_session::request(uint32_t seqno, const void* buf, int len, void* context) {
  // After the peer close nothing could answer it but another 104, and a
  // caller that retries on 104 would never see the end of the clear.
  if (!channel_ || peer_closed_) return -1;
  // Nothing written would be answered 110 for a request never sent.
  if (buf == nullptr || len <= 0) {
    VADRO_LOG_WARNING("req_session::%s, empty request refused, seqno[%u] len[%d]\n", seqno, len);
    return -1;
  }
  // Written first: a request whose bytes could not be handed on is never
  // pending, so it is never answered a second time with 110 or 104.
  const int ret = channel_->async_write(buf, len, true);
  if (ret < 0) return ret;
  if (datagram_ && ret < len) return -1;  // a datagram goes whole or not at all
  history_.push_back(
      request_node{seqno, context, settings_.clock_ms() + settings_.request_timeout_ms, false});
  return ret;
}

int req_session::send(const void* buf, int len) {
  if (!channel_ || peer_closed_) return -1;
  if (buf == nullptr || len <= 0) {
    VADRO_LOG_WARNING("req_session::%s, empty frame refused, len[%d]\n", len);
    return -1;
  }
  return channel_->async_write(buf, len, true);
}

void req_session::on_read(session_decoder* decoder, const asio::endpoint& ep) {
  if (decoder->is_heartbeat()) return;
  if (decoder->is_response()) {
    on_response(decoder, ep);
    return;
  }
  if (read_handler_ != nullptr) {
    read_handler_->on_session_read(decoder, ep);
  } else {
    read_callback_(decoder, ep);
  }
}

void req_session::on_response(session_decoder* decoder, const asio::endpoint& ep) {
  const uint32_t seqno = decoder->get_seqno();
  const auto it = std::find_if(history_.begin(), history_.end(),
                               [seqno](const request_node& n) { return n.seqno == seqno; });
  if (it == history_.end()) {
    VADRO_LOG_WARNING(
        "req_session::%s, session_id[%u], addr[%s], request seqno[%u] has been removed, %s\n",
        session_id(), ep.to_string().c_str(), seqno, decoder->to_string(true, 1).c_str());
    return;
  }
  void* context = it->context;
  if (decoder->is_last()) {
    history_.erase(it);
  } else {
    it->end_time = settings_.clock_ms() + settings_.request_timeout_ms;
  }
  rsp_callback_(0, decoder, ep, context);
}

void req_session::on_peer_close() {
  VADRO_LOG_WARNING("req_session::%s, target_endpoint[%s]\n",
                    target_endpoint_.to_string().c_str());
  peer_closed_ = true;
  timer_heartbeat_.stop();
  timer_reqeust_.stop();
  if (!clear(system::error::connection_reset)) return;
  // Copies: the owner may delete this session, and with it the callback and
  // the endpoint, while the callback runs.
  const CLOSE_CALLBACK cb = close_callback_;
  const asio::endpoint target = target_endpoint_;
  if (cb) cb(target);
}

void req_session::send_heartbeat() {
  const int len = heart_beat_encoder_->get_len();
  if (len <= 0) return;
  channel_->async_write(heart_beat_encoder_->get_buf(), len, true);
}

void req_session::check_request_timeout() {
  const uint64_t now = settings_.clock_ms();
  if (history_.empty() || history_.front().end_time > now) return;
  // Timers run after the reads of their turn: an answer that came while a
  // callback held the loop is still unread here.
  io_service_.defer(&expiry_task_);
}

void req_session::expire_after_reads() {
  const uint64_t now = settings_.clock_ms();
  if (history_.empty() || history_.front().end_time > now) return;
  // Reads still waiting may hold the answer: look again after the next
  // turn's reads, up to one more timeout, so that a loop that never catches
  // up with its input still expires what its peer never answers.
  if (io_service_.reads_waiting() && now - history_.front().end_time < settings_.request_timeout_ms) {
    io_service_.defer(&expiry_task_);
    return;
  }
  expire_overdue(now);
}

void req_session::expire_overdue(uint64_t now) {
  // Only the oldest is looked at: expiries are answered in sending order.
  const std::weak_ptr<char> alive = alive_;
  const asio::endpoint target = target_endpoint_;
  while (!history_.empty() && history_.front().end_time <= now) {
    void* context = history_.front().context;
    history_.pop_front();
    rsp_callback_(system::error::timed_out, nullptr, target, context);
    if (alive.expired()) return;
  }
}

bool req_session::clear(int code) {
  if (history_.empty()) return true;
  // One at a time from the front: if a callback deletes the session, its
  // destructor answers the rest in order.
  const std::weak_ptr<char> alive = alive_;
  const asio::endpoint target = target_endpoint_;
  while (!history_.empty()) {
    void* context = history_.front().context;
    history_.pop_front();
    rsp_callback_(code, nullptr, target, context);
    if (alive.expired()) return false;
  }
  return true;
}

}  // namespace vadro::net
