#include "platform/base/status_type.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace vadro::quillmar {
namespace {

// The states are one byte, in the field module's own one-byte type, so they
// can be record members with memory type FT_INT8.
static_assert(std::is_same_v<connect_status_type, vadro::int8_type>);
static_assert(std::is_same_v<login_status_type, vadro::int8_type>);
static_assert(std::is_same_v<int_status_type, vadro::int8_type>);
static_assert(sizeof(connect_status_type) == 1);
static_assert(connect_status_type::get_type() == FT_INT8);

TEST(status_type, values) {
  struct value_case {
    int value;
    int expected;
  };
  const value_case cases[] = {
      {DISCONNECTED, 0},       {CONNECTED, 1},          {UNLOGIN, 0},
      {LOGINED, 1},            {INACTIVE, 0},           {ACTIVE, 1},
      {MULTI_ADDR_UNKNOWN, 0}, {MULTI_ADDR_PRIMARY, 1}, {MULTI_ADDR_RESERVED, 2},
  };
  for (const value_case& c : cases) EXPECT_EQ(c.value, c.expected);
}

}  // namespace
}  // namespace vadro::quillmar
