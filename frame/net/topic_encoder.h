// Encoder interface of a publish/subscribe protocol. Declared for protocol
// implementations; the session layer itself does not use it. The order of
// the virtual operations is fixed.
#pragma once

#include <cstdint>

#include "frame/net/encoder.h"

namespace vadro::net {

class topic_encoder : public encoder {
 public:
  using encoder::encoder;

  virtual void set_seqno(uint32_t seqno) = 0;
  virtual void heartbeat() = 0;
  virtual void subscribe(uint32_t seqno) = 0;
  virtual void end_retrans(uint32_t seqno) = 0;
};

}  // namespace vadro::net
