#include "frame/datastruct/double_check_lock_free_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/datastruct/lock_free_queue.h"

#if defined(__SANITIZE_ADDRESS__)
// The storage tests ask for more than the address space; let malloc say no
// instead of stopping the program.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

namespace vadro::datastruct {

struct double_check_lock_free_queue_test_access {
  // Starts the counters of an empty ring at counter.
  template <class T>
  static void start_at(double_check_lock_free_queue<T>& q, uint32_t counter) {
    q.prod_.head = counter;
    q.prod_.tail = counter;
    q.cons_.head = counter;
    q.cons_.tail = counter;
    q.prod_.seen = counter;
    q.cons_.seen = counter;
  }
};

namespace {

using access = double_check_lock_free_queue_test_access;

class exact_capacity : public testing::TestWithParam<uint32_t> {};

TEST_P(exact_capacity, accepts_exactly_capacity_pushes_before_and_after_wrapping) {
  const uint32_t n = GetParam();
  lock_free_queue<uint32_t> q(n);
  uint32_t next_in = 0;
  uint32_t next_out = 0;
  // Second round starts at a counter that is not a multiple of the slot count.
  for (int round = 0; round < 2; ++round) {
    for (uint32_t i = 0; i < n; ++i) ASSERT_TRUE(q.push_back(next_in++)) << i;
    EXPECT_EQ(q.used_count(), n);
    EXPECT_FALSE(q.push_back(0xDEADu));
    EXPECT_FALSE(q.push(0xDEADu, false));

    uint32_t out = 0;
    ASSERT_TRUE(q.pop_front(&out));
    EXPECT_EQ(out, next_out++);
    EXPECT_TRUE(q.push_back(next_in++));
    EXPECT_FALSE(q.push_back(0xDEADu));

    while (q.pop(out)) EXPECT_EQ(out, next_out++);
    EXPECT_EQ(next_out, next_in);
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.used_count(), 0u);

    // n + 1 single push-pop pairs take every counter once round the slots.
    for (uint32_t i = 0; i <= n; ++i) {
      ASSERT_TRUE(q.push_back(next_in++));
      ASSERT_TRUE(q.pop_front(&out));
      ASSERT_EQ(out, next_out++);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(capacities, exact_capacity, testing::Values(1u, 2u, 3u, 7u, 102400u));

// Random pushes and pops against a deque, from counters that cross 2^32.
struct model_case {
  uint32_t capacity;
  uint32_t start;
};

class against_deque : public testing::TestWithParam<model_case> {};

TEST_P(against_deque, matches_a_bounded_deque) {
  const model_case mc = GetParam();
  double_check_lock_free_queue<uint64_t> q(mc.capacity);
  access::start_at(q, mc.start);
  std::deque<uint64_t> model;
  std::mt19937 rng(mc.capacity * 7919u + mc.start);
  uint64_t value = 0;
  for (int i = 0; i < 20000; ++i) {
    // Phases that lean to filling, then to draining, so both ends get hit.
    const bool fill_phase = (i / 500) % 2 == 0;
    const bool push = rng() % 100 < (fill_phase ? 70u : 30u);
    if (push) {
      const bool expected = model.size() < mc.capacity;
      ASSERT_EQ(q.push_back(value), expected) << "op " << i;
      if (expected) model.push_back(value);
      ++value;
    } else {
      uint64_t out = ~0ull;
      ASSERT_EQ(q.pop_front(&out), !model.empty()) << "op " << i;
      if (!model.empty()) {
        ASSERT_EQ(out, model.front()) << "op " << i;
        model.pop_front();
      }
    }
    ASSERT_EQ(q.used_count(), model.size()) << "op " << i;
    ASSERT_EQ(q.empty(), model.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, against_deque,
    testing::Values(model_case{1, 0}, model_case{2, 0}, model_case{3, 0}, model_case{5, 0},
                    model_case{8, 0}, model_case{100, 0}, model_case{1, 0xFFFFFFF0u},
                    model_case{3, 0xFFFFFF00u}, model_case{5, 0xFFFFFFFEu},
                    model_case{100, 0xFFFFFFC0u}, model_case{1000, 0xFFFFFC00u}),
    [](const testing::TestParamInfo<model_case>& info) {
      return "capacity" + std::to_string(info.param.capacity) + "_from" +
             std::to_string(info.param.start);
    });

// An element that counts how many of it are alive and how often it was
// copied, and can be told to throw on its next copy or assignment.
struct counted {
  static inline int live = 0;
  static inline int copies = 0;
  static inline bool throw_on_copy = false;
  static inline bool throw_on_assign = false;

  int value = 0;

  explicit counted(int v = 0) : value(v) { ++live; }
  counted(const counted& o) : value(o.value) {
    if (throw_on_copy) throw std::runtime_error("copy");
    ++live;
    ++copies;
  }
  counted(counted&& o) noexcept : value(o.value) { ++live; }
  counted& operator=(const counted& o) {
    if (throw_on_assign) throw std::runtime_error("assign");
    value = o.value;
    return *this;
  }
  counted& operator=(counted&& o) {
    if (throw_on_assign) throw std::runtime_error("assign");
    value = o.value;
    return *this;
  }
  ~counted() { --live; }
};

class counted_elements : public testing::Test {
 protected:
  void SetUp() override {
    counted::live = 0;
    counted::copies = 0;
    counted::throw_on_copy = false;
    counted::throw_on_assign = false;
  }
  void TearDown() override {
    counted::throw_on_copy = false;
    counted::throw_on_assign = false;
    EXPECT_EQ(counted::live, 0);
  }
};

TEST_F(counted_elements, every_element_is_destroyed_once_by_pop_clear_or_destructor) {
  {
    lock_free_queue<counted> q(5);
    const counted one(1);
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(q.push_back(counted(i)));
      EXPECT_EQ(counted::live, 6);  // five in the ring and `one`
      counted out;
      ASSERT_TRUE(q.pop_front(&out));
      EXPECT_EQ(out.value, 0);
      EXPECT_EQ(counted::live, 6);  // four in the ring, `one` and `out`
      q.clear();
      EXPECT_EQ(counted::live, 2);
      EXPECT_TRUE(q.empty());
    }
    // Left in the ring for its destructor.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.push(one, true));
    EXPECT_EQ(counted::live, 4);
  }
  EXPECT_EQ(counted::live, 0);
}

TEST_F(counted_elements, a_copy_that_throws_claims_no_slot) {
  lock_free_queue<counted> q(2);
  ASSERT_TRUE(q.push_back(counted(1)));
  counted::throw_on_copy = true;
  const counted two(2);
  EXPECT_THROW(q.push_back(two), std::runtime_error);
  EXPECT_THROW(q.push(two, true), std::runtime_error);
  counted::throw_on_copy = false;
  EXPECT_EQ(q.used_count(), 1u);

  // A slot left claimed would make this push wait for ever.
  ASSERT_TRUE(q.push_back(counted(3)));
  EXPECT_FALSE(q.push_back(counted(4)));
  counted out;
  ASSERT_TRUE(q.pop(out));
  EXPECT_EQ(out.value, 1);
  ASSERT_TRUE(q.pop(out));
  EXPECT_EQ(out.value, 3);
  EXPECT_FALSE(q.pop(out));
}

TEST_F(counted_elements, an_assignment_that_throws_drops_the_element_and_frees_its_slot) {
  lock_free_queue<counted> q(2);
  ASSERT_TRUE(q.push_back(counted(1)));
  ASSERT_TRUE(q.push_back(counted(2)));
  counted out(-1);
  counted::throw_on_assign = true;
  EXPECT_THROW(q.pop_front(&out), std::runtime_error);
  counted::throw_on_assign = false;
  EXPECT_EQ(out.value, -1);
  EXPECT_EQ(counted::live, 2);  // `out` and element 2
  EXPECT_EQ(q.used_count(), 1u);

  // Both sides go on: the freed slot takes a new element, order holds.
  ASSERT_TRUE(q.push_back(counted(3)));
  EXPECT_FALSE(q.push_back(counted(4)));
  ASSERT_TRUE(q.pop(out));
  EXPECT_EQ(out.value, 2);
  ASSERT_TRUE(q.pop(out));
  EXPECT_EQ(out.value, 3);
}

TEST_F(counted_elements, a_push_copies_its_argument_once) {
  lock_free_queue<counted> q(4);
  const counted one(7);
  ASSERT_TRUE(q.push_back(one));
  ASSERT_TRUE(q.push(one, false));
  EXPECT_EQ(counted::copies, 2);
  q.clear();
}

TEST(double_check_lock_free_queue, closures_are_moved_out_and_run_in_order) {
  lock_free_queue<std::function<void()>> q(3);
  std::string trace;
  const std::string big(64, 'x');  // beyond any small-object buffer
  for (char c : std::string("abc")) {
    ASSERT_TRUE(q.push_back([&trace, c, big] { trace += c; }));
  }
  std::function<void()> f;
  while (q.pop(f)) f();
  EXPECT_EQ(trace, "abc");
}

TEST(double_check_lock_free_queue, refuses_capacities_it_cannot_hold) {
  for (uint32_t capacity : {0u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    try {
      double_check_lock_free_queue<uint32_t> q(capacity);
      ADD_FAILURE() << "capacity " << capacity << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "double_check_lock_free_queue, invalid capacity");
    }
  }
}

TEST(double_check_lock_free_queue, refuses_storage_it_cannot_allocate) {
  struct mebibyte {
    unsigned char bytes[1u << 20];
  };
  struct sixteen_gibibytes {
    unsigned char bytes[std::size_t{1} << 34];
  };
  // 2^51 bytes, beyond the address space.
  EXPECT_THROW(double_check_lock_free_queue<mebibyte>(0x80000000u), std::runtime_error);
  // 2^65 bytes, beyond size_t.
  EXPECT_THROW(double_check_lock_free_queue<sixteen_gibibytes>(0x80000000u), std::runtime_error);
}

}  // namespace
}  // namespace vadro::datastruct
