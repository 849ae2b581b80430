// One cached packet: a small header and, right behind it in the same heap
// block, a copy of the whole packet or frame as its decoder held it. The
// sequencing flow's cache owns it from make() until destroy().
#pragma once

#include <cstdint>
#include <memory>

namespace vadro::quillmar {

// Which protocol a cached packet's bytes are in.
enum : uint8_t {
  PROTOCOL_UNKNOWN = 0,
  PROTOCOL_VADRO_MULTI = 1,  // a zmt packet from a multicast channel
  PROTOCOL_QUILLMAR = 2,     // a platform frame from the TCP session
};

// No receive time is kept: a clock read per cached packet would cost more
// than the rest of caching it, and nothing reads it.
struct md_node {
  uint32_t seqno;
  int32_t len;
  uint8_t source;

  char* buf() { return reinterpret_cast<char*>(this + 1); }
  const char* buf() const { return reinterpret_cast<const char*>(this + 1); }

  // A node holding a copy of buf[0, len), or null when the memory cannot be
  // had (nothing is thrown). One malloc.
  static md_node* make(uint8_t source, uint32_t seqno, const char* buf, int len);
  static void destroy(md_node* node);
};

struct md_node_deleter {
  void operator()(md_node* node) const { md_node::destroy(node); }
};
using md_node_ptr = std::unique_ptr<md_node, md_node_deleter>;

}  // namespace vadro::quillmar
