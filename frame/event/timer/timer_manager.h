// The timing wheel of one loop thread: five levels with a 10 ms tick (256
// spokes on level 0, 64 on each of levels 1 to 4). The loop calls
// detect_timer_list() once per turn; due timers' callbacks run from there.
//
// The manager owns its levels and every node filed in them or waiting in the
// ready list; thread_timers belong to their users and point at their pending
// node. Used by one thread only: the loop thread, or the building thread
// before the loop starts. Every timer must be destroyed (or stopped) before
// the wheel it runs on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frame/event/timer/timer_node.h"
#include "frame/event/timer/timer_wheel.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::event {

class timer_manager : private pattern::noncopyable {
 public:
  static constexpr uint32_t TICK_MS = 10;
  static constexpr uint32_t WHEEL_NUM = 5;
  static constexpr uint32_t WHEEL0_SIZE = 256;  // 2^8 spokes
  static constexpr uint32_t WHEELN_SIZE = 64;   // 2^6 spokes on each higher level

  timer_manager();
  // Frees every node still filed; never touches a thread_timer.
  virtual ~timer_manager();

  // Writes the wheel's content to the log when its debug level is on.
  virtual void dump();
  // Level wheelindex (0 to 4) as text; any other index gives "".
  virtual std::string wheel_to_string(int wheelindex);

  // Files a new node of timer due milsec ms from now and returns it.
  timer_node* add_timer(uint32_t milsec, thread_timer* timer);
  // Unlinks node from the spoke or ready list that holds it and frees it.
  // Needs no wheel: it only touches the node and its neighbours. Null: nothing.
  static void remove_timer(timer_node* node);
  // Processes the ticks elapsed since the last one processed, then runs the
  // callbacks of the timers that fell due.
  void detect_timer_list();

 private:
  // Files node togo_ms after the tick checktime_.
  void add_timer_node(uint64_t togo_ms, timer_node* node);
  void cascade(uint32_t wheelindex);
  void add_to_ready_node(timer_node* node) { readynodes_.push_back(&node->link); }
  void do_timeout_callback();

  uint64_t checktime_;  // the last tick processed; advances in steps of TICK_MS
  std::unique_ptr<timer_wheel> wheels_[WHEEL_NUM];
  timer_node_link readynodes_;
};

}  // namespace vadro::event
