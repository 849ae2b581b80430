// test-labels: concurrency
// The simulated front driven by a plain blocking socket client. Frames the
// front sends are compared with bytes packed by gen_sim_front_golden.py;
// requests are written out by hand here; received frames are cut by hand
// from the header's bodylen.
#include "tools/sim_front/sim_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/protocol/msg_id.h"
#include "tests/support/loopback.h"
#include "tests/support/python_script.h"
#include "tests/support/spawn_support.h"
#include "tools/sim_front/depth_maker.h"

namespace vadro::quillmar {
namespace {

using namespace std::chrono_literals;

// ---- bytes by hand

std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(v & 0xFFFF); }

uint16_t get_be16(const std::string& s, std::size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) |
                               static_cast<uint8_t>(s[at + 1]));
}

uint32_t get_be32(const std::string& s, std::size_t at) {
  return (uint32_t{get_be16(s, at)} << 16) | get_be16(s, at + 2);
}

uint64_t get_be64(const std::string& s, std::size_t at) {
  return (uint64_t{get_be32(s, at)} << 32) | get_be32(s, at + 4);
}

std::string padded(const std::string& text, std::size_t size) {
  std::string out = text;
  out.resize(size, '\0');
  return out;
}

std::string frame(uint8_t type, uint16_t msgid, uint32_t seqno, const std::string& body) {
  return std::string{2, static_cast<char>(type)} + be16(msgid) +
         be16(static_cast<uint16_t>(body.size())) + be16(0) + be32(seqno) + body;
}

std::string entry(uint16_t fid, const std::string& body) {
  return be16(fid) + be16(static_cast<uint16_t>(body.size())) + body;
}

// The login request a client sends: 12 + 4 + 686 = 702 bytes.
struct login_values {
  std::string user = "trader01";
  std::string password = "pa$$w0rd";
  std::string ip = "192.168.100.200";
  std::string mac = "00:1a:2b:3c:4d:5e";
  std::string version = "quillmar tcp 0.1.0";
  std::string os = "Linux 6.1.0 x86_64";
  std::string cpu = "8 x Intel(R) Xeon(R) @ 3.00GHz";
};

std::string login_request(uint32_t seqno, const login_values& v = {}) {
  const std::string body = padded(v.user, 32) + padded(v.password, 64) + padded(v.ip, 20) +
                           padded(v.mac, 20) + padded(v.version, 40) + padded(v.os, 255) +
                           padded(v.cpu, 255);
  return frame(1, 14, seqno, entry(11, body));
}

std::string sub_request(uint32_t seqno, const std::string& products, uint32_t last_seqno) {
  return frame(1, 20, seqno, entry(13, padded(products, 512) + be32(last_seqno)));
}

std::string logout_request(uint32_t seqno) { return frame(1, 16, seqno, ""); }

std::string heartbeat() { return frame(4, 0, 0, ""); }

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The reference frames, by name.
const std::map<std::string, std::string>& golden() {
  static const std::map<std::string, std::string> frames = [] {
    std::map<std::string, std::string> out;
    std::string text;
    const bool ok = test_support::run_python_script(
        test_support::script_beside(__FILE__, "gen_sim_front_golden.py"), "", &text);
    EXPECT_TRUE(ok) << text;
    std::istringstream lines(text);
    std::string name, hex;
    while (lines >> name >> hex) out[name] = unhex(hex);
    return out;
  }();
  return frames;
}

const std::string& ref(const std::string& name) {
  static const std::string none;
  const auto it = golden().find(name);
  EXPECT_NE(it, golden().end()) << name;
  return it == golden().end() ? none : it->second;
}

// The records that the depth and snapshot references hold.
std::vector<depth_market_data_field> reference_records() {
  depth_market_data_field a;
  a.trading_day = "20261214";
  a.instrument_id = "IF2612";
  a.last_price = 3850.2;
  a.volume = 1234;
  a.bid1_price = 3850.0;
  a.bid1_volume = 7;
  a.ask1_price = 3850.4;
  a.ask1_volume = 9;
  a.update_time = "09:30:01";
  a.update_msec = 500;
  a.ins_int_id = 1;
  depth_market_data_field b;
  b.trading_day = "20261214";
  b.settlement_group_id = "SG01";
  b.settlement_id = 1;
  b.instrument_id = "IC2612";
  b.last_price = 5620.6;
  b.volume = 88;
  b.update_time = "09:30:02";
  b.ins_int_id = 2;
  return {a, b};
}

constexpr std::size_t HEAD = 12;
constexpr std::size_t ENTRY = 4 + 326;

// ---- a plain blocking client

class client {
 public:
  explicit client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    set_timeout();
  }
  explicit client(const std::string& unix_path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, unix_path.c_str(), sizeof addr.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    set_timeout();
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

  // n bytes, or fewer when the stream ends or nothing comes for 5 s.
  std::string read_exact(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
      if (r <= 0) break;
      ++reads_;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }

  // One whole frame cut by its header, or "" when it does not come.
  std::string read_frame() {
    std::string head = read_exact(HEAD);
    if (head.size() < HEAD) return {};
    const std::string body = read_exact(get_be16(head, 4));
    if (body.size() < get_be16(head, 4)) return {};
    return head + body;
  }

  // Nothing arrives (and the stream stays open) for wait.
  bool quiet_for(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
  }

  // The stream ends (or is reset) within 5 s; bytes before it are kept.
  bool sees_end(std::string* before = nullptr) {
    char buf[4096];
    for (;;) {
      const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r == 0) return true;
      if (r < 0) return errno == ECONNRESET;
      if (before != nullptr) before->append(buf, static_cast<std::size_t>(r));
    }
  }

  int reads() const { return reads_; }

 private:
  void set_timeout() {
    const timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  int fd_ = -1;
  bool connected_ = false;
  int reads_ = 0;
};

sim_front::answers fixed_answers() {
  sim_front::answers a;
  a.products = {"IF2612", "IC2612"};
  a.trading_day = "20261214";
  a.login_time = "09:15:00";
  return a;
}

sim_front::options answering(const sim_front::answers& a) {
  sim_front::options opts;
  opts.answer = a;
  return opts;
}

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Up to frames whole frames, fewer when the stream ends or stalls.
std::vector<std::string> read_depth_frames(client& c, uint64_t frames) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < frames; ++i) {
    std::string f = c.read_frame();
    if (f.empty()) break;
    out.push_back(std::move(f));
  }
  return out;
}

// ---- tests

TEST(sim_front, listens_on_loopback_with_an_ephemeral_port) {
  sim_front front;
  ASSERT_NE(front.port(), 0);
  EXPECT_EQ(front.address(), "tcp://127.0.0.1:" + std::to_string(front.port()));
  EXPECT_EQ(front.current_connection(), -1);
  // Nothing to act on yet.
  EXPECT_FALSE(front.push_products({"IF2612"}));
  EXPECT_FALSE(front.drop());
}

TEST(sim_front, listens_on_a_given_port) {
  const uint16_t port = test_support::refused_tcp_port();
  sim_front::options opts;
  opts.port = port;
  sim_front front(opts);
  EXPECT_EQ(front.port(), port);
  client c(port);
  EXPECT_TRUE(c.connected());
  EXPECT_TRUE(front.wait_connections(1));
}

TEST(sim_front, listens_on_a_unix_path_and_answers_there) {
  test_support::temp_dir dir;
  sim_front::options opts;
  opts.unix_path = dir.path() + "/front.sock";
  opts.answer = fixed_answers();
  opts.answer.products.clear();
  {
    sim_front front(opts);
    EXPECT_EQ(front.address(), "unix://" + opts.unix_path);
    client c(opts.unix_path);
    ASSERT_TRUE(c.connected());
    c.send(logout_request(9));
    EXPECT_EQ(c.read_frame(), ref("logout"));
  }
  EXPECT_NE(::access(opts.unix_path.c_str(), F_OK), 0) << "the path is removed";
}

// A login frame written by hand: the front answers with the products push
// and the response, and its helper reads back every member.
TEST(sim_front, accepted_login_pushes_products_then_answers_and_is_decoded) {
  sim_front front(answering(fixed_answers()));
  client c(front.port());
  const login_values v;
  const std::string request = login_request(7, v);
  ASSERT_EQ(request.size(), 702u);
  c.send(request);
  EXPECT_EQ(c.read_exact(ref("login").size()), ref("login"));

  const auto got = front.wait_frame(MSG_REQ_USER_LOGIN);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->conn, 0);
  EXPECT_EQ(got->raw, request);
  EXPECT_EQ(got->body(), request.substr(HEAD));
  EXPECT_EQ(got->head.version, 2);
  EXPECT_EQ(got->head.type, QUILLMAR_REQ);
  EXPECT_EQ(got->head.bodylen, 690);
  EXPECT_EQ(got->head.seqno, 7u);
  const auto login = sim_front::decode_login(*got);
  ASSERT_TRUE(login);
  EXPECT_STREQ(login->user_name.get_value(), v.user.c_str());
  EXPECT_STREQ(login->password.get_value(), v.password.c_str());
  EXPECT_STREQ(login->host_ip.get_value(), v.ip.c_str());
  EXPECT_STREQ(login->host_mac.get_value(), v.mac.c_str());
  EXPECT_STREQ(login->api_version.get_value(), v.version.c_str());
  EXPECT_STREQ(login->os_info.get_value(), v.os.c_str());
  EXPECT_STREQ(login->cpu_info.get_value(), v.cpu.c_str());
  // A frame of another kind holds no login record.
  EXPECT_FALSE(sim_front::decode_subscribe(*got));
}

