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
// packets after it and hands them on, in order, on a later turn of the loop,
// before a close of the peer that comes meanwhile; the read stays armed and
// the exception goes on to whoever turns the loop.
//
// on_read() may turn the loop. Framing there goes on from the channel's own
// position, so each packet comes once and in order, and the loop under it
// goes on from where that framing stopped; reads there land behind the
// bytes being framed, and nothing moves or grows the buffer until the
// outermost framing ends. A datagram channel's socket reads nothing in such
// a turn: the datagrams that came meanwhile follow once on_read() returns.
//
// The owner may delete the channel from inside on_peer_close(): every path
// that closes calls close() last. Deleting it from inside on_read() is not
// part of the contract, but a channel closed or deleted there, or in a turn
// of the loop that on_read() makes, frames nothing more and touches nothing
// of itself afterwards; its decoder, holding each running on_read()'s own
// packet again after a turn, lives until the outermost on_read() returns.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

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
    if (guard_ != nullptr) {
      guard_->mark_destroyed(decoder_, std::move(buffer_));
    } else {
      delete decoder_;
    }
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
      peer_gone(ec, peer);
      return;
    }
    if constexpr (DATAGRAM) {
      if (bytes == 0) {  // an empty datagram carries nothing
        async_read_inner();
        return;
      }
      // A datagram is framed alone, from the start of the buffer.
      if (bytes > buffer_.capacity() - RESERVED) {
        drop_datagram("truncated", peer, static_cast<int>(std::min<std::size_t>(bytes, INT32_MAX)),
                      0);
        async_read_inner();
        return;
      }
    }
    status_ = E_CONNECTED;
    buffer_.inc_loc(static_cast<uint32_t>(bytes));
    if constexpr (!DATAGRAM) {
      if (buffer_.len() - frame_pos_ > MAX_BUFFERED) {
        VADRO_LOG_WARNING("channel_tpl::%s, too big packet, addr[%s]\n", peer.to_string().c_str());
        close();
        return;
      }
      // A read function that turns the loop reads on behind these bytes.
      socket_->set_read_buffer(buffer_.top(), free_room());
    }
    deliver(bytes, peer);
  }

 private:
  // One framing loop on the stack: framing loops nest when a read function
  // turns the loop. Tells the loop that the channel was deleted under it,
  // and gives the packet being handed on back to the decoder when a nested
  // loop decoded others. A channel deleted under framing loops leaves its
  // decoder and bytes to the outermost one until it returns: every read
  // function on the stack may still read its own packet then.
  class frame_guard {
   public:
    // The guard unlinks itself on every way out while the channel lives;
    // GCC cannot see that through the inlined framing loop at -O3.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    explicit frame_guard(channel_tpl* self)
        : self_(self), outer_(self->guard_), decoder_(self->decoder_) {
      self_->guard_ = this;
    }
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    ~frame_guard() {
      if (outer_ != nullptr && decoded_) outer_->redecode();
      if (destroyed_) {
        delete kept_decoder_;  // the outermost only; the bytes go with it
        return;
      }
      self_->guard_ = outer_;
    }
    frame_guard(const frame_guard&) = delete;
    frame_guard& operator=(const frame_guard&) = delete;

    bool destroyed() const { return destroyed_; }
    bool outermost() const { return outer_ == nullptr; }
    // The packet of n bytes at packet goes to the owner. The bytes stay put
    // while any loop runs.
    void handing_on(const char* packet, int n) {
      packet_ = packet;
      n_ = n;
    }
    void decoding() { decoded_ = true; }
    // The channel is going: this loop and every one under it stop, and the
    // outermost keeps the decoder and the bytes.
    void mark_destroyed(decoder_type* decoder, datastruct::buffer&& bytes) {
      frame_guard* g = this;
      for (;; g = g->outer_) {
        g->destroyed_ = true;
        if (g->outer_ == nullptr) break;
      }
      g->kept_decoder_ = decoder;
      g->kept_bytes_.emplace(std::move(bytes));
    }

   private:
    void redecode() noexcept {
      if (n_ <= 0) return;
      try {
        decoder_->decode(packet_, n_);
      } catch (...) {
        // The decoder keeps what the nested loop left it.
      }
    }

    channel_tpl* self_;
    frame_guard* const outer_;
    decoder_type* const decoder_;
    const char* packet_ = nullptr;
    int n_ = 0;
    bool decoded_ = false;
    bool destroyed_ = false;
    decoder_type* kept_decoder_ = nullptr;
    std::optional<datastruct::buffer> kept_bytes_;
  };

  // Frames what was read and arms the next read; outside any other framing
  // loop the unframed rest first goes to the front of the buffer.
  void deliver(std::size_t bytes, const asio::endpoint& peer) {
    {
      frame_guard guard(this);
      if (!frame_all(guard, bytes, peer)) return;  // closed, or deleted
    }
    if (guard_ == nullptr) keep_rest();
    async_read_inner();
  }

  // Hands every whole packet from the framing position on to the owner, in
  // order. The position is the channel's: a read function that turns the
  // loop frames on from it there, and this loop goes on from where that one
  // stopped; nothing moves the bytes while a loop runs. A packet counts as
  // delivered before on_read() runs, so one that throws is not handed on
  // again. False when the channel was closed or deleted meanwhile: nothing
  // of it may be touched then. Its lines, and peer_gone's, name the read
  // callback: %.0s takes the function name that the log macro supplies.
  bool frame_all(frame_guard& guard, std::size_t bytes, const asio::endpoint& peer) {
    while (frame_pos_ < buffer_.len()) {
      const auto len = static_cast<int>(buffer_.len() - frame_pos_);
      guard.decoding();
      const int n = decoder_->decode(buffer_.base() + frame_pos_, len);
      if (n <= 0 || n > len) {
        if constexpr (DATAGRAM) {
          drop_datagram(n == 0 ? "incomplete" : "illegal", peer, len, n);
          frame_pos_ = buffer_.len();
          break;
        } else {
          if (n == 0) break;
          VADRO_LOG_WARNING(
              "channel_tpl::%.0shandle_read, addr[%s], illegal packet, len[%d], ret[%d], fd[%d]\n",
              peer.to_string().c_str(), len, n, socketfd());
          close();
          return false;
        }
      }
      if (owner_ == nullptr) {
        VADRO_LOG_WARNING(
            "channel_tpl::%.0shandle_read::%d, session is NULL, addr[%s], bytes_read[%d], "
            "buffer_.len[%d]\n",
            208, peer.to_string().c_str(), static_cast<int>(bytes),
            static_cast<int>(buffer_.len()));
        close();
        return false;
      }
      guard.handing_on(buffer_.base() + frame_pos_, n);
      frame_pos_ += static_cast<uint32_t>(n);
      try {
        owner_->on_read(decoder_, peer);
      } catch (...) {
        if (!guard.destroyed() && status_ != E_CLOSED) after_throw(guard, peer);
        throw;
      }
      if (guard.destroyed() || status_ == E_CLOSED) return false;
    }
    return true;
  }

  // on_read() threw. A stream keeps the packets after it and frames them on
  // a later turn (the socket would not announce those bytes again); the
  // rest of a datagram is dropped. Either way the next read is armed.
  void after_throw(const frame_guard& guard, const asio::endpoint& peer) {
    if constexpr (DATAGRAM) {
      if (frame_pos_ < buffer_.len()) {
        drop_datagram("unread rest of a", peer, static_cast<int>(buffer_.len() - frame_pos_), 0);
      }
      frame_pos_ = buffer_.len();
    } else if (frame_pos_ < buffer_.len()) {
      std::weak_ptr<bool> alive = alive_;
      try {
        io_service_.post([this, alive, peer] {
          if (!alive.expired() && status_ != E_CLOSED) resume(peer);
        });
      } catch (const std::bad_alloc&) {
        // The next read, or the peer's close, frames the rest.
      }
    }
    if (guard.outermost()) keep_rest();
    async_read_inner();  // last: a failed arming closes, and the owner may delete this
  }

  // The posted rest of a throw: framed from where framing stands, and the
  // close that came meanwhile told after it.
  void resume(const asio::endpoint& peer) {
    if (close_code_ != 0) {
      peer_gone(close_code_, peer);
    } else if (frame_pos_ < buffer_.len()) {
      deliver(0, peer);
    }
  }

  // The peer closed (or reset) the stream, or a read failed. Each whole
  // packet read before it reaches the owner first, also the packets kept
  // after a throw; what is incomplete is dropped. A read function that
  // throws here leaves the close waiting: the next turn frames on and then
  // tells it.
  void peer_gone(system::error_code ec, const asio::endpoint& peer) {
    if (close_code_ == 0) close_code_ = ec != 0 ? ec : system::error::eof;
    {
      frame_guard guard(this);
      if (!frame_all(guard, 0, peer)) return;  // closed, or deleted
    }
    buffer_.reset_loc(0);
    frame_pos_ = 0;
    VADRO_LOG_WARNING(
        "channel_tpl::%.0shandle_read, socketfd[%d], addr[%s], local[%s], code[%d], message[%s]\n",
        socketfd(), peer.to_string().c_str(), local_endpoint().to_string().c_str(), close_code_,
        system::error::get_error_msg(close_code_));
    close();
  }

  // Outside every framing loop only, since it moves the bytes: a stream
  // keeps its unframed rest at the front of the buffer, which doubles when
  // its free room gets small; a datagram's buffer empties.
  void keep_rest() {
    const uint32_t kept = DATAGRAM ? 0 : buffer_.len() - frame_pos_;
    if (kept > 0 && frame_pos_ > 0) {
      std::memmove(buffer_.base(), buffer_.base() + frame_pos_, kept);
    }
    buffer_.reset_loc(kept);
    frame_pos_ = 0;
    if constexpr (!DATAGRAM) {
      if (buffer_.capacity() - kept - 1 <= GROW_AT) buffer_.add_capacity();
    }
  }

  // Bytes the next read may take: two always stay free.
  int free_room() const {
    const uint64_t used = uint64_t{buffer_.len()} + RESERVED;
    return buffer_.capacity() > used ? static_cast<int>(buffer_.capacity() - used) : 0;
  }

  asio::socket_handle socketfd() const { return socket_ != nullptr ? socket_->socketfd() : -1; }

  void async_read_inner() {
    if (status_ == E_CLOSED) return;
    if constexpr (!DATAGRAM) {
      if (guard_ != nullptr && decoder_ != nullptr && !buffer_.bad() && free_room() == 0) {
        // Full under a framing loop, which nothing may move: reading waits
        // until the outermost loop has made room and armed again.
        socket_->set_read_buffer(buffer_.top(), 0);
        return;
      }
    }
    // Never arm a read into storage the channel does not have.
    if (decoder_ == nullptr || buffer_.bad() || free_room() == 0) {
      VADRO_LOG_WARNING(
          "channel_tpl::%s, no room to read into, decoder[%p], capacity[%u], "
          "len[%u], fd[%d]\n",
          static_cast<void*>(decoder_), buffer_.capacity(), buffer_.len(), socketfd());
      close();
      return;
    }
    status_ = E_CONNECTED;
    system::error_code ec = 0;
    if (socket_->async_read(buffer_.top(), free_room(), ec) != 0) {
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
  // Framed bytes at the front of the buffer: where framing goes on.
  uint32_t frame_pos_ = 0;
  // The innermost framing loop running, or null; the destructor marks them.
  frame_guard* guard_ = nullptr;
  // The peer's close (or a read error) seen while packets read before it
  // were still to be handed on; 0 when none.
  system::error_code close_code_ = 0;
  // Datagrams dropped since the last line about them.
  uint32_t drops_unreported_ = 0;
  bool drop_logged_ = false;
  uint64_t last_drop_log_ms_ = 0;
};

}  // namespace vadro::net
