// The sequencing flow under random sequences of multicast packets,
// retransmitted and TCP frames, snapshot records and ends, gap ageing and
// clears. Checks, between clears: no number delivered twice or out of
// order, nothing but TCP frames before the snapshot's end, every cached
// delivery is the first copy that came in, the lost range never ends below
// its begin, and the cache stays within its bound.
//
// Input: records of 5 bytes, an op byte and a 32-bit operand (big-endian).
// Numbers are mostly near the expected one (the operand's low 16 bits as a
// signed offset), sometimes anywhere (the whole operand).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "frame/log/log_common.h"
#include "multi_api/flow/qmm_md_flow.h"
#include "tests/multi_api/flow/md_packets.h"

namespace {

using vadro::quillmar::end_snap_md_field;
using vadro::quillmar::qm_decoder;
using vadro::quillmar::qmm_md_flow;
using vadro::quillmar::vadro_zmt_decoder;

// Every level on, so the log lines are built too; they go nowhere.
const bool quiet = [] {
  FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) std::abort();
  vadro::log::log_common::get_instance()->set_log_file(0, sink);
  vadro::log::log_common::get_instance()->set_log_level(0, "all");
  return true;
}();

struct state {
  qmm_md_flow flow;
  bool delivered_any = false;
  uint32_t last_delivered = 0;
  // The marker of the copy cached for each number, until delivered.
  std::unordered_map<uint32_t, uint16_t> first_copy;
  uint16_t next_marker = 1;
  bool adding = false;
  uint32_t adding_seqno = 0;
  uint16_t adding_marker = 0;

  state() {
    flow.set_read_callback(
        [this](const vadro_zmt_decoder* d) {
          if (!flow.is_snap_ready()) std::abort();
          check_order(d->get_seqno());
          check_copy(d->get_seqno(), d->get_md_topicid());
        },
        [this](const qm_decoder* d) {
          if (d->get_msgid() == 10) return;  // snapshot records carry no order
          if (d->get_msgid() == 22) {
            if (!flow.is_snap_ready()) std::abort();
            check_copy(d->get_seqno(), 0);
          }
          check_order(d->get_seqno());
        });
  }

  // A number comes out as the copy being added (in order) or as the copy
  // that was cached for it. A cached copy dropped unseen (beyond the window
  // at the snapshot's end) may leave a stale note: the added copy wins then.
  void check_copy(uint32_t seqno, uint16_t marker) {
    auto it = first_copy.find(seqno);
    if (adding && adding_seqno == seqno && adding_marker == marker) {
      if (it != first_copy.end()) first_copy.erase(it);
      return;
    }
    if (it == first_copy.end() || it->second != marker) std::abort();
    first_copy.erase(it);
  }

  // Adds through the flow, noting the copy when the flow cached it.
  template <typename D>
  void add(D* d, uint32_t seqno, uint16_t marker) {
    adding = true;
    adding_seqno = seqno;
    adding_marker = marker;
    const std::size_t before = flow.cached_count();
    flow.add(d);
    if (flow.cached_count() == before + 1) first_copy[seqno] = marker;
    adding = false;
  }

  // The flow has moved past the number before handing it over, and it is
  // newer than the last one delivered. Serial order is only defined within
  // 2^31: a snapshot end and a TCP frame may together jump further than that,
  // so only a step back of less than 2^30 counts.
  void check_order(uint32_t seqno) {
    if (flow.get_expect_seqno() != seqno + 1) std::abort();
    const uint32_t back = last_delivered - seqno;
    if (delivered_any && back < (1u << 30)) std::abort();
    delivered_any = true;
    last_delivered = seqno;
  }

  void reset() {
    flow.clear();
    delivered_any = false;
    first_copy.clear();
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static state* s = new state();
  s->reset();
  for (size_t i = 0; i + 5 <= size; i += 5) {
    const uint8_t op = data[i];
    const uint32_t arg = (uint32_t{data[i + 1]} << 24) | (uint32_t{data[i + 2]} << 16) |
                         (uint32_t{data[i + 3]} << 8) | data[i + 4];
    const uint32_t expect = s->flow.get_expect_seqno();
    const uint32_t near = expect + static_cast<uint32_t>(static_cast<int16_t>(arg & 0xFFFF));
    const uint32_t seqno = (op & 0x80) ? arg : near;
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
        s->frame(13, seqno);
        break;
      case 5:
        s->frame(10, seqno);
        break;
      case 6: {
        end_snap_md_field f;
        f.last_md_seqno = static_cast<int32_t>(seqno);
        s->flow.on_snap_end(f);
        break;
      }
      case 7:
        s->flow.wait_gap(arg & 0x3FFF);
        break;
      case 8:
        if ((arg & 0xFF) == 0) s->reset();
        break;
      default: {
        // A run of consecutive packets, as a group sends them.
        const uint32_t n = (arg >> 24) & 0x3F;
        for (uint32_t k = 0; k < n; ++k) s->zmt(seqno + k);
        break;
      }
    }
    uint32_t begin = 0;
    uint32_t end = 0;
    s->flow.get_lost_seqno(begin, end);
    if (static_cast<int32_t>(end - begin) < 0) std::abort();
    if (!s->flow.is_snap_ready() && begin != end) std::abort();
    if (s->flow.cached_count() > qmm_md_flow::MAX_CACHED) std::abort();
  }
  return 0;
}
