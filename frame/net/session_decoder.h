// A decoder that also answers what a request session asks of the packet it
// holds: its sequence number and its role (heartbeat, request, response).
//
// Whoever calls a create_functor owns the decoder it returns and deletes it
// through this interface. The order of the virtual operations is part of the
// contract with the protocol implementations: keep it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "frame/net/decoder.h"

namespace vadro::net {

class session_decoder : public decoder {
 public:
  // The decoder factory: each call returns a new decoder owned by the caller.
  using create_functor = std::function<session_decoder*()>;

  // The number by which a response names the request it answers.
  virtual uint32_t get_seqno() const = 0;
  // A keep-alive: carries nothing for the user.
  virtual bool is_heartbeat() const = 0;
  virtual bool is_request() const = 0;
  virtual bool is_response() const = 0;
  // False when more responses to the same request follow.
  virtual bool is_last() const { return true; }
  // Text of the held packet for logs; indent is a nesting level.
  virtual std::string to_string(bool /*in_one_line*/, int /*indent*/) const { return {}; }
};

}  // namespace vadro::net