TEST(sim_front, login_time_and_day_come_from_the_clock_when_not_set) {
  sim_front front;
  client c(front.port());
  c.send(login_request(1));
  const std::string rsp = c.read_frame();
  ASSERT_EQ(rsp.size(), HEAD + 4 + 52);
  EXPECT_EQ(get_be16(rsp, 2), 15) << "no products: no push";
  const std::string day = rsp.substr(HEAD + 4 + 32, 8);
  const std::string time = rsp.substr(HEAD + 4 + 40, 8);
  for (char ch : day) EXPECT_TRUE(ch >= '0' && ch <= '9') << day;
  ASSERT_EQ(time.size(), 8u);
  EXPECT_EQ(time[2], ':');
  EXPECT_EQ(time[5], ':');
}

// Requests written by hand, answers against the references.
TEST(sim_front, answers_requests_as_configured) {
  struct request_case {
    const char* name;
    std::function<void(sim_front::answers&)> configure;
    std::string request;
    const char* reference;
  };
  const request_case cases[] = {
      {"refused login", [](sim_front::answers& a) { a.login_error_id = 4; }, login_request(3),
       "refused"},
      {"subscription", nullptr, sub_request(5, "IF2612,IC2612", 0), "sub"},
      {"refused subscription", [](sim_front::answers& a) { a.sub_error_id = 16; },
       sub_request(6, "IF2612", 0xFFFFFFFF), "sub_error"},
      {"logout", nullptr, logout_request(9), "logout"},
  };
  for (const request_case& tc : cases) {
    SCOPED_TRACE(tc.name);
    sim_front::answers a = fixed_answers();
    if (tc.configure) tc.configure(a);
    sim_front front(answering(a));
    client c(front.port());
    c.send(tc.request);
    EXPECT_EQ(c.read_exact(ref(tc.reference).size()), ref(tc.reference));
    EXPECT_TRUE(c.quiet_for(30ms)) << "nothing more";
  }
}

TEST(sim_front, subscription_requests_are_decoded) {
  sim_front front(answering(fixed_answers()));
  client c(front.port());
  c.send(sub_request(5, "IF2612,IC2612", 0));
  c.send(sub_request(6, "*", 0xFFFFFFFF));
  const auto second = front.wait_frame(MSG_REQ_SUB_MD, 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->head.seqno, 6u);
  const auto sub = sim_front::decode_subscribe(*second);
  ASSERT_TRUE(sub);
  EXPECT_STREQ(sub->product_id_list.get_value(), "*");
  EXPECT_EQ(sub->last_md_seqno.value, -1);
  EXPECT_EQ(front.frame_count(MSG_REQ_SUB_MD), 2);
  EXPECT_FALSE(front.wait_frame(MSG_REQ_SUB_MD, 3, 20ms));
}

// A subscription is fed the offered products it names, "*" all of them.
TEST(sim_front, subscribed_products_are_those_named_and_offered) {
  struct sub_case {
    const char* list;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> offered = {"IF2612", "IC2612"};
  const sub_case cases[] = {
      {"IF2612", {"IF2612"}},
      {"IC2612", {"IC2612"}},
      {"IC2612,IF2612", {"IF2612", "IC2612"}},
      {"IF2612, IC2612", {"IF2612", "IC2612"}},
      {"*", {"IF2612", "IC2612"}},
      {"IF2612,ZZ1", {"IF2612"}},
      {"IF26", {}},
      {"ZZ1", {}},
      {"", {}},
  };
  for (const sub_case& c : cases) {
    EXPECT_EQ(sim_front::subscribed_products(c.list, offered), c.expected) << c.list;
  }
}

// Silent answers nothing; unanswered ids skip those requests alone.
TEST(sim_front, silent_or_unanswered_requests_get_no_answer) {
  struct quiet_case {
    const char* name;
    std::function<void(sim_front&)> configure;
    const char* expected;  // what comes back for login + subscription
  };
  const quiet_case cases[] = {
      {"silent", [](sim_front& f) { f.set_silent(true); }, ""},
      {"subscription unanswered",
       [](sim_front& f) {
         sim_front::answers a = f.get_answers();
         a.unanswered = {MSG_REQ_SUB_MD};
         f.set_answers(a);
       },
       "login"},
  };
  for (const quiet_case& tc : cases) {
    SCOPED_TRACE(tc.name);
    sim_front front(answering(fixed_answers()));
    tc.configure(front);
    client c(front.port());
    c.send(heartbeat());
    c.send(login_request(7));
    c.send(sub_request(5, "IF2612,IC2612", 0));
    const std::string expected = *tc.expected ? ref(tc.expected) : std::string();
    EXPECT_EQ(c.read_exact(expected.size()), expected);
    EXPECT_TRUE(c.quiet_for(50ms));
    // Everything was recorded all the same, heartbeat included.
    ASSERT_TRUE(front.wait_frame(MSG_REQ_SUB_MD));
    const auto frames = front.frames(0);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].head.type, QUILLMAR_HEARTBEAT);
    EXPECT_EQ(frames[0].raw, heartbeat());
  }
}

// Pushes from the test thread, against the references.
TEST(sim_front, pushes_reach_the_client_as_referenced) {
  struct push_case {
    const char* name;
    std::function<bool(sim_front&)> push;
    const char* reference;
  };
  const push_case cases[] = {
      {"products",
       [](sim_front& f) {
         return f.push_products({"IF2612", "IC2612", "T2703"});
       },
       "products"},
      {"error with text", [](sim_front& f) { return f.report_error(11, "kicked out"); },
       "error_text"},
      {"error with the id's text", [](sim_front& f) { return f.report_error(10); }, "error_id"},
      {"end of snapshot", [](sim_front& f) { return f.push_end_snapshot(4242); }, "end_snap"},
      {"depth", [](sim_front& f) { return f.push_depth(reference_records(), 100, 2); }, "depth"},
      {"snapshot", [](sim_front& f) { return f.push_snapshot(reference_records(), 1, 2); },
       "snapshot"},
  };
  for (const push_case& tc : cases) {
    SCOPED_TRACE(tc.name);
    sim_front front;
    client c(front.port());
    ASSERT_TRUE(front.wait_connections(1));
    ASSERT_TRUE(tc.push(front));
    EXPECT_EQ(c.read_exact(ref(tc.reference).size()), ref(tc.reference));
  }
}

TEST(sim_front, depth_records_are_cut_into_frames_with_rising_seqnos) {
  struct cut_case {
    int records;
    int per_frame;
    std::vector<int> sizes;  // records in each frame
  };
  const cut_case cases[] = {
      {5, 2, {2, 2, 1}}, {3, 3, {3}}, {1, 198, {1}}, {198, 198, {198}}, {199, 198, {198, 1}},
  };
  depth_maker maker({"IF2612", "IC2612", "IH2612"});
  for (const cut_case& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.records << " by " << tc.per_frame);
    std::vector<depth_market_data_field> records(static_cast<std::size_t>(tc.records));
    for (auto& r : records) maker.next(&r);
    sim_front front;
    client c(front.port());
    ASSERT_TRUE(front.wait_connections(1));
    ASSERT_TRUE(front.push_depth(records, 41, tc.per_frame));
    std::size_t next = 0;
    for (std::size_t i = 0; i < tc.sizes.size(); ++i) {
      const std::string f = c.read_frame();
      ASSERT_EQ(f.size(), HEAD + ENTRY * static_cast<std::size_t>(tc.sizes[i]));
      EXPECT_EQ(f[1], 3);
      EXPECT_EQ(get_be16(f, 2), 13);
      EXPECT_EQ(get_be32(f, 8), 41 + i);
      for (int k = 0; k < tc.sizes[i]; ++k, ++next) {
        const std::size_t at = HEAD + ENTRY * static_cast<std::size_t>(k);
        EXPECT_EQ(get_be16(f, at), 1);
        EXPECT_EQ(get_be16(f, at + 2), 326);
        // instrument_id at wire offset 276 names the record's instrument.
        EXPECT_STREQ(f.substr(at + 4 + 276, 30).c_str(), records[next].instrument_id.get_value());
      }
    }
    EXPECT_EQ(next, records.size());
    EXPECT_TRUE(c.quiet_for(20ms));
  }
}

TEST(sim_front, refuses_pushes_it_cannot_frame) {
  sim_front front;
  client c(front.port());
  ASSERT_TRUE(front.wait_connections(1));
  const std::vector<depth_market_data_field> one(1);
  EXPECT_FALSE(front.push_depth(one, 1, 0));
  EXPECT_FALSE(front.push_depth(one, 1, 199));
  EXPECT_FALSE(front.push_snapshot({}, 1, 1));
  EXPECT_FALSE(front.send_raw(""));
  EXPECT_TRUE(c.quiet_for(20ms));
}

