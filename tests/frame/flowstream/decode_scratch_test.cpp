// The scratch behind get(index, decoder*), seen through the flows that use
// it: nesting past the limit and a buffer that cannot be had are refused
// with a line and no call, the bytes stay put after get returns, and warm
// reads allocate nothing.
// test-link-options: -Wl,--wrap=malloc -Wl,--wrap=realloc
#include "frame/flowstream/decode_scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "frame/flowstream/cache_flow.h"
#include "frame/flowstream/file_flow.h"
#include "frame/flowstream/md_cache_flow.h"
#include "frame/net/decoder.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/captured_log.h"
#include "tests/support/flow_files.h"

namespace vadro::flowstream {
namespace {

uint32_t append_text(flow& f, const std::string& s) {
  return f.append(s.data(), static_cast<int>(s.size()));
}

// Keeps what it was handed, as a decoder holding a packet does, and runs
// during() while it decodes.
struct keeping_decoder : net::decoder {
  int decode(const char* buf, int len) override {
    ++calls;
    buf_ = buf;
    len_ = len;
    if (during) during();
    return len;
  }
  const char* get_buf() const override { return buf_; }
  int get_len() const override { return len_; }
  std::string held() const { return std::string(buf_, static_cast<size_t>(len_)); }
  std::function<void()> during;
  int calls = 0;
  const char* buf_ = nullptr;
  int len_ = 0;
};

// A flow of each kind that reads from its own store, holding "p0", "p1".
struct flows {
  test_support::temp_dir dir;
  file_flow file{dir.c_str(), "f", false};
  cache_flow cache{8, 100};
  md_cache_flow md{8, 100};
  flows() {
    for (flow* f : all()) {
      append_text(*f, "p0");
      append_text(*f, "p1");
    }
  }
  std::vector<flow*> all() { return {&file, &cache, &md}; }
};

// A decoder that reads the flow again inside itself, without end: the
// get past the limit returns 0 with one ERROR line and calls nothing, every
// decoder above it ran, and the thread decodes again once out.
TEST(DecodeScratchTest, NestingPastTheLimitIsRefused) {
  flows fl;
  const char* names[] = {"file_flow::get", "cache_flow::get", "md_cache_flow::get"};
  int k = 0;
  for (flow* f : fl.all()) {
    SCOPED_TRACE(names[k]);
    test_support::captured_log log;
    int calls = 0;
    uint32_t innermost = 1;
    std::function<void()> again;
    keeping_decoder d;
    again = [&] {
      ++calls;
      keeping_decoder inner;
      inner.during = again;
      const uint32_t got = f->get(1, &inner);
      if (inner.calls == 0) innermost = got;
    };
    d.during = again;
    EXPECT_EQ(f->get(0, &d), 2u);
    EXPECT_EQ(calls, static_cast<int>(flow::MAX_DECODE_DEPTH));
    EXPECT_EQ(innermost, 0u);
    EXPECT_EQ(log.count("ERROR", std::string(names[k]) + ", decoders nested [17] deep, past the "
                                                         "limit of [16]: index[1] not decoded"),
              1)
        << log.text();
    EXPECT_EQ(d.held(), "p0");
    keeping_decoder after;
    EXPECT_EQ(f->get(1, &after), 2u);
    EXPECT_EQ(after.held(), "p1");
    ++k;
  }
}

// The bytes a decoder holds stay after get returns, also once the package
// has left the store, until the thread's next decode at that depth.
TEST(DecodeScratchTest, BytesStayAfterGetUntilTheNextDecode) {
  cache_flow f(1, 100);
  append_text(f, "first");
  keeping_decoder d;
  ASSERT_EQ(f.get(0, &d), 5u);
  append_text(f, "second");  // drops "first" and frees its memory
  EXPECT_EQ(f.get(0, &d), 0u);
  EXPECT_EQ(d.calls, 1);
  EXPECT_EQ(d.held(), "first");
  keeping_decoder next;
  ASSERT_EQ(f.get(1, &next), 6u);
  EXPECT_EQ(next.held(), "second");
}

// A buffer that cannot be grown refuses the read with a line, calls no
// decoder and keeps the one it had; the next read has the memory again.
TEST(DecodeScratchTest, NoMemoryForTheBufferRefusesTheRead) {
  flows fl;
  const std::string big(100000, 'b');
  for (flow* f : fl.all()) append_text(*f, big);
  const char* names[] = {"file_flow::get", "cache_flow::get", "md_cache_flow::get"};
  int k = 0;
  for (flow* f : fl.all()) {
    SCOPED_TRACE(names[k]);
    // A thread of its own: its buffers start small.
    std::thread([&] {
      test_support::captured_log log;
      keeping_decoder d;
      ASSERT_EQ(f->get(0, &d), 2u);
      {
        test_support::alloc_failure no(big.size());
        keeping_decoder refused;
        EXPECT_EQ(f->get(2, &refused), 0u);
        EXPECT_EQ(refused.calls, 0);
        EXPECT_GE(no.failed(), 1);
      }
      EXPECT_EQ(log.count("ERROR", std::string(names[k]) +
                                       ", no memory for a scratch buffer of [100000] bytes: "
                                       "index[2] not decoded"),
                1)
          << log.text();
      EXPECT_EQ(d.held(), "p0");  // the buffer it had is kept
      keeping_decoder later;
      EXPECT_EQ(f->get(2, &later), big.size());
      EXPECT_EQ(later.held(), big);
    }).join();
    ++k;
  }
}

// Once a thread has decoded a package as large, at every depth it nests to,
// its reads allocate nothing: they go on while every allocation fails.
TEST(DecodeScratchTest, WarmReadsAllocateNothing) {
  flows fl;
  for (flow* f : fl.all()) {
    const auto nested = [f] {
      keeping_decoder outer;
      keeping_decoder inner;
      outer.during = [&] { f->get(0, &inner); };
      return f->get(1, &outer) == 2 && outer.held() == "p1" && inner.held() == "p0";
    };
    ASSERT_TRUE(nested());
    test_support::alloc_failure none(0);
    EXPECT_TRUE(nested());
    EXPECT_EQ(none.failed(), 0);
  }
}

}  // namespace
}  // namespace vadro::flowstream
