#include "tests/support/alloc_failure.h"

#include <atomic>

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_realloc(void* p, std::size_t size);

namespace vadro::test_support {
namespace {

std::atomic<bool> armed{false};
std::atomic<std::size_t> match_size{0};
std::atomic<int> to_skip{0};
std::atomic<int> to_fail{0};
std::atomic<int> failures{0};

bool should_fail(std::size_t size) {
  if (!armed.load() || (match_size.load() != 0 && size != match_size.load())) return false;
  if (to_skip.load() > 0) {
    to_skip.fetch_sub(1);
    return false;
  }
  const int left = to_fail.load();
  if (left == 0) return false;
  if (left > 0) to_fail.fetch_sub(1);
  failures.fetch_add(1);
  return true;
}

}  // namespace

alloc_failure::alloc_failure(std::size_t size, int count, int skip) {
  match_size.store(size);
  to_skip.store(skip);
  to_fail.store(count);
  failures.store(0);
  armed.store(true);
}

alloc_failure::~alloc_failure() { armed.store(false); }

int alloc_failure::failed() const { return failures.load(); }

}  // namespace vadro::test_support

extern "C" void* __wrap_malloc(std::size_t size) {
  return vadro::test_support::should_fail(size) ? nullptr : __real_malloc(size);
}

extern "C" void* __wrap_realloc(void* p, std::size_t size) {
  return vadro::test_support::should_fail(size) ? nullptr : __real_realloc(p, size);
}
