// test-link-options: -Wl,--wrap=malloc -Wl,--wrap=realloc
#include "frame/datastruct/list_buffer.h"

#include <gtest/gtest.h>

#include "tests/support/captured_log.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "frame/datastruct/thread_catch_pool_factory.h"
#include "frame/log/xlog.h"
#include "tests/support/alloc_failure.h"

namespace vadro::datastruct {
namespace {

using test_support::alloc_failure;
using catch_node = list_buffer::catch_node;
using thread_catch_pool = thread_catch_pool_factory::thread_catch_pool;

constexpr uint32_t MiB10 = 10u * 1024 * 1024;

thread_catch_pool_factory& pools() { return *thread_catch_pool_factory::get_instance(); }

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) % 251);
  return s;
}

// Consumes everything through read/pop_front and returns it.
std::string drain(list_buffer& lb) {
  std::string out;
  char* p = nullptr;
  while (uint32_t n = lb.read(&p, UINT32_MAX)) {
    out.append(p, n);
    lb.pop_front(n);
  }
  return out;
}

// Empties the calling thread's pool, so the next node comes from malloc.
void empty_own_pool() {
  while (pools().thread_node_count() > 0) delete pools().get();
}

using test_support::captured_log;

TEST(list_buffer, new_list_buffer_is_empty) {
  list_buffer lb;
  EXPECT_TRUE(lb.empty());
  EXPECT_EQ(lb.size(), 0u);
  char marker = 0;
  char* p = &marker;
  EXPECT_EQ(lb.read(&p, 100), 0u);
  EXPECT_EQ(p, &marker);
  lb.pop_front(10);
  EXPECT_TRUE(lb.empty());
}

TEST(list_buffer, zero_byte_append_brings_in_one_empty_node) {
  list_buffer lb;
  EXPECT_TRUE(lb.append("", 0));
  EXPECT_TRUE(lb.empty());
  EXPECT_EQ(lb.size(), 0u);
  char* p = nullptr;
  EXPECT_EQ(lb.read(&p, 100), 0u);
  EXPECT_NE(p, nullptr);  // a node is queued
  lb.append("abc", 3);
  EXPECT_EQ(lb.read(&p, 100), 3u);
  EXPECT_EQ(std::string_view(p, 3), "abc");
}

TEST(list_buffer, append_across_the_chunk_boundary) {
  list_buffer lb;
  const std::string data = pattern(MiB10 + 1, 5);
  ASSERT_TRUE(lb.append(data.data(), MiB10 + 1));
  EXPECT_EQ(lb.size(), MiB10 + 1u);
  EXPECT_FALSE(lb.empty());

  char* p = nullptr;
  ASSERT_EQ(lb.read(&p, UINT32_MAX), MiB10);  // the first node only
  EXPECT_EQ(std::memcmp(p, data.data(), MiB10), 0);
  EXPECT_EQ(lb.read(&p, 1460), 1460u);

  // The emptied head goes to this thread's pool; the second node leads.
  const uint32_t pooled = pools().thread_node_count();
  lb.pop_front(MiB10);
  EXPECT_EQ(pools().thread_node_count(), pooled + 1);
  ASSERT_EQ(lb.read(&p, UINT32_MAX), 1u);
  EXPECT_EQ(*p, data.back());

  // The last node stays queued, emptied, and is filled again from its start.
  lb.pop_front(1);
  EXPECT_TRUE(lb.empty());
  EXPECT_EQ(pools().thread_node_count(), pooled + 1);
  char* again = nullptr;
  lb.append("x", 1);
  ASSERT_EQ(lb.read(&again, 10), 1u);
  EXPECT_EQ(again, p);
}

