// test-labels: concurrency
// The tag tool started for real: its "tag" thread, producer threads of both
// kinds, files in a temporary directory.
#include "frame/event/tag/tag_tool.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/event/tag/tag_ring_buffer.h"
#include "frame/event/tag/tag_statistic.h"
#include "frame/event/thread/event_service_thread.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_level_guard.h"

namespace {

namespace fs = std::filesystem;
using vadro::event::tag_context;
using vadro::event::tag_indicator;
using vadro::event::tag_tool;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

// Counts destroy() calls; never freed by the tool.
class counting_context : public tag_context {
 public:
  explicit counting_context(std::string text = "") : text_(std::move(text)) {}
  void to_string(char* buf, int* len, int max) override {
    // The tool hands over a zeroed buffer, an empty length and 1023.
    if (*len != 0 || max != 1023 || buf[0] != '\0') return;
    *len = std::snprintf(buf, static_cast<size_t>(max), "%s", text_.c_str());
  }
  void destroy() override { destroyed_.fetch_add(1, std::memory_order_relaxed); }
  int destroyed() const { return destroyed_.load(std::memory_order_relaxed); }

 private:
  std::string text_;
  std::atomic<int> destroyed_{0};
};

// Counts what it receives; reports fixed delays once.
class fixed_indicator : public tag_indicator {
 public:
  fixed_indicator(const char* name, std::atomic<int>* seen, std::multiset<uint64_t> delays,
                  uint64_t start)
      : tag_indicator(name, 1, 2), seen_(seen), delays_(std::move(delays)), start_(start) {}
  void add_tag(uint16_t, uint64_t, uint64_t, tag_context*) override { seen_->fetch_add(1); }
  void generate_delays(uint64_t& start, std::multiset<uint64_t>& delays) override {
    start = start_;
    delays.swap(delays_);
    delays_.clear();
  }

 private:
  std::atomic<int>* seen_;
  std::multiset<uint64_t> delays_;
  uint64_t start_;
};

class tag_tool_test : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tag_tool_testXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The raw files' lines, in file name order.
  std::vector<std::string> raw_lines() const {
    static const std::regex name("tag_[0-9]{14}\\.csv");
    std::vector<fs::path> files;
    if (!fs::exists(dir_ / "raw")) return {};
    for (const auto& e : fs::directory_iterator(dir_ / "raw")) {
      if (std::regex_match(e.path().filename().string(), name)) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) {
      for (auto& l : lines_of(read_file(f))) out.push_back(l);
    }
    return out;
  }

  fs::path dir_;
};

std::string hh_mm_ss(uint64_t nano_sec) {
  const std::time_t secs = static_cast<std::time_t>(nano_sec / 1000000000ull);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

TEST(tag_tool, the_loaded_instance_is_not_started) {
  tag_tool* tool = tag_tool::get_instance();
  ASSERT_NE(tool, nullptr);
  counting_context ctx;
  tool->tag(1);
  tool->tag_with_context(1, 7, &ctx);
  // A tag not taken still gives its context back.
  EXPECT_EQ(ctx.destroyed(), 1);
}

// Two unregistered threads; every tag reaches the raw file and the
// indicator exactly once, with its exact text.
TEST_F(tag_tool_test, two_threads_reach_raw_and_statistics_files) {
  constexpr int PER_THREAD = 5000;
  std::atomic<int> seen{0};
  counting_context ctx("ctx,text");
  const uint64_t start_ns = 1700000000123456789ull;
  {
    tag_tool tool;
    tool.enable_raw_tag((dir_ / "raw").c_str(), 0);
    tool.enable_statistic((dir_ / "stats" / "stat.csv").c_str());
    tool.register_indicator(new fixed_indicator("ind_a", &seen, {1000, 2000, 3000, 4000, 5000, 6000,
                                                                 7000, 8000, 9000, 10000},
                                                start_ns));
    tool.start();
    auto producer = [&tool, &ctx](uint64_t guid_base) {
      for (int i = 0; i < PER_THREAD; ++i) {
        const uint64_t ns = 1700000000000000000ull + static_cast<uint64_t>(i) * 1001;
        if (i % 1000 == 0) {
          tool.tag_with_context(2, guid_base + static_cast<uint64_t>(i), ns, &ctx);
        } else {
          tool.tag(1, guid_base + static_cast<uint64_t>(i), ns);
        }
      }
    };
    std::thread a(producer, 0xA0000000ull);
    std::thread b(producer, 0xB0000000ull);
    a.join();
    b.join();
    tool.stop();
  }
  EXPECT_EQ(seen.load(), 2 * PER_THREAD);
  EXPECT_EQ(ctx.destroyed(), 2 * PER_THREAD / 1000);

  const auto lines = raw_lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(2 * PER_THREAD));
  std::set<std::string> unique(lines.begin(), lines.end());
  EXPECT_EQ(unique.size(), lines.size());
  // Microseconds: the nanoseconds divided by 1000.
  EXPECT_TRUE(unique.count("0X0001,0X00000000A0000001,1700000000000001"));
  EXPECT_TRUE(unique.count("0X0001,0X00000000B0001387,1700000000005003"));  // i = 4999
  EXPECT_TRUE(unique.count("0X0002,0X00000000B00003E8,1700000000001001,ctx,text"));  // i = 1000

  const auto stats = lines_of(read_file(dir_ / "stats" / "stat.csv"));
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0], "time,name,count,max,min,average,t_90,t_70,t_50,t_10");
  EXPECT_EQ(stats[1], hh_mm_ss(start_ns) + ",ind_a,10,10,1,5,10,8,6,2");
}

