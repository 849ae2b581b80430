// Error ids shared by both client libraries and the front, and their fixed
// texts. An id travels as a 32-bit signed integer (the error_id member of
// the response records); the application always sees the text of this table
// for it, never a text the front sent.
#pragma once

namespace vadro::quillmar {

enum {
  ERROR_UNKNOWN = -1,
  ERROR_NONE = 0,
  ERROR_NOT_CONNECTED = 1,
  ERROR_USER_NOT_LOGIN = 2,
  ERROR_REQ_USER_LOGIN = 3,
  ERROR_INVALID_USER_OR_PASSWD = 4,
  ERROR_USER_NOT_SUPPORTED_TCP = 5,
  ERROR_USER_NOT_SUPPORTED_MULTICAST = 6,
  ERROR_ILLEGAL_IP_ADDRESS = 7,
  ERROR_ILLEGAL_MAC_ADDRESS = 8,
  ERROR_NOT_IN_VALIDITY = 9,
  ERROR_USER_MULTI_LOGIN = 10,
  ERROR_MULTI_USER_SESSION = 11,
  ERROR_API_VERSION_NOT_MATCHED = 12,
  ERROR_LOAD_JIT_CODE_SEGMENT = 13,
  ERROR_CHECK_DEMO_DATA = 14,
  ERROR_REQ_USER_LOGOUT = 15,
  ERROR_REQ_SUB_MD = 16,
  ERROR_USER_REPEAT_SUB_MD = 17,
  ERROR_SUB_MD_MODE = 18,
};

// The fixed text of error_id, "unknow errorid" for any id outside
// ERROR_UNKNOWN..ERROR_SUB_MD_MODE (the id may come from the front). The
// texts are constants of at most 31 characters.
inline const char* get_str_error_id(int error_id) {
  static constexpr const char* texts[] = {
      "unknown error",                    // ERROR_UNKNOWN
      "success",                          // ERROR_NONE
      "not connected to front",           // ERROR_NOT_CONNECTED
      "user not login",                   // ERROR_USER_NOT_LOGIN
      "req user login failed",            // ERROR_REQ_USER_LOGIN
      "invalid user or password",         // ERROR_INVALID_USER_OR_PASSWD
      "user not support TCP",             // ERROR_USER_NOT_SUPPORTED_TCP
      "user not support multicast",       // ERROR_USER_NOT_SUPPORTED_MULTICAST
      "illegal ip address",               // ERROR_ILLEGAL_IP_ADDRESS
      "illegal mac address",              // ERROR_ILLEGAL_MAC_ADDRESS
      "not in validity",                  // ERROR_NOT_IN_VALIDITY
      "user multi login",                 // ERROR_USER_MULTI_LOGIN
      "multi user login in one session",  // ERROR_MULTI_USER_SESSION
      "api version not match",            // ERROR_API_VERSION_NOT_MATCHED
      "load code segment error",          // ERROR_LOAD_JIT_CODE_SEGMENT
      "demo data check error",            // ERROR_CHECK_DEMO_DATA
      "req user logout failed",           // ERROR_REQ_USER_LOGOUT
      "req subscribe md failed",          // ERROR_REQ_SUB_MD
      "error user repeat sub md",         // ERROR_USER_REPEAT_SUB_MD
      "error sub md mode",                // ERROR_SUB_MD_MODE
  };
  static_assert(sizeof texts / sizeof texts[0] == ERROR_SUB_MD_MODE - ERROR_UNKNOWN + 1);
  // Ids arrive from the wire: test the range before indexing.
  if (error_id < ERROR_UNKNOWN || error_id > ERROR_SUB_MD_MODE) return "unknow errorid";
  return texts[error_id - ERROR_UNKNOWN];
}

}  // namespace vadro::quillmar
