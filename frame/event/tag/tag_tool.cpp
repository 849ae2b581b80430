#include "frame/event/tag/tag_tool.h"

#include <atomic>
#include <ctime>
#include <new>

#include "frame/datastruct/guid_manager.h"
#include "frame/event/tag/async_tagger.h"
#include "frame/event/tag/guid_tag_indicator.h"
#include "frame/event/tag/thread_tagger.h"
#include "frame/event/thread/base_service_thread.h"
#include "frame/log/xlog.h"
#include "frame/system/posix_thread.h"

namespace vadro::event {

namespace {

// This thread's tagger and the tool it belongs to (by a number never
// reused, so a new tool at an old address is not mistaken for the old one).
// Deleted when the thread ends.
struct thread_slot {
  thread_tagger* tagger = nullptr;
  uint64_t owner = 0;
  ~thread_slot() { delete tagger; }
  void reset(thread_tagger* t, uint64_t o) {
    delete tagger;
    tagger = t;
    owner = o;
  }
};

thread_local thread_slot ttd_;

std::atomic<uint64_t> tool_numbers{0};

uint64_t now_nano_sec() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t current_guid() { return datastruct::guid_manager::get_instance()->get_guid(); }

}  // namespace

class tag_tool::tag_tool_impl {
 public:
  tag_tool_impl() : async_tagger_(std::make_shared<async_tagger>()) {}
  ~tag_tool_impl() {
    enable_.store(false, std::memory_order_relaxed);
    async_tagger_->stop();
  }

  bool enabled() const { return enable_.load(std::memory_order_relaxed); }

  // Takes the tag when enabled; otherwise gives the context back at once.
  void tag(uint16_t tag_id, uint64_t guid, uint64_t nano_sec, tag_context* context) {
    if (!enabled()) {
      if (context != nullptr) context->destroy();
      return;
    }
    if (ttd_.owner != number_) [[unlikely]] {
      VADRO_LOG_DEBUG("tag_tool_impl::%s, register external_thread, thread_id[%d] tag_id[0X%04X]\n",
                      static_cast<int>(system::posix_thread::threadid()),
                      static_cast<unsigned>(tag_id));
      auto* tagger = new (std::nothrow) outer_thread_tagger(async_tagger_);
      if (tagger == nullptr) [[unlikely]] {  // out of memory: the tag is dropped
        if (context != nullptr) context->destroy();
        return;
      }
      ttd_.reset(tagger, number_);
    }
    ttd_.tagger->tag(tag_id, guid, nano_sec, context);
  }

  void register_tagger_thread(base_service_thread* thread) {
    std::weak_ptr<async_tagger> owner = async_tagger_;
    const uint64_t number = number_;
    thread->post([thread, owner, number] {
      auto alive = owner.lock();
      if (!alive || ttd_.owner == number) return;
      if (log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) &
          log::XLOG_DEBUG) {
        log::xlog_impl::get_instance()->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG,
                                             "tag_tool_impl::%s, thread[%d]\n",
                                             "do_register_tagger_thread",
                                             static_cast<int>(system::posix_thread::threadid()));
      }
      if (auto* tagger = new (std::nothrow) inner_thread_tagger(alive, thread->get_timer_manager())) {
        ttd_.reset(tagger, number);
      }
    });
  }

  std::atomic<bool> enable_{false};
  std::shared_ptr<async_tagger> async_tagger_;
  const uint64_t number_ = tool_numbers.fetch_add(1) + 1;
};

tag_tool::tag_tool() : impl_(std::make_unique<tag_tool_impl>()) {}
tag_tool::~tag_tool() = default;

void tag_tool::enable_raw_tag(const char* tag_dir, uint32_t interval_min) {
  impl_->async_tagger_->enable_raw_tag(tag_dir, interval_min);
}
void tag_tool::enable_statistic(const char* file) { impl_->async_tagger_->enable_statistic(file); }
void tag_tool::register_indicator(tag_indicator* indicator) {
  impl_->async_tagger_->register_indicator(indicator);
}
void tag_tool::register_stats_indicator(const char* name, uint16_t tag_begin, uint16_t tag_end) {
  impl_->async_tagger_->register_indicator(new guid_tag_indicator_tpl<>(name, tag_begin, tag_end));
}
void tag_tool::enable_nano_sec_timestamp() { impl_->async_tagger_->enable_nano_sec_timestamp(); }
void tag_tool::register_tagger_thread(base_service_thread* thread) {
  impl_->register_tagger_thread(thread);
}
void tag_tool::set_tag_thread_name(const char* name) {
  impl_->async_tagger_->set_tag_thread_name(name);
}

void tag_tool::start() {
  if (!impl_->async_tagger_->start()) {
    VADRO_LOG_ERROR("tag_tool::%s, the tag thread was started before\n");
    return;
  }
  impl_->enable_.store(true, std::memory_order_relaxed);
}
void tag_tool::pause() { impl_->enable_.store(false, std::memory_order_relaxed); }
void tag_tool::stop() { impl_->async_tagger_->stop(); }

// The enable flag is tested before the clock is read: a tool that is not
// started costs a load and a branch.
void tag_tool::tag(uint16_t tag_id) {
  if (impl_->enabled()) impl_->tag(tag_id, current_guid(), now_nano_sec(), nullptr);
}
void tag_tool::tag(uint16_t tag_id, uint64_t guid) {
  if (impl_->enabled()) impl_->tag(tag_id, guid, now_nano_sec(), nullptr);
}
void tag_tool::tag(uint16_t tag_id, uint64_t guid, uint64_t nano_sec) {
  impl_->tag(tag_id, guid, nano_sec, nullptr);
}
void tag_tool::tag_with_context(uint16_t tag_id, tag_context* context) {
  impl_->tag(tag_id, impl_->enabled() ? current_guid() : 0, impl_->enabled() ? now_nano_sec() : 0,
             context);
}
void tag_tool::tag_with_context(uint16_t tag_id, uint64_t guid, tag_context* context) {
  impl_->tag(tag_id, guid, impl_->enabled() ? now_nano_sec() : 0, context);
}
void tag_tool::tag_with_context(uint16_t tag_id, uint64_t guid, uint64_t nano_sec,
                                tag_context* context) {
  impl_->tag(tag_id, guid, nano_sec, context);
}

// The process's tool is built while the library loads.
namespace {
[[maybe_unused]] const tag_tool* const tool_at_load = tag_tool::get_instance();
}  // namespace

}  // namespace vadro::event
