#include "frame/event/tag/async_tagger.h"

#include <sys/prctl.h>

#include <exception>
#include <future>

#include "frame/log/xlog.h"
#include "frame/system/posix_thread.h"

namespace vadro::event {

async_tagger::async_tagger() {
  thread_.set_name("tag");
  thread_.register_event_func(TAG_FLUSH_EVENT,
                              [this](void* data) { flush_cache(static_cast<tag_cache*>(data)); });
  trb_manager_.set_flush_callback([this](tag_ring_buffer* ring) { flush_ring(ring); });
  timer_.init(thread_.get_timer_manager(), RING_FLUSH_MS, [this] { trb_manager_.do_flush(); },
              TIMER_CIRCLE);
}

async_tagger::~async_tagger() { stop(); }

// Before the tag thread runs, and after it has ended, the caller is the only
// one touching the sinks and the wheel; while it runs, the work goes to it.
template <class F>
void async_tagger::in_tag_thread(F&& f) {
  if (thread_.get_service()->may_touch_directly()) {
    f();
    return;
  }
  std::promise<void> done;
  thread_.post([&f, &done] {
    try {
      f();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

void async_tagger::enable_raw_tag(const char* tag_dir, uint32_t interval_min) {
  in_tag_thread([&] {
    if (!tag_writer_) {
      tag_writer_ = std::make_unique<tag_writer>(thread_.get_timer_manager(), tag_dir, interval_min);
    }
  });
}

void async_tagger::enable_statistic(const char* file) {
  in_tag_thread([&] {
    if (!tag_statistic_) tag_statistic_ = std::make_unique<tag_statistic>(thread_.get_timer_manager());
    tag_statistic_->set_file(file);
  });
}

void async_tagger::register_indicator(tag_indicator* indicator) {
  in_tag_thread([&] {
    if (!tag_statistic_) tag_statistic_ = std::make_unique<tag_statistic>(thread_.get_timer_manager());
    tag_statistic_->register_indicator(indicator);
  });
}

void async_tagger::enable_nano_sec_timestamp() {
  in_tag_thread([&] {
    if (tag_writer_) tag_writer_->set_nano_sec_timestamp();
    if (tag_statistic_) tag_statistic_->set_nano_sec_timestamp();
  });
}

void async_tagger::set_tag_thread_name(const char* name) {
  std::string copy = name != nullptr ? name : "";
  // Before start() the step waits in the queue for the tag thread. stop()
  // runs what is left there on its own caller, which is not to be renamed:
  // the step then does nothing.
  thread_.post([this, copy] {
    const auto me = static_cast<uint32_t>(system::posix_thread::sys_threadid());
    if (thread_.get_sys_thread_id() != me) return;
    const int res = prctl(PR_SET_NAME, copy.c_str());
    if (log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) & log::XLOG_INFO) {
      log::xlog_impl::get_instance()->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_INFO,
                                           "set_tag_thread_name tag_thread_name:%s res:%d\n",
                                           copy.c_str(), res);
    }
  });
}

bool async_tagger::start() {
  if (started_) return false;
  // The wheel is still the caller's until the thread runs.
  timer_.start();
  thread_.start(LOOP_WAIT_MS);
  started_ = true;
  return true;
}

void async_tagger::stop() {
  if (started_ && !stopped_) {
    thread_.stop();
    thread_.join();
    stopped_ = true;
  }
  // The tag thread has ended (or never ran): this thread is now the only
  // reader. Write out what was queued, then what is in the rings.
  timer_.stop();
  event_service* service = thread_.get_service();
  do {
    service->do_run_one(0);
  } while (service->has_task());
  trb_manager_.do_flush();
  tag_writer_.reset();
  tag_statistic_.reset();
}

void async_tagger::flush_cache(tag_cache* cache) {
  const bool raw = tag_writer_ && tag_writer_->init_file();
  const bool stats = tag_statistic_ && tag_statistic_->is_open();
  if (raw) {
    for (uint16_t i = 0; i < cache->index_; ++i) tag_writer_->write(cache->tags_[i]);
    tag_writer_->flush();
  }
  if (stats) {
    for (uint16_t i = 0; i < cache->index_; ++i) tag_statistic_->add_tag(cache->tags_[i]);
  }
  cache->destroy_contexts();
  tc_manager_.put(cache);
}

void async_tagger::flush_ring(tag_ring_buffer* ring) {
  if (tag_statistic_) {
    const bool raw = tag_writer_ && tag_writer_->init_file();
    const bool stats = tag_statistic_->is_open();
    ring->drain([&](tag& t) {
      if (raw) tag_writer_->write(t);
      if (stats) tag_statistic_->add_tag(t);
      if (t.context != nullptr) t.context->destroy();
    });
    if (raw) tag_writer_->flush();
    return;
  }
  if (!tag_writer_) return;  // the tags wait for a sink
  if (!tag_writer_->init_file()) return;
  ring->drain([this](tag& t) {
    tag_writer_->write(t);
    if (t.context != nullptr) t.context->destroy();
  });
  tag_writer_->flush();
}

}  // namespace vadro::event
