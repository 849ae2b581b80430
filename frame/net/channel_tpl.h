// A channel over one socket kind: reads into its own buffer, cuts the bytes
// into packets with its decoder and hands each packet to its owner, writes
// the owner's bytes through the socket, closes itself after a run of silent
// idle checks, and tells the owner once that it has closed.
//
// The channel owns its decoder (made by the creator it keeps) and its
// buffer; the socket is a member of the concrete channel (tcp_channel,
// unix_channel, udp_channel), which points socket_ at it. The owner is not
// owned. Everything runs on the loop thread of the io_service.
//
// A stream is framed across reads: an incomplete packet stays at the front
// of the buffer, which doubles while a packet does not fit, up to 16 MiB.
// The peer's close (or reset) comes as a read of its own after the bytes
// sent before it, so every complete packet reaches the owner before the
// close does; a packet still incomplete at the close is dropped.
// A datagram is framed alone: a datagram that does not end on a packet
// boundary is dropped (logged at most once a second) and nothing of it is
// kept for the next one.
//
// A packet whose on_read() throws counts as delivered: a stream keeps the
// packets after it and hands them on, in order, on a later turn of the loop;
// the read stays armed and the exception goes on to whoever turns the loop.
//
// The owner may delete the channel from inside on_peer_close(): every path
// that closes calls close() last. Deleting it from inside on_read() is not
// part of the contract, but a channel closed or deleted there frames
// nothing more and touches nothing of itself afterwards.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "frame/asio/io_service.h"
#include "frame/asio/socket/endpoint.h"
#include "frame/asio/socket/socket_ops.h"
#include "frame/asio/socket/udp_socket.h"
#include "frame/datastruct/buffer.h"
#include "frame/event/timer/thread_timer.h"
#include "frame/event/timer/timer_clock.h"
#include "frame/log/xlog.h"
#include "frame/net/channel.h"
#include "frame/pattern/noncopyable.h"
#include "frame/system/error.h"

namespace vadro::net {

// First room of a stream channel's reads. A market-data feed arrives in
// bursts far larger than a buffer's default 10 KiB; each read is a system
// call and a re-arm, so a small room multiplies them.
inline constexpr uint32_t CHANNEL_STREAM_ROOM = 262144;

template <class decoder_type>
struct decoder_creator_type {
  // Returns a new decoder owned by the caller.
  using decoder_creator = std::function<decoder_type*()>;
};

template <class socket_type, class owner_type, class decoder_type>
class channel_tpl : public channel, private pattern::noncopyable {
 public:
  using decoder_creator = typename decoder_creator_type<decoder_type>::decoder_creator;

  enum channel_status_type {
    E_CREATED = 0,     // built, reading not yet started
    E_CONNECTED = 1,   // reading armed, or bytes since the last idle check
    E_TIMEOUT = 2,     // one idle check without bytes
    E_PEER_CLOSE = 3,  // two idle checks without bytes
    E_CLOSED = 4,      // final
  };

  // A stream whose unframed bytes pass this is closed.
  static constexpr uint32_t MAX_BUFFERED = 0x1000000;
  // The buffer doubles when its free room is at most this plus one byte.
  static constexpr uint32_t GROW_AT = 4096;
  // Bytes of the buffer never read into.
  static constexpr uint32_t RESERVED = 2;
  // Room of a datagram read: more than any UDP datagram carries.
  static constexpr uint32_t DATAGRAM_ROOM = 65536;
  static constexpr uint32_t STREAM_ROOM = CHANNEL_STREAM_ROOM;
  // At most one line per this many ms about dropped datagrams.
  static constexpr uint64_t DROP_LOG_INTERVAL_MS = 1000;
  static constexpr bool DATAGRAM = std::is_same_v<socket_type, asio::udp_socket>;

  // status_check_sec 0: no idle check. A failed buffer allocation (logged by
  // the buffer) makes the channel close when reading starts.
  channel_tpl(asio::io_service& service, uint32_t status_check_sec, const decoder_creator& creator)
      : io_service_(service),
        buffer_(DATAGRAM ? DATAGRAM_ROOM + RESERVED : STREAM_ROOM),
        decoder_creator_(creator),
        alive_(std::make_shared<bool>(true)) {
    decoder_ = decoder_creator_();
    if (status_check_sec != 0) {
      const auto ms =
          static_cast<uint32_t>(std::min<uint64_t>(uint64_t{status_check_sec} * 1000, UINT32_MAX));
      timer_status_check_.init(
          io_service_.get_timer_manager(), ms, [this] { do_status_check(); }, event::TIMER_CIRCLE);
      timer_status_check_.start();
    }
  }

