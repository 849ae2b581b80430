// An encoder that can also build its protocol's heartbeat packet. A request
// session calls heartbeat() once on its own encoder and sends the bytes it
// leaves every heartbeat period; zero bytes mean no heartbeat at all.
//
// Whoever calls a create_functor owns the encoder it returns and deletes it
// through this interface. The order of the virtual operations is fixed.
#pragma once

#include <functional>

#include "frame/net/encoder.h"

namespace vadro::net {

class session_encoder : public encoder {
 public:
  // The encoder factory: each call returns a new encoder owned by the caller.
  using create_functor = std::function<session_encoder*()>;

  using encoder::encoder;

  // Builds the heartbeat packet so that get_buf()/get_len() give it.
  virtual void heartbeat() = 0;
};

}  // namespace vadro::net
