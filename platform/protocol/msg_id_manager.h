// The process-wide registry of message names: MSG_END_INIT to MSG_HEARTBEAT
// under ids 0 to 29, each under its enumerator's own text. Log lines print a
// message id as "msgid[0X%04X-%s]" with get_str(id), which is "" for an id
// never registered (0xFFFF included).
//
// Built and filled while the library loads; read-only afterwards, so any
// thread may look up without a lock.
#pragma once

#include "frame/datastruct/str_id_mapping.h"
#include "frame/pattern/singleton.h"

namespace vadro::quillmar {

class msg_id_manager : public datastruct::str_id_mapping,
                       public pattern::singleton<msg_id_manager> {
 private:
  friend class pattern::singleton<msg_id_manager>;
  msg_id_manager();
  ~msg_id_manager() = default;
};

}  // namespace vadro::quillmar
