// test-labels: concurrency
// The simulated exchange driven by a plain blocking socket client: requests
// written by hand (tests/support/*front_frames.h), answers cut by hand from
// the header's bodylen and read at the record layout's own offsets. Then
// the exchange as a program: its command line, its lines and its end.
#include "tools/sim_exchange/sim_exchange.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/multi_front_frames.h"
#include "tests/support/spawn_support.h"

namespace vadro::quillmar {
namespace {

using namespace std::chrono_literals;
namespace front = test_support::front;

constexpr std::size_t HEAD = 12;

uint16_t get_be16(const std::string& s, std::size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) |
                               static_cast<uint8_t>(s[at + 1]));
}

uint32_t get_be32(const std::string& s, std::size_t at) {
  return (uint32_t{get_be16(s, at)} << 16) | get_be16(s, at + 2);
}

uint16_t msgid_of(const std::string& frame) { return get_be16(frame, 2); }

// A fixed-width text at, up to its first zero byte.
std::string text_at(const std::string& s, std::size_t at, std::size_t width) {
  const std::string t = s.substr(at, width);
  return t.substr(0, t.find('\0'));
}

class client {
 public:
  explicit client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~client() { close(); }
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << std::strerror(errno);
      done += static_cast<std::size_t>(n);
    }
  }

  // One whole frame, or "" when it does not come within 5 s.
  std::string read_frame() {
    std::string head = read_exact(HEAD);
    if (head.size() < HEAD) return {};
    const std::string body = read_exact(get_be16(head, 4));
    if (body.size() < get_be16(head, 4)) return {};
    return head + body;
  }

  // Frames up to the first of msgid, that one included; the last is not of
  // msgid when it did not come.
  std::vector<std::string> read_until(uint16_t msgid) {
    std::vector<std::string> frames;
    for (;;) {
      std::string f = read_frame();
      if (f.empty()) return frames;
      frames.push_back(std::move(f));
      if (msgid_of(frames.back()) == msgid) return frames;
    }
  }

 private:
  std::string read_exact(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }

  int fd_ = -1;
  bool connected_ = false;
};