// The product ids of a products push (message 19), read at the record's
// wire layout: user_id (2 bytes), then product_id (10).
std::vector<std::string> pushed_products(const std::string& frame) {
  std::vector<std::string> out;
  for (std::size_t e = HEAD; e + 4 + 47 <= frame.size(); e += 4 + 47) {
    out.emplace_back(frame.c_str() + e + 4 + 2, ::strnlen(frame.c_str() + e + 4 + 2, 10));
  }
  return out;
}

// "P0000", "P0001"...: n product ids.
std::vector<std::string> numbered_products(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "P%04d", i);
    out.emplace_back(id);
  }
  return out;
}

// Reads products pushes until n products came or another frame does; the
// products of each push, in order.
std::vector<std::vector<std::string>> read_pushes(client& c, std::size_t n, std::string* next) {
  std::vector<std::vector<std::string>> pushes;
  std::size_t seen = 0;
  while (seen < n) {
    const std::string f = c.read_frame();
    if (f.empty() || get_be16(f, 2) != MSG_PUB_USER_SUB_PRODUCT) {
      *next = f;
      return pushes;
    }
    EXPECT_EQ(f[1], QUILLMAR_DATA);
    EXPECT_EQ(get_be32(f, 8), 0u);
    // What the platform's encoder takes: a frame of 10240 bytes at most.
    EXPECT_LE(f.size(), 10240u);
    pushes.push_back(pushed_products(f));
    seen += pushes.back().size();
  }
  *next = c.read_frame();
  return pushes;
}

// Any number of products reaches the client, at login or pushed, in frames
// of 200 (all a frame of the platform's encoder takes) and in order: none
// is lost, as the client refuses a product it was not told of.
TEST(sim_front, pushes_any_number_of_products_in_frames_of_200) {
  struct count_case {
    int products;
    std::vector<std::size_t> frames;  // products in each frame
  };
  const count_case cases[] = {
      {1, {1}}, {200, {200}}, {201, {200, 1}}, {450, {200, 200, 50}},
  };
  EXPECT_EQ(frame_writer::max_records(user_sub_product_field::get_field_describe()), 200);
  for (const count_case& tc : cases) {
    for (const bool at_login : {true, false}) {
      SCOPED_TRACE(testing::Message() << tc.products << (at_login ? " at login" : " pushed"));
      const std::vector<std::string> products = numbered_products(tc.products);
      sim_front::answers a = fixed_answers();
      a.products = products;
      sim_front front(answering(a));
      client c(front.port());
      ASSERT_TRUE(front.wait_connections(1));
      if (at_login) {
        c.send(login_request(3));
      } else {
        ASSERT_TRUE(front.push_products(products));
        ASSERT_TRUE(front.report_error(11, "kicked out"));  // marks the end
      }
      std::string next;
      const auto pushes = read_pushes(c, products.size(), &next);
      std::vector<std::size_t> sizes;
      std::vector<std::string> all;
      for (const auto& p : pushes) {
        sizes.push_back(p.size());
        all.insert(all.end(), p.begin(), p.end());
      }
      EXPECT_EQ(sizes, tc.frames);
      EXPECT_EQ(all, products);
      ASSERT_GE(next.size(), HEAD);
      EXPECT_EQ(get_be16(next, 2), at_login ? MSG_RSP_USER_LOGIN : MSG_REPORT_ERROR);
    }
  }
}

TEST(sim_front, a_burst_of_thousands_of_frames_arrives_whole_and_in_order) {
  constexpr int FRAMES = 5000;
  depth_maker maker({"IF2612"});
  std::vector<depth_market_data_field> records(FRAMES);
  for (auto& r : records) maker.next(&r);
  sim_front front;
  client c(front.port());
  ASSERT_TRUE(front.wait_connections(1));
  ASSERT_TRUE(front.push_depth(records, 1000, 1));
  const auto frames = read_depth_frames(c, FRAMES);
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(FRAMES));
  for (int i = 0; i < FRAMES; ++i) {
    ASSERT_EQ(frames[static_cast<std::size_t>(i)].size(), HEAD + ENTRY);
    ASSERT_EQ(get_be32(frames[static_cast<std::size_t>(i)], 8), 1000u + static_cast<uint32_t>(i));
  }
}

TEST(sim_front, raw_bytes_go_out_as_given) {
  sim_front front;
  client c(front.port());
  ASSERT_TRUE(front.wait_connections(1));
  // A header announcing more body than follows, then junk.
  const std::string junk =
      frame(3, 13, 1, "").substr(0, 4) + be16(900) + std::string("\x00\xff\x7f", 3);
  ASSERT_TRUE(front.send_raw(junk));
  EXPECT_EQ(c.read_exact(junk.size()), junk);
}

TEST(sim_front, an_idle_connection_gets_heartbeats_only_when_asked) {
  // Version 2, type 4 (heartbeat), the rest 0.
  const std::string heartbeat("\x02\x04\0\0\0\0\0\0\0\0\0\0", 12);
  sim_front::options o;
  o.heartbeat = 30ms;
  sim_front beating(o);
  client c(beating.port());
  ASSERT_TRUE(beating.wait_connections(1));
  EXPECT_EQ(c.read_exact(2 * heartbeat.size()), heartbeat + heartbeat);
  // A frame queued meanwhile goes out whole, never cut by a heartbeat.
  const std::string& bytes = ref("end_snap");
  ASSERT_TRUE(beating.send_bytewise(bytes, 20ms));
  std::string other;
  for (int i = 0; i < 100 && other.empty(); ++i) {
    const std::string f = c.read_frame();
    ASSERT_FALSE(f.empty());
    if (f != heartbeat) other = f;
  }
  EXPECT_EQ(other, bytes);

  sim_front quiet;
  client q(quiet.port());
  ASSERT_TRUE(quiet.wait_connections(1));
  EXPECT_TRUE(q.quiet_for(150ms));
}

TEST(sim_front, bytewise_sending_cuts_a_frame_into_single_bytes) {
  sim_front front;
  client c(front.port());
  ASSERT_TRUE(front.wait_connections(1));
  const std::string& bytes = ref("end_snap");
  ASSERT_TRUE(front.send_bytewise(bytes, 5ms));
  // Bytes queued after it wait for it to finish.
  ASSERT_TRUE(front.send_raw("after"));
  EXPECT_EQ(c.read_exact(bytes.size() + 5), bytes + "after");
  // 16 bytes 5 ms apart do not all come in one read.
  EXPECT_GT(c.reads(), 1);
}

TEST(sim_front, drop_closes_the_current_connection) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "after queued bytes");
    sim_front front;
    client c(front.port());
    ASSERT_TRUE(front.wait_connections(1));
    ASSERT_EQ(front.current_connection(), 0);
    if (!reset) {
      ASSERT_TRUE(front.send_raw("last words"));
    }
    ASSERT_TRUE(front.drop(reset));
    std::string before;
    EXPECT_TRUE(c.sees_end(&before));
    EXPECT_EQ(before, reset ? "" : "last words");
    EXPECT_TRUE(front.wait_closed(0));
    EXPECT_FALSE(front.is_open(0));
    EXPECT_EQ(front.current_connection(), -1);
    EXPECT_FALSE(front.push_products({"IF2612"}));

    // The next client gets the next number; frames stay with their connection.
    client again(front.port());
    ASSERT_TRUE(front.wait_connections(2));
    EXPECT_EQ(front.current_connection(), 1);
    again.send(logout_request(9));
    EXPECT_EQ(again.read_frame(), ref("logout"));
    EXPECT_TRUE(front.frames(0).empty());
    EXPECT_EQ(front.frames(1).size(), 1u);
  }
}

TEST(sim_front, notices_a_client_that_leaves) {
  sim_front front;
  {
    client c(front.port());
    ASSERT_TRUE(front.wait_connections(1));
    // A frame cut short by the close is not recorded.
    c.send(login_request(1).substr(0, 100));
  }
  EXPECT_TRUE(front.wait_closed(0));
  EXPECT_TRUE(front.frames(0).empty());
}

TEST(sim_front, feed_at_full_speed_sends_exactly_the_frames_asked_with_stamps) {
  const int stamp_at = sim_front::depth_wire_offset("settlement_price");
  ASSERT_EQ(stamp_at, 100);
  EXPECT_EQ(sim_front::depth_wire_offset("banding_lower_price"), 318);
  EXPECT_EQ(sim_front::depth_wire_offset("no_such_member"), -1);

  sim_front front;
  client c(front.port());
  ASSERT_TRUE(front.wait_connections(1));
  sim_front::feed_options opts;
  opts.records_per_frame = 3;
  opts.frames = 2000;
  opts.first_seqno = 500;
  opts.stamp_offset = stamp_at;
  opts.instruments = {"IF2612", "IC2612"};
  const uint64_t before = monotonic_ns();
  ASSERT_TRUE(front.start_feed(opts));
  const auto frames = read_depth_frames(c, opts.frames);
  const uint64_t after = monotonic_ns();
  ASSERT_EQ(frames.size(), opts.frames);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::string& f = frames[i];
    ASSERT_EQ(f.size(), HEAD + 3 * ENTRY);
    ASSERT_EQ(get_be16(f, 2), 13);
    ASSERT_EQ(get_be32(f, 8), 500u + i);
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t rec = HEAD + k * ENTRY + 4;
      ASSERT_EQ(get_be16(f, rec - 4), 1);
      const uint64_t stamp = get_be64(f, rec + static_cast<std::size_t>(stamp_at));
      ASSERT_GE(stamp, before);
      ASSERT_LE(stamp, after);
      // The bytes beside the stamp are the record's own.
      const std::string id = f.substr(rec + 276, 30).c_str();
      ASSERT_TRUE(id == "IF2612" || id == "IC2612") << id;
    }
  }
  ASSERT_TRUE(front.wait_feed_done());
  const sim_front::feed_report r = front.feed_status();
  EXPECT_FALSE(r.running);
  EXPECT_EQ(r.frames, 2000u);
  EXPECT_EQ(r.records, 6000u);
  EXPECT_EQ(r.bytes, 2000u * (HEAD + 3 * ENTRY));
  EXPECT_TRUE(c.quiet_for(30ms));
}

