// test-labels: concurrency
// The API object: its event thread, the requests it carries there, the log
// settings and its life, against a loopback server that records what the
// client sends and sends frames written by hand. Objects made here have
// delays of a few milliseconds; create's own is used where no front is.
#include "tcp_api/api_impl/qmt_api_impl.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frame/log/log_common.h"
#include "tests/support/captured_log.h"
#include "tests/support/front_frames.h"
#include "tests/support/log_level_guard.h"
#include "tests/support/loopback.h"
#include "tests/support/qm_frame_reader.h"
#include "tests/support/spi_recorder.h"
#include "tests/support/test_server.h"

namespace vadro::quillmar {
namespace {

using test_support::qm_frame_reader;
using test_support::spi_recorder;
using test_support::test_server;
namespace front = test_support::front;

constexpr const char* SUB_FAILED = "sub 16 [req subscribe md failed] null";
const std::string LOGIN_OK = "login 0 [success] u1 20261212 09:15:00";

net::requester_settings fast_settings() {
  net::requester_settings s;
  s.connect_delay_ms = 10;
  s.reconnect_delay_ms = 10;
  return s;
}

// Destroys the object when the test leaves, unless it already did.
struct api_owner {
  quillmar_tcp_api* api;
  ~api_owner() { destroy(); }
  void destroy() {
    if (api != nullptr) api->destroy_api();
    api = nullptr;
  }
};

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every line came from one thread, not the test's.
void expect_one_other_thread(const spi_recorder& spi) {
  const std::vector<std::thread::id> threads = spi.threads();
  ASSERT_FALSE(threads.empty());
  for (const std::thread::id& t : threads) {
    EXPECT_EQ(t, threads.front());
    EXPECT_NE(t, std::this_thread::get_id());
  }
}

class qmt_api_impl_test : public ::testing::Test {
 protected:
  // A new object on dir_ with spi_ and server registered, started, once
  // connected and accepted as the server's connection conn.
  qmt_api_impl* start_connected(test_server& server, int conn) {
    const std::size_t from = spi_.size();
    auto* api = new qmt_api_impl(dir_.path().c_str(), fast_settings());
    api->register_spi(&spi_);
    EXPECT_EQ(api->register_front(server.tcp_address().c_str()), 0);
    api->init();
    EXPECT_TRUE(spi_.wait_line("connected", from));
    EXPECT_TRUE(server.wait_connections(conn + 1));
    return api;
  }

  // The log goes to a file: show it when a test failed.
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "---- log\n%s---- end of log\n", log_.text().c_str());
  }

  // Logs in on conn with request number seqno; the front pushed products.
  void log_in(quillmar_tcp_api* api, test_server& server, int conn, qm_frame_reader& reader,
              uint32_t seqno, const std::vector<std::string>& products,
              const std::string& expected) {
    const std::size_t from = spi_.size();
    if (!products.empty()) server.send(conn, front::products_push(products));
    api->req_user_login("u1", "pw", "127.");
    ASSERT_EQ(reader.next().substr(0, 12), front::head(2, 1, 14, 690, seqno));
    server.send(conn, front::login_rsp(seqno, 0));
    ASSERT_TRUE(spi_.wait_line(expected, from));
  }

  test_support::captured_log log_;
  test_support::log_level_guard level_;
  test_support::temp_dir dir_;
  spi_recorder spi_;
};

// The exception names the path, the cause and what to do; with every level
// on, as before init_xlog, the failure logs its ERROR line and nothing of
// the object taken down (no TRACE of the requester's destructor).
TEST_F(qmt_api_impl_test, create_throws_when_the_id_file_cannot_be_opened) {
  const std::string file = dir_.path() + "/plain";
  std::ofstream(file) << "x";
  const std::string under_file = file + "/flow";
  test_support::log_level_guard::set(log::XLOG_TRACE);
  std::string thrown = "(nothing thrown)";
  try {
    api_owner api{quillmar_tcp_api::create(under_file.c_str())};
  } catch (const std::runtime_error& e) {
    thrown = e.what();
  }
  EXPECT_EQ(thrown, "id_flow::id_flow open id file failed: cannot make '" + under_file +
                        "/quillmar_tcp_api.id': '" + file +
                        "' is a file, not a folder (Not a directory); use a flow folder whose "
                        "path names folders only");
  EXPECT_FALSE(std::filesystem::exists(under_file));
  EXPECT_EQ(log_.count("ERROR", "id_flow::id_flow, open file[" + under_file +
                                    "/quillmar_tcp_api.id]\n"),
            1)
      << log_.text();
  EXPECT_EQ(log_.text().find("requester_impl"), std::string::npos) << log_.text();
}

