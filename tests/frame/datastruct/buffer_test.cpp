// test-link-options: -Wl,--wrap=malloc -Wl,--wrap=realloc
#include "frame/datastruct/buffer.h"

#include <gtest/gtest.h>

#include "tests/support/captured_log.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "frame/log/xlog.h"
#include "tests/support/alloc_failure.h"

namespace vadro::datastruct {
namespace {

using test_support::alloc_failure;

std::string_view contents(const buffer& b) { return {b.base(), b.len()}; }

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

using test_support::captured_log;

static_assert(!std::is_copy_constructible_v<buffer>);
static_assert(!std::is_copy_assignable_v<buffer>);
static_assert(std::is_nothrow_move_constructible_v<buffer>);
static_assert(std::is_nothrow_move_assignable_v<buffer>);

TEST(buffer, new_buffer_is_empty_with_default_capacity) {
  buffer b;
  EXPECT_EQ(b.len(), 0u);
  EXPECT_EQ(b.capacity(), 10240u);
  EXPECT_EQ(b.top(), b.base());
  EXPECT_FALSE(b.bad());
}

TEST(buffer, growth_sizes) {
  // Capacities worked out by hand from 3 * capacity + 2 * len (append) and
  // capacity + 2 * n (add_capacity(n)).
  struct {
    const char* what;
    uint32_t first_fill;  // appended before the step
    int step;             // 0: append `arg` bytes, 1: add_capacity(), 2: add_capacity(arg)
    uint32_t arg;
    uint32_t capacity;
  } cases[] = {
      {"zero bytes never grow a full buffer", 10240, 0, 0, 10240},
      {"exact fit keeps the capacity", 10000, 0, 240, 10240},
      {"one byte past a full buffer", 10240, 0, 1, 30722},
      {"large append", 100, 0, 50000, 130720},
      {"doubling", 5000, 1, 0, 20480},
      {"grow by twice the argument", 5000, 2, 100, 10440},
      {"grow by zero", 5000, 2, 0, 10240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    buffer b;
    const std::string first = pattern(c.first_fill, 1);
    b.append(first.data(), c.first_fill);
    const std::string more = pattern(c.arg, 2);
    if (c.step == 0) b.append(more.data(), c.arg);
    if (c.step == 1) b.add_capacity();
    if (c.step == 2) b.add_capacity(c.arg);
    EXPECT_EQ(b.capacity(), c.capacity);
    EXPECT_EQ(contents(b), c.step == 0 ? first + more : first);
    EXPECT_FALSE(b.bad());
  }
}

TEST(buffer, reset_loc_zero_keeps_storage) {
  buffer b(64);
  b.append("abc", 3).append("def", 3);
  EXPECT_EQ(contents(b), "abcdef");
  char* storage = b.base();
  b.reset_loc(0);
  EXPECT_EQ(b.len(), 0u);
  EXPECT_EQ(b.capacity(), 64u);
  EXPECT_EQ(b.base(), storage);
  b.append("xy", 2);
  EXPECT_EQ(contents(b), "xy");
}

TEST(buffer, positions_never_pass_capacity) {
  buffer b(16);
  b.append("0123456789", 10);
  b.inc_loc(100);
  EXPECT_EQ(b.len(), 16u);
  b.inc_loc(UINT32_MAX);
  EXPECT_EQ(b.len(), 16u);
  b.reset_loc(17);
  EXPECT_EQ(b.len(), 16u);
  // The next append must grow before writing, not write past the storage.
  b.append("z", 1);
  EXPECT_EQ(b.capacity(), 3u * 16 + 2);
  EXPECT_EQ(b.len(), 17u);
  EXPECT_EQ(b.base()[16], 'z');
}

TEST(buffer, move_hands_over_the_storage) {
  buffer a(32);
  a.append("hello", 5);
  char* storage = a.base();
  buffer b(std::move(a));
  EXPECT_EQ(b.base(), storage);
  EXPECT_EQ(contents(b), "hello");
  EXPECT_EQ(a.base(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_EQ(a.len(), 0u);

  buffer c(8);
  c = std::move(b);
  EXPECT_EQ(contents(c), "hello");
  EXPECT_EQ(b.capacity(), 0u);  // NOLINT(bugprone-use-after-move)
  // The moved-from buffer is still usable.
  a.append("again", 5);
  EXPECT_EQ(contents(a), "again");
}

// Random appends, direct writes at top() and truncations against a string
// holding what the buffer should hold; every growth must follow the formula.
TEST(buffer, matches_a_model_under_random_use) {
  for (uint64_t seed : {1u, 7u, 2024u}) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    buffer b(static_cast<uint32_t>(rng() % 4096));
    std::string model;
    const std::string source = pattern(300000, static_cast<unsigned>(seed));
    for (int step = 0; step < 3000; ++step) {
      const int what = static_cast<int>(rng() % 100);
      if (what < 70) {
        const uint32_t len = static_cast<uint32_t>(rng() % 100 < 95 ? rng() % 2000 : rng() % 100000);
        const std::size_t from = rng() % (source.size() - len);
        const uint64_t before = b.capacity();
        const uint64_t expected =
            uint64_t{b.len()} + len > before ? 3 * before + 2 * uint64_t{len} : before;
        b.append(source.data() + from, len);
        model.append(source, from, len);
        ASSERT_EQ(b.capacity(), expected);
      } else if (what < 85) {
        // A reader filling the free room directly, as a socket read does.
        if (b.capacity() - b.len() < 64) b.add_capacity();
        const uint32_t room = std::min<uint32_t>(b.capacity() - b.len(), 100000);
        const uint32_t n = static_cast<uint32_t>(rng() % (room + 1));
        const std::size_t from = rng() % (source.size() - n);
        std::memcpy(b.top(), source.data() + from, n);
        b.inc_loc(n);
        model.append(source, from, n);
      } else if (what < 95) {
        const uint32_t keep = static_cast<uint32_t>(rng() % (model.size() + 1));
        b.reset_loc(keep);
        model.resize(keep);
      } else {
        b.reset_loc(0);
        model.clear();
      }
      ASSERT_LE(b.len(), b.capacity());
      ASSERT_EQ(contents(b), model);
    }
    EXPECT_FALSE(b.bad());
  }
}

TEST(buffer, failed_construction_leaves_an_empty_bad_buffer) {
  captured_log log;
  {
    alloc_failure fail(4096);
    buffer b(4096);
    EXPECT_EQ(fail.failed(), 1);
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_EQ(b.len(), 0u);
    EXPECT_EQ(b.base(), nullptr);
    EXPECT_TRUE(b.bad());
    // Appends are refused while bad; nothing is written anywhere.
    b.append("abc", 3);
    EXPECT_EQ(b.len(), 0u);
    EXPECT_EQ(b.capacity(), 0u);
  }
  EXPECT_NE(log.text().find("FATAL buffer::buffer, malloc failed !! size[4096]\n"),
            std::string::npos)
      << log.text();

  // Once emptied it grows from nothing.
  buffer b(4096);
  {
    alloc_failure fail(4096);
    buffer failed(4096);
    b = std::move(failed);
  }
  b.reset_loc(0);
  EXPECT_FALSE(b.bad());
  b.append("abc", 3);
  EXPECT_EQ(contents(b), "abc");
  EXPECT_EQ(b.capacity(), 6u);
}

// A quiet buffer fails alike and logs nothing: its caller tries again.
TEST(buffer, failed_quiet_construction_is_not_logged) {
  captured_log log;
  {
    alloc_failure fail(4096);
    buffer b(4096, buffer::QUIET);
    EXPECT_EQ(fail.failed(), 1);
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_EQ(b.base(), nullptr);
    EXPECT_TRUE(b.bad());
  }
  buffer b(4096, buffer::QUIET);
  EXPECT_FALSE(b.bad());
  EXPECT_EQ(b.capacity(), 4096u);
  EXPECT_EQ(log.text().find("malloc failed"), std::string::npos) << log.text();
}

TEST(buffer, failed_growth_keeps_everything_and_writes_nothing) {
  captured_log log;
  buffer b(100);
  const std::string kept = pattern(90, 3);
  b.append(kept.data(), 90);
  char* storage = b.base();
  const std::string big = pattern(50, 4);
  {
    alloc_failure fail(3 * 100 + 2 * 50);
    b.append(big.data(), 50);
    EXPECT_EQ(fail.failed(), 1);
  }
  EXPECT_TRUE(b.bad());
  EXPECT_EQ(b.base(), storage);
  EXPECT_EQ(b.capacity(), 100u);
  EXPECT_EQ(contents(b), kept);
  // Later appends that would fit are dropped too: the contents stay a clean
  // prefix of what was appended.
  b.append("xyz", 3);
  EXPECT_EQ(contents(b), kept);
  EXPECT_TRUE(b.bad());

  {
    alloc_failure fail(200);
    b.add_capacity();
    EXPECT_EQ(fail.failed(), 1);
  }
  {
    alloc_failure fail(100 + 2 * 7);
    b.add_capacity(7);
    EXPECT_EQ(fail.failed(), 1);
  }
  EXPECT_EQ(b.capacity(), 100u);
  EXPECT_EQ(contents(b), kept);

  const std::string text = log.text();
  for (const char* line : {"FATAL buffer::add_capacity, realloc failed !! size[400]\n",
                           "FATAL buffer::add_capacity, realloc failed !! size[200]\n",
                           "FATAL buffer::add_capacity, realloc failed !! size[114]\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }

  // Growth works again once memory is there; reset_loc(0) clears bad().
  b.add_capacity(50);
  EXPECT_EQ(b.capacity(), 200u);
  EXPECT_TRUE(b.bad());
  b.reset_loc(0);
  EXPECT_FALSE(b.bad());
  b.append(big.data(), 50).append(kept.data(), 90);
  EXPECT_EQ(contents(b), big + kept);
}

TEST(buffer, sizes_past_32_bits_are_refused_not_wrapped) {
  const char small[4] = {'a', 'b', 'c', 'd'};
  struct {
    const char* what;
    int step;  // 0: append(small, arg) with 10 bytes in use, 1: add_capacity(arg)
    uint32_t arg;
    uint32_t start_capacity;
  } cases[] = {
      // 10 + len wraps to 9 in 32 bits and would look as if it fitted.
      {"append whose end wraps", 0, UINT32_MAX, 10240},
      // 3 * 10240 + 2 * 2^31 wraps to 30720, below the bytes asked for.
      {"append whose growth wraps", 0, 0x80000000u, 10240},
      // 10240 + 2 * (2^32 - 1) wraps to 10238, a shrink.
      {"add_capacity(n) that wraps", 1, UINT32_MAX, 10240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    captured_log log;
    buffer b(c.start_capacity);
    b.append("0123456789", 10);
    int attempts = 0;
    {
      // Counts allocation attempts (each one fails).
      alloc_failure any(0);
      // Only the first 4 bytes of `small` exist: any copy would be caught.
      if (c.step == 0) b.append(small, c.arg);
      if (c.step == 1) b.add_capacity(c.arg);
      attempts = any.failed();
    }
    EXPECT_EQ(attempts, 0) << "no allocation may be attempted";
    EXPECT_TRUE(b.bad());
    EXPECT_EQ(b.capacity(), c.start_capacity);
    EXPECT_EQ(contents(b), "0123456789");
    EXPECT_NE(log.text().find("realloc failed !! size[4294967295]\n"), std::string::npos)
        << log.text();
  }
}

}  // namespace
}  // namespace vadro::datastruct
