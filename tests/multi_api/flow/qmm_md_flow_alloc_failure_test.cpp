// A packet whose copy cannot be allocated is dropped with an ERROR line and
// nothing else changes: a later copy of the same number is cached as usual.
// test-link-options: -Wl,--wrap=malloc -Wl,--wrap=realloc
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multi_api/flow/qmm_md_flow.h"
#include "tests/multi_api/flow/md_packets.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"

namespace vadro::quillmar {
namespace {

TEST(QmmMdFlowAllocFailure, PacketDroppedWithAnError) {
  test_support::fake_clock clock;
  test_support::captured_log log;
  qmm_md_flow flow;
  std::vector<uint32_t> out;
  flow.set_read_callback([&](const vadro_zmt_decoder* d) { out.push_back(d->get_seqno()); },
                         [](const qm_decoder*) {});
  end_snap_md_field end;
  end.last_md_seqno = 9;
  flow.on_snap_end(end);

  auto add = [&](uint32_t seqno) {
    const auto bytes = test::zmt_packet(seqno);
    vadro_zmt_decoder d;
    ASSERT_EQ(d.decode(bytes.data(), 20), 20);
    flow.add(&d);
  };
  {
    test_support::alloc_failure fail(sizeof(md_node) + 20, 1);
    add(11);
    EXPECT_EQ(fail.failed(), 1);
  }
  EXPECT_EQ(flow.cached_count(), 0u);
  EXPECT_EQ(log.count("ERROR",
                      "qmm_md_flow::add_skip_package, no memory for packet[11] len[20], drop. "
                      "held_back[0]\n"),
            1);
  add(11);
  EXPECT_EQ(flow.cached_count(), 1u);
  add(10);
  EXPECT_EQ(out, (std::vector<uint32_t>{10, 11}));
}

}  // namespace
}  // namespace vadro::quillmar