TEST(sim_front, feed_at_a_rate_makes_live_records) {
  sim_front front(answering(fixed_answers()));
  client c(front.port());
  ASSERT_TRUE(front.wait_connections(1));
  sim_front::feed_options opts;
  opts.records_per_frame = 2;
  opts.rate = 1000;
  opts.frames = 20;
  opts.first_seqno = 7;
  opts.live = true;  // instruments: the answers' products
  ASSERT_TRUE(front.start_feed(opts));
  const auto frames = read_depth_frames(c, opts.frames);
  ASSERT_EQ(frames.size(), opts.frames);
  std::map<std::string, int32_t> volume;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(get_be32(frames[i], 8), 7u + i);
    for (std::size_t k = 0; k < 2; ++k) {
      const std::size_t rec = HEAD + k * ENTRY + 4;
      const std::string id = frames[i].substr(rec + 276, 30).c_str();
      ASSERT_TRUE(id == "IF2612" || id == "IC2612") << id;
      // volume at wire offset 124 rises record after record.
      const auto v = static_cast<int32_t>(get_be32(frames[i], rec + 124));
      EXPECT_GT(v, volume[id]) << id;
      volume[id] = v;
    }
  }
  ASSERT_TRUE(front.wait_feed_done());
  EXPECT_EQ(front.feed_status().frames, 20u);
}

// The (volume, last price) of each record of depth frames, by instrument,
// in order: volume at wire offset 124, last price at 116 (a double's bits).
std::map<std::string, std::vector<std::pair<int32_t, double>>> values_by_instrument(
    const std::vector<std::string>& frames) {
  std::map<std::string, std::vector<std::pair<int32_t, double>>> out;
  for (const std::string& f : frames) {
    for (std::size_t rec = HEAD + 4; rec + 326 <= f.size(); rec += ENTRY) {
      const uint64_t bits = get_be64(f, rec + 116);
      double price = 0;
      std::memcpy(&price, &bits, sizeof price);
      out[f.substr(rec + 276, 30).c_str()].emplace_back(
          static_cast<int32_t>(get_be32(f, rec + 124)), price);
    }
  }
  return out;
}

// The market the feeds show goes on from one feed to the next, whatever
// the feeds name and on whichever connection: each instrument's volume
// keeps rising and its last price moves by a step of at most 2 ticks (0.4),
// as within one feed, so that a client that resumes sees the market where
// it left it rather than a fresh start.
TEST(sim_front, feeds_go_on_from_the_market_the_feeds_before_left) {
  sim_front front(answering(fixed_answers()));  // IF2612, IC2612
  std::map<std::string, std::pair<int32_t, double>> last;  // by instrument
  struct feed_case {
    std::vector<std::string> instruments;  // empty: the products
    bool stream;
    bool live;
  };
  const feed_case feeds[] = {
      {{}, false, true},
      {{"IC2612"}, false, true},
      {{"IF2612"}, true, true},
      {{"IC2612", "IF2612"}, true, false},  // encoded once, at full speed
      {{"IF2612", "IC2612"}, false, true},
  };
  for (std::size_t n = 0; n < std::size(feeds); ++n) {
    SCOPED_TRACE(testing::Message() << "feed " << n);
    client c(front.port());  // a new connection each time
    ASSERT_TRUE(front.wait_connections(static_cast<int>(n) + 1));
    sim_front::feed_options opts;
    opts.records_per_frame = 2;
    opts.frames = 10;
    opts.live = feeds[n].live;
    opts.instruments = feeds[n].instruments;
    ASSERT_TRUE(feeds[n].stream ? front.start_stream_feed(opts, 0xFFFFFFFFu)
                                : front.start_feed(opts));
    const auto frames = read_depth_frames(c, opts.frames);
    ASSERT_EQ(frames.size(), opts.frames);
    ASSERT_TRUE(front.wait_feed_done());
    for (const auto& [id, values] : values_by_instrument(frames)) {
      SCOPED_TRACE(id);
      const auto before = last.find(id);
      if (before != last.end()) {
        EXPECT_GT(values.front().first, before->second.first) << "volume started over";
        EXPECT_LE(std::abs(values.front().second - before->second.second), 0.4 + 1e-9)
            << "last price jumped";
      }
      last[id] = values.back();
    }
  }
  EXPECT_EQ(last.size(), 2u);
}

// A feed ending by time or by stop_feed leaves no frame cut: the client
// gets exactly the whole frames reported, and nothing after them.
TEST(sim_front, feed_ended_by_time_or_stop_reports_exactly_what_was_sent) {
  for (const bool by_stop : {false, true}) {
    SCOPED_TRACE(by_stop ? "stopped" : "duration");
    sim_front front;
    client c(front.port());
    ASSERT_TRUE(front.wait_connections(1));
    sim_front::feed_options opts;
    opts.records_per_frame = 198;
    opts.first_seqno = 1;
    if (!by_stop) {
      opts.rate = 2000;
      opts.duration = 30ms;
    }
    ASSERT_TRUE(front.start_feed(opts));  // stopped: no limit, full speed
    uint32_t got = 0;
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up);
      // Read while the feed runs: its frames outgrow the socket buffers.
      const sim_front::feed_report r = front.feed_status();
      if (!r.running && got >= r.frames) break;
      if (c.quiet_for(10ms)) continue;
      const std::string f = c.read_frame();
      ASSERT_EQ(f.size(), HEAD + 198 * ENTRY);
      ASSERT_EQ(get_be32(f, 8), ++got);
      if (by_stop && got == 1) front.stop_feed();
    }
    const sim_front::feed_report r = front.feed_status();
    EXPECT_EQ(r.frames, got);
    EXPECT_GT(r.frames, 0u);
    EXPECT_EQ(r.records, r.frames * 198);
    EXPECT_EQ(r.bytes, r.frames * (HEAD + 198 * ENTRY));
    EXPECT_TRUE(c.quiet_for(30ms));
  }
}

TEST(sim_front, feed_ends_when_its_client_leaves) {
  sim_front front;
  auto c = std::make_unique<client>(front.port());
  ASSERT_TRUE(front.wait_connections(1));
  sim_front::feed_options opts;
  opts.records_per_frame = 10;
  ASSERT_TRUE(front.start_feed(opts));
  EXPECT_FALSE(front.start_feed(opts)) << "one feed at a time";
  ASSERT_FALSE(c->read_frame().empty());
  c.reset();
  ASSERT_TRUE(front.wait_feed_done());
  EXPECT_FALSE(front.feed_status().running);
  EXPECT_TRUE(front.wait_closed(0));
}

TEST(sim_front, feed_refuses_unusable_options) {
  sim_front front;
  std::string why;
  EXPECT_FALSE(front.start_feed({}, &why));
  EXPECT_EQ(why, "no open connection");
  client c(front.port());
  ASSERT_TRUE(front.wait_connections(1));
  const std::function<void(sim_front::feed_options&)> bad[] = {
      [](sim_front::feed_options& o) { o.records_per_frame = 0; },
      [](sim_front::feed_options& o) { o.records_per_frame = 199; },
      [](sim_front::feed_options& o) { o.rate = -1; },
      [](sim_front::feed_options& o) { o.stamp_offset = 319; },
      [](sim_front::feed_options& o) { o.stamp_offset = -2; },
  };
  for (const auto& change : bad) {
    sim_front::feed_options o;
    change(o);
    why.clear();
    EXPECT_FALSE(front.start_feed(o, &why));
    EXPECT_FALSE(why.empty());
  }
  EXPECT_TRUE(c.quiet_for(20ms));
}

// The seqnos of frames, and whether the later ones are byte for byte the
// earlier ones of the same number.
std::vector<uint32_t> seqnos_of(const std::vector<std::string>& frames) {
  std::vector<uint32_t> out;
  for (const std::string& f : frames) out.push_back(get_be32(f, 8));
  return out;
}

std::vector<uint32_t> range_of(uint32_t first, uint32_t last) {
  std::vector<uint32_t> out;
  for (uint32_t n = first; n <= last; ++n) out.push_back(n);
  return out;
}

