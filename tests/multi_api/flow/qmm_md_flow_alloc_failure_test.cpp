// A packet whose copy cannot be allocated is dropped with an ERROR line and
// nothing else changes: a later copy of the same number is cached as usual.
// And packets in order are delivered without allocating: with every malloc
// of our code failing and operator new counted, nothing is asked for.
// test-link-options: -Wl,--wrap=malloc -Wl,--wrap=realloc
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "multi_api/flow/qmm_md_flow.h"
#include "tests/multi_api/flow/md_packets.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"

namespace {
std::atomic<long> g_news{0};
}  // namespace

// Counting operator new; the rest of the program allocates as before.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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

TEST(QmmMdFlowAllocFailure, InOrderPathAllocatesNothing) {
  test_support::fake_clock clock;
  qmm_md_flow flow;
  uint32_t delivered = 0;
  flow.set_read_callback([&](const vadro_zmt_decoder*) { ++delivered; },
                         [](const qm_decoder*) {});
  end_snap_md_field end;
  end.last_md_seqno = 0;
  flow.on_snap_end(end);
  auto bytes = test::zmt_packet(1);
  vadro_zmt_decoder d;
  ASSERT_EQ(d.decode(bytes.data(), 20), 20);
  flow.add(&d);  // warm
  const long news = g_news.load();
  {
    test_support::alloc_failure fail(0);
    for (uint32_t s = 2; s < 10'002; ++s) {
      test::put32(&bytes[8], s);
      d.decode(bytes.data(), 20);
      flow.add(&d);
    }
    EXPECT_EQ(fail.failed(), 0);
  }
  EXPECT_EQ(g_news.load(), news);
  EXPECT_EQ(delivered, 10'001u);
  EXPECT_EQ(flow.cached_count(), 0u);
}

}  // namespace
}  // namespace vadro::quillmar
