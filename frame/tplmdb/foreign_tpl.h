// The link parts of a record: foreign_tpl_0 (no link) and foreign_tpl_1 (one
// link kind, to records of type FR keyed by FK). A link keeps plain pointers
// to records owned by another table, each the foreign record's own address
// (an FR*, which the untyped record descriptions read through). A record
// interface handed in is converted to it, and the gets give back the
// record interface of that FR: the very pointer linked. Linking, unlinking
// and destroying the record never create or destroy foreign records, and
// deleting a foreign record from its own table, or resetting that table,
// leaves the links to it dangling: unlink first.
#pragma once

#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "frame/log/log_define.h"
#include "frame/memory/mem_pool.h"
#include "frame/pattern/noncopyable.h"
#include "frame/storage/storage.h"
#include "frame/storage/storage_factory.h"
#include "frame/tplmdb/record.h"
#include "frame/tplmdb/record_describe.h"
#include "frame/tplmdb/tplmdb_define.h"
#include "frame/tplmdb/tplmdb_log.h"

namespace vadro::tplmdb {

// The storage of one link kind; only the unique kind is built.
template <int KIND, class FK, class FR>
class foreign_storage;

template <class FK, class FR>
class foreign_storage<FOREIGN_UNIQUE, FK, FR> : private pattern::noncopyable {
  // Keys of a link are read from text or built from the foreign record in a
  // stack buffer of this size.
  static_assert(sizeof(FK) <= KEY_BUFFER_SIZE, "foreign key larger than the key buffer");

 public:
  explicit foreign_storage(memory::mem_pool* pool)
      : s_(memory::storage_factory::create_unique_storage(static_cast<int>(sizeof(FK)),
                                                          static_cast<int>(sizeof(void*)), pool)) {}
  ~foreign_storage() { memory::storage_factory::destroy(s_); }

  // At most one record: a new link replaces the previous one.
  void link(void* r) { s_->insert(nullptr, r); }
  void unlink() { s_->erase(nullptr); }
  FR* get() const { return static_cast<FR*>(s_->first()); }
  FR* first() const { return static_cast<FR*>(s_->first()); }
  FR* next() const { return static_cast<FR*>(s_->next()); }

  memory::storage* s_;
};

class foreign_tpl_0 {
 public:
  explicit foreign_tpl_0(memory::mem_pool* /*pool*/) {}

  int dynamic_link_foreign(const char* /*name*/, void* /*r*/) { return -1; }
  int dynamic_link_foreign(const char* /*name*/, record* /*r*/) { return -1; }
  int dynamic_unlink_foreign(const char* /*name*/) { return -1; }
  int dynamic_unlink_foreign(const char* /*name*/, format_type /*ft*/, const char* /*key*/) {
    return -1;
  }
  record* dynamic_get_foreign(const char* /*name*/) { return nullptr; }
  record* dynamic_get_foreign(const char* /*name*/, format_type /*ft*/, const char* /*key*/) {
    return nullptr;
  }
  record* dynamic_first_foreign(const char* /*name*/) { return nullptr; }
  record* dynamic_next_foreign() { return nullptr; }

  // Hooks of the record templates.
  void describe_foreigns(record_describe& /*d*/, const void* /*self*/,
                         const char* /*record_name*/) const {}
  void dump_foreigns() const {}
};

template <class FK, class FR, int KIND>
class foreign_tpl_1 {
 public:
  explicit foreign_tpl_1(memory::mem_pool* pool) : f1(pool) {}

  // r is the foreign record's own address (an FR*).
  int dynamic_link_foreign(const char* name, void* r) {
    if (!is_mine(name)) return -1;
    f1.link(r);
    return 0;
  }
  // r is the foreign record's record interface; null empties the link.
  int dynamic_link_foreign(const char* name, record* r) {
    if (!is_mine(name)) return -1;
    FR* foreign = dynamic_cast<FR*>(r);
    if (r != nullptr && foreign == nullptr) return -1;
    f1.link(foreign);
    return 0;
  }
  // A unique link has one record: the key text plays no part.
  int dynamic_unlink_foreign(const char* name) {
    if (!is_mine(name)) return -1;
    f1.unlink();
    return 0;
  }
  int dynamic_unlink_foreign(const char* name, format_type /*ft*/, const char* /*key*/) {
    return dynamic_unlink_foreign(name);
  }
  record* dynamic_get_foreign(const char* name) {
    if (!is_mine(name)) return nullptr;
    return as_record(f1.get());
  }
  record* dynamic_get_foreign(const char* name, format_type /*ft*/, const char* /*key*/) {
    return dynamic_get_foreign(name);
  }
  record* dynamic_first_foreign(const char* name) {
    current_foreign_ = 0;
    if (!is_mine(name)) return nullptr;
    current_foreign_ = 1;
    return as_record(f1.first());
  }
  record* dynamic_next_foreign() {
    if (current_foreign_ != 1) return nullptr;
    return as_record(f1.next());
  }

  // Enters this link kind into the description of the record at self.
  void describe_foreigns(record_describe& d, const void* self, const char* record_name) const {
    const int offset =
        static_cast<int>(reinterpret_cast<const char*>(&f1.s_) - static_cast<const char*>(self));
    if (d.init(FR::get_record_describe(), offset) != 0) {
      TPLMDB_LOG_LINE(log::XLOG_DEBUG,
                      "record_describe::%s, init foreign, duplicate foreign_name[%s], "
                      "record[%s]\n",
                      "init_foreign", typeid(FR).name(), record_name);
    }
  }
  void dump_foreigns() const {
    const FR* r = f1.get();
    if (r == nullptr) return;
    TPLMDB_LOG_LINE(log::XLOG_DEBUG, "        foreign[%s][%s]\n", FR::name(),
                    r->to_string().c_str());
  }

  // Which link kind the last dynamic_first_foreign opened: 0 none, 1 this.
  int32_t current_foreign_ = 0;
  foreign_storage<KIND, FK, FR> f1;

 private:
  static bool is_mine(const char* name) {
    return name != nullptr && std::strcmp(name, FR::name()) == 0;
  }
  static record* as_record(FR* r) { return r; }
};

}  // namespace vadro::tplmdb
