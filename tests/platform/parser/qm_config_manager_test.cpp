// Each case runs in a child process: parse() goes through getopt_long,
// whose scanning position is process-wide, and sets up the process log.
#include "platform/parser/qm_config_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/log/log_common.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using vadro::quillmar::qm_config_manager;
using vadro::test_support::child_result;
using vadro::test_support::run_in_child;

#define CHILD_EXPECT(cond)                                     \
  do {                                                         \
    if (!(cond)) {                                             \
      std::printf("failed at line %d: %s\n", __LINE__, #cond); \
      return 1;                                                \
    }                                                          \
  } while (0)

struct args {
  explicit args(std::vector<std::string> words) : words_(std::move(words)) {
    for (auto& w : words_) ptrs_.push_back(w.data());
    ptrs_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return ptrs_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> ptrs_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class qm_config_manager_test : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm_config_manager_testXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << text;
    return p;
  }
  fs::path dir_;
};

constexpr const char* CONFIG =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<exe_config>\n"
    "  <common_env><xlog loglevel=\"info\" log_dir=\"@DIR@/logs\"/></common_env>\n"
    "  <topics>\n"
    "    <topic topicid=\"QUILLMAR_TOPIC_TCP_API\" front=\"tcp://127.0.0.1:9000\" "
    "backup=\"tcp://127.0.0.1:9001\"/>\n"
    "    <topic topicid=\"QUILLMAR_TOPIC_MULTI_API\" front=\"tcp://127.0.0.1:9100\"/>\n"
    "    @EXTRA@\n"
    "  </topics>\n"
    "  @PROGRAM@\n"
    "</exe_config>\n";

std::string config(const fs::path& dir, const std::string& extra = "",
                   const std::string& program = "") {
  std::string s = CONFIG;
  auto put = [&s](const std::string& key, const std::string& value) {
    s.replace(s.find(key), key.size(), value);
  };
  put("@DIR@", dir.string());
  put("@EXTRA@", extra);
  put("@PROGRAM@", program);
  return s;
}

TEST_F(qm_config_manager_test, reads_log_settings_and_topics) {
  const fs::path file = write("exe_config.xml", config(dir_));
  const child_result r = run_in_child([&] {
    qm_config_manager m;
    args a({"prog", "--exe_config=" + file.string()});
    CHILD_EXPECT(m.parse("prog", a.argc(), a.argv()) == 0);
    CHILD_EXPECT(std::string(m.get_exe_config()) == file.string());
    CHILD_EXPECT(m.get_log_level() == "info");
    CHILD_EXPECT(m.get_log_dir() == (dir_ / "logs").string());
    CHILD_EXPECT(m.get_log_file() == (dir_ / "logs" / "prog.log").string());
    CHILD_EXPECT(vadro::log::log_common::get_instance()->get_log_level(0) == 15);
    CHILD_EXPECT(m.get_topic_addr("front", 0x0401) == "tcp://127.0.0.1:9000");
    CHILD_EXPECT(m.get_topic_addr("backup", 0x0401) == "tcp://127.0.0.1:9001");
    CHILD_EXPECT(m.get_topic_addr("front", 0x0501) == "tcp://127.0.0.1:9100");
    CHILD_EXPECT(m.get_topic_addr("backup", 0x0501).empty());
    CHILD_EXPECT(m.get_topic_addr("topicid", 0x0401).empty());
    return 0;
  });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string log = read_file(dir_ / "logs" / "prog.log");
  EXPECT_NE(log.find(" INFO  vadro_frame version["), std::string::npos) << log;
  EXPECT_NE(log.find(" INFO  quillmar version["), std::string::npos) << log;
  EXPECT_NE(log.find(" INFO  --------start [prog] -------\n"), std::string::npos) << log;
}

TEST_F(qm_config_manager_test, program_element_overrides_the_common_level) {
  const fs::path file =
      write("c.xml", config(dir_, "", "<prog><xlog loglevel=\"error\"/></prog>"));
  const child_result r = run_in_child([&] {
    qm_config_manager m;
    args a({"prog", "--exe_config=" + file.string()});
    CHILD_EXPECT(m.parse("prog", a.argc(), a.argv()) == 0);
    CHILD_EXPECT(m.get_log_level() == "error");
    CHILD_EXPECT(m.get_log_dir() == (dir_ / "logs").string());
    CHILD_EXPECT(vadro::log::log_common::get_instance()->get_log_level(0) == 3);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(qm_config_manager_test, unregistered_topic_fails_after_earlier_ones) {
  const fs::path file = write("c.xml", config(dir_, "<topic topicid=\"NO_SUCH_TOPIC\" a=\"b\"/>"));
  const child_result r = run_in_child([&] {
    qm_config_manager m;
    args a({"prog", "--exe_config=" + file.string()});
    CHILD_EXPECT(m.parse("prog", a.argc(), a.argv()) == -1);
    CHILD_EXPECT(m.get_topic_addr("front", 0x0401) == "tcp://127.0.0.1:9000");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string log = read_file(dir_ / "logs" / "prog.log");
  EXPECT_NE(log.find(" FATAL prog, topicid[NO_SUCH_TOPIC] not registed, please check qm_common\n"),
            std::string::npos)
      << log;
}

TEST_F(qm_config_manager_test, missing_default_file) {
  const child_result r = run_in_child([&] {
    if (chdir(dir_.c_str()) != 0) return 2;
    qm_config_manager m;
    args a({"prog"});
    return m.parse("prog", a.argc(), a.argv()) == -1 ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" FATAL prog, parse config file[../config/exe_config.xml] failed, "
                       "error[XMLDocument error id=3 XML_ERROR_FILE_NOT_FOUND"),
            std::string::npos)
      << r.out;
}

TEST_F(qm_config_manager_test, malformed_file_names_the_library_error) {
  const fs::path file = write("bad.xml", "<exe_config><topics></exe_config>");
  const child_result r = run_in_child([&] {
    qm_config_manager m;
    args a({"prog", "--exe_config=" + file.string()});
    return m.parse("prog", a.argc(), a.argv()) == -1 ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("error[XMLDocument error id=14 XML_ERROR_MISMATCHED_ELEMENT str1="),
            std::string::npos)
      << r.out;
}

TEST_F(qm_config_manager_test, unknown_option_prints_usage) {
  const child_result r = run_in_child([&] {
    qm_config_manager m;
    CHILD_EXPECT(m.register_opt("extra", "e", "an extra option") == 0);
    args a({"./prog_path", "--bogus"});
    CHILD_EXPECT(m.parse("prog", a.argc(), a.argv()) == -1);
    CHILD_EXPECT(std::string(m.get_opt_argv("extra")) == "e");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string usage =
      "usage: ./prog_path [options]\n"
      "       -h        --help                required_arg[ false ]    help\n"
      "       -v        --version             required_arg[ false ]    version\n"
      "       [0XFF01]  [--exe_config    ]    optional_arg[ true ]     exe_config xml\n"
      "       [0XFF02]  [--extra         ]    optional_arg[ true ]     an extra option\n";
  EXPECT_NE(r.out.find(usage), std::string::npos) << r.out;
}

// A platform program asks to end after the version or the help text.
TEST_F(qm_config_manager_test, version_and_help_end_the_program) {
  const child_result v = run_in_child([] {
    qm_config_manager m;
    args a({"prog", "-v"});
    m.parse("prog", a.argc(), a.argv());
    return 7;
  });
  EXPECT_TRUE(v.exited);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("quillmar_version[", 0), 0u) << v.out;
  EXPECT_NE(v.out.find("], vadro_frame_version["), std::string::npos) << v.out;

  const child_result h = run_in_child([] {
    qm_config_manager m;
    args a({"prog", "--help"});
    m.parse("prog", a.argc(), a.argv());
    return 7;
  });
  EXPECT_TRUE(h.exited);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("usage: prog [options]\n", 0), 0u) << h.out;
}

}  // namespace
