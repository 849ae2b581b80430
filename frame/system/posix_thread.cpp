#include "frame/system/posix_thread.h"

#include <cxxabi.h>
#include <errno.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "frame/log/xlog.h"

namespace vadro::system {

namespace {

// What the new thread receives: its work and its own copy of the name, so the
// thread never reads a name owned by an object that may already be gone.
struct start_data {
  posix_thread::func_base* work;
  char name[16];  // the kernel keeps 15 characters
};

void copy_name(char* dst, std::size_t cap, const char* src) {
  std::size_t n = src ? std::strlen(src) : 0;
  if (n >= cap) n = cap - 1;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

timespec monotonic_deadline(unsigned int ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace

std::string get_process_name() {
  char path[512] = {0};
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n < 0) {
    fputs("get_process_name failed\n", stderr);
    return std::string();
  }
  const char* slash = std::strrchr(path, '/');
  return std::string(slash ? slash + 1 : path);
}

thread_local int posix_thread::sys_thread_id_ = -1;
thread_local uint16_t posix_thread::thread_id_ = 0xFFFF;

namespace {
// The forking thread carries on in the child under a new kernel id.
const int forget_ids_in_child = pthread_atfork(nullptr, nullptr, [] { posix_thread::forget_ids(); });
}  // namespace

posix_thread::posix_thread(const char* name) { set_name(name); }

posix_thread::~posix_thread() {
  if (is_running_) pthread_detach(thread_);
}

void posix_thread::set_name(const char* name) {
  std::string composed = get_process_name();
  if (name) {
    composed += '.';
    composed += name;
  }
  std::memset(thread_name_, 0, sizeof(thread_name_));
  copy_name(thread_name_, sizeof(thread_name_), composed.c_str());
}

void posix_thread::set_thread_name(const char* name) {
  std::memset(thread_name_, 0, sizeof(thread_name_));
  copy_name(thread_name_, sizeof(thread_name_), name);
}

void posix_thread::start_thread(func_base* arg) {
  auto* data = new start_data{arg, {0}};
  copy_name(data->name, sizeof(data->name), arg ? arg->name() : nullptr);
  is_running_ = true;
  int e = pthread_create(&thread_, nullptr, vadro_system_posix_thread_function, data);
  if (e != 0) {
    delete data;
    delete arg;
    is_running_ = false;
    char text[128];
    std::snprintf(text, sizeof(text), "pthread_create failed: %d", e);
    throw std::runtime_error(text);
  }
}

void posix_thread::join() {
  if (!is_running_) return;
  pthread_join(thread_, nullptr);
  is_running_ = false;
}

void posix_thread::load_ids() {
  sys_thread_id_ = static_cast<int>(syscall(SYS_gettid));
  thread_id_ = static_cast<uint16_t>(sys_thread_id_ & 0xFFFF);
}

void posix_thread::exit() { pthread_exit(nullptr); }

int posix_thread::cpu_num() { return static_cast<int>(sysconf(_SC_NPROCESSORS_CONF)); }

void posix_thread::bind_to(int cpu_no) {
  int count = cpu_num();
  if (cpu_no >= count || cpu_no < 0) {
    fprintf(stderr, "posix_thread::bind_to bad cpu_no[%d], cpu_count[%d]\n", cpu_no, count);
    return;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu_no, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof(set), &set) != 0) {
    throw std::runtime_error("set thread affinity failed");
  }
}

int posix_thread::create_tls_key(tls_key_t* key, void (*desctructor)(void*)) {
  return pthread_key_create(key, desctructor);
}
int posix_thread::set_tls_value(tls_key_t key, const void* value) {
  return pthread_setspecific(key, value);
}
void* posix_thread::get_tls_value(tls_key_t key) { return pthread_getspecific(key); }
int posix_thread::delete_tls_key(tls_key_t key) { return pthread_key_delete(key); }

bool posix_semaphore::wait() {
  int r;
  do {
    r = sem_wait(&sema_);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool posix_semaphore::timewait(unsigned int ms) {
  timespec deadline = monotonic_deadline(ms);
  int r;
  do {
    r = sem_clockwait(&sema_, CLOCK_MONOTONIC, &deadline);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool posix_semaphore::reset(unsigned int count) {
  if (sem_destroy(&sema_) != 0) return false;
  return sem_init(&sema_, 0, count) == 0;
}

int posix_semaphore::value() {
  int v = 0;
  sem_getvalue(&sema_, &v);
  return v;
}

posix_condition::posix_condition() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond_, &attr);
  pthread_condattr_destroy(&attr);
}

bool posix_condition::timewait(posix_mutex& mutex, unsigned int ms) {
  timespec deadline = monotonic_deadline(ms);
  return pthread_cond_timedwait(&cond_, mutex.native(), &deadline) == 0;
}

posix_read_write_lock::posix_read_write_lock() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  // The default kind lets readers in while a writer waits: readers that
  // overlap without a gap keep it out for good.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&rwlock_, &attr);
  pthread_rwlockattr_destroy(&attr);
}

extern "C" void* vadro_system_posix_thread_function(void* arg) {
  auto* data = static_cast<start_data*>(arg);
  posix_thread::auto_func_base_ptr work(data->work);
  char name[sizeof(data->name)];
  std::memcpy(name, data->name, sizeof(name));
  delete data;

  if (name[0] != '\0') prctl(PR_SET_NAME, name, 0, 0, 0);
  if (!work.ptr) return nullptr;
  try {
    work.ptr->run();
  } catch (const std::exception& e) {
    VADRO_LOG_FATAL("posix_thread::%s, exception left the thread name[%s] what[%s]\n", name,
                    e.what());
    throw;
  } catch (...) {
    // pthread_exit and cancellation unwind as a foreign exception with no C++
    // type; that unwinding must go on unreported.
    if (abi::__cxa_current_exception_type() != nullptr) {
      VADRO_LOG_FATAL("posix_thread::%s, unknown exception left the thread name[%s]\n", name);
    }
    throw;
  }
  return nullptr;
}

}  // namespace vadro::system
