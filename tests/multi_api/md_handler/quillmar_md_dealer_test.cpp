// The platform-side dealer on frames built byte by byte around depth records.
// The record with a different value in every member comes from the platform
// records' reference script (gen_field_golden.py depth), so "every member
// copied" is checked against values computed outside our code.
#include "multi_api/md_handler/quillmar_md_dealer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/protocol/qm_test_support.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/python_script.h"

namespace vadro::quillmar {
namespace {

using test::entry;
using test::frame;

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The 326 bytes of the script's sample depth record.
std::string golden_depth() {
  std::string script = test_support::script_beside(
      __FILE__, "../../platform/field/gen_field_golden.py");
  // A compiler cache may give __FILE__ relative to the build folder.
  for (int up = 0; up < 3 && script[0] != '/' && access(script.c_str(), R_OK) != 0; ++up) {
    script = "../" + script;
  }
  std::string hex;
  if (!test_support::run_python_script(script, "depth", &hex)) {
    ADD_FAILURE() << hex;
    return {};
  }
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
  return from_hex(hex);
}

std::string wire(const depth_market_data_field& f) {
  char buf[512];
  int len = 0;
  f.output_to_stream(buf, &len, true);
  return std::string(buf, static_cast<std::size_t>(len));
}

depth_market_data_field record(int ins_int_id, const char* instrument, double last_price) {
  depth_market_data_field f;
  f.init();
  f.ins_int_id = ins_int_id;
  f.instrument_id = instrument;
  f.last_price = last_price;
  return f;
}

struct call {
  std::string instrument;
  int seqno;
  double last_price;
};

class DealerTest : public ::testing::Test {
 protected:
  DealerTest() {
    announce(1, "IF2612");
    announce(2, "IC2612");
    announce(3, "IH2612");
    announce(70001, "cu2406C72000");
    dealer_.set_md_callback([this](const depth_market_data_field& md, int seqno) {
      calls_.push_back({md.instrument_id.get_value(), seqno, md.last_price.get_value()});
    });
  }

  void announce(int id, const char* instrument) {
    ins_price_encode_info_field info;
    info.instrument_id = instrument;
    info.ins_int_id = id;
    info.base_price = 1000.0;
    info.price_tick = 0.2;
    table_.on_ins_price_info(info);
  }

  void deal(uint32_t seqno, const std::string& body, uint16_t msgid = 13) {
    const std::string bytes = frame(3, msgid, seqno, body);
    qm_decoder d;
    ASSERT_EQ(d.decode(bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    dealer_.on_full_md(&d);
  }

  const depth_market_data_field& in_table(int id) { return table_.get_instrument_md(id)->field; }

  // Skipped entries are logged at most once a second: time moves by hand.
  test_support::fake_clock clock_;
  test_support::captured_log log_;
  qmm_instrument_md_table table_;
  quillmar_md_dealer dealer_{&table_};
  std::vector<call> calls_;
};

TEST_F(DealerTest, EveryMemberCopied) {
  const std::string bytes = golden_depth();
  ASSERT_EQ(bytes.size(), 326u);
  deal(77, entry(1, bytes), 10);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].seqno, 77);
  const depth_market_data_field& got = in_table(70001);
  // Values of the script's sample, member by member where they are unusual.
  EXPECT_STREQ(got.trading_day.get_value(), "20240614");
  EXPECT_STREQ(got.settlement_group_id.get_value(), "SG07");
  EXPECT_EQ(got.settlement_id.get_value(), -7);
  EXPECT_EQ(got.pre_delta.get_value(), -0.375);
  EXPECT_EQ(got.volume.get_value(), 1234567);
  EXPECT_EQ(got.turn_over.get_value(), 98765432.125);
  EXPECT_EQ(got.ask5_volume.get_value(), 205);
  EXPECT_STREQ(got.update_time.get_value(), "14:59:58");
  EXPECT_EQ(got.update_msec.get_value(), 500);
  EXPECT_STREQ(got.instrument_id.get_value(), "cu2406C72000");
  EXPECT_EQ(got.ins_int_id.get_value(), 70001);
  EXPECT_EQ(got.banding_lower_price.get_value(), 3500.875);
  // And the whole record equals the received one.
  depth_market_data_field sent;
  ASSERT_GE(sent.init_from_stream(bytes.data(), static_cast<int>(bytes.size()), true), 0);
  EXPECT_TRUE(got.equal_to(sent)) << got.to_string() << "\n" << sent.to_string();
  // The table's encoding of the instrument is not touched.
  EXPECT_EQ(table_.get_instrument_md(70001)->base_price, 1000.0);
  EXPECT_EQ(table_.get_instrument_md(70001)->price_tick, 0.2);
}

TEST_F(DealerTest, OneCallbackPerRecordInFrameOrder) {
  deal(5, entry(1, wire(record(3, "IH2612", 1.5))) + entry(1, wire(record(1, "IF2612", 2.5))) +
              entry(1, wire(record(2, "IC2612", 3.5))));
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].instrument, "IH2612");
  EXPECT_EQ(calls_[1].instrument, "IF2612");
  EXPECT_EQ(calls_[2].instrument, "IC2612");
  for (const call& c : calls_) EXPECT_EQ(c.seqno, 5);
  EXPECT_EQ(in_table(2).last_price.get_value(), 3.5);
  EXPECT_EQ(log_.count("DEBUG", "quillmar_md_dealer:on_full_md, seqno[5] instrument[IF2612]\n"),
            1);
}

