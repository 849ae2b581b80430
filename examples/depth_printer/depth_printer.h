// The callbacks of the example: logs in once connected, subscribes once
// logged in and prints every depth update on one line.
//
// The library calls it on its own event thread; main only reads the count,
// an atomic. The object must outlive the API object's destroy_api.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "quillmar_tcp_api.h"

class depth_printer : public vadro::quillmar::quillmar_tcp_spi {
 public:
  using clock = std::chrono::steady_clock;

  // api is not owned; products are the ids to subscribe, "*" for all.
  depth_printer(vadro::quillmar::quillmar_tcp_api* api, std::string user, std::string password,
                std::vector<std::string> products, vadro::quillmar::SUB_MODE_TYPE mode);
  depth_printer(const depth_printer&) = delete;
  depth_printer& operator=(const depth_printer&) = delete;
  ~depth_printer() = default;

  // The depth updates seen so far; safe from any thread.
  long updates() const { return updates_.load(std::memory_order_relaxed); }
  // When the first and the last depth update came; the epoch when none
  // has. Read them after destroy_api.
  clock::time_point first_update() const { return clock::time_point(clock::duration(first_ns_)); }
  clock::time_point last_update() const { return clock::time_point(clock::duration(last_ns_)); }
  // Depth updates a second while they came, a frame's records counted at
  // its time: the updates before the last burst over the time from the
  // first burst to the last, where a burst is updates that come one right
  // after the other (BURST_GAP at most from the end of one callback to the
  // next: a frame's records, delivered together). With one burst only (a
  // stream without pause), over the time from its first update to its last.
  // Negative when it cannot tell: fewer than two updates, or no time
  // between them. Read it after destroy_api.
  double rate() const;
  // Whether a connection to the front was ever made.
  bool connected_once() const { return connected_once_.load(std::memory_order_relaxed); }

  void on_connected() override;
  void on_disconnected() override;
  void on_report_error(vadro::quillmar::rsp_info_msg* info) override;
  void on_rsp_user_login(vadro::quillmar::rsp_info_msg* info,
                         vadro::quillmar::rsp_login_msg* login) override;
  void on_rsp_user_logout(vadro::quillmar::rsp_info_msg* info) override;
  void on_rsp_sub_md(vadro::quillmar::rsp_info_msg* info,
                     vadro::quillmar::rsp_sub_md_msg* sub) override;
  void on_depth_md(vadro::quillmar::depth_md_msg* md) override;

 private:
  vadro::quillmar::quillmar_tcp_api* api_;
  std::string user_;
  std::string password_;
  std::vector<std::string> products_;
  vadro::quillmar::SUB_MODE_TYPE mode_;
  static constexpr std::chrono::milliseconds BURST_GAP{1};

  std::atomic<long> updates_{0};
  std::atomic<clock::rep> first_ns_{0};
  std::atomic<clock::rep> last_ns_{0};
  // The callback thread's alone until destroy_api.
  clock::time_point last_end_{};       // when the latest callback returned
  clock::time_point burst_start_{};    // the latest burst's first update
  long before_burst_ = 0;              // updates before the latest burst
  long bursts_ = 0;
  std::atomic<bool> connected_once_{false};
};