TEST(list_buffer, pop_front_consumes_at_most_the_head_and_never_moves_back) {
  struct {
    const char* what;
    uint32_t queued;
    uint32_t first_pop;
    uint32_t second_pop;
    uint64_t left;
  } cases[] = {
      {"pop within the head", 100, 10, 20, 70},
      {"pop more than is queued", 100, 10, 1000, 0},
      // read position + n wraps in 32 bits to just behind where it was.
      {"pop the largest count", 100, 10, UINT32_MAX, 0},
      {"pop the largest count from the start", 100, 0, UINT32_MAX, 0},
      {"pop past the head stops at the head", MiB10 + 7, 3, UINT32_MAX, 7},
      {"pop the largest count past the head", MiB10 + 7, 0, UINT32_MAX, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    list_buffer lb;
    const std::string data = pattern(c.queued, 9);
    lb.append(data.data(), c.queued);
    lb.pop_front(c.first_pop);
    EXPECT_EQ(lb.size(), c.queued - c.first_pop);
    lb.pop_front(c.second_pop);
    EXPECT_EQ(lb.size(), c.left);
    EXPECT_EQ(drain(lb), data.substr(c.queued - c.left));
  }
}

// Seeded random appends (across many 10 MiB chunks) against a string of all
// the bytes appended; random spans read and popped must walk it in order.
TEST(list_buffer, matches_a_model_under_random_use) {
  for (uint64_t seed : {3u, 11u}) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    const std::string source = pattern(5u << 20, static_cast<unsigned>(seed));
    std::string model;      // every byte appended, in order
    std::size_t taken = 0;  // how many of them were consumed
    list_buffer lb;
    while (model.size() < (45u << 20)) {
      if (rng() % 100 < 55) {
        const int kind = static_cast<int>(rng() % 100);
        const uint32_t len = static_cast<uint32_t>(
            kind < 70 ? rng() % 1500 : kind < 95 ? rng() % 65536 : rng() % (4u << 20));
        const std::size_t from = rng() % (source.size() - len);
        ASSERT_TRUE(lb.append(source.data() + from, len));
        model.append(source, from, len);
      } else {
        static constexpr uint32_t limits[] = {1460, 65536, UINT32_MAX};
        char* p = nullptr;
        const uint32_t n = lb.read(&p, limits[rng() % 3]);
        ASSERT_LE(n, model.size() - taken);
        ASSERT_TRUE(n == 0 || std::memcmp(p, model.data() + taken, n) == 0);
        // What the kernel took: usually part of the span, sometimes more
        // than the head holds.
        const int kind = static_cast<int>(rng() % 100);
        const uint32_t pop =
            kind < 80 ? static_cast<uint32_t>(rng() % (uint64_t{n} + 1))
                      : kind < 95 ? n + static_cast<uint32_t>(rng() % 5000) : UINT32_MAX;
        char* head = nullptr;
        const uint32_t in_head = lb.read(&head, UINT32_MAX);
        lb.pop_front(pop);
        taken += std::min(pop, in_head);
      }
      ASSERT_EQ(lb.size(), model.size() - taken);
      ASSERT_EQ(lb.empty(), lb.size() == 0);
    }
    EXPECT_TRUE(std::string_view(model).substr(taken) == drain(lb));
  }
}

TEST(list_buffer, destroying_frees_nodes_instead_of_pooling_them) {
  const uint32_t pooled = pools().thread_node_count();
  {
    list_buffer lb;
    const std::string data = pattern(2 * MiB10 + 1, 1);
    lb.append(data.data(), 2 * MiB10 + 1);
  }
  // Leak checking at exit shows the three nodes were freed.
  EXPECT_EQ(pools().thread_node_count(), pooled);
}

TEST(list_buffer, node_consumed_on_another_thread_goes_to_that_threads_pool) {
  list_buffer lb;
  const std::string data = pattern(MiB10 + 1, 2);
  lb.append(data.data(), MiB10 + 1);
  const uint32_t here = pools().thread_node_count();
  uint32_t there_before = 0;
  uint32_t there_after = 0;
  std::thread other([&] {
    there_before = pools().thread_node_count();
    lb.pop_front(MiB10);
    there_after = pools().thread_node_count();
  });
  other.join();
  EXPECT_EQ(there_after, there_before + 1);
  EXPECT_EQ(pools().thread_node_count(), here);
}

