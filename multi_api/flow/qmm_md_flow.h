// Puts market data back into sequence-number order and hands each number
// once to its dealer: zmt packets from the multicast channels and
// retransmitted platform frames are held back until the snapshot has ended
// and then delivered in order; snapshot records pass straight through before
// that end, and TCP depth frames whenever they are not older than the
// expected number. Also says which numbers are missing (the loss checker,
// the TCP switch) and gives up a gap that nobody fills.
//
// A packet that arrives in order is delivered from the caller's decoder,
// without a copy or an allocation. Others are copied (first copy wins) and
// replayed through the flow's own decoders, whose pointers a callback must
// not keep. Sequence numbers compare in serial arithmetic.
//
// Where a copy waits: one that continues the stream (within REACH of the
// expected number or of the highest one cached, and at most MAX_AHEAD ahead)
// in the cache, and only those show numbers missing. Anything else, and
// everything before the snapshot's end, in the hold (qmm_md_hold), by region:
// an isolated number never shows a gap, never moves the expected number and
// is dropped once it stops growing (STALE_MS), with a WARNING. A number at
// most RECENT_BEHIND behind the expected one is a late copy and is dropped
// without a word. A gap given up moves the expected number to the live
// traffic: the cache, or a live region of the hold, ahead or behind,
// whichever grew last; the cache counts as live by the hold's rule. A few
// numbers cached with nothing after them are no evidence of a gap: once
// they have waited the give-up time they are set apart in the hold, where
// the stream's own copies replace them, no newcomer evicts them and they
// age out STALE_MS later, unless a give-up delivers them first, or the
// expected number reaches them (a late copy filled the gap before them) and
// no other copy of it comes for a check: delivery goes on from them then.
// Together cache and hold keep at most MAX_CACHED copies, the hold at most
// MAX_HELD once the snapshot has ended; the copies over it are dropped with
// an ERROR, at most a line a second.
//
// One flow per API object, owned by it; every operation runs on the "api"
// event thread. The read callbacks must be set before anything is fed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "multi_api/flow/log_limiter.h"
#include "multi_api/flow/md_node.h"
#include "multi_api/flow/qmm_md_cache.h"
#include "multi_api/flow/qmm_md_hold.h"
#include "multi_api/parser/vadro_zmt_decoder.h"
#include "platform/field/message_fields.h"
#include "platform/protocol/qm_decoder.h"

namespace vadro::quillmar {

class qmm_md_flow {
 public:
  using VADRO_MULTI_READ_FUNCTION = std::function<void(const vadro_zmt_decoder*)>;
  using RETRANSMIT_READ_FUNCTION = std::function<void(const qm_decoder*)>;

  static constexpr uint32_t MAX_AHEAD = 1'000'000;
  static constexpr uint32_t REACH = qmm_md_hold::REACH;
  static constexpr uint32_t RECENT_BEHIND = 65'536;
  static constexpr std::size_t MAX_CACHED = 262'144;
  static constexpr std::size_t MAX_HELD = MAX_CACHED / 2;
  // Multicast-mode time a gap may hold later packets back before it is
  // given up.
  static constexpr uint64_t GAP_GIVE_UP_MS = 5000;
  // Multicast-mode time after which a region of the hold that stopped
  // growing is dropped: longer than a give-up, so that a jump whose traffic
  // paused is still taken.
  static constexpr uint64_t STALE_MS = 2 * GAP_GIVE_UP_MS;
  // Lost ranges a give-up names one by one; the rest in one line.
  static constexpr std::size_t MAX_LOST_LINES = 10;

  // Throws std::bad_alloc when the cache's ring cannot be allocated.
  qmm_md_flow();
  ~qmm_md_flow();
  qmm_md_flow(const qmm_md_flow&) = delete;
  qmm_md_flow& operator=(const qmm_md_flow&) = delete;

  // multi receives every zmt packet delivered, retransmit every platform
  // frame (snapshot records, TCP depth frames, retransmitted frames). A
  // delivery with an empty callback throws std::bad_function_call.
  void set_read_callback(const VADRO_MULTI_READ_FUNCTION& multi,
                         const RETRANSMIT_READ_FUNCTION& retransmit);

  // A zmt market-data packet from a channel.
  void add(vadro_zmt_decoder* d);
  // A retransmitted platform frame (message 22).
  void add(qm_decoder* d);
  // A snapshot frame (message 10): delivered at once before the snapshot's
  // end, dropped with a WARNING after it.
  void on_snap(qm_decoder* d);
  // The snapshot's end (message 11): the flow expects last_md_seqno + 1 and
  // releases what it holds from there. A second end is logged and ignored.
  void on_snap_end(const end_snap_md_field& f);
  // A depth frame over TCP (message 13): delivered when not older than the
  // expected number, which then follows it; cached packets it passed are
  // dropped and those right after it delivered.
  void on_tcp_md(qm_decoder* d);

