// A stream of depth frames (message 13) written to one non-blocking socket
// for the simulated front's feed: N records a frame, frame seqnos rising by
// one from a start, at a given rate or as fast as the socket takes them,
// for a number of frames, a duration, or until stopped.
//
// Frames go out in batches of about batch_bytes (BATCH_BYTES unless set),
// each handed to the socket in as few sends as it takes. Unless records are
// made live, the batch is encoded once and only patched per frame (the
// header's seqno and, when asked, a send stamp in every record), so
// encoding never limits the speed. The report carries the front's own
// figures: when the first and the last byte went out and the CPU time of
// the feeding thread meanwhile, so that a run limited by the front shows. The stamp is CLOCK_MONOTONIC nanoseconds as an unsigned
// 64-bit big-endian number at a given byte offset of each record's wire
// image, taken when its batch is first handed to the socket.
//
// A batch, once started, is always written to its end, so the peer never
// sees a cut frame, however the feed ends. The owner calls pump() from its
// event loop; the feed never blocks. It does not own the socket.
//
// A feed may first send frames kept from before (a front's frames again for
// a subscription that resumes or restarts), as they are and as fast as the
// socket takes them; the rate then counts from the first new frame. Each
// new frame written whole may be kept in a frame_history.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sim_front/depth_maker.h"
#include "tools/sim_front/frame_history.h"
#include "tools/sim_front/frame_writer.h"

namespace vadro::quillmar {

class depth_feed {
 public:
  using clock = std::chrono::steady_clock;

  static constexpr int BATCH_BYTES = 256 * 1024;

  struct options {
    int records_per_frame = 1;  // 1..198
    // Frames per second; 0: as fast as the socket takes them.
    double rate = 0;
    // 0: no count limit; the frames sent again count too.
    uint64_t frames = 0;
    std::chrono::milliseconds duration{0};  // 0: no time limit
    uint32_t first_seqno = 1;               // of the first new frame
    // Byte offset of the stamp inside each record's 326-byte wire image,
    // 0..318; -1: no stamp.
    int stamp_offset = -1;
    // Instrument ids of the records, in turn; empty: "IF2612".
    std::vector<std::string> instruments;
    // The maker the records' values come from, so that they go on from
    // the feeds before; null: one of the feed's own, starting afresh. Not
    // owned; touched only in the constructor and pump(), and must not be
    // used otherwise meanwhile.
    depth_maker* market = nullptr;
    // Fresh records for every frame (prices walk, volumes rise, clock
    // time); costs encoding per frame.
    bool live = false;
    // Bytes of one batch (whole frames, at least one).
    int batch_bytes = BATCH_BYTES;
    // Where each new frame is kept once written whole, and where the
    // frames sent again come from; null: nowhere. Not owned; touched only
    // in pump() and abandon(), and must not change otherwise meanwhile.
    frame_history* history = nullptr;
    // The kept frames numbered again_from and up, below again_end, go first,
    // as frame_history::copy_some gives them for instruments; none when
    // again_end is not above again_from.
    uint32_t again_from = 0;
    uint32_t again_end = 0;
  };

  // What has been written: whole frames only.
  struct report {
    uint64_t frames = 0;
    uint64_t records = 0;
    uint64_t bytes = 0;
    uint64_t frames_again = 0;  // of frames: those of options::again
    bool running = false;
    // CLOCK_MONOTONIC ns of the first and of the latest send that took
    // bytes; 0 before the first.
    uint64_t first_send_ns = 0;
    uint64_t last_send_ns = 0;
    // CPU time of the feeding thread from its first batch to its latest
    // pump: with the span above, how busy the front was.
    uint64_t cpu_ns = 0;
  };

  enum class state {
    idle,     // nothing due before next_due(), or a new batch not allowed
    blocked,  // the socket is full: call again when writable
    done,     // finished; nothing more will be written
    failed,   // the socket failed; the feed is done
  };

  // Empty when the options are usable, else why not.
  static std::string check(const options& opts);

  // opts must pass check(). The duration counts from the first batch and
  // the rate from the first new one, so the first frame always goes out
  // (unless stopped first).
  explicit depth_feed(options opts);

  // Writes what is due to fd. may_start false: finishes the batch under
  // way but starts none (other bytes wait for the socket).
  state pump(int fd, bool may_start);
  // No batch after the one under way.
  void stop() { stopped_ = true; }
  // The socket is gone: ends the feed at once, counting the whole frames
  // of a batch under way that were written.
  void abandon();
  // A batch is partly written.
  bool mid_batch() const { return sent_ < pending_; }
  // When the next frame at the rate is due, for a pump() that returned
  // idle; max() when the feed waits for nothing but the socket or the
  // other bytes before it.
  clock::time_point next_due() const;
  const report& progress() const { return report_; }

 private:
  // Lays out the next batch of count new frames and stamps it.
  void prepare(int count);
  // The next batch of at most count frames sent again; false when none is
  // left.
  bool prepare_again(uint64_t count);
  // New frames that may start now.
  uint64_t due(clock::time_point now) const;

  // Counts the whole frames written of the batch and drops it.
  void close_batch();
  bool limit_reached(clock::time_point now) const;

  options opts_;
  int frame_len_;
  int batch_cap_;  // frames in a full batch
  bool started_ = false;
  clock::time_point start_;
  clock::time_point deadline_;
  bool rate_started_ = false;
  clock::time_point rate_start_;  // of the first new frame
  uint64_t queued_ = 0;  // new frames put in batches so far
  uint32_t next_seqno_;
  uint32_t batch_seqno_ = 0;  // of the batch's first new frame
  bool stopped_ = false;
  bool ended_ = false;
  uint64_t cpu_start_ns_ = 0;

  std::string batch_;
  const char* out_ = nullptr;  // the batch under way: batch_ or again_.bytes
  std::size_t pending_ = 0;    // bytes of the batch to write
  std::size_t sent_ = 0;
  // Frames sent again: the next number to look at, how many were put in
  // batches, the batch under way when it is of them, and whether any is
  // left.
  uint32_t again_next_ = 0;
  uint64_t again_queued_ = 0;
  frame_history::frames again_;
  bool batch_again_ = false;
  bool again_left_ = false;
  report report_;

  // The next record of the feed's next instrument in turn.
  void make(depth_market_data_field* out);

  depth_maker own_maker_;
  depth_maker* maker_;                // own_maker_ or options::market
  std::vector<std::size_t> turn_;     // the instruments' indices in *maker_
  std::size_t next_in_turn_ = 0;
  frame_writer writer_;
  std::vector<depth_market_data_field> records_;  // one frame's worth
};

}  // namespace vadro::quillmar
