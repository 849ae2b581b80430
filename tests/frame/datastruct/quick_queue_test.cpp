#include "frame/datastruct/quick_queue.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <deque>
#include <new>
#include <random>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
// The chunk test asks for more than the address space; let malloc say no
// instead of stopping the program.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

namespace vadro::datastruct {

struct quick_queue_test_access {
  // Starts an empty queue at an absolute position on a chunk boundary.
  template <class T>
  static void start_at(quick_queue<T>& q, uint32_t position) {
    q.start_ = position;
    q.push_back_loc_ = position;
  }
  template <class T>
  static bool has_chunk(const quick_queue<T>& q, uint32_t chunk) {
    return q.t_[chunk] != nullptr;
  }
};

namespace {

using access = quick_queue_test_access;

void expect_out_of_range(quick_queue<uint32_t>& q, uint32_t loc) {
  try {
    q.at(loc);
    ADD_FAILURE() << "at(" << loc << ") returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "outof range in quick_queue");
  }
}

TEST(quick_queue, second_chunk_comes_with_element_65537_and_first_goes_after_65536_pops) {
  quick_queue<uint32_t> q;
  for (uint32_t i = 0; i < 65537; ++i) q.push_back(i * 3);
  EXPECT_EQ(q.size(), 65537u);
  EXPECT_EQ(q.front(), 0u);
  EXPECT_EQ(q.at(65535), 65535u * 3);
  EXPECT_EQ(q.at(q.size() - 1), 65536u * 3);
  expect_out_of_range(q, q.size());
  EXPECT_TRUE(access::has_chunk(q, 1));

  for (uint32_t i = 0; i < 65535; ++i) q.pop_front();
  EXPECT_TRUE(access::has_chunk(q, 0));
  q.pop_front();
  EXPECT_FALSE(access::has_chunk(q, 0));
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(q.at(0), 65536u * 3);
  expect_out_of_range(q, 1);
}

TEST(quick_queue, empty_queue_has_no_front_and_pop_does_nothing) {
  quick_queue<uint32_t> q;
  expect_out_of_range(q, 0);
  EXPECT_THROW(q.front(), std::runtime_error);
  q.pop_front();
  EXPECT_EQ(q.size(), 0u);
  q.push_back(5);
  EXPECT_EQ(q.front(), 5u);
}

TEST(quick_queue, clear_frees_everything_and_starts_again_at_position_zero) {
  quick_queue<uint32_t> q;
  for (uint32_t i = 0; i < 70000; ++i) q.push_back(i);
  for (uint32_t i = 0; i < 10; ++i) q.pop_front();
  q.clear();
  EXPECT_EQ(q.size(), 0u);
  EXPECT_FALSE(access::has_chunk(q, 0));
  EXPECT_FALSE(access::has_chunk(q, 1));
  expect_out_of_range(q, 0);
  q.push_back(42);
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(q.front(), 42u);
  EXPECT_TRUE(access::has_chunk(q, 0));
}

// Random pushes, pops and reads against a deque; from position 0 and across
// the end of the 32-bit position range.
class against_deque : public testing::TestWithParam<uint32_t> {};

TEST_P(against_deque, matches_a_deque) {
  quick_queue<uint64_t> q;
  access::start_at(q, GetParam());
  std::deque<uint64_t> model;
  std::mt19937 rng(GetParam());
  uint64_t value = 0;
  for (int i = 0; i < 400000; ++i) {
    const uint32_t r = rng() % 100;
    if (r < 55) {
      q.push_back(value);
      model.push_back(value);
      ++value;
    } else if (r < 95) {
      q.pop_front();
      if (!model.empty()) model.pop_front();
    } else if (!model.empty()) {
      const uint32_t loc = rng() % model.size();
      ASSERT_EQ(q.at(loc), model[loc]) << "op " << i;
    }
    ASSERT_EQ(q.size(), model.size()) << "op " << i;
  }
  for (uint32_t loc = 0; loc < model.size(); ++loc) ASSERT_EQ(q.at(loc), model[loc]);
  while (q.size() != 0) {
    ASSERT_EQ(q.front(), model.front());
    q.pop_front();
    model.pop_front();
  }
}

INSTANTIATE_TEST_SUITE_P(starts, against_deque, testing::Values(0u, 0xFFFF0000u));

TEST(quick_queue, positions_wrap_from_the_last_chunk_to_the_first) {
  quick_queue<uint32_t> q;
  access::start_at(q, 0xFFFF0000u);
  for (uint32_t i = 0; i < 65536 + 10; ++i) q.push_back(i);
  EXPECT_TRUE(access::has_chunk(q, 0xFFFF));
  EXPECT_TRUE(access::has_chunk(q, 0));
  EXPECT_EQ(q.at(65535), 65535u);
  EXPECT_EQ(q.at(65536), 65536u);
  for (uint32_t i = 0; i < 65536; ++i) q.pop_front();
  EXPECT_FALSE(access::has_chunk(q, 0xFFFF));
  EXPECT_EQ(q.front(), 65536u);
  EXPECT_EQ(q.size(), 10u);
}

TEST(quick_queue, a_chunk_that_cannot_be_allocated_leaves_the_queue_unchanged) {
  // A chunk of these is 2^47 bytes, beyond the address space.
  struct two_gibibytes {
    unsigned char bytes[std::size_t{1} << 31];
  };
  // The value lives in reserved, inaccessible memory: any read or write of
  // it through a failed allocation faults.
  void* mem = ::mmap(nullptr, sizeof(two_gibibytes), PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  {
    quick_queue<two_gibibytes> q;
    EXPECT_THROW(q.push_back(*static_cast<const two_gibibytes*>(mem)), std::bad_alloc);
    EXPECT_EQ(q.size(), 0u);
    EXPECT_THROW(q.front(), std::runtime_error);
  }
  ::munmap(mem, sizeof(two_gibibytes));
}

}  // namespace
}  // namespace vadro::datastruct
