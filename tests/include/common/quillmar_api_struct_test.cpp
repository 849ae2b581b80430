// The shared public header comes first: it must compile with nothing before it.
#include "common/quillmar_api_struct.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "frame/log/log_define.h"
#include "tests/support/vtable_slot.h"

namespace vadro::quillmar {
namespace {

using test_support::vtable_slot;

// The public levels are the log module's bits, which the header cannot include.
TEST(quillmar_api_struct, log_levels_are_the_log_bits) {
  struct level_case {
    API_LOG_LEVEL level;
    int bits;
    int log_bits;
  };
  const level_case cases[] = {
      {LOG_LEVEL_FATAL, 1, log::XLOG_FATAL},
      {LOG_LEVEL_ERROR, 2, log::XLOG_ERROR},
      {LOG_LEVEL_WARNING, 4, log::XLOG_WARNING},
      {LOG_LEVEL_INFO, 8, log::XLOG_INFO},
      {LOG_LEVEL_DEBUG, 16, log::XLOG_DEBUG},
      {LOG_LEVEL_TRACE, 32, log::XLOG_TRACE},
      {LOG_LEVEL_ALL, 255, log::XLOG_ALL},
  };
  for (const level_case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.level), c.bits);
    EXPECT_EQ(static_cast<int>(c.level), c.log_bits);
  }
}

// Interfaces only: no data, a virtual destructor in slots 0 and 1 (the first
// operation sits in slot 2), nothing callable without an implementation.
template <class Msg>
void expect_pure_interface() {
  EXPECT_TRUE(std::is_abstract_v<Msg>);
  EXPECT_TRUE(std::has_virtual_destructor_v<Msg>);
  EXPECT_EQ(sizeof(Msg), sizeof(void*));
}

struct slot_case {
  std::ptrdiff_t slot;
  std::ptrdiff_t expected;
  const char* name;
};

void expect_slots(const slot_case* begin, const slot_case* end) {
  for (const slot_case* c = begin; c != end; ++c) EXPECT_EQ(c->slot, c->expected) << c->name;
}

// Each helper accepts only the signature the interface promises, so a
// changed result type or a lost const fails to compile.
template <class Msg>
slot_case text(const char* (Msg::*f)() const, std::ptrdiff_t slot, const char* name) {
  return {vtable_slot(f), slot, name};
}
template <class Msg>
slot_case number(int (Msg::*f)() const, std::ptrdiff_t slot, const char* name) {
  return {vtable_slot(f), slot, name};
}
template <class Msg>
slot_case real(double (Msg::*f)() const, std::ptrdiff_t slot, const char* name) {
  return {vtable_slot(f), slot, name};
}
template <class Msg>
slot_case action(void (Msg::*f)() const, std::ptrdiff_t slot, const char* name) {
  return {vtable_slot(f), slot, name};
}
template <class Msg>
slot_case products(void (Msg::*f)(char (*)[11], int*) const, std::ptrdiff_t slot,
                   const char* name) {
  return {vtable_slot(f), slot, name};
}

TEST(quillmar_api_struct, rsp_info_msg_slots) {
  expect_pure_interface<rsp_info_msg>();
  const slot_case cases[] = {
      number(&rsp_info_msg::get_error_id, 2, "get_error_id"),
      text(&rsp_info_msg::get_error_msg, 3, "get_error_msg"),
      action(&rsp_info_msg::dump, 4, "dump"),
  };
  expect_slots(std::begin(cases), std::end(cases));
}

TEST(quillmar_api_struct, rsp_login_msg_slots) {
  expect_pure_interface<rsp_login_msg>();
  const slot_case cases[] = {
      text(&rsp_login_msg::get_user_name, 2, "get_user_name"),
      text(&rsp_login_msg::get_trading_day, 3, "get_trading_day"),
      text(&rsp_login_msg::get_login_time, 4, "get_login_time"),
      products(&rsp_login_msg::get_valid_products, 5, "get_valid_products"),
      action(&rsp_login_msg::dump, 6, "dump"),
  };
  expect_slots(std::begin(cases), std::end(cases));
}

