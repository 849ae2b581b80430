#include "platform/protocol/topic_id_manager.h"

namespace vadro::quillmar {

topic_id_manager::topic_id_manager() {
  register_str_id(0x0101, "QUILLMAR_TOPIC_INIT");
  register_str_id(0x0202, "QUILLMAR_TOPIC_RELAY_SERVICE");
  register_str_id(0x0301, "QUILLMAR_TOPIC_KERNEL_SERVICE");
  register_str_id(0x0401, "QUILLMAR_TOPIC_TCP_API");
  register_str_id(0x0501, "QUILLMAR_TOPIC_MULTI_API");
  register_str_id(0x0FFF, "QUILLMAR_TOPIC_ALL");
}

}  // namespace vadro::quillmar
