// The framework's thread object and its notion of thread identity, plus the
// thin lock, semaphore and atomic wrappers the rest of the framework uses.
//
// A posix_thread carries a name, starts one system thread on a work object
// (ownership of the work object passes to the thread), names the system
// thread after it and joins or detaches it. Every thread has a kernel id and
// a 16-bit index (the kernel id's low 16 bits) that selects its slot in every
// per-thread table of the framework.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "frame/pattern/noncopyable.h"

namespace vadro::system {

using tls_key_t = pthread_key_t;

constexpr int MAX_THREAD_NUM = 65536;

// The program's file name (the last component of /proc/self/exe); empty when
// the link cannot be read.
std::string get_process_name();

class posix_thread : private pattern::noncopyable {
 public:
  static constexpr std::size_t NAME_CAPACITY = 256;

  // The work a thread runs.
  class func_base {
   public:
    explicit func_base(const char* name = nullptr) : name_(name) {}
    virtual ~func_base() = default;
    virtual void run() = 0;
    const char* name() const { return name_; }
    void set_name(const char* name) { name_ = name; }

   protected:
    const char* name_;
  };

  template <class F>
  class func : public func_base {
   public:
    explicit func(F f, const char* name = nullptr) : func_base(name), f_(std::move(f)) {}
    void run() override { f_(); }

   private:
    F f_;
  };

  // Deletes the work object when the thread entry leaves, also by unwinding.
  struct auto_func_base_ptr {
    explicit auto_func_base_ptr(func_base* p) : ptr(p) {}
    ~auto_func_base_ptr() { delete ptr; }
    auto_func_base_ptr(const auto_func_base_ptr&) = delete;
    auto_func_base_ptr& operator=(const auto_func_base_ptr&) = delete;
    func_base* ptr;
  };

  explicit posix_thread(const char* name = nullptr);
  // Detaches a thread still running; never joins.
  ~posix_thread();

  // "<program>.<name>", or the program's name alone when name is null.
  // Names longer than 255 characters are cut.
  void set_name(const char* name);
  // name exactly (cut to 255 characters); empty when null.
  void set_thread_name(const char* name);
  const char* get_name() const { return thread_name_; }
  bool thread_status() const { return is_running_; }

  // Starts the system thread on arg, which the thread then owns and deletes.
  // The thread name is copied before the thread starts. Throws
  // std::runtime_error "pthread_create failed: <errno>" (arg deleted).
  // REQUIRES: called once per object.
  void start_thread(func_base* arg);
  void join();

  // The calling thread's 16-bit index; two thread-local reads once known.
  static uint16_t threadid() {
    if (sys_thread_id_ == -1) load_ids();
    return thread_id_;
  }
  // The calling thread's kernel id.
  static int sys_threadid() {
    if (sys_thread_id_ == -1) load_ids();
    return sys_thread_id_;
  }
  [[noreturn]] static void exit();
  static int cpu_num();
  // Pins the calling thread to cpu_no. Throws std::runtime_error
  // "set thread affinity failed" when the system refuses.
  static void bind_to(int cpu_no);

  static int create_tls_key(tls_key_t* key, void (*desctructor)(void*));
  static int set_tls_value(tls_key_t key, const void* value);
  static void* get_tls_value(tls_key_t key);
  static int delete_tls_key(tls_key_t key);

 // The calling thread's ids are read again at their next use.
  static void forget_ids() { sys_thread_id_ = -1; }

 private:
  static void load_ids();

  pthread_t thread_{};
  bool is_running_ = false;
  char thread_name_[NAME_CAPACITY];

  static thread_local int sys_thread_id_;
  static thread_local uint16_t thread_id_;
};

extern "C" void* vadro_system_posix_thread_function(void* arg);

class posix_mutex : private pattern::noncopyable {
 public:
  posix_mutex() { pthread_mutex_init(&mutex_, nullptr); }
  ~posix_mutex() { pthread_mutex_destroy(&mutex_); }
  bool lock() { return pthread_mutex_lock(&mutex_) == 0; }
  bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
  bool unlock() { return pthread_mutex_unlock(&mutex_) == 0; }
  pthread_mutex_t* native() { return &mutex_; }

 private:
  pthread_mutex_t mutex_;
};

class posix_spinlock : private pattern::noncopyable {
 public:
  posix_spinlock() { pthread_spin_init(&mutex_, PTHREAD_PROCESS_PRIVATE); }
  ~posix_spinlock() { pthread_spin_destroy(&mutex_); }
  bool lock() { return pthread_spin_lock(&mutex_) == 0; }
  bool try_lock() { return pthread_spin_trylock(&mutex_) == 0; }
  bool unlock() { return pthread_spin_unlock(&mutex_) == 0; }

