// One-byte state values of the platform layer: a session's connection and
// login states, a multicast channel's activity and where a multicast address
// came from. Each state is held in the framework's one-byte value type, so
// the same value can be a record member (channel_status of
// multi_channel_status_field, source of multi_address_field).
#pragma once

#include "frame/field/number_type.h"

namespace vadro::quillmar {

using connect_status_type = vadro::uint8_type;
using login_status_type = vadro::uint8_type;
using int_status_type = vadro::uint8_type;

// connect_status_type
enum {
  DISCONNECTED = 0,
  CONNECTED = 1,
};

// login_status_type
enum {
  UNLOGIN = 0,
  LOGINED = 1,
};

// int_status_type: a multicast channel's activity
enum {
  INACTIVE = 0,
  ACTIVE = 1,
};

// The source of a multicast address
enum {
  MULTI_ADDR_UNKNOWN = 0,
  MULTI_ADDR_PRIMARY = 1,
  MULTI_ADDR_RESERVED = 2,
};

}  // namespace vadro::quillmar