  // begin: the expected number; end, once the snapshot has ended, the
  // smallest cached number, else the start of the nearest live region held
  // ahead, else begin (nothing missing). end is never below begin.
  void get_lost_seqno(uint32_t& begin_seqno, uint32_t& end_seqno);
  // The start of a request for TCP delivery: the last number delivered
  // (expected - 1), or 0 where that would be 0xFFFFFFFF, which the front
  // reads as "open".
  uint32_t get_tcp_start_seqno() const;
  // Called by the loss checker with the multicast-mode time since its last
  // call. A gap is given up in favour of the live traffic that grew last
  // (the cache's run, or a live region held) once that traffic has waited
  // GAP_GIVE_UP_MS of such time behind it, counted from the first check
  // that saw it and while the expected number stood: strays held meanwhile
  // count for nothing. The expected number moves to the smallest cached
  // number or to the start of the region, and what follows is delivered;
  // every copy held on the way up from the expected number to that start,
  // cached or apart, is delivered first, in order, so that only numbers
  // that never came or were dropped already are skipped, each range
  // with an ERROR line "lost [begin, end)", the ranges after the first
  // MAX_LOST_LINES in one line with their count, their numbers and the
  // span from the first one's begin to the last one's end. A move back
  // names the numbers it skips round the wrap. Nothing is given up for
  // isolated numbers, near or far: cached ones that stopped growing are set
  // apart, held regions that stopped growing are dropped here (named lost
  // at ERROR when they were live).
  void wait_gap(uint64_t elapsed_ms);

  // Forgets everything: waiting for a snapshot again, expecting 1. The
  // callbacks stay.
  void clear();

  bool is_snap_ready() const { return snap_ready_; }
  uint32_t get_expect_seqno() const { return expect_seqno_; }
  // Copies waiting, in the cache and in the hold.
  std::size_t cached_count() const { return cache_.size() + hold_.size(); }
  std::size_t held_count() const { return hold_.size(); }
  // Whether a copy of the number waits, in the cache or the hold.
  bool holds(uint32_t seqno) const { return cache_.contains(seqno) || hold_.contains(seqno); }
  // Whether a copy of the number waits apart from the stream, in the hold.
  bool holds_apart(uint32_t seqno) const { return hold_.contains(seqno); }
  // Whether a copy of the number waits as traffic a give-up delivers: in
  // the cache, set apart or in a live region, not as a one-off stray.
  bool holds_traffic(uint32_t seqno) const {
    return cache_.contains(seqno) || hold_.holds_traffic(seqno);
  }

 private:
  template <typename T, typename F>
  void deliver_in_order(T* d, const F& cb);
  // Caches a copy of d's packet under its number; first copy wins.
  template <typename T>
  void add_skip_package(uint8_t source, T* d);
  // Whether a number ahead of the expected one continues the stream.
  bool joins_stream(uint32_t seqno) const;
  bool admit(uint32_t seqno, bool stream);
  void cache_node(md_node_ptr node);
  void hold_node(md_node_ptr node);
  // Delivers the run of cached numbers that starts at the expected one,
  // taking in the held regions that the stream reaches.
  void try_flush();
  // Takes the live regions the expected number has reached (any, at the
  // snapshot's end) into the cache and notes where the next one starts. A
  // region that is not live stays apart: the stream's own copies win.
  void reach_hold(bool any = false);
  void take_region(int r);
  // Whether the cache's run is traffic that keeps coming, by the hold's
  // rule for a live region.
  bool stream_live() const;
  // Moves the cache's copies into the hold: isolated numbers near the
  // expected one that nothing followed.
  void set_stream_apart();
  // Delivers from numbers set apart when the expected number is one of
  // them; whether it did.
  bool follow_apart();
  // Where a gap given up now moves the expected number: the region r of
  // the hold, or the cache's smallest number when r is -1.
  bool give_up_target(int& r, uint32_t& end);
  // How long the target r (-1: the cache) has waited behind the gap: since
  // the first check that saw it, and no longer than the expected number
  // has stood.
  uint64_t waited(int r) const;
  // The next range a give-up toward end skips, once the copies held before
  // end have joined the cache; false when the expected number reached end.
  bool next_lost(int r, uint32_t from, uint32_t end, uint32_t& begin_seqno, uint32_t& end_seqno);
  // Skips to `to`: to region r when it starts there, else to the cache.
  void skip_to(int r, uint32_t end, uint32_t to);
  void give_up(int r, uint32_t end);
  void forget_region(const qmm_md_hold::dropped_region& g, const char* why);
  void deal_package(const md_node& node);

  bool snap_ready_ = false;
  uint32_t expect_seqno_ = 1;
  qmm_md_cache cache_;
  VADRO_MULTI_READ_FUNCTION multi_read_cb_;
  RETRANSMIT_READ_FUNCTION retransmit_read_cb_;
  vadro_zmt_decoder multi_decoder_;
  qm_decoder qm_decoder_;

  qmm_md_hold hold_;
  // The highest number cached, while the cache holds any.
  uint32_t stream_top_ = 0;
  // Once the expected number reaches reach_at_ a held region joins the
  // stream.
  bool reach_armed_ = false;
  uint32_t reach_at_ = 0;
  // Copies cached, and the hold's check at which the count last grew; since
  // the cache was last empty, the checks at which it grew and the time
  // since it last did.
  uint64_t stream_adds_ = 0;
  uint64_t stream_adds_seen_ = 0;
  uint64_t stream_growth_ = 0;
  uint32_t stream_growth_checks_ = 0;
  uint64_t stream_idle_ms_ = 0;
  // Whether a check found the cache holding copies since it was last
  // empty, and how long it has held them since.
  bool stream_seen_ = false;
  uint64_t stream_wait_ms_ = 0;
  // Before the snapshot's end: whether TCP frames were delivered (the
  // snapshot's end then never moves the expected number back).
  bool tcp_before_snap_ = false;
  // The expected number has stood at gap_seqno_ for gap_wait_ms_.
  bool gap_seen_ = false;
  uint32_t gap_seqno_ = 0;
  uint64_t gap_wait_ms_ = 0;

  log_limiter far_log_;
  log_limiter stray_log_;
  log_limiter full_log_;
  log_limiter alloc_log_;
};

}  // namespace vadro::quillmar