TEST(list_buffer, failed_chunk_allocation_queues_nothing) {
  captured_log log;
  empty_own_pool();
  list_buffer lb;
  const std::string data = pattern(25u << 20, 4);
  {
    alloc_failure fail(MiB10, 1);
    EXPECT_FALSE(lb.append(data.data(), 5));
    EXPECT_EQ(fail.failed(), 1);
  }
  EXPECT_TRUE(lb.empty());
  char marker = 0;
  char* p = &marker;
  EXPECT_EQ(lb.read(&p, 10), 0u);
  EXPECT_EQ(p, &marker);  // still no node
  EXPECT_NE(log.text().find("FATAL thread_catch_pool_factory::get, malloc failed !! size[10485760]\n"),
            std::string::npos)
      << log.text();

  ASSERT_TRUE(lb.append(data.data(), 5));
  // 25 MiB behind the 5 bytes needs two more chunks; the second cannot be
  // had. The first goes to the pool and nothing is written.
  {
    alloc_failure fail(MiB10, 1, 1);
    EXPECT_FALSE(lb.append(data.data() + 5, 25u << 20));
    EXPECT_EQ(fail.failed(), 1);
  }
  EXPECT_EQ(lb.size(), 5u);
  EXPECT_EQ(pools().thread_node_count(), 1u);
  ASSERT_EQ(lb.read(&p, UINT32_MAX), 5u);
  EXPECT_EQ(std::string_view(p, 5), std::string_view(data.data(), 5));

  // The queue is still whole: the same append now goes through.
  ASSERT_TRUE(lb.append(data.data() + 5, (25u << 20) - 5));
  EXPECT_EQ(lb.size(), 25u << 20);
  EXPECT_TRUE(drain(lb) == data);
}

TEST(list_buffer, dump_lines) {
  captured_log log;
  list_buffer lb;
  const std::string data = pattern(MiB10 + 2, 8);
  lb.append(data.data(), MiB10 + 2);
  lb.pop_front(3);
  lb.dump();
  const std::string text = log.text();
  EXPECT_NE(text.find("DEBUG list_buffer::dump---nodes_.size[2]--\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DEBUG     read_loc_[3], write_loc[10485760], capacity_[10485760]\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("DEBUG     read_loc_[0], write_loc[2], capacity_[10485760]\n"),
            std::string::npos)
      << text;
}

// The ring of one thread's spare nodes, with its counters started just
// below the 32-bit wrap. Stand-in pointers: the ring never touches a node.
TEST(thread_catch_pool, ring_counts_across_the_counter_wrap) {
  alignas(catch_node) static unsigned char fake[33][sizeof(catch_node)];
  auto node = [](int i) { return reinterpret_cast<catch_node*>(fake[i]); };
  for (uint32_t start : {0u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(start);
    thread_catch_pool pool;
    pool.read_loc_ = start;
    pool.write_loc_ = start;
    EXPECT_EQ(pool.take(), nullptr);
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(pool.put(node(i)));
    EXPECT_EQ(pool.count(), 32u);
    EXPECT_FALSE(pool.put(node(32)));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(pool.take(), node(i));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.put(node(i)));
    EXPECT_FALSE(pool.put(node(32)));
    for (int i = 20; i < 32; ++i) ASSERT_EQ(pool.take(), node(i));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(pool.take(), node(i));
    EXPECT_EQ(pool.count(), 0u);
    EXPECT_EQ(pool.take(), nullptr);
  }
}

TEST(thread_catch_pool_factory, keeps_at_most_32_nodes_per_thread) {
  auto factory = std::make_unique<thread_catch_pool_factory>();
  EXPECT_EQ(factory->thread_node_count(), 0u);
  factory->push_back(nullptr);
  EXPECT_EQ(factory->thread_node_count(), 0u);
  for (int i = 0; i < 33; ++i) factory->push_back(new catch_node);
  // The 33rd was freed (leak checking at exit would say otherwise).
  EXPECT_EQ(factory->thread_node_count(), 32u);

  catch_node* n = factory->get();
  EXPECT_EQ(factory->thread_node_count(), 31u);
  factory->push_back(n);
  EXPECT_EQ(factory->thread_node_count(), 32u);

  uint32_t other_count = 99;
  std::thread other([&] {
    other_count = factory->thread_node_count();
    delete factory->get();  // a new node, its pool created empty
  });
  other.join();
  EXPECT_EQ(other_count, 0u);
  EXPECT_EQ(factory->thread_node_count(), 32u);
  // The factory frees what its pools still hold.
}

TEST(thread_catch_pool_factory, dump_lines) {
  captured_log log;
  auto factory = std::make_unique<thread_catch_pool_factory>();
  factory->push_back(new catch_node);
  factory->push_back(new catch_node);
  factory->dump();
  const std::string text = log.text();
  EXPECT_NE(text.find("DEBUG thread_catch_pool_factory::dump=======================\n"),
            std::string::npos)
      << text;
  const std::string line = "DEBUG     thread[" +
                           std::to_string(system::posix_thread::threadid()) +
                           "]  empty nodes count [2]\n";
  EXPECT_NE(text.find(line), std::string::npos) << text;
}

}  // namespace
}  // namespace vadro::datastruct
