// The rings of the unregistered threads. A producer thread adds its new ring
// under buffer_mutex_ (the only lock of the tool); the tag thread moves new
// rings to its own list, drains them through the flush callback and frees
// those whose thread has ended once they are empty.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "frame/event/tag/tag_ring_buffer.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::event {

class tag_ring_buffers_manager : private pattern::noncopyable {
 public:
  using flush_callback = std::function<void(tag_ring_buffer*)>;

  // Frees the rings whose thread has ended, destroying the contexts of tags
  // still in them; rings of live threads are theirs.
  ~tag_ring_buffers_manager();

  void set_flush_callback(const flush_callback& cb) { cb_ = std::make_unique<flush_callback>(cb); }
  // Producer thread, once per ring.
  void add(tag_ring_buffer* ring);
  // The ring reader (the tag thread, or the thread that stopped it): takes
  // the new rings, frees ended empty ones and drains the rest.
  void do_flush();

 private:
  std::vector<tag_ring_buffer*> starting_tag_buffers_;
  std::vector<tag_ring_buffer*> async_running_tag_buffers_;
  std::mutex buffer_mutex_;
  std::unique_ptr<flush_callback> cb_;
};

}  // namespace vadro::event
