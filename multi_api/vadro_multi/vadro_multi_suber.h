// The multicast channel set of one API object: one channel per multicast
// address the front announces, every market-data packet of every channel
// fed into the sequencing flow, and the choice between multicast and TCP
// delivery (delivery_mode). A check every second (from the end of a
// snapshot): when no channel is live the set switches to TCP mode and
// raises the warning callback; so it does at once when the flow enters
// doubt (the multicast copies cannot settle the stream). A channel is
// live while it is active (packets of any kind, heartbeats too) and it
// carried the stream's data since it was made; until some channel has, any
// active channel is live. So a group that only ever sends heartbeats does
// not hold the client on multicast while the data is missing, and a quiet
// market whose groups send heartbeats stays on multicast. After five consecutive checks at which a channel carries the
// stream and the flow has no doubt it switches back and raises the recover
// callback; any other check in between starts the five over. Each switch
// to TCP is logged with its reason. On the front's request it reports
// every channel's status at a fixed interval.
//
// Owns its channels; the thread and the flow belong to the API object.
// Everything runs on the thread's loop ("api"), and the thread's stop hook
// stops the set there. The three callbacks must be set before the thread
// runs: an empty one throws std::bad_function_call when it is due.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame/event/thread/io_service_thread.h"
#include "frame/event/timer/thread_timer.h"
#include "multi_api/flow/qmm_md_flow.h"
#include "multi_api/vadro_multi/delivery_mode.h"
#include "multi_api/vadro_multi/vadro_multi_channel.h"
#include "platform/field/message_fields.h"

namespace vadro::quillmar {

// The set's timings; the client uses the defaults, tests shorten them.
struct multi_suber_settings {
  uint32_t check_interval_ms = 1000;
  multi_channel_settings channel;
};

class vadro_multi_suber {
 public:
  using channel_status_function = std::function<void(const multi_channel_status_field&)>;
  using multi_warning_function = std::function<void()>;
  using multi_recover_function = std::function<void()>;

  // Consecutive live checks that end TCP mode.
  static constexpr int RECOVER_CHECKS = delivery_mode::RECOVER_CHECKS;
  // The scheme whose 8 characters the interface rewrite replaces.
  static constexpr const char* MULTI_SCHEME = "multi://";

  // Registers the stop hook with the thread. Neither pointer is owned.
  vadro_multi_suber(event::io_service_thread* thread, qmm_md_flow* md_flow,
                    const multi_suber_settings& settings = multi_suber_settings{});
  ~vadro_multi_suber();
  vadro_multi_suber(const vadro_multi_suber&) = delete;
  vadro_multi_suber& operator=(const vadro_multi_suber&) = delete;

  // status: one record per channel per report; warning: every channel went
  // silent (TCP mode begins); recover: a channel is live again.
  void set_channel_status_callback(const channel_status_function& status,
                                   const multi_warning_function& warning,
                                   const multi_recover_function& recover) {
    channel_status_cb_ = status;
    multi_warn_cb_ = warning;
    multi_recover_cb_ = recover;
  }

  // Opens a channel for one announced address. Only "multi://" addresses
  // with a group are taken; any other is refused (WARNING). With host_ip
  // (the login's interface address) set, "multi://G" becomes
  // "multi://<host_ip>@G" so that the group is joined on that interface; an
  // address that names its interface already is used as sent (WARNING). A
  // repeated address is refused (WARNING).
  void register_multi_address(const multi_address_field& f, const char* host_ip);
  // (Re)starts the checks; the first one runs an interval later.
  void start_check_mchannel();
  // Reports every `seconds` seconds from now, replacing an earlier period;
  // 0 or less stops the reports (WARNING).
  void set_report_interval(int seconds);
  // Back to the constructed state: timers stopped, channels deleted,
  // multicast mode, no callback.
  void stop_vadro_multi();
  void stop_in_thread() { stop_vadro_multi(); }

  // True in multicast mode.
  bool is_active() const { return mode_.multicast(); }
  // Every channel's market-data packet, in either mode: true when it
  // carried the stream.
  bool on_inc_md(vadro_zmt_decoder* d);
  // The flow entered doubt: TCP mode at once, unless already.
  void on_flow_doubt(const char* why);

  const std::vector<std::unique_ptr<vadro_multi_channel>>& channels() const {
    return multi_channels_;
  }
  int recover_check_count() const { return mode_.recover_count(); }

 private:
  friend struct vadro_multi_suber_test_access;

  // "multi://" and something after it.
  static bool is_multi_address(const std::string& announced);
  // The text the channel is given for an announced multi:// address.
  std::string channel_address(const std::string& announced, const char* host_ip) const;
  void do_check_multi_channel();
  void switch_to_tcp_mode(const char* why);
  void switch_to_multi_mode();
  void do_report_multi_channel();

  event::io_service_thread* thread_;
  qmm_md_flow* md_flow_;
  multi_suber_settings settings_;
  std::set<std::string> multi_addrs_;
  std::vector<std::unique_ptr<vadro_multi_channel>> multi_channels_;
  channel_status_function channel_status_cb_;
  multi_warning_function multi_warn_cb_;
  multi_recover_function multi_recover_cb_;
  delivery_mode mode_;
  // From the snapshot's end until the stop: the checks run.
  bool checking_ = false;
  event::thread_timer report_timer_;
  event::thread_timer check_timer_;
  // The thread's stop hook holds a weak copy: nothing runs once the set is
  // gone.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace vadro::quillmar
