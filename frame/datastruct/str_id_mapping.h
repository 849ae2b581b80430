// A two-way table between names and 16-bit ids: name -> id through an
// ordered map that owns copies of the names, id -> name through a flat table
// of name slots indexed by the id.
//
// Registries derive from it and fill it while the library loads; afterwards
// it is only read, from any thread, without locks. Ids run from 0 to 65534
// (65535 is ID_NULL, "no id") and names hold at most 511 characters; a
// registration outside these limits is refused and changes nothing.
//
// The name table is about 32 MiB of zero pages from calloc: only the slots
// that are written ever take memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/datastruct/const_char_pointer_map.h"

namespace vadro::datastruct {

using ID_MAPPING = const_char_pointer_map<uint16_t>;

class str_id_mapping {
 public:
  static constexpr uint16_t ID_NULL = 0xFFFF;
  // Slots for ids 0 to 65534.
  static constexpr std::size_t ID_COUNT = 65535;
  // A name and its terminator.
  static constexpr std::size_t NAME_CAPACITY = 512;

  str_id_mapping();
  ~str_id_mapping();
  str_id_mapping(const str_id_mapping&) = delete;
  str_id_mapping& operator=(const str_id_mapping&) = delete;

  // Maps str to id unless str is already mapped (a name keeps its first id),
  // and makes str the name of id (an id answers with its last name). False,
  // with nothing changed, for id ID_NULL, a null name or a name of
  // NAME_CAPACITY characters or more.
  bool register_str_id(uint16_t id, const char* str);

  // ID_NULL for a name never registered or a null name.
  uint16_t get_id(const char* str) const;
  // The last name registered for id; "" when there is none.
  const char* get_str(uint16_t id) const;

 private:
  ID_MAPPING msg_ids_;
  char (*str_id_)[NAME_CAPACITY];
};

}  // namespace vadro::datastruct
