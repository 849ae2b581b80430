#include "frame/field/field_describe_container.h"

#include <string_view>

#include "frame/log/xlog.h"

namespace vadro {

void field_describe_container::register_describe(int tag, const field_describe* v) {
  if (v == nullptr) return;
  DescribeMapping& mapping = map_tags_[tag];
  if (!mapping.field_id_mapping.emplace(v->field_id(), v).second) {
    VADRO_LOG_WARNING(
        "field_describe_container::%s, duplicate register field_describe, tag[0X%04X], "
        "field_id[0X%04X], field_name[%s]\n",
        tag, v->field_id(), v->name());
    return;
  }
  if (!mapping.field_name_mapping.emplace(v->name(), v).second) {
    VADRO_LOG_WARNING(
        "field_describe_container::%s, duplicate register field_describe, tag[0X%04X], "
        "field_id[0X%04X], field_name[%s]\n",
        tag, v->field_id(), v->name());
  }
}

const field_describe* field_describe_container::get(int tag, int fieldid) const {
  auto t = map_tags_.find(tag);
  if (t != map_tags_.end()) {
    auto it = t->second.field_id_mapping.find(fieldid);
    if (it != t->second.field_id_mapping.end()) return it->second;
  }
  VADRO_LOG_WARNING(
      "field_describe_container::%s, none field_describe, tag[0X%04X], field_id[0X%04X]\n", tag,
      fieldid);
  return nullptr;
}

const field_describe* field_describe_container::get(int tag, const char* name) const {
  auto t = map_tags_.find(tag);
  if (t != map_tags_.end() && name != nullptr) {
    auto it = t->second.field_name_mapping.find(std::string_view(name));
    if (it != t->second.field_name_mapping.end()) return it->second;
  }
  VADRO_LOG_WARNING("field_describe_container::%s, none field_describe, tag[0X%04X], name[%s]\n",
                    tag, name ? name : "");
  return nullptr;
}

// The dump lines carry no function name, so they bypass the log macros but
// keep their level test, made again for every line.
void field_describe_container::dump() const {
  auto enabled = [] {
    return (log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) &
            log::XLOG_DEBUG) != 0;
  };
  auto* out = log::xlog_impl::get_instance();
  for (const auto& [tag, mapping] : map_tags_) {
    if (enabled()) {
      out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG,
                "============ field tag[0X%04X] ============\n", static_cast<unsigned>(tag));
    }
    for (const auto& [name, desc] : mapping.field_name_mapping) {
      if (enabled()) {
        out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG, "    [0X%04X] - [%s]\n",
                  static_cast<unsigned>(desc->field_id()), name.c_str());
      }
    }
  }
}

}  // namespace vadro