TEST(quillmar_api_struct, rsp_sub_md_msg_slots) {
  expect_pure_interface<rsp_sub_md_msg>();
  const slot_case cases[] = {
      products(&rsp_sub_md_msg::get_sub_products, 2, "get_sub_products"),
      action(&rsp_sub_md_msg::dump, 3, "dump"),
  };
  expect_slots(std::begin(cases), std::end(cases));
}

// The getters run level by level, bid before ask, unlike the record's own
// order (bid2, bid3, ask2, ask3...): slot 30 is get_ask2_price.
TEST(quillmar_api_struct, depth_md_msg_slots) {
  using m = depth_md_msg;
  expect_pure_interface<m>();
  const slot_case cases[] = {
      text(&m::get_trading_day, 2, "get_trading_day"),
      text(&m::get_instrument_id, 3, "get_instrument_id"),
      text(&m::get_settlement_group_id, 4, "get_settlement_group_id"),
      number(&m::get_settlement_id, 5, "get_settlement_id"),
      real(&m::get_last_price, 6, "get_last_price"),
      real(&m::get_pre_settlement_price, 7, "get_pre_settlement_price"),
      real(&m::get_pre_close_price, 8, "get_pre_close_price"),
      real(&m::get_pre_open_interest, 9, "get_pre_open_interest"),
      real(&m::get_open_price, 10, "get_open_price"),
      real(&m::get_high_price, 11, "get_high_price"),
      real(&m::get_low_price, 12, "get_low_price"),
      number(&m::get_volume, 13, "get_volume"),
      real(&m::get_turn_over, 14, "get_turn_over"),
      real(&m::get_open_interest, 15, "get_open_interest"),
      real(&m::get_close_price, 16, "get_close_price"),
      real(&m::get_settlement_price, 17, "get_settlement_price"),
      real(&m::get_upper_limit_price, 18, "get_upper_limit_price"),
      real(&m::get_lower_limit_price, 19, "get_lower_limit_price"),
      real(&m::get_pre_delta, 20, "get_pre_delta"),
      real(&m::get_curr_delta, 21, "get_curr_delta"),
      text(&m::get_update_time, 22, "get_update_time"),
      number(&m::get_update_msec, 23, "get_update_msec"),
      real(&m::get_bid1_price, 24, "get_bid1_price"),
      number(&m::get_bid1_volume, 25, "get_bid1_volume"),
      real(&m::get_ask1_price, 26, "get_ask1_price"),
      number(&m::get_ask1_volume, 27, "get_ask1_volume"),
      real(&m::get_bid2_price, 28, "get_bid2_price"),
      number(&m::get_bid2_volume, 29, "get_bid2_volume"),
      real(&m::get_ask2_price, 30, "get_ask2_price"),
      number(&m::get_ask2_volume, 31, "get_ask2_volume"),
      real(&m::get_bid3_price, 32, "get_bid3_price"),
      number(&m::get_bid3_volume, 33, "get_bid3_volume"),
      real(&m::get_ask3_price, 34, "get_ask3_price"),
      number(&m::get_ask3_volume, 35, "get_ask3_volume"),
      real(&m::get_bid4_price, 36, "get_bid4_price"),
      number(&m::get_bid4_volume, 37, "get_bid4_volume"),
      real(&m::get_ask4_price, 38, "get_ask4_price"),
      number(&m::get_ask4_volume, 39, "get_ask4_volume"),
      real(&m::get_bid5_price, 40, "get_bid5_price"),
      number(&m::get_bid5_volume, 41, "get_bid5_volume"),
      real(&m::get_ask5_price, 42, "get_ask5_price"),
      number(&m::get_ask5_volume, 43, "get_ask5_volume"),
      real(&m::get_banding_upper_price, 44, "get_banding_upper_price"),
      real(&m::get_banding_lower_price, 45, "get_banding_lower_price"),
      action(&m::dump, 46, "dump"),
  };
  expect_slots(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace vadro::quillmar
