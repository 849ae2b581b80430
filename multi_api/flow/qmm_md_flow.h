// Puts market data back into sequence-number order and hands each number
// once to its dealer: zmt packets from the multicast channels and
// retransmitted platform frames are held back until the snapshot has ended
// and then delivered in order; snapshot records pass straight through before
// that end, and TCP depth frames whenever they are not older than the
// expected number. Also says which numbers are missing (the loss checker,
// the TCP switch) and gives up a gap that nobody fills.
//
// A packet that arrives in order is delivered from the caller's decoder,
// without a copy or an allocation. Others are copied and replayed through
// the flow's own decoders, whose pointers a callback must not keep.
// Sequence numbers compare in serial arithmetic.
//
// The flow keeps, after every operation (md_flow_fuzz and the stream model
// test check it at every step):
// 1. Each number is delivered at most once, in order: the expected number
//    moves by delivering it, by a TCP frame, by the snapshot's end, or by a
//    give-up whose ERROR lines name exactly the numbers it skips.
// 2. A copy kept is delivered when the stream reaches its number, whatever
//    it was first taken for: a cached one at once, one held apart once the
//    expected number has stood at it through a check, two unless the
//    stream's own cache set it apart (a copy of the stream's own coming
//    meanwhile, even one late across channels, replaces it).
// 3. A give-up names no number lost of which it keeps the stream's copy: on
//    its way it delivers every copy of the stream's traffic (cached, set
//    apart, or a live run the flow may follow) and any other copy up to the
//    highest number cached, and, toward a region, up to FIRST_PART past
//    that (the stream's last numbers, cut from it by a loss) and what came
//    since the stream stopped up to FIRST_PART before the region (the
//    region's first part). It passes over one-off strays and numberings the
//    flow does not follow, even within the stream's reach: no stranger's
//    datagram is delivered for want of the stream's own.
// 4. A number is given up once a later number of traffic that keeps coming
//    has waited GAP_GIVE_UP_MS behind it, however many gaps stand before
//    it: while traffic keeps coming, every packet is delivered or named
//    lost within GAP_GIVE_UP_MS and a check of its arrival.
// 5. At most MAX_CACHED copies are kept; the cache admits copies while
//    its cost is at most CACHE_MAX_BYTES (a region the hold hands it adds
//    at most HOLD_MAX_BYTES more), and the hold's cost is at most
//    HOLD_MAX_BYTES; a copy over any is dropped with an ERROR, at most a
//    line a second.
//
// Where a copy waits: one that continues the stream (within REACH of the
// expected number or of the highest one cached, and at most MAX_AHEAD
// ahead) in the cache, and only those show numbers missing; anything else,
// and everything before the snapshot's end, in the hold (qmm_md_hold), by
// region. A held region joins the cache once the cache comes within REACH
// of it (a live one) or past it (two numbers or more; one alone a check
// later), with the times its numbers came. Strays away from the stream
// make room in the hold before one-offs near it. A copy of a number
// delivered in the last two checks (the other channel's), one at most REACH
// behind the expected number, and a retransmitted frame behind it are
// dropped without a word; other numbers behind it are held, where a restart
// of the numbering shows as traffic that keeps coming.
//
// Which traffic the flow follows: the stream comes at a check when a
// multicast packet was delivered in order or joined a live cache, or a TCP
// frame came. A live region opened no earlier than BORN_SLACK_MS before the
// stream last came is where the stream may have gone on (a renumbering,
// forward or back); one opened earlier, since the flow began following its
// numbering (the snapshot's end or the last jump), is another numbering.
// Another numbering is never taken into the cache, when the stream reaches
// it, passes it or stands at one of its copies, nor delivered by a give-up
// on its way; its next copies stay its own even within the stream's reach,
// the stream's own copy replaces one at its number, and its copies behind
// the expected number (where the stream's were delivered) are dropped with
// a WARNING, at most a line a second. While it grows it keeps only its
// newest LIVE_COUNT copies unless it lies within MAX_AHEAD ahead or may
// still be followed as a renumbering (below). Once the
// stream has been quiet for GAP_GIVE_UP_MS, another numbering that opened
// no more than LAG_SLACK_MS before the stream last came (the lagging
// channel brought the old numbering's last numbers after the exchange
// renumbered) and still comes is followed as a renumbering: the flow cannot
// tell it from a stranger while the stream is silent. A stranger's copy
// that comes at the expected number itself, as the stream catches up with
// its head, cannot be told from the stream's and is delivered. Gaps are
// given up toward the traffic that grew last: the cache's run, up to its highest
// number that has waited GAP_GIVE_UP_MS; or, once nothing came for the
// give-up time, the start of a region the flow may follow that still comes
// (grew within GAP_GIVE_UP_MS, one opened behind the expected number
// within RESTART_IDLE_MS) and has waited GAP_GIVE_UP_MS, or before it what
// has waited on its way (its first part). A move back names the numbers it
// skips round the wrap. The ranges after the first MAX_LOST_LINES of a check
// go in one line with their count, their numbers and the span from the
// first one's begin to the last one's end. A few numbers cached with
// nothing after them are no evidence of a gap: once they have not grown for
// the give-up time they are set apart in the hold, where the stream's own
// copies replace them, no newcomer evicts them and they age out STALE_MS
// later unless the stream reaches them or a give-up delivers them.
//
// One flow per API object, owned by it; every operation runs on the "api"
// event thread. The read callbacks must be set before anything is fed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "multi_api/flow/arrival_marks.h"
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
  static constexpr std::size_t HOLD_MAX_BYTES = std::size_t{64} << 20;
  // What the copies the cache admits may cost (qmm_md_cache::cost): a
  // kilobyte a copy at MAX_CACHED, so that big datagrams meet it first.
  static constexpr std::size_t CACHE_MAX_BYTES = std::size_t{256} << 20;
  // Multicast-mode time a later number waits behind a gap before the gap
  // is given up.
  static constexpr uint64_t GAP_GIVE_UP_MS = 5000;
  // Multicast-mode time after which a region of the hold that stopped
  // growing is dropped: longer than a give-up, so that a jump whose traffic
  // paused is still taken.
  static constexpr uint64_t STALE_MS = 2 * GAP_GIVE_UP_MS;
  // How long before the stream last came a region may have opened and
  // still be where the stream went on.
  static constexpr uint64_t BORN_SLACK_MS = 1000;
  // How long before the stream last came a region may have opened and
  // still be a renumbering once the stream has been quiet for the give-up
  // time: the lag of the other channel, at most its activity limit.
  static constexpr uint64_t LAG_SLACK_MS = 3000;
  // A region opened behind the expected number is a restart only while it
  // keeps coming: late copies of the other channel stop once the stream
  // does.
  static constexpr uint64_t RESTART_IDLE_MS = 1000;
  // How far below a region the flow goes to what came since the stream
  // stopped counts as its first part, cut from it by a loss.
  static constexpr uint32_t FIRST_PART = 64 * REACH;
  // Lost ranges a check names one by one; the rest in one line.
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
  // ahead that the flow may follow, else begin (nothing missing). end is
  // never below begin.
  void get_lost_seqno(uint32_t& begin_seqno, uint32_t& end_seqno);
  // The start of a request for TCP delivery: the last number delivered
  // (expected - 1), or 0 where that would be 0xFFFFFFFF, which the front
  // reads as "open".
  uint32_t get_tcp_start_seqno() const;
  // Called by the loss checker with the multicast-mode time since its last
  // call: delivers what the stream reached in the hold, gives gaps up, sets
  // isolated numbers apart and drops held regions that stopped growing
  // (named lost at ERROR when they were live), as the header says.
  void wait_gap(uint64_t elapsed_ms);

  // Forgets everything: waiting for a snapshot again, expecting 1. The
  // callbacks stay.
  void clear();

  bool is_snap_ready() const { return snap_ready_; }
  uint32_t get_expect_seqno() const { return expect_seqno_; }
  // Copies waiting, in the cache and in the hold, and what the hold's cost.
  std::size_t cached_count() const { return cache_.size() + hold_.size(); }
  std::size_t held_count() const { return hold_.size(); }
  std::size_t held_bytes() const { return hold_.bytes(); }
  std::size_t cached_bytes() const { return cache_.bytes(); }
  // Copies kept since construction, replacements included.
  uint64_t copies_kept() const { return kept_; }
  // Whether a copy of the number waits, in the cache or the hold.
  bool holds(uint32_t seqno) const { return cache_.contains(seqno) || hold_.contains(seqno); }
  // Whether a copy of the number waits apart from the stream, in the hold.
  bool holds_apart(uint32_t seqno) const { return hold_.contains(seqno); }
  // Whether a copy of the number waits as the stream's traffic, which the
  // next give-up delivers on its way: in the cache, set apart, or in a live
  // region the flow may follow.
  bool holds_traffic(uint32_t seqno) const {
    return cache_.contains(seqno) || hold_.holds_traffic(seqno, born_from(came_since_check()));
  }
  // The highest number cached, when the cache holds any.
  bool cached_top(uint32_t& top) const {
    top = stream_top_;
    return !cache_.empty();
  }

 private:
  // The ranges a check gives up, for its ERROR lines.
  struct lost_lines;

  template <typename T, typename F>
  void deliver_in_order(T* d, const F& cb);
  // A zmt packet at another number than the expected one, or before the
  // snapshot's end: s.
  void add_out_of_order(vadro_zmt_decoder* d, uint32_t s);
  // Keeps a copy of d's packet under its number: the first copy wins, but
  // for a copy that continues the stream or a live run, which replaces one
  // held apart. late: behind the expected number.
  template <typename T>
  void add_skip_package(uint8_t source, T* d, bool late);
  // Whether a number ahead of the expected one continues the stream.
  bool joins_stream(uint32_t seqno) const;
  bool admit(uint32_t seqno, bool stream, int len, bool replace);
  void cache_node(md_node_ptr node);
  void hold_node(md_node_ptr node, bool behind, bool late);
  // Delivers the run of cached numbers that starts at the expected one,
  // taking in the live regions that the stream reaches.
  void try_flush();
  // Takes the live regions the stream (the expected number, or the highest
  // one cached) has reached into the cache, and any region the expected
  // number reached when any, and notes where the next one starts.
  void reach_hold(bool any = false);
  void take_region(int r);
  // Whether the cache's run is traffic that keeps coming, by the hold's
  // rule for a live region.
  bool stream_live() const;
  // Moves the cache's copies into the hold: isolated numbers near the
  // expected one that nothing followed.
  void set_stream_apart();
  // Whether the stream came since the last check, and the hold time from
  // which a region opened is one the flow may follow.
  bool came_since_check() const;
  uint64_t born_from(bool came) const;
  bool may_follow(int r) const;
  // Live regions opened while the flow followed its numbering, before the
  // check's threshold: other numberings, which the stream never takes in.
  qmm_md_hold::others others() const { return {numbering_ms_, born_from_check_}; }
  bool may_renumber(int r) const;
  uint64_t lag_from() const;
  // Delivers the copy held at the expected number once it stood a check.
  void follow_held();
  // Gives the gap up toward a region the flow may follow.
  void give_up_to_region(lost_lines& lost);
  // Gives up the cache's gaps that a later number waited the time behind.
  void give_up_gaps(lost_lines& lost);
  // Walks up from the expected number to end, delivering what the header
  // says a give-up delivers and naming the rest lost, then takes region r
  // (-1: none) when it starts at end.
  // born: the hold time from which a region opened is the stream's.
  void walk(uint32_t end, int r, lost_lines& lost, uint64_t born);
  // Skips to `to`: to region r when it starts there, else to the cache.
  void skip_to(int r, uint32_t end, uint32_t to);
  void give_up(int r, uint32_t end);
  // Keeps only the newest copies of live regions the flow will not follow;
  // those within MAX_AHEAD ahead too when near.
  void trim_others(bool near);
  void forget_region(const qmm_md_hold::dropped_region& g, const char* why);
  void deal_package(const md_node& node);
  // What the next check compares with.
  void end_check();

  // What the in-order path reads comes first, together.
  bool snap_ready_ = false;
  // Once the expected number, or the highest cached, reaches reach_at_ a
  // held region joins the stream.
  bool reach_armed_ = false;
  uint32_t expect_seqno_ = 1;
  uint32_t reach_at_ = 0;
  qmm_md_cache cache_;
  VADRO_MULTI_READ_FUNCTION multi_read_cb_;
  RETRANSMIT_READ_FUNCTION retransmit_read_cb_;
  vadro_zmt_decoder multi_decoder_;
  qm_decoder qm_decoder_;

  qmm_md_hold hold_;
  // The highest number cached, while the cache holds any, and when the
  // cache's numbers came (hold time).
  uint32_t stream_top_ = 0;
  arrival_marks marks_;
  // Copies cached as they came, and the hold's check at which the count
  // last grew; since the cache was last empty, the checks at which it grew
  // and the time since it last did.
  uint64_t stream_adds_ = 0;
  uint64_t stream_adds_seen_ = 0;
  uint64_t stream_growth_ = 0;
  uint32_t stream_growth_checks_ = 0;
  uint64_t stream_idle_ms_ = 0;
  // Before the snapshot's end: whether TCP frames were delivered (the
  // snapshot's end then never moves the expected number back).
  bool tcp_before_snap_ = false;
  // The expected number at the end of the last check, the checks it stood
  // there before, and where it stood at the end of the one before: numbers
  // in between were delivered lately.
  uint32_t stood_at_ = 1;
  uint32_t stood_checks_ = 0;
  uint32_t recent_from_ = 1;
  // Since the last check: where the expected number stood, how far it moved
  // otherwise than by multicast packets in order (replays, retransmitted
  // frames), and whether a multicast packet was cached or a TCP frame came.
  uint32_t came_from_ = 1;
  uint32_t moved_otherwise_ = 0;
  bool zmt_cached_ = false;
  bool tcp_came_ = false;
  // Hold time of the interval in which the stream last came, the time it
  // has not come since, and the current check's threshold for regions it
  // may follow.
  uint64_t stream_came_ms_ = 0;
  uint64_t stream_quiet_ms_ = 0;
  uint64_t born_from_check_ = 0;
  // Hold time at which the flow began following its numbering: the
  // snapshot's end or the last jump to a region.
  uint64_t numbering_ms_ = 0;
  uint64_t kept_ = 0;

  log_limiter far_log_;
  log_limiter stray_log_;
  log_limiter full_log_;
  log_limiter alloc_log_;
};

}  // namespace vadro::quillmar
