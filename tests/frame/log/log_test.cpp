#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/datastruct/guid_manager.h"
#include "frame/log/xlog.h"

namespace fs = std::filesystem;
using vadro::log::log_common;
using vadro::log::log_info;
using vadro::log::xlog_impl;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A fresh directory per test, and target 0 put back as a new process has it.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vadro_log_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (uint8_t model : {uint8_t{0}, kModel}) {
      log_common::get_instance()->set_log_file(model, stdout);
      log_common::get_instance()->get_log_info(model)->log_level.store(255);
    }
    fs::remove_all(dir_);
  }

  static constexpr uint8_t kModel = 7;  // a target of its own, away from the macros' target 0
  fs::path dir_;
};

const std::string kPrefix =
    R"(\[(\d+)\] (\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) (\d{3})\.(\d{3}) )";

TEST_F(LogTest, MaskFromLevelNumber) {
  struct {
    uint8_t level;
    uint8_t mask;
  } cases[] = {{1, 1},   {2, 3},   {3, 3},   {4, 7},   {8, 15},   {12, 15},  {16, 31},
               {32, 63}, {33, 63}, {0, 63},  {64, 63}, {128, 63}, {255, 63}, {6, 7}};
  for (const auto& c : cases) {
    log_common::get_instance()->set_log_level(kModel, c.level);
    EXPECT_EQ(log_common::get_instance()->get_log_level(kModel), c.mask) << int(c.level);
  }
}

TEST_F(LogTest, MaskFromLevelName) {
  struct {
    const char* name;
    uint8_t mask;
  } cases[] = {{"trace", 63}, {"DEBUG", 31}, {"Info", 15}, {"warning", 7},
               {"ERROR", 3},  {"fatal", 1},  {"all", 63}};
  for (const auto& c : cases) {
    log_common::get_instance()->set_log_level(kModel, uint8_t{1});
    log_common::get_instance()->set_log_level(kModel, c.name);
    EXPECT_EQ(log_common::get_instance()->get_log_level(kModel), c.mask) << c.name;
  }
  log_common::get_instance()->set_log_level(kModel, "info");
  ::testing::internal::CaptureStderr();
  log_common::get_instance()->set_log_level(kModel, "verbose");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Bad LogLevel[verbose]\n");
  EXPECT_EQ(log_common::get_instance()->get_log_level(kModel), 15);
}

TEST_F(LogTest, LevelNamesAreFiveWideAndOthersPrintTheirNumber) {
  EXPECT_STREQ(vadro::log::str_log_level(1), "FATAL");
  EXPECT_STREQ(vadro::log::str_log_level(4), "WARN ");
  EXPECT_STREQ(vadro::log::str_log_level(8), "INFO ");
  EXPECT_STREQ(vadro::log::str_log_level(32), "TRACE");
  EXPECT_STREQ(vadro::log::str_log_level(3), "3");
  EXPECT_STREQ(vadro::log::str_log_level(31), "31");
  // Beyond the table: the number, never a read past it.
  EXPECT_STREQ(vadro::log::str_log_level(64), "64");
  EXPECT_STREQ(vadro::log::str_log_level(255), "255");
}

TEST_F(LogTest, LineGrammarForEveryLevel) {
  fs::path file = dir_ / "grammar.log";
  log_common::get_instance()->set_log_file(0, file.c_str());
  VADRO_LOG_FATAL("log_test::%s, n[%d]\n", 1);
  VADRO_LOG_ERROR("log_test::%s, n[%d]\n", 2);
  VADRO_LOG_WARNING("log_test::%s, n[%d]\n", 4);
  VADRO_LOG_INFO("log_test::%s, n[%d]\n", 8);
  VADRO_LOG_DEBUG("log_test::%s, n[%d]\n", 16);
  VADRO_LOG_TRACE("log_test::%s, n[%d]\n", 32);
  VADRO_XLOG(3, "log_test::%s, n[%d]\n", 3);
  VADRO_XLOG(64, "log_test::%s, n[%d]\n", 64);

  auto lines = read_lines(file);
  const char* names[] = {"FATAL", "ERROR", "WARN ", "INFO ", "DEBUG", "TRACE", "3", "64"};
  const int values[] = {1, 2, 4, 8, 16, 32, 3, 64};
  ASSERT_EQ(lines.size(), 8u);
  std::string tid = std::to_string(syscall(SYS_gettid));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::regex re(kPrefix + names[i] + " log_test::TestBody, n\\[" +
                  std::to_string(values[i]) + "\\]$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, re)) << lines[i];
    EXPECT_EQ(m[1].str(), tid);
    int month = std::stoi(m[3].str()), day = std::stoi(m[4].str());
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31);
  }
}

