// The decoder's entry list keeps its room between decodes: decoding a body
// no longer than any before it allocates nothing. This program replaces the
// global operator new to count calls; operator delete is replaced to match.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "frame/net/field_set_decoder.h"

namespace {

std::atomic<long> news{0};

void* counted_new(std::size_t n) noexcept {
  news.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}

}  // namespace

// g++ sees the inlined free of memory from operator new and warns, not
// knowing that this operator new allocates with malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (void* p = counted_new(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace vadro::net {
namespace {

// A big-endian body of n fields; field i has id first_id + i and a body of
// i % (max_body + 1) bytes.
std::vector<char> body_of(int n, std::uint16_t first_id, int max_body) {
  std::vector<char> out;
  for (int i = 0; i < n; ++i) {
    const auto id = static_cast<std::uint16_t>(first_id + i);
    const int len = i % (max_body + 1);
    out.push_back(static_cast<char>(id >> 8));
    out.push_back(static_cast<char>(id));
    out.push_back(0);
    out.push_back(static_cast<char>(len));
    out.insert(out.end(), static_cast<std::size_t>(len), static_cast<char>(i));
  }
  return out;
}

// Operator new calls made by decoding each body in turn.
long news_while(field_set_decoder& d, const std::vector<const std::vector<char>*>& bodies,
                bool& all_split) {
  all_split = true;
  const long before = news.load();
  for (const std::vector<char>* b : bodies) {
    const int len = static_cast<int>(b->size());
    if (d.decode(b->data(), len) != len) all_split = false;
  }
  return news.load() - before;
}

TEST(FieldSetDecoderAlloc, DecodesWithinTheKeptRoomAllocateNothing) {
  const std::vector<char> hundred = body_of(100, 1, 6);
  const std::vector<char> other_hundred = body_of(100, 500, 0);
  const std::vector<char> sixty_four = body_of(64, 1, 3);
  const std::vector<char> two_hundred = body_of(200, 1, 2);

  struct Case {
    const char* name;
    std::vector<const std::vector<char>*> before;  // decoded first, not counted
    std::vector<const std::vector<char>*> counted;
    bool allocates;
    std::size_t last_count;  // entries after the counted decodes
  };
  const Case cases[] = {
      {"64 entries from the start", {}, {&sixty_four, &sixty_four}, false, 64},
      {"100 entries, first time", {}, {&hundred}, true, 100},
      {"100 entries again, then other 100",
       {&hundred},
       {&hundred, &other_hundred},
       false,
       100},
      {"fewer after more", {&two_hundred}, {&hundred, &sixty_four}, false, 64},
      {"more than before", {&hundred}, {&two_hundred}, true, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    field_set_decoder d(true);
    bool split = false;
    news_while(d, c.before, split);
    ASSERT_TRUE(split);
    const long n = news_while(d, c.counted, split);
    ASSERT_TRUE(split);
    if (c.allocates) {
      EXPECT_GT(n, 0);
    } else {
      EXPECT_EQ(n, 0);
    }
    EXPECT_EQ(d.field_count(), c.last_count);
  }

  // The entries of the last decode are those of its body.
  field_set_decoder d(true);
  bool split = false;
  news_while(d, {&hundred, &hundred, &other_hundred}, split);
  ASSERT_TRUE(split);
  ASSERT_EQ(d.field_count(), 100u);
  int i = 0;
  for (auto itr = d.begin(); itr != d.end(); ++itr, ++i) {
    EXPECT_EQ(d.field_id(itr), 500 + i);
    EXPECT_EQ(d.field_len(itr), 0);
    EXPECT_EQ(d.field_buf(itr), other_hundred.data() + 4 * (i + 1));
  }
}

}  // namespace
}  // namespace vadro::net
