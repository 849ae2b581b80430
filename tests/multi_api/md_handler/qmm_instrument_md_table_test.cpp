// The instrument table: new and refreshed price encodings, lookups, clearing
// and the stability of entry addresses that the dealers rely on.
#include "multi_api/md_handler/qmm_instrument_md_table.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "frame/log/log_define.h"
#include "tests/support/captured_log.h"
#include "tests/support/log_level_guard.h"

namespace vadro::quillmar {
namespace {

ins_price_encode_info_field encoding(int id, const char* instrument, double base, double tick) {
  ins_price_encode_info_field f;
  f.init();
  f.ins_int_id = id;
  f.instrument_id = instrument;
  f.product_id = "cu";
  f.base_price = base;
  f.price_tick = tick;
  f.volume_multiple = 5;
  return f;
}

TEST(QmmInstrumentMdTable, NewInstrumentHasNoValues) {
  qmm_instrument_md_table table;
  table.on_ins_price_info(encoding(7, "cu2501", 3500.0, 0.2));
  qmm_instrument_md* md = table.get_instrument_md(7);
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->base_price, 3500.0);
  EXPECT_EQ(md->price_tick, 0.2);
  EXPECT_STREQ(md->field.instrument_id.value, "cu2501");
  EXPECT_EQ(md->field.instrument_id.len, 6u);
  EXPECT_EQ(md->field.ins_int_id.value, 0);
  EXPECT_EQ(md->field.last_price.value, DBL_MAX);
  EXPECT_EQ(md->field.bid1_price.value, DBL_MAX);
  EXPECT_EQ(md->field.banding_lower_price.value, DBL_MAX);
  EXPECT_EQ(md->field.volume.value, 0);
  EXPECT_EQ(md->field.update_time.len, 0u);
  EXPECT_EQ(table.size(), 1u);
}

TEST(QmmInstrumentMdTable, RefreshKeepsTheDepthRecord) {
  test_support::captured_log log;
  test_support::log_level_guard guard;
  test_support::log_level_guard::set(log::XLOG_DEBUG);
  qmm_instrument_md_table table;
  table.on_ins_price_info(encoding(7, "cu2501-long-name", 3500.0, 0.2));
  qmm_instrument_md* md = table.get_instrument_md(7);
  ASSERT_NE(md, nullptr);
  md->field.last_price = 3505.0;
  md->field.volume = 9;
  table.on_ins_price_info(encoding(7, "cu2502", 3600.0, 0.5));
  EXPECT_EQ(table.get_instrument_md(7), md);
  EXPECT_EQ(md->base_price, 3600.0);
  EXPECT_EQ(md->price_tick, 0.5);
  EXPECT_STREQ(md->field.instrument_id.value, "cu2502");
  EXPECT_EQ(md->field.instrument_id.len, 6u);
  EXPECT_EQ(md->field.last_price.value, 3505.0);
  EXPECT_EQ(md->field.volume.value, 9);
  EXPECT_EQ(log.count("DEBUG",
                      "qmm_instrument_md_table::on_ins_price_info, update exist instrument_md. "
                      "old[base_price:3500.000000, price_tick:0.200000]\n"),
            1);
  EXPECT_EQ(log.count("DEBUG", "qmm_instrument_md_table::on_ins_price_info, "
                               "ins_price_encode_info_field:"),
            2);
}

TEST(QmmInstrumentMdTable, UnknownIdsAndClear) {
  qmm_instrument_md_table table;
  EXPECT_EQ(table.get_instrument_md(7), nullptr);
  table.clear();  // empty: nothing happens
  table.on_ins_price_info(encoding(7, "a", 1.0, 1.0));
  table.on_ins_price_info(encoding(-3, "b", 2.0, 1.0));
  EXPECT_EQ(table.get_instrument_md(8), nullptr);
  EXPECT_NE(table.get_instrument_md(-3), nullptr);
  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.get_instrument_md(7), nullptr);
  EXPECT_EQ(table.get_instrument_md(-3), nullptr);
  table.on_ins_price_info(encoding(7, "c", 3.0, 1.0));
  ASSERT_NE(table.get_instrument_md(7), nullptr);
  EXPECT_EQ(table.get_instrument_md(7)->base_price, 3.0);
  EXPECT_EQ(table.get_instrument_md(7)->field.last_price.value, DBL_MAX);
}

TEST(QmmInstrumentMdTable, EntriesDoNotMoveWhenTheTableGrows) {
  qmm_instrument_md_table table;
  table.on_ins_price_info(encoding(1, "first", 1.0, 1.0));
  qmm_instrument_md* first = table.get_instrument_md(1);
  for (int id = 2; id < 2000; ++id) table.on_ins_price_info(encoding(id, "x", 1.0, 1.0));
  EXPECT_EQ(table.get_instrument_md(1), first);
  EXPECT_STREQ(first->field.instrument_id.value, "first");
}

TEST(QmmInstrumentMdTable, DumpAtDebugOnly) {
  test_support::captured_log log;
  test_support::log_level_guard guard;
  test_support::log_level_guard::set(log::XLOG_INFO);
  qmm_instrument_md_table table;
  table.on_ins_price_info(encoding(7, "cu2501", 3500.0, 0.2));
  table.dump();
  EXPECT_EQ(log.text(), "");
  test_support::log_level_guard::set(log::XLOG_DEBUG);
  table.dump();
  EXPECT_EQ(log.count("DEBUG", "qmm_instrument_md_table::dump size[1]----begin----------\n"), 1);
  EXPECT_EQ(log.count("DEBUG",
                      "\tins_int_id[7] base_price[3500.000000] price_tick[0.200000] "
                      "depth_market_data_field:"),
            1);
  EXPECT_EQ(log.count("DEBUG", "qmm_instrument_md_table::dump----------end----------\n"), 1);
}

}  // namespace
}  // namespace vadro::quillmar
