// A cache file flow whose cache cannot get the memory for a package (its
// pool refused a new block): the append or insert throws and stores the
// package nowhere, its index is handed out again, and every index returned
// reads its own package from the flow, from the file and after a reload.
// test-link-options: -Wl,--wrap=malloc -Wl,--wrap=realloc
#include "frame/flowstream/cache_file_flow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "frame/memory/block_mem_pool.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/captured_log.h"
#include "tests/support/flow_files.h"

namespace vadro::flowstream {
namespace {

uint32_t append_text(flow& f, const std::string& s) {
  return f.append(s.data(), static_cast<int>(s.size()));
}

int insert_text(flow& f, uint32_t index, const std::string& s) {
  return f.insert(index, s.data(), static_cast<int>(s.size()));
}

// A package shown short: a large one as its length and first byte.
std::string shown(const std::string& s) {
  return s.size() <= 16 ? s : std::to_string(s.size()) + " bytes of " + s[0];
}

// The package of index as the flow hands it out, shown short; "" when none.
std::string read_text(flow& f, uint32_t index) {
  void* p = nullptr;
  const uint32_t len = f.get(index, &p);
  return len == 0 ? "" : shown(std::string(static_cast<const char*>(p), len));
}

// Two 6 MiB packages do not fit one 10 MiB block of the pool: the second
// needs a new block, which is refused once.
TEST(CacheFileFlowAllocFailureTest, AStoreTheCacheCannotTakeStoresNothing) {
  test_support::captured_log log;  // the reload's lines on packages this large
  test_support::temp_dir dir;
  const std::string con = dir.path() + "/cf.con";
  const std::string a(6 << 20, 'A');
  const std::string b(6 << 20, 'B');
  auto f = std::make_unique<cache_file_flow>(dir.c_str(), "cf", false, 10);
  ASSERT_EQ(append_text(*f, a), 0u);
  {
    test_support::alloc_failure refused(memory::block_mem_pool::BLOCK_SIZE, 1);
    EXPECT_THROW(append_text(*f, b), std::bad_alloc);
    EXPECT_EQ(refused.failed(), 1);
  }
  EXPECT_EQ(f->size(), 1u);
  EXPECT_EQ(append_text(*f, "C"), 1u);
  {
    test_support::alloc_failure refused(memory::block_mem_pool::BLOCK_SIZE, 1);
    EXPECT_THROW(insert_text(*f, 3, b), std::bad_alloc);
  }
  EXPECT_EQ(insert_text(*f, 3, "D"), 0);
  EXPECT_EQ(f->size(), 2u);
  const std::map<uint32_t, std::string> want = {{0, a}, {1, "C"}, {3, "D"}};
  for (uint32_t i = 0; i < 5; ++i) {
    const auto it = want.find(i);
    EXPECT_EQ(read_text(*f, i), it == want.end() ? "" : shown(it->second)) << i;
  }
  EXPECT_TRUE(test_support::con_holds(con, 0, want));
  f.reset();
  for (const bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "reloaded with its cache" : "reloaded as a plain file flow");
    std::unique_ptr<flow> again;
    if (cached) {
      again = std::make_unique<cache_file_flow>(dir.c_str(), "cf", true, 10);
    } else {
      again = std::make_unique<file_flow>(dir.c_str(), "cf", true);
    }
    EXPECT_EQ(again->size(), 2u);
    for (uint32_t i = 0; i < 5; ++i) {
      const auto it = want.find(i);
      EXPECT_EQ(read_text(*again, i), it == want.end() ? "" : shown(it->second)) << i;
    }
  }
}

}  // namespace
}  // namespace vadro::flowstream