  ~channel_tpl() override {
    VADRO_LOG_DEBUG("channel_tpl::%s, this[%p]\n", static_cast<void*>(this));
    if (destroyed_flag_ != nullptr) *destroyed_flag_ = true;
    delete decoder_;
    decoder_ = nullptr;
    if (socket_ != nullptr) close();
    timer_status_check_.stop();
  }

  void async_read() override {
    socket_->set_read_callback(
        [this](unsigned long bytes, const int& ec, const asio::endpoint& peer) {
          handle_read(bytes, ec, peer);
        });
    // The arming runs later: only if the channel still exists then.
    std::weak_ptr<bool> alive = alive_;
    io_service_.post([this, alive] {
      if (!alive.expired()) async_read_inner();
    });
  }

  int async_write(const void* data, int len, bool send_directly) override {
    // A closed socket keeps its old descriptor number, which may belong to
    // another connection by now.
    if (status_ == E_CLOSED || !socket_->is_open() || len < 0) return -1;
    system::error_code ec = 0;
    return static_cast<int>(socket_->send(data, static_cast<std::size_t>(len), ec, send_directly));
  }

  void close() override {
    VADRO_LOG_DEBUG("channel_tpl::%s, status_[%d], owner_[%p], socketfd[%d], local[%s]\n",
                    static_cast<int>(status_), static_cast<void*>(owner_), socketfd(),
                    socket_ != nullptr ? local_endpoint().to_string().c_str() : "");
    if (status_ != E_CLOSED) {
      status_ = E_CLOSED;
      if (socket_ != nullptr && socket_->is_open()) {
        system::error_code ec = 0;
        socket_->close(ec);
      }
    }
    if (owner_ != nullptr) {
      owner_type* owner = owner_;
      owner_ = nullptr;
      owner->on_peer_close();  // may delete this channel
    }
  }

  bool is_connected() const override { return status_ == E_CONNECTED || status_ == E_TIMEOUT; }
  bool is_creating() const override { return status_ == E_CREATED; }
  void set_owner(void* owner) override { owner_ = static_cast<owner_type*>(owner); }

  void register_write_event() override {
    system::error_code ec = 0;
    socket_->attach_write_handle(ec);
  }

  const asio::endpoint& local_endpoint() const override {
    const asio::endpoint& local = socket_->local_endpoint();
    if (local.empty() && socket_->is_open()) {
      asio::endpoint learnt;
      // The whole address area, so that a Unix path is never cut.
      socklen_t len = sizeof(asio::endpoint::data_union);
      system::error_code ec = 0;
      if (asio::socket_ops::getsockname(socket_->socketfd(), learnt.data(), &len, ec) == 0) {
        socket_->local_endpoint(learnt);
      }
    }
    return local;
  }

  const asio::endpoint& remote_endpoint() const override {
    const asio::endpoint& remote = socket_->remote_endpoint();
    if (remote.empty() && socket_->is_open()) {
      // The socket hands its endpoints out read-only; the channel owns the
      // socket and fills the peer in place, hardware address included
      // (assigning an endpoint never copies that).
      auto& peer = const_cast<asio::endpoint&>(remote);
      socklen_t len = sizeof(asio::endpoint::data_union);
      system::error_code ec = 0;
      if (asio::socket_ops::getpeername(socket_->socketfd(), peer.data(), &len, ec) == 0) {
        peer.mac(socket_->socketfd());
      }
    }
    return remote;
  }

  void target_endpoint(const asio::endpoint& target) override { socket_->target_endpoint(target); }
  const asio::endpoint& target_endpoint() const override { return socket_->target_endpoint(); }

 protected:
  void set_socket(socket_type* socket) { socket_ = socket; }
  // For the concrete channel's destructor: closes (telling an owner still
  // set) while the socket member is whole, then forgets the socket.
  void release_socket() {
    if (socket_ != nullptr) close();
    socket_ = nullptr;
  }

