#include "frame/tplmdb/tplmdb_define.h"

#include <climits>
#include <cstring>

#include "frame/field/field_describe.h"

namespace vadro::tplmdb {

int read_text(const field_describe* desc, int ft, const char* text, int len, void* out) {
  if (desc == nullptr || text == nullptr || len < 0) return -1;
  int ret = -1;
  switch (ft) {
    case FORMAT_CSV:
      ret = desc->init_from_csv(text, len, out);
      break;
    case FORMAT_JSON:
      ret = desc->init_from_json(text, len, out);
      break;
    case FORMAT_REST:
      ret = desc->init_from_rest(text, len, out);
      break;
    default:
      return -1;
  }
  return ret == 0 ? 0 : -1;
}

int text_length(const char* text, int len) {
  if (text == nullptr) return 0;
  if (len > 0) return len;
  const std::size_t n = std::strlen(text);
  return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

}  // namespace vadro::tplmdb
