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
// What a read function (the owner's on_read()) is handed stays valid for
// its whole call, whatever the call does to the channel, its turns of the
// loop included: the decoder with the packet it holds and every entry,
// iterator or pointer into that packet, and the peer. Each packet reaches
// the owner once and in order. In detail:
//
// A packet whose on_read() throws counts as delivered: a stream keeps the
// packets after it and hands them on, in order, on a later turn of the loop,
// before a close of the peer that comes meanwhile; the read stays armed and
// the exception goes on to whoever turns the loop. A decoder that throws
// (for want of memory) is handled alike: a stream keeps its unframed bytes
// and frames them on a later turn; a datagram's rest is dropped, so the next
// datagram is framed alone.
//
// on_read() may turn the loop. Framing there goes on from the channel's own
// position, so each packet comes once and in order, and the loop under it
// goes on from where that framing stopped. A framing loop nested in such a
// turn decodes with a decoder of its own, so each running on_read()'s
// decoder keeps its packet. Reads there land behind the bytes being framed;
// bytes handed to a running on_read() never move: when the room behind them
// runs short, the unframed rest moves to new storage (grown as needed, up to
// the 16 MiB bound) and the old storage stays until the outermost on_read()
// holding bytes of it returns. So a read function waiting in the loop gets
// its reply however much came before it. A datagram channel's socket reads
// nothing in such a turn: the datagrams that came meanwhile follow once
// on_read() returns. Readiness reported while reading has no room, or while
// a datagram channel's read function turns the loop, counts as traffic for
// the idle check, so an active connection is never closed as idle.
//
// When new storage is refused, reading pauses for room, and the kernel's
// queue may fill so that no readiness comes again. The move is tried again
// at every turn that a waiting read function makes and at every idle check
// (a refusal is logged once a pause), so the pause ends at the first of
// them after memory is back, and the reply comes; it also ends when the
// outermost read function returns and room is made where the bytes lie.
// The pause counts as traffic at CHANNEL_PAUSED_CHECKS idle checks in a
// row: a peer blocked behind the full queue cannot show that it lives.
// After those the checks go on as in silence, so a channel whose storage
// stays refused, and to which nothing more comes, closes as idle
// CHANNEL_PAUSED_CHECKS + 3 checks after the pause began, which ends the
// wait; a connection whose memory comes back before then is never closed
// for the pause. Without an idle check the pause lasts until memory is back
// or the outermost read function returns.
//
// The owner may delete the channel from inside on_peer_close(): every path
// that closes calls close() last. Deleting it from inside on_read() is not
// part of the contract, but a channel closed or deleted there, or in a turn
// of the loop that on_read() makes, frames nothing more and touches nothing
// of itself afterwards; its decoders, bytes and peer copy live until the
// outermost on_read() returns.
//
// A stream hands on the packets of a read until the loop turn's slice is
// spent (io_service::turn_spent(), about 10 ms), at least one a turn; the
// rest follows in the next turn, ahead of any byte read later, and reading
// pauses until it is framed. So one read, however many packets it holds and
// however long on_read() takes for each, holds timers (idle checks, request
// deadlines) back by one slice and one packet, not by the whole read.
// Framing nested in a read function's turn never stops so: the waiting
// function gets its reply. A datagram is handed on whole.
//
// The hot path (a packet from the socket to on_read()) takes no lock and
// allocates nothing, and reads the timer clock once a packet; storage moves
// and nested decoders cost only when a read function turns the loop.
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
#include <vector>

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