// The exchange with its event lines recorded.
class recorded_exchange {
 public:
  explicit recorded_exchange(sim_exchange::options opts = {}) {
    opts.on_event = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
    };
    exchange_ = std::make_unique<sim_exchange>(std::move(opts));
  }

  sim_exchange& operator*() { return *exchange_; }
  sim_exchange* operator->() { return exchange_.get(); }
  // Ends the exchange: its last lines follow.
  void reset() { exchange_.reset(); }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Until line has been printed, at most 5 s.
  bool wait_line(const std::string& line) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] {
      for (const std::string& l : lines_) {
        if (l == line) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::unique_ptr<sim_exchange> exchange_;  // last: its final lines land above
};

// Logs in through the code segment and the demo check (spoiled when
// bad_demo is set); the frames after the check, up to the snapshot's end
// or the login response of a refusal.
std::vector<std::string> log_in(client& c, const std::string& user, bool bad_demo = false) {
  c.send(front::login_request(1, {user, "pw", "127.0.0.1", "", "test", "", ""}));
  const std::string code = c.read_frame();
  if (code.empty() || msgid_of(code) != 23) return {code};
  // encrypt_code_segment_field after the entry head: code 400, code_len 4,
  // check_code 4, arg1 100 (the 12-byte key), demo area 100 (a little-endian
  // length, then the demo).
  const std::size_t body = HEAD + 4;
  const std::string key = code.substr(body + 408, 12);
  int32_t len = 0;
  std::memcpy(&len, code.data() + body + 508, 4);
  std::string demo = code.substr(body + 512, static_cast<std::size_t>(len));
  // What the exchange's routine leaves: each byte XOR the key and level 1.
  for (std::size_t i = 0; i < demo.size(); ++i)
    demo[i] = static_cast<char>(demo[i] ^ key[i % 12] ^ 1);
  if (bad_demo) demo[0] = static_cast<char>(demo[0] ^ 0x55);
  c.send(front::check_demo_request(2, demo, {user, "127.0.0.1", "", "", ""}));
  return c.read_until(bad_demo ? 15 : 11);
}

// The login response among frames; "" when there is none.
std::string login_response(const std::vector<std::string>& frames) {
  for (const std::string& f : frames) {
    if (msgid_of(f) == 15) return f;
  }
  return {};
}

sim::zmt_update update(int64_t seconds, int64_t msec) {
  return sim::zmt_update{7, seconds, msec, 5, 100, 150.0, 40, 4, 3, 6, 4};
}

// Whether packet seqno came over TCP (message 13) before the answer to a
// retransmission request for it, which follows every frame the packet made.
bool came_over_tcp(client& c, uint32_t seqno) {
  c.send(front::retrans_request(static_cast<int32_t>(seqno), static_cast<int32_t>(seqno + 1)));
  bool tcp = false;
  for (const std::string& f : c.read_until(22)) tcp = tcp || msgid_of(f) == 13;
  return tcp;
}

// ---- delivery mode per login

// Steps on named connections: "A+" connects A, "A-" closes it, "A login"
// logs in as "user-A", "A tcp" asks for TCP delivery, "A multicast" for
// multicast alone again. Then packet 1 is sent, and the newest connection
// gets it over TCP or not.
struct mode_case {
  const char* name;
  std::vector<std::string> steps;
  bool tcp;
};

void PrintTo(const mode_case& c, std::ostream* os) { *os << c.name; }

class delivery_mode : public ::testing::TestWithParam<mode_case> {};

TEST_P(delivery_mode, each_login_starts_with_multicast_alone) {
  recorded_exchange exchange;
  std::map<char, std::unique_ptr<client>> clients;
  std::map<char, int> numbers;
  char newest = 0;
  for (const std::string& step : GetParam().steps) {
    SCOPED_TRACE(step);
    const char name = step[0];
    const std::string action = step.substr(1);
    const std::string conn =
        "connection " + std::to_string(numbers.count(name) ? numbers[name] : 0);
    if (action == "+") {
      const int n = static_cast<int>(numbers.size());
      numbers[name] = n;
      clients[name] = std::make_unique<client>(exchange->front().port());
      ASSERT_TRUE(clients[name]->connected());
      ASSERT_TRUE(exchange.wait_line("client connected: connection " + std::to_string(n)));
      newest = name;
    } else if (action == "-") {
      clients[name]->close();
      ASSERT_TRUE(exchange.wait_line("client disconnected: " + conn));
    } else if (action == " login") {
      const std::vector<std::string> frames = log_in(*clients[name], std::string("user-") + name);
      ASSERT_FALSE(frames.empty());
      ASSERT_EQ(msgid_of(frames.back()), 11);
    } else if (action == " tcp") {
      clients[name]->send(front::retrans_request(0, -1));
      ASSERT_TRUE(exchange.wait_line("TCP delivery: " + conn + " after seqno 0"));
    } else if (action == " multicast") {
      clients[name]->send(front::retrans_request(-1, -1));
      ASSERT_TRUE(exchange.wait_line("TCP delivery stopped: " + conn + ", multicast alone again"));
    } else {
      FAIL() << "unknown step";
    }
  }
  exchange->send_packet(1, {update(34201, 250)}, false);
  EXPECT_EQ(came_over_tcp(*clients[newest], 1), GetParam().tcp);
}

INSTANTIATE_TEST_SUITE_P(
    sim_exchange, delivery_mode,
    ::testing::Values(
        mode_case{"a_fresh_login", {"A+", "A login"}, false},
        mode_case{"asked_for_tcp", {"A+", "A login", "A tcp"}, true},
        mode_case{"back_to_multicast", {"A+", "A login", "A tcp", "A multicast"}, false},
        mode_case{
            "logged_in_again_on_the_same_connection", {"A+", "A login", "A tcp", "A login"}, false},
        mode_case{"the_next_client_after_one_that_fell_back",
                  {"A+", "A login", "A tcp", "A-", "B+", "B login"},
                  false},
        mode_case{"a_client_not_yet_logged_in_after_one_that_fell_back",
                  {"A+", "A login", "A tcp", "A-", "B+"},
                  false},
        mode_case{"another_connection_leaving_keeps_tcp_delivery",
                  {"A+", "A login", "B+", "B login", "B tcp", "A-"},
                  true}),
    [](const ::testing::TestParamInfo<mode_case>& info) { return std::string(info.param.name); });

// ---- more than one client

// The frames a client got since its last call, as "msgid/seqno", up to the
// answer (21) to a subscription it sends as a marker, that one left out
// (and in its place a word when it did not come).
std::vector<std::string> frames_until_marker(client& c) {
  c.send(front::sub_request(77, "cu", 0));
  std::vector<std::string> out;
  for (const std::string& f : c.read_until(21)) {
    out.push_back(std::to_string(msgid_of(f)) + "/" + std::to_string(get_be32(f, 8)));
  }
  if (!out.empty() && out.back() == "21/77") {
    out.pop_back();
  } else {
    out.push_back("no answer to the marker");
  }
  return out;
}

// Two clients at once: each gets the answers to its own login and
// retransmission requests, and the TCP delivery it asked for, each packet
// once; none of the other's.
TEST(sim_exchange, answers_each_connection_on_its_own) {
  recorded_exchange exchange;
  client a(exchange->front().port());
  client b(exchange->front().port());
  ASSERT_TRUE(a.connected() && b.connected());
  ASSERT_TRUE(exchange.wait_line("client connected: connection 1"));
  // a logs in while b, the newer one, is connected.
  const std::vector<std::string> a_login = log_in(a, "user-a");
  ASSERT_FALSE(a_login.empty());
  ASSERT_EQ(msgid_of(a_login.back()), 11);
  EXPECT_EQ(text_at(login_response(a_login), HEAD + 4, 32), "user-a");
  const std::vector<std::string> b_login = log_in(b, "user-b");
  ASSERT_FALSE(b_login.empty());
  ASSERT_EQ(msgid_of(b_login.back()), 11);
  EXPECT_EQ(text_at(login_response(b_login), HEAD + 4, 32), "user-b");
  for (uint32_t seqno = 1; seqno <= 3; ++seqno) {
    exchange->send_packet(seqno, {update(34201, 0)}, false);
  }

  a.send(front::retrans_request(0, -1));
  ASSERT_TRUE(exchange.wait_line("TCP delivery: connection 0 after seqno 0"));
  EXPECT_EQ(frames_until_marker(a), (std::vector<std::string>{"13/1", "13/2", "13/3"}));
  b.send(front::retrans_request(1, 3));
  // The front answers the marker on its own thread at once, the exchange
  // the retransmission on its control thread: the marker goes once the
  // retransmission is queued.
  ASSERT_TRUE(exchange.wait_line("retransmission: connection 1 seqnos [1, 3)"));
  EXPECT_EQ(frames_until_marker(b), (std::vector<std::string>{"22/1", "22/2"}));

  exchange->send_packet(4, {update(34201, 0)}, false);
  EXPECT_EQ(frames_until_marker(a), (std::vector<std::string>{"13/4"}));
  EXPECT_EQ(frames_until_marker(b), std::vector<std::string>{});

  b.send(front::retrans_request(3, -1));
  ASSERT_TRUE(exchange.wait_line("TCP delivery: connection 1 after seqno 3"));
  exchange->send_packet(5, {update(34201, 0)}, false);
  EXPECT_EQ(frames_until_marker(a), (std::vector<std::string>{"13/5"}));
  EXPECT_EQ(frames_until_marker(b), (std::vector<std::string>{"13/4", "13/5"}));

  a.send(front::retrans_request(-1, -1));
  ASSERT_TRUE(exchange.wait_line("TCP delivery stopped: connection 0, multicast alone again"));
  exchange->send_packet(6, {update(34201, 0)}, false);
  EXPECT_EQ(frames_until_marker(a), std::vector<std::string>{});
  EXPECT_EQ(frames_until_marker(b), (std::vector<std::string>{"13/6"}));

  // A client that leaves takes only its own delivery along.
  a.close();
  ASSERT_TRUE(exchange.wait_line("client disconnected: connection 0"));
  exchange->send_packet(7, {update(34201, 0)}, false);
  EXPECT_EQ(frames_until_marker(b), (std::vector<std::string>{"13/7"}));
}

// ---- records over TCP

// The depth record's update time over TCP as the multicast side shows it:
// "HH:MM:SS" from the seconds of the day, none outside the day; the
// milliseconds as they are. Read at the record's wire offsets: update_time
// 264 (8 characters), update_msec 272, instrument_id 276.
TEST(sim_exchange, tcp_records_carry_the_update_time_of_the_packet) {
  struct time_case {
    int64_t seconds;
    int64_t msec;
    const char* text;
  };
  const std::vector<time_case> cases{
      {34201, 250, "09:30:01"}, {0, 0, "00:00:00"}, {86399, 999, "23:59:59"},
      {86400, 5, ""},           {-1, 5, ""},
  };
  recorded_exchange exchange;
  client c(exchange->front().port());
  ASSERT_TRUE(c.connected());
  ASSERT_EQ(msgid_of(log_in(c, "u1").back()), 11);
  c.send(front::retrans_request(0, -1));
  ASSERT_TRUE(exchange.wait_line("TCP delivery: connection 0 after seqno 0"));
  uint32_t seqno = 0;
  for (const time_case& t : cases) {
    SCOPED_TRACE(t.text);
    ++seqno;
    exchange->send_packet(seqno, {update(t.seconds, t.msec)}, true, true);
    c.send(front::retrans_request(static_cast<int32_t>(seqno), static_cast<int32_t>(seqno + 1)));
    const std::vector<std::string> frames = c.read_until(22);
    ASSERT_EQ(frames.size(), 2u);
    for (const std::string& f : frames) {  // 13, then 22
      SCOPED_TRACE(msgid_of(f));
      ASSERT_EQ(f.size(), HEAD + 4 + 326);
      EXPECT_EQ(get_be32(f, 8), seqno);
      const std::size_t record = HEAD + 4;
      EXPECT_EQ(text_at(f, record + 264, 8), t.text);
      EXPECT_EQ(get_be32(f, record + 272), static_cast<uint32_t>(t.msec));
      EXPECT_EQ(text_at(f, record + 276, 30), "cu2612");
    }
  }
}

// ---- what it tells

// The login response names the user who logged in; each client event has
// its line, in order; at its end the exchange closes the connections still
// open and says so.
TEST(sim_exchange, echoes_the_user_and_prints_each_client_event) {
  recorded_exchange exchange;
  client a(exchange->front().port());
  ASSERT_TRUE(a.connected());
  const std::string rsp = login_response(log_in(a, "trader-07"));
  ASSERT_FALSE(rsp.empty());
  // rsp_user_login_field: user_name 32, trading_day 8, login_time 8, error_id.
  EXPECT_EQ(text_at(rsp, HEAD + 4, 32), "trader-07");
  EXPECT_EQ(get_be32(rsp, HEAD + 4 + 48), 0u);
  a.send(front::sub_request(3, "cu", 0));
  EXPECT_EQ(a.read_until(21).size(), 1u);
  a.send(front::retrans_request(3, 5));
  a.send(front::retrans_request(4, -1));
  a.send(front::retrans_request(-1, -1));
  ASSERT_TRUE(exchange.wait_line("TCP delivery stopped: connection 0, multicast alone again"));

  client b(exchange->front().port());
  ASSERT_TRUE(b.connected());
  ASSERT_TRUE(exchange.wait_line("client connected: connection 1"));
  a.close();
  ASSERT_TRUE(exchange.wait_line("client disconnected: connection 0"));
  const std::string refused = login_response(log_in(b, "u8", true));
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(text_at(refused, HEAD + 4, 32), "u8");
  EXPECT_EQ(get_be32(refused, HEAD + 4 + 48), 14u);
  ASSERT_TRUE(exchange.wait_line("login: connection 1 user[u8] refused with error 14"));
  exchange.reset();

  EXPECT_EQ(exchange.lines(), (std::vector<std::string>{
                                  "client connected: connection 0",
                                  "login: connection 0 user[trader-07] accepted",
                                  "subscription: connection 0 products[cu]",
                                  "retransmission: connection 0 seqnos [3, 5)",
                                  "TCP delivery: connection 0 after seqno 4",
                                  "TCP delivery stopped: connection 0, multicast alone again",
                                  "client connected: connection 1",
                                  "client disconnected: connection 0",
                                  "login: connection 1 user[u8] refused with error 14",
                                  "client disconnected: connection 1",
                              }));
}

// ---- the program

#ifdef SIM_EXCHANGE_PROGRAM
// The program with its standard output and error on pipes; killed at the
// end of the test if still running.
class program {
 public:
  // env: variables added to its environment.
  explicit program(std::vector<const char*> args, std::vector<std::string> env = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    args.insert(args.begin(), SIM_EXCHANGE_PROGRAM);
    args.push_back(nullptr);
    const test_support::default_signals attr;
    const test_support::spawn_env environment(std::move(env));
    if (posix_spawn(&pid_, SIM_EXCHANGE_PROGRAM, &actions, attr.get(),
                    const_cast<char* const*>(args.data()), environment.get()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  program(const program&) = delete;
  program& operator=(const program&) = delete;

  bool started() const { return pid_ > 0; }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  void signal(int sig) const { ::kill(pid_, sig); }

  // Standard output's lines until one starts with last (included), or the
  // output ends or pauses for 5 s.
  std::vector<std::string> out_lines_until(const std::string& last) { return lines(out_, last); }
  // Everything, to the end of both outputs (at most 5 s of quiet).
  std::string all_out() { return join(lines(out_, {})); }
  std::string all_err() { return join(lines(err_, {})); }

  // The wait status once it has ended, -1 when it is still running after
  // limit (a hang guard: it is then killed).
  int status(std::chrono::milliseconds limit = 5000ms) {
    int st = 0;
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms)) {
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return st;
      }
    }
    return -1;
  }

 private:
  static std::vector<std::string> lines(int fd, const std::string& last) {
    std::vector<std::string> out;
    std::string line;
    char ch = 0;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 5000) == 1 && ::read(fd, &ch, 1) == 1) {
      if (ch != '\n') {
        line += ch;
        continue;
      }
      out.push_back(line);
      if (!last.empty() && line.rfind(last, 0) == 0) break;
      line.clear();
    }
    return out;
  }
  static std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// A wait status of a program ended by sig, as a shell shows 128 + sig.