  // The socket's read callback. Protected so that a datagram channel's
  // handling of sizes no socket delivers can be driven directly.
  void handle_read(std::size_t bytes, const system::error_code& ec, const asio::endpoint& peer) {
    if (status_ == E_CLOSED) return;
    if (ec != 0 || (bytes == 0 && !DATAGRAM)) {
      buffer_.reset_loc(0);
      VADRO_LOG_WARNING(
          "channel_tpl::%s, socketfd[%d], addr[%s], local[%s], code[%d], message[%s]\n", socketfd(),
          peer.to_string().c_str(), local_endpoint().to_string().c_str(), ec,
          system::error::get_error_msg(ec));
      close();
      return;
    }
    if constexpr (DATAGRAM) {
      if (bytes == 0) {  // an empty datagram carries nothing
        async_read_inner();
        return;
      }
    }
    status_ = E_CONNECTED;

    // The bytes to frame: a stream appends to what is kept from earlier
    // reads; a datagram is framed alone, from the start of the buffer.
    char* const start = buffer_.base();
    const char* end;
    if constexpr (DATAGRAM) {
      if (bytes > buffer_.capacity() - RESERVED) {
        drop_datagram("truncated", peer, static_cast<int>(std::min<std::size_t>(bytes, INT32_MAX)),
                      0);
        async_read_inner();
        return;
      }
      end = start + bytes;
    } else {
      buffer_.inc_loc(static_cast<uint32_t>(bytes));
      if (buffer_.len() > MAX_BUFFERED) {
        VADRO_LOG_WARNING("channel_tpl::%s, too big packet, addr[%s]\n", peer.to_string().c_str());
        close();
        return;
      }
      end = start + buffer_.len();
    }

    handle_read(start, end, bytes, peer);
  }

  // Hands every whole packet of [start, end) to the owner in order, keeps
  // the incomplete rest at the front of a stream's buffer and arms the next
  // read. A packet whose on_read() throws counts as delivered: the rest is
  // kept and framed on a later turn, the read stays armed, and the exception
  // goes on to whoever turns the loop. Named as the read callback, whose
  // lines it logs.
  void handle_read(char* start, const char* end, std::size_t bytes, const asio::endpoint& peer) {
    const char* p = start;
    {
      frame_guard guard(this);
      while (p < end) {
        const auto len = static_cast<int>(end - p);
        const int n = decoder_->decode(p, len);
        if (n <= 0 || n > len) {
          if constexpr (DATAGRAM) {
            drop_datagram(n == 0 ? "incomplete" : "illegal", peer, len, n);
            break;
          } else {
            if (n == 0) break;
            VADRO_LOG_WARNING(
                "channel_tpl::%s, addr[%s], illegal packet, len[%d], ret[%d], fd[%d]\n",
                peer.to_string().c_str(), len, n, socketfd());
            close();
            return;
          }
        }
        if (owner_ == nullptr) {
          VADRO_LOG_WARNING(
              "channel_tpl::%s::%d, session is NULL, addr[%s], bytes_read[%d], buffer_.len[%d]\n",
              208, peer.to_string().c_str(), static_cast<int>(bytes),
              static_cast<int>(buffer_.len()));
          close();
          return;
        }
        try {
          owner_->on_read(decoder_, peer);
        } catch (...) {
          if (!guard.destroyed() && status_ != E_CLOSED) resume_after_throw(start, p + n, end, peer);
          throw;
        }
        // Closed (or deleted) by the owner: no more framing, no re-arming.
        if (guard.destroyed() || status_ == E_CLOSED) return;
        p += n;
      }
    }
    keep_rest(start, p, end);
    async_read_inner();
  }

 private:
  // A stream keeps [p, end) at the front of its buffer for the next read.
  void keep_rest(char* start, const char* p, const char* end) {
    if constexpr (!DATAGRAM) {
      const auto kept = static_cast<uint32_t>(end - p);
      if (kept > 0 && p != start) std::memmove(start, p, kept);
      buffer_.reset_loc(kept);
      if (buffer_.capacity() - kept - 1 <= GROW_AT) buffer_.add_capacity();
    }
  }

