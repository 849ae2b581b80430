#include "multi_api/vadro_multi/vadro_multi_suber.h"

#include <cstring>
#include <utility>

#include "frame/event/timer/timer_clock.h"
#include "frame/log/xlog.h"

namespace vadro::quillmar {

vadro_multi_suber::vadro_multi_suber(event::io_service_thread* thread, qmm_md_flow* md_flow,
                                     const multi_suber_settings& settings)
    : thread_(thread), md_flow_(md_flow), settings_(settings) {
  check_timer_.init(thread_->get_timer_manager(), settings_.check_interval_ms,
                    [this] { do_check_multi_channel(); }, event::TIMER_CIRCLE);
  report_timer_.init(thread_->get_timer_manager(), 0, [this] { do_report_multi_channel(); },
                     event::TIMER_CIRCLE);
  std::weak_ptr<char> alive = alive_;
  thread_->register_stop_in_thread_func([this, alive] {
    if (!alive.expired()) stop_in_thread();
  });
}

vadro_multi_suber::~vadro_multi_suber() { stop_vadro_multi(); }

bool vadro_multi_suber::is_multi_address(const std::string& announced) {
  const std::size_t scheme_len = std::strlen(MULTI_SCHEME);
  return announced.size() > scheme_len && announced.compare(0, scheme_len, MULTI_SCHEME) == 0;
}

std::string vadro_multi_suber::channel_address(const std::string& announced,
                                               const char* host_ip) const {
  if (host_ip == nullptr || host_ip[0] == '\0') return announced;
  // A group that names its interface already keeps it.
  if (announced.find('@') != std::string::npos) {
    VADRO_LOG_WARNING("vadro_multi_suber::%s, addr[%s] not rewritten for host_ip[%s], used as sent\n",
                      announced.c_str(), host_ip);
    return announced;
  }
  const std::size_t scheme_len = std::strlen(MULTI_SCHEME);
  return std::string(MULTI_SCHEME) + host_ip + "@" + announced.substr(scheme_len);
}

void vadro_multi_suber::register_multi_address(const multi_address_field& f,
                                               const char* host_ip) {
  const std::string announced(f.multi_address.get_value(), f.multi_address.length());
  // A channel's requester would connect to any address it is given: a
  // tcp:// one would be read as exchange packets.
  if (!is_multi_address(announced)) {
    VADRO_LOG_WARNING("vadro_multi_suber::%s, refused addr[%s]: not a multi:// group\n",
                      announced.c_str());
    return;
  }
  const std::string addr = channel_address(announced, host_ip);
  if (multi_addrs_.count(addr) != 0) {
    VADRO_LOG_WARNING("vadro_multi_suber::%s, addr[%s] already register!\n", addr.c_str());
    return;
  }
  multi_addrs_.insert(addr);
  auto channel = std::make_unique<vadro_multi_channel>(thread_, settings_.channel);
  channel->set_callback([this](vadro_zmt_decoder* d) { return on_inc_md(d); });
  vadro_multi_channel* made = channel.get();
  multi_channels_.push_back(std::move(channel));
  made->register_multi_address(addr, f.source);
}

void vadro_multi_suber::start_check_mchannel() {
  VADRO_LOG_DEBUG("vadro_multi_suber::%s\n");
  checking_ = true;
  check_timer_.start();
}

void vadro_multi_suber::set_report_interval(int seconds) {
  VADRO_LOG_DEBUG("vadro_multi_suber::%s, interval[%ds]\n", seconds);
  if (seconds <= 0) {
    // A period of 0 would report on every wheel tick; a negative one would
    // wrap to weeks.
    VADRO_LOG_WARNING("vadro_multi_suber::%s, interval[%ds] is no period, no channel reports\n",
                      seconds);
    report_timer_.stop();
    return;
  }
  const uint64_t ms = static_cast<uint64_t>(seconds) * 1000;
  report_timer_.interval(ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms));
  report_timer_.start();
}

void vadro_multi_suber::stop_vadro_multi() {
  VADRO_LOG_INFO("vadro_multi_suber::%s\n");
  checking_ = false;
  check_timer_.stop();
  report_timer_.stop();
  // Each channel stops its timer and deletes its requester; what they had
  // queued on the loop then does nothing.
  std::vector<std::unique_ptr<vadro_multi_channel>> gone;
  gone.swap(multi_channels_);
  gone.clear();
  multi_addrs_.clear();
  mode_.reset();
}

bool vadro_multi_suber::on_inc_md(vadro_zmt_decoder* d) { return md_flow_->add(d); }

void vadro_multi_suber::on_flow_doubt(const char* why) {
  // Before the checks start there is no stream to doubt; without a channel
  // nothing comes by multicast.
  if (multi_channels_.empty() || !checking_) return;
  if (mode_.on_doubt() == delivery_mode::step::to_tcp) switch_to_tcp_mode(why);
}

void vadro_multi_suber::do_check_multi_channel() {
  if (multi_channels_.empty()) return;
  // The channels that carried the stream's data decide; until one has
  // (a quiet market at login), all of them.
  bool carried = false;
  for (const auto& c : multi_channels_) carried = carried || c->carried_stream();
  // Read as of now: the channels' own checks may run just before or after
  // this one.
  const uint64_t now = event::timer_clock::now_ms();
  bool ready = false;
  for (const auto& c : multi_channels_) {
    if (c->active_at(now) && (!carried || c->carried_stream())) {
      ready = true;
      break;
    }
  }
  VADRO_LOG_TRACE("vadro_multi_suber::%s, multi_ready[%d]\n", ready ? 1 : 0);
  const bool was_multicast = mode_.multicast();
  const char* why = "";
  switch (mode_.on_check(ready, md_flow_->in_doubt(), why)) {
    case delivery_mode::step::to_tcp:
      switch_to_tcp_mode(why);
      // A stop reached from the warning callback has ended it all.
      if (mode_.multicast()) return;
      break;
    case delivery_mode::step::to_multicast:
      VADRO_LOG_DEBUG("vadro_multi_suber::%s, recover_check_count[%d]\n", mode_.recover_count());
      switch_to_multi_mode();
      return;
    case delivery_mode::step::none:
      if (was_multicast) return;
      break;
  }
  VADRO_LOG_DEBUG("vadro_multi_suber::%s, recover_check_count[%d]\n", mode_.recover_count());
}

void vadro_multi_suber::switch_to_tcp_mode(const char* why) {
  VADRO_LOG_INFO("vadro_multi_suber::%s, %s\n", why);
  multi_warn_cb_();
}

void vadro_multi_suber::switch_to_multi_mode() {
  VADRO_LOG_INFO("vadro_multi_suber::%s\n");
  multi_recover_cb_();
}

void vadro_multi_suber::do_report_multi_channel() {
  // By index: a callback that stops the set empties the list.
  for (std::size_t i = 0; i < multi_channels_.size(); ++i) {
    const vadro_multi_channel* c = multi_channels_[i].get();
    multi_channel_status_field record{};
    record.multi_address.set_value(c->get_addr().c_str());
    record.channel_status = c->is_active() ? ACTIVE : INACTIVE;
    record.recv_count = static_cast<int32_t>(c->get_recv_count());
    record.last_seqno = static_cast<int32_t>(c->get_last_seqno());
    channel_status_cb_(record);
  }
}

}  // namespace vadro::quillmar