TEST_F(tag_tool_test, nanosecond_flag_applies_to_sinks_that_exist) {
  std::atomic<int> seen{0};
  const uint64_t start_ns = 1700000000000000000ull;
  {
    tag_tool tool;
    tool.enable_nano_sec_timestamp();  // no sink yet: no effect
    tool.enable_raw_tag((dir_ / "raw").c_str(), 0);
    tool.enable_statistic((dir_ / "stat.csv").c_str());
    tool.register_indicator(new fixed_indicator("micro", &seen, {1500}, start_ns));
    tool.enable_nano_sec_timestamp();
    tool.register_indicator(new fixed_indicator("nano", &seen, {1500}, start_ns));
    tool.start();
    std::thread([&tool] { tool.tag(3, 0x10, 1700000000987654321ull); }).join();
    tool.stop();
  }
  EXPECT_EQ(raw_lines(), std::vector<std::string>{"0X0003,0X0000000000000010,1700000000987654321"});
  const auto stats = lines_of(read_file(dir_ / "stat.csv"));
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats[1], hh_mm_ss(start_ns) + ",micro,1,1,1,1,1,1,1,1");
  EXPECT_EQ(stats[2], hh_mm_ss(start_ns) + ",nano,1,1500,1500,1500,1500,1500,1500,1500");
}

// The tool's own indicator: begins tagged on one thread, ends on another
// whose tags reach the tag thread first; the line at stop carries the
// delays worked out by hand (2000, 1000, 7000, 4000 ns) and the earliest
// begin as its time.
TEST_F(tag_tool_test, registered_stats_indicator_measures_begin_to_end) {
  const uint64_t base = 1700000000000000000ull;
  const uint64_t begins[] = {base + 5000, base + 3000, base + 9000, base + 1000};
  const uint64_t delays[] = {2000, 1000, 7000, 4000};
  {
    tag_tool tool;
    tool.enable_statistic((dir_ / "stat.csv").c_str());
    tool.register_stats_indicator("md_micro", 0x10, 0x20);
    tool.enable_nano_sec_timestamp();
    tool.register_stats_indicator("md_nano", 0x10, 0x20);
    tool.start();
    std::thread([&] {
      for (uint64_t g = 0; g < 4; ++g) tool.tag(0x20, 100 + g, begins[g] + delays[g]);
      tool.tag(0x20, 999, base);  // no begin: no delay
    }).join();
    std::thread([&] {
      for (uint64_t g = 0; g < 4; ++g) {
        tool.tag(0x10, 100 + g, begins[g]);
        tool.tag(0x11, 100 + g, begins[g] + 1);  // another tag id
      }
    }).join();
    tool.stop();
  }
  // Sorted 1000, 2000, 4000, 7000: t_10 at 0, t_50 and t_70 at 2, t_90 at 3.
  const auto stats = lines_of(read_file(dir_ / "stat.csv"));
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats[1], hh_mm_ss(base + 1000) + ",md_micro,4,7,1,3,7,4,4,1");
  EXPECT_EQ(stats[2], hh_mm_ss(base + 1000) + ",md_nano,4,7000,1000,3500,7000,4000,4000,1000");
}

TEST_F(tag_tool_test, statistics_file_header_per_call_and_open_failure) {
  {
    tag_tool tool;
    tool.enable_statistic((dir_ / "s.csv").c_str());
    tool.enable_statistic((dir_ / "s.csv").c_str());
    const std::string bad = (dir_ / "s.csv" / "under_a_file.csv").string();
    try {
      tool.enable_statistic(bad.c_str());
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "tag_statistic::set_file, open file[" + bad + "] failed\n");
    }
  }
  EXPECT_EQ(read_file(dir_ / "s.csv"),
            "time,name,count,max,min,average,t_90,t_70,t_50,t_10\n"
            "time,name,count,max,min,average,t_90,t_70,t_50,t_10\n");
}

