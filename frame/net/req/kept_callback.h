// A callback that outlives every call of it. A call may turn the loop, and
// whoever owns the holder may replace the callback or destroy the holder
// there; the function object the call runs in is then freed only once the
// outermost running call has returned. Calls may nest.
//
// The function lives on the heap at one address for its whole life, so no
// move ever moves the object a call runs in. Loop thread only. A call takes
// no lock and allocates nothing; set() allocates.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vadro::net {

template <class Signature>
class kept_callback;

template <class... Args>
class kept_callback<void(Args...)> {
 public:
  using function = std::function<void(Args...)>;

  kept_callback() = default;
  kept_callback(const kept_callback&) = delete;
  kept_callback& operator=(const kept_callback&) = delete;
  // Inside a call: the running calls keep the functions until they return.
  ~kept_callback() {
    if (running_ != nullptr) running_->adopt(std::move(current_), std::move(retired_));
  }

  // An empty f clears the callback. Inside a call the function replaced
  // waits until the outermost running call has returned.
  void set(const function& f) {
    held next = f ? std::make_unique<function>(f) : nullptr;
    if (running_ != nullptr && current_) retired_.push_back(std::move(current_));
    current_ = std::move(next);
  }
  explicit operator bool() const { return current_ != nullptr; }

  // Calls the function, if there is one. The call may destroy the holder:
  // the caller then touches nothing of it afterwards.
  void operator()(Args... args) {
    function* f = current_.get();
    if (f == nullptr) return;
    running_call running(this);
    (*f)(std::forward<Args>(args)...);
  }

 private:
  using held = std::unique_ptr<function>;

  // One running call, on the stack of operator(). It restores the holder on
  // every way out, a throwing function included; once the holder is gone it
  // keeps the functions and hands them to the call under it, if any.
  class running_call {
   public:
    explicit running_call(kept_callback* self) : self_(self), outer_(self->running_) {
      self->running_ = this;
    }
    running_call(const running_call&) = delete;
    running_call& operator=(const running_call&) = delete;
    ~running_call() {
      if (self_ != nullptr) {
        self_->running_ = outer_;
        if (outer_ == nullptr) self_->retired_.clear();
      } else if (outer_ != nullptr) {
        outer_->adopt(std::move(current_), std::move(retired_));
      }
    }

    // The holder is going. Moves only; nothing here allocates.
    void adopt(held current, std::vector<held> retired) noexcept {
      self_ = nullptr;
      current_ = std::move(current);
      retired_ = std::move(retired);
    }

   private:
    kept_callback* self_;
    running_call* const outer_;
    held current_;
    std::vector<held> retired_;
  };

  held current_;
  // Functions replaced while a call ran; freed once no call runs.
  std::vector<held> retired_;
  // The innermost running call, or null.
  running_call* running_ = nullptr;
};

}  // namespace vadro::net
