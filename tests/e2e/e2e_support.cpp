#include "tests/e2e/e2e_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace vadro::quillmar::e2e {

temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillmar_e2e_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_file(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

bool wait_file_text(const std::string& path, const std::string& text,
                    std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (read_file(path) == text) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::vector<std::string> lines_with(const std::string& text,
                                    const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    bool all = true;
    for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
    if (all) out.push_back(line);
  }
  return out;
}

uint32_t be16_at(std::string_view bytes, std::size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
  return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

uint32_t be32_at(std::string_view bytes, std::size_t offset) {
  return be16_at(bytes, offset) << 16 | be16_at(bytes, offset + 2);
}

std::string text_at(std::string_view bytes, std::size_t offset, std::size_t width) {
  const std::string_view member = bytes.substr(offset, width);
  return std::string(member.substr(0, member.find('\0')));
}

std::vector<depth_market_data_field> numbered_records(const std::vector<std::string>& names,
                                                      int first_volume, int count) {
  std::vector<depth_market_data_field> out(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    depth_market_data_field& r = out[static_cast<std::size_t>(i)];
    r.instrument_id = names[static_cast<std::size_t>(i) % names.size()].c_str();
    r.volume = first_volume + i;
  }
  return out;
}

// ---- recording_spi

recording_spi::recording_spi() : test_thread_(std::this_thread::get_id()) {}

void recording_spi::enter() {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_;
  if (destroyed_) ++late_;
  if (!callback_thread_) callback_thread_ = me;
  if (*callback_thread_ != me || me == test_thread_) mixed_threads_ = true;
}

void recording_spi::add(event e) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(e));
  changed_.notify_all();
}

namespace {

event kind_event(const char* kind) {
  event e;
  e.kind = kind;
  return e;
}

event info_event(const char* kind, const rsp_info_msg* info) {
  event e = kind_event(kind);
  if (info != nullptr) {
    e.error_id = info->get_error_id();
    e.error_msg = info->get_error_msg();
  } else {
    e.error_id = -1000;
    e.error_msg = "<null info>";
  }
  return e;
}

// Shows up in a product list when the two calls disagree.
std::string count_mismatch(int counted, int copied) {
  return "<counted " + std::to_string(counted) + ", copied " + std::to_string(copied) + ">";
}

}  // namespace

void recording_spi::on_connected() {
  enter();
  add(kind_event("connected"));
}

void recording_spi::on_disconnected() {
  enter();
  add(kind_event("disconnected"));
}

void recording_spi::on_report_error(rsp_info_msg* info) {
  enter();
  add(info_event("report_error", info));
}

void recording_spi::on_rsp_user_login(rsp_info_msg* info, rsp_login_msg* login) {
  enter();
  event e = info_event("login", info);
  if (login != nullptr) {
    e.has_message = true;
    e.user = login->get_user_name();
    e.trading_day = login->get_trading_day();
    e.login_time = login->get_login_time();
    int count = -1;
    login->get_valid_products(nullptr, &count);
    if (count > 0) {
      // Exactly count slots: a write past them is a heap overflow.
      std::unique_ptr<char[][11]> slots(new char[static_cast<std::size_t>(count)][11]);
      int copied = -1;
      login->get_valid_products(slots.get(), &copied);
      for (int i = 0; i < copied && i < count; ++i) e.products.emplace_back(slots[i]);
      if (copied != count) e.products.push_back(count_mismatch(count, copied));
    }
  }
  add(std::move(e));
}

void recording_spi::on_rsp_user_logout(rsp_info_msg* info) {
  enter();
  add(info_event("logout", info));
}

void recording_spi::on_rsp_sub_md(rsp_info_msg* info, rsp_sub_md_msg* sub) {
  enter();
  event e = info_event("sub", info);
  if (sub != nullptr) {
    e.has_message = true;
    int count = -1;
    sub->get_sub_products(nullptr, &count);
    if (count > 0) {
      std::unique_ptr<char[][11]> slots(new char[static_cast<std::size_t>(count)][11]);
      int copied = -1;
      sub->get_sub_products(slots.get(), &copied);
      for (int i = 0; i < copied && i < count; ++i) e.products.emplace_back(slots[i]);
      if (copied != count) e.products.push_back(count_mismatch(count, copied));
    }
  }
  add(std::move(e));
}

void recording_spi::on_depth_md(depth_md_msg* md) {
  enter();
  md_record r{md->get_instrument_id(), md->get_volume()};
  std::lock_guard<std::mutex> lock(mutex_);
  md_.push_back(std::move(r));
  changed_.notify_all();
}

std::optional<event> recording_spi::wait_event(const std::string& kind, int nth,
                                               std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<event> found;
  changed_.wait_for(lock, timeout, [&] {
    int seen = 0;
    for (const event& e : events_) {
      if (e.kind == kind && ++seen == nth) {
        found = e;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<event> recording_spi::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<std::string> recording_spi::kinds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const event& e : events_) out.push_back(e.kind);
  return out;
}

bool recording_spi::wait_md(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return md_.size() >= count; });
}

std::vector<md_record> recording_spi::md() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return md_;
}

std::size_t recording_spi::md_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return md_.size();
}

void recording_spi::mark_destroyed() {
  std::lock_guard<std::mutex> lock(mutex_);
  destroyed_ = true;
}

int recording_spi::late_calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return late_;
}

bool recording_spi::one_foreign_thread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !mixed_threads_;
}

int recording_spi::callback_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// ---- api_owner

api_owner::api_owner(const std::string& flow_path, recording_spi* spi)
    : api_(quillmar_tcp_api::create(flow_path.c_str())), spi_(spi) {
  api_->register_spi(spi_);
}

void api_owner::destroy() {
  if (api_ == nullptr) return;
  api_->destroy_api();
  api_ = nullptr;
  spi_->mark_destroyed();
}

bool start(api_owner& api, const std::vector<std::string>& fronts, recording_spi& spi) {
  for (const std::string& f : fronts) {
    if (api->register_front(f.c_str()) != 0) return false;
  }
  api->init();
  return spi.wait_event("connected", 1, CONNECT_WAIT).has_value();
}

}  // namespace vadro::quillmar::e2e
