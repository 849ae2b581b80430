#include "frame/tplmdb/table_factory.h"

#include <string_view>

#include "frame/log/xlog.h"
#include "frame/tplmdb/tplmdb_log.h"

namespace vadro::tplmdb {

void table_factory::register_creator(const char* name, const create_function& f) {
  if (name == nullptr) return;
  if (!creators_.emplace(name, f).second) {
    VADRO_LOG_WARNING("table_factory:%s, duplicate register table creator[%s]\n", name);
  }
}

table* table_factory::create_table(const char* name, memory::mem_pool* pool) {
  auto it = name != nullptr ? creators_.find(std::string_view(name)) : creators_.end();
  if (it == creators_.end()) {
    VADRO_LOG_ERROR("table_factory:%s, none table[%s]\n", name != nullptr ? name : "");
    return nullptr;
  }
  return it->second(pool);
}

void table_factory::dump() const {
  TPLMDB_LOG_LINE(log::XLOG_DEBUG, "========== table_factory::dump ==========\n");
  for (const auto& entry : creators_) {
    TPLMDB_LOG_LINE(log::XLOG_DEBUG, "    table creator[%s]\n", entry.first.c_str());
  }
}

}  // namespace vadro::tplmdb
