// Decoder interface of a publish/subscribe protocol. Declared for protocol
// implementations; the session layer itself does not use it. The order of
// the virtual operations is fixed.
#pragma once

#include <cstdint>
#include <string>

#include "frame/net/decoder.h"

namespace vadro::net {

class topic_decoder : public decoder {
 public:
  virtual uint32_t get_seqno() const = 0;
  virtual bool is_heartbeat() const = 0;
  virtual bool is_subscribe() const = 0;
  virtual bool is_publish() const = 0;
  virtual bool is_end_retrans() const = 0;
  virtual std::string to_string(bool in_one_line, int indent) const = 0;
};

}  // namespace vadro::net
