// The sequencing flow under random sequences of multicast packets,
// retransmitted and TCP frames, snapshot records and ends, gap ageing,
// jumps of the numbering, strays and clears, under the stream model
// (md_stream_model.h, the flow on its own) and in the world with the front
// (md_world_model.h). Checks the flow's invariant after every operation,
// between clears:
// - nothing but TCP frames before the snapshot's end, and every cached
//   delivery is the copy the flow kept for its number;
// - the expected number moves only by delivering it, by the snapshot's end,
//   or by a gap given up or a TCP frame's move with its ERROR line naming
//   exactly the numbers skipped (one line for each range skipped): so every
//   number at or after the expected one that arrives is delivered once, in
//   order, unless a logged lost range covers it (a range back names the
//   numbers skipped round the wrap);
// - a give-up never skips a number the flow holds as the stream's: no range
//   it skips covers, ahead of the expected number or behind it, a copy held
//   in the stream's cache, set apart from it or in a live region the flow
//   may follow, nor any copy held up to the highest number cached (a
//   one-off stray away from the stream is no evidence that its number came,
//   and may be skipped); it names at most MAX_LOST_LINES ranges one by one
//   and the rest in one line with their count, their numbers and the range
//   from the first one's begin to the last one's end;
// - after a jump, forward or back, the flow delivers again within the
//   give-up time;
// - a stream of 1 to 4 packets a check beside up to MAX_REGIONS / 2 - 1
//   one-off strays a check, in any place within each check, the same at
//   every check or turning end for end at each, or a live stream that
//   pauses for a check beside pairs of strays, loses nothing, before the
//   snapshot's end or where the numbering jumps to;
// - after a quiet spell with strays, a loss is waited for the whole
//   give-up time: its copy coming within it is delivered;
// - numbers cached after a loss and set apart in a quiet spell, with far
//   strays or not, are delivered after the lost number's late copy, or
//   before a jump with only the numbers never received named lost;
// - a gap is given up only in favour of traffic that keeps coming: new
//   numbers were kept at several checks since the flow last held nothing;
// - the lost range never ends below its begin, never shows a gap before
//   the end, and the copies kept stay within their bounds (count and the
//   hold's bytes);
// - under the stream model: no stray delivered, no number of the stream
//   received named lost, and every packet delivered or named lost within the
//   give-up time and a check while the stream keeps coming;
// - in the world, with a front of any kind that answers: no other
//   sender's packet delivered, no number received or kept by the front
//   named lost, every number sent delivered (or, where nobody has it,
//   named lost) within the give-up time, and back on multicast within a
//   few checks once multicast is whole; with one that does not, or none, no
//   number received named lost, and every number received delivered or
//   named lost within the give-up time while the stream comes.
//
// Input: records of 5 bytes, an op byte and a 32-bit operand (big-endian).
// Numbers are mostly near the expected one (the operand's low 16 bits as a
// signed offset), sometimes anywhere (the whole operand).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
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
  // Whether a copy was kept since the last check, and the checks that
  // followed one since the flow last held nothing.
  bool kept = false;
  uint32_t grew_checks = 0;
  // The numbers held when the last check began that no range it skips may
  // cover, ahead of the expected number or behind it: the stream's traffic,
  // and any copy up to the highest number cached.
  std::vector<uint32_t> held;
  // The expected number at each check of the last LATE_MS and the one
  // before them, by the checks' clock: what the stream passed lately.
  struct passed_mark {
    uint64_t t;
    uint32_t expect;
  };
  std::deque<passed_mark> passed;
  uint64_t clock_ms = 0;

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

  // Adds through the flow, noting the copy when the flow kept it: a new
  // number, or a copy that replaces one held apart.
  template <typename D>
  void add(D* d, uint32_t seqno, uint16_t marker) {
    adding = true;
    adding_seqno = seqno;
    adding_marker = marker;
    const uint64_t before = flow.copies_kept();
    flow.add(d);
    if (flow.copies_kept() != before) {
      if (!flow.holds(seqno)) std::abort();
      first_copy[seqno] = marker;
      kept = true;
    }
    adding = false;
  }

  // A loss check; returns what it logged. A give-up needs traffic that
  // grew at as many checks as a live region does.
  std::string wait_gap(uint64_t ms) {
    if (kept) ++grew_checks;
    kept = false;
    held.clear();
    const uint32_t expect = flow.get_expect_seqno();
    uint32_t top = 0;
    const bool cached = flow.cached_top(top);
    for (auto it = first_copy.begin(); it != first_copy.end();) {
      // A note of a copy no longer held is stale: a later copy of its
      // number is noted anew when kept.
      if (!flow.holds(it->first)) {
        it = first_copy.erase(it);
        continue;
      }
      if (flow.holds_traffic(it->first) || (cached && it->first - expect <= top - expect)) {
        held.push_back(it->first);
      }
      ++it;
    }
    passed.push_back({clock_ms, expect});
    clock_ms += ms;
    while (passed.size() > 1 && passed[1].t + qmm_md_flow::LATE_MS <= clock_ms) passed.pop_front();
    flow.wait_gap(ms);
    std::string log = take_log();
    const lost_lines lost = parse_lost(log);
    if ((!lost.named.empty() || lost.more != 0) &&
        grew_checks < vadro::quillmar::qmm_md_hold::LIVE_CHECKS) {
      std::abort();
    }
    return log;
  }

  // After every operation: a flow holding nothing starts counting anew.
  void settle() {
    if (flow.cached_count() == 0) {
      kept = false;
      grew_checks = 0;
    }
  }

  // Whether `to`, behind the expected number, lies among the numbers it
  // passed lately, or a late copy's distance below them: copies there pass
  // for late ones.
  bool passed_lately(uint32_t to) const {
    const uint32_t e = flow.get_expect_seqno();
    if (!vadro::quillmar::seqno_before(to, e)) return false;
    for (const passed_mark& m : passed) {
      if (!vadro::quillmar::seqno_before(e, m.expect) &&
          e - to <= e - m.expect + qmm_md_flow::REACH) {
        return true;
      }
    }
    return false;
  }

  void reset() {
    flow.clear();
    passed.clear();
    first_copy.clear();
    kept = false;
    grew_checks = 0;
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
// end or a clear moves it once, anywhere; a gap given up or a TCP frame's
// move (gave_up_ok) moves it as often as it names a range skipped, each
// range exactly the numbers between one delivery and the next; a give-up's
// (held_ok false) none of them held when the check began.
void check_run(state* s, uint32_t pre, bool may_jump, bool gave_up_ok, const std::string& log,
               bool held_ok = false) {
  const lost_lines lost = gave_up_ok ? parse_lost(log) : lost_lines{};
  std::size_t skips = 0;
  unsigned long long rest_numbers = 0;
  bool moved = false;
  uint32_t at = pre;
  auto skip = [&](uint32_t to) {
    if (!may_jump) std::abort();
    if (gave_up_ok) {
      if (skips < lost.named.size()) {
        if (lost.named[skips].begin != at || lost.named[skips].end != to) std::abort();
      } else {
        // Within the rest: from its begin, up to its end.
        if (skips == lost.named.size() && lost.more_range.begin != at) std::abort();
        if (skips - lost.named.size() + 1 == lost.more && lost.more_range.end != to) std::abort();
        rest_numbers += to - at;
      }
      for (const uint32_t h : s->held) {
        if (!held_ok && h - at < to - at) std::abort();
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
    if (!s->delivered.empty() && !gave_up_ok) std::abort();
    skip(expect);
  }
  if (gave_up_ok && (skips != lost.named.size() + lost.more || rest_numbers != lost.more_numbers)) {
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
    s->settle();
  }
};

// Far ahead of the stream and of where it jumps: strays that no give-up
// passes.
constexpr uint32_t STRAYS_AHEAD = 0x40000000;

// A stream of 1 to 4 packets a check with up to MAX_REGIONS / 2 - 1 one-off
// strays a check around it (as many before it at every check, or that many
// and then that many after it, by turns), or up to 7 pairs of strays a
// check from when it is live; it may pause for one check. Before the
// snapshot's end, or after a jump far ahead: it loses nothing, and a jump
// is taken in the give-up time with one range named lost.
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
  std::vector<uint32_t> want;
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
          for (uint32_t n = 0; n < rate; ++n) {
            want.push_back(next);
            st->zmt(next++);
          }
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
    if (!sc.lost.empty()) std::abort();
  } else {
    sc.end_snapshot(first - 1);
    for (int i = 0; i < 5; ++i) {
      sc.packets([&] {
        for (int n = 0; n < 5; ++n) {
          want.push_back(next);
          st->zmt(next++);
        }
      });
      sc.check();
    }
    const uint32_t gap = next;
    const uint32_t to = next = gap + 0x10000000;
    stray = to + STRAYS_AHEAD;
    const std::size_t before = sc.all.size();
    int resumed = -1;
    while (checks < 70) {
      check();
      if (resumed < 0 && sc.all.size() > before) resumed = checks;
    }
    if (resumed < 0 || resumed > 1 + static_cast<int>(qmm_md_flow::GAP_GIVE_UP_MS / 100)) {
      std::abort();
    }
    if (sc.lost.size() != 1 || sc.lost[0].begin != gap || sc.lost[0].end != to) std::abort();
  }
  if (sc.all != want) std::abort();
}

// The stream goes quiet for up to 25 s while strays come, then loses one
// number and goes on; the copy of the lost number comes before the
// give-up time is up, retransmitted or late. It is delivered: nothing is
// named lost.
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
  if (!sc.lost.empty() || sc.all.size() != next - first) std::abort();
  for (std::size_t i = 0; i < sc.all.size(); ++i) {
    if (sc.all[i] != first + static_cast<uint32_t>(i)) std::abort();
  }
}

