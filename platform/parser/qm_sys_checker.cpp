#include "platform/parser/qm_sys_checker.h"

#include <algorithm>
#include <cstdint>

#include "frame/log/xlog.h"

namespace vadro::quillmar {

int SYS_CHECK_INTERVAL = 5000;

qm_sys_checker::qm_sys_checker(event::io_service_thread* thread, int system_init_interval)
    : thread_(thread), system_init_interval_(system_init_interval) {
  check_timer_.init(thread_->get_timer_manager(), static_cast<uint32_t>(SYS_CHECK_INTERVAL),
                    [this] { check_sys_status(); }, event::TIMER_CIRCLE);
  check_timer_.start();
}

qm_sys_checker::~qm_sys_checker() {
  check_timer_.stop();
  system_init_timer_.stop();
}

void qm_sys_checker::check_sys_status() {
  VADRO_LOG_DEBUG("qm_sys_checker::%s, sys_status[init_status:%d vadro_login_status:%d]\n",
                  sys_status_.init_status ? 1 : 0, sys_status_.vadro_login_status ? 1 : 0);
  if (!sys_status_.init_status || !sys_status_.vadro_login_status) return;
  VADRO_LOG_INFO("qm_sys_checker::%s. system ready!\n");
  check_timer_.stop();
  // In 64 bits: past about 49.7 days 32 bits would wrap to a short delay.
  const uint64_t seconds =
      system_init_interval_ > 0 ? static_cast<uint64_t>(system_init_interval_) : 0;
  const uint64_t ms = std::min<uint64_t>(seconds * 1000u, UINT32_MAX);
  // Without an action set by now there is nothing to run when it fires.
  system_init_timer_.init(thread_->get_timer_manager(), static_cast<uint32_t>(ms),
                          [ready = ready_callback_] {
                            if (ready) ready();
                          },
                          event::TIMER_ONCE);
  system_init_timer_.start();
}

}  // namespace vadro::quillmar
