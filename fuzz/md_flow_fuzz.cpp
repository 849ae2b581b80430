// The sequencing flow under random sequences of multicast packets,
// retransmitted and TCP frames, snapshot records and ends, gap ageing,
// jumps of the numbering, stray floods, quiet spells, the front asked and
// released, a doubt callback or none, and clears; and under the stream
// model (md_stream_model.h, the flow on its own) and in the world with the
// front (md_world_model.h), which check their own rules at every step.
// After every operation, between clears, the flow keeps what the world
// model checks of it whatever comes in:
// - nothing but TCP frames before the snapshot's end, and every delivery
//   from the flow's own copy is the copy it kept for its number;
// - each number is delivered at most once and in order: the expected
//   number moves only by delivering it, by the snapshot's end, or by a
//   skip or move whose ERROR lines name exactly the numbers passed (one
//   line a range, the rest in one line with their count and span), as the
//   world's named() takes them; a move back names the numbers passed round
//   the wrap;
// - the lost range never ends below its begin nor shows a gap before the
//   snapshot's end, and the copies kept stay within their bounds: count,
//   the cache's bytes and the hold's.
//
// Input: records of 5 bytes, an op byte and a 32-bit operand (big-endian).
// Numbers are mostly near the expected one (the operand's low 16 bits as a
// signed offset), sometimes anywhere (the whole operand).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/log/log_common.h"
#include "multi_api/flow/qmm_md_flow.h"
#include "tests/multi_api/flow/md_packets.h"
#include "tests/multi_api/flow/md_stream_model.h"
#include "tests/multi_api/flow/md_world_model.h"

namespace {

using vadro::quillmar::end_snap_md_field;
using vadro::quillmar::qm_decoder;
using vadro::quillmar::qmm_md_flow;
using vadro::quillmar::vadro_zmt_decoder;

// Every level on, so the log lines are built too; the give-up lines are
// read back.
FILE* const log_file = [] {
  FILE* f = std::tmpfile();
  if (f == nullptr) std::abort();
  vadro::log::log_common::get_instance()->set_log_file(0, f);
  vadro::log::log_common::get_instance()->set_log_level(0, "all");
  return f;
}();

std::string take_log() {
  auto* common = vadro::log::log_common::get_instance();
  common->lock();
  std::fflush(log_file);
  std::string out;
  std::rewind(log_file);
  for (int c; (c = std::fgetc(log_file)) != EOF;) out += static_cast<char>(c);
  std::rewind(log_file);
  if (ftruncate(fileno(log_file), 0) != 0) std::abort();
  common->unlock();
  return out;
}

using vadro::quillmar::test::lost_lines;
using vadro::quillmar::test::lost_range;

// A check's give-up lines; lines out of form are a broken property.
lost_lines parse_lost(const std::string& log) {
  lost_lines out = vadro::quillmar::test::parse_lost(log);
  if (!out.ok) std::abort();
  return out;
}

struct state {
  qmm_md_flow flow;
  // The marker of the copy cached for each number, until delivered.
  std::unordered_map<uint32_t, uint16_t> first_copy;
  uint16_t next_marker = 1;
  bool adding = false;
  uint32_t adding_seqno = 0;
  uint16_t adding_marker = 0;
  // What one operation delivered, in order.
  std::vector<uint32_t> delivered;
  state() {
    flow.set_read_callback(
        [this](const vadro_zmt_decoder* d) {
          if (!flow.is_snap_ready()) std::abort();
          on_delivery(d->get_seqno());
          check_copy(d->get_seqno(), d->get_md_topicid());
        },
        [this](const qm_decoder* d) {
          if (d->get_msgid() == 10) return;  // snapshot records carry no order
          if (d->get_msgid() == 22) {
            if (!flow.is_snap_ready()) std::abort();
            check_copy(d->get_seqno(), 0);
          }
          on_delivery(d->get_seqno());
        });
  }

  // The flow has moved past the number before handing it over.
  void on_delivery(uint32_t seqno) {
    if (flow.get_expect_seqno() != seqno + 1) std::abort();
    delivered.push_back(seqno);
  }

  // A number comes out as the copy being added (in order) or as the copy
  // that was cached for it. A cached copy dropped unseen (a stray, or one
  // older than the snapshot) may leave a stale note: the added copy wins
  // then.
  void check_copy(uint32_t seqno, uint16_t marker) {
    auto it = first_copy.find(seqno);
    if (adding && adding_seqno == seqno && adding_marker == marker) {
      if (it != first_copy.end()) first_copy.erase(it);
      return;
    }
    if (it == first_copy.end() || it->second != marker) std::abort();
    first_copy.erase(it);
  }

