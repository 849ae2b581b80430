// One pending expiry on a timing wheel, and the circular doubly linked list
// with a sentinel link in which every spoke and the ready list keep nodes.
//
// The wheel (timer_manager) allocates and frees the nodes; a thread_timer only
// points at its pending node. An empty list is a sentinel linked to itself.
#pragma once

#include <cstdint>

namespace vadro::event {

class thread_timer;

struct timer_node_link {
  timer_node_link* prev;
  timer_node_link* next;

  // Makes this link an empty list's sentinel.
  void init() { prev = next = this; }
  bool empty() const { return next == this; }

  // Appends link at the end of the list headed by this sentinel.
  void push_back(timer_node_link* link) {
    link->prev = prev;
    link->next = this;
    prev->next = link;
    prev = link;
  }

  // Takes this link out of whatever list holds it; it is left self-linked, so
  // a second unlink is harmless.
  void unlink() {
    prev->next = next;
    next->prev = prev;
    init();
  }

  // Moves every link of the list headed by sentinel other, in order, to the
  // end of this list; other is left empty. Constant time.
  void splice_back(timer_node_link& other) {
    if (other.empty()) return;
    timer_node_link* first = other.next;
    timer_node_link* last = other.prev;
    first->prev = prev;
    prev->next = first;
    last->next = this;
    prev = last;
    other.init();
  }
};

struct timer_node {
  timer_node_link link;  // first, so a node is a link
  uint64_t dead_time;    // absolute expiry, milliseconds of timer_clock
  thread_timer* timer;

  static timer_node* from_link(timer_node_link* l) { return reinterpret_cast<timer_node*>(l); }
  static const timer_node* from_link(const timer_node_link* l) {
    return reinterpret_cast<const timer_node*>(l);
  }
};

}  // namespace vadro::event
