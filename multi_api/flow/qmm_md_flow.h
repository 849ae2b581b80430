// Puts market data back into sequence-number order and hands each number
// once to its dealer: zmt packets from the multicast channels and
// retransmitted platform frames are held back until the snapshot has ended
// and then delivered in order; snapshot records pass straight through before
// that end, and TCP depth frames as the front's word on the stream. Says
// which numbers are missing (the loss checker), asks the front for TCP
// delivery when the multicast copies cannot settle what the stream is (the
// doubt callback), and gives a gap up only where the front cannot deliver.
//
// A packet that arrives in order is delivered from the caller's decoder,
// without a copy or an allocation. Others are copied and replayed through
// the flow's own decoders, whose pointers a callback must not keep.
// Sequence numbers compare in serial arithmetic.
//
// The flow keeps, after every operation (md_flow_fuzz and the stream
// models check it at every step):
// 1. Each number is delivered at most once, in order: the expected number
//    moves by delivering it, by the front's frames, by the snapshot's end,
//    or by a give-up or a move of the front whose ERROR lines name exactly
//    the numbers it skips.
// 2. No copy ahead of the expected number within MAX_AHEAD is freed before
//    it is delivered, replaced by a better copy of its number, or passed by
//    the front's word or a give-up, except past a byte bound, with an ERROR.
// 3. A give-up names no number lost of which it keeps the stream's copy.
// 4. While copies keep coming, the expected number moves within
//    GAP_GIVE_UP_MS and a check: by delivery, by the front (asked after
//    DOUBT_MS), or, where the front cannot deliver, by a give-up.
// 5. At most MAX_CACHED copies are kept; the cache's cost stays within
//    CACHE_MAX_BYTES (a region the hold hands it adds at most HOLD_MAX_BYTES
//    more), the hold's within HOLD_MAX_BYTES.
//
// Where a copy waits:
// - at the expected number: delivered at once;
// - behind it: dropped when it is a late copy (a number the stream passed
//   within LATE_MS; in the LATE_MS after the snapshot's end or a move back,
//   one at most REACH behind where it started) or a retransmitted frame at
//   most RECENT_BEHIND behind; held otherwise (a restart shows there: the
//   other channel's copies from before the snapshot's end are held and go
//   without a word once they stop);
// - ahead, continuing the stream (within REACH of the expected number or of
//   the highest one cached, at most MAX_AHEAD ahead): in the cache, the
//   stream's; only cached numbers show numbers missing. But the next copy of
//   a live run held above the stream's newest number is that run's;
// - anything else, and everything before the snapshot's end: in the hold
//   (qmm_md_hold), by run, away from the stream.
//
// How a held copy comes to the stream:
// - a copy of the stream's own at its number, in order or not, replaces
//   it; one with the same bytes brings its whole run along (the run is the
//   stream's, seen first on a faster channel);
// - a retransmitted frame at its number replaces it;
// - at the snapshot's end, the runs the released stream reaches join it;
// - numbers set apart (see below) join again once the stream goes past;
// - a TCP frame that the flow follows back brings along the held run that
//   leads into it;
// - a copy held at the expected number, with the stream's own later copies
//   cached, once a front that answered has been quiet FRONT_WAIT_MS (it
//   lacks that number);
// - when the front is released, a live run held from the expected number
//   on, its newest copy within REACH (it kept pace with the front's
//   frames: the faster channel's run, held apart since a burst it lost);
// - on its own (no doubt callback, or the front sent nothing within
//   FRONT_WAIT_MS of being asked): a run the stream's cache went past joins
//   it (one number alone after a check's grace), a copy held at the
//   expected number is delivered once it stood a check or two, and a
//   give-up may follow a run.
//
// Doubt: the stream cannot go on by itself when a number cached has waited
// DOUBT_MS, a copy held apart stood DOUBT_MS at the expected number, or a
// live run away from the stream grew while the stream has been quiet for
// DOUBT_MS. On entering doubt the flow calls the doubt callback (the channel
// set then asks the front for TCP delivery); in_doubt() says whether it
// lasts.
//
// The front's TCP frames come in the front's order, from the start asked
// (get_tcp_start_seqno, one before the last number delivered, so that the
// first answer shows that the front answers). A frame behind the expected
// number from this numbering on came first by multicast: dropped. One at or
// past it is delivered, the copies cached on the way first and the numbers
// it skips named lost. One that goes back (more than REACH before the
// front's last, or behind this numbering's start) is the front's restart,
// or shows that the flow followed traffic the front does not send: the
// flow follows it back, naming the move.
//
// Give-ups: a number is given up once a later number of traffic that keeps
// coming (the cache's run, or a live run held ahead that the flow may
// follow) has waited GAP_GIVE_UP_MS behind it, while no front is engaged
// (asked and not found silent: its frames are the stream, and one that
// answered and is quiet says the stream has nothing new) and the stream
// did not come in order by multicast since the last check (it fills the
// way itself). On its own, once the stream has been quiet for the give-up
// time, the flow follows the live run that grew last (the busiest on a
// tie, then the one opened last) of those that keep coming and opened at
// most LAG_SLACK_MS before the stream last came; on its way it delivers the cache, the live runs
// and, below the run, what waits there as its first part. A move back
// names the numbers it skips round the wrap; the ranges after the first
// MAX_LOST_LINES of a move go in one line with their count, their numbers
// and the span. A few numbers cached with nothing after them are no
// evidence of a gap: once they have not grown for the give-up time they
// are set apart in the hold, where the stream's own copies replace them.
//
// What the flow cannot tell:
// - another sender's copy that comes at the very number the stream expects
//   next, or within REACH after the stream's newest number (it joins the
//   cache, as in a pause when it starts just after the stream's last), is
//   delivered as the stream's;
// - on its own, another sender's numbering that opened as the stream
//   stopped and keeps coming is followed as a renumbering; one within the
//   numbers the stream passed in the last LATE_MS is taken for late copies
//   and, in a pause longer than LATE_MS, then looks opened as the stream
//   stopped;
// - a restart to a number the stream passed within LATE_MS is taken for
//   late copies until LATE_MS has passed.
//
// A run away from the stream that keeps growing, outside the window ahead,
// keeps while the stream moves only what came in the last GAP_GIVE_UP_MS
// (its start, when the stream goes on there, comes after the stream
// stops); a run that stops growing goes STALE_MS later, with a WARNING (an
// ERROR when the flow was on its own, where it may have been the stream's).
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
  // Called on entering doubt, with what the flow waits on.
  using DOUBT_FUNCTION = std::function<void(const char* why)>;

  // Where the front stands since it was last asked for TCP delivery.
  enum class front_state : uint8_t {
    none,      // not asked, or released
    waiting,   // asked, nothing yet
    answered,  // sent a frame since asked
    silent,    // sent nothing within FRONT_WAIT_MS of being asked
  };

  static constexpr uint32_t MAX_AHEAD = 1'000'000;
  static constexpr uint32_t REACH = qmm_md_hold::REACH;
  static constexpr uint32_t RECENT_BEHIND = 65'536;
  static constexpr std::size_t MAX_CACHED = 262'144;
  static constexpr std::size_t HOLD_MAX_BYTES = std::size_t{64} << 20;
  // What the copies the cache admits may cost (qmm_md_cache::cost): a
  // kilobyte a copy at MAX_CACHED, so that big datagrams meet it first.
  static constexpr std::size_t CACHE_MAX_BYTES = std::size_t{256} << 20;
  // Time a later number waits behind a gap before the gap is given up,
  // where the front does not deliver it.
  static constexpr uint64_t GAP_GIVE_UP_MS = 5000;
  // Time after which the flow asks the front: a retransmission had its
  // round trip and its repeat by then.
  static constexpr uint64_t DOUBT_MS = 1000;
  // Time the front has to send its first frame once asked.
  static constexpr uint64_t FRONT_WAIT_MS = 1500;
  // On its own the flow follows only a run opened at most this long before
  // the stream last came: the lag of the other channel, which may bring the
  // old numbering's last numbers after the exchange renumbered. One that
  // ran beside the stream longer is another sender's.
  static constexpr uint64_t LAG_SLACK_MS = 3000;
  // Time after which a region of the hold that stopped growing is dropped:
  // longer than a give-up, so that a jump whose traffic paused is still
  // taken. Runs away from a moving stream keep what came within it.
  static constexpr uint64_t STALE_MS = 2 * GAP_GIVE_UP_MS;
  // A copy of a number the stream passed within this time is a late copy
  // (the other channel's, lagging up to it); one of a number passed earlier
  // is held, where a restart shows.
  static constexpr uint64_t LATE_MS = GAP_GIVE_UP_MS;
  // A region opened behind the expected number is a restart only while it
  // keeps coming.
  static constexpr uint64_t RESTART_IDLE_MS = 1000;
  // How far below a region the flow goes to what waits there as its first
  // part, cut from it by a loss.
  static constexpr uint32_t FIRST_PART = 64 * REACH;
  // Lost ranges a move names one by one; the rest in one line.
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
  // Without it the flow is on its own: it never waits for the front.
  void set_doubt_callback(const DOUBT_FUNCTION& doubt) { doubt_cb_ = doubt; }

  // A zmt market-data packet from a channel. True when it carries the
  // stream: delivered, kept as the stream's, a late copy of a number
  // delivered, or any copy before the snapshot's end; false for traffic
  // away from the stream.
  bool add(vadro_zmt_decoder* d);
  // A retransmitted platform frame (message 22).
  void add(qm_decoder* d);
  // A snapshot frame (message 10): delivered at once before the snapshot's
  // end, dropped with a WARNING after it.
  void on_snap(qm_decoder* d);
  // The snapshot's end (message 11): the flow expects last_md_seqno + 1 and
  // releases what it holds from there. A second end is logged and ignored.
  void on_snap_end(const end_snap_md_field& f);
  // A depth frame over TCP (message 13), by the rules of the header.
  void on_tcp_md(qm_decoder* d);

  // The front was asked for TCP delivery from get_tcp_start_seqno(), and
  // released from it.
  void on_front_asked();
  void on_front_released();
  front_state front() const { return front_; }
  bool in_doubt() const { return doubt_; }

  // begin: the expected number; end, once the snapshot has ended, the
  // smallest cached number, else past the copy held apart at the expected
  // number, else the start of the nearest live region held ahead, else
  // begin (nothing missing). end is never below begin.
  void get_lost_seqno(uint32_t& begin_seqno, uint32_t& end_seqno);
  // The start of a request for TCP delivery: one before the last number
  // delivered (expected - 2), so that the front's first frame, a number
  // delivered already, shows that it answers; never 0xFFFFFFFF, which the
  // front reads as "open".
  uint32_t get_tcp_start_seqno() const;
  // Called by the loss checker at every check with the time since its last
  // call: delivers what the stream reached, gives gaps up, sets isolated
  // numbers apart, drops held regions that stopped growing, and enters or
  // leaves doubt, as the header says.
  void wait_gap(uint64_t elapsed_ms);

  // Forgets everything: waiting for a snapshot again, expecting 1, the
  // front not asked. The callbacks stay.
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
  // Whether a copy of the number waits as traffic that keeps coming, which
  // a give-up delivers on its way: in the cache, set apart, or in a live
  // region that did not run beside the stream (another sender's, passed
  // unless it lies within the stream's reach).
  bool holds_traffic(uint32_t seqno) const {
    if (cache_.contains(seqno)) return true;
    const int r = hold_.holding(seqno);
    return r >= 0 && hold_.holds_traffic(seqno) && (hold_.is_apart(r) || !ran_beside(r));
  }
  // The highest number cached, when the cache holds any.
  bool cached_top(uint32_t& top) const {
    top = stream_top_;
    return !cache_.empty();
  }

 private:
  // The ranges a move gives up, for its ERROR lines.
  struct lost_lines;

  template <typename T, typename F>
  void deliver_in_order(T* d, const F& cb);
  template <typename T>
  void confirm_held(T* d);
  template <typename T>
  static bool same_bytes(const md_node& node, T* d);
  // A zmt packet at another number than the expected one, or before the
  // snapshot's end: s.
  bool add_out_of_order(vadro_zmt_decoder* d, uint32_t s);
  // Keeps a copy of d's packet under its number, as the header says. True
  // when the copy is the stream's.
  template <typename T>
  bool add_skip_package(uint8_t source, T* d);
  // Whether a number ahead of the expected one continues the stream.
  bool joins_stream(uint32_t seqno) const;
  bool admit(uint32_t seqno, bool stream, int len, bool replace);
  void cache_node(md_node_ptr node);
  void hold_node(md_node_ptr node, bool behind);
  // Delivers the run of cached numbers that starts at the expected one.
  void try_flush();
  // Frees the hold's copies the stream went past; notes whether a region
  // lies ahead.
  void free_passed();
  void take_region(int r);
  // Whether the cache's run is traffic that keeps coming, by the hold's
  // rule for a live region.
  bool stream_live() const;
  // Moves the cache's copies into the hold: isolated numbers near the
  // expected one that nothing followed.
  void set_stream_apart();
  // Whether the stream came since the last check.
  bool came_since_check() const;
  // No doubt callback, or a front that sent nothing once asked.
  bool on_own() const { return !doubt_cb_ || front_ == front_state::silent; }
  // Asked and not found silent: the front's frames are the stream, and a
  // front that answered and is quiet says the stream has nothing new.
  bool front_engaged() const {
    return front_ == front_state::waiting || front_ == front_state::answered;
  }
  void heard_front();
  bool may_follow(int r) const;
  // Whether region r opened more than LAG_SLACK_MS before the stream last
  // came: it ran beside the stream.
  bool ran_beside(int r) const;
  // The live regions that ran beside the stream, by bit: other senders'.
  uint32_t others() const;
  // Whether the stream passed seqno, behind the expected number, within
  // LATE_MS: a copy of it is a late one.
  bool delivered_lately(uint32_t seqno) const;
  // The stream starts again at `at`: numbers up to `behind` behind it
  // count as passed lately for LATE_MS.
  void restart_passed(uint32_t at, uint32_t behind);
  // Delivers the copy held at the expected number when the header says.
  void follow_held();
  // Gives the gap up toward a region the flow may follow.
  void give_up_to_region(lost_lines& lost);
  // Gives up the cache's gaps that a later number waited the time behind.
  void give_up_gaps(lost_lines& lost);
  // Walks up from the expected number to end, delivering what the header
  // says a give-up delivers and naming the rest lost, then takes region r
  // (-1: none) when it starts at end.
  void walk(uint32_t end, int r, lost_lines& lost);
  // Skips to `to`: to region r when it starts there, else to the cache.
  void skip_to(int r, uint32_t end, uint32_t to);
  void give_up(int r, uint32_t end);
  // The front's frame s goes back, or lies behind this numbering: moves the
  // expected number to it, delivering what the header says.
  void follow_front(uint32_t s, lost_lines& lost);
  // Walks up to s delivering the cached copies on the way and naming the
  // numbers none stands for; the hold's copies on the way go.
  void advance_to(uint32_t s, lost_lines& lost);
  // Keeps only what runs away from the stream, outside its window ahead,
  // brought in the last keep_ms.
  void trim_away(uint64_t keep_ms);
  // Whether the stream cannot go on by itself, and why.
  const char* doubt_reason() const;
  void forget_region(const qmm_md_hold::dropped_region& g, const char* why);
  void deal_package(const md_node& node);
  static void log_lost(const char* where, const lost_lines& lost);
  // What the next check compares with.
  void end_check(uint64_t elapsed_ms);

  // What the in-order path reads comes first, together.
  bool snap_ready_ = false;
  // While a region is held ahead, each copy delivered in order is compared
  // with the one held at its number.
  bool ahead_armed_ = false;
  uint32_t expect_seqno_ = 1;
  qmm_md_cache cache_;
  VADRO_MULTI_READ_FUNCTION multi_read_cb_;
  RETRANSMIT_READ_FUNCTION retransmit_read_cb_;
  vadro_zmt_decoder multi_decoder_;
  qm_decoder qm_decoder_;

  qmm_md_hold hold_;
  DOUBT_FUNCTION doubt_cb_;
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
  // The expected number at the end of the last check, and the checks and
  // the time it stood there.
  uint32_t stood_at_ = 1;
  uint32_t stood_checks_ = 0;
  uint64_t stood_ms_ = 0;
  // Where the expected number stood at each check since the snapshot's end
  // or the last move back: which numbers the stream passed lately.
  arrival_marks passed_;
  uint32_t late_floor_ = 0;
  // Since the last check: where the expected number stood, how far it moved
  // otherwise than by multicast packets in order (replays, retransmitted
  // frames), and whether a multicast packet was cached or a TCP frame came.
  uint32_t came_from_ = 1;
  uint32_t moved_otherwise_ = 0;
  bool zmt_cached_ = false;
  bool tcp_came_ = false;
  // The time the stream has not come, and the hold time it last came.
  uint64_t stream_quiet_ms_ = 0;
  uint64_t stream_came_ms_ = 0;
  // The last number this numbering's deliveries started after: the
  // snapshot's last, or the number before the last move's target.
  uint32_t numbering_from_ = 0;
  // The front: where it stands, the time since its last frame (or the
  // ask), and its last TCP frame.
  front_state front_ = front_state::none;
  uint64_t front_quiet_ms_ = 0;
  uint32_t front_at_ = 0;
  bool doubt_ = false;
  uint64_t kept_ = 0;

  log_limiter far_log_;
  log_limiter stray_log_;
  log_limiter full_log_;
  log_limiter alloc_log_;
  log_limiter away_log_;
};

}  // namespace vadro::quillmar