TEST_F(LogTest, PrefixMatchesLocalTime) {
  fs::path file = dir_ / "time.log";
  log_common::get_instance()->set_log_file(kModel, file.c_str());
  time_t before = time(nullptr);
  xlog_impl::get_instance()->xlog(kModel, vadro::log::XLOG_INFO, "x\n");
  time_t after = time(nullptr);
  std::string line = read_file(file);
  char lo[32], hi[32];
  struct tm tm;
  strftime(lo, sizeof(lo), "%Y-%m-%d %H:%M:%S", localtime_r(&before, &tm));
  strftime(hi, sizeof(hi), "%Y-%m-%d %H:%M:%S", localtime_r(&after, &tm));
  std::string stamp = line.substr(line.find("] ") + 2, 19);
  EXPECT_TRUE(stamp == lo || stamp == hi) << line;
}

TEST_F(LogTest, DisabledLevelEvaluatesNoArgument) {
  fs::path file = dir_ / "off.log";
  log_common::get_instance()->set_log_file(0, file.c_str());
  log_common::get_instance()->set_log_level(0, uint8_t{vadro::log::XLOG_INFO});
  int evaluated = 0;
  VADRO_LOG_DEBUG("log_test::%s, n[%d]\n", ++evaluated);
  VADRO_LOG_TRACE("log_test::%s, n[%d]\n", ++evaluated);
  EXPECT_EQ(evaluated, 0);
  VADRO_LOG_INFO("log_test::%s, n[%d]\n", ++evaluated);
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(read_lines(file).size(), 1u);
}

TEST_F(LogTest, CombinedLevelNeedsEveryBit) {
  fs::path file = dir_ / "combined.log";
  log_common::get_instance()->set_log_file(kModel, file.c_str());
  log_common::get_instance()->set_log_level(kModel, uint8_t{1});
  xlog_impl::get_instance()->xlog(kModel, 3, "dropped\n");
  log_common::get_instance()->set_log_level(kModel, uint8_t{32});
  xlog_impl::get_instance()->xlog(kModel, 3, "kept\n");
  auto lines = read_lines(file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kPrefix + "3 kept")));
}

TEST_F(LogTest, GuidFormCarriesTheThreadGuid) {
  fs::path file = dir_ / "guid.log";
  log_common::get_instance()->set_log_file(kModel, file.c_str());
  vadro::datastruct::guid_manager::get_instance()->set_guid(0x0102030405060708ULL);
  xlog_impl::get_instance()->gxlog(kModel, vadro::log::XLOG_WARNING, "g\n");
  EXPECT_TRUE(std::regex_match(read_lines(file).at(0),
                               std::regex(kPrefix + "WARN  0X0102030405060708 g")));
}

TEST_F(LogTest, EmptyNameKeepsCurrentStream) {
  log_common::get_instance()->set_log_file(kModel, "");
  log_common::get_instance()->set_log_file(kModel, static_cast<const char*>(nullptr));
  EXPECT_EQ(log_common::get_instance()->get_log_file(kModel), stdout);
}

TEST_F(LogTest, MissingDirectoriesAreCreated) {
  fs::path file = dir_ / "a" / "b" / "c.log";
  log_common::get_instance()->set_log_file(kModel, file.c_str());
  xlog_impl::get_instance()->xlog(kModel, vadro::log::XLOG_ERROR, "one\n");
  xlog_impl::get_instance()->xlog(kModel, vadro::log::XLOG_ERROR, "two\n");
  EXPECT_EQ(read_lines(file).size(), 2u);
}

