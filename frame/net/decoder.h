// What the session layer knows of a protocol's packets on the way in: find
// one packet at the start of received bytes and hold it for the reader.
//
// The decoder never copies: get_buf() points into the caller's bytes, which
// the caller keeps unchanged until its next decode() or until it receives
// more. The order of the virtual operations (decode before the destructor)
// is part of the contract with the protocol implementations: keep it.
#pragma once

namespace vadro::net {

class decoder {
 public:
  // buf: the first unconsumed byte, len >= 1 bytes from there. Returns n in
  // 1..len when a whole packet of n bytes starts at buf (it is now held), 0
  // when more bytes are needed, below 0 when the bytes cannot be a packet.
  // Callers treat a result above len as below 0.
  virtual int decode(const char* buf, int len) = 0;
  virtual ~decoder() = default;
  // The held packet: its first byte and its length.
  virtual const char* get_buf() const = 0;
  virtual int get_len() const = 0;
};

}  // namespace vadro::net
