// Base of the session kinds: carries the id that tells sessions apart in log
// lines. The id is (seconds of the system clock << 16) | a process-wide
// counter, cut to 32 bits; the counter starts at 1 with the first session.
#pragma once

#include <cstdint>

namespace vadro::net {

class session {
 public:
  session();
  virtual ~session();
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  uint32_t session_id() const { return session_id_; }

 private:
  uint32_t session_id_;
};

}  // namespace vadro::net