 private:
  pthread_spinlock_t mutex_;
};

template <class Lock>
class scoped_lock : private pattern::noncopyable {
 public:
  explicit scoped_lock(Lock& m) : mutex_(m) { mutex_.lock(); }
  ~scoped_lock() { mutex_.unlock(); }

 private:
  Lock& mutex_;
};

// Timed waits measure against CLOCK_MONOTONIC, so a change of the wall clock
// neither shortens nor stretches them.
class posix_semaphore : private pattern::noncopyable {
 public:
  explicit posix_semaphore(unsigned int count = 0) { sem_init(&sema_, 0, count); }
  ~posix_semaphore() { sem_destroy(&sema_); }
  bool wait();
  bool trywait() { return sem_trywait(&sema_) == 0; }
  bool timewait(unsigned int ms);
  bool post() { return sem_post(&sema_) == 0; }
  bool notify() { return post(); }
  // Sets the count to count. REQUIRES: no thread waits meanwhile.
  bool reset(unsigned int count = 0);
  int value();

 private:
  sem_t sema_;
};

class posix_condition : private pattern::noncopyable {
 public:
  posix_condition();
  ~posix_condition() { pthread_cond_destroy(&cond_); }
  bool wait(posix_mutex& mutex) { return pthread_cond_wait(&cond_, mutex.native()) == 0; }
  // false on time-out.
  bool timewait(posix_mutex& mutex, unsigned int ms);
  bool signal() { return pthread_cond_signal(&cond_) == 0; }
  bool notify() { return signal(); }
  bool broadcast() { return pthread_cond_broadcast(&cond_) == 0; }

 private:
  pthread_cond_t cond_;
};

// Writer-preferring: once a writer waits, readers that come after it wait
// behind it, so readers that keep coming cannot keep a writer out. A writer
// waits at most for the readers already inside to leave, each one hold of
// the read side; a reader waits at most for the writers that asked before
// it, one hold each. The read side is not recursive: a thread that holds
// it must not take it again (behind a waiting writer it would wait for
// ever).
class posix_read_write_lock : private pattern::noncopyable {
 public:
  posix_read_write_lock();
  ~posix_read_write_lock() { pthread_rwlock_destroy(&rwlock_); }
  bool acquire_read_lock() { return pthread_rwlock_rdlock(&rwlock_) == 0; }
  bool try_acquire_read_lock() { return pthread_rwlock_tryrdlock(&rwlock_) == 0; }
  bool release_read_lock() { return pthread_rwlock_unlock(&rwlock_) == 0; }
  bool acquire_write_lock() { return pthread_rwlock_wrlock(&rwlock_) == 0; }
  bool try_acquire_write_lock() { return pthread_rwlock_trywrlock(&rwlock_) == 0; }
  bool release_write_lock() { return pthread_rwlock_unlock(&rwlock_) == 0; }

 private:
  pthread_rwlock_t rwlock_;
};

// Holds the read side of a posix_read_write_lock for a scope; ok() is false
// when it could not be had (nothing is then held).
class scoped_read_lock : private pattern::noncopyable {
 public:
  explicit scoped_read_lock(posix_read_write_lock& l) : lock_(l), ok_(l.acquire_read_lock()) {}
  ~scoped_read_lock() {
    if (ok_) lock_.release_read_lock();
  }
  bool ok() const { return ok_; }

 private:
  posix_read_write_lock& lock_;
  bool ok_;
};

// Holds the write side of a posix_read_write_lock for a scope.
class scoped_write_lock : private pattern::noncopyable {
 public:
  explicit scoped_write_lock(posix_read_write_lock& l) : lock_(l) { lock_.acquire_write_lock(); }
  ~scoped_write_lock() { lock_.release_write_lock(); }

 private:
  posix_read_write_lock& lock_;
};

using thread = posix_thread;
using mutex = posix_mutex;
using spinlock = posix_spinlock;
using semaphore = posix_semaphore;

}  // namespace vadro::system

namespace vadro {

// An integer whose read-modify-write operations are single locked
// instructions.
template <class T>
class atomic : private pattern::noncopyable {
  static_assert(std::is_integral_v<T>);

 public:
  atomic() = default;
  explicit atomic(T v) : value_(v) {}

  T operator++() { return value_.fetch_add(1) + 1; }
  T operator++(int) { return value_.fetch_add(1); }
  T operator--() { return value_.fetch_sub(1) - 1; }
  T operator--(int) { return value_.fetch_sub(1); }
  T operator+=(T v) { return value_.fetch_add(v) + v; }
  T operator-=(T v) { return value_.fetch_sub(v) - v; }
  atomic& operator=(T v) {
    value_.store(v);
    return *this;
  }
  operator T() const { return value_.load(); }
  T get() const { return value_.load(); }
  void clear() { value_.store(0); }
  T fetch_add(T v) { return value_.fetch_add(v); }

 private:
  std::atomic<T> value_{0};
};

}  // namespace vadro
