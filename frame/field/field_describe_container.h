// Process-wide registry of record descriptions, grouped by tag (a family of
// record types sharing one field-id space) and found by field id or by name.
// The registry owns only its maps; the descriptions are static objects of
// their record types. Filled during load on the loading thread and read-only
// afterwards: lookups never change it, so any number of threads may look up
// at once as long as no registration runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "frame/field/field_describe.h"
#include "frame/pattern/singleton.h"

namespace vadro {

class field_describe_container : public pattern::singleton<field_describe_container> {
 public:
  using FIELD_ID_MAPPING = std::map<std::int32_t, const field_describe*>;
  using FIELD_NAME_MAPPING = std::map<std::string, const field_describe*, std::less<>>;

  struct DescribeMapping {
    FIELD_ID_MAPPING field_id_mapping;
    FIELD_NAME_MAPPING field_name_mapping;
  };

  using TagMapping = std::map<std::int32_t, DescribeMapping>;

  // Enters v under tag by id and by name. A taken id enters nothing; a taken
  // name keeps the earlier description. Both are logged at WARNING.
  void register_describe(int tag, const field_describe* v);

  // The description, or null with a WARNING. An unknown tag stays unknown.
  const field_describe* get(int tag, int fieldid) const;
  const field_describe* get(int tag, const char* name) const;

  // Every tag and its descriptions by name, at DEBUG on log target 0.
  void dump() const;

 private:
  friend class pattern::singleton<field_describe_container>;
  field_describe_container() = default;
  ~field_describe_container() = default;

  TagMapping map_tags_;
};

}  // namespace vadro