// A registered service thread's tags travel in caches: a full cache is
// handed over at once, the rest when the thread ends; stop writes all.
TEST_F(tag_tool_test, registered_thread_hands_over_caches) {
  constexpr int FULL = 20465;  // the tag that hands a cache over
  {
    tag_tool tool;
    tool.enable_raw_tag((dir_ / "raw").c_str(), 0);
    tool.start();
    {
      vadro::event::event_service_thread worker;
      worker.set_name("tagworker");
      tool.register_tagger_thread(&worker);
      worker.start(1);
      std::atomic<bool> done{false};
      worker.post([&tool, &done] {
        for (int i = 0; i < FULL; ++i) tool.tag(4, static_cast<uint64_t>(i), 1000);
        done = true;
      });
      // The first cache reaches the file without the worker ending.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (raw_lines().size() < static_cast<size_t>(FULL) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_EQ(raw_lines().size(), static_cast<size_t>(FULL));
      worker.post([&tool] {
        for (int i = 0; i < 10; ++i) tool.tag(5, static_cast<uint64_t>(i), 2000);
      });
    }  // the worker ends: its partial cache goes to the tag thread
    tool.stop();
  }
  const auto lines = raw_lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(FULL + 10));
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size());
  EXPECT_EQ(lines.back(), "0X0005,0X0000000000000009,2");
}

// The tool goes (as the process's tool does at exit) while a registered
// thread lives on with tags in its cache: its one-second timer finds the
// tool gone, destroys the cache's contexts and stops; nothing of the tool is
// touched (ASan) and the thread goes on working.
TEST_F(tag_tool_test, registered_thread_outlives_the_tool) {
  vadro::test_support::fake_clock clock;
  counting_context ctx;
  auto tool = std::make_unique<tag_tool>();
  tool->enable_raw_tag((dir_ / "raw").c_str(), 0);
  tool->start();
  vadro::event::event_service_thread worker;
  tool->register_tagger_thread(&worker);
  worker.start(1);
  // Runs f on the worker and waits for it.
  auto on_worker = [&worker](const std::function<void()>& f) {
    std::promise<void> done;
    worker.post([&f, &done] {
      f();
      done.set_value();
    });
    done.get_future().get();
  };
  on_worker([&tool, &ctx] {
    for (int i = 0; i < 100; ++i) tool->tag(4, static_cast<uint64_t>(i), 1000);
    tool->tag_with_context(4, 100, 1000, &ctx);
  });
  tool.reset();  // the tags are still in the worker's cache
  EXPECT_EQ(ctx.destroyed(), 0);

  clock.advance(1500);  // the worker's timer falls due
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ctx.destroyed() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(ctx.destroyed(), 1);
  clock.advance(3000);
  int ran = 0;
  on_worker([&ran] { ++ran; });
  on_worker([&ran] { ++ran; });
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(ctx.destroyed(), 1);
  // The tool wrote none of them: they never reached it.
  EXPECT_TRUE(raw_lines().empty());
}

// The registered thread's timer hands its cache over while another thread
// destroys the tool: either the tool's last steps or the timer destroys the
// context, exactly once, and the tool's end may run on the worker.
TEST_F(tag_tool_test, registered_thread_hands_over_while_the_tool_goes) {
  constexpr int ROUNDS = 20;
  vadro::test_support::fake_clock clock;
  counting_context ctx;
  vadro::event::event_service_thread worker;
  worker.start(1);
  for (int round = 0; round < ROUNDS; ++round) {
    auto tool = std::make_unique<tag_tool>();
    tool->start();
    tool->register_tagger_thread(&worker);
    std::promise<void> tagged;
    worker.post([&tool, &ctx, &tagged] {
      tool->tag_with_context(4, 1, 1000, &ctx);
      tagged.set_value();
    });
    tagged.get_future().get();
    std::thread ticker([&clock] { clock.advance(1000); });
    tool.reset();
    ticker.join();
    clock.advance(1000);  // a timer that had not fired yet does now
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ctx.destroyed() <= round && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(ctx.destroyed(), round + 1);
  }
}

