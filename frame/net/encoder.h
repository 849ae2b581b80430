// What the session layer knows of a protocol's packets on the way out: the
// encoder owns one byte buffer in which an implementation builds a packet;
// get_buf()/get_len() give the finished bytes.
//
// The order of the virtual operations is part of the contract with the
// protocol implementations: keep it.
#pragma once

#include "frame/datastruct/buffer.h"

namespace vadro::net {

class encoder {
 public:
  // The buffer starts with BUFFER_INIT_CAPACITY bytes, or `capacity` bytes
  // (a negative capacity is taken as 0: the buffer then grows on first use).
  // A failed allocation is logged by the buffer, not thrown.
  encoder();
  explicit encoder(int capacity);
  virtual ~encoder();
  encoder(const encoder&) = delete;
  encoder& operator=(const encoder&) = delete;

  // The built packet.
  virtual const char* get_buf() const { return buffer_.base(); }
  virtual int get_len() const { return static_cast<int>(buffer_.len()); }
  // Finishes the packet being built (for example fills in its length).
  virtual void encode() = 0;

 protected:
  datastruct::buffer& get_buffer() { return buffer_; }

 private:
  datastruct::buffer buffer_;
};

}  // namespace vadro::net
