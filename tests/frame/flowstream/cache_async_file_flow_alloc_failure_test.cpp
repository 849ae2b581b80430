// An append that has stored its package returns its index even when
// passing the next index a reloaded file holds fails for want of memory:
// reading that package into the writers' buffer, which grows to fit it,
// throws std::bad_alloc. The index stays the file's package (read from the
// file) and the next append goes past it. This program replaces the global
// operator new to refuse requests of one chosen size.
#include "frame/flowstream/cache_async_file_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "frame/event/thread/io_service_thread.h"
#include "frame/flowstream/file_flow.h"
#include "tests/support/captured_log.h"
#include "tests/support/flow_files.h"

namespace {

// While not 0, operator new refuses requests of exactly this many bytes.
std::atomic<std::size_t> refused_size{0};

void* checked_new(std::size_t n) {
  if (n == refused_size.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

// g++ sees the inlined free of memory from operator new and warns, not
// knowing that this operator new allocates with malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) { return checked_new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace vadro::flowstream {
namespace {

using test_support::con_record;
using test_support::numbered;

uint32_t append_text(flow& f, const std::string& s) {
  return f.append(s.data(), static_cast<int>(s.size()));
}

std::string get_text(flow& f, uint32_t index) {
  char buf[8192];
  return std::string(buf, f.get(index, buf, sizeof buf));
}

class CacheAsyncFileFlowAllocFailureTest : public ::testing::TestWithParam<bool> {
 protected:
  test_support::temp_dir dir_;
  event::io_service_thread thread_;  // never started: the flow's destructor writes out
};

// The file holds 0-4 and, past a hole, 6 with a package of an unusual size
// that the writers' buffer (empty so far) must grow to.
TEST_P(CacheAsyncFileFlowAllocFailureTest, AnAppendThatStoredItsPackageReturnsItsIndex) {
  const std::string big(4999, 'b');
  std::string file = test_support::be16(0);
  for (uint32_t i = 0; i < 5; ++i) file += con_record(i, numbered("old", i));
  file += con_record(6, big);
  test_support::write_bytes(dir_.path() + "/c.con", file);

  test_support::captured_log log;
  auto f = std::make_unique<cache_async_file_flow>(dir_.c_str(), "c", true, GetParam(), &thread_,
                                                   100);
  refused_size = big.size();
  uint32_t first = 0;
  EXPECT_NO_THROW(first = append_text(*f, "new0"));
  EXPECT_EQ(first, 5u);
  // Index 6 stays the file's, not cached: the next package goes past it.
  EXPECT_EQ(append_text(*f, "new1"), 7u);
  EXPECT_EQ(log.count("WARN ", "cache_async_file_flow::cache_package, index[6] len[0] of the "
                               "content file read from the file only: unreadable\n"),
            1);
  EXPECT_EQ(log.count("ERROR", ""), 0);
  refused_size = 0;
  EXPECT_EQ(append_text(*f, "new2"), 8u);
  EXPECT_EQ(get_text(*f, 5), "new0");
  EXPECT_EQ(get_text(*f, 6), big);
  EXPECT_EQ(get_text(*f, 7), "new1");
  EXPECT_EQ(get_text(*f, 8), "new2");
  f.reset();

  file_flow plain(dir_.c_str(), "c", true);
  EXPECT_EQ(plain.size(), 9u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(get_text(plain, i), numbered("old", i)) << i;
  EXPECT_EQ(get_text(plain, 5), "new0");
  EXPECT_EQ(get_text(plain, 6), big);
  EXPECT_EQ(get_text(plain, 7), "new1");
  EXPECT_EQ(get_text(plain, 8), "new2");
}

INSTANTIATE_TEST_SUITE_P(Caches, CacheAsyncFileFlowAllocFailureTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "MultiWriter" : "SingleWriter";
                         });

}  // namespace
}  // namespace vadro::flowstream
