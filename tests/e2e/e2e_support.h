// What the end-to-end tests share. They use the TCP library as an
// application does, through libquillmar_tcp_api.so and its public headers,
// against the simulated front; the library's own delays are real (about 3 s
// to the first connection, 4 s to a reconnection), so every wait is
// bounded and sized for a sanitizer build.
//
// recording_spi belongs to the test and must outlive the API object;
// api_owner owns the API object and frees it with destroy_api.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/field/message_fields.h"
#include "quillmar_tcp_api.h"

namespace vadro::quillmar::e2e {

using namespace std::chrono_literals;

// A (re)connection: 3 s, or 1 s + 3 s after a loss, plus room.
constexpr std::chrono::milliseconds CONNECT_WAIT{15000};
// An answer, or records already sent.
constexpr std::chrono::milliseconds ANSWER_WAIT{5000};

// A fresh directory under the temporary directory, removed with everything
// in it when the object goes.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole file; empty when it cannot be read.
std::string read_file(const std::string& path);
// Replaces the file's content; false when it cannot be written.
bool write_file(const std::string& path, std::string_view text);
// Polls until the file holds exactly text.
bool wait_file_text(const std::string& path, const std::string& text,
                    std::chrono::milliseconds timeout);
// The lines of text that contain every one of parts.
std::vector<std::string> lines_with(const std::string& text, const std::vector<std::string>& parts);

// Big-endian numbers at offset of raw bytes.
uint32_t be16_at(std::string_view bytes, std::size_t offset);
uint32_t be32_at(std::string_view bytes, std::size_t offset);
// A fixed-width text member of a wire record: up to its first zero byte.
std::string text_at(std::string_view bytes, std::size_t offset, std::size_t width);

// Depth records whose instrument ids take names in turn and whose volumes
// count up from first_volume: the test knows each record by its volume.
std::vector<depth_market_data_field> numbered_records(const std::vector<std::string>& names,
                                                      int first_volume, int count);

// One callback as the test saw it.
struct event {
  std::string kind;  // connected, disconnected, report_error, login, logout, sub
  int error_id = 0;
  std::string error_msg;
  bool has_message = false;  // the login or subscription message was not null
  std::string user;
  std::string trading_day;
  std::string login_time;
  std::vector<std::string> products;
};

struct md_record {
  std::string instrument;
  int volume = 0;
  bool operator==(const md_record&) const = default;
};

// Records every callback with its thread, and how many came after the test
// said the API object was destroyed.
class recording_spi final : public quillmar_tcp_spi {
 public:
  recording_spi();

  void on_connected() override;
  void on_disconnected() override;
  void on_report_error(rsp_info_msg* info) override;
  void on_rsp_user_login(rsp_info_msg* info, rsp_login_msg* login) override;
  void on_rsp_user_logout(rsp_info_msg* info) override;
  void on_rsp_sub_md(rsp_info_msg* info, rsp_sub_md_msg* sub) override;
  void on_depth_md(depth_md_msg* md) override;

  // The nth (from 1) event of kind.
  std::optional<event> wait_event(const std::string& kind, int nth,
                                  std::chrono::milliseconds timeout) const;
  std::vector<event> events() const;
  std::vector<std::string> kinds() const;
  bool wait_md(std::size_t count, std::chrono::milliseconds timeout) const;
  std::vector<md_record> md() const;
  std::size_t md_count() const;

  // From now on every callback is a late one.
  void mark_destroyed();
  int late_calls() const;
  // Every callback so far came on one thread, and not on the thread that
  // made this object.
  bool one_foreign_thread() const;
  int callback_count() const;

 private:
  void enter();
  void add(event e);

  const std::thread::id test_thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<event> events_;
  std::vector<md_record> md_;
  std::optional<std::thread::id> callback_thread_;
  bool mixed_threads_ = false;
  bool destroyed_ = false;
  int late_ = 0;
  int calls_ = 0;
};

// The API object of a flow directory, with spi registered; destroy (or the
// destructor) calls destroy_api and then marks spi destroyed.
class api_owner {
 public:
  api_owner(const std::string& flow_path, recording_spi* spi);
  ~api_owner() { destroy(); }
  api_owner(const api_owner&) = delete;
  api_owner& operator=(const api_owner&) = delete;

  quillmar_tcp_api* operator->() const { return api_; }
  void destroy();

 private:
  quillmar_tcp_api* api_;
  recording_spi* spi_;
};

// Registers the fronts, starts the API object and waits for the first
// on_connected; false when a front is refused or no connection comes.
bool start(api_owner& api, const std::vector<std::string>& fronts, recording_spi& spi);

}  // namespace vadro::quillmar::e2e
