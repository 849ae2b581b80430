// The process-wide registry of the platform's topic names and their 16-bit
// ids (QUILLMAR_TOPIC_INIT 0x0101 ... QUILLMAR_TOPIC_ALL 0x0FFF), through
// which configured topics are looked up by name. Topics have no enumeration:
// the registry is the only place that knows them.
//
// Built and filled while the library loads; read-only afterwards, so any
// thread may look up without a lock.
#pragma once

#include <cstdint>

#include "frame/datastruct/str_id_mapping.h"
#include "frame/pattern/singleton.h"

namespace vadro::quillmar {

class topic_id_manager : public datastruct::str_id_mapping,
                         public pattern::singleton<topic_id_manager> {
 public:
  // True when id is a registered topic; ID_NULL never is.
  bool is_valid(uint16_t id) const { return get_str(id)[0] != '\0'; }

 private:
  friend class pattern::singleton<topic_id_manager>;
  topic_id_manager();
  ~topic_id_manager() = default;
};

}  // namespace vadro::quillmar