  // Adds through the flow, noting the copy when the flow kept it and
  // still holds it: a new number, or a copy that replaces one held.
  template <typename D>
  void add(D* d, uint32_t seqno, uint16_t marker) {
    adding = true;
    adding_seqno = seqno;
    adding_marker = marker;
    const uint64_t before = flow.copies_kept();
    flow.add(d);
    if (flow.copies_kept() != before && flow.holds(seqno)) first_copy[seqno] = marker;
    adding = false;
  }

  // A loss check; returns what it logged.
  std::string wait_gap(uint64_t ms) {
    // A note of a copy no longer held is stale: a later copy of its number
    // is noted anew when kept.
    for (auto it = first_copy.begin(); it != first_copy.end();) {
      it = flow.holds(it->first) ? std::next(it) : first_copy.erase(it);
    }
    flow.wait_gap(ms);
    return take_log();
  }

  void reset() {
    flow.clear();
    first_copy.clear();
    wire(false);
  }

  // With a doubt callback the flow waits for the front when in doubt,
  // until the front is silent or left unasked; without, it is alone.
  void wire(bool doubt) {
    if (doubt) {
      flow.set_doubt_callback([](const char*) {});
    } else {
      flow.set_doubt_callback(nullptr);
    }
  }

  // The bounds of what the flow keeps, and of the range it asks for.
  void check_bounds() {
    uint32_t begin = 0;
    uint32_t end = 0;
    flow.get_lost_seqno(begin, end);
    if (static_cast<int32_t>(end - begin) < 0) std::abort();
    if (!flow.is_snap_ready() && begin != end) std::abort();
    if (flow.cached_count() > qmm_md_flow::MAX_CACHED) std::abort();
    if (flow.held_bytes() > qmm_md_flow::HOLD_MAX_BYTES) std::abort();
    if (flow.cached_bytes() > qmm_md_flow::CACHE_MAX_BYTES) std::abort();
  }

  void zmt(uint32_t seqno) {
    const uint16_t marker = next_marker++;
    if (next_marker == 0) next_marker = 1;
    const auto bytes = vadro::quillmar::test::zmt_packet(seqno, marker);
    vadro_zmt_decoder d;
    if (d.decode(bytes.data(), 20) != 20) std::abort();
    add(&d, seqno, marker);
  }

  // Retransmitted frames carry marker 0 (they have no topic).
  void frame(uint16_t msgid, uint32_t seqno) {
    const auto bytes = vadro::quillmar::test::platform_frame(msgid, seqno);
    qm_decoder d;
    if (d.decode(bytes.data(), 12) != 12) std::abort();
    if (msgid == 10) {
      flow.on_snap(&d);
    } else if (msgid == 13) {
      flow.on_tcp_md(&d);
    } else {
      add(&d, seqno, 0);
    }
  }
};

// Checks one operation's deliveries: they run on from the expected number
// the operation found, `pre`, one by one. Where it may jump, the snapshot's
// end or a clear moves it once, anywhere; a skip or move the flow names
// (named_ok) moves it as often as it names a range, each range exactly the
// numbers between one delivery and the next, as the world's named() reads
// them.
void check_run(state* s, uint32_t pre, bool may_jump, bool named_ok, const std::string& log) {
  const lost_lines lost = named_ok ? parse_lost(log) : lost_lines{};
  std::size_t skips = 0;
  unsigned long long rest_numbers = 0;
  bool moved = false;
  uint32_t at = pre;
  auto skip = [&](uint32_t to) {
    if (!may_jump) std::abort();
    if (named_ok) {
      if (skips < lost.named.size()) {
        if (lost.named[skips].begin != at || lost.named[skips].end != to) std::abort();
      } else {
        // Within the rest: from its begin, up to its end.
        if (skips == lost.named.size() && lost.more_range.begin != at) std::abort();
        if (skips - lost.named.size() + 1 == lost.more && lost.more_range.end != to) std::abort();
        rest_numbers += to - at;
      }
      ++skips;
    } else if (moved) {
      std::abort();
    }
    moved = true;
  };
  for (const uint32_t seqno : s->delivered) {
    if (seqno != at) skip(seqno);
    at = seqno + 1;
  }
  const uint32_t expect = s->flow.get_expect_seqno();
  if (expect != at) {
    // Nothing delivered after the last move.
    if (!s->delivered.empty() && !named_ok) std::abort();
    skip(expect);
  }
  if (named_ok && (skips != lost.named.size() + lost.more || rest_numbers != lost.more_numbers)) {
    std::abort();
  }
}

// A scene played on a fresh flow, step by step, each step checked as
// above; what it delivers and the ranges it names lost are collected.
struct scene {
  state* s;
  std::vector<uint32_t> all;
  std::vector<lost_range> lost;