// Stream feeds number one stream and keep what they sent: a resume gets the
// frames after its number again, as they were sent, then new ones; a
// restart from the oldest kept; a quick one the next new frame; a resume
// ahead of the stream moves the numbering on to it.
TEST(sim_front, stream_feeds_start_where_the_subscription_asks) {
  sim_front::options o;
  o.first_seqno = 100;
  o.keep_bytes = 1 << 20;
  sim_front front(o);
  client c(front.port());
  ASSERT_TRUE(front.wait_connections(1));
  std::map<uint32_t, std::string> sent;  // every frame seen, by seqno
  // One feed of frames frames for a subscription after `after`; the frames
  // read, each checked against the same number read before.
  const auto feed = [&](uint32_t after, uint64_t frames, sim_front::stream_start* where) {
    sim_front::feed_options opts;
    opts.frames = frames;
    opts.live = true;
    opts.instruments = {"IF2612"};
    const sim_front::stream_start plan = front.plan_stream(after);
    EXPECT_TRUE(front.start_stream_feed(opts, after, where));
    EXPECT_EQ(where->first_seqno, plan.first_seqno);
    std::vector<std::string> got = read_depth_frames(c, frames);
    EXPECT_TRUE(front.wait_feed_done());
    EXPECT_EQ(front.feed_status().frames, frames);
    for (const std::string& f : got) {
      const auto [it, fresh] = sent.emplace(get_be32(f, 8), f);
      EXPECT_TRUE(fresh || it->second == f) << "seqno " << it->first << " sent otherwise again";
    }
    return seqnos_of(got);
  };
  sim_front::stream_start where;
  EXPECT_EQ(feed(0, 30, &where), range_of(100, 129));
  EXPECT_FALSE(where.older || where.ahead);
  EXPECT_EQ(front.feed_status().frames_again, 0u);

  EXPECT_EQ(feed(109, 10, &where), range_of(110, 119)) << "resume";
  EXPECT_EQ(front.feed_status().frames_again, 10u);
  EXPECT_EQ(feed(125, 8, &where), range_of(126, 133)) << "resume into new frames";
  EXPECT_EQ(front.feed_status().frames_again, 4u);
  EXPECT_EQ(feed(0xFFFFFFFFu, 3, &where), range_of(134, 136)) << "quick";
  EXPECT_EQ(front.feed_status().frames_again, 0u);
  EXPECT_EQ(feed(0, 40, &where), range_of(100, 139)) << "restart";
  EXPECT_EQ(front.feed_status().frames_again, 37u);
  EXPECT_FALSE(where.older || where.ahead);
  EXPECT_EQ(feed(139, 2, &where), range_of(140, 141)) << "resume at the newest";
  EXPECT_FALSE(where.older || where.ahead);

  EXPECT_EQ(feed(500, 3, &where), range_of(501, 503)) << "resume ahead";
  EXPECT_TRUE(where.ahead);
  EXPECT_FALSE(where.older);
  EXPECT_EQ(feed(140, 4, &where), (std::vector<uint32_t>{141, 501, 502, 503}))
      << "the frames around the jump";
  EXPECT_EQ(feed(0xFFFFFFFFu, 1, &where), range_of(504, 504));
}

// Past what it keeps, a resume or restart starts at the oldest frame kept
// and says so; a front that keeps nothing starts them with the next new
// frame.
TEST(sim_front, a_start_older_than_the_front_keeps_is_told) {
  for (const std::size_t kept_frames : {std::size_t{10}, std::size_t{0}}) {
    SCOPED_TRACE(kept_frames);
    sim_front::options o;
    o.keep_bytes = kept_frames * (HEAD + ENTRY);
    sim_front front(o);
    client c(front.port());
    ASSERT_TRUE(front.wait_connections(1));
    sim_front::feed_options opts;
    opts.frames = 20;
    opts.instruments = {"IF2612"};
    sim_front::stream_start where;
    ASSERT_TRUE(front.start_stream_feed(opts, 0, &where));
    EXPECT_EQ(seqnos_of(read_depth_frames(c, 20)), range_of(1, 20));
    ASSERT_TRUE(front.wait_feed_done());
    EXPECT_EQ(front.kept_bytes(), kept_frames * (HEAD + ENTRY));
    const uint32_t oldest = 21 - static_cast<uint32_t>(kept_frames);
    // Keeping nothing, each feed's one frame is a new one.
    uint32_t first = oldest;
    for (const uint32_t after : {0u, 3u, oldest - 2}) {
      SCOPED_TRACE(after);
      where = {};
      opts.frames = 1;
      ASSERT_TRUE(front.start_stream_feed(opts, after, &where));
      EXPECT_TRUE(where.older);
      EXPECT_EQ(where.first_seqno, first);
      EXPECT_EQ(seqnos_of(read_depth_frames(c, 1)), range_of(first, first));
      ASSERT_TRUE(front.wait_feed_done());
      if (kept_frames == 0) ++first;
    }
    // The oldest kept frame itself is no loss.
    if (kept_frames > 0) {
      EXPECT_FALSE(front.plan_stream(oldest - 1).older);
      EXPECT_EQ(front.plan_stream(oldest - 1).first_seqno, oldest);
    }
  }
}

// Answers and pushes made while a feed runs go between its frames.
TEST(sim_front, other_frames_go_between_feed_frames) {
  sim_front front(answering(fixed_answers()));
  client c(front.port());
  ASSERT_TRUE(front.wait_connections(1));
  sim_front::feed_options opts;
  opts.records_per_frame = 2;
  opts.frames = 3000;
  ASSERT_TRUE(front.start_feed(opts));
  c.send(logout_request(9));
  ASSERT_TRUE(front.wait_frame(MSG_REQ_USER_LOGOUT));
  ASSERT_TRUE(front.report_error(11, "kicked out"));
  uint32_t next_seqno = 1;
  std::vector<std::string> others;
  while (next_seqno <= opts.frames || others.size() < 2) {
    const std::string f = c.read_frame();
    ASSERT_FALSE(f.empty()) << "after " << next_seqno - 1 << " depth frames";
    if (get_be16(f, 2) == 13) {
      ASSERT_EQ(get_be32(f, 8), next_seqno++);
      ASSERT_EQ(f.size(), HEAD + 2 * ENTRY);
    } else {
      others.push_back(f);
    }
  }
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[0], ref("logout"));
  EXPECT_EQ(others[1], ref("error_text"));
}

TEST(depth_maker, records_look_like_live_data) {
  depth_maker maker({"IF2612", "IC2612"}, 7);
  std::map<std::string, int32_t> volume;
  for (int i = 0; i < 200; ++i) {
    const depth_market_data_field f = maker.next();
    const std::string id = f.instrument_id.get_value();
    ASSERT_EQ(id, i % 2 == 0 ? "IF2612" : "IC2612");
    EXPECT_GT(f.volume.value, volume[id]);
    volume[id] = f.volume.value;
    EXPECT_GT(f.last_price.value, f.lower_limit_price.value);
    EXPECT_LT(f.last_price.value, f.upper_limit_price.value);
    EXPECT_LE(f.low_price.value, f.last_price.value);
    EXPECT_GE(f.high_price.value, f.last_price.value);
    // Five levels each side, one tick (0.2) apart around the last price.
    const double bids[] = {f.bid1_price.value, f.bid2_price.value, f.bid3_price.value,
                           f.bid4_price.value, f.bid5_price.value};
    const double asks[] = {f.ask1_price.value, f.ask2_price.value, f.ask3_price.value,
                           f.ask4_price.value, f.ask5_price.value};
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(bids[k], f.last_price.value - 0.2 * (k + 1), 1e-9);
      EXPECT_NEAR(asks[k], f.last_price.value + 0.2 * (k + 1), 1e-9);
    }
    EXPECT_GT(f.bid5_volume.value, 0);
    EXPECT_EQ(std::strlen(f.trading_day.get_value()), 8u);
    EXPECT_EQ(std::strlen(f.update_time.get_value()), 8u);
    EXPECT_EQ(f.close_price.value, DBL_MAX) << "no close during the session";
  }
  // The same seed walks the same way.
  depth_maker a({"IF2612"}, 3), b({"IF2612"}, 3);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(a.next().last_price.value, b.next().last_price.value);
}

#ifdef SIM_FRONT_PROGRAM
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

