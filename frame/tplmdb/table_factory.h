// The process-wide registry of table creators, one per table name. Every
// table template registers its creator while the program loads, under the
// record name of its record type, so the tables available are those linked
// in. Built on first use (a function-local static, whatever unit's loading
// asks first); filled on the loading thread and only read afterwards.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "frame/memory/mem_pool.h"
#include "frame/pattern/singleton.h"
#include "frame/tplmdb/table.h"

namespace vadro::tplmdb {

class table_factory : public pattern::singleton<table_factory> {
 public:
  using create_function = std::function<table*(memory::mem_pool*)>;

  // A name already registered keeps its first creator (WARNING).
  void register_creator(const char* name, const create_function& f);
  // A new table the caller owns (destroyed through its virtual
  // destructor); null with an ERROR for a name not registered. The
  // creator's exceptions pass on.
  table* create_table(const char* name, memory::mem_pool* pool);
  // The names in ascending order, at DEBUG.
  void dump() const;

 private:
  friend class pattern::singleton<table_factory>;
  table_factory() = default;
  ~table_factory() = default;

  std::map<std::string, create_function, std::less<>> creators_;
};

}  // namespace vadro::tplmdb