// With no sink the ring keeps its tags; a tag that finds it full is dropped
// and its context destroyed at once; the rest are destroyed with the ring.
TEST_F(tag_tool_test, full_ring_drops_the_new_tag_and_its_context) {
  counting_context ctx;
  {
    tag_tool tool;
    tool.start();
    std::thread producer([&] {
      for (uint32_t i = 0; i < vadro::event::tag_ring_buffer::CAPACITY; ++i) {
        tool.tag_with_context(6, i, 1, &ctx);
      }
      EXPECT_EQ(ctx.destroyed(), 0);
      tool.tag_with_context(6, 0, 1, &ctx);
      EXPECT_EQ(ctx.destroyed(), 1);
    });
    producer.join();
    tool.stop();
  }
  EXPECT_EQ(ctx.destroyed(), static_cast<int>(vadro::event::tag_ring_buffer::CAPACITY) + 1);
}

// Paused, a thread's tags are not taken; started again they are.
TEST_F(tag_tool_test, pause_stops_taking_tags) {
  {
    tag_tool tool;
    tool.enable_raw_tag((dir_ / "raw").c_str(), 0);
    tool.start();
    std::thread([&tool] {
      tool.tag(7, 1, 1000);
    }).join();
    tool.pause();
    std::thread([&tool] { tool.tag(7, 2, 1000); }).join();
    tool.stop();
  }
  EXPECT_EQ(raw_lines(), std::vector<std::string>{"0X0007,0X0000000000000001,1"});
}

// The tag thread's timers on a clock moved by hand: the ring flush every
// second, the raw file's rotation, the statistics minute.
TEST_F(tag_tool_test, timers_flush_rotate_and_write_statistics) {
  vadro::test_support::fake_clock clock;
  std::atomic<int> seen{0};
  const uint64_t start_ns = 1700000000000000000ull;
  auto wait_for = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  };
  // Moves the clock in ticks, giving the tag thread (100 ms waits) time to
  // run its wheel.
  auto advance = [&clock](uint64_t ms) {
    for (uint64_t d = 0; d < ms; d += 500) {
      clock.advance(500);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  {
    tag_tool tool;
    tool.enable_raw_tag((dir_ / "raw").c_str(), 1);
    tool.enable_statistic((dir_ / "stat.csv").c_str());
    tool.register_indicator(new fixed_indicator("minute", &seen, {4000, 2000}, start_ns));
    tool.start();
    std::thread producer([&] {
      tool.tag(8, 1, 1000);
      // Nothing is written before the ring flush falls due.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      EXPECT_TRUE(raw_lines().empty());
      advance(1500);  // the wheel fires up to a tick after the interval
      EXPECT_TRUE(wait_for([&] { return raw_lines().size() == 1; }));

      advance(60000);  // rotation: an empty line ends the file
      EXPECT_TRUE(wait_for([&] { return lines_of(read_file(dir_ / "stat.csv")).size() == 2; }));
      tool.tag(8, 2, 2000);
      advance(1500);  // the wheel fires up to a tick after the interval
      EXPECT_TRUE(wait_for([&] { return raw_lines().size() == 3; }));
    });
    producer.join();
    tool.stop();
  }
  EXPECT_EQ(raw_lines(), (std::vector<std::string>{"0X0008,0X0000000000000001,1", "",
                                                   "0X0008,0X0000000000000002,2"}));
  // One line from the minute step; the indicator had nothing more at stop.
  const auto stats = lines_of(read_file(dir_ / "stat.csv"));
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[1], hh_mm_ss(start_ns) + ",minute,2,4,2,3,4,4,4,2");
  EXPECT_EQ(seen.load(), 2);
}

// Configuration made while the tag thread runs is carried out on it.
TEST_F(tag_tool_test, configuration_while_running) {
  std::atomic<int> seen{0};
  {
    tag_tool tool;
    tool.start();
    tool.enable_raw_tag((dir_ / "raw").c_str(), 0);
    tool.enable_statistic((dir_ / "stat.csv").c_str());
    tool.register_indicator(new fixed_indicator("late", &seen, {}, 0));
    tool.enable_nano_sec_timestamp();
    std::thread([&tool] { tool.tag(10, 1, 1234); }).join();
    EXPECT_THROW(tool.enable_statistic((dir_ / "stat.csv" / "x").c_str()), std::runtime_error);
    tool.stop();
  }
  EXPECT_EQ(raw_lines(), std::vector<std::string>{"0X000A,0X0000000000000001,1234"});
  EXPECT_EQ(seen.load(), 1);
}

