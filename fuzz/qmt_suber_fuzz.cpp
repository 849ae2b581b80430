// The TCP client's session fed by a front that sends the fuzzer's bytes,
// cut into pieces at points the fuzzer chooses: a new session per input
// connects over a real Unix-domain socket to a listener of this program,
// sends its login (request 1) and, once logged in, a subscription (request
// 2), and reads whatever arrives through its real channel and decoder:
// frames split across reads, the channel's buffer moving what is left to
// its front, responses matched and unmatched, error reports that replace
// the connection and malformed frames that close it. The loop runs on this
// thread with a clock moved by hand, so nothing waits.
//
// Input: byte 0, low 4 bits: the number of cuts; bit 4: the log level,
// set: every level (each depth record is decoded before its callback),
// clear: INFO (records reach the callback as messages over their wire
// bytes, the path of every application that logs at INFO or above); bit 5:
// dump() runs with DEBUG on for the call, so that it formats the record.
// Then 2 bytes per cut, its offset into the rest (modulo its length); the
// rest is what the front sends.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/event/thread/io_service_thread.h"
#include "frame/event/timer/timer_clock.h"
#include "frame/log/log_common.h"
#include "platform/field/message_fields.h"
#include "tcp_api/api_impl/qmt_api_adapter.h"
#include "tcp_api/net/qmt_suber.h"

namespace {

using vadro::quillmar::depth_market_data_field;
using vadro::quillmar::depth_md_msg;
using vadro::quillmar::qmt_api_adapter;
using vadro::quillmar::qmt_suber;
using vadro::quillmar::rsp_info_msg;
using vadro::quillmar::rsp_login_msg;
using vadro::quillmar::rsp_sub_md_msg;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::atomic<uint64_t> now_ms{1'700'000'000'003};
uint64_t fake_now() { return now_ms.load(std::memory_order_relaxed); }

// Reads what each message offers, as an application would.
struct reading_spi : vadro::quillmar::quillmar_tcp_spi {
  void on_connected() override {}
  void on_disconnected() override {}
  void on_report_error(rsp_info_msg* info) override { sink += info->get_error_id(); }
  void on_rsp_user_login(rsp_info_msg* info, rsp_login_msg* login) override {
    sink += std::strlen(info->get_error_msg());
    if (login == nullptr) return;
    char products[64][11];
    int count = 64;
    login->get_valid_products(products, &count);
    check(count >= 0 && count <= 64);
    sink += std::strlen(login->get_user_name()) + static_cast<std::size_t>(count);
  }
  void on_rsp_user_logout(rsp_info_msg* info) override { sink += info->get_error_id(); }
  void on_rsp_sub_md(rsp_info_msg* info, rsp_sub_md_msg* sub) override {
    sink += info->get_error_id();
    if (sub == nullptr) return;
    char products[64][11];
    int count = 64;
    sub->get_sub_products(products, &count);
    check(count >= 0 && count <= 64);
  }
  void on_depth_md(depth_md_msg* md) override {
    const depth_market_data_field& r = record_shape;
    text(md->get_trading_day(), sizeof r.trading_day);
    text(md->get_instrument_id(), sizeof r.instrument_id);
    text(md->get_settlement_group_id(), sizeof r.settlement_group_id);
    text(md->get_update_time(), sizeof r.update_time);
    number(md->get_settlement_id());
    number(md->get_volume());
    number(md->get_update_msec());
    for (const double v :
         {md->get_last_price(), md->get_pre_settlement_price(), md->get_pre_close_price(),
          md->get_pre_open_interest(), md->get_open_price(), md->get_high_price(),
          md->get_low_price(), md->get_turn_over(), md->get_open_interest(),
          md->get_close_price(), md->get_settlement_price(), md->get_upper_limit_price(),
          md->get_lower_limit_price(), md->get_pre_delta(), md->get_curr_delta(),
          md->get_bid1_price(), md->get_ask1_price(), md->get_bid2_price(), md->get_ask2_price(),
          md->get_bid3_price(), md->get_ask3_price(), md->get_bid4_price(), md->get_ask4_price(),
          md->get_bid5_price(), md->get_ask5_price(), md->get_banding_upper_price(),
          md->get_banding_lower_price()}) {
      sink += static_cast<std::size_t>(v == v);  // NaN and every other bit pattern read
    }
    for (const int v : {md->get_bid1_volume(), md->get_ask1_volume(), md->get_bid2_volume(),
                        md->get_ask2_volume(), md->get_bid3_volume(), md->get_ask3_volume(),
                        md->get_bid4_volume(), md->get_ask4_volume(), md->get_bid5_volume(),
                        md->get_ask5_volume()}) {
      number(v);
    }
    if (dump_with_debug) {
      auto* log = vadro::log::log_common::get_instance();
      log->set_log_level(0, "all");
      md->dump();
      log->set_log_level(0, level);
    } else {
      md->dump();
    }
  }

