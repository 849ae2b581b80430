// Public header of the quillmar TCP client library, with the types an
// application needs to talk to it.
//
// Self-contained: needs only the shared header beside it.
#pragma once

#include "common/quillmar_api_struct.h"

namespace vadro {
namespace quillmar {

// Where a subscription starts its market-data stream.
enum SUB_MODE_TYPE {
  // From the beginning of the stream.
  API_SUB_RESTART = 0,
  // After the last market-data sequence number the library has kept.
  API_SUB_RESUME = 1,
  // From now.
  API_SUB_QUICK = 2,
};

}  // namespace quillmar
}  // namespace vadro