// A loss with 1 to 4 numbers after it, a quiet spell of 6 to 9 s that
// sets them apart, with up to two far strays a check (one-offs or a pair)
// from then on, then the lost number's copy (retransmitted, a late
// datagram, over TCP) or a jump far ahead: the numbers set apart are
// delivered after the copy within two checks, or before the jump, which
// names lost only the numbers never received.
void apart_then_copy(state* st, uint32_t arg) {
  const uint32_t after = 1 + (arg & 3);
  const int quiet = 60 + static_cast<int>((arg >> 2) & 31);
  const uint32_t strays = (arg >> 7) & 3;
  const uint32_t how = (arg >> 9) & 3;
  const uint32_t first = arg & 0xFFFF0000u;
  scene sc(st);
  sc.end_snapshot(first - 1);
  std::vector<uint32_t> want;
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
    for (uint32_t k = 0; k <= after; ++k) want.push_back(first + k);
    if (!sc.lost.empty() || sc.all != want) std::abort();
    return;
  }
  for (uint32_t k = 1; k <= after; ++k) want.push_back(first + k);
  const uint32_t to = first + 0x10000000u;
  uint32_t next = to;
  for (int i = 0; i < 60; ++i) {
    sc.packets([&] {
      strays_now();
      for (int k = 0; k < 5; ++k) {
        want.push_back(next);
        st->zmt(next++);
      }
    });
    sc.check();
  }
  if (sc.lost.size() != 2 || sc.lost[0].begin != first || sc.lost[0].end != first + 1 ||
      sc.lost[1].begin != first + after + 1 || sc.lost[1].end != to || sc.all != want) {
    std::abort();
  }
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
        if ((arg & 0xFF) == 0) s->reset();
        may_jump = true;
        break;
      case 10: {
        // The numbering jumps: traffic 1 to 8 packets a check at a number
        // anywhere for 6 s of checks. Delivery resumes within the give-up
        // time, back as forward, unless the new numbers reach the expected
        // one meanwhile (they come from less than the checks' traffic and a
        // late copy's distance behind it), lie among the numbers it passed
        // in the last LATE_MS (taken for late copies meanwhile) or are
        // copies of numbers held already; a few checks more back, where the
        // first ones were taken for copies of numbers just delivered.
        const uint32_t to = (op & 0x80) ? arg : expect + ((arg & 0x0FFFFFFF) << 4);
        const uint32_t per = 1 + ((arg >> 28) & 7);
        const uint32_t behind = expect - to;
        const bool back = behind != 0 && behind < 0x80000000u;
        bool counts = ready && !(behind != 0 && behind <= 60 * per + qmm_md_flow::REACH) &&
                      !s->passed_lately(to);
        uint32_t next = to;
        int resumed = -1;
        uint32_t pre = expect;
        for (int tick = 1; tick <= 60; ++tick) {
          s->delivered.clear();
          for (uint32_t k = 0; k < per; ++k) {
            // Traffic means new numbers: copies of ones held already add
            // nothing.
            if (s->flow.holds(next)) counts = false;
            s->zmt(next++);
          }
          check_run(s, pre, false, false, "");
          s->settle();
          if (!s->delivered.empty() && resumed < 0) resumed = tick;
          pre = s->flow.get_expect_seqno();
          s->delivered.clear();
          const std::string log = s->wait_gap(100);
          check_run(s, pre, true, true, log);
          s->settle();
          if (!s->delivered.empty() && resumed < 0) resumed = tick;
          pre = s->flow.get_expect_seqno();
        }
        const int slack = back ? 3 : 0;
        if (counts && (resumed < 0 ||
                       resumed > 1 + slack + static_cast<int>(qmm_md_flow::GAP_GIVE_UP_MS / 100))) {
          std::abort();
        }
        s->delivered.clear();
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
          if (!model.run(300).empty()) std::abort();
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
          if (!world.run(300).empty()) std::abort();
        }
        take_log();
        break;
      }
      case 11: {
        // Strays: up to 4 numbers anywhere, at once.
        const uint32_t n = 1 + (arg & 3);
        for (uint32_t k = 0; k < n; ++k) s->zmt(arg + k * 0x01000000u);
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
      check_run(s, expect, may_jump, gave_up && !free_jump, gap_log, (op & 0x0F) == 4);
    }
    if (!gave_up && (op & 0x0F) != 10) take_log();
    s->settle();
    uint32_t begin = 0;
    uint32_t end = 0;
    s->flow.get_lost_seqno(begin, end);
    if (static_cast<int32_t>(end - begin) < 0) std::abort();
    if (!s->flow.is_snap_ready() && begin != end) std::abort();
    if (s->flow.cached_count() > qmm_md_flow::MAX_CACHED) std::abort();
    if (s->flow.held_bytes() > qmm_md_flow::HOLD_MAX_BYTES) std::abort();
  }
  return 0;
}