TEST_F(DealerTest, ZeroBand) {
  struct band_case {
    double sent;
    double kept;
  };
  const band_case cases[] = {
      {1e-12, 0.0}, {-1e-12, 0.0}, {-0.0, 0.0}, {1e-11, 1e-11}, {-1e-11, -1e-11},
      {DBL_MAX, DBL_MAX}, {4000.2, 4000.2},
  };
  for (const band_case& c : cases) {
    SCOPED_TRACE(c.sent);
    calls_.clear();
    deal(9, entry(1, wire(record(1, "IF2612", c.sent))));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].last_price, c.kept);
    EXPECT_FALSE(std::signbit(in_table(1).last_price.get_value()) && c.kept == 0.0);
  }
}

TEST_F(DealerTest, ShortAndForeignEntriesSkipped) {
  const std::string good = wire(record(2, "IC2612", 7.0));
  deal(11, entry(1, good.substr(0, 325)) + entry(8, good) + entry(1, good + "tail"));
  ASSERT_EQ(calls_.size(), 1u) << "a longer entry still holds a whole record";
  EXPECT_EQ(calls_[0].instrument, "IC2612");
  // One line for the frame, naming the first entry skipped.
  EXPECT_EQ(log_.count("WARN ",
                       "quillmar_md_dealer::on_full_md, entry skipped! seqno[11] field_id[1] "
                       "len[325] expect field_id[1] len[326] count[2] held_back[0]\n"),
            1);
  EXPECT_EQ(log_.count("WARN ", "quillmar_md_dealer::on_full_md, entry skipped!"), 1);
}

// Warnings of any kind (the table logs its announcements at DEBUG).
int warnings(const test_support::captured_log& log) { return log.count("WARN ", ""); }

TEST_F(DealerTest, AFrameOfThousandsOfBadEntriesGivesOneLine) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += entry(1, "short");
  body += entry(1, wire(record(2, "IC2612", 7.0)));
  deal(21, body);
  ASSERT_EQ(calls_.size(), 1u) << "the good record after them still applies";
  EXPECT_EQ(log_.count("WARN ",
                       "quillmar_md_dealer::on_full_md, entry skipped! seqno[21] field_id[1] "
                       "len[5] expect field_id[1] len[326] count[5000] held_back[0]\n"),
            1);
  EXPECT_EQ(warnings(log_), 1);
}

TEST_F(DealerTest, ABurstOfBadFramesGivesOneLineASecond) {
  const std::string body = entry(7, "x") + entry(7, "y");
  for (uint32_t s = 100; s < 3100; ++s) deal(s, body);
  clock_.advance(999);
  deal(3100, body);
  EXPECT_EQ(warnings(log_), 1) << "within the second";
  clock_.advance(1);
  deal(3101, body);
  EXPECT_EQ(log_.count("WARN ",
                       "quillmar_md_dealer::on_full_md, entry skipped! seqno[3101] field_id[7] "
                       "len[1] expect field_id[1] len[326] count[2] held_back[3000]\n"),
            1);
  EXPECT_EQ(warnings(log_), 2);
}

TEST_F(DealerTest, UnknownInstrumentSkippedAlone) {
  deal(12, entry(1, wire(record(1, "IF2612", 1.0))) + entry(1, wire(record(99, "XX9999", 2.0))) +
               entry(1, wire(record(3, "IH2612", 3.0))));
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].instrument, "IF2612");
  EXPECT_EQ(calls_[1].instrument, "IH2612");
  EXPECT_EQ(table_.get_instrument_md(99), nullptr);
  EXPECT_EQ(
      log_.count("DEBUG", "quillmar_md_dealer::on_full_md, unregister instrument[99-XX9999]\n"), 1);
}

TEST_F(DealerTest, EmptyFrameNoCallback) {
  deal(13, "");
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace vadro::quillmar