// The name the kernel keeps for a thread of this process.
std::string comm_of(int tid) {
  std::string comm = read_file("/proc/self/task/" + std::to_string(tid) + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// Notes the kernel id of the thread that feeds it: the tag thread.
class tid_indicator : public tag_indicator {
 public:
  explicit tid_indicator(std::atomic<int>* tid) : tag_indicator("tid", 1, 2), tid_(tid) {}
  void add_tag(uint16_t, uint64_t, uint64_t, tag_context*) override {
    tid_->store(static_cast<int>(syscall(SYS_gettid)));
  }
  void generate_delays(uint64_t&, std::multiset<uint64_t>&) override {}

 private:
  std::atomic<int>* tid_;
};

// The tag thread's name, found by its kernel id: the kernel keeps its first
// 15 characters, which for a long program name hide the ".tag", so the full
// name is read from the line the thread logs as it starts. The thread that
// configures, starts, stops and destroys the tool names itself first: a tag
// thread left unnamed would carry its name, and a renaming step run on the
// wrong thread would change it.
TEST_F(tag_tool_test, tag_thread_name_and_no_other) {
  const std::string program = fs::read_symlink("/proc/self/exe").filename().string();
  const std::string default_name = (program + ".tag").substr(0, 15);
  struct row {
    const char* before_start;   // set_tag_thread_name before start()
    bool start;
    const char* while_running;  // after start()
    const char* after_stop;     // after stop(), before the tool goes
    std::string tag_thread;     // its kernel name; empty: the tool is not started
  };
  const row rows[] = {
      {nullptr, true, nullptr, nullptr, default_name},
      {"early_tag", true, nullptr, nullptr, "early_tag"},
      {nullptr, true, "late_tag", nullptr, "late_tag"},
      {"never_ran", false, nullptr, nullptr, ""},
      {nullptr, true, nullptr, "after_stop", default_name},
  };
  vadro::test_support::fake_clock clock;
  vadro::test_support::log_level_guard level;
  vadro::test_support::log_level_guard::set(vadro::log::XLOG_INFO);
  for (const row& r : rows) {
    vadro::test_support::captured_log log;
    const char* renamed = r.before_start ? r.before_start : r.while_running;
    int tag_tid = 0;
    std::thread starter([&] {
      SCOPED_TRACE(renamed ? renamed : r.after_stop ? r.after_stop : "default");
      ASSERT_EQ(prctl(PR_SET_NAME, "tag_starter"), 0);
      const int self = static_cast<int>(syscall(SYS_gettid));
      std::atomic<int> tid{0};
      {
        tag_tool tool;
        tool.enable_statistic((dir_ / "stat.csv").c_str());
        tool.register_indicator(new tid_indicator(&tid));
        if (r.before_start) tool.set_tag_thread_name(r.before_start);
        if (r.start) {
          tool.start();
          if (r.while_running) tool.set_tag_thread_name(r.while_running);
          std::thread([&tool] { tool.tag(1, 1, 1000); }).join();
          clock.advance(1500);  // the ring flush falls due
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while ((tid == 0 || comm_of(tid) != r.tag_thread) &&
                 std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          tag_tid = tid;
          ASSERT_NE(tag_tid, 0);
          ASSERT_NE(tag_tid, self);
          EXPECT_EQ(comm_of(tag_tid), r.tag_thread);
        }
        tool.stop();
        EXPECT_EQ(comm_of(self), "tag_starter");
        if (r.after_stop) tool.set_tag_thread_name(r.after_stop);
      }
      EXPECT_EQ(comm_of(self), "tag_starter");
    });
    starter.join();
    if (r.start) {
      EXPECT_EQ(log.count("INFO ", "base_service_thread::start_in_thread, thread_name[" + program +
                                       ".tag] thread_id[" + std::to_string(tag_tid & 0xFFFF) +
                                       "]\n"),
                1);
    }
    // The step logs only where it renames.
    for (const char* name : {r.before_start, r.while_running, r.after_stop}) {
      if (name == nullptr) continue;
      EXPECT_EQ(log.count("INFO ", std::string("set_tag_thread_name tag_thread_name:") + name +
                                       " res:0\n"),
                name == renamed && r.start ? 1 : 0)
          << name;
    }
  }
}

TEST(tag_statistic, record_of_one_to_ten) {
  vadro::event::tag_indicator_record r{};
  ASSERT_TRUE(vadro::event::tag_statistic::make_record({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, &r));
  EXPECT_EQ(r.total_count, 10u);
  EXPECT_EQ(r.max, 10u);
  EXPECT_EQ(r.min, 1u);
  EXPECT_EQ(r.average, 5u);
  EXPECT_EQ(r.d_90, 10u);
  EXPECT_EQ(r.d_70, 8u);
  EXPECT_EQ(r.d_50, 6u);
  EXPECT_EQ(r.d_10, 2u);
  EXPECT_FALSE(vadro::event::tag_statistic::make_record({}, &r));
}

}  // namespace
