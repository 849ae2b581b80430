// test-labels: concurrency
#include "frame/flowstream/mr_file_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "frame/system/posix_thread.h"
#include "tests/support/captured_log.h"
#include "tests/support/flow_files.h"

namespace vadro::flowstream {
namespace {

// Package i of phase p: its number, then filler up to a length that varies
// (some past the 2048-byte scratch buffers).
std::string body(uint32_t phase, uint32_t i) {
  std::string s = test_support::numbered("p", phase) + test_support::numbered("-", i) + ":";
  s.append(1 + (i * 37) % 3000, static_cast<char>('a' + i % 26));
  return s;
}

TEST(MrFileFlowTest, ReadersBesideTheWriterSeeWholePackages) {
  test_support::temp_dir dir;
  mr_file_flow f(dir.c_str(), "f", false);
  constexpr uint32_t PACKAGES = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<uint64_t> reads{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      std::vector<char> buf(4096);
      uint32_t k = static_cast<uint32_t>(r);
      while (!done.load()) {
        const uint32_t n = f.size();
        if (n == 0) continue;
        k = k * 1103515245u + 12345u;
        const uint32_t i = k % n;
        const std::string want = body(0, i);
        const uint32_t got = f.get(i, buf.data(), static_cast<uint32_t>(buf.size()));
        if (std::string(buf.data(), got) != want) ++bad;
        void* p = nullptr;
        const uint32_t got2 = f.get(i, &p);
        if (std::string(static_cast<const char*>(p), got2) != want) ++bad;
        ++reads;
      }
    });
  }
  std::thread writer([&] {
    for (uint32_t i = 0; i < PACKAGES; ++i) {
      const std::string b = body(0, i);
      if (f.append(b.data(), static_cast<int>(b.size())) != i + 1) ++bad;
    }
  });
  writer.join();
  test_support::wait_for([&] { return reads.load() > 300; });
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(f.size(), PACKAGES);
}

TEST(MrFileFlowTest, PhaseChangesBesideReadersNeverShowForeignBytes) {
  test_support::temp_dir dir;
  mr_file_flow f(dir.c_str(), "f", false);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      std::vector<char> buf(4096);
      while (!done.load()) {
        for (uint32_t i = 0; i < 20; ++i) {
          const uint32_t got = f.get(i, buf.data(), static_cast<uint32_t>(buf.size()));
          if (got == 0) continue;
          // Whatever phase it came from, it is package i whole.
          const std::string s(buf.data(), got);
          bool ok = false;
          for (uint32_t p = 0; p <= 40 && !ok; ++p) ok = s == body(p, i);
          if (!ok) ++bad;
        }
      }
    });
  }
  for (uint16_t phase = 1; phase <= 40; ++phase) {
    f.comm_phase_no(phase);
    for (uint32_t i = 0; i < 20; ++i) {
      const std::string b = body(phase, i);
      f.append(b.data(), static_cast<int>(b.size()));
    }
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(f.comm_phase_no(), 40);
  EXPECT_EQ(f.size(), 20u);
}

TEST(MrFileFlowTest, TooLongForTheRoomNamesTheReadingThread) {
  test_support::temp_dir dir;
  test_support::captured_log log;
  mr_file_flow f(dir.c_str(), "f", false);
  const std::string big(3000, 'x');
  f.append(big.data(), static_cast<int>(big.size()));
  char small[16];
  EXPECT_EQ(f.get(0, small, sizeof small), 0u);
  const std::string line = "file_flow::do_get invalid thread_id[" +
                           std::to_string(system::posix_thread::threadid()) +
                           "] package_size[3000], max_len[16], offset[2], index[0]";
  EXPECT_EQ(log.count("WARN ", line), 1);
  void* p = nullptr;
  EXPECT_EQ(f.get(0, &p), 3000u);  // grows this thread's buffer
  EXPECT_EQ(std::string(static_cast<const char*>(p), 3000), big);
  EXPECT_EQ(f.get(1, small, sizeof small), 0u);  // past the table: no line
  EXPECT_EQ(log.count("WARN ", "file_flow::do_get"), 2);
}

}  // namespace
}  // namespace vadro::flowstream
