// Puts market data back into sequence-number order and hands each number
// once to its dealer: zmt packets from the multicast channels, frames the
// front retransmits, and TCP depth frames the front delivers; snapshot
// records pass straight through before the snapshot's end. Says which
// numbers are missing (the loss checker) and asks for the front (the doubt
// callback: the channel set then asks it for TCP delivery) when the copies
// cannot settle where the stream goes.
//
// A packet that arrives in order is delivered from the caller's decoder,
// without a copy or an allocation. Others are copied and replayed through
// the flow's own decoders, whose pointers a callback must not keep.
// Sequence numbers compare in serial arithmetic.
//
// Terms:
// - E, the expected number: the next one to deliver.
// - continues the stream: lies at most REACH past E - 1 or past the
//   highest number cached, and at most MAX_AHEAD past E.
// - cache: copies that continue the stream. hold (qmm_md_hold): all other
//   copies, in runs of numbers at most REACH apart.
// - live: a run that grew at LIVE_CHECKS checks and holds LIVE_COUNT
//   numbers (traffic that keeps coming; one-off strays never are); the
//   cache is live likewise.
// - flowing: the stream came in order by multicast since the last check.
//   The stream came: it flowed, or a multicast copy was cached above the
//   cache's newest number (copies that fill gaps below do not count).
// - beside: a run past the stream's reach (beyond REACH above E - 1 or the
//   cache's top), or behind E, opened more than LAG_SLACK_MS before the
//   stream last came. It ran beside the stream: another
//   sender's, or copies of the stream that the stream passed by itself; a
//   new numbering opens as the old one stops.
// - late copy: a copy of a number the stream passed within LATE_MS.
//
// In every mode:
// 1. A copy at E is delivered, then what the cache holds from E on.
// 2. Behind E, a late copy is dropped; any other copy is held (a restart
//    shows there).
// 3. A copy that continues the stream is cached (the stream's own copy
//    replaces one held at its number), unless it is the next copy of a
//    live run held above the stream's newest number; any other is held
//    (first copy wins, but a copy held since more than LAG_SLACK_MS gives
//    way to one with other bytes: a stray that came ahead of the stream).
// 4. A live run joins the cache once the stream reaches it (its lowest number
//    continues the stream) at most LAG_SLACK_MS after that copy came, or
//    once a copy of the stream's own has the same bytes as the run's at
//    its number (the run was the stream's, seen first on a faster
//    channel), and at a check that finds it among the cache's numbers. A
//    run the stream reaches long after it came, or one whose
//    copy a copy of the stream's own contradicted (other bytes at its
//    number), is another sender's: it never joins, the stream's own copies
//    replace its copies one by one, and it is never followed.
// 5. A retransmitted frame is the front's copy of its number: delivered at
//    E, cached anywhere in the window ahead; elsewhere as a copy.
// 6. Before the snapshot's end every copy is held; at its end the flow
//    expects last_md_seqno + 1 and takes in the runs that reach it.
//
// Who decides where the stream goes, one at a time:
// - Multicast (the front not asked): the copies. The loss checker asks
//   retransmission for [E, the first number waiting ahead). The flow
//   doubts, and so asks for the front, when the live cache has waited
//   DOUBT_MS behind a gap (however fast retransmissions fill it: they
//   may fill it slower than the stream comes), or when the stream has been
//   quiet DOUBT_MS while a live run away from it that is not beside it
//   keeps coming and is DOUBT_MS old. Nothing is given up. A front asked
//   that is silent is asked again (through the doubt callback) at each
//   check it is, at most each FRONT_WAIT_MS: it may answer again.
// - Front (asked for TCP delivery, and not silent): the front's frames.
//   Each request is a delivery of its own, from the start asked (taken
//   inclusive or exclusive); its frames rise. A delivery's frame is judged
//   against that delivery's own frames, never another's:
//   - rising, behind E: multicast brought it first; dropped;
//   - rising, at E: delivered (a copy held there goes);
//   - rising, past E: the numbers between are the front's to skip: what
//     the flow holds of them is delivered (the cache, and the runs that
//     lead into the frame), the rest named lost; then the frame;
//   - going back (below the delivery's last frame; a first frame below the
//     start asked): the front's numbering went back, a restart: the flow
//     follows it, from the run held that leads into it, naming the move.
//   Multicast copies at E are still delivered, so that once multicast is
//   whole the channels carry the stream and the channel set hands back.
//   A live run away from the stream that keeps coming for FRONT_WAIT_MS
//   once the front answered, out of its frames' reach (out of the window,
//   or the front has had nothing new for FRONT_WAIT_MS), is foreign.
//   Nothing is given up by time.
// - Alone (no doubt callback; or the front silent: it sent nothing within
//   FRONT_WAIT_MS of being asked, or, once answered, nothing for
//   GAP_GIVE_UP_MS while the cache or a live run ahead waits; or a doubt the channel set left
//   unasked FRONT_WAIT_MS): the timing. A copy held at E where E stood two
//   checks, the stream's later copies cached, is delivered (the stream's
//   own copy had those checks to come). While the stream is not flowing, a
//   gap is given up once a number after it, in the live cache or in a live
//   run ahead (not beside), has waited GAP_GIVE_UP_MS: the numbers between
//   are delivered from the cache (and the hold within its span) or named
//   lost. Once the stream has been quiet GAP_GIVE_UP_MS, the flow follows
//   the live run away from it (not beside) that grew last: a renumbering.
//   It delivers the cache first, then names the move, and starts at the
//   run's first part (runs within FIRST_PART below it, not beside).
// Frames that come after the release, or never asked for: delivered at E,
// cached ahead, dropped behind.
//
// The flow keeps, after every operation (md_flow_fuzz and the world and
// stream models check it at every step):
// I1. Each number is delivered at most once, in order: E moves only by
//     delivering, and by skips and moves whose ERROR lines name exactly
//     the numbers passed.
// I2. No copy the stream's own ahead of E is freed before it is delivered
//     or passed by a skip that names it, except past a byte bound, with an
//     ERROR.
// I3. A skip names no number of which it holds the stream's copy.
// I4. While copies keep coming E moves: by delivery, by the front (asked
//     after DOUBT_MS), or alone by a give-up.
// I5. At most MAX_CACHED copies are kept; copies come into the cache
//     within CACHE_MAX_BYTES and into the hold within HOLD_MAX_BYTES; a run
//     that joins the cache brings what it cost in the hold, so the two
//     together stay within CACHE_MAX_BYTES + HOLD_MAX_BYTES.
//
// What the flow cannot tell:
// - another sender's copy at the very number the stream expects next, or
//   within REACH after the stream's newest number, or a run of another
//   sender's the stream reaches, is taken for the stream's;
// - alone, another sender's numbering that opens as the stream stops and
//   keeps coming is followed as a renumbering;
// - a restart to numbers the stream passed within LATE_MS is taken for
//   late copies until the front is asked or LATE_MS has passed; a
//   delivery's frame exactly at the start asked, or one after it, is taken
//   for the delivery's first; a restart to within REACH above the front's
//   last frame that no run held shows is taken for its earlier delivery
//   going on;
// - a front that lacks numbers and renumbers forward look alike: the
//   numbers it skips are named lost either way;
// - alone, a live run it did not follow, dropped once the numbering it
//   followed has come since, is judged beside that numbering: its copies
//   are dropped with a WARNING, not named lost.
//
// A run away from the stream that keeps growing, outside the window ahead,
// keeps while the stream comes only what came in the last GAP_GIVE_UP_MS;
// a run that stops growing goes STALE_MS later, with a WARNING.
//
// One flow per API object, owned by it; every operation runs on the "api"
// event thread. The read callbacks must be set before anything is fed in.
#pragma once

