// The exchange record types: their registration under tag 0x6001, nominal
// sizes, and wire forms against the bytes that gen_zmt_golden.py packs from
// the record tables (compressed integers by the script's own writer).
#include "multi_api/field/vadro_multi_md_field.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/multi_api/zmt_golden.h"
#include "tests/support/plan_check.h"

namespace vadro::quillmar::vadro_multi_md {
namespace {

using test::golden;

template <typename T>
std::string wire(const T& r) {
  char out[256];
  int len = 0;
  r.output_to_stream(out, &len, true);
  return std::string(out, static_cast<std::size_t>(len));
}

// Reads exactly the bytes of s (bounded by their length).
template <typename T>
int read(T& r, const std::string& s) {
  return T::get_field_describe()->init_from_stream(s.data(), s.size(), &r, true);
}

TEST(VadroMultiMdField, RegisteredUnderTheExchangeTag) {
  struct row {
    int fid;
    const char* name;
    int stream_size;
  };
  const std::vector<row> rows = {
      {0x4432, "vint_market_data_static_field", 64},
      {0x4433, "vint_market_data_last_match_field", 32},
      {0x4434, "vint_market_data_best_field", 32},
      {0x4435, "vint_market_data_bid23_field", 32},
      {0x4436, "vint_market_data_ask23_field", 32},
      {0x4437, "vint_market_data_bid45_field", 32},
      {0x4438, "vint_market_data_ask45_field", 32},
      {0x4439, "vint_market_data_update_time_field", 24},
      {0x443A, "vint_market_data_real_price_banding_field", 16},
      {0x400C, "multi_heartbeat_field", 37},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const field_describe* d = field_describe::get_field_describe(0x6001, r.fid);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name(), r.name);
    EXPECT_EQ(d->stream_size(), r.stream_size);
    EXPECT_EQ(field_describe::get_field_describe(0x6001, r.name), d);
  }
  EXPECT_EQ(vint_market_data_static_field::stream_size(), 64);
  EXPECT_EQ(vint_market_data_update_time_field::ID(), 0x4439);
  EXPECT_EQ(field_describe::get_field_describe(0x6001, 0x2432), nullptr);
}

TEST(VadroMultiMdField, CompressedIntegerVectors) {
  const auto vectors = test::golden_lines("varints");
  ASSERT_GE(vectors.size(), 8u);
  for (const auto& [text, bytes] : vectors) {
    SCOPED_TRACE(text);
    const std::int64_t v = std::stoll(text.substr(0, 1) == "-" ? text : text, nullptr, 10);
    vint_market_data_real_price_banding_field r;
    r.banding_upper_price.value = v;
    r.banding_lower_price.value = 0;
    EXPECT_EQ(wire(r), bytes + std::string(1, '\0'));
    vint_market_data_real_price_banding_field back;
    EXPECT_EQ(read(back, bytes + std::string(1, '\0')), static_cast<int>(bytes.size()) + 1);
    EXPECT_EQ(back.banding_upper_price.value, v);
  }
}

TEST(VadroMultiMdField, UpdateTimeEntry) {
  const std::string bytes = golden("entry_update_time");
  vint_market_data_update_time_field r;
  ASSERT_EQ(read(r, bytes), 6);
  EXPECT_EQ(r.ins_int_id.value, 3);
  EXPECT_EQ(r.update_time.value, 34200);
  EXPECT_EQ(r.update_msec.value, 500);
  EXPECT_EQ(wire(r), bytes);
}

TEST(VadroMultiMdField, StaticEntryWithZeroPrices) {
  const std::string bytes = golden("entry_static_zero");
  ASSERT_EQ(bytes.size(), 22u);
  vint_market_data_static_field r;
  ASSERT_EQ(read(r, bytes), 22);
  EXPECT_EQ(r.open_price.value, 0);
  EXPECT_EQ(r.lower_limit_price.value, 0);
  EXPECT_EQ(r.settlement_price.value, 1.5);
  EXPECT_EQ(r.curr_delta.value, -0.25);
  EXPECT_EQ(wire(r), bytes);
}

TEST(VadroMultiMdField, LastMatchEntryAndDefaults) {
  vint_market_data_last_match_field fresh;
  EXPECT_EQ(fresh.turn_over.value, DBL_MAX);
  EXPECT_EQ(fresh.last_price.value, 0);
  EXPECT_EQ(fresh.volume.value, 0);
  EXPECT_EQ(fresh.open_interest.value, 0);
  vint_market_data_static_field st;
  EXPECT_EQ(st.settlement_price.value, DBL_MAX);
  EXPECT_EQ(st.curr_delta.value, DBL_MAX);

  const std::string bytes = golden("entry_last_match");
  vint_market_data_last_match_field r;
  ASSERT_EQ(read(r, bytes), 12);
  EXPECT_EQ(r.last_price.value, 1);
  EXPECT_EQ(r.volume.value, -1);
  EXPECT_EQ(r.turn_over.value, 1.5);
  EXPECT_EQ(r.open_interest.value, 300);
  EXPECT_EQ(wire(r), bytes);
}

TEST(VadroMultiMdField, HeartbeatFixedLayout) {
  const std::string bytes = golden("entry_heartbeat");
  ASSERT_EQ(bytes.size(), 37u);
  multi_heartbeat_field r;
  ASSERT_EQ(read(r, bytes), 37);
  EXPECT_EQ(r.md_topicid.value, 0x0102);
  EXPECT_EQ(r.last_md_seqno.value, -7);
  EXPECT_STREQ(r.curr_time.value, "09:30:00");
  EXPECT_EQ(r.curr_time.len, 8u);
  EXPECT_STREQ(r.multi_IPaddress.value, "239.1.2.3:30001");
  EXPECT_EQ(wire(r), bytes);
}

TEST(VadroMultiMdField, EntryShorterThanItsRecordIsRefused) {
  const std::string bytes = golden("entry_update_time");
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    vint_market_data_update_time_field r;
    EXPECT_EQ(read(r, bytes.substr(0, cut)), -1);
  }
  // Eleven continuation bytes: no compressed integer is that long.
  vint_market_data_update_time_field r;
  EXPECT_EQ(read(r, std::string(10, '\xff') + std::string("\x01\x00\x00", 3)), -1);
}

// The compiled decoder of every compressed exchange record against the
// member-by-member reference.
TEST(VadroMultiMdField, CompiledDecodeMatchesMemberByMember) {
  std::mt19937 rng(0x6001);
  for (int id = 0x4432; id <= 0x443A; ++id) {
    const field_describe* d = field_describe::get_field_describe(multi_md_field_tag, id);
    ASSERT_NE(d, nullptr) << id;
    test_support::expect_compact_matches_members(*d, rng, 200);
  }
}

}  // namespace
}  // namespace vadro::quillmar::vadro_multi_md