TEST_F(LogTest, SettingAnotherFileClosesThePreviousOne) {
  fs::path first = dir_ / "first.log", second = dir_ / "second.log";
  log_common::get_instance()->set_log_file(kModel, first.c_str());
  int fd = fileno(log_common::get_instance()->get_log_file(kModel));
  log_common::get_instance()->set_log_file(kModel, second.c_str());
  xlog_impl::get_instance()->xlog(kModel, vadro::log::XLOG_ERROR, "to second\n");
  EXPECT_EQ(read_lines(first).size(), 0u);
  EXPECT_EQ(read_lines(second).size(), 1u);
  // The first file's descriptor was handed back.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST_F(LogTest, UnopenableFileDropsLinesSaysSoAndRecovers) {
  fs::path blocker = dir_ / "plain";
  std::ofstream(blocker) << "x";
  fs::path bad = blocker / "x.log";  // a path under a regular file
  ::testing::internal::CaptureStderr();
  log_common::get_instance()->set_log_file(kModel, bad.c_str());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(bad.string()), std::string::npos) << err;
  EXPECT_EQ(log_common::get_instance()->get_log_file(kModel), nullptr);
  xlog_impl::get_instance()->xlog(kModel, vadro::log::XLOG_ERROR, "dropped\n");

  fs::path good = dir_ / "good.log";
  log_common::get_instance()->set_log_file(kModel, good.c_str());
  xlog_impl::get_instance()->xlog(kModel, vadro::log::XLOG_ERROR, "kept\n");
  EXPECT_EQ(read_lines(good).size(), 1u);
}

TEST_F(LogTest, NameOfMaxLengthIsRefusedWithoutOverflow) {
  std::string name = (dir_ / std::string(600, 'n')).string();
  ::testing::internal::CaptureStderr();
  log_common::get_instance()->set_log_file(kModel, name.c_str());
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(log_common::get_instance()->get_log_file(kModel), stdout);
}

TEST_F(LogTest, NameLengthLimitIsExact) {
  log_info* info = log_common::get_instance()->get_log_info(kModel);
  const char* fmt_before = info->fmt;
  std::string base = (dir_ / "").string();
  std::string longest = base + std::string(511 - base.size(), 'a');  // 511 characters
  std::string too_long = longest + "b";                              // 512
  ::testing::internal::CaptureStderr();
  log_common::get_instance()->set_log_file(kModel, too_long.c_str());
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(log_common::get_instance()->get_log_file(kModel), stdout);
  log_common::get_instance()->set_log_file(kModel, longest.c_str());
  EXPECT_STREQ(info->file_name, longest.c_str());
  EXPECT_EQ(info->fmt, fmt_before);
  EXPECT_STREQ(info->fmt, "ts={} tid={} level={} caller={} func={} ");
}

TEST_F(LogTest, TargetNumbersAtTheLimitAreRefused) {
  log_common* common = log_common::get_instance();
  EXPECT_EQ(common->get_log_level(255), 0);
  EXPECT_EQ(common->get_log_info(255), nullptr);
  EXPECT_EQ(common->get_log_file(255), nullptr);
  common->set_log_level(255, uint8_t{1});
  common->set_log_file(255, (dir_ / "never.log").c_str());
  xlog_impl::get_instance()->xlog(255, vadro::log::XLOG_FATAL, "never\n");
  EXPECT_FALSE(fs::exists(dir_ / "never.log"));
}

