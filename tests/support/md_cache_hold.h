// Holds an index of a multi-writer cache flow as a reader holds it while it
// copies the package, for as long as a test wants: what a writer that needs
// the room, or a phase change, meets while a read is under way.
#pragma once

#include <cstdint>

#include "frame/flowstream/md_cache_flow.h"

namespace vadro::flowstream {

struct md_cache_flow_test_access {
  // False when the index cannot be read (not written, dropped).
  static bool hold(md_cache_flow& f, uint32_t index) { return f.node_list_.try_read(index); }
  static void let_go(md_cache_flow& f, uint32_t index) { f.node_list_.finish_read(index); }
};

}  // namespace vadro::flowstream