#include <array>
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
    silent,    // asked and sends nothing: the flow is alone
  };

  static constexpr uint32_t MAX_AHEAD = 1'000'000;
  static constexpr uint32_t REACH = qmm_md_hold::REACH;
  static constexpr std::size_t MAX_CACHED = 262'144;
  static constexpr std::size_t HOLD_MAX_BYTES = std::size_t{64} << 20;
  // What the copies the cache admits may cost (qmm_md_cache::cost): a
  // kilobyte a copy at MAX_CACHED, so that big datagrams meet it first.
  static constexpr std::size_t CACHE_MAX_BYTES = std::size_t{256} << 20;
  // Alone: the time a later number waits behind a gap before it is given
  // up, and the stream is quiet before the flow follows a renumbering.
  static constexpr uint64_t GAP_GIVE_UP_MS = 5000;
  // Time after which the flow asks for the front: a retransmission had
  // its round trip and its repeat by then.
  static constexpr uint64_t DOUBT_MS = 1000;
  // Time the front has to send its first frame once asked.
  static constexpr uint64_t FRONT_WAIT_MS = 1500;
  // A channel's lag: the old numbering's last copies may still come that
  // long after a new one opened. A run opened longer before the stream
  // last came ran beside it.
  static constexpr uint64_t LAG_SLACK_MS = 3000;
  // A copy of a number the stream passed within this time is a late one
  // (the lag of a channel, up to it); a run that stopped growing goes after
  // it.
  static constexpr uint64_t LATE_MS = 2 * GAP_GIVE_UP_MS;
  static constexpr uint64_t STALE_MS = LATE_MS;
  // How far below a run it follows the flow looks for its first part, cut
  // from it by a loss (a burst the exchange's groups may lose).
  static constexpr uint32_t FIRST_PART = 64 * REACH;
  // Lost ranges a skip names one by one; the rest in one line.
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
  // Without it the flow is alone: it never waits for the front.
  void set_doubt_callback(const DOUBT_FUNCTION& doubt) { doubt_cb_ = doubt; }

  // A zmt market-data packet from a channel. True when it carries the
  // stream: delivered, cached, a late copy, or any copy before the
  // snapshot's end; false for a copy held away from the stream.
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

  // The front was just asked for TCP delivery from get_tcp_start_seqno(),
  // and released from it.
  void on_front_asked();
  void on_front_released();
  front_state front() const { return front_; }
  bool in_doubt() const { return doubt_; }
  // Asked for TCP delivery, and sent nothing within FRONT_WAIT_MS.
  bool front_silent() const { return front_ == front_state::silent; }

  // begin: E; end, once the snapshot has ended, the smallest cached
  // number, else the start of the nearest live run held ahead, else begin
  // (nothing missing). end is never below begin.
  void get_lost_seqno(uint32_t& begin_seqno, uint32_t& end_seqno);
  // The start of a request for TCP delivery: one before the last number
  // delivered (E - 2), so that the front's first frame, a number delivered
  // already, shows that it answers; never 0xFFFFFFFF, which the front
  // reads as "open".
  uint32_t get_tcp_start_seqno() const;
  // Called by the loss checker at every check with the time since its last
  // call: keeps the flow's time, and gives gaps up, follows a renumbering
  // and enters or leaves doubt, as the header says.
  void wait_gap(uint64_t elapsed_ms);

  // Forgets everything: waiting for a snapshot again, expecting 1, the
  // front not asked. The callbacks stay.
  void clear();

  bool is_snap_ready() const { return snap_ready_; }
  uint32_t get_expect_seqno() const { return expect_seqno_; }
  // Copies waiting, in the cache and in the hold, and what they cost.
  std::size_t cached_count() const { return cache_.size() + hold_.size(); }
  std::size_t held_count() const { return hold_.size(); }
  std::size_t held_bytes() const { return hold_.bytes(); }
  std::size_t cached_bytes() const { return cache_.bytes(); }
  // Copies kept since construction, replacements included.
  uint64_t copies_kept() const { return kept_; }
  // Whether a copy of the number waits, in the cache or the hold.
  bool holds(uint32_t seqno) const { return cache_.contains(seqno) || hold_.contains(seqno); }
  // The highest number cached, when the cache holds any.
  bool cached_top(uint32_t& top) const {
    top = stream_top_;
    return !cache_.empty();
  }

 private:
  // The ranges a skip passes, for its ERROR lines.
  struct lost_lines;
  // How a TCP frame stands to its delivery.
  enum class frame_kind { rising, back };

  template <typename T, typename F>
  void deliver_in_order(T* d, const F& cb);
  // The stream's own copy d reached a number a live run may hold.
  template <typename T>
  void reach_held(T* d);
  template <typename T>
  static bool same_bytes(const md_node& node, T* d);
  // A zmt packet at another number than E, or before the snapshot's end.
  bool add_out_of_order(vadro_zmt_decoder* d, uint32_t s);
  // Keeps a copy of d's packet: cached when `stream`, else held. False
  // when it could not be kept.
  template <typename T>
  bool add_skip_package(uint8_t source, T* d, bool stream);
  bool admit(uint32_t seqno, bool stream, int len);
  // Holds d's packet away from the stream, as the header says.
  void hold_copy(vadro_zmt_decoder* d);
  void cache_node(md_node_ptr node);
  void hold_node(md_node_ptr node);
  // Whether a number ahead of E continues the stream.
  bool continues(uint32_t seqno) const;
  // Delivers the run of cached numbers that starts at E.
  void try_flush();
  // Live runs the stream reaches join the cache, and what they bring is
  // delivered.
  void join_reached();
  // Takes run r into the cache, from `from` on (the rest stays held).
  void take_region(int r) { take_region(r, expect_seqno_); }
  void take_region(int r, uint32_t from);
  // What the in-order path needs to know of the hold: whether a live run
  // lies ahead, and the lowest number of those.
  void arm();
  // Whether run r's lowest copy came at most LAG_SLACK_MS ago.
  bool fresh(int r) const;
  bool cache_live() const;
  bool alone() const;
  uint64_t stream_quiet_ms() const { return hold_.clock_ms() - stream_came_ms_; }
  bool front_engaged() const {
    return front_ == front_state::waiting || front_ == front_state::answered;
  }
  bool beside(int r) const;
  // A live run that keeps coming, not beside the stream.
  bool may_follow(int r) const;
  bool ahead_in_window(int r) const;
  // A live run waits ahead in the window.
  bool live_ahead() const;
  // Whether a copy of seqno, behind E, is a late one.
  bool late(uint32_t seqno) const;
  // The stream starts at `at`: the REACH numbers before it count as
  // passed lately.
  void restart_passed(uint32_t at);
  frame_kind judge(uint32_t s);
  // A live run held has s among its numbers or within REACH above them.
  bool restart_shown(uint32_t s) const;
  // Run r stopped growing before copies within REACH of s came (none
  // came: it stopped growing).
  bool gave_way(int r, uint32_t s) const;
  // Walks from E up to `end`, delivering the cache and the held copies
  // that `held` (a region bit mask) or the cache's span lets through,
  // naming the rest.
  void walk(uint32_t end, uint32_t held, lost_lines& lost);
  // The runs that lead into `to` from below, by bit.
  uint32_t leading_into(uint32_t to) const;
  // The runs a give-up delivers on its way, by bit: those ahead in the
  // window that are neither beside the stream nor foreign.
  uint32_t on_the_way() const;
  // The front's frame s goes back: the stream follows it.
  void follow_front(uint32_t s, lost_lines& lost);
  // Moves E to run r's lowest number, naming the numbers passed, and takes
  // the run in.
  void move_to(int r, lost_lines& lost);
  void give_up(lost_lines& lost);
  void trim_away();
  const char* doubt_reason() const;
  // Marks foreign the runs away from the stream that the front's frames
  // leave aside.
  void judge_away();
  void forget_region(const qmm_md_hold::dropped_region& g, const char* why);
  void deal_package(const md_node& node);
  static void log_lost(const char* where, const lost_lines& lost);
  // What the next check compares with.
  void end_check();

  // What the in-order path reads comes first, together.
  bool snap_ready_ = false;
  // A live run lies ahead: once E - 1 comes within REACH of join_low_, it
  // joins the cache.
  bool ahead_armed_ = false;
  uint32_t expect_seqno_ = 1;
  uint32_t join_low_ = 0;
  qmm_md_cache cache_;
  VADRO_MULTI_READ_FUNCTION multi_read_cb_;
  RETRANSMIT_READ_FUNCTION retransmit_read_cb_;
  vadro_zmt_decoder multi_decoder_;
  qm_decoder qm_decoder_;

  qmm_md_hold hold_;
  DOUBT_FUNCTION doubt_cb_;
  // The highest number cached, while the cache holds any, and when its
  // numbers came.
  uint32_t stream_top_ = 0;
  arrival_marks marks_;
  // Since the last check, a multicast copy was cached above the cache's
  // top.
  bool rose_ = false;
  // A multicast copy was cached since the last check; the checks at which
  // one was since the cache was last empty.
  bool cache_grew_ = false;
  uint32_t cache_checks_ = 0;
  // E at the last check, and how far it moved since otherwise than by
  // multicast copies in order: the stream flowed when the two differ.
  uint32_t came_from_ = 1;
  uint32_t moved_otherwise_ = 0;
  // Checks at whose end E stood where the check before left it.
  uint32_t stood_checks_ = 0;
  // The hold time the stream last came.
  uint64_t stream_came_ms_ = 0;
  // Where E stood at each check lately: which numbers the stream passed.
  arrival_marks passed_;
  uint32_t late_floor_ = 0;
  // Before the snapshot's end: whether TCP frames were delivered (the
  // snapshot's end then never moves E back).
  bool tcp_before_snap_ = false;
  // The front, and its deliveries: the starts asked whose first frame is
  // still to come, oldest first, and the last frame seen.
  static constexpr uint8_t MAX_PENDING = 8;
  front_state front_ = front_state::none;
  uint64_t front_quiet_ms_ = 0;
  // Time the front has answered this delivery.
  uint64_t answered_ms_ = 0;
  std::array<uint32_t, MAX_PENDING> starts_{};
  uint8_t pending_ = 0;
  bool tracking_ = false;
  uint32_t front_last_ = 0;
  // Asked after the front had sent nothing for FRONT_WAIT_MS: the next frame
  // that does not continue the last one opens the new delivery.
  bool fresh_ = false;
  // The front's delivery went back to numbers behind E while it was not the
  // front's word (released, asked again): its frames behind E stay its
  // restart until one reaches E.
  bool behind_ = false;
  // Doubt, and how long it has waited for the front unasked.
  bool doubt_ = false;
  uint64_t unasked_ms_ = 0;
  uint64_t kept_ = 0;

  log_limiter far_log_;
  log_limiter stray_log_;
  log_limiter full_log_;
  log_limiter alloc_log_;
};

}  // namespace vadro::quillmar
