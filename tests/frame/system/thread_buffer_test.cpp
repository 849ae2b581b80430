// test-labels: concurrency
#include "frame/system/thread_buffer.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cstring>
#include <latch>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vadro::system {
namespace {

using datastruct::buffer;

std::string contents(const buffer& b) { return std::string(b.base(), b.len()); }

TEST(thread_buffer, fresh_buffer_room_and_growth) {
  thread_buffer tb(10, 2048);
  buffer* b = tb.get_buffer();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(tb.get_buffer(), b);
  EXPECT_EQ(tb.get(), b->base());

  void* p = nullptr;
  int max_len = -1;
  tb.get(&p, &max_len);
  EXPECT_EQ(p, b->base());
  EXPECT_EQ(max_len, 2047);
  EXPECT_EQ(tb.capacity(), 2047u);

  b->append("kept", 4);
  EXPECT_EQ(tb.capacity(), 2043u);
  tb.add_capacity(100);
  EXPECT_EQ(b->capacity(), 2248u);
  tb.add_capacity();
  EXPECT_EQ(b->capacity(), 4496u);
  EXPECT_EQ(contents(*b), "kept");
}

TEST(thread_buffer, room_never_wraps_below_zero) {
  // No storage at all (as after a failed allocation), and a full buffer.
  thread_buffer empty(1, 0);
  void* p = nullptr;
  int max_len = -1;
  empty.get(&p, &max_len);
  EXPECT_EQ(max_len, 0);
  EXPECT_EQ(empty.capacity(), 0u);

  thread_buffer full(1, 16);
  full.get_buffer()->inc_loc(16);
  full.get(&p, &max_len);
  EXPECT_EQ(max_len, 0);
  EXPECT_EQ(full.capacity(), 0u);
}

TEST(thread_buffer, index_zero_owns_its_slot) {
  // Index 0 must not read as a free slot: otherwise its second call claims
  // again and the next thread takes the same slot.
  thread_buffer tb(3, 64);
  buffer* zero = tb.get_buffer(0);
  buffer* five = tb.get_buffer(5);
  EXPECT_NE(zero, five);
  EXPECT_EQ(tb.get_buffer(0), zero);
  EXPECT_EQ(tb.get_buffer(5), five);
  buffer* last = tb.get_buffer(0xFFFF);
  EXPECT_NE(last, zero);
  EXPECT_NE(last, five);
  EXPECT_EQ(tb.get_buffer(0xFFFF), last);
}

TEST(thread_buffer, more_threads_than_slots) {
  thread_buffer tb(2, 64);
  buffer* a = tb.get_buffer(1);
  buffer* b = tb.get_buffer(2);
  try {
    tb.get_buffer(3);
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "thread_buffer, not enough thread num");
  }
  EXPECT_EQ(tb.get_buffer(1), a);
  EXPECT_EQ(tb.get_buffer(2), b);
  EXPECT_THROW(tb.get_buffer(3), std::runtime_error);
}

// Ten threads claim their slots at once under chosen owners (one of them 0)
// and keep writing their own bytes; an eleventh finds no slot, since no
// thread's end releases a chosen owner's, and the ten slots keep theirs.
TEST(thread_buffer, threads_claim_distinct_slots_at_once) {
  constexpr int THREADS = 10;
  thread_buffer tb(THREADS, 32);
  std::latch start(THREADS);
  std::vector<buffer*> seen(THREADS, nullptr);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      const uint16_t index = static_cast<uint16_t>(i * 6553);  // 0 for the first thread
      start.arrive_and_wait();
      buffer* mine = tb.get_buffer(index);
      seen[i] = mine;
      for (int round = 0; round < 200; ++round) {
        if (tb.get_buffer(index) != mine) ++failures;
        mine->reset_loc(0);
        const std::string text(static_cast<std::size_t>(round % 50 + 1), static_cast<char>('A' + i));
        mine->append(text.data(), static_cast<uint32_t>(text.size()));
        std::this_thread::yield();
        if (contents(*mine) != text) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(std::set<buffer*>(seen.begin(), seen.end()).size(), static_cast<std::size_t>(THREADS));

  std::thread extra([&] { EXPECT_THROW(tb.get_buffer(12345), std::runtime_error); });
  extra.join();
  EXPECT_EQ(tb.get_buffer(0), seen[0]);
}

// The same through each thread's own index.
TEST(thread_buffer, each_real_thread_gets_its_own_buffer) {
  constexpr int THREADS = 6;
  thread_buffer tb(THREADS, 128);
  std::latch start(THREADS);
  // All live until each has looked: a thread's end frees its buffer, whose
  // address a later thread's may then take.
  std::latch looked(THREADS);
  std::vector<buffer*> seen(THREADS, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      buffer* mine = tb.get_buffer();
      const std::string text(100, static_cast<char>('a' + i));
      std::memcpy(tb.get(), text.data(), text.size());
      mine->inc_loc(100);
      std::this_thread::yield();
      if (tb.get_buffer() == mine && contents(*mine) == text) seen[i] = mine;
      looked.arrive_and_wait();
    });
  }
  for (auto& t : threads) t.join();
  std::set<buffer*> distinct(seen.begin(), seen.end());
  EXPECT_EQ(distinct.count(nullptr), 0u);
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(THREADS));
}


