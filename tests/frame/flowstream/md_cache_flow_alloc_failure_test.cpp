// A multi-writer cache flow whose pool cannot get a new block: the insert
// that needed it throws before any front package is dropped for its room,
// so the window holds what it held, and the index is taken by the next
// store.
// test-link-options: -Wl,--wrap=malloc -Wl,--wrap=realloc
#include "frame/flowstream/md_cache_flow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>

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

}  // namespace
}  // namespace vadro::flowstream