// Rotation, driven through seek_file with explicit dates. A sparse file grown
// past 1 GiB makes the next check rotate; each generation starts with a
// marker so the files can be told apart afterwards.
class LogRotationTest : public LogTest {
 protected:
  void start_generation(const char* marker) {
    xlog_impl::get_instance()->xlog(kModel, vadro::log::XLOG_INFO, "%s\n", marker);
    grow_to_rotation_size();
  }
  // As if a gibibyte of lines had been written.
  void grow_to_rotation_size() {
    ASSERT_EQ(::truncate(file_.c_str(), 0x40000000L), 0);
    log_common::get_instance()->get_log_info(kModel)->log_pos = 0x40000000L;
  }
  bool seek(int y, int m, int d) {
    log_common* common = log_common::get_instance();
    common->lock();
    bool ok = common->seek_file(kModel, y, m, d);
    common->unlock();
    return ok;
  }
  // The marker line at the head of a (sparse, 1 GiB) file.
  std::string marker_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string content(4096, '\0');
    in.read(content.data(), content.size());
    content.resize(in.gcount());
    auto pos = content.find("INFO  ");
    if (pos == std::string::npos) return "";
    auto end = content.find('\n', pos);
    return content.substr(pos + 6, end - pos - 6);
  }
  fs::path rotated_today(int n) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char date[16];
    strftime(date, sizeof(date), "%Y%m%d", &tm);
    return rotated(date, n);
  }
  fs::path rotated(const char* date, int n) {
    return fs::path(file_.string() + "." + date + "." + std::to_string(n));
  }
  fs::path file_;
};

TEST_F(LogRotationTest, RotatesPastOneGibibyteAndNumbersNewestFirst) {
  file_ = dir_ / "app.log";
  log_common::get_instance()->set_log_file(kModel, file_.c_str());
  EXPECT_TRUE(seek(2024, 1, 5));  // small file: nothing happens
  EXPECT_FALSE(fs::exists(rotated("20240105", 1)));

  start_generation("gen1");
  EXPECT_TRUE(seek(2024, 1, 5));
  EXPECT_EQ(marker_of(rotated("20240105", 1)), "gen1");
  EXPECT_EQ(fs::file_size(rotated("20240105", 1)), 0x40000000u);
  EXPECT_EQ(fs::file_size(file_), 0u);
  EXPECT_EQ(log_common::get_instance()->get_log_info(kModel)->log_cnt, 2);

  start_generation("gen2");
  EXPECT_TRUE(seek(2024, 1, 5));
  EXPECT_EQ(marker_of(rotated("20240105", 1)), "gen2");
  EXPECT_EQ(marker_of(rotated("20240105", 2)), "gen1");

  // Next day: its own numbering, the earlier day's files untouched.
  start_generation("gen3");
  EXPECT_TRUE(seek(2024, 1, 6));
  EXPECT_EQ(marker_of(rotated("20240106", 1)), "gen3");
  EXPECT_EQ(marker_of(rotated("20240105", 1)), "gen2");
  EXPECT_EQ(marker_of(rotated("20240105", 2)), "gen1");
  EXPECT_FALSE(fs::exists(rotated("20240106", 2)));

  // The line that triggered the rotation goes to the fresh file.
  xlog_impl::get_instance()->xlog(kModel, vadro::log::XLOG_INFO, "after\n");
  EXPECT_EQ(read_lines(file_).size(), 1u);
}

TEST_F(LogRotationTest, SameDayRestartKeepsEarlierRotations) {
  file_ = dir_ / "app.log";
  log_common::get_instance()->set_log_file(kModel, file_.c_str());
  start_generation("gen1");
  ASSERT_TRUE(seek(2024, 1, 5));
  start_generation("gen2");
  ASSERT_TRUE(seek(2024, 1, 5));

  // A second setting of the same name (as after a restart) counts from 1 again.
  log_common::get_instance()->set_log_file(kModel, file_.c_str());
  start_generation("gen3");
  ASSERT_TRUE(seek(2024, 1, 5));
  EXPECT_EQ(marker_of(rotated("20240105", 1)), "gen3");
  EXPECT_EQ(marker_of(rotated("20240105", 2)), "gen2");
  EXPECT_EQ(marker_of(rotated("20240105", 3)), "gen1");
}

TEST_F(LogRotationTest, PositionFollowsTheBytesWritten) {
  file_ = dir_ / "app.log";
  { std::ofstream(file_) << "from an earlier run\n"; }
  log_common::get_instance()->set_log_file(kModel, file_.c_str());
  for (int i = 0; i < 5; ++i) {
    xlog_impl::get_instance()->xlog(kModel, vadro::log::XLOG_INFO, "line %d of %s\n", i, "five");
  }
  EXPECT_EQ(log_common::get_instance()->get_log_info(kModel)->log_pos,
            static_cast<int64_t>(fs::file_size(file_)));
}

