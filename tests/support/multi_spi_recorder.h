// A callback object for the multicast library's tests: writes each call
// down as one line of text, copied during the call (the message objects die
// with it), and lets the test thread wait for lines with a bounded wait.
// Lines:
//   "connected", "disconnected", "report_error <id> [<text>]",
//   "login <id> [<text>] null" or "login <id> [<text>] <user> <day> <time> <products...>",
//   "logout <id> [<text>]", "warning", "recover",
//   and, with depth lines switched on, "md <instrument> <last price>".
// Depth updates are also kept whole, as records of the getters' values.
// A hook, when set, runs on the calling thread after each line is written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quillmar_multi_api.h"
#include "tests/support/product_slots.h"

namespace vadro::test_support {

class multi_spi_recorder final : public quillmar::quillmar_multi_spi {
 public:
  using hook = std::function<void(const std::string& line)>;

  static constexpr std::chrono::milliseconds WAIT{5000};
  static constexpr std::size_t PRODUCTS_ROOM = 64;

  explicit multi_spi_recorder(bool md_lines = true) : md_lines_(md_lines) {}

  void on_connected() override { add("connected"); }
  void on_disconnected() override { add("disconnected"); }
  void on_report_error(const quillmar::rsp_info_msg* info) override {
    add("report_error " + info_text(info));
  }
  void on_rsp_user_login(const quillmar::rsp_info_msg* info,
                         const quillmar::rsp_login_msg* login) override {
    std::string line = "login " + info_text(info);
    if (login == nullptr) {
      line += " null";
    } else {
      line += std::string(" ") + login->get_user_name() + " " + login->get_trading_day() + " " +
              login->get_login_time();
      for (const std::string& p : read_product_slots(
               [&](char (*products)[11], int* count) { login->get_valid_products(products, count); },
               PRODUCTS_ROOM)) {
        line += " " + p;
      }
    }
    add(line);
  }
  void on_rsp_user_logout(const quillmar::rsp_info_msg* info) override {
    add("logout " + info_text(info));
  }
  void on_depth_md(const quillmar::depth_md_msg* md) override {
    char price[64];
    std::snprintf(price, sizeof price, "%.17g", md->get_last_price());
    const std::string line = std::string("md ") + md->get_instrument_id() + " " + price;
    hook h;
    {
      // The update and its line together: a waiter on either sees both.
      std::lock_guard lock(mutex_);
      mds_.push_back(md_text(md));
      if (md_lines_) {
        lines_.push_back(line);
        h = hook_;
      }
    }
    changed_.notify_all();
    if (h) h(line);
  }
  void on_multi_channel_warning() override { add("warning"); }
  void on_multi_channel_recover() override { add("recover"); }

  void set_hook(hook h) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(h);
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> lines_from(std::size_t from) const {
    std::lock_guard lock(mutex_);
    if (from >= lines_.size()) return {};
    return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  // Every depth update so far, each as the text of all its getters.
  std::vector<std::string> mds() const {
    std::lock_guard lock(mutex_);
    return mds_;
  }
  bool wait_mds(std::size_t n, std::chrono::milliseconds timeout = WAIT) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return mds_.size() >= n; });
  }
  bool wait_size(std::size_t n, std::chrono::milliseconds timeout = WAIT) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= n; });
  }
  // True once the line at index from or later equals line.
  bool wait_line(const std::string& line, std::size_t from = 0,
                 std::chrono::milliseconds timeout = WAIT) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i] == line) return true;
      }
      return false;
    });
  }

  // Every getter of md, in the interface's order, "%.17g" for doubles.
  static std::string md_text(const quillmar::depth_md_msg* md) {
    std::string s;
    auto text = [&s](const char* t) { s += std::string(t) + "|"; };
    auto num = [&s](double v) {
      char b[64];
      std::snprintf(b, sizeof b, "%.17g|", v);
      s += b;
    };
    text(md->get_trading_day());
    text(md->get_instrument_id());
    text(md->get_settlement_group_id());
    num(md->get_settlement_id());
    num(md->get_last_price());
    num(md->get_pre_settlement_price());
    num(md->get_pre_close_price());
    num(md->get_pre_open_interest());
    num(md->get_open_price());
    num(md->get_high_price());
    num(md->get_low_price());
    num(md->get_volume());
    num(md->get_turn_over());
    num(md->get_open_interest());
    num(md->get_close_price());
    num(md->get_settlement_price());
    num(md->get_upper_limit_price());
    num(md->get_lower_limit_price());
    num(md->get_pre_delta());
    num(md->get_curr_delta());
    text(md->get_update_time());
    num(md->get_update_msec());
    num(md->get_bid1_price());
    num(md->get_bid1_volume());
    num(md->get_ask1_price());
    num(md->get_ask1_volume());
    num(md->get_bid2_price());
    num(md->get_bid2_volume());
    num(md->get_ask2_price());
    num(md->get_ask2_volume());
    num(md->get_bid3_price());
    num(md->get_bid3_volume());
    num(md->get_ask3_price());
    num(md->get_ask3_volume());
    num(md->get_bid4_price());
    num(md->get_bid4_volume());
    num(md->get_ask4_price());
    num(md->get_ask4_volume());
    num(md->get_bid5_price());
    num(md->get_bid5_volume());
    num(md->get_ask5_price());
    num(md->get_ask5_volume());
    num(md->get_banding_upper_price());
    num(md->get_banding_lower_price());
    return s;
  }

 private:
  static std::string info_text(const quillmar::rsp_info_msg* info) {
    return std::to_string(info->get_error_id()) + " [" + info->get_error_msg() + "]";
  }

  void add(const std::string& line) {
    hook h;
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      h = hook_;
    }
    changed_.notify_all();
    if (h) h(line);
  }

  const bool md_lines_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::string> mds_;
  hook hook_;
};

}  // namespace vadro::test_support
