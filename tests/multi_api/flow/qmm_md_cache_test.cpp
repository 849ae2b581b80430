// The cache against a plain model (a set of offsets from the window start):
// random inserts near and far, takes, slides of every size and moves of the
// window, started close to the 32-bit wrap so that windows cross it; the
// bytes the cache counts against the model's sum of each entry's cost.
#include "multi_api/flow/qmm_md_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <set>

namespace vadro::quillmar {
namespace {

constexpr uint32_t MAX_AHEAD = 1'000'000;

// 1 to 7 bytes, the first one the number's low byte.
int32_t len_of(uint32_t seqno) { return 1 + static_cast<int32_t>(seqno % 7); }

md_node_ptr node_for(uint32_t seqno) {
  const char bytes[7] = {static_cast<char>(seqno)};
  return md_node_ptr(md_node::make(PROTOCOL_VADRO_MULTI, seqno, bytes, len_of(seqno)));
}

std::size_t cost_of(uint32_t seqno) { return static_cast<std::size_t>(len_of(seqno)) + 96; }

TEST(QmmMdCache, OneEntryThroughRingAndMap) {
  qmm_md_cache c;
  c.set_base(100);
  c.insert(node_for(100 + qmm_md_cache::RING_SIZE));  // just past the ring: map
  c.insert(node_for(105));
  EXPECT_EQ(c.size(), 2u);
  EXPECT_TRUE(c.contains(105));
  EXPECT_FALSE(c.contains(104));
  EXPECT_TRUE(c.contains(100 + qmm_md_cache::RING_SIZE));
  EXPECT_EQ(c.smallest(), 105u);
  c.advance(106);  // frees 105
  EXPECT_EQ(c.size(), 1u);
  EXPECT_EQ(c.smallest(), 100 + qmm_md_cache::RING_SIZE);
  md_node_ptr n = c.take(100 + qmm_md_cache::RING_SIZE);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->buf()[0], static_cast<char>(100 + qmm_md_cache::RING_SIZE));
  EXPECT_TRUE(c.empty());
  EXPECT_FALSE(c.take(100 + qmm_md_cache::RING_SIZE));
}

TEST(QmmMdCache, MatchesAModel) {
  std::mt19937 rng(20261212);
  qmm_md_cache cache;
  uint32_t base = 0xFFFF0000u;  // crosses the wrap early on
  cache.set_base(base);
  std::set<uint32_t> model;  // offsets from base
  std::size_t model_bytes = 0;

  auto offset = [&](std::uint32_t max) {
    return std::uniform_int_distribution<uint32_t>(0, max)(rng);
  };
  auto rebase_model = [&](uint32_t new_base, std::size_t& far) {
    std::set<uint32_t> next;
    model_bytes = 0;
    for (uint32_t off : model) {
      const uint32_t s = base + off;
      const uint32_t d = s - new_base;
      if (static_cast<int32_t>(d) < 0) continue;
      if (d > MAX_AHEAD) {
        ++far;
        continue;
      }
      next.insert(d);
      model_bytes += cost_of(s);
    }
    model.swap(next);
    base = new_base;
  };

  for (int step = 0; step < 100'000; ++step) {
    const uint32_t op = offset(999);
    if (op < 500) {
      // Mostly just ahead of the window start, sometimes far into the map.
      const uint32_t off = op < 450 ? offset(2000) : offset(MAX_AHEAD);
      const uint32_t s = base + off;
      ASSERT_EQ(cache.contains(s), model.count(off) == 1) << s;
      if (!model.count(off)) {
        cache.insert(node_for(s));
        model.insert(off);
        model_bytes += cost_of(s);
      }
    } else if (op < 700) {
      const uint32_t off = offset(op < 650 ? 64 : MAX_AHEAD);
      md_node_ptr n = cache.take(base + off);
      ASSERT_EQ(static_cast<bool>(n), model.erase(off) == 1) << base + off;
      if (n) {
        ASSERT_EQ(n->seqno, base + off);
        ASSERT_EQ(n->len, len_of(base + off));
        model_bytes -= cost_of(base + off);
      }
    } else if (op < 900) {
      if (!model.empty()) {
        ASSERT_EQ(cache.smallest(), base + *model.begin());
      }
    } else if (op < 998) {
      // Slides of one mostly, now and then past the ring or the map.
      uint32_t by = 1;
      if (op >= 990) by = offset(3000);
      if (op >= 996) by = offset(2 * MAX_AHEAD);
      if (by == 0) by = 1;
      cache.advance(base + by);
      std::size_t ignored = 0;
      rebase_model(base + by, ignored);
      // advance keeps what is ahead however far: only rebase bounds it.
      (void)ignored;
    } else {
      const uint32_t new_base = base + offset(4 * MAX_AHEAD) - 2 * MAX_AHEAD;
      std::size_t far = 0;
      const std::size_t dropped = cache.rebase(new_base, MAX_AHEAD);
      rebase_model(new_base, far);
      ASSERT_EQ(dropped, far);
    }
    ASSERT_EQ(cache.size(), model.size()) << "step " << step;
    ASSERT_EQ(cache.bytes(), model_bytes) << "step " << step;
  }
  // Whatever is left comes out in order, from the ring and the map alike.
  while (!model.empty()) {
    const uint32_t s = base + *model.begin();
    ASSERT_EQ(cache.smallest(), s);
    ASSERT_TRUE(cache.take(s));
    model.erase(model.begin());
  }
  EXPECT_TRUE(cache.empty());
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST(QmmMdCache, ClearCountsNothing) {
  qmm_md_cache c;
  c.set_base(10);
  c.insert(node_for(11));
  c.insert(node_for(10 + 2 * qmm_md_cache::RING_SIZE));
  EXPECT_EQ(c.bytes(), cost_of(11) + cost_of(10 + 2 * qmm_md_cache::RING_SIZE));
  c.clear();
  EXPECT_EQ(c.bytes(), 0u);
}

}  // namespace
}  // namespace vadro::quillmar