TEST_F(LogRotationTest, GrowthByAnotherWriterIsNoticedWithinAMebibyte) {
  file_ = dir_ / "shared.log";
  log_common::get_instance()->set_log_file(kModel, file_.c_str());
  xlog_impl::get_instance()->xlog(kModel, vadro::log::XLOG_INFO, "gen1\n");
  ASSERT_EQ(::truncate(file_.c_str(), 0x40000000L), 0);  // someone else appended a gibibyte
  const std::string line(200, 'x');
  int64_t written = 0;
  while (!fs::exists(rotated_today(1)) && written < 2 * log_common::RESYNC_BYTES) {
    xlog_impl::get_instance()->xlog(kModel, vadro::log::XLOG_INFO, "%s\n", line.c_str());
    written += 240;
  }
  EXPECT_TRUE(fs::exists(rotated_today(1)));
  EXPECT_LE(written, log_common::RESYNC_BYTES + 240);
}

TEST_F(LogRotationTest, ExistingLargeFileRotatesOnItsFirstLine) {
  file_ = dir_ / "app.log";
  { std::ofstream(file_) << "old run\n"; }
  ASSERT_EQ(::truncate(file_.c_str(), 0x40000000L), 0);
  log_common::get_instance()->set_log_file(kModel, file_.c_str());
  xlog_impl::get_instance()->xlog(kModel, vadro::log::XLOG_INFO, "new run\n");
  EXPECT_EQ(fs::file_size(file_), read_file(file_).size());
  EXPECT_LT(fs::file_size(file_), 200u);
}

TEST_F(LogRotationTest, FailedReopenDropsLinesUntilANewFileIsSet) {
  fs::path sub = dir_ / "sub";
  file_ = sub / "app.log";
  log_common::get_instance()->set_log_file(kModel, file_.c_str());
  start_generation("gen1");
  // The directory turns into a plain file: rename and reopen both fail.
  fs::remove_all(sub);
  std::ofstream(sub) << "blocker";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(seek(2024, 1, 5));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("app.log"), std::string::npos);
  EXPECT_EQ(log_common::get_instance()->get_log_file(kModel), nullptr);
  xlog_impl::get_instance()->xlog(kModel, vadro::log::XLOG_INFO, "dropped\n");

  fs::path good = dir_ / "good.log";
  log_common::get_instance()->set_log_file(kModel, good.c_str());
  xlog_impl::get_instance()->xlog(kModel, vadro::log::XLOG_INFO, "kept\n");
  EXPECT_EQ(read_lines(good).size(), 1u);
}

TEST_F(LogRotationTest, StreamSetByPointerNeverRotates) {
  file_ = dir_ / "own.log";
  FILE* f = std::fopen(file_.c_str(), "a+");
  ASSERT_NE(f, nullptr);
  log_common::get_instance()->set_log_file(kModel, f);
  grow_to_rotation_size();
  EXPECT_TRUE(seek(2024, 1, 5));
  EXPECT_EQ(log_common::get_instance()->get_log_file(kModel), f);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  log_common::get_instance()->set_log_file(kModel, stdout);
  std::fclose(f);  // still the caller's to close
}

// A singleton whose constructor and destructor log.
class farewell : public vadro::pattern::singleton<farewell> {
 public:
  farewell() { VADRO_LOG_INFO("farewell::%s, hello\n"); }
  ~farewell() { VADRO_LOG_INFO("farewell::%s, bye\n"); }
};

TEST_F(LogTest, SingletonDestructorLogsAtExit) {
  fs::path file = dir_ / "exit.log";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    log_common::get_instance()->set_log_file(0, file.c_str());
    farewell::get_instance();
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(read_file(file).find("farewell::~farewell, bye"), std::string::npos) << read_file(file);
}

}  // namespace
