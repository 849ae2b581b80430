#include "frame/event/timer/timer_manager.h"

#include <cstdio>

#include "frame/event/timer/thread_timer.h"
#include "frame/event/timer/timer_clock.h"
#include "frame/log/xlog.h"

namespace vadro::event {

namespace {

// Bits of tick count covered below level k: 8 for level 1, then 6 more each.
constexpr uint32_t level_shift(uint32_t level) { return 8 + 6 * (level - 1); }

}  // namespace

timer_manager::timer_manager() : checktime_(timer_clock::now_ms()) {
  wheels_[0] = std::make_unique<timer_wheel>(WHEEL0_SIZE);
  for (uint32_t i = 1; i < WHEEL_NUM; ++i) wheels_[i] = std::make_unique<timer_wheel>(WHEELN_SIZE);
  readynodes_.init();
}

timer_manager::~timer_manager() {
  // A timer that outlives the wheel must not later unlink a freed node.
  auto free_list = [](timer_node_link& head) {
    while (!head.empty()) {
      timer_node_link* l = head.next;
      l->unlink();
      timer_node* node = timer_node::from_link(l);
      if (node->timer) node->timer->timernode_ = nullptr;
      delete node;
    }
  };
  for (auto& wheel : wheels_) {
    for (uint32_t i = 0; i < wheel->size; ++i) free_list(wheel->spokes[i]);
  }
  free_list(readynodes_);
}

timer_node* timer_manager::add_timer(uint32_t milsec, thread_timer* timer) {
  const uint64_t now = timer_clock::now_ms();
  auto* node = new timer_node{{nullptr, nullptr}, now + milsec, timer};
  // Counted from the last processed tick, not from the current spoke alone:
  // when this turn is late, the catch-up of the next scan would otherwise
  // fire the node early. Only whole ticks of lateness count, so an on-time
  // turn files exactly as by the interval.
  const uint64_t late = now > checktime_ ? (now - checktime_) / TICK_MS * TICK_MS : 0;
  add_timer_node(late + milsec, node);
  return node;
}

void timer_manager::remove_timer(timer_node* node) {
  if (node == nullptr) return;
  node->link.unlink();
  delete node;
}

void timer_manager::add_timer_node(uint64_t togo_ms, timer_node* node) {
  const uint64_t t = togo_ms / TICK_MS;
  timer_wheel* wheel;
  uint64_t spoke;
  if (t < WHEEL0_SIZE) {
    wheel = wheels_[0].get();
    spoke = wheel->spokeindex + t;
  } else {
    uint32_t level = 1;
    while (level < WHEEL_NUM - 1 && t >= (uint64_t{1} << level_shift(level + 1))) ++level;
    wheel = wheels_[level].get();
    // Spoke j-1 ahead is cascaded j periods of the level below from now, at
    // or before the deadline; the cascade re-files what is left.
    spoke = wheel->spokeindex + (t >> level_shift(level)) - 1;
  }
  wheel->spokes[spoke % wheel->size].push_back(&node->link);
}

void timer_manager::detect_timer_list() {
  const uint64_t now = timer_clock::now_ms();
  if (now > checktime_) {
    timer_wheel* wheel0 = wheels_[0].get();
    for (uint64_t n = (now - checktime_) / TICK_MS; n > 0; --n) {
      checktime_ += TICK_MS;
      readynodes_.splice_back(wheel0->spokes[wheel0->spokeindex]);
      if (++wheel0->spokeindex == WHEEL0_SIZE) {
        wheel0->spokeindex = 0;
        cascade(1);
      }
    }
  }
  do_timeout_callback();
}

void timer_manager::cascade(uint32_t wheelindex) {
  timer_wheel* wheel = wheels_[wheelindex].get();
  timer_node_link detached;
  detached.init();
  detached.splice_back(wheel->spokes[wheel->spokeindex]);
  ++wheel->spokeindex;

  const uint64_t now = timer_clock::now_ms();
  while (!detached.empty()) {
    timer_node_link* l = detached.next;
    l->unlink();
    timer_node* node = timer_node::from_link(l);
    // A clock behind checktime_ must not make the time still to go wrap.
    if (node->dead_time > now && node->dead_time > checktime_) {
      add_timer_node(node->dead_time - checktime_, node);
    } else {
      add_to_ready_node(node);
    }
  }

  if (wheel->spokeindex == wheel->size) {
    wheel->spokeindex = 0;
    if (wheelindex + 1 < WHEEL_NUM) cascade(wheelindex + 1);
  }
}

void timer_manager::do_timeout_callback() {
  // The successor is taken only after a callback returns, from the list's
  // head: a callback may stop, restart or destroy other timers, which takes
  // their nodes out of this list. The node in hand is detached first, so
  // nothing a callback does can reach it, and freed afterwards even when the
  // callback throws.
  while (!readynodes_.empty()) {
    timer_node_link* l = readynodes_.next;
    l->unlink();
    std::unique_ptr<timer_node> node(timer_node::from_link(l));
    node->timer->callback();
  }
}

void timer_manager::dump() {
  using log::xlog_impl;
  if ((log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) &
       log::XLOG_DEBUG) == 0) {
    return;
  }
  VADRO_LOG_DEBUG("timer_manager::%s ===== \n");
  xlog_impl* out = xlog_impl::get_instance();
  for (uint32_t w = 0; w < WHEEL_NUM; ++w) {
    const timer_wheel& wheel = *wheels_[w];
    out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG, "    wheel[%d].size[%u], spokeindex[%u]:\n",
              static_cast<int>(w), wheel.size, wheel.spokeindex);
    for (uint32_t i = 0; i < wheel.size; ++i) {
      timer_node_link& head = wheel.spokes[i];
      if (head.empty()) continue;
      out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG,
                "       spoke index[%d], addr[%p], next[%p], prev[%p]\n", static_cast<int>(i),
                static_cast<void*>(&head), static_cast<void*>(head.next),
                static_cast<void*>(head.prev));
      for (timer_node_link* l = head.next; l != &head; l = l->next) {
        const timer_node* node = timer_node::from_link(l);
        out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG,
                  "          node[%p], next[%p], prev[%p] interval[%u], dead_time[%lld]\n",
                  static_cast<const void*>(node), static_cast<void*>(l->next),
                  static_cast<void*>(l->prev), node->timer->interval(),
                  static_cast<long long>(node->dead_time));
      }
    }
  }
}

std::string timer_manager::wheel_to_string(int wheelindex) {
  if (wheelindex < 0 || wheelindex >= static_cast<int>(WHEEL_NUM)) return {};
  const timer_wheel& wheel = *wheels_[wheelindex];
  char buf[96];
  std::snprintf(buf, sizeof buf, "wheel:%d, size:%u, spokeindex:%u", wheelindex, wheel.size,
                wheel.spokeindex);
  std::string text = buf;
  text += " intervals{";
  for (uint32_t i = 0; i < wheel.size; ++i) {
    const timer_node_link& head = wheel.spokes[i];
    if (head.empty()) continue;
    text += '[';
    text += std::to_string(i);
    text += ':';
    for (const timer_node_link* l = head.next; l != &head; l = l->next) {
      text += ' ';
      text += std::to_string(timer_node::from_link(l)->timer->interval());
    }
    text += "] ";
  }
  text += '}';
  return text;
}

}  // namespace vadro::event