  // on_read() threw for the packet ending at p. A stream keeps the rest and
  // frames it on a later turn (the socket would not announce those bytes
  // again); the rest of a datagram is dropped. Either way the next read is
  // armed, so the socket never reads into a place already framed.
  void resume_after_throw(char* start, const char* p, const char* end,
                          const asio::endpoint& peer) {
    if constexpr (DATAGRAM) {
      if (p < end) drop_datagram("unread rest of a", peer, static_cast<int>(end - p), 0);
    } else {
      keep_rest(start, p, end);
      if (buffer_.len() > 0) {
        std::weak_ptr<bool> alive = alive_;
        try {
          io_service_.post([this, alive, peer] {
            // Not while a framing loop runs (a read function turning the
            // loop): that loop owns the buffer, and the next read frames it.
            if (alive.expired() || status_ == E_CLOSED || destroyed_flag_ != nullptr) return;
            if (buffer_.len() == 0) return;
            handle_read(buffer_.base(), buffer_.base() + buffer_.len(), 0, peer);
          });
        } catch (const std::bad_alloc&) {
          // The next read frames the rest.
        }
      }
    }
    async_read_inner();  // last: a failed arming closes, and the owner may delete this
  }

  // Tells the framing loop that on_read() deleted the channel.
  class frame_guard {
   public:
    explicit frame_guard(channel_tpl* self) : self_(self) { self_->destroyed_flag_ = &destroyed_; }
    ~frame_guard() {
      if (!destroyed_) self_->destroyed_flag_ = nullptr;
    }
    frame_guard(const frame_guard&) = delete;
    frame_guard& operator=(const frame_guard&) = delete;
    bool destroyed() const { return destroyed_; }

   private:
    channel_tpl* self_;
    bool destroyed_ = false;
  };

  asio::socket_handle socketfd() const { return socket_ != nullptr ? socket_->socketfd() : -1; }

  void async_read_inner() {
    if (status_ == E_CLOSED) return;
    // Never arm a read into storage the channel does not have.
    if (decoder_ == nullptr || buffer_.bad() ||
        buffer_.capacity() <= uint64_t{buffer_.len()} + RESERVED) {
      VADRO_LOG_WARNING(
          "channel_tpl::%s, no room to read into, decoder[%p], capacity[%u], "
          "len[%u], fd[%d]\n",
          static_cast<void*>(decoder_), buffer_.capacity(), buffer_.len(), socketfd());
      close();
      return;
    }
    status_ = E_CONNECTED;
    system::error_code ec = 0;
    const auto room = static_cast<int>(buffer_.capacity() - buffer_.len() - RESERVED);
    if (socket_->async_read(buffer_.top(), room, ec) != 0) {
      VADRO_LOG_WARNING("channel_tpl::%s, error[%d], msg[%s]\n", ec,
                        system::error::get_error_msg(ec));
      close();
    }
  }

  // The rest of a bad datagram is dropped; the socket stays open.
  void drop_datagram(const char* why, const asio::endpoint& peer, int len, int ret) {
    ++drops_unreported_;
    const uint64_t now = event::timer_clock::now_ms();
    if (drop_logged_ && now - last_drop_log_ms_ < DROP_LOG_INTERVAL_MS) return;
    VADRO_LOG_WARNING(
        "channel_tpl::%s, addr[%s], %s datagram dropped, len[%d], ret[%d], fd[%d], dropped[%u]\n",
        peer.to_string().c_str(), why, len, ret, socketfd(), drops_unreported_);
    drop_logged_ = true;
    last_drop_log_ms_ = now;
    drops_unreported_ = 0;
  }

  void do_status_check() {
    switch (status_) {
      case E_CONNECTED:
        status_ = E_TIMEOUT;
        break;
      case E_TIMEOUT:
        status_ = E_PEER_CLOSE;
        break;
      case E_PEER_CLOSE:
        VADRO_LOG_WARNING(
            "channel_tpl::%s, addr[%s] timeout, local[%s] \n",
            (remote_endpoint().empty() ? target_endpoint() : remote_endpoint()).to_string().c_str(),
            local_endpoint().to_string().c_str());
        timer_status_check_.stop();
        close();
        break;
      case E_CREATED:
      case E_CLOSED:
        break;
    }
  }

  channel_status_type status_ = E_CREATED;
  asio::io_service& io_service_;
  socket_type* socket_ = nullptr;
  owner_type* owner_ = nullptr;
  decoder_type* decoder_ = nullptr;
  datastruct::buffer buffer_;
  event::thread_timer timer_status_check_;
  decoder_creator decoder_creator_;
  // Expires with the channel: posted closures check it before running.
  std::shared_ptr<bool> alive_;
  // Set while the framing loop runs; the destructor marks it.
  bool* destroyed_flag_ = nullptr;
  // Datagrams dropped since the last line about them.
  uint32_t drops_unreported_ = 0;
  bool drop_logged_ = false;
  uint64_t last_drop_log_ms_ = 0;
};

}  // namespace vadro::net
