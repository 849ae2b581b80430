#include "multi_api/flow/md_node.h"

#include <cstdlib>
#include <cstring>

namespace vadro::quillmar {

md_node* md_node::make(uint8_t source, uint32_t seqno, const char* buf, int len) {
  if (len < 0) return nullptr;
  void* mem = std::malloc(sizeof(md_node) + static_cast<std::size_t>(len));
  if (mem == nullptr) return nullptr;
  auto* node = static_cast<md_node*>(mem);
  node->seqno = seqno;
  node->len = len;
  node->source = source;
  if (len > 0) std::memcpy(node->buf(), buf, static_cast<std::size_t>(len));
  return node;
}

void md_node::destroy(md_node* node) { std::free(node); }

}  // namespace vadro::quillmar
