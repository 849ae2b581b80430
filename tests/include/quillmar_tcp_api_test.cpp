// The TCP library's public header comes first: it must compile with nothing
// before it and bring the shared types along.
#include "quillmar_tcp_api.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <type_traits>

#include "tests/support/vtable_slot.h"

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

// The callback interface is the library's binary interface with the
// application: its seven operations take slots 0 to 6, nothing virtual
// before them, no data, and the library never deletes the object.
TEST(quillmar_tcp_api, spi_slots) {
  using s = quillmar_tcp_spi;
  EXPECT_TRUE(std::is_abstract_v<s>);
  EXPECT_FALSE(std::has_virtual_destructor_v<s>);
  EXPECT_FALSE(std::is_destructible_v<s>);
  EXPECT_EQ(sizeof(s), sizeof(void*));

  struct slot_case {
    std::ptrdiff_t slot;
    std::ptrdiff_t expected;
    const char* name;
  };
  // Each pointer is declared with its exact signature, so a changed
  // argument list fails to compile.
  void (s::*connected)() = &s::on_connected;
  void (s::*disconnected)() = &s::on_disconnected;
  void (s::*report_error)(rsp_info_msg*) = &s::on_report_error;
  void (s::*login)(rsp_info_msg*, rsp_login_msg*) = &s::on_rsp_user_login;
  void (s::*logout)(rsp_info_msg*) = &s::on_rsp_user_logout;
  void (s::*sub_md)(rsp_info_msg*, rsp_sub_md_msg*) = &s::on_rsp_sub_md;
  void (s::*depth_md)(depth_md_msg*) = &s::on_depth_md;
  using test_support::vtable_slot;
  const slot_case cases[] = {
      {vtable_slot(connected), 0, "on_connected"},
      {vtable_slot(disconnected), 1, "on_disconnected"},
      {vtable_slot(report_error), 2, "on_report_error"},
      {vtable_slot(login), 3, "on_rsp_user_login"},
      {vtable_slot(logout), 4, "on_rsp_user_logout"},
      {vtable_slot(sub_md), 5, "on_rsp_sub_md"},
      {vtable_slot(depth_md), 6, "on_depth_md"},
  };
  for (const slot_case& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

}  // namespace
}  // namespace vadro::quillmar
