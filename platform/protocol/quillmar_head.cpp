#include "platform/protocol/quillmar_head.h"

#include <array>
#include <bit>
#include <cstring>

namespace vadro::quillmar {

namespace {

void store16(char* p, uint16_t v) {
  v = __builtin_bswap16(v);
  std::memcpy(p, &v, sizeof v);
}

void store32(char* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof v);
}

// Eight slots so that every value a three-bit type could take has one.
constexpr std::array<const char*, 8> type_names{"QUILLMAR_UNKONWN",
                                                "QUILLMAR_REQ",
                                                "QUILLMAR_RSP",
                                                "QUILLMAR_DATA",
                                                "QUILLMAR_HEARTBEAT",
                                                "",
                                                "",
                                                ""};

}  // namespace

// The loads and stores swap unconditionally.
static_assert(std::endian::native == std::endian::little);

void quillmar_head::write(char* out) const {
  out[0] = static_cast<char>(version);
  out[1] = static_cast<char>(type);
  store16(out + 2, msgid);
  store16(out + 4, bodylen);
  store16(out + 6, reversed);
  store32(out + 8, seqno);
}

const char* quillmar_type_name(uint8_t type) {
  return type < type_names.size() ? type_names[type] : "";
}

}  // namespace vadro::quillmar
