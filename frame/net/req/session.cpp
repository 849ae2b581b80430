#include "frame/net/req/session.h"

#include <atomic>
#include <ctime>

namespace vadro::net {

namespace {

// Sessions may be made on several loop threads.
std::atomic<uint32_t> session_counter{0};

}  // namespace

session::session() {
  const uint32_t counter = session_counter.fetch_add(1, std::memory_order_relaxed) + 1;
  const auto seconds = static_cast<uint64_t>(std::time(nullptr));
  session_id_ = static_cast<uint32_t>((seconds << 16) | counter);
}

session::~session() = default;

}  // namespace vadro::net