  // A text member: terminated within its capacity, read to the end.
  void text(const char* s, std::size_t capacity) {
    const std::size_t n = ::strnlen(s, capacity);
    check(n < capacity);
    for (std::size_t i = 0; i < n; ++i) sink += static_cast<unsigned char>(s[i]);
  }
  void number(int v) { sink += static_cast<std::size_t>(static_cast<unsigned>(v)); }

  const depth_market_data_field record_shape{};
  const char* level = "all";
  bool dump_with_debug = false;
  std::size_t sink = 0;
};

// The folder of the run, removed when the program exits.
std::string& made_dir() {
  static auto* dir = new std::string();  // never destroyed: read at exit
  return *dir;
}

// What lives across inputs: the loop, the listener the sessions connect to
// and a folder for the id file (on a memory file system when there is one:
// each session syncs its id file).
struct world {
  world() {
    FILE* sink = std::fopen("/dev/null", "we");
    check(sink != nullptr);
    vadro::log::log_common::get_instance()->set_log_file(0, sink);
    vadro::log::log_common::get_instance()->set_log_level(0, "all");

    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/qmt_suber_fuzz_XXXXXX";
    check(::mkdtemp(tmpl.data()) != nullptr);
    dir = tmpl;
    made_dir() = dir;
    std::atexit([] { std::filesystem::remove_all(made_dir()); });
    const std::string path = dir + "/front";
    front = "unix://" + path;
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    check(listener >= 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    check(path.size() < sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    check(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    check(::listen(listener, 16) == 0);
    adapter.register_callback(&spi);
    settings.connect_delay_ms = 0;
    settings.reconnect_delay_ms = 0;
  }

  // One loop turn, 10 ms later: due timers run.
  void turn() {
    now_ms.fetch_add(10, std::memory_order_relaxed);
    thread.get_service()->do_run_one(0);
  }

  // The newest connection made to the listener, or -1; older ones closed.
  int accept_newest() {
    int newest = -1;
    for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
      if (newest >= 0) ::close(newest);
      newest = fd;
    }
    return newest;
  }

  // Turns until the session has a connection this side accepted.
  int connect(const qmt_suber& s) {
    for (int i = 0; i < 200; ++i) {
      turn();
      const int fd = accept_newest();
      if (fd >= 0) {
        for (int j = 0; j < 20 && s.conn_status().get_value() != vadro::quillmar::CONNECTED; ++j) {
          turn();
        }
        return fd;
      }
    }
    return -1;
  }

  // First: the thread's wheel reads the clock when it is built.
  bool clock_set = (vadro::event::timer_clock::set_source(&fake_now), true);
  std::string dir;
  std::string front;
  int listener = -1;
  vadro::net::requester_settings settings;
  vadro::event::io_service_thread thread;  // never started: this thread runs its loop
  qmt_api_adapter adapter;
  reading_spi spi;
};

world& the_world() {
  static world* w = new world();  // kept to the end: the loop may still hold closures
  return *w;
}

// Reads and drops what the session sent; false when it closed.
bool drain(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) continue;
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  world& w = the_world();
  const std::size_t cuts = data[0] & 0x0F;
  w.spi.level = (data[0] & 0x10) != 0 ? "all" : "info";
  w.spi.dump_with_debug = (data[0] & 0x20) != 0;
  vadro::log::log_common::get_instance()->set_log_level(0, w.spi.level);
  const std::size_t head = 1 + 2 * cuts;
  if (size < head) return 0;
  const char* bytes = reinterpret_cast<const char*>(data + head);
  const std::size_t len = size - head;
  std::vector<std::size_t> points{0, len};
  for (std::size_t i = 0; i < cuts && len > 0; ++i) {
    points.push_back((static_cast<std::size_t>(data[1 + 2 * i]) << 8 | data[2 + 2 * i]) % len);
  }
  std::sort(points.begin(), points.end());

  auto session = std::make_unique<qmt_suber>(&w.thread, &w.adapter, w.dir.c_str(), w.settings);
  check(session->register_addr(w.front.c_str()) == 0);
  int fd = w.connect(*session);
  check(fd >= 0);
  session->req_user_login("u1", "pw", "127.");
  bool subscribed = false;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const char* p = bytes + points[i];
    std::size_t left = points[i + 1] - points[i];
    while (left > 0 && fd >= 0) {
      const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
      if (n > 0) {
        p += n;
        left -= static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        break;
      }
      w.turn();
      if (!drain(fd)) break;
    }
    // Two turns: one reads all that came, one runs what that posted.
    w.turn();
    w.turn();
    if (!drain(fd) || left > 0) {
      // Closed by the session: the rest goes to its next connection.
      ::close(fd);
      fd = w.connect(*session);
      check(fd >= 0);
    }
    if (!subscribed && session->login_status().get_value() == vadro::quillmar::LOGINED) {
      session->req_subscribe_md({"*", "IF2612"}, vadro::quillmar::API_SUB_RESUME);
      subscribed = true;
    }
  }
  session.reset();
  w.turn();  // closures the session posted find it gone
  if (fd >= 0) ::close(fd);
  const int late = w.accept_newest();
  if (late >= 0) ::close(late);
  return 0;
}
