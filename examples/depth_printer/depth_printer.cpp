#include "depth_printer.h"

#include <cfloat>
#include <cstdio>
#include <utility>

using namespace vadro::quillmar;

namespace {

// The price as text in buf; the library marks a missing price with DBL_MAX.
const char* price_text(double price, char (&buf)[32]) {
  if (price == DBL_MAX) return "-";
  std::snprintf(buf, sizeof buf, "%.4f", price);
  return buf;
}

}  // namespace

depth_printer::depth_printer(quillmar_tcp_api* api, std::string user, std::string password,
                             std::vector<std::string> products, SUB_MODE_TYPE mode)
    : api_(api),
      user_(std::move(user)),
      password_(std::move(password)),
      products_(std::move(products)),
      mode_(mode) {}

void depth_printer::on_connected() {
  connected_once_.store(true, std::memory_order_relaxed);
  std::printf("connected; logging in as %s\n", user_.c_str());
  // An empty host mask reports the first local address.
  api_->req_user_login(user_.c_str(), password_.c_str(), "");
}

void depth_printer::on_disconnected() {
  std::printf("disconnected; the library reconnects\n");
}

void depth_printer::on_report_error(rsp_info_msg* info) {
  std::printf("front reported error %d: %s\n", info->get_error_id(), info->get_error_msg());
}

void depth_printer::on_rsp_user_login(rsp_info_msg* info, rsp_login_msg* login) {
  if (login == nullptr || info->get_error_id() != 0) {
    std::printf("login failed, error %d: %s\n", info->get_error_id(), info->get_error_msg());
    return;
  }
  std::printf("logged in as %s, trading day %s, login time %s\n", login->get_user_name(),
              login->get_trading_day(), login->get_login_time());
  std::vector<char*> ids;
  std::string names;
  for (std::string& p : products_) {
    ids.push_back(p.data());
    names += ' ';
    names += p;
  }
  std::printf("subscribing to%s\n", names.c_str());
  api_->req_subscribe_md(ids.data(), static_cast<int>(ids.size()), mode_);
}

void depth_printer::on_rsp_user_logout(rsp_info_msg* info) {
  std::printf("logged out, error %d: %s\n", info->get_error_id(), info->get_error_msg());
}

void depth_printer::on_rsp_sub_md(rsp_info_msg* info, rsp_sub_md_msg* sub) {
  if (sub == nullptr || info->get_error_id() != 0)
    std::printf("subscription failed, error %d: %s\n", info->get_error_id(),
                info->get_error_msg());
  else
    std::printf("subscribed\n");
}

// One line: instrument, update time, last price, volume, best bid and ask
// with their volumes, and the number of updates so far.
void depth_printer::on_depth_md(depth_md_msg* md) {
  const long n = updates_.fetch_add(1, std::memory_order_relaxed) + 1;
  const clock::time_point at = clock::now();
  const clock::rep now = at.time_since_epoch().count();
  if (n == 1) first_ns_.store(now, std::memory_order_relaxed);
  last_ns_.store(now, std::memory_order_relaxed);
  if (n == 1 || at - last_end_ > BURST_GAP) {
    ++bursts_;
    burst_start_ = at;
    before_burst_ = n - 1;
  }
  char last[32];
  char bid[32];
  char ask[32];
  std::printf("%-10s %s.%03d last %s vol %d bid %s x %d ask %s x %d #%ld\n",
              md->get_instrument_id(), md->get_update_time(), md->get_update_msec(),
              price_text(md->get_last_price(), last), md->get_volume(),
              price_text(md->get_bid1_price(), bid), md->get_bid1_volume(),
              price_text(md->get_ask1_price(), ask), md->get_ask1_volume(), n);
  last_end_ = clock::now();
}

double depth_printer::rate() const {
  using seconds = std::chrono::duration<double>;
  const long n = updates();
  if (n < 2) return -1;
  if (bursts_ > 1) {
    const double span = seconds(burst_start_ - first_update()).count();
    return span > 0 ? static_cast<double>(before_burst_) / span : -1;
  }
  const double span = seconds(last_update() - first_update()).count();
  return span > 0 ? static_cast<double>(n - 1) / span : -1;
}