// The program's wait status within 5 s; it is killed if it hangs (-1).
int reap(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// Starts the program with stdout on a pipe and reads its first line;
// *pid is -1 when it cannot be started.
std::string start_program(std::vector<const char*> args, pid_t* pid) {
  *pid = -1;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  args.insert(args.begin(), SIM_FRONT_PROGRAM);
  args.push_back(nullptr);
  const test_support::default_signals attr;
  if (posix_spawn(pid, SIM_FRONT_PROGRAM, &actions, attr.get(),
                  const_cast<char* const*>(args.data()), environ) != 0) {
    *pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  char ch = 0;
  pollfd p{out[0], POLLIN, 0};
  while (*pid > 0 && line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) == 1 &&
         ::read(out[0], &ch, 1) == 1) {
    line += ch;
  }
  ::close(out[0]);
  return line;
}

// The port of "listening on tcp://127.0.0.1:<port>\n", or 0.
uint16_t listening_port(const std::string& line) {
  const std::string prefix = "listening on tcp://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0 || line.back() != '\n') return 0;
  return static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
}

// The port a started program printed on its first line; 0, with the
// program killed and reaped, when it printed none.
uint16_t port_or_stop(const std::string& line, pid_t pid) {
  const uint16_t port = listening_port(line);
  if (port == 0) {
    ::kill(pid, SIGKILL);
    reap(pid);
  }
  return port;
}

// The program prints its address first, answers the login with the
// products, feeds after the subscription, and ends by SIGTERM
// (its reader has closed the pipe by then).
TEST(sim_front_program, serves_a_client_and_ends_on_a_signal) {
  pid_t pid = -1;
  const std::string line =
      start_program({"--port", "0", "--products", "IF2612,IC2612", "--records-per-frame", "4",
                     "--rate", "0", "--frames", "50", "--first-seqno", "900", "--duration", "20"},
                    &pid);
  ASSERT_GT(pid, 0);
  const uint16_t port = port_or_stop(line, pid);
  if (port == 0) FAIL() << "first line: " << line;
  {
    client c(port);
    ASSERT_TRUE(c.connected());
    c.send(login_request(1));
    const std::string push = c.read_frame();
    EXPECT_EQ(get_be16(push, 2), 19);
    EXPECT_EQ(push.size(), HEAD + 2 * (4 + 47));
    const std::string rsp = c.read_frame();
    EXPECT_EQ(get_be16(rsp, 2), 15);
    EXPECT_EQ(get_be32(rsp, HEAD + 4 + 48), 0u) << "accepted";
    c.send(sub_request(2, "IF2612,IC2612", 0));
    EXPECT_EQ(get_be16(c.read_frame(), 2), 21);
    const auto frames = read_depth_frames(c, 50);
    EXPECT_EQ(frames.size(), 50u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].size(), HEAD + 4 * ENTRY);
      EXPECT_EQ(get_be32(frames[i], 8), 900u + i);
    }
    ::kill(pid, SIGTERM);
  }
  const int status = reap(pid);
  EXPECT_TRUE(ended_by(status, SIGTERM));
}

// The instrument ids of the records of a depth frame.
std::vector<std::string> frame_instruments(const std::string& frame) {
  static const int at = sim_front::depth_wire_offset("instrument_id");
  std::vector<std::string> out;
  for (std::size_t e = HEAD; e + ENTRY <= frame.size(); e += ENTRY) {
    out.emplace_back(frame.c_str() + e + 4 + at);
  }
  return out;
}

// Each subscription gets the records of the products it named, of the two
// the front offers, and nothing of the other. The products are given as a
// person types them, with a blank after the comma: it is no part of either.
TEST(sim_front_program, feeds_a_subscription_only_the_products_it_named) {
  pid_t pid = -1;
  const std::string line =
      start_program({"--products", "IF2612, IC2612", "--records-per-frame", "3", "--rate", "0",
                     "--frames", "20", "--duration", "20"},
                    &pid);
  ASSERT_GT(pid, 0);
  const uint16_t port = port_or_stop(line, pid);
  if (port == 0) FAIL() << "first line: " << line;
  struct sub_case {
    const char* list;
    std::set<std::string> expected;
  };
  const sub_case cases[] = {
      {"IC2612", {"IC2612"}},
      {"IF2612", {"IF2612"}},
      {"*", {"IF2612", "IC2612"}},
  };
  uint32_t seqno = 0;
  for (const sub_case& tc : cases) {
    client c(port);
    ASSERT_TRUE(c.connected());
    c.send(login_request(++seqno));
    const std::string push = c.read_frame();
    EXPECT_EQ(get_be16(push, 2), 19);
    EXPECT_EQ(pushed_products(push), (std::vector<std::string>{"IF2612", "IC2612"}));
    EXPECT_EQ(get_be16(c.read_frame(), 2), 15);
    // Quick: new frames alone, none of those kept from the cases before.
    c.send(sub_request(++seqno, tc.list, 0xFFFFFFFFu));
    EXPECT_EQ(get_be16(c.read_frame(), 2), 21);
    const auto frames = read_depth_frames(c, 20);
    EXPECT_EQ(frames.size(), 20u) << tc.list;
    std::set<std::string> seen;
    for (const std::string& f : frames) {
      for (const std::string& id : frame_instruments(f)) seen.insert(id);
    }
    EXPECT_EQ(seen, tc.expected) << tc.list;
  }
  ::kill(pid, SIGTERM);
  const int status = reap(pid);
  EXPECT_TRUE(ended_by(status, SIGTERM));
}

// Reads lines from fd until one starts with last, at most 5 s; all read.
std::vector<std::string> read_lines_until(int fd, const std::string& last) {
  std::vector<std::string> lines;
  std::string line;
  char ch = 0;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 5000) == 1 && ::read(fd, &ch, 1) == 1) {
    if (ch != '\n') {
      line += ch;
      continue;
    }
    lines.push_back(line);
    if (line.rfind(last, 0) == 0) break;
    line.clear();
  }
  return lines;
}

// The program with its standard output on a pipe, read up to its
// "listening on" line; killed and reaped at the end unless it was stopped.
class watched_program {
 public:
  // With read_address false it returns at once, its address unread;
  // env: variables added to its environment.
  explicit watched_program(std::vector<const char*> args, bool read_address = true,
                           std::vector<std::string> env = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    args.insert(args.begin(), SIM_FRONT_PROGRAM);
    args.push_back(nullptr);
    const test_support::default_signals attr;
    const test_support::spawn_env environment(std::move(env));
    if (posix_spawn(&pid_, SIM_FRONT_PROGRAM, &actions, attr.get(),
                    const_cast<char* const*>(args.data()), environment.get()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (pid_ <= 0 || !read_address) return;
    const std::vector<std::string> first = read_lines_until(out_, "listening on ");
    if (!first.empty()) port_ = listening_port(first.back() + "\n");
  }
  ~watched_program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap(pid_);
    }
    if (out_ >= 0) ::close(out_);
  }
  watched_program(const watched_program&) = delete;
  watched_program& operator=(const watched_program&) = delete;

  // 0 when it printed no address.
  uint16_t port() const { return port_; }
  // Its standard output's lines until one starts with last (see
  // read_lines_until).
  std::vector<std::string> lines_until(const std::string& last) const {
    return read_lines_until(out_, last);
  }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Sends sig; the wait status once it has ended, -1 when it is still
  // running after limit (it is then killed).
  int stop(int sig, std::chrono::milliseconds limit = 5000ms) {
    ::kill(pid_, sig);
    int status = 0;
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms)) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  uint16_t port_ = 0;
};

// With --duration 0 it runs until a signal, also long after its client
// left, and tells each step of a client's session on its own line.
TEST(sim_front_program, prints_each_client_event_and_runs_until_a_signal) {
  watched_program p({"--duration", "0", "--rate", "100"});
  ASSERT_NE(p.port(), 0) << "no address printed";
  {
    client c(p.port());
    ASSERT_TRUE(c.connected());
    c.send(login_request(1));
    EXPECT_EQ(get_be16(c.read_frame(), 2), 19);
    EXPECT_EQ(get_be16(c.read_frame(), 2), 15);
    c.send(sub_request(2, "IF2612", 0));
    EXPECT_EQ(get_be16(c.read_frame(), 2), 21);
  }
  const std::vector<std::string> lines = p.lines_until("client disconnected");
  std::vector<std::string> events;
  for (const std::string& l : lines) {
    if (l.rfind("sent ", 0) != 0) events.push_back(l);
  }
  EXPECT_EQ(events, (std::vector<std::string>{
                        "client connected: connection 0",
                        "login: connection 0 user[trader01] accepted",
                        "subscription: connection 0 products[IF2612] from the beginning (restart)",
                        "client disconnected: connection 0",
                    }));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(p.running()) << "it ended without a signal";
  const int status = p.stop(SIGTERM);
  EXPECT_TRUE(ended_by(status, SIGTERM));
}

// One client is fed at a time. A second one is logged in and answered like
// the first, and told on its own line that its feed waits for the first's;
// it is fed once the first leaves. A subscription from a client older than
// the newest is never fed, and the line says so.
TEST(sim_front_program, tells_of_a_client_that_waits_or_is_not_fed) {
  watched_program p({"--duration", "0", "--rate", "50"});
  ASSERT_NE(p.port(), 0) << "no address printed";
  uint32_t seqno = 0;
  const auto log_in = [&](client& c) {
    c.send(login_request(++seqno));
    EXPECT_EQ(get_be16(c.read_frame(), 2), 19);
    EXPECT_EQ(get_be16(c.read_frame(), 2), 15);
  };
  const auto subscribe = [&](client& c) {
    c.send(sub_request(++seqno, "IF2612", 0));
    EXPECT_EQ(get_be16(c.read_frame(), 2), 21) << "told subscribed";
  };
  // The lines up to the one starting with last, without the feeds' ones.
  const auto events_until = [&](const std::string& last) {
    std::vector<std::string> events;
    for (const std::string& l : p.lines_until(last)) {
      if (l.rfind("sent ", 0) != 0) events.push_back(l);
    }
    return events;
  };

  client a(p.port());
  ASSERT_TRUE(a.connected());
  log_in(a);
  subscribe(a);
  EXPECT_EQ(get_be16(a.read_frame(), 2), 13);
  client b(p.port());
  ASSERT_TRUE(b.connected());
  log_in(b);
  subscribe(b);
  EXPECT_EQ(events_until("waiting: "),
            (std::vector<std::string>{
                "client connected: connection 0",
                "login: connection 0 user[trader01] accepted",
                "subscription: connection 0 products[IF2612] from the beginning (restart)",
                "client connected: connection 1",
                "login: connection 1 user[trader01] accepted",
                "subscription: connection 1 products[IF2612] from the beginning (restart)",
                "waiting: connection 1 is fed once connection 0's feed ends (one client at a "
                "time)",
            }));
  EXPECT_TRUE(b.quiet_for(300ms)) << "fed while the first client is";
  a.close();
  EXPECT_EQ(get_be16(b.read_frame(), 2), 13) << "not fed once the first client left";
  b.close();
  EXPECT_EQ(events_until("client disconnected: connection 1"),
            (std::vector<std::string>{"client disconnected: connection 0",
                                      "client disconnected: connection 1"}));

  // c subscribes once d, a newer client, is connected: the front feeds d's
  // subscriptions alone.
  client c(p.port());
  ASSERT_TRUE(c.connected());
  log_in(c);
  ASSERT_FALSE(events_until("login: connection 2").empty());
  client d(p.port());
  ASSERT_TRUE(d.connected());
  ASSERT_FALSE(events_until("client connected: connection 3").empty());
  subscribe(c);
  EXPECT_EQ(events_until("not fed: "),
            (std::vector<std::string>{
                "subscription: connection 2 products[IF2612] from the beginning (restart)",
                "not fed: connection 2, as a newer client is connected (one client at a time: "
                "the newest)",
            }));
  EXPECT_TRUE(c.quiet_for(300ms));

  const int status = p.stop(SIGTERM);
  EXPECT_TRUE(ended_by(status, SIGTERM));
}

