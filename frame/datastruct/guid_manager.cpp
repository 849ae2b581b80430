#include "frame/datastruct/guid_manager.h"

#include <ctime>

namespace vadro::datastruct {

namespace {

// Shared by every thread and every instance; only uniqueness matters, so
// relaxed increments suffice.
constinit std::atomic<uint32_t> guid_counter{0};

}  // namespace

uint64_t guid_manager::create_guid() {
  const uint64_t counter = guid_counter.fetch_add(1, std::memory_order_relaxed) + 1u;
  const uint64_t seconds = static_cast<uint64_t>(::time(nullptr));
  const uint64_t thread = system::posix_thread::threadid();
  return static_cast<uint64_t>(module_.load(std::memory_order_relaxed)) << 56 |
         (seconds & 0xFFFFFF) << 32 | (thread & 0xFF) << 24 | (counter & 0xFFFFFF);
}

}  // namespace vadro::datastruct
