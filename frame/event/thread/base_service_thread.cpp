#include "frame/event/thread/base_service_thread.h"

#include "frame/log/xlog.h"

namespace vadro::event {

void base_service_thread::set_name(const char* name) { impl_->set_name(name); }
void base_service_thread::set_thread_name(const char* name) { impl_->set_thread_name(name); }
const char* base_service_thread::get_name() { return impl_->get_name(); }
uint16_t base_service_thread::get_thread_id() { return impl_->get_thread_id(); }
uint32_t base_service_thread::get_sys_thread_id() { return impl_->get_sys_thread_id(); }
void base_service_thread::start(int milli_seconds) { impl_->start(milli_seconds); }
void base_service_thread::stop() { impl_->stop(); }
void base_service_thread::join() { impl_->join(); }
void base_service_thread::notify() { impl_->notify(); }
void base_service_thread::register_start_in_thread_func(const void_function_type& f) {
  impl_->register_start_in_thread_func(f);
}
void base_service_thread::register_stop_in_thread_func(const void_function_type& f) {
  impl_->register_stop_in_thread_func(f);
}
void base_service_thread::register_do_task_function(const bool_function_type& f) {
  impl_->register_do_task_function(f);
}
void base_service_thread::register_queue(event_queue* pub_queue) { impl_->register_queue(pub_queue); }
void base_service_thread::register_event_func(uint16_t event_id, const event_function_type& f) {
  impl_->register_event_func(event_id, f);
}
bool base_service_thread::post(const void_function_type& f) { return impl_->post(f); }
bool base_service_thread::post(uint16_t event_id, void* data) { return impl_->post(event_id, data); }
timer_manager* base_service_thread::get_timer_manager() { return impl_->get_timer_manager(); }
void base_service_thread::register_timer_function(uint32_t milsec, const void_function_type& f,
                                                  bool is_repeat) {
  impl_->register_timer_function(milsec, f, is_repeat);
}
bool base_service_thread::get_thread_status() { return impl_->get_thread_status(); }

void base_service_thread::set_thread_service(base_service_thread_impl* impl) {
  impl_ = impl;
  impl_->register_start_in_thread_func([this] { start_in_thread(); });
}

void base_service_thread::start_in_thread() {
  VADRO_LOG_INFO("base_service_thread::%s, thread_name[%s] thread_id[%d]\n", impl_->get_name(),
                 static_cast<int>(impl_->get_thread_id()));
}

}  // namespace vadro::event