TEST_F(qmt_api_impl_test, destroy_right_after_create_returns_and_keeps_the_id_file) {
  api_owner owner{quillmar_tcp_api::create(dir_.path().c_str())};
  owner.destroy();
  EXPECT_EQ(file_text(dir_.path() + "/quillmar_tcp_api.id"), "0");
  EXPECT_EQ(log_.count("INFO ", "qmt_api_impl::destroy_api ------\n"), 1);
  EXPECT_TRUE(spi_.lines().empty());
}

// A second object on the flow path of a living one would overwrite its
// number: refused at create, with the id flow's exception and an ERROR line
// naming the file.
TEST_F(qmt_api_impl_test, second_object_on_the_same_flow_path_is_refused) {
  const std::string id_file = dir_.path() + "/quillmar_tcp_api.id";
  {
    api_owner first{quillmar_tcp_api::create(dir_.path().c_str())};
    std::string thrown = "(nothing thrown)";
    try {
      api_owner second{quillmar_tcp_api::create(dir_.path().c_str())};
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
    EXPECT_EQ(thrown, "id_flow::id_flow open id file failed: '" + id_file +
                          "' is in use by another id flow, in this or another process (another "
                          "API object on the same flow folder?); end that one first or use "
                          "another flow folder");
    EXPECT_EQ(log_.count("ERROR", "id_flow::id_flow, file[" + id_file +
                                      "] is in use by another id flow, in this or another "
                                      "process\n"),
              1);
  }
  api_owner again{quillmar_tcp_api::create(dir_.path().c_str())};  // free once destroyed
  EXPECT_NE(again.api, nullptr);
}

// An empty flow path is the current folder; a null one stays refused.
TEST_F(qmt_api_impl_test, empty_flow_path_is_the_current_folder) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  {
    api_owner owner{quillmar_tcp_api::create("")};
  }
  std::filesystem::current_path(before);
  EXPECT_EQ(file_text(dir_.path() + "/quillmar_tcp_api.id"), "0");
  EXPECT_THROW(quillmar_tcp_api::create(nullptr), std::runtime_error);
}

// The descriptors of /proc/<pid>/fd with what they point at.
std::map<int, std::string> open_fds(const std::string& pid) {
  std::map<int, std::string> fds;
  const std::string dir = "/proc/" + pid + "/fd";
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec) fds[std::stoi(e.path().filename().string())] = target;
  }
  return fds;
}

