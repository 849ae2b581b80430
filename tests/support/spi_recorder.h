// A callback object for the TCP library's tests: writes each call down as one
// line of text, copied during the call (the message objects die with it),
// with the thread that made it, and lets the test thread wait for lines with
// a bounded wait. Lines:
//   "connected", "disconnected", "report_error <id> [<text>]",
//   "login <id> [<text>] null" or "login <id> [<text>] <user> <day> <time> <products...>",
//   "logout <id> [<text>]", "sub <id> [<text>] null" or "sub <id> [<text>] <products...>",
//   "md <instrument>".
// A hook, when set, runs on the calling thread after each line is written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quillmar_tcp_api.h"
#include "tests/support/product_slots.h"

namespace vadro::test_support {

class spi_recorder final : public quillmar::quillmar_tcp_spi {
 public:
  using hook = std::function<void(const std::string& line)>;

  static constexpr std::chrono::milliseconds WAIT{5000};
  // Slots the product arrays are read with: more than any test pushes.
  static constexpr std::size_t PRODUCTS_ROOM = 64;

  void on_connected() override { add("connected"); }
  void on_disconnected() override { add("disconnected"); }
  void on_report_error(quillmar::rsp_info_msg* info) override {
    add("report_error " + info_text(info));
  }
  void on_rsp_user_login(quillmar::rsp_info_msg* info, quillmar::rsp_login_msg* login) override {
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
  void on_rsp_user_logout(quillmar::rsp_info_msg* info) override {
    add("logout " + info_text(info));
  }
  void on_rsp_sub_md(quillmar::rsp_info_msg* info, quillmar::rsp_sub_md_msg* sub) override {
    std::string line = "sub " + info_text(info);
    if (sub == nullptr) {
      line += " null";
    } else {
      for (const std::string& p : read_product_slots(
               [&](char (*products)[11], int* count) { sub->get_sub_products(products, count); },
               PRODUCTS_ROOM)) {
        line += " " + p;
      }
    }
    add(line);
  }
  void on_depth_md(quillmar::depth_md_msg* md) override {
    add(std::string("md ") + md->get_instrument_id());
  }

  void set_hook(hook h) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(h);
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  // Lines from index from on (fewer when there are not that many).
  std::vector<std::string> lines_from(std::size_t from) const {
    std::lock_guard lock(mutex_);
    if (from >= lines_.size()) return {};
    return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

  // True once at least n lines were written.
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

 private:
  static std::string info_text(quillmar::rsp_info_msg* info) {
    return std::to_string(info->get_error_id()) + " [" + info->get_error_msg() + "]";
  }

  void add(const std::string& line) {
    hook h;
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      threads_.push_back(std::this_thread::get_id());
      h = hook_;
    }
    changed_.notify_all();
    if (h) h(line);
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::thread::id> threads_;
  hook hook_;
};

}  // namespace vadro::test_support