// A thread's end releases its slot, its buffer freed: with two slots,
// thread after thread gets one, each a fresh buffer of the first size
// whatever the one before wrote or grew; two live threads hold both and a
// third is refused until they end.
TEST(thread_buffer, a_threads_end_releases_its_slot) {
  thread_buffer tb(2, 64);
  for (int t = 0; t < 25; ++t) {
    std::string failure;
    std::thread([&] {
      try {
        buffer* b = tb.get_buffer();
        if (b->len() != 0 || b->capacity() != 64) failure = "a used buffer";
        b->append("left", 4);
        tb.add_capacity(100);
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }).join();
    EXPECT_EQ(failure, "") << "thread " << t;
  }
  std::latch claimed(2);
  std::latch release(1);
  std::vector<std::thread> holders;
  for (int i = 0; i < 2; ++i) {
    holders.emplace_back([&] {
      tb.get_buffer();
      claimed.count_down();
      release.wait();
    });
  }
  claimed.wait();
  std::thread([&] { EXPECT_THROW(tb.get_buffer(), std::runtime_error); }).join();
  release.count_down();
  for (auto& h : holders) h.join();
  std::thread([&] { EXPECT_NO_THROW(tb.get_buffer()); }).join();
}

// With GROW, any number of threads hold a buffer at once: 40 live threads
// over 3 first slots each write their own and find it whole once all the
// others have written theirs.
TEST(thread_buffer, growing_serves_any_number_of_live_threads) {
  constexpr int THREADS = 40;
  thread_buffer tb(3, 32, thread_buffer::when_full::GROW);
  std::latch wrote(THREADS);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      buffer* mine = nullptr;
      const std::string text(static_cast<std::size_t>(20 + i), static_cast<char>('A' + i % 26));
      try {
        mine = tb.get_buffer();
        mine->append(text.data(), static_cast<uint32_t>(text.size()));
      } catch (const std::runtime_error&) {
      }
      wrote.arrive_and_wait();
      if (mine == nullptr || tb.get_buffer() != mine || contents(*mine) != text) ++bad;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// Owners are never cut to 16 bits (two live threads whose kernel ids agree
// in those bits would share a buffer), and every thread has its own, past
// those tests choose.
TEST(thread_buffer, owners_whose_low_bits_agree_hold_separate_slots) {
  thread_buffer tb(3, 16);
  buffer* a = tb.get_buffer(7);
  buffer* b = tb.get_buffer(7 + 0x10000);
  EXPECT_NE(a, b);
  EXPECT_EQ(tb.get_buffer(7), a);
  uint64_t other = 0;
  std::thread([&] { other = thread_buffer::thread_owner(); }).join();
  EXPECT_NE(other, thread_buffer::thread_owner());
  EXPECT_GE(std::min(other, thread_buffer::thread_owner()), thread_buffer::FIRST_THREAD_OWNER);
}

// A thread's end reaches every object it holds a slot in, and none that is
// gone: a thread claims in three, one is destroyed while the thread lives,
// and once it ends the other two have their one slot free again.
TEST(thread_buffer, a_threads_end_reaches_every_live_object_and_no_gone_one) {
  auto first = std::make_unique<thread_buffer>(1, 16);
  auto gone = std::make_unique<thread_buffer>(1, 16);
  auto last = std::make_unique<thread_buffer>(1, 16);
  std::latch claimed(1);
  std::latch end(1);
  std::thread t([&] {
    first->get_buffer();
    gone->get_buffer();
    last->get_buffer();
    claimed.count_down();
    end.wait();
  });
  claimed.wait();
  gone.reset();
  end.count_down();
  t.join();
  std::thread([&] {
    EXPECT_NO_THROW(first->get_buffer());
    EXPECT_NO_THROW(last->get_buffer());
  }).join();
}

// A slot claimed while the thread's thread-specific values are destroyed
// (another key's destructor reads through a flow), also after the end
// released the thread's first one, is released too.
thread_buffer* claimed_at_end = nullptr;

TEST(thread_buffer, a_claim_during_the_threads_end_is_released) {
  thread_buffer tb(1, 16);
  claimed_at_end = &tb;
  pthread_key_t key;
  ASSERT_EQ(::pthread_key_create(&key, [](void*) { claimed_at_end->get_buffer(); }), 0);
  std::thread([&] {
    tb.get_buffer();
    ::pthread_setspecific(key, &tb);
  }).join();
  std::thread([&] { EXPECT_NO_THROW(tb.get_buffer()); }).join();
  ::pthread_key_delete(key);
  claimed_at_end = nullptr;
}

}  // namespace
}  // namespace vadro::system
