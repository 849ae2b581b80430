#include "platform/base/error_id.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace vadro::quillmar {
namespace {

struct error_case {
  int id;
  const char* text;
};

// The texts the application sees, typed out from the protocol's table; the
// ids one past each end answer with the text for unknown ids.
constexpr error_case kTexts[] = {
    {-2, "unknow errorid"},
    {-1, "unknown error"},
    {0, "success"},
    {1, "not connected to front"},
    {2, "user not login"},
    {3, "req user login failed"},
    {4, "invalid user or password"},
    {5, "user not support TCP"},
    {6, "user not support multicast"},
    {7, "illegal ip address"},
    {8, "illegal mac address"},
    {9, "not in validity"},
    {10, "user multi login"},
    {11, "multi user login in one session"},
    {12, "api version not match"},
    {13, "load code segment error"},
    {14, "demo data check error"},
    {15, "req user logout failed"},
    {16, "req subscribe md failed"},
    {17, "error user repeat sub md"},
    {18, "error sub md mode"},
    {19, "unknow errorid"},
};

TEST(error_id, text_of_every_id_and_of_the_ids_just_outside) {
  for (const error_case& c : kTexts) {
    EXPECT_STREQ(get_str_error_id(c.id), c.text) << c.id;
  }
}

// Ids come from the front: far-off values must not index past the table.
TEST(error_id, far_ids_are_unknown) {
  for (const int id : {INT_MIN, INT_MIN + 1, -1000, -3, 20, 255, 1000, INT_MAX - 1, INT_MAX}) {
    EXPECT_STREQ(get_str_error_id(id), "unknow errorid") << id;
  }
}

TEST(error_id, enumerators) {
  const int ids[] = {
      ERROR_UNKNOWN,
      ERROR_NONE,
      ERROR_NOT_CONNECTED,
      ERROR_USER_NOT_LOGIN,
      ERROR_REQ_USER_LOGIN,
      ERROR_INVALID_USER_OR_PASSWD,
      ERROR_USER_NOT_SUPPORTED_TCP,
      ERROR_USER_NOT_SUPPORTED_MULTICAST,
      ERROR_ILLEGAL_IP_ADDRESS,
      ERROR_ILLEGAL_MAC_ADDRESS,
      ERROR_NOT_IN_VALIDITY,
      ERROR_USER_MULTI_LOGIN,
      ERROR_MULTI_USER_SESSION,
      ERROR_API_VERSION_NOT_MATCHED,
      ERROR_LOAD_JIT_CODE_SEGMENT,
      ERROR_CHECK_DEMO_DATA,
      ERROR_REQ_USER_LOGOUT,
      ERROR_REQ_SUB_MD,
      ERROR_USER_REPEAT_SUB_MD,
      ERROR_SUB_MD_MODE,
  };
  for (int i = 0; i < static_cast<int>(std::size(ids)); ++i) EXPECT_EQ(ids[i], i - 1);
}

// A text is copied whole into the 80-character error_msg of a response record.
TEST(error_id, texts_fit_a_response_record) {
  for (int id = -2; id <= 19; ++id) EXPECT_LE(std::strlen(get_str_error_id(id)), 31u) << id;
}

}  // namespace
}  // namespace vadro::quillmar
