// test-labels: concurrency
// End to end through libquillmar_tcp_api.so and the simulated front as a
// program, as a user tries a resume: a run stops after N updates, another
// client takes the stream further, and a run that resumes from the first
// one's flow folder gets N + 1 first, with nothing skipped or repeated.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "quillmar_tcp_api.h"
#include "tests/e2e/e2e_support.h"

namespace vadro::quillmar::e2e {
namespace {

// The simulated front program with its output in a file; ended by SIGTERM
// (killed if it hangs) when the object goes.
class front_program {
 public:
  front_program(const std::string& log, std::vector<const char*> args) : log_(log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    args.insert(args.begin(), SIM_FRONT_PROGRAM);
    args.push_back(nullptr);
    if (posix_spawn(&pid_, SIM_FRONT_PROGRAM, &actions, nullptr,
                    const_cast<char* const*>(args.data()), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~front_program() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  front_program(const front_program&) = delete;
  front_program& operator=(const front_program&) = delete;

  // The address of its first line, "listening on <address>"; empty when
  // none came within 10 s.
  std::string address() const {
    const std::string prefix = "listening on ";
    for (int i = 0; i < 1000; ++i) {
      const std::string text = read_file(log_);
      const std::size_t end = text.find('\n');
      if (end != std::string::npos) {
        return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size(), end - prefix.size()) : "";
      }
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }
  std::string output() const { return read_file(log_); }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

// One run of an application: logs in, subscribes to IF2612 in mode, and
// stops once at least `updates` depth updates came. The count it saw.
std::size_t run(const std::string& flow, const std::string& front, SUB_MODE_TYPE mode,
                std::size_t updates) {
  recording_spi spi;
  api_owner api(flow, &spi);
  EXPECT_TRUE(start(api, {front}, spi));
  api->req_user_login("e2e_resume", "pw", "127.");
  const auto login = spi.wait_event("login", 1, ANSWER_WAIT);
  EXPECT_TRUE(login && login->error_id == 0);
  char product[] = "IF2612";
  char* ids[] = {product};
  api->req_subscribe_md(ids, 1, mode);
  EXPECT_TRUE(spi.wait_md(updates, ANSWER_WAIT));
  api.destroy();
  return spi.md_count();
}

TEST(e2e_resume, a_resume_through_the_front_program_starts_right_after_the_last_update) {
  temp_dir dir;
  front_program front(dir.file("front.log"), {"--port", "0", "--products", "IF2612", "--rate",
                                              "50", "--duration", "100"});
  const std::string address = front.address();
  ASSERT_FALSE(address.empty()) << front.output();
  const std::string first_flow = dir.file("first");
  const std::string id_file = first_flow + "/quillmar_tcp_api.id";

  // From the beginning, one record a frame from seqno 1: the number is
  // the count.
  const std::size_t n = run(first_flow, address, API_SUB_RESTART, 20);
  ASSERT_GE(n, 20u);
  ASSERT_EQ(read_file(id_file), std::to_string(n));
  // Another client takes the stream past N.
  ASSERT_GE(run(dir.file("other"), address, API_SUB_QUICK, 10), 10u);

  const std::size_t resumed = run(first_flow, address, API_SUB_RESUME, 10);
  ASSERT_GE(resumed, 10u);
  // N + 1 first and every later one once: the last delivered is N + count.
  EXPECT_EQ(read_file(id_file), std::to_string(n + resumed));
  const std::vector<std::string> lines =
      lines_with(front.output(), {"subscription: connection 2 ", "(resume)"});
  ASSERT_EQ(lines.size(), 1u) << front.output();
  EXPECT_EQ(lines[0], "subscription: connection 2 products[IF2612] from after seqno " +
                          std::to_string(n) + " (resume)");
}

}  // namespace
}  // namespace vadro::quillmar::e2e
