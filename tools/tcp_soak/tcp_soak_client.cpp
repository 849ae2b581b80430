// The TCP soak's client: logs in at every connection, subscribes to IF2612
// with API_SUB_RESUME and checks that each update's volume (its frame's
// number, from quillmar_tcp_soak_front) is the one after the last: a gap is
// a loss, a number at or below the last a repeat. Samples its own RSS,
// descriptors and threads every 10 s.
//   quillmar_tcp_soak_client FRONT FLOW_DIR SECONDS LOG
// Lines: "first <n>", "gap after <last> to <n>", "repeat <n> after <last>",
// "resumed wall=<epoch s> gap=<s> at=<n>" when updates come again after
// 0.5 s or more, "disconnected wall=<epoch s>", "sample ...", "summary ...".
// Exit 0 when nothing was lost or repeated, 3 otherwise.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "quillmar_tcp_api.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace vadro::quillmar;

double wall() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void sample(double t) {
  long rss = 0;
  int threads = 0;
  int fds = -1;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "VmRSS:", 6) == 0) rss = std::strtol(line + 6, nullptr, 10);
      if (std::strncmp(line, "Threads:", 8) == 0) threads = std::atoi(line + 8);
    }
    std::fclose(f);
  }
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) fds += e->d_name[0] != '.' ? 1 : 0;
    ::closedir(d);
  }
  std::printf("sample t=%.0f rss_kb=%ld fds=%d threads=%d\n", t, rss, fds, threads);
  std::fflush(stdout);
}

class soak_spi final : public quillmar_tcp_spi {
 public:
  quillmar_tcp_api* api = nullptr;
  void on_connected() override {
    ++connects;
    api->req_user_login("soak", "soak", "127.");
  }
  void on_disconnected() override {
    ++disconnects;
    std::printf("disconnected wall=%.3f\n", wall());
    std::fflush(stdout);
  }
  void on_report_error(rsp_info_msg*) override { ++errors; }
  void on_rsp_user_login(rsp_info_msg* info, rsp_login_msg*) override {
    if (info->get_error_id() != 0) return;
    ++logins;
    char id[] = "IF2612";
    char* ids[] = {id};
    api->req_subscribe_md(ids, 1, API_SUB_RESUME);
  }
  void on_rsp_user_logout(rsp_info_msg*) override {}
  void on_rsp_sub_md(rsp_info_msg*, rsp_sub_md_msg*) override { ++subs; }
  void on_depth_md(depth_md_msg* md) override {
    const auto now = clock_type::now();
    const long n = md->get_volume();
    std::lock_guard lock(mutex);
    ++updates;
    if (last < 0) {
      std::printf("first %ld\n", n);
    } else if (n > last + 1) {
      lost += n - last - 1;
      std::printf("gap after %ld to %ld wall=%.3f\n", last, n, wall());
    } else if (n <= last) {
      ++repeated;
      std::printf("repeat %ld after %ld wall=%.3f\n", n, last, wall());
    }
    if (updates > 1) {
      const double g = std::chrono::duration<double>(now - prev).count();
      if (g > max_gap) max_gap = g;
      if (g >= 0.5) std::printf("resumed wall=%.3f gap=%.3f at=%ld\n", wall(), g, n);
    }
    std::fflush(stdout);
    prev = now;
    if (n > last) last = n;
  }

  std::mutex mutex;
  long last = -1;
  long updates = 0;
  long lost = 0;
  long repeated = 0;
  double max_gap = 0;
  clock_type::time_point prev{};
  std::atomic<int> connects{0}, disconnects{0}, errors{0}, logins{0}, subs{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: quillmar_tcp_soak_client FRONT FLOW_DIR SECONDS LOG\n");
    return 2;
  }
  const int seconds = std::atoi(argv[3]);
  soak_spi spi;
  quillmar_tcp_api* api = quillmar_tcp_api::create(argv[2]);
  spi.api = api;
  api->init_xlog(LOG_LEVEL_INFO, argv[4]);
  api->register_spi(&spi);
  api->register_front(argv[1]);
  api->init();
  const auto t0 = clock_type::now();
  for (int t = 0; t < seconds; t += 10) {
    sample(t);
    std::this_thread::sleep_for(std::chrono::seconds(std::min(10, seconds - t)));
  }
  sample(seconds);
  api->destroy_api();
  std::lock_guard lock(spi.mutex);
  std::printf(
      "summary updates=%ld last=%ld lost=%ld repeated=%ld max_gap=%.3f connects=%d "
      "disconnects=%d logins=%d subs=%d errors=%d seconds=%.0f\n",
      spi.updates, spi.last, spi.lost, spi.repeated, spi.max_gap, spi.connects.load(),
      spi.disconnects.load(), spi.logins.load(), spi.subs.load(), spi.errors.load(),
      std::chrono::duration<double>(clock_type::now() - t0).count());
  return spi.lost == 0 && spi.repeated == 0 ? 0 : 3;
}