  explicit scene(state* st) : s(st) { s->reset(); }

  template <typename F>
  void packets(F&& f, bool may_jump = false) {
    const uint32_t pre = s->flow.get_expect_seqno();
    s->delivered.clear();
    f();
    check_run(s, pre, may_jump, false, "");
    done();
  }

  void check() {
    const uint32_t pre = s->flow.get_expect_seqno();
    s->delivered.clear();
    const std::string log = s->wait_gap(100);
    check_run(s, pre, true, true, log);
    const lost_lines l = parse_lost(log);
    lost.insert(lost.end(), l.named.begin(), l.named.end());
    if (l.more != 0) lost.push_back(l.more_range);
    done();
  }

  void end_snapshot(uint32_t last) {
    packets(
        [&] {
          end_snap_md_field f;
          f.last_md_seqno = static_cast<int32_t>(last);
          s->flow.on_snap_end(f);
        },
        true);
  }

  void done() {
    all.insert(all.end(), s->delivered.begin(), s->delivered.end());
    s->delivered.clear();
    take_log();
    s->check_bounds();
  }
};

// Far ahead of the stream and of where it jumps: strays that no give-up
// passes.
constexpr uint32_t STRAYS_AHEAD = 0x40000000;

// A stream of 1 to 4 packets a check with up to MAX_REGIONS / 2 - 1 one-off
// strays a check around it (as many before it at every check, or that many
// and then that many after it, by turns), or up to 7 pairs of strays a
// check from when it is live; it may pause for one check. Before the
// snapshot's end, or after a jump far ahead. Traffic that fills the hold's
// slots, checked step by step.
void stray_flood(state* st, uint32_t arg) {
  const uint32_t rate = 1 + (arg & 3);
  const bool pairs = ((arg >> 2) & 1) != 0;
  const uint32_t strays = pairs ? (arg >> 3) & 7 : (arg >> 3) & 15;
  const uint32_t place = (arg >> 7) & 15;
  const bool pause = ((arg >> 11) & 1) != 0;
  const bool jump = ((arg >> 12) & 1) != 0;
  const bool turn = ((arg >> 13) & 1) != 0;
  const uint32_t first = arg & 0xFFFFC000u;
  static_assert(15 < vadro::quillmar::qmm_md_hold::MAX_REGIONS / 2);
  scene sc(st);
  uint32_t next = first;
  uint32_t stray = 0;
  int checks = 0;
  auto check = [&] {
    const bool stream = !(pause && checks == 6);
    const uint32_t flood = pairs && checks < 4 ? 0 : strays;
    const uint32_t before = place < flood ? place : flood;
    const uint32_t at = turn && checks % 2 == 1 ? flood - before : before;
    sc.packets([&] {
      for (uint32_t k = 0; k <= flood; ++k) {
        if (k == at && stream) {
          for (uint32_t n = 0; n < rate; ++n) st->zmt(next++);
        }
        if (k == flood) break;
        st->zmt(stray);
        if (pairs) st->zmt(stray + 1);
        stray += 4096;
      }
    });
    sc.check();
    ++checks;
  };
  if (!jump) {
    stray = first + STRAYS_AHEAD;
    for (int i = 0; i < 12; ++i) check();
    sc.end_snapshot(first - 1);
    for (int i = 0; i < 10; ++i) check();
  } else {
    sc.end_snapshot(first - 1);
    for (int i = 0; i < 5; ++i) {
      sc.packets([&] {
        for (int n = 0; n < 5; ++n) st->zmt(next++);
      });
      sc.check();
    }
    next += 0x10000000;
    stray = next + STRAYS_AHEAD;
    while (checks < 70) check();
  }
}

// The stream goes quiet for up to 25 s while strays come, then loses one
// number and goes on; the copy of the lost number comes within 3 s,
// retransmitted or late.
void quiet_then_loss(state* st, uint32_t arg) {
  const int quiet = static_cast<int>(arg & 0xFF);
  const int every = 1 + static_cast<int>((arg >> 8) & 31);
  const uint32_t strays = 1 + ((arg >> 13) & 7);
  const uint32_t rate = 1 + ((arg >> 16) & 3);
  const int late = static_cast<int>((arg >> 18) & 31);
  const bool retransmitted = ((arg >> 23) & 1) != 0;
  const uint32_t first = arg & 0xFF000000u;
  scene sc(st);
  sc.end_snapshot(first - 1);
  uint32_t next = first;
  for (int i = 0; i < 5; ++i) {
    sc.packets([&] {
      for (int n = 0; n < 5; ++n) st->zmt(next++);
    });
    sc.check();
  }
  uint32_t stray = first + STRAYS_AHEAD;
  for (int i = 0; i < quiet; ++i) {
    if (i % every == 0) {
      sc.packets([&] {
        for (uint32_t k = 0; k < strays; ++k) {
          st->zmt(stray);
          stray += 4096;
        }
      });
    }
    sc.check();
  }
  const uint32_t loss = next++;
  for (int i = 0; i < 60; ++i) {
    sc.packets([&] {
      for (uint32_t n = 0; n < rate; ++n) st->zmt(next++);
      if (i == late) {
        if (retransmitted) {
          st->frame(22, loss);
        } else {
          st->zmt(loss);
        }
      }
    });
    sc.check();
  }
}

// A loss with 1 to 4 numbers after it, a quiet spell of 6 to 9 s, with up
// to two far strays a check (one-offs or a pair) from then on, then the
// lost number's copy (retransmitted, a late datagram, over TCP) or a jump
// far ahead.
void apart_then_copy(state* st, uint32_t arg) {
  const uint32_t after = 1 + (arg & 3);
  const int quiet = 60 + static_cast<int>((arg >> 2) & 31);
  const uint32_t strays = (arg >> 7) & 3;
  const uint32_t how = (arg >> 9) & 3;
  const uint32_t first = arg & 0xFFFF0000u;
  scene sc(st);
  sc.end_snapshot(first - 1);
  sc.packets([&] {
    for (uint32_t k = 1; k <= after; ++k) st->zmt(first + k);
  });
  uint32_t stray = first + STRAYS_AHEAD;
  auto strays_now = [&] {
    if (strays == 0) return;
    st->zmt(stray);
    if (strays >= 2) st->zmt(stray + (strays == 2 ? 1 : 0x01000000u));
    stray += 4096;
  };
  for (int i = 0; i < quiet; ++i) {
    sc.packets(strays_now);
    sc.check();
  }
  if (how < 3) {
    sc.packets([&] {
      if (how == 0) st->frame(22, first);
      if (how == 1) st->zmt(first);
      if (how == 2) st->frame(13, first);
    });
    sc.check();
    sc.check();
    return;
  }
  const uint32_t to = first + 0x10000000u;
  uint32_t next = to;
  for (int i = 0; i < 60; ++i) {
    sc.packets([&] {
      strays_now();
      for (int k = 0; k < 5; ++k) st->zmt(next++);
    });
    sc.check();
  }
}

// A model's broken rule, with its seed, goes to the error stream first:
// the report of a crash says what broke.
void model_failed(const std::string& failure) {
  if (failure.empty()) return;
  std::fprintf(stderr, "model: %s\n", failure.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static state* s = new state();
  s->reset();
  take_log();
  for (size_t i = 0; i + 5 <= size; i += 5) {
    const uint8_t op = data[i];
    const uint32_t arg = (uint32_t{data[i + 1]} << 24) | (uint32_t{data[i + 2]} << 16) |
                         (uint32_t{data[i + 3]} << 8) | data[i + 4];
    const uint32_t expect = s->flow.get_expect_seqno();
    const bool ready = s->flow.is_snap_ready();
    const uint32_t near = expect + static_cast<uint32_t>(static_cast<int16_t>(arg & 0xFFFF));
    const uint32_t seqno = (op & 0x80) ? arg : near;
    s->delivered.clear();
    bool may_jump = false;
    bool gave_up = false;
    std::string gap_log;
    switch (op & 0x0F) {
      case 0:
      case 1:
      case 2:
        s->zmt(seqno);
        break;
      case 3:
        s->frame(22, seqno);
        break;
      case 4:
        // The front's frame: after the snapshot's end its moves are named,
        // and the front's word passes what the flow held on the way; before
        // it, it goes where it says.
        s->frame(13, seqno);
        gap_log = take_log();
        may_jump = true;
        gave_up = ready;
        break;
      case 5:
        s->frame(10, seqno);
        break;
      case 6: {
        end_snap_md_field f;
        f.last_md_seqno = static_cast<int32_t>(seqno);
        s->flow.on_snap_end(f);
        may_jump = !ready;
        break;
      }
      case 7:
        gap_log = s->wait_gap(arg & 0x3FFF);
        may_jump = gave_up = true;
        break;
      case 8:
        // A clear, the front asked or released, the doubt callback set
        // (the channel set asks the front) or taken away (the flow alone).
        if ((arg & 0xFF) == 0) {
          s->reset();
        } else if ((arg & 0x300) == 0x100) {
          s->flow.on_front_asked();
        } else if ((arg & 0x300) == 0x200) {
          s->flow.on_front_released();
        } else if ((arg & 0x300) == 0x300) {
          s->wire((arg & 0x400) != 0);
        }
        may_jump = (arg & 0xFF) == 0;
        break;
      case 10: {
        // The numbering jumps: traffic 1 to 8 packets a check at a number
        // anywhere for 6 s of checks, each packet and check checked.
        const uint32_t to = (op & 0x80) ? arg : expect + ((arg & 0x0FFFFFFF) << 4);
        const uint32_t per = 1 + ((arg >> 28) & 7);
        uint32_t next = to;
        uint32_t pre = expect;
        for (int tick = 1; tick <= 60; ++tick) {
          s->delivered.clear();
          for (uint32_t k = 0; k < per; ++k) s->zmt(next++);
          check_run(s, pre, false, false, "");
          s->check_bounds();
          pre = s->flow.get_expect_seqno();
          s->delivered.clear();
          const std::string log = s->wait_gap(100);
          check_run(s, pre, true, true, log);
          s->check_bounds();
          pre = s->flow.get_expect_seqno();
        }
        s->delivered.clear();
        break;
      }
      case 11: {
        // Strays: up to 4 numbers anywhere, at once.
        const uint32_t n = 1 + (arg & 3);
        for (uint32_t k = 0; k < n; ++k) s->zmt(arg + k * 0x01000000u);
        break;
      }
      case 12:
        stray_flood(s, arg);
        may_jump = true;
        break;
      case 13:
        quiet_then_loss(s, arg);
        may_jump = true;
        break;
      case 14:
        apart_then_copy(s, arg);
        may_jump = true;
        break;
      case 15: {
        if ((arg & 0x80000000u) == 0) {
          // The stream model: a real stream with losses, retransmissions,
          // reordering, late copies, quiet spells, renumberings both ways,
          // strays and a second numbering, its invariant checked at every
          // step, from the operand as seed, on a flow of its own.
          vadro::quillmar::test::md_stream_model model(arg, take_log);
          model_failed(model.run(300));
        } else {
          // The world: the exchange on two channels, the second behind by a
          // lag of the envelope, bursts, a channel that stops,
          // renumberings, other senders, and a front of any kind (slow,
          // batched, inclusive, short of history, lacking numbers,
          // renumbering while it delivers, asked again, its session
          // dropped, silent, or none); its rules checked at every step,
          // from the operand as seed and, in its bits 20 up, the kind.
          using vadro::quillmar::test::FRONT_KINDS;
          using vadro::quillmar::test::FRONT_KIND_COUNT;
          const auto kind = FRONT_KINDS[((arg >> 20) & 0x7FF) % FRONT_KIND_COUNT];
          vadro::quillmar::test::md_world_model world(arg, take_log, kind);
          model_failed(world.run(300));
        }
        take_log();
        break;
      }
      default: {
        // A run of consecutive packets, as a group sends them.
        const uint32_t n = (arg >> 24) & 0x3F;
        for (uint32_t k = 0; k < n; ++k) s->zmt(seqno + k);
        break;
      }
    }
    if ((op & 0x0F) != 10) {
      // The snapshot's end goes where it says; a clear starts again.
      const bool free_jump = (op & 0x0F) == 6 || (op & 0x0F) == 8;
      check_run(s, expect, may_jump, gave_up && !free_jump, gap_log);
    }
    if (!gave_up && (op & 0x0F) != 10) take_log();
    s->check_bounds();
  }
  return 0;
}
