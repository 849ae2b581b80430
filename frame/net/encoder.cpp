#include "frame/net/encoder.h"

#include <cstdint>

namespace vadro::net {

encoder::encoder() = default;

encoder::encoder(int capacity) : buffer_(capacity > 0 ? static_cast<uint32_t>(capacity) : 0) {}

encoder::~encoder() = default;

}  // namespace vadro::net
