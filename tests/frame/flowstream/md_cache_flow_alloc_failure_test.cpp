// A multi-writer cache flow whose pool cannot get a new block: the insert
// that needed it throws before any front package is dropped for its room,
// so the window holds what it held, and the index is taken by the next
// store.
// test-labels: concurrency
// test-link-options: -Wl,--wrap=malloc -Wl,--wrap=realloc
#include "frame/flowstream/md_cache_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frame/memory/md_block_mem_pool.h"
#include "tests/support/alloc_failure.h"

namespace vadro::flowstream {
namespace {

uint32_t append_text(flow& f, const std::string& s) {
  return f.append(s.data(), static_cast<int>(s.size()));
}

std::string get_text(flow& f, uint32_t index) {
  char buf[64];
  return std::string(buf, f.get(index, buf, sizeof buf));
}

TEST(MdCacheFlowAllocFailureTest, AnInsertThatThrowsDropsNoFrontPackage) {
  md_cache_flow f(2, 100);
  ASSERT_EQ(append_text(f, "p0"), 0u);
  ASSERT_EQ(append_text(f, "p1"), 1u);
  // Too large for what is left of the current block: a new block is needed.
  const std::string big(memory::md_block_mem_pool::MAX_UNIT_SIZE, 'b');
  {
    test_support::alloc_failure refused(memory::md_block_mem_pool::BLOCK_SIZE, 1);
    EXPECT_THROW(append_text(f, big), std::bad_alloc);
    EXPECT_EQ(refused.failed(), 1);
  }
  EXPECT_EQ(f.size(), 2u);
  EXPECT_EQ(f.count(), 2u);
  EXPECT_EQ(get_text(f, 0), "p0");
  EXPECT_EQ(get_text(f, 1), "p1");
  EXPECT_EQ(append_text(f, "p2"), 2u);
  EXPECT_EQ(get_text(f, 0), "");
  EXPECT_EQ(get_text(f, 2), "p2");
}

// Writers on several threads append packages that need a new block of
// the pool every few stores while block allocations are refused now and
// then: each refused append throws with its claim given back and the
// writer tries again. Every index from 0 is given to exactly one package,
// each writer's in the order it appended, none is left claimed, and the
// window reads the package each index was given.
TEST(MdCacheFlowAllocFailureTest, WritersOnSeveralThreadsMeetRefusedBlocks) {
  constexpr uint32_t WRITERS = 4;
  constexpr uint32_t PER_WRITER = 30;
  constexpr uint32_t PACKAGE = 2 << 20;  // five to a block
  md_cache_flow f(8, 100);
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> given(WRITERS);  // index, seq
  std::atomic<int> thrown{0};
  std::atomic<int> other{0};
  const auto package = [](uint32_t writer, uint32_t seq) {
    std::string p(PACKAGE, static_cast<char>('a' + writer));
    std::memcpy(&p[0], &writer, 4);
    std::memcpy(&p[4], &seq, 4);
    return p;
  };
  {
    test_support::alloc_failure refused(memory::md_block_mem_pool::BLOCK_SIZE, 10, 3);
    std::vector<std::thread> writers;
    for (uint32_t w = 0; w < WRITERS; ++w) {
      writers.emplace_back([&, w] {
        for (uint32_t seq = 0; seq < PER_WRITER; ++seq) {
          const std::string p = package(w, seq);
          for (;;) {
            try {
              given[w].emplace_back(append_text(f, p), seq);
              break;
            } catch (const std::bad_alloc&) {
              ++thrown;
            } catch (...) {
              ++other;
              return;
            }
          }
        }
      });
    }
    for (auto& t : writers) t.join();
    EXPECT_GT(refused.failed(), 0);
  }
  EXPECT_GT(thrown.load(), 0);
  EXPECT_EQ(other.load(), 0);
  constexpr uint32_t TOTAL = WRITERS * PER_WRITER;
  EXPECT_EQ(f.size(), TOTAL);
  EXPECT_EQ(f.check_status(ready_flag), 0);
  std::vector<std::pair<uint32_t, uint32_t>> owner(TOTAL, {WRITERS, 0});  // writer, seq
  for (uint32_t w = 0; w < WRITERS; ++w) {
    ASSERT_EQ(given[w].size(), PER_WRITER);
    for (size_t k = 0; k < given[w].size(); ++k) {
      const auto [index, seq] = given[w][k];
      ASSERT_LT(index, TOTAL);
      ASSERT_EQ(owner[index].first, WRITERS) << "index " << index << " given twice";
      owner[index] = {w, seq};
      if (k > 0) {
        EXPECT_GT(index, given[w][k - 1].first);
      }
    }
  }
  std::string buf(PACKAGE, '\0');
  for (uint32_t i = f.size() - f.count(); i < f.size(); ++i) {
    ASSERT_EQ(f.get(i, buf.data(), PACKAGE), PACKAGE) << i;
    EXPECT_TRUE(buf == package(owner[i].first, owner[i].second)) << i;
  }
}

}  // namespace
}  // namespace vadro::flowstream
