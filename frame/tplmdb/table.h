// The untyped face of every record table, for code that knows a table only
// by its name: records given as field structures, keys or text (CSV, JSON,
// REST), results as each record's record interface. A table, its storage
// and its records serve one thread at a time; nothing here locks.
//
// The table owns its primary storage s_ (made and destroyed by the concrete
// table) and the records in it.
#pragma once

#include <cstddef>

#include "frame/storage/storage.h"
#include "frame/tplmdb/record.h"
#include "frame/tplmdb/tplmdb_define.h"

namespace vadro {
class field_describe;
}

namespace vadro::tplmdb {

class record_describe;

class table {
 public:
  table() = default;
  table(const table&) = delete;
  table& operator=(const table&) = delete;
  virtual ~table() = default;

  virtual void dump() = 0;
  // Destroys every record and every trigger.
  virtual void reset() = 0;
  virtual const char* name() = 0;
  virtual void reserve(size_t n) { s_->reserve(n); }
  // field: a field structure of the table's field type.
  virtual record* add(void* field) = 0;
  virtual record* add_or_update(void* field) = 0;
  // key: a primary key structure of the table.
  virtual void del(void* key) = 0;
  // r: a record of this table.
  virtual void del(record* r) = 0;
  // The record read from value[0, len) (the whole text up to its
  // terminator when len is 0): null, with a WARNING, for a null or
  // unreadable text or a form that is none of the three.
  virtual record* add(format_type ft, const char* value, int len) = 0;
  // The record of the key read from value[0, len) (up to its terminator
  // when len is 0); null for a null text.
  virtual record* get(format_type ft, const char* value, int len) = 0;
  virtual const record_describe* get_record_describe() = 0;
  virtual const field_describe* get_field_describe() = 0;
  // A table without an index answers null.
  virtual record* first_index(const char* /*index_name*/, const char* /*str_index_key*/,
                              format_type /*ft*/) {
    return nullptr;
  }
  virtual record* next_index() { return nullptr; }
  virtual record* get_index(const char* /*index_name*/, const char* /*str_index_key*/,
                            format_type /*ft*/) {
    return nullptr;
  }

  // The stored value of a primary key, or null.
  void* get(void* key) { return s_->get(key); }

 protected:
  memory::storage* s_ = nullptr;
};

}  // namespace vadro::tplmdb