// On SIGTERM it ends at once, also with a feed its client does not read,
// and tells of the feed it cuts short and of the client it disconnects.
TEST(sim_front_program, ends_at_once_on_sigterm_with_the_last_lines) {
  watched_program p({"--duration", "0", "--rate", "0"});
  ASSERT_NE(p.port(), 0) << "no address printed";
  client c(p.port());
  ASSERT_TRUE(c.connected());
  c.send(login_request(1));
  EXPECT_EQ(get_be16(c.read_frame(), 2), 19);
  EXPECT_EQ(get_be16(c.read_frame(), 2), 15);
  c.send(sub_request(2, "IF2612", 0));
  EXPECT_EQ(get_be16(c.read_frame(), 2), 21);
  // From here the client reads nothing: the feed fills the socket within a
  // few milliseconds and waits mid-batch.
  ASSERT_FALSE(p.lines_until("subscription: ").empty());
  std::this_thread::sleep_for(300ms);
  // Well within the 5 s a stuck feed used to hold it; a hang guard, not a
  // measure of speed.
  const int status = p.stop(SIGTERM, 3000ms);
  const std::vector<std::string> last = p.lines_until("client disconnected");
  ASSERT_NE(status, -1) << "still running 3 s after SIGTERM";
  EXPECT_TRUE(ended_by(status, SIGTERM));
  ASSERT_EQ(last.size(), 2u) << ::testing::PrintToString(last);
  EXPECT_EQ(last[0].rfind("sent ", 0), 0u) << last[0];
  EXPECT_EQ(last[1], "client disconnected: connection 0");
}

// An option it does not know is called unknown, also without a value.
// Runs the program with args to its end; every line it wrote to stderr (or
// to the stream of fd), and its exit status.
struct refusal {
  std::vector<std::string> lines;
  int status = -1;
};
refusal run_to_the_end(std::vector<const char*> args, int fd = STDERR_FILENO) {
  refusal r;
  int err[2];
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], fd);
  posix_spawn_file_actions_addopen(&actions, fd == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO,
                                   "/dev/null", O_WRONLY, 0);
  args.insert(args.begin(), SIM_FRONT_PROGRAM);
  args.push_back(nullptr);
  pid_t pid = -1;
  const test_support::default_signals attr;
  const int spawned = posix_spawn(&pid, SIM_FRONT_PROGRAM, &actions, attr.get(),
                                  const_cast<char* const*>(args.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  EXPECT_EQ(spawned, 0);
  if (spawned == 0) {
    // All of it, to the end: the usage follows.
    r.lines = read_lines_until(err[0], "\x01");
    r.status = reap(pid);
  }
  ::close(err[0]);
  return r;
}

TEST(sim_front_program, names_an_unknown_option) {
  const refusal r = run_to_the_end({"--port", "0", "--bogus"});
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.front(), "quillmar_sim_front: unknown option --bogus");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 2);
}