// Idle checks in a row at which a pause for room counts as traffic. A pause
// outlasts the usual idle run by this many checks before the channel is
// taken for dead; each check tries the move first.
inline constexpr int CHANNEL_PAUSED_CHECKS = 3;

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
        peer_(std::make_unique<asio::endpoint>()),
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
      guard_->mark_destroyed(
          leftovers{decoder_, std::move(nested_decoders_), std::move(buffer_), std::move(peer_)});
    } else {
      delete decoder_;
      for (decoder_type* d : nested_decoders_) delete d;
    }
    decoder_ = nullptr;
    nested_decoders_.clear();
    if (socket_ != nullptr) close();
    io_service_.cancel(&resume_task_);
    timer_status_check_.stop();
  }

  void async_read() override {
    socket_->set_read_callback(
        [this](unsigned long bytes, const int& ec, const asio::endpoint& peer) {
          handle_read(bytes, ec, peer);
        });
    if constexpr (DATAGRAM) {
      // Datagrams waiting while a read function turns the loop are traffic.
      socket_->set_waiting_callback([this] {
        if (status_ != E_CLOSED && status_ != E_CREATED) status_ = E_CONNECTED;
      });
    } else {
      socket_->set_no_room_callback([this] { on_no_room(); });
    }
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
    io_service_.cancel(&resume_task_);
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
    keep_peer(peer);
    if (ec != 0 || (bytes == 0 && !DATAGRAM)) {
      peer_gone(ec);
      return;
    }
    if constexpr (DATAGRAM) {
      if (bytes == 0) {  // an empty datagram carries nothing
        async_read_inner();
        return;
      }
      // A datagram is framed alone, from the start of the buffer.
      if (bytes > buffer_.capacity() - RESERVED) {
        drop_datagram("truncated", static_cast<int>(std::min<std::size_t>(bytes, INT32_MAX)), 0);
        async_read_inner();
        return;
      }
    }
    status_ = E_CONNECTED;
    buffer_.inc_loc(static_cast<uint32_t>(bytes));
    if constexpr (!DATAGRAM) {
      if (buffer_.len() - frame_pos_ > MAX_BUFFERED) {
        VADRO_LOG_WARNING("channel_tpl::%s, too big packet, addr[%s]\n",
                          peer_->to_string().c_str());
        close();
        return;
      }
      // A read function that turns the loop reads on behind these bytes;
      // with no room left the socket asks for some (on_no_room).
      socket_->set_read_buffer(buffer_.top(), free_room());
    }
    deliver(bytes);
  }

 private:
  // What a channel deleted under framing loops leaves to the outermost one:
  // everything a running read function may still hold.
  struct leftovers {
    leftovers(decoder_type* d, std::vector<decoder_type*>&& nested, datastruct::buffer&& b,
              std::unique_ptr<asio::endpoint>&& p)
        : decoder(d), nested_decoders(std::move(nested)), bytes(std::move(b)), peer(std::move(p)) {}
    leftovers(leftovers&& other) noexcept
        : decoder(std::exchange(other.decoder, nullptr)),
          nested_decoders(std::exchange(other.nested_decoders, {})),
          bytes(std::move(other.bytes)),
          peer(std::move(other.peer)) {}
    leftovers(const leftovers&) = delete;
    leftovers& operator=(const leftovers&) = delete;
    leftovers& operator=(leftovers&&) = delete;
    ~leftovers() {
      delete decoder;
      for (decoder_type* d : nested_decoders) delete d;
    }

    decoder_type* decoder;
    std::vector<decoder_type*> nested_decoders;
    datastruct::buffer bytes;
    std::unique_ptr<asio::endpoint> peer;
  };

  // One framing loop on the stack: framing loops nest when a read function
  // turns the loop, and the depth chooses the loop's decoder. Tells the loop
  // that the channel was deleted under it; keeps storage the channel left
  // while its read function holds bytes of it; the outermost one keeps what
  // a deleted channel leaves. On a stream it hears of the turns its read
  // function makes (on_inner_turn).
  class frame_guard final : public asio::io_service::inner_turn_watch {
   public:
    // The guard unlinks itself on every way out while the channel lives;
    // GCC cannot see that through the inlined framing loop at -O3.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    explicit frame_guard(channel_tpl* self)
        : self_(self),
          service_(self->io_service_),
          outer_(self->guard_),
          depth_(outer_ != nullptr ? outer_->depth_ + 1 : 0),
          storage_(self->storage_) {
      self_->guard_ = this;
      if constexpr (!DATAGRAM) service_.watch_inner_turns(this);
    }
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    ~frame_guard() {
      if constexpr (!DATAGRAM) service_.unwatch_inner_turns(this);
      if (!destroyed_) self_->guard_ = outer_;
      // Storage kept here, and what a deleted channel left, go with the guard.
    }
    frame_guard(const frame_guard&) = delete;
    frame_guard& operator=(const frame_guard&) = delete;

    // The first turn that the running read function makes: the channel
    // reads and frames on there (inner_turn). At later turns, while reading
    // pauses for room, the channel's innermost loop tries again for it.
    void on_inner_turn() override {
      if (destroyed_) return;
      if (!turned_) {
        turned_ = true;
        self_->inner_turn();
      } else if (self_->reading_paused_ && self_->guard_ == this) {
        self_->retry_room();
      }
    }

    bool destroyed() const { return destroyed_; }
    frame_guard* outer() const { return outer_; }
    std::size_t depth() const { return depth_; }
    // The packet handed on lies in the storage of this generation.
    void handing_on(uint32_t storage) {
      storage_ = storage;
      turned_ = false;
    }
    uint32_t storage() const { return storage_; }
    // The channel moved its bytes to new storage; this loop's read function
    // holds bytes of the old one. Storage kept before holds nothing of this
    // loop's packet any more, nor of any loop under it.
    void keep(datastruct::buffer&& old) { kept_storage_.emplace(std::move(old)); }
    // The channel is going: this loop and every one under it stop, and the
    // outermost keeps what the channel leaves.
    void mark_destroyed(leftovers&& left) {
      frame_guard* g = this;
      for (;; g = g->outer_) {
        g->destroyed_ = true;
        if (g->outer_ == nullptr) break;
      }
      g->left_.emplace(std::move(left));
    }

   private:
    channel_tpl* self_;
    asio::io_service& service_;
    frame_guard* const outer_;
    const std::size_t depth_;
    uint32_t storage_;
    bool destroyed_ = false;
    // The running read function has turned the loop.
    bool turned_ = true;
    std::optional<datastruct::buffer> kept_storage_;
    std::optional<leftovers> left_;
  };

  // A copy of the peer, apart from the socket: the peer handed to a read
  // function outlives a delete of the channel in its wait (the outermost
  // framing loop keeps it then). A stream's peer never changes; a datagram's
  // source is copied with each datagram, and no datagram is read while a
  // read function of the channel runs.
  void keep_peer(const asio::endpoint& peer) {
    if constexpr (!DATAGRAM) {
      if (peer_kept_) return;
      peer_kept_ = true;
    }
    *peer_ = peer;
  }

  // A read function of this channel turns the loop. Bytes read with its
  // packet, behind it, are framed now, and the read is armed again: the
  // socket then reports what it still holds, which it announced before the
  // read function ran (a read that filled the room, the peer's close read
  // along with the last bytes) and would not announce again. So a read
  // function waiting for a reply gets it, or the close, wherever it lies.
  void inner_turn() {
    if (status_ == E_CLOSED) return;
    if (frame_pos_ < buffer_.len()) {
      deliver(0);  // frames, then arms
    } else {
      async_read_inner();
    }
  }

  // Frames what was read and arms the next read, after making room for it.
  void deliver(std::size_t bytes) {
    {
      frame_guard guard(this);
      if (!frame_all(guard, bytes, true)) return;  // closed, deleted, or yielded
    }
    if (yielded_) {  // a posted resume framed the rest first
      yielded_ = false;
      io_service_.cancel(&resume_task_);
    }
    make_room(guard_, reading_paused_);
    async_read_inner();
  }

  // This depth's decoder: a framing loop nested in a read function's turn of
  // the loop decodes with one of its own, made at first need, so that each
  // running read function's decoder keeps its packet. Throws when none can
  // be made.
  decoder_type* decoder_at(std::size_t depth) {
    if (depth == 0) return decoder_;
    if (nested_decoders_.size() < depth) nested_decoders_.resize(depth, nullptr);
    decoder_type*& d = nested_decoders_[depth - 1];
    if (d == nullptr) d = decoder_creator_();
    if (d == nullptr) throw std::bad_alloc();
    return d;
  }

  // Hands every whole packet from the framing position on to the owner, in
  // order. The position is the channel's: a read function that turns the
  // loop frames on from it there, and this loop goes on from where that one
  // stopped. A packet counts as delivered before on_read() runs, so one
  // that throws is not handed on again. False when the channel was closed
  // or deleted meanwhile: nothing of it may be touched then; false too when
  // may_yield and the turn's slice ran out (yield). Its lines, and
  // peer_gone's, name the read callback: %.0s takes the function name that
  // the log macro supplies.
  bool frame_all(frame_guard& guard, std::size_t bytes, bool may_yield = false) {
    // Lives until the outermost framing loop returns, also when the channel
    // is deleted under this one.
    const asio::endpoint& peer = *peer_;
    while (frame_pos_ < buffer_.len()) {
      const auto len = static_cast<int>(buffer_.len() - frame_pos_);
      decoder_type* decoder = nullptr;
      int n = 0;
      try {
        decoder = decoder_at(guard.depth());
        n = decoder->decode(buffer_.base() + frame_pos_, len);
      } catch (...) {
        after_throw(guard);
        throw;
      }
      if (n <= 0 || n > len) {
        if constexpr (DATAGRAM) {
          drop_datagram(n == 0 ? "incomplete" : "illegal", len, n);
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
      guard.handing_on(storage_);
      frame_pos_ += static_cast<uint32_t>(n);
      try {
        owner_->on_read(decoder, peer);
      } catch (...) {
        if (!guard.destroyed() && status_ != E_CLOSED) after_throw(guard);
        throw;
      }
      if (guard.destroyed() || status_ == E_CLOSED) return false;
      if constexpr (!DATAGRAM) {
        if (may_yield && guard.depth() == 0 && frame_pos_ < buffer_.len() &&
            io_service_.turn_spent()) {
          yield();
          return false;
        }
      }
    }
    return true;
  }

  // The turn's slice is spent with packets left: they wait for the next
  // turn (resume_after_yield), so that timers and posted work run between,
  // and reading pauses meanwhile, so that the bytes waiting never grow
  // faster than they are framed. The socket keeps what comes.
  void yield() {
    yielded_ = true;
    socket_->set_read_buffer(buffer_.top(), 0);
    io_service_.defer(&resume_task_);
  }

  // The turn after a yield: framing goes on from where it stopped, then
  // reading is armed again, and the socket reports what it holds.
  void resume_after_yield() {
    if (status_ == E_CLOSED || !yielded_) return;
    yielded_ = false;
    status_ = E_CONNECTED;  // bytes handed on are traffic
    deliver(0);
  }

  // on_read() or the decoder threw. A stream keeps what is not framed yet
  // (the packets after a thrown one, or the packet the decoder could not
  // take) and frames it on a later turn, since the socket would not announce
  // those bytes again; the rest of a datagram is dropped. Either way the
  // next read is armed.
  void after_throw(const frame_guard& guard) {
    if constexpr (DATAGRAM) {
      if (frame_pos_ < buffer_.len()) {
        drop_datagram("unread rest of a", static_cast<int>(buffer_.len() - frame_pos_), 0);
      }
      frame_pos_ = buffer_.len();
    } else if (frame_pos_ < buffer_.len()) {
      std::weak_ptr<bool> alive = alive_;
      try {
        io_service_.post([this, alive] {
          if (!alive.expired() && status_ != E_CLOSED) resume();
        });
      } catch (const std::bad_alloc&) {
        // The next read, or the peer's close, frames the rest.
      }
    }
    make_room(guard.outer());
    async_read_inner();  // last: a failed arming closes, and the owner may delete this
  }

  // The posted rest of a throw: framed from where framing stands, and the
  // close that came meanwhile told after it.
  void resume() {
    if (close_code_ != 0) {
      peer_gone(close_code_);
    } else if (frame_pos_ < buffer_.len()) {
      deliver(0);
    }
  }

  // The peer closed (or reset) the stream, or a read failed. Each whole
  // packet read before it reaches the owner first, also the packets kept
  // after a throw; what is incomplete is dropped. A read function that
  // throws here leaves the close waiting: the next turn frames on and then
  // tells it.
  void peer_gone(system::error_code ec) {
    if (close_code_ == 0) close_code_ = ec != 0 ? ec : system::error::eof;
    {
      frame_guard guard(this);
      if (!frame_all(guard, 0)) return;  // closed, or deleted
    }
    buffer_.reset_loc(0);
    frame_pos_ = 0;
    VADRO_LOG_WARNING(
        "channel_tpl::%.0shandle_read, socketfd[%d], addr[%s], local[%s], code[%d], message[%s]\n",
        socketfd(), peer_->to_string().c_str(), local_endpoint().to_string().c_str(), close_code_,
        system::error::get_error_msg(close_code_));
    close();
  }

  // Room for the next read, behind the unframed bytes. holding: the
  // innermost framing loop whose read function still runs, or null. When
  // none of those holds bytes of the buffer's storage, the unframed rest
  // moves to the front and the buffer doubles when its room gets small:
  // with no read function running a failure is logged by the buffer and
  // closes at the arming; under a waiting one the rest goes to doubled new
  // storage, and without it reading waits for room. Otherwise nothing
  // moves: once the room gets small, the rest goes to new storage, large
  // enough, and the old one stays with the outermost loop that holds bytes
  // of it; without new storage reading waits where it is. quiet: a refusal
  // is not logged (a pause tries again). A datagram's buffer empties.
  void make_room(frame_guard* holding, bool quiet = false) {
    const uint32_t kept = DATAGRAM ? 0 : buffer_.len() - frame_pos_;
    if (DATAGRAM || holding == nullptr || holding->storage() != storage_) {
      if (kept > 0 && frame_pos_ > 0) {
        std::memmove(buffer_.base(), buffer_.base() + frame_pos_, kept);
      }
      buffer_.reset_loc(kept);
      frame_pos_ = 0;
      if constexpr (!DATAGRAM) {
        if (buffer_.capacity() - kept - 1 > GROW_AT) return;
        // A refused growth in place would mark the buffer bad for good,
        // and the waiting read function could never read again.
        if (holding == nullptr) {
          buffer_.add_capacity();
        } else {
          move_to_fresh(2 * uint64_t{buffer_.capacity()}, kept, quiet);
        }
      }
      return;
    }
    if (free_room() > static_cast<int>(GROW_AT)) return;
    uint64_t capacity = std::max<uint64_t>(buffer_.capacity(), STREAM_ROOM);
    while (capacity - kept - 1 <= GROW_AT) capacity *= 2;
    std::optional<datastruct::buffer> fresh = fresh_storage(capacity, kept, quiet);
    if (!fresh) return;
    frame_guard* keeper = holding;
    while (keeper->outer() != nullptr && keeper->outer()->storage() == storage_) {
      keeper = keeper->outer();
    }
    keeper->keep(std::move(buffer_));
    buffer_ = std::move(*fresh);
    frame_pos_ = 0;
    ++storage_;
  }

  // New storage of capacity bytes holding the kept unframed bytes, or none
  // (a refusal logged by the buffer unless quiet).
  std::optional<datastruct::buffer> fresh_storage(uint64_t capacity, uint32_t kept, bool quiet) {
    if (capacity > UINT32_MAX) return std::nullopt;
    const auto size = static_cast<uint32_t>(capacity);
    std::optional<datastruct::buffer> fresh;
    if (quiet) {
      fresh.emplace(size, datastruct::buffer::QUIET);
    } else {
      fresh.emplace(size);
    }
    if (fresh->bad() || fresh->capacity() < capacity) return std::nullopt;
    fresh->append(buffer_.base() + frame_pos_, kept);
    return fresh;
  }

  // The kept unframed bytes at the front go to new storage of capacity
  // bytes; the old storage is freed. REQUIRES: no running read function
  // holds bytes of the buffer's storage.
  void move_to_fresh(uint64_t capacity, uint32_t kept, bool quiet) {
    std::optional<datastruct::buffer> fresh = fresh_storage(capacity, kept, quiet);
    if (fresh) buffer_ = std::move(*fresh);
  }

  // The stream socket is readable and its read has no room: a read function
  // waits in the loop behind a full buffer. The peer is sending, which the
  // idle check counts; room is made as after a framing loop. Without room
  // reading pauses for it (retry_room), logged at its first refusal.
  // Closes nothing: the socket is in its read handler.
  void on_no_room() {
    if (status_ == E_CLOSED) return;
    status_ = E_CONNECTED;
    if (yielded_) return;  // the rest is framed first
    make_room(guard_, reading_paused_);
    const int room = buffer_.bad() ? 0 : free_room();
    socket_->set_read_buffer(buffer_.top(), room);
    pause_for_room(room == 0);
  }

  void pause_for_room(bool paused) {
    if (paused && !reading_paused_) paused_checks_ = 0;
    reading_paused_ = paused;
  }

  // Reading pauses for room: tried again, quietly, at each turn a waiting
  // read function makes and at each idle check. With room the read is armed
  // again, and the socket reports what its queue holds. True when reading
  // goes on (or the arming failed and closed the channel, which the owner
  // may have deleted).
  bool retry_room() {
    if (status_ == E_CLOSED) return false;
    make_room(guard_, true);
    if (buffer_.bad() || free_room() == 0) return false;
    async_read_inner();
    return true;
  }

  // Bytes the next read may take: two always stay free.
  int free_room() const {
    const uint64_t used = uint64_t{buffer_.len()} + RESERVED;
    return buffer_.capacity() > used ? static_cast<int>(buffer_.capacity() - used) : 0;
  }

  asio::socket_handle socketfd() const { return socket_ != nullptr ? socket_->socketfd() : -1; }

  void async_read_inner() {
    if (status_ == E_CLOSED) return;
    // Under a framing loop a full buffer waits for room: armed with none,
    // the socket asks for it once readable (on_no_room).
    const bool wait_for_room = !DATAGRAM && guard_ != nullptr && free_room() == 0;
    // Never arm a read into storage the channel does not have.
    if (decoder_ == nullptr || buffer_.bad() || (free_room() == 0 && !wait_for_room)) {
      VADRO_LOG_WARNING(
          "channel_tpl::%s, no room to read into, decoder[%p], capacity[%u], "
          "len[%u], fd[%d]\n",
          static_cast<void*>(decoder_), buffer_.capacity(), buffer_.len(), socketfd());
      close();
      return;
    }
    status_ = E_CONNECTED;
    if (!wait_for_room) pause_for_room(false);
    system::error_code ec = 0;
    if (socket_->async_read(buffer_.top(), free_room(), ec) != 0) {
      VADRO_LOG_WARNING("channel_tpl::%s, error[%d], msg[%s]\n", ec,
                        system::error::get_error_msg(ec));
      close();
    }
  }

  // The rest of a bad datagram is dropped; the socket stays open.
  void drop_datagram(const char* why, int len, int ret) {
    ++drops_unreported_;
    const uint64_t now = event::timer_clock::now_ms();
    if (drop_logged_ && now - last_drop_log_ms_ < DROP_LOG_INTERVAL_MS) return;
    VADRO_LOG_WARNING(
        "channel_tpl::%s, addr[%s], %s datagram dropped, len[%d], ret[%d], fd[%d], dropped[%u]\n",
        peer_->to_string().c_str(), why, len, ret, socketfd(), drops_unreported_);
    drop_logged_ = true;
    last_drop_log_ms_ = now;
    drops_unreported_ = 0;
  }

  void do_status_check() {
    // Reading paused for want of room while the peer sends is not silence,
    // for a bounded number of checks. Room made now: the bytes waiting in
    // the socket are traffic.
    if (reading_paused_ && status_ != E_CLOSED && status_ != E_CREATED) {
      if (retry_room()) return;
      if (paused_checks_ < CHANNEL_PAUSED_CHECKS) {
        ++paused_checks_;
        status_ = E_CONNECTED;
        return;
      }
    }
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
  // The outermost framing loop's decoder; nested loops use nested_decoders_.
  decoder_type* decoder_ = nullptr;
  datastruct::buffer buffer_;
  event::thread_timer timer_status_check_;
  decoder_creator decoder_creator_;
  // The decoders of framing loops nested 1, 2... deep; null until needed.
  std::vector<decoder_type*> nested_decoders_;
  // The peer handed to read functions (keep_peer).
  std::unique_ptr<asio::endpoint> peer_;
  bool peer_kept_ = false;
  // Expires with the channel: posted closures check it before running.
  std::shared_ptr<bool> alive_;
  // Framed bytes at the front of the buffer: where framing goes on.
  uint32_t frame_pos_ = 0;
  // Generation of the buffer's storage: it moves to new storage while read
  // functions hold bytes of the old one.
  uint32_t storage_ = 0;
  // The innermost framing loop running, or null; the destructor marks them.
  frame_guard* guard_ = nullptr;
  // Readable while no room could be made for a read (on_no_room).
  bool reading_paused_ = false;
  // Idle checks that counted the running pause as traffic.
  int paused_checks_ = 0;
  // The peer's close (or a read error) seen while packets read before it
  // were still to be handed on; 0 when none.
  system::error_code close_code_ = 0;
  // Framing stopped at the end of a turn's slice, the rest deferred.
  bool yielded_ = false;
  struct resume_task final : asio::io_service::deferred_task {
    explicit resume_task(channel_tpl* c) : self(c) {}
    void run_deferred() override { self->resume_after_yield(); }
    channel_tpl* self;
  };
  resume_task resume_task_{this};
  // Datagrams dropped since the last line about them.
  uint32_t drops_unreported_ = 0;
  bool drop_logged_ = false;
  uint64_t last_drop_log_ms_ = 0;
};

}  // namespace vadro::net