// A program the application starts while the library runs holds none of
// the library's descriptors: not the front's socket (the front would see
// the session live on), the epoll and wake-up descriptors, the log file or
// the locked id file.
TEST_F(qmt_api_impl_test, programs_the_application_starts_inherit_no_descriptor) {
  const std::map<int, std::string> before = open_fds("self");
  test_server server;
  auto* api = start_connected(server, 0);
  api_owner owner{api};
  const std::string log_file = dir_.path() + "/api.log";
  api->init_xlog(LOG_LEVEL_INFO, log_file.c_str());
  api->init_xlog(LOG_LEVEL_INFO, "");  // a log line goes to the file

  std::map<int, std::string> library;
  for (const auto& [fd, target] : open_fds("self")) {
    const auto old = before.find(fd);
    if (old == before.end() || old->second != target) library[fd] = target;
  }
  auto has = [&](const std::string& what) {
    for (const auto& [fd, target] : library) {
      if (target.find(what) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(has("socket:[")) << "no socket of the library seen";
  ASSERT_TRUE(has("quillmar_tcp_api.id"));
  ASSERT_TRUE(has("api.log"));
  ASSERT_TRUE(has("eventpoll"));
  ASSERT_TRUE(has("eventfd"));

  // The pipe closes when the child has run exec (or failed to). Exec closes
  // the close-on-exec descriptors in increasing order, so the pipe's end
  // goes to the top of the table: the parent must not see it closed while
  // the library's descriptors are still being closed.
  int execed[2];
  ASSERT_EQ(::pipe2(execed, O_CLOEXEC), 0);
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  const int top = ::fcntl(execed[1], F_DUPFD_CLOEXEC,
                          static_cast<int>(std::min<rlim_t>(files.rlim_cur, 4096) - 64));
  ASSERT_GT(top, execed[1]);
  ::close(execed[1]);
  execed[1] = top;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const char* argv[] = {"sleep", "10", nullptr};
    ::execv("/bin/sleep", const_cast<char* const*>(argv));
    const char failed = 'x';
    (void)!::write(execed[1], &failed, 1);
    ::_exit(127);
  }
  ::close(execed[1]);
  char byte = 0;
  const ssize_t got = ::read(execed[0], &byte, 1);
  ::close(execed[0]);
  std::map<int, std::string> child;
  if (got == 0) child = open_fds(std::to_string(pid));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_EQ(got, 0) << "exec failed";

  // The same number alone is not enough: the new program may have opened
  // a file of its own under a number the library's descriptor had.
  for (const auto& [fd, target] : library) {
    const auto kept = child.find(fd);
    EXPECT_FALSE(kept != child.end() && kept->second == target)
        << "fd " << fd << " (" << target << ") inherited";
  }
  api->init_xlog(LOG_LEVEL_INFO, "");
  log::log_common::get_instance()->set_log_file(0, stdout);
}

TEST_F(qmt_api_impl_test, init_xlog_sets_the_level_and_keeps_the_current_file) {
  const struct {
    int level;
    int mask;  // the levels on afterwards
    const char* line;  // null: not written at that level
  } cases[] = {
      {LOG_LEVEL_INFO, 15, "qmt_api_impl::init_xlog, log_level[info] log_file[]\n"},
      {40, 63, "qmt_api_impl::init_xlog, log_level[unknown loglevel] log_file[]\n"},
      {LOG_LEVEL_ALL, 63, "qmt_api_impl::init_xlog, log_level[all] log_file[]\n"},
      {3, 3, nullptr},
      {LOG_LEVEL_ERROR, 3, nullptr},
  };
  api_owner owner{quillmar_tcp_api::create(dir_.path().c_str())};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const std::size_t mark = log_.text().size();
    owner.api->init_xlog(static_cast<API_LOG_LEVEL>(c.level), nullptr);
    EXPECT_EQ(log::log_common::get_instance()->get_log_level(0), c.mask);
    const std::string written = log_.text().substr(mark);
    if (c.line != nullptr) {
      EXPECT_EQ(written.find(std::string(" INFO  ") + c.line) != std::string::npos, true)
          << written;
    } else {
      EXPECT_EQ(written, "");
    }
  }
}

TEST_F(qmt_api_impl_test, second_init_is_refused) {
  api_owner owner{new qmt_api_impl(dir_.path().c_str(), fast_settings())};
  owner.api->register_spi(&spi_);
  owner.api->init();
  owner.api->init();
  EXPECT_EQ(log_.count("ERROR", "qmt_api_impl::init, already started! init refused\n"), 1);
  // The one thread still serves requests.
  owner.api->req_user_logout();
  EXPECT_TRUE(spi_.wait_line("logout 1 [not connected to front]"));
}

TEST_F(qmt_api_impl_test, login_posted_before_init_runs_on_the_first_turn) {
  api_owner owner{new qmt_api_impl(dir_.path().c_str(), fast_settings())};
  owner.api->register_spi(&spi_);
  owner.api->req_user_login("u1", "pw", "127.");
  EXPECT_TRUE(spi_.lines().empty());
  owner.api->init();
  ASSERT_TRUE(spi_.wait_size(1));
  EXPECT_EQ(spi_.lines(), std::vector<std::string>{"login 1 [not connected to front] null"});
  expect_one_other_thread(spi_);
}

TEST_F(qmt_api_impl_test, null_texts_and_arrays_are_taken_as_empty) {
  test_server server;
  api_owner owner{start_connected(server, 0)};
  qm_frame_reader reader(server, 0);

  owner.api->req_user_login(nullptr, nullptr, nullptr);
  const std::string login = reader.next();
  ASSERT_EQ(login.size(), 702u);
  EXPECT_EQ(login.substr(0, 16), front::head(2, 1, 14, 690, 1) + front::be16(11) +
                                     front::be16(686));
  EXPECT_EQ(login.substr(16, 32 + 64), std::string(96, '\0'));  // user name, password
  server.send(0, front::products_push({"IF"}));
  server.send(0, front::login_rsp(1, 0));
  ASSERT_TRUE(spi_.wait_line(LOGIN_OK + " IF"));

  char if_id[] = "IF";
  char star[] = "*";
  char* ids[] = {nullptr, if_id, star};
  std::size_t from = spi_.size();
  owner.api->req_subscribe_md(ids, 0, API_SUB_RESUME);
  owner.api->req_subscribe_md(nullptr, 3, API_SUB_QUICK);
  owner.api->req_subscribe_md(ids, -2, API_SUB_QUICK);
  ASSERT_TRUE(spi_.wait_size(from + 3));
  EXPECT_EQ(spi_.lines_from(from), (std::vector<std::string>{SUB_FAILED, SUB_FAILED, SUB_FAILED}));

  owner.api->req_subscribe_md(ids, 3, API_SUB_QUICK);
  EXPECT_EQ(reader.next(), front::sub_request(2, "IF,*", 0xFFFFFFFF));
  EXPECT_EQ(log_.count("WARN ",
                       "qmt_suber::req_subscribe_md, not authorized to sub product[], drop!\n"),
            1);
  expect_one_other_thread(spi_);
}

TEST_F(qmt_api_impl_test, destroy_inside_a_callback_is_refused_and_returns) {
  auto* api = new qmt_api_impl(dir_.path().c_str(), fast_settings());
  api_owner owner{api};
  bool returned = false;  // written on the api thread, read after it stopped
  spi_.set_hook([api, &returned](const std::string&) {
    api->destroy_api();
    returned = true;
  });
  api->register_spi(&spi_);
  api->req_user_logout();
  api->init();
  ASSERT_TRUE(spi_.wait_size(1));
  owner.destroy();
  EXPECT_TRUE(returned);
  EXPECT_EQ(log_.count("ERROR", "qmt_api_impl::destroy_api, called from a callback on the api "
                                "thread! refused, call it from another thread\n"),
            1);
  EXPECT_EQ(log_.count("INFO ", "qmt_api_impl::destroy_api ------\n"), 1);
}

TEST_F(qmt_api_impl_test, requests_discarded_by_destroy_free_their_arguments) {
  // The leak check at exit finds any argument copy left behind.
  api_owner owner{new qmt_api_impl(dir_.path().c_str(), fast_settings())};
  owner.api->register_spi(&spi_);
  char product[] = "IF2612-long-product-name-to-live-on-the-heap";
  char* ids[] = {product, product, product};
  const std::string user(100, 'u');
  for (int i = 0; i < 2000; ++i) {
    owner.api->req_user_login(user.c_str(), user.c_str(), user.c_str());
    owner.api->req_subscribe_md(ids, 3, API_SUB_RESUME);
    owner.api->req_user_logout();
  }
  owner.destroy();
  EXPECT_TRUE(spi_.lines().empty());
}

TEST_F(qmt_api_impl_test, resume_after_restart_asks_for_the_last_depth_number) {
  test_server server;
  {
    api_owner first{start_connected(server, 0)};
    qm_frame_reader reader(server, 0);
    ASSERT_NO_FATAL_FAILURE(log_in(first.api, server, 0, reader, 1, {}, LOGIN_OK));
    char star[] = "*";
    char* ids[] = {star};
    first.api->req_subscribe_md(ids, 1, API_SUB_RESUME);
    EXPECT_EQ(reader.next(), front::sub_request(2, "*", 0));
    const std::size_t from = spi_.size();
    server.send(0, front::md_push(13, 5, {"IF2612"}) + front::md_push(13, 9, {"IF2612"}) +
                       front::md_push(13, 7, {"IC2612"}));
    ASSERT_TRUE(spi_.wait_size(from + 3));
    first.destroy();  // right after the last update
  }
  EXPECT_EQ(file_text(dir_.path() + "/quillmar_tcp_api.id"), "9");

  api_owner second{start_connected(server, 1)};
  qm_frame_reader reader(server, 1);
  ASSERT_NO_FATAL_FAILURE(log_in(second.api, server, 1, reader, 1, {}, LOGIN_OK));
  char star[] = "*";
  char* ids[] = {star};
  second.api->req_subscribe_md(ids, 1, API_SUB_RESUME);
  EXPECT_EQ(reader.next(), front::sub_request(2, "*", 9));
}

}  // namespace
}  // namespace vadro::quillmar
