// Compiled, not run, by two tests: a link keyed by a type of
// KEY_BYTES bytes must compile up to the 4096-byte key buffer and be
// refused above it (keys are built in that buffer on the stack).
#include "frame/tplmdb/foreign_tpl.h"

namespace {

struct key {
  char bytes[KEY_BYTES];
};
struct foreign_record;

}  // namespace

void make_link() {
  vadro::tplmdb::foreign_storage<vadro::tplmdb::FOREIGN_UNIQUE, key, foreign_record> link(nullptr);
  (void)link;
}