// At the end of its duration it says so, after the lines of its clients
// and before it drops the client (the feed, which runs for the time left,
// may end just before).
TEST(sim_front_program, exits_by_itself_after_its_duration_with_a_line_saying_so) {
  const std::string over =
      "duration of 1.5 s over: exiting (--duration 0 runs until Ctrl-C or SIGTERM)";
  watched_program p({"--duration", "1.5", "--rate", "50"});
  ASSERT_NE(p.port(), 0) << "no address printed";
  client c(p.port());
  ASSERT_TRUE(c.connected());
  c.send(login_request(1));
  EXPECT_EQ(get_be16(c.read_frame(), 2), 19);
  EXPECT_EQ(get_be16(c.read_frame(), 2), 15);
  c.send(sub_request(2, "IF2612", 0xFFFFFFFFu));
  EXPECT_EQ(get_be16(c.read_frame(), 2), 21);
  std::vector<std::string> lines = p.lines_until("client disconnected");
  ASSERT_GE(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines.back(), "client disconnected: connection 0");
  lines.pop_back();
  std::vector<std::string> last_two(lines.end() - 2, lines.end());
  if (last_two[0] != over) std::swap(last_two[0], last_two[1]);
  EXPECT_EQ(last_two[0], over) << ::testing::PrintToString(lines);
  EXPECT_EQ(last_two[1].rfind("sent ", 0), 0u) << ::testing::PrintToString(lines);
  const int status = p.stop(0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Without a client: the line alone.
  watched_program idle({"--duration", "0.2"});
  ASSERT_NE(idle.port(), 0);
  EXPECT_EQ(idle.lines_until("duration of"),
            (std::vector<std::string>{
                "duration of 0.2 s over: exiting (--duration 0 runs until Ctrl-C or SIGTERM)"}));
  const int idle_status = idle.stop(0);
  ASSERT_TRUE(WIFEXITED(idle_status)) << idle_status;
  EXPECT_EQ(WEXITSTATUS(idle_status), 0);
}

// Stopped by a signal, it prints no duration line.
TEST(sim_front_program, a_signal_is_no_end_of_its_duration) {
  watched_program p({"--duration", "30"});
  ASSERT_NE(p.port(), 0);
  const int status = p.stop(SIGTERM);
  EXPECT_TRUE(ended_by(status, SIGTERM));
  EXPECT_TRUE(p.lines_until("\x01").empty());
}

// --help: the usage on standard output, the kept frames' figure in it,
// exit 0 and no front started.
TEST(sim_front_program, help_goes_to_standard_output) {
  const refusal out = run_to_the_end({"--port", "0", "--help"}, STDOUT_FILENO);
  ASSERT_FALSE(out.lines.empty());
  EXPECT_EQ(out.lines[0], "usage: quillmar_sim_front [options]");
  std::string text;
  for (const std::string& l : out.lines) text += l + " ";
  EXPECT_NE(text.find("keeps the last 64 MiB of depth frames"), std::string::npos) << text;
  EXPECT_EQ(text.find("listening"), std::string::npos) << text;
  ASSERT_TRUE(WIFEXITED(out.status)) << out.status;
  EXPECT_EQ(WEXITSTATUS(out.status), 0);
  EXPECT_TRUE(run_to_the_end({"--help"}).lines.empty()) << "usage on standard error";
}

// A client of the program that logs in, subscribes after `after` and reads
// all the frames of its feed (--frames) before it leaves; the program's
// line for the subscription.
struct fed_client {
  std::string line;
  std::vector<uint32_t> seqnos;
};
fed_client subscribe_and_read(watched_program& p, uint32_t after, uint64_t frames) {
  static uint32_t seqno = 0;
  fed_client out;
  client c(p.port());
  EXPECT_TRUE(c.connected());
  c.send(login_request(++seqno));
  EXPECT_EQ(get_be16(c.read_frame(), 2), 19);
  EXPECT_EQ(get_be16(c.read_frame(), 2), 15);
  c.send(sub_request(++seqno, "IF2612", after));
  EXPECT_EQ(get_be16(c.read_frame(), 2), 21);
  out.seqnos = seqnos_of(read_depth_frames(c, frames));
  for (const std::string& l : p.lines_until("subscription: ")) out.line = l;
  return out;
}

// Each subscription line says where its feed starts, and the feed starts
// there: a resume right after its number, with the frames the front sent
// before; a restart at the first; a quick one at the next new frame; a
// resume ahead of the stream where it asked.
TEST(sim_front_program, a_subscription_line_says_where_its_feed_starts) {
  watched_program p({"--duration", "0", "--rate", "0", "--frames", "20", "--products", "IF2612"});
  ASSERT_NE(p.port(), 0) << "no address printed";
  const std::string sub = "subscription: connection ";
  fed_client c = subscribe_and_read(p, 0, 20);
  EXPECT_EQ(c.line, sub + "0 products[IF2612] from the beginning (restart)");
  EXPECT_EQ(c.seqnos, range_of(1, 20));
  c = subscribe_and_read(p, 5, 20);
  EXPECT_EQ(c.line, sub + "1 products[IF2612] from after seqno 5 (resume)");
  EXPECT_EQ(c.seqnos, range_of(6, 25));
  c = subscribe_and_read(p, 0xFFFFFFFFu, 20);
  EXPECT_EQ(c.line, sub + "2 products[IF2612] from now (quick)");
  EXPECT_EQ(c.seqnos, range_of(26, 45));
  c = subscribe_and_read(p, 0, 20);
  EXPECT_EQ(c.line, sub + "3 products[IF2612] from the beginning (restart)");
  EXPECT_EQ(c.seqnos, range_of(1, 20));
  c = subscribe_and_read(p, 5000, 20);
  EXPECT_EQ(c.line, sub + "4 products[IF2612] from after seqno 5000 (resume); the stream has "
                          "not reached it (next seqno 46): it numbers on from seqno 5001");
  EXPECT_EQ(c.seqnos, range_of(5001, 5020));
  const int status = p.stop(SIGTERM);
  EXPECT_TRUE(ended_by(status, SIGTERM));
}

// The program keeps the last 64 MiB of frames, as its usage says: of 1,100
// frames of 198 records (71.9 MB) the last 1,026. A resume older than that
// starts at the oldest kept, and its line says so.
TEST(sim_front_program, keeps_the_last_64_mib_and_says_when_a_start_is_older) {
  watched_program p({"--duration", "0", "--rate", "0", "--records-per-frame", "198", "--frames",
                     "1100", "--products", "IF2612"});
  ASSERT_NE(p.port(), 0) << "no address printed";
  const std::string sub = "subscription: connection ";
  fed_client c = subscribe_and_read(p, 0, 1100);
  EXPECT_EQ(c.seqnos, range_of(1, 1100));
  c = subscribe_and_read(p, 74, 1100);
  EXPECT_EQ(c.line, sub + "1 products[IF2612] from after seqno 74 (resume)");
  EXPECT_EQ(c.seqnos, range_of(75, 1174));
  c = subscribe_and_read(p, 1, 1100);
  EXPECT_EQ(c.line, sub + "2 products[IF2612] from after seqno 1 (resume); seqno 2 is no "
                          "longer kept (the front keeps the last 64 MiB of frames): from seqno "
                          "149");
  EXPECT_EQ(c.seqnos, range_of(149, 1248));
  c = subscribe_and_read(p, 0, 1);
  EXPECT_EQ(c.line, sub + "3 products[IF2612] from the beginning (restart); its first frames are "
                          "no longer kept (the front keeps the last 64 MiB of frames): from "
                          "seqno 223");
  const int status = p.stop(SIGTERM);
  EXPECT_TRUE(ended_by(status, SIGTERM));
}

// A bad value is named, quoted, on the first line of stderr, with what
// the option takes, and the program ends with status 2; a front offering
// no product is one, and so is a product id with a blank inside, which no
// subscription could name, or one longer than a push carries.
TEST(sim_front_program, refuses_a_bad_option) {
  struct bad_case {
    const char* name;
    const char* value;
    const char* reason;  // after the quoted value; empty: none
  };
  const bad_case cases[] = {
      {"--records-per-frame", "199", ": a whole number from 1 to 198"},
      {"--records-per-frame", "2.5", ": a whole number from 1 to 198"},
      {"--port", "70000", ": a whole number from 0 to 65535 (0 picks a free port)"},
      {"--port", "-1", ": a whole number from 0 to 65535 (0 picks a free port)"},
      {"--rate", "-1",
       ": a number of frames a second from 0 to 1000000000 (0: as fast as the client reads)"},
      {"--duration", "x", ": a number of seconds from 0 to 10000000 (0: no limit)"},
      {"--frames", "-3", ": a whole number from 0 to 1000000000000000 (0: no limit)"},
      {"--first-seqno", "4294967296", ": a whole number from 0 to 4294967295"},
      {"--login-error", "1.5",
       ": a whole number from -2147483648 to 2147483647 (0 accepts every login)"},
      {"--products", "IF2612,ABCDEFGHIJK",
       ": the product id 'ABCDEFGHIJK' is longer than 10 characters, the most a front pushes"},
      {"--products", "", ": no product id in it"},
      {"--products", ",", ": no product id in it"},
      {"--products", " ", ": no product id in it"},
      {"--products", " , ", ": no product id in it"},
      {"--products", "IF2612, IC 2612", ": the product id 'IC 2612' has a blank inside"},
      {"--products", "IF 2612,IC2612", ": the product id 'IF 2612' has a blank inside"},
  };
  for (const bad_case& tc : cases) {
    const refusal r = run_to_the_end({tc.name, tc.value});
    ASSERT_FALSE(r.lines.empty()) << tc.name << " '" << tc.value << "'";
    EXPECT_EQ(r.lines.front(), std::string("quillmar_sim_front: bad value for ") + tc.name + ": '" +
                                   tc.value + "'" + tc.reason);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 2) << tc.name << " '" << tc.value << "'";
  }
}

// More products than one push frame takes all reach the client, the last
// one fed like the first.
TEST(sim_front_program, pushes_every_product_of_a_long_list) {
  const std::vector<std::string> products = numbered_products(250);
  std::string list;
  for (const std::string& p : products) list += (list.empty() ? "" : ",") + p;
  watched_program p({"--products", list.c_str(), "--rate", "0", "--frames", "3",
                     "--duration", "0"});
  ASSERT_NE(p.port(), 0) << "no address printed";
  client c(p.port());
  ASSERT_TRUE(c.connected());
  c.send(login_request(1));
  std::string next;
  std::vector<std::string> all;
  for (const auto& push : read_pushes(c, products.size(), &next)) {
    all.insert(all.end(), push.begin(), push.end());
  }
  EXPECT_EQ(all, products);
  ASSERT_GE(next.size(), HEAD);
  EXPECT_EQ(get_be16(next, 2), MSG_RSP_USER_LOGIN);
  c.send(sub_request(2, "P0249", 0xFFFFFFFFu));
  EXPECT_EQ(get_be16(c.read_frame(), 2), MSG_RSP_SUB_MD);
  const auto frames = read_depth_frames(c, 3);
  ASSERT_EQ(frames.size(), 3u);
  for (const std::string& f : frames) {
    EXPECT_EQ(frame_instruments(f), std::vector<std::string>{"P0249"});
  }
  EXPECT_TRUE(ended_by(p.stop(SIGTERM), SIGTERM));
}

// A port another program listens on: one line that says so and what to
// do, and status 1.
TEST(sim_front_program, a_port_in_use_says_what_to_do) {
  test_support::tcp_listener busy;
  const std::string port = std::to_string(busy.port());
  const refusal r = run_to_the_end({"--port", port.c_str()});
  EXPECT_EQ(r.lines,
            std::vector<std::string>{"quillmar_sim_front: cannot listen on tcp://127.0.0.1:" +
                                     port + ": Address already in use; another program listens "
                                     "on port " + port + ": pass another --port (0 picks a free "
                                     "one), or stop that program"});
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
}

// When a stop signal comes, as a test sees it from outside.
enum class moment {
  at_start,        // right after the program is started
  listening,       // right after its first line
  serving,         // while it feeds a client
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
// the lines of the client it disconnects are there.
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
  watched_program p({"--duration", duration, "--rate", "100"}, tc.when != moment::at_start, env);
  int status = -1;
  switch (tc.when) {
    case moment::at_start:
      status = p.stop(tc.sig);
      break;
    case moment::listening:
      ASSERT_NE(p.port(), 0);
      status = p.stop(tc.sig);
      break;
    case moment::serving: {
      ASSERT_NE(p.port(), 0);
      client c(p.port());
      ASSERT_TRUE(c.connected());
      c.send(login_request(1));
      EXPECT_EQ(get_be16(c.read_frame(), 2), 19);
      EXPECT_EQ(get_be16(c.read_frame(), 2), 15);
      c.send(sub_request(2, "IF2612", 0xFFFFFFFFu));
      EXPECT_EQ(get_be16(c.read_frame(), 2), 21);
      EXPECT_EQ(get_be16(c.read_frame(), 2), 13);
      ASSERT_FALSE(p.lines_until("subscription: ").empty());
      status = p.stop(tc.sig);
      const std::vector<std::string> last = p.lines_until("client disconnected");
      ASSERT_FALSE(last.empty());
      EXPECT_EQ(last.back(), "client disconnected: connection 0");
      break;
    }
    case moment::after_duration: {
      ASSERT_NE(p.port(), 0);
      EXPECT_FALSE(p.lines_until("duration of 0.5 s over").empty());
      bool ending = false;
      for (int i = 0; i < 500 && !ending; ++i) {
        ending = ::access(mark.c_str(), F_OK) == 0;
        if (!ending) std::this_thread::sleep_for(10ms);
      }
      ASSERT_TRUE(ending) << "never reached its end";
      status = p.stop(tc.sig);
      break;
    }
  }
  EXPECT_TRUE(ended_by(status, tc.sig));
}

INSTANTIATE_TEST_SUITE_P(
    sim_front_program, stopped_by,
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
