#include "frame/datastruct/str_id_mapping.h"

#include <cstdlib>
#include <cstring>

#include "frame/log/xlog.h"

namespace vadro::datastruct {

// calloc hands large blocks out as untouched zero pages, so building a table
// costs no page until a name is written into it.
str_id_mapping::str_id_mapping()
    : str_id_(static_cast<char(*)[NAME_CAPACITY]>(std::calloc(ID_COUNT, NAME_CAPACITY))) {
  if (str_id_ == nullptr) {
    VADRO_LOG_FATAL("str_id_mapping::%s, calloc failed !! size[%zu]\n", ID_COUNT * NAME_CAPACITY);
  }
}

str_id_mapping::~str_id_mapping() { std::free(str_id_); }

bool str_id_mapping::register_str_id(uint16_t id, const char* str) {
  if (str == nullptr) {
    VADRO_LOG_ERROR("str_id_mapping::%s, null name refused, id[%u]\n", unsigned{id});
    return false;
  }
  // strnlen never reads past the longest name the slots can hold.
  const std::size_t len = ::strnlen(str, NAME_CAPACITY);
  if (id >= ID_COUNT || len >= NAME_CAPACITY) {
    VADRO_LOG_ERROR("str_id_mapping::%s, refused id[%u] name length[%zu] name[%.64s]\n",
                    unsigned{id}, len, str);
    return false;
  }
  if (str_id_ == nullptr) return false;
  msg_ids_.insert(str, id);
  std::memcpy(str_id_[id], str, len + 1);
  return true;
}

uint16_t str_id_mapping::get_id(const char* str) const {
  if (str == nullptr) return ID_NULL;
  const auto it = msg_ids_.find(str);
  return it == msg_ids_.end() ? ID_NULL : it->second;
}

const char* str_id_mapping::get_str(uint16_t id) const {
  if (id >= ID_COUNT || str_id_ == nullptr) return "";
  return str_id_[id];
}

}  // namespace vadro::datastruct
