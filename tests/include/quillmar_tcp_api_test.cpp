// The TCP library's public header comes first: it must compile with nothing
// before it and bring the shared types along.
#include "quillmar_tcp_api.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace vadro::quillmar {
namespace {

static_assert(std::is_abstract_v<rsp_sub_md_msg>, "the shared header comes with it");

TEST(quillmar_tcp_api, subscription_modes) {
  struct mode_case {
    SUB_MODE_TYPE mode;
    int value;
  };
  const mode_case cases[] = {
      {API_SUB_RESTART, 0},
      {API_SUB_RESUME, 1},
      {API_SUB_QUICK, 2},
  };
  for (const mode_case& c : cases) EXPECT_EQ(static_cast<int>(c.mode), c.value);
}

}  // namespace
}  // namespace vadro::quillmar
