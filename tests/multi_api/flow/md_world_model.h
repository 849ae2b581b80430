// A randomized run of the world (md_world.h) over the envelope the flow
// claims: channel B behind A by any of ENVELOPE_LAG_STEPS (0 to beyond a
// channel's activity limit), bursts lost on one channel of 64, 65, 100,
// 300 and 2,000 numbers and on both, a channel that stops for good or for a
// while, independent losses on both, quiet spells (heartbeats go on),
// renumberings forward, back and to 1 while a channel lags, far strays,
// and, when the front answers, another sender's numbering beside the
// stream or just ahead of it. A third group brings the stream without
// delay.
//
// The front is of one kind a run (front_kind): as the simulated one, slow
// (1.5 s), in batches 1.1 s apart, starting TCP delivery at the number
// asked, keeping 50 numbers, lacking one number in 50, renumbering while it
// delivers, asked again before its first delivery ends, its session dropped
// mid-delivery, silent, or no front at all (the flow alone). The world
// checks its rules after every operation; the run ends with a steady tail
// after which, when the front answers, every number sent must have been
// delivered (or named lost, where the front lacks it and no copy came).
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include "tests/multi_api/flow/md_world.h"

namespace vadro::quillmar::test {

// How the front behaves in a run.
enum class front_kind : uint8_t {
  answers,        // as the simulated front: 0.1 s, every frame at once, after the number asked
  slow,           // 1.5 s behind: multicast resumes faster than TCP
  batched,        // releases its frames every 1.1 s
  inclusive,      // TCP delivery from the number asked
  short_history,  // keeps the last 50 numbers of its numbering
  lacks,          // never had one number in 50
  renumbers,      // the exchange renumbers while it delivers
  asked_again,    // released and asked again while frames of a delivery are queued
  dropped,        // the session drops mid-delivery, and logs in again
  silent,         // answers nothing
  alone,          // no front: the flow without a doubt callback
};

inline const char* front_kind_name(front_kind k) {
  switch (k) {
    case front_kind::answers: return "answers";
    case front_kind::slow: return "slow 1.5 s";
    case front_kind::batched: return "batched 1.1 s";
    case front_kind::inclusive: return "inclusive";
    case front_kind::short_history: return "keeps 50";
    case front_kind::lacks: return "lacks 1 in 50";
    case front_kind::renumbers: return "renumbers while delivering";
    case front_kind::asked_again: return "asked again";
    case front_kind::dropped: return "session dropped";
    case front_kind::silent: return "silent";
    case front_kind::alone: return "alone";
  }
  return "?";
}

inline constexpr front_kind FRONT_KINDS[] = {
    front_kind::answers,     front_kind::slow,      front_kind::batched,
    front_kind::inclusive,   front_kind::short_history, front_kind::lacks,
    front_kind::renumbers,   front_kind::asked_again, front_kind::dropped,
    front_kind::silent,      front_kind::alone};
inline constexpr int FRONT_KIND_COUNT = static_cast<int>(sizeof FRONT_KINDS / sizeof(front_kind));

class md_world_model {
 public:
  // The other channel's lag, in steps of 100 ms: 0.1, 1, 2, 2.5, 2.9 and 5 s.
  static constexpr int ENVELOPE_LAG_STEPS[] = {1, 10, 20, 25, 29, 50};
  static constexpr int LAGS = static_cast<int>(sizeof ENVELOPE_LAG_STEPS / sizeof(int));
  static constexpr uint32_t BURSTS[] = {64, 65, 100, 300, 2'000};
  static constexpr int TAIL = 150;
  static constexpr int MIN_PHASE = 80;

  struct shape {
    int lag;
    bool answers;
    front_kind kind;
  };
  // The seed's lag and front, round the envelope: every LAGS seeds cover
  // every lag; one seed in four has a front that answers nothing.
  static shape of(uint64_t seed) {
    const bool answers = (seed / LAGS) % 4 != 3;
    return {ENVELOPE_LAG_STEPS[seed % LAGS], answers,
            answers ? front_kind::answers : front_kind::silent};
  }
  // The seed's lag, with a front of the kind given.
  static shape of(uint64_t seed, front_kind kind) {
    return {ENVELOPE_LAG_STEPS[seed % LAGS],
            kind != front_kind::silent && kind != front_kind::alone, kind};
  }

  md_world_model(uint64_t seed, std::function<std::string()> take_log)
      : seed_(seed), rng_(seed), shape_(of(seed)), world_(options(shape_), std::move(take_log)) {}
  // tweak, when given, changes the world's options the kind made.
  md_world_model(uint64_t seed, std::function<std::string()> take_log, front_kind kind,
                 const std::function<void(md_world::options&)>& tweak = {})
      : seed_(seed),
        rng_(seed),
        shape_(of(seed, kind)),
        world_(options(shape_, tweak), std::move(take_log)) {}

  // Plays `steps` steps and the tail; "" when every rule held, else the
  // seed and the first rule broken.
  std::string run(int steps) {
    md_world& w = world_;
    const uint32_t first = chance(0.5) ? pick(25'000, 60'000) : pick(60'000, 300'000'000);
    w.renumber(first);
    low_ = first;
    high_ = first + 200'000;
    // Some traffic before the snapshot's end, which covers part of it.
    const int before = static_cast<int>(pick(0, 10));
    for (int i = 0; i < before; ++i) {
      w.send(pick(1, 4));
      w.step();
    }
    w.snap_end(w.next() - 1 - pick(0, static_cast<uint32_t>(before)));
    phase_left_ = static_cast<int>(pick(MIN_PHASE, 300));
    for (int i = 0; i < steps && w.failure().empty(); ++i) play_step();
    // The tail: the exchange flows on whole, strays and all stop.
    for (int c = 0; c < 3; ++c) w.resume(c);
    for (int i = 0; i < TAIL && w.failure().empty(); ++i) {
      w.send(rate_);
      w.step();
    }
    if (down_left_ > 0) w.reconnect();
    w.run(40, 0);
    // A front that lacks numbers leaves those nobody else brought to be
    // named lost.
    const bool lacking =
        shape_.kind == front_kind::short_history || shape_.kind == front_kind::lacks;
    const uint64_t left = lacking ? w.unsettled() : w.undelivered();
    if (w.failure().empty() && shape_.answers && left != 0) {
      w.fail(std::to_string(left) + " numbers never delivered");
    }
    return w.failure().empty() ? "" : "seed " + std::to_string(seed_) + " (lag " +
                                          std::to_string(shape_.lag * 100) + " ms, front " +
                                          front_kind_name(shape_.kind) + "): " + w.failure();
  }

  const md_world& world() const { return world_; }
  const shape& form() const { return shape_; }
  struct counts {
    uint64_t bursts = 0;
    uint64_t stops = 0;
    uint64_t renumberings = 0;
    uint64_t quiet = 0;
    uint64_t strays = 0;
    uint64_t second = 0;
    // Driven events of the front's kind.
    uint64_t front_renumberings = 0;
    uint64_t asked_again = 0;
    uint64_t drops = 0;
  };
  const counts& seen() const { return counts_; }

 private:
  static md_world::options options(const shape& s,
                                   const std::function<void(md_world::options&)>& tweak = {}) {
    md_world::options o;
    o.delays = {0, s.lag, 0};
    o.front_answers = s.kind != front_kind::silent && s.kind != front_kind::alone;
    o.wired = s.kind != front_kind::alone;
    o.front_latency = s.kind == front_kind::slow ? 15 : 1;
    // A delivery asked again is still under way when it comes in batches.
    o.front_batch = s.kind == front_kind::batched || s.kind == front_kind::asked_again ? 11 : 0;
    o.front_inclusive = s.kind == front_kind::inclusive;
    o.front_keeps = s.kind == front_kind::short_history ? 50 : 0;
    o.front_lacks_one_in = s.kind == front_kind::lacks ? 50 : 0;
    // When the front answers, a number waits for it at most the doubt, the
    // front's first frame and a check or two, or the silence limit and a
    // set's check; on its own, the give-up time.
    o.due_steps = static_cast<int>(qmm_md_flow::GAP_GIVE_UP_MS / md_world::STEP_MS) + 5;
    // Another sender's copy that comes at the very number the stream
    // expects next cannot be told apart: the second numbering ahead runs
    // only as fast as the stream, so that the stream never overtakes it.
    if (tweak) tweak(o);
    return o;
  }

  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  uint32_t pick(uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_);
  }

  // What the front's kind adds to a step: a renumbering while it delivers,
  // a release and a new ask, a drop of the session and the login after it.
  void front_events() {
    md_world& w = world_;
    switch (shape_.kind) {
      case front_kind::renumbers:
        if (w.tcp_delivering() && !renumbered_in_tcp_ && chance(0.1)) {
          renumber();
          renumbered_in_tcp_ = true;
          ++counts_.front_renumberings;
        }
        if (!w.tcp_delivering()) renumbered_in_tcp_ = false;
        break;
      case front_kind::asked_again:
        if (reask_in_ > 0) {
          if (--reask_in_ == 0) w.ask_front();
        } else if (w.tcp_delivering() && w.front_backlog() > 0 && chance(0.1)) {
          w.release_front();
          reask_in_ = static_cast<int>(pick(1, 5));
          ++counts_.asked_again;
        }
        break;
      case front_kind::dropped:
        if (down_left_ > 0) {
          if (--down_left_ == 0) w.reconnect();
        } else if (w.tcp_delivering() && chance(0.05)) {
          w.drop_session();
          down_left_ = static_cast<int>(pick(5, 30));
          ++counts_.drops;
        }
        break;
      default:
        break;
    }
  }

  void play_step() {
    md_world& w = world_;
    front_events();
    if (quiet_left_ > 0) {
      --quiet_left_;
    } else if (--phase_left_ <= 0) {
      next_phase();
    }
    if (chance(0.02)) rate_ = pick(1, 6);
    if (quiet_left_ == 0) {
      // Losses: single on either channel or both, bursts on one channel.
      if (chance(0.03)) w.lose(static_cast<int>(pick(0, 1)), pick(1, 3));
      if (chance(0.005)) {
        w.lose(0, 1);
        w.lose(1, 1);
      }
      if (chance(0.004)) {
        w.lose(static_cast<int>(pick(0, 1)), BURSTS[pick(0, 4)]);
        ++counts_.bursts;
      }
      w.send(rate_);
    }
    // Strays far away, one-offs.
    if (chance(0.1)) {
      w.stranger(0x80000000u + pick(0, 0x2FFFFFFF), static_cast<int>(pick(0, 1)));
      ++counts_.strays;
    }
    if (second_left_ > 0) {
      --second_left_;
      for (uint32_t k = 0; k < second_rate_; ++k) {
        w.stranger(second_next_++, 0, md_world::STRANGER + 1);
        ++counts_.second;
      }
    }
    w.step();
  }

  void next_phase() {
    md_world& w = world_;
    phase_left_ = static_cast<int>(pick(MIN_PHASE, 300));
    for (int c = 0; c < 2; ++c) w.resume(c);
    const uint32_t what = pick(0, 9);
    if (what <= 2) {
      // Quiet up to 9 s.
      quiet_left_ = static_cast<int>(pick(5, 90));
      ++counts_.quiet;
    } else if (what <= 5) {
      renumber();
    } else if (what == 6) {
      // A channel stops, for good or for this phase.
      w.stop(static_cast<int>(pick(0, 1)));
      ++counts_.stops;
    } else if (what == 7 && (shape_.answers || w.options_in_force().strangers_alone) &&
               second_left_ == 0) {
      // Another sender's numbering, far away or just ahead of the stream
      // (as fast as the stream, which then never overtakes it).
      second_left_ = static_cast<int>(pick(50, 300));
      if (chance(0.5)) {
        second_next_ = 0xC0000000u + pick(0, 0x2FFFFFFF);
        second_rate_ = pick(1, 5);
      } else {
        second_next_ = w.next() + pick(4 * qmm_md_flow::REACH, 2'000);
        second_rate_ = 6;
        rate_ = 6;
      }
    }
  }

  void renumber() {
    md_world& w = world_;
    const uint32_t how = pick(0, 2);
    uint32_t to = 0;
    if (how == 0 && w.next() > 100'000) {
      to = 1;
    } else if (how == 1 && w.next() > 2'000'000) {
      to = w.next() - pick(1'000'000, 2'000'000);
    } else {
      to = w.next() + pick(qmm_md_flow::REACH + 1, 5'000'000);
    }
    // Epochs never meet: the new one starts away from every number sent.
    if (to < high_ && to + 200'000 > low_) to = high_ + pick(100'000, 1'000'000);
    if (to < low_) low_ = to;
    w.renumber(to);
    if (to + 200'000 > high_) high_ = to + 200'000;
    ++counts_.renumberings;
  }

  uint64_t seed_;
  std::mt19937_64 rng_;
  shape shape_;
  md_world world_;
  counts counts_;
  int phase_left_ = 0;
  int quiet_left_ = 0;
  uint32_t rate_ = 3;
  int second_left_ = 0;
  uint32_t second_next_ = 0;
  uint32_t second_rate_ = 1;
  uint32_t low_ = 0xFFFFFFFFu;
  uint32_t high_ = 0;
  bool renumbered_in_tcp_ = false;
  int reask_in_ = 0;
  int down_left_ = 0;
};

}  // namespace vadro::quillmar::test