::testing::AssertionResult ended_by(int status, int sig) {
  if (status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig) {
    return ::testing::AssertionSuccess();
  }
  auto failure = ::testing::AssertionFailure();
  if (status == -1) return failure << "still running";
  if (WIFEXITED(status)) return failure << "exited " << WEXITSTATUS(status);
  return failure << "ended by signal " << WTERMSIG(status);
}

// The port of "listening on tcp://127.0.0.1:<port>", or 0.
uint16_t listening_port(const std::vector<std::string>& lines) {
  const std::string prefix = "listening on tcp://127.0.0.1:";
  if (lines.empty() || lines.back().rfind(prefix, 0) != 0) return 0;
  return static_cast<uint16_t>(std::stoi(lines.back().substr(prefix.size())));
}

struct refused_case {
  const char* name;
  std::vector<const char*> args;
  const char* first_line;
};

void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

class refused_command_line : public ::testing::TestWithParam<refused_case> {};

// What each option takes, said after a value it refuses.
#define PORT_RANGE "a whole number from 0 to 65535 (0 picks a free port)"
#define RATE_RANGE "a whole number of packets a second from 1 to 1000"
#define DURATION_RANGE "a number of seconds from 0 to 10000000 (0: no limit)"

// A bad command line: its one line first, naming the option, the value and
// what the option takes, the usage after, exit 2, and no server started.
TEST_P(refused_command_line, names_the_fault_and_exits_2) {
  program p(GetParam().args);
  ASSERT_TRUE(p.started());
  const std::string err = p.all_err();
  EXPECT_EQ(err.substr(0, err.find('\n')), GetParam().first_line);
  EXPECT_NE(err.find("usage: quillmar_sim_exchange"), std::string::npos) << err;
  EXPECT_EQ(p.all_out(), "");
  const int status = p.status();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

INSTANTIATE_TEST_SUITE_P(
    sim_exchange_program, refused_command_line,
    ::testing::Values(
        refused_case{"port_out_of_range",
                     {"--port", "70000"},
                     "quillmar_sim_exchange: bad value for --port: '70000': " PORT_RANGE},
        refused_case{"negative_port",
                     {"--port", "-1"},
                     "quillmar_sim_exchange: bad value for --port: '-1': " PORT_RANGE},
        refused_case{"port_not_a_number",
                     {"--port", "9000x"},
                     "quillmar_sim_exchange: bad value for --port: '9000x': " PORT_RANGE},
        refused_case{"port_not_whole",
                     {"--port", "80.5"},
                     "quillmar_sim_exchange: bad value for --port: '80.5': " PORT_RANGE},
        refused_case{"rate_0",
                     {"--rate", "0"},
                     "quillmar_sim_exchange: bad value for --rate: '0': " RATE_RANGE},
        refused_case{"negative_rate",
                     {"--rate", "-1"},
                     "quillmar_sim_exchange: bad value for --rate: '-1': " RATE_RANGE},
        refused_case{"rate_too_high",
                     {"--rate", "1001"},
                     "quillmar_sim_exchange: bad value for --rate: '1001': " RATE_RANGE},
        refused_case{"rate_in_words",
                     {"--rate", "five"},
                     "quillmar_sim_exchange: bad value for --rate: 'five': " RATE_RANGE},
        refused_case{"negative_duration",
                     {"--duration", "-1"},
                     "quillmar_sim_exchange: bad value for --duration: '-1': " DURATION_RANGE},
        refused_case{"empty_duration",
                     {"--duration", ""},
                     "quillmar_sim_exchange: bad value for --duration: '': " DURATION_RANGE},
        refused_case{"silence_not_a_number",
                     {"--silence", "x"},
                     "quillmar_sim_exchange: bad value for --silence: 'x': a number of seconds "
                     "from 0 to 10000000 (0: never)"},
        refused_case{
            "unknown_option", {"--bogus"}, "quillmar_sim_exchange: unknown option --bogus"},
        refused_case{
            "stray_value", {"--rate", "5", "30"}, "quillmar_sim_exchange: unknown option 30"},
        refused_case{"duration_without_value",
                     {"--duration"},
                     "quillmar_sim_exchange: --duration needs a value"},
        refused_case{"silence_without_value",
                     {"--port", "0", "--silence"},
                     "quillmar_sim_exchange: --silence needs a value"}),
    [](const ::testing::TestParamInfo<refused_case>& info) {
      return std::string(info.param.name);
    });

// --help and -h list every option with its default, start nothing, exit 0.
TEST(sim_exchange_program, help_lists_every_option_with_its_default) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    program p({"--port", "0", flag});
    ASSERT_TRUE(p.started());
    const std::string out = p.all_out();
    EXPECT_EQ(out.rfind("usage: quillmar_sim_exchange", 0), 0u) << out;
    for (const char* option : {"--port N", "--rate N", "--duration S", "--silence S"}) {
      EXPECT_NE(out.find(option), std::string::npos) << option;
    }
    for (const char* def : {"0 (default)", "(default 5)", "(default 30)", "0 (default): never"}) {
      EXPECT_NE(out.find(def), std::string::npos) << def;
    }
    EXPECT_EQ(out.find("listening"), std::string::npos);
    const int status = p.status();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// A port another program listens on: one line that says so and what to
// do, and status 1.
TEST(sim_exchange_program, a_port_in_use_is_one_line_and_exit_1) {
  test_support::tcp_listener busy;
  const std::string port = std::to_string(busy.port());
  program p({"--port", port.c_str()});
  ASSERT_TRUE(p.started());
  EXPECT_EQ(p.all_err(), "quillmar_sim_exchange: cannot listen on tcp://127.0.0.1:" + port +
                             ": Address already in use; another program listens on port " +
                             port + ": pass another --port (0 picks a free one), or stop that "
                             "program\n");
  EXPECT_EQ(p.all_out(), "");
  const int status = p.status();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// At the end of its duration it says so, then tells of the client it
// drops, and exits 0.
TEST(sim_exchange_program, says_when_its_duration_is_over) {
  program p({"--duration", "1.5", "--rate", "50"});
  ASSERT_TRUE(p.started());
  const uint16_t port = listening_port(p.out_lines_until("listening on "));
  ASSERT_NE(port, 0);
  client c(port);
  ASSERT_TRUE(c.connected());
  ASSERT_EQ(msgid_of(log_in(c, "u9").back()), 11);
  const int status = p.status(5000ms);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(p.all_out(),
            "client connected: connection 0\n"
            "login: connection 0 user[u9] accepted\n"
            "duration of 1.5 s over: exiting (--duration 0 runs until Ctrl-C or SIGTERM)\n"
            "client disconnected: connection 0\n");

  program idle({"--duration", "0.2"});
  ASSERT_TRUE(idle.started());
  ASSERT_NE(listening_port(idle.out_lines_until("listening on ")), 0);
  EXPECT_EQ(idle.all_out(),
            "duration of 0.2 s over: exiting (--duration 0 runs until Ctrl-C or SIGTERM)\n");
  const int idle_status = idle.status();
  ASSERT_TRUE(WIFEXITED(idle_status)) << idle_status;
  EXPECT_EQ(WEXITSTATUS(idle_status), 0);
}

// With --duration 0 it runs until a signal: through a whole silence, 3 s
// after the login, well past a second; on SIGTERM it ends at once, telling
// of the client it disconnects, and then by that signal.
TEST(sim_exchange_program, runs_until_a_signal_and_tells_each_step) {
  program p({"--duration", "0", "--rate", "50", "--silence", "0.2"});
  ASSERT_TRUE(p.started());
  const uint16_t port = listening_port(p.out_lines_until("listening on "));
  ASSERT_NE(port, 0);
  client c(port);
  ASSERT_TRUE(c.connected());
  ASSERT_EQ(msgid_of(log_in(c, "u9").back()), 11);
  std::vector<std::string> lines = p.out_lines_until("silence over: ");
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "client connected: connection 0");
  EXPECT_EQ(lines[1], "login: connection 0 user[u9] accepted");
  EXPECT_EQ(lines[2].rfind("silence: the groups stop for 0.2 s after seqno ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("silence over: the groups send again from seqno ", 0), 0u) << lines[3];
  // About ten packets a silence of 0.2 s at 50 a second: stopped after n,
  // going on from n + 1 + those held back.
  const int stopped = std::stoi(lines[2].substr(lines[2].rfind(' ') + 1));
  const int again = std::stoi(lines[3].substr(lines[3].rfind(' ') + 1));
  EXPECT_GE(stopped, 50);  // 3 s of packets before, 150 when on time
  EXPECT_GT(again, stopped + 1);
  EXPECT_TRUE(p.running());

  p.signal(SIGTERM);
  const int status = p.status(3000ms);
  EXPECT_TRUE(ended_by(status, SIGTERM));
  EXPECT_EQ(p.all_out(), "client disconnected: connection 0\n");
}

// When a stop signal comes, as a test sees it from outside.
enum class moment {
  at_start,        // right after the program is started
  listening,       // right after its first line
  serving,         // while it sends packets after a client's login
  after_duration,  // after its duration line, while the process ends
};

struct stop_case {
  const char* name;
  int sig;
  moment when;
};

void PrintTo(const stop_case& c, std::ostream* os) { *os << c.name; }

class stopped_by : public ::testing::TestWithParam<stop_case> {};

// A stop signal at any moment ends the program by that signal (a shell
// shows 128 + it), after a clean stop when it came while the program ran:
// the line of the client it disconnects is there.
TEST_P(stopped_by, ends_by_the_signal_at_any_moment) {
  const stop_case& tc = GetParam();
  test_support::temp_dir dir;
  const std::string mark = dir.path() + "/ending";
  std::vector<std::string> env;
  if (tc.when == moment::after_duration) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded library under ThreadSanitizer";
#endif
    // Preloaded second: a sanitizer's runtime would rather come first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env = {"LD_PRELOAD=" SLOW_EXIT_SO, "SLOW_EXIT_MARK=" + mark,
           std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
               "verify_asan_link_order=0"};
  }
  const char* duration = tc.when == moment::after_duration ? "0.5" : "0";
  program p({"--duration", duration, "--rate", "100"}, env);
  ASSERT_TRUE(p.started());
  uint16_t port = 0;
  if (tc.when != moment::at_start) {
    port = listening_port(p.out_lines_until("listening on "));
    ASSERT_NE(port, 0);
  }
  switch (tc.when) {
    case moment::at_start:
    case moment::listening:
      p.signal(tc.sig);
      break;
    case moment::serving: {
      client c(port);
      ASSERT_TRUE(c.connected());
      ASSERT_EQ(msgid_of(log_in(c, "u9").back()), 11);
      EXPECT_EQ(p.out_lines_until("login: ").size(), 2u);
      p.signal(tc.sig);
      const int status = p.status();
      EXPECT_EQ(p.all_out(), "client disconnected: connection 0\n");
      EXPECT_TRUE(ended_by(status, tc.sig));
      return;
    }
    case moment::after_duration: {
      EXPECT_EQ(p.out_lines_until("duration of ").size(), 1u);
      bool ending = false;
      for (int i = 0; i < 500 && !ending; ++i) {
        ending = ::access(mark.c_str(), F_OK) == 0;
        if (!ending) std::this_thread::sleep_for(10ms);
      }
      ASSERT_TRUE(ending) << "never reached its end";
      p.signal(tc.sig);
      break;
    }
  }
  EXPECT_TRUE(ended_by(p.status(), tc.sig));
}

INSTANTIATE_TEST_SUITE_P(
    sim_exchange_program, stopped_by,
    ::testing::Values(stop_case{"sigterm_at_start", SIGTERM, moment::at_start},
                      stop_case{"sigint_at_start", SIGINT, moment::at_start},
                      stop_case{"sigterm_once_listening", SIGTERM, moment::listening},
                      stop_case{"sigint_once_listening", SIGINT, moment::listening},
                      stop_case{"sigterm_while_serving", SIGTERM, moment::serving},
                      stop_case{"sigint_while_serving", SIGINT, moment::serving},
                      stop_case{"sigterm_after_its_duration", SIGTERM, moment::after_duration},
                      stop_case{"sigint_after_its_duration", SIGINT, moment::after_duration}),
    [](const ::testing::TestParamInfo<stop_case>& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace vadro::quillmar
