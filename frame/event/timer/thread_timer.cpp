#include "frame/event/timer/thread_timer.h"

#include "frame/datastruct/guid_manager.h"
#include "frame/event/timer/timer_manager.h"
#include "frame/log/xlog.h"

namespace vadro::event {

thread_timer::~thread_timer() {
  // A wheel must never keep a node whose timer is gone.
  timer_manager::remove_timer(timernode_);
}

bool thread_timer::start() {
  if (owner_ == nullptr) {
    VADRO_LOG_ERROR("thread_timer::%s, timer[%p] has no owner, not started\n",
                    static_cast<void*>(this));
    return false;
  }
  stop();
  status_ = WAITING;
  timernode_ = owner_->add_timer(dwinterval_, this);
  return timernode_ != nullptr;
}

void thread_timer::stop() {
  status_ = USER_CANCLE;
  if (timernode_ != nullptr) {
    timer_manager::remove_timer(timernode_);
    timernode_ = nullptr;
  }
}

void thread_timer::callback() {
  timernode_ = nullptr;  // the wheel is consuming the node
  if (type_ == TIMER_CIRCLE) {
    start();
  } else {
    status_ = TIME_OUT;
  }
  datastruct::guid_manager* guids = datastruct::guid_manager::get_instance();
  guids->set_guid(guids->create_guid());
  // Last: the callback may destroy this timer, e.g. by deleting its holder.
  callback_();
}

}  // namespace vadro::event
