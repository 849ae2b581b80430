// The exchange-side dealer on packets that gen_zmt_golden.py packs from the
// record tables: price rebuilding from base and tick, the no-price mark and
// the zero band, volumes, instrument selection and the one callback per
// packet, bad entries and update times, and enciphered packets through small
// hand-assembled routines (tests/multi_api/jit_routines.h).
#include "multi_api/md_handler/vadro_multi_md_dealer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/log/log_define.h"
#include "tests/multi_api/jit_routines.h"
#include "tests/multi_api/vadro_multi/zmt_wire.h"
#include "tests/multi_api/zmt_golden.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_level_guard.h"

namespace vadro::quillmar {
namespace {

using test::golden;

ins_price_encode_info_field encoding(int id, const char* instrument, double base, double tick) {
  ins_price_encode_info_field f;
  f.init();
  f.ins_int_id = id;
  f.instrument_id = instrument;
  f.base_price = base;
  f.price_tick = tick;
  return f;
}

class DealerTest : public ::testing::Test {
 protected:
  DealerTest() : dealer_(&table_, &jit_) {
    guard_.set(log::XLOG_WARNING);
    table_.on_ins_price_info(encoding(7, "cu2501", 3500.0, 0.2));
    table_.on_ins_price_info(encoding(8, "ag2502", 0.3, 0.1));
    dealer_.set_md_callback([this](const depth_market_data_field& md, int seqno) {
      calls_.push_back({md, seqno});
    });
  }

  // Deals the named reference packet from a writable copy kept in packet_.
  void deal(const std::string& name) {
    packet_ = golden(name);
    ASSERT_FALSE(packet_.empty());
    ASSERT_EQ(decoder_.decode(packet_.data(), static_cast<int>(packet_.size())),
              static_cast<int>(packet_.size()));
    dealer_.on_inc_md(&decoder_);
  }

  const depth_market_data_field& md(int id) { return table_.get_instrument_md(id)->field; }

  void load(const std::string& routine) {
    ASSERT_TRUE(jit_.load_code_segment(test::code_segment(routine)));
  }

  struct call {
    depth_market_data_field md;
    int seqno;
  };

  // Faults are logged at most once a second: time only moves by hand.
  test_support::fake_clock clock_;
  test_support::captured_log log_;
  test_support::log_level_guard guard_;
  qmm_instrument_md_table table_;
  qm_multicast_jit jit_;
  vadro_multi_md_dealer dealer_;
  vadro_zmt_decoder decoder_;
  std::string packet_;
  std::vector<call> calls_;
};

TEST_F(DealerTest, OnePacketOneCallbackAfterEveryEntry) {
  deal("deal_one");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].seqno, 11);
  const depth_market_data_field& r = calls_[0].md;
  EXPECT_STREQ(r.instrument_id.value, "cu2501");
  EXPECT_STREQ(r.update_time.value, "09:30:00");
  EXPECT_EQ(r.update_time.len, 8u);
  EXPECT_EQ(r.update_msec.value, 500);
  EXPECT_EQ(r.bid1_price.value, 3505.0);
  EXPECT_EQ(r.bid1_volume.value, 10);
  EXPECT_DOUBLE_EQ(r.ask1_price.value, 3505.2);
  EXPECT_EQ(r.ask1_volume.value, 11);
  EXPECT_EQ(r.last_price.value, 3505.0);
  EXPECT_EQ(r.volume.value, 100);
  EXPECT_EQ(r.turn_over.value, 123456.5);
  EXPECT_EQ(r.open_interest.value, 5000.0);
  // Never written by this dealer.
  EXPECT_EQ(r.ins_int_id.value, 0);
  EXPECT_EQ(r.pre_close_price.value, DBL_MAX);
  EXPECT_EQ(r.close_price.value, DBL_MAX);
  // The record handed over is the table's own.
  EXPECT_EQ(md(7).last_price.value, 3505.0);
}

TEST_F(DealerTest, PricesFromBaseAndTick) {
  deal("deal_prices");
  ASSERT_EQ(calls_.size(), 1u);
  const depth_market_data_field& r = md(7);
  EXPECT_STREQ(r.update_time.value, "00:00:00");
  EXPECT_EQ(r.bid1_price.value, 3500.0);         // 0
  EXPECT_DOUBLE_EQ(r.ask1_price.value, 3499.8);  // -1 is an ordinary price
  EXPECT_EQ(r.last_price.value, DBL_MAX);        // 4294967295: no price
  EXPECT_EQ(r.volume.value, 5);                  // low 32 bits of 2^32 + 5
  EXPECT_EQ(r.turn_over.value, 0.0);
  EXPECT_EQ(r.open_interest.value, 7.0);
}

TEST_F(DealerTest, StaticEntry) {
  deal("deal_static");
  ASSERT_EQ(calls_.size(), 1u);
  const depth_market_data_field& r = md(7);
  EXPECT_STREQ(r.update_time.value, "23:59:59");
  EXPECT_EQ(r.update_msec.value, 999);
  EXPECT_EQ(r.open_price.value, 3505.0);
  EXPECT_EQ(r.high_price.value, 3506.0);
  EXPECT_EQ(r.low_price.value, 3504.0);
  EXPECT_DOUBLE_EQ(r.close_price.value, 3505.2);
  EXPECT_DOUBLE_EQ(r.upper_limit_price.value, 3499.8);
  EXPECT_EQ(r.lower_limit_price.value, DBL_MAX);
  EXPECT_EQ(r.settlement_price.value, 3501.5);
  EXPECT_EQ(r.curr_delta.value, 0.0);  // 0.5e-11 lies in the zero band
}

TEST_F(DealerTest, EveryLevelAndTheBanding) {
  deal("deal_levels");
  ASSERT_EQ(calls_.size(), 1u);
  const depth_market_data_field& r = md(7);
  EXPECT_STREQ(r.update_time.value, "00:01:00");
  EXPECT_DOUBLE_EQ(r.bid2_price.value, 3500.2);
  EXPECT_EQ(r.bid2_volume.value, 2);
  EXPECT_DOUBLE_EQ(r.bid3_price.value, 3500.6);
  EXPECT_EQ(r.bid3_volume.value, 4);
  EXPECT_DOUBLE_EQ(r.ask2_price.value, 3501.0);
  EXPECT_EQ(r.ask2_volume.value, 6);
  EXPECT_DOUBLE_EQ(r.ask3_price.value, 3501.4);
  EXPECT_EQ(r.ask3_volume.value, 8);
  EXPECT_DOUBLE_EQ(r.bid4_price.value, 3501.8);
  EXPECT_EQ(r.bid4_volume.value, 10);
  EXPECT_DOUBLE_EQ(r.bid5_price.value, 3502.2);
  EXPECT_EQ(r.bid5_volume.value, 12);
  EXPECT_DOUBLE_EQ(r.ask4_price.value, 3502.6);
  EXPECT_EQ(r.ask4_volume.value, 14);
  EXPECT_DOUBLE_EQ(r.ask5_price.value, 3503.0);
  EXPECT_EQ(r.ask5_volume.value, 16);
  EXPECT_DOUBLE_EQ(r.banding_upper_price.value, 3520.0);
  EXPECT_DOUBLE_EQ(r.banding_lower_price.value, 3480.0);
}

TEST_F(DealerTest, ResultsInTheZeroBandAreStoredAsZero) {
  deal("deal_band");  // base 0.3, tick 0.1, price -3; turnover 1e-12
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].md.instrument_id.len, 6u);
  const depth_market_data_field& r = md(8);
  EXPECT_EQ(r.last_price.value, 0.0);
  EXPECT_FALSE(std::signbit(r.last_price.value));
  EXPECT_EQ(r.turn_over.value, 0.0);
}

TEST_F(DealerTest, FieldsBeforeTheFirstUpdateTimeAreIgnored) {
  deal("deal_best_first");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(md(7).bid1_price.value, DBL_MAX);
  EXPECT_EQ(md(7).bid1_volume.value, 0);
  EXPECT_DOUBLE_EQ(md(7).last_price.value, 3500.6);
}

TEST_F(DealerTest, TwoInstrumentsCallBackForTheLast) {
  deal("deal_two_instruments");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].seqno, 16);
  EXPECT_STREQ(calls_[0].md.instrument_id.value, "ag2502");
  EXPECT_DOUBLE_EQ(md(7).last_price.value, 3500.2);
  EXPECT_DOUBLE_EQ(md(8).last_price.value, 0.5);
  EXPECT_EQ(md(7).volume.value, 1);
  EXPECT_EQ(md(8).volume.value, 2);
}

TEST_F(DealerTest, UnknownInstrumentAppliesNothing) {
  guard_.set(log::XLOG_TRACE);
  deal("deal_unknown");
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(md(7).last_price.value, DBL_MAX);
  EXPECT_EQ(log_.count("TRACE", "vadro_multi_md_dealer::on_inc_md_field, unregister ins_id[99]\n"),
            1);
}

TEST_F(DealerTest, UnknownFieldIdsAreSkipped) {
  deal("deal_unknown_ids");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_DOUBLE_EQ(md(7).last_price.value, 3501.8);
  EXPECT_EQ(log_.text(), "");
}

TEST_F(DealerTest, BadUpdateTimeKeepsTheTextAndStoresTheMilliseconds) {
  deal("deal_one");
  deal("deal_bad_time");  // 86400 with 250 ms, then -1 with 125 ms
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_STREQ(calls_[1].md.update_time.value, "09:30:00");
  EXPECT_EQ(calls_[1].md.update_msec.value, 125);
  EXPECT_DOUBLE_EQ(calls_[1].md.last_price.value, 3500.4);
  // One line for the packet, naming its first bad time.
  EXPECT_EQ(log_.count("WARN ",
                       "vadro_multi_md_dealer::on_inc_md_field, bad update_time[86400] "
                       "ins_id[7], update_time kept[09:30:00] count[2] held_back[0]\n"),
            1);
  EXPECT_EQ(log_.count("WARN ", ""), 1) << log_.text();
}

TEST_F(DealerTest, EntryThatRunsOutIsSkippedAndTheRestApplies) {
  deal("deal_short_entry");
  ASSERT_EQ(calls_.size(), 1u);
  const depth_market_data_field& r = md(7);
  EXPECT_DOUBLE_EQ(r.bid2_price.value, 3500.2);  // before the short entry
  EXPECT_EQ(r.bid1_price.value, DBL_MAX);        // the short entry
  // An entry longer than its members is read from its start.
  EXPECT_DOUBLE_EQ(r.last_price.value, 3500.8);
  EXPECT_EQ(r.volume.value, 5);
  EXPECT_EQ(r.turn_over.value, 6.0);
  EXPECT_EQ(r.open_interest.value, 7.0);
  EXPECT_EQ(
      log_.count("WARN ", "vadro_multi_md_dealer::on_md_field, bad field, fid[4434] len[4] count[1] "
                       "held_back[0]\n"), 1);
}

// The entries after an unreadable update-time entry belong to the instrument
// it named, not to the one selected before: they are dropped, as after an
// unknown instrument.
TEST_F(DealerTest, ShortUpdateTimeEntrySelectsNoInstrument) {
  deal("deal_short_update_time");
  EXPECT_TRUE(calls_.empty());
  EXPECT_DOUBLE_EQ(md(7).bid1_price.value, 3500.2);  // before the short entry
  EXPECT_EQ(md(7).last_price.value, DBL_MAX);
  EXPECT_EQ(md(7).volume.value, 0);
  EXPECT_EQ(md(8).last_price.value, DBL_MAX);
  EXPECT_EQ(
      log_.count("WARN ", "vadro_multi_md_dealer::on_md_field, bad field, fid[4439] len[2] count[1] "
                       "held_back[0]\n"), 1);
}

TEST_F(DealerTest, OverlongCompressedIntegerSkipsItsEntry) {
  deal("deal_overlong_varint");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(md(7).bid1_price.value, DBL_MAX);
  EXPECT_DOUBLE_EQ(md(7).ask2_price.value, 3500.4);
  EXPECT_EQ(log_.count("WARN ", "vadro_multi_md_dealer::on_md_field, bad field, fid[4434]"), 1);
}

TEST_F(DealerTest, ThrowingCallbackLeavesNoInstrumentForTheNextPacket) {
  dealer_.set_md_callback(
      [](const depth_market_data_field&, int) { throw std::runtime_error("application failure"); });
  EXPECT_THROW(deal("deal_one"), std::runtime_error);
  dealer_.set_md_callback([this](const depth_market_data_field& m, int seqno) {
    calls_.push_back({m, seqno});
  });
  deal("deal_best_first");  // its leading best entry must find no instrument
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(md(7).bid1_price.value, 3505.0);  // from deal_one, not 1 tick
  EXPECT_EQ(md(7).bid1_volume.value, 10);
}

TEST_F(DealerTest, NoCallbackSetIsLoggedNotThrown) {
  vadro_multi_md_dealer bare(&table_, &jit_);
  packet_ = golden("deal_one");
  ASSERT_GT(decoder_.decode(packet_.data(), static_cast<int>(packet_.size())), 0);
  EXPECT_NO_THROW(bare.on_inc_md(&decoder_));
  EXPECT_EQ(log_.count("ERROR", "vadro_multi_md_dealer::end_inc_md, no md callback, seqno[11]\n"),
            1);
}

TEST_F(DealerTest, UpdateTimeTextPerDealer) {
  vadro_multi_md_dealer other(&table_, &jit_);
  const char* a = dealer_.get_update_time(0);
  const char* b = other.get_update_time(86399);
  EXPECT_NE(a, b);
  EXPECT_STREQ(a, "00:00:00");
  EXPECT_STREQ(b, "23:59:59");
  EXPECT_STREQ(dealer_.get_update_time(45296), "12:34:56");
  EXPECT_EQ(dealer_.get_update_time(86400), nullptr);
  EXPECT_EQ(dealer_.get_update_time(4294967295u), nullptr);
}

// Every depth member as text, to compare two records whole.
std::string whole(const depth_market_data_field& r) { return r.to_string(); }

TEST_F(DealerTest, FlaggedPacketThroughTheIdentityRoutine) {
  deal("cipher_plain");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_DOUBLE_EQ(md(7).ask5_price.value, 3506.4);
  EXPECT_DOUBLE_EQ(md(7).banding_lower_price.value, 3507.0);
  const std::string plain = whole(md(7));
  table_.clear();
  table_.on_ins_price_info(encoding(7, "cu2501", 3500.0, 0.2));
  load(test::identity_routine);
  deal("cipher_flagged");
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(whole(md(7)), plain);
  EXPECT_EQ(log_.text(), "");
}

TEST_F(DealerTest, XorEncipheredPacketMatchesThePlainOne) {
  deal("cipher_plain");
  const std::string plain = whole(md(7));
  table_.clear();
  table_.on_ins_price_info(encoding(7, "cu2501", 3500.0, 0.2));
  load(test::xor_routine);
  deal("cipher_xor");
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(whole(md(7)), plain);
}

TEST_F(DealerTest, WithoutCodeOnlyThePlainEntriesApply) {
  deal("cipher_flagged");  // nothing loaded
  ASSERT_EQ(calls_.size(), 1u);
  const depth_market_data_field& r = md(7);
  EXPECT_DOUBLE_EQ(r.open_price.value, 3500.2);  // static: never enciphered
  EXPECT_STREQ(r.update_time.value, "00:00:09");
  EXPECT_EQ(r.last_price.value, DBL_MAX);
  EXPECT_EQ(r.bid1_price.value, DBL_MAX);
  EXPECT_EQ(r.ask5_volume.value, 0);
  EXPECT_EQ(r.banding_upper_price.value, DBL_MAX);
  // The seven enciphered entries give one line, naming the first.
  EXPECT_EQ(log_.count("ERROR",
                       "vadro_zmt_decoder::get_field_with_encrypt, call jit decode failed! "
                       "fid[4433] count[7] held_back[0]\n"),
            1);
  EXPECT_EQ(log_.count("ERROR", "vadro_zmt_decoder::get_field_with_encrypt"), 1);
}

TEST_F(DealerTest, FailingRoutineSkipsOnlyItsEntries) {
  deal("deal_one");
  load(test::failure_routine);
  deal("cipher_flagged");
  ASSERT_EQ(calls_.size(), 2u);
  const depth_market_data_field& r = md(7);
  EXPECT_DOUBLE_EQ(r.open_price.value, 3500.2);
  EXPECT_EQ(r.last_price.value, 3505.0);  // kept from deal_one
  EXPECT_EQ(r.bid1_volume.value, 10);
  EXPECT_EQ(log_.count("ERROR",
                       "vadro_zmt_decoder::get_field_with_encrypt, call jit decode "
                       "failed! fid[4433] count[7] held_back[0]\n"),
            1);
}

TEST_F(DealerTest, EachEncipheredFieldGetsItsLevelAndTheKey) {
  load(test::probe_routine);
  deal("cipher_probe");
  ASSERT_EQ(calls_.size(), 1u);
  const std::string key = test::test_key() + std::string(1, '\0');
  struct expect_level {
    uint16_t fid;
    int32_t level;
  };
  const std::vector<expect_level> levels = {{0x4433, 0}, {0x4434, 1}, {0x4435, 2}, {0x4436, 4},
                                            {0x4437, 3}, {0x4438, 5}, {0x443A, 6}};
  std::size_t seen = 0;
  for (auto it = decoder_.begin(); it != decoder_.end(); ++it) {
    if (it->fid == 0x4439) {
      // Never passed through the routine.
      EXPECT_EQ(std::string(it->buf, 3), std::string("\x0e\x14\x00", 3));
      continue;
    }
    for (const expect_level& e : levels) {
      if (e.fid != it->fid) continue;
      SCOPED_TRACE(e.fid);
      ++seen;
      EXPECT_EQ(std::string(it->buf, 13), key);
      int32_t level;
      std::memcpy(&level, it->buf + 13, 4);
      EXPECT_EQ(level, e.level);
    }
  }
  EXPECT_EQ(seen, levels.size());
}

TEST_F(DealerTest, GetFieldWithEncryptRefusals) {
  load(test::identity_routine);
  packet_ = golden("cipher_flagged");
  ASSERT_GT(decoder_.decode(packet_.data(), static_cast<int>(packet_.size())), 0);
  vadro_multi_md::vint_market_data_update_time_field ut;
  EXPECT_EQ(decoder_.get_field_with_encrypt(ut, decoder_.begin(), &jit_), -1);
  EXPECT_EQ(log_.count("WARN ", "vadro_zmt_decoder::get_field_with_encrypt, unknown fid[4439]\n"),
            1);
  vadro_multi_md::vint_market_data_best_field best;
  EXPECT_EQ(decoder_.get_field_with_encrypt(best, decoder_.end(), &jit_), -1);
  EXPECT_EQ(decoder_.get_field_with_encrypt(best, decoder_.begin() + 3, nullptr), -1);
  EXPECT_EQ(decoder_.get_field_with_encrypt(best, decoder_.begin() + 3, &jit_), 0);
  EXPECT_EQ(best.bid1_price.value, 14);
  EXPECT_EQ(best.ask1_volume.value, 17);
}


// Hostile or broken feeds: every entry of every packet may fail. The log
// gets one line per packet and kind of fault, and one a second per kind.

// A market-data packet of `n` copies of one entry, best (0x4434) unless
// another id is given.
std::string flood(const std::string& bytes, int n, bool enciphered, uint16_t fid = 0x4434) {
  std::string body;
  for (int i = 0; i < n; ++i) body += test::entry(fid, bytes);
  std::string p = test::zmt_packet(test::TID_MD, 40, body);
  if (enciphered) p[17] = 0x01;  // request_id 0x00010000
  return p;
}

struct fault_case {
  const char* name;
  std::string routine;  // loaded first unless empty
  bool enciphered;
  std::string bytes;    // of every entry
  const char* level;
  std::string line;     // the line's text before its counts
  uint16_t fid = 0x4434;
  std::size_t calls = 0;  // callbacks per packet
};

std::vector<fault_case> fault_cases() {
  const std::string one(1, '\x01');
  const std::string eight(8, '\x01');
  // Update time of instrument 7 at second 86400 with 250 ms: zigzag varints
  // 14, 172800 and 500.
  const std::string day_end("\x0E\x80\xC6\x0A\xF4\x03", 6);
  return {
      {"plain entry too short", "", false, one, "WARN ",
       "vadro_multi_md_dealer::on_md_field, bad field, fid[4434] len[1]"},
      {"no routine loaded", "", true, eight, "ERROR",
       "vadro_zmt_decoder::get_field_with_encrypt, call jit decode failed! fid[4434]"},
      {"routine fails", test::failure_routine, true, eight, "ERROR",
       "vadro_zmt_decoder::get_field_with_encrypt, call jit decode failed! fid[4434]"},
      {"deciphered entry too short", test::identity_routine, true, one, "WARN ",
       "vadro_zmt_decoder::get_field_with_encrypt, bad field, fid[4434] len[1]"},
      // The instrument is selected all the same: one callback a packet.
      {"update time outside the day", "", false, day_end, "WARN ",
       "vadro_multi_md_dealer::on_inc_md_field, bad update_time[86400] ins_id[7], "
       "update_time kept[]",
       0x4439, 1},
  };
}

std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class DealerFloodTest : public DealerTest, public ::testing::WithParamInterface<fault_case> {
 protected:
  void SetUp() override {
    if (!GetParam().routine.empty()) load(GetParam().routine);
  }
  void make_flood(int entries) {
    packet_ = flood(GetParam().bytes, entries, GetParam().enciphered, GetParam().fid);
  }
  // Deals the flood packet again (deciphering may have rewritten it).
  void deal_flood() {
    std::string copy = packet_;
    ASSERT_EQ(decoder_.decode(copy.data(), static_cast<int>(copy.size())),
              static_cast<int>(copy.size()));
    dealer_.on_inc_md(&decoder_);
  }
};

TEST_P(DealerFloodTest, APacketOfThousandsOfBadEntriesGivesOneLine) {
  make_flood(5000);
  deal_flood();
  EXPECT_EQ(log_.count(GetParam().level, GetParam().line + " count[5000] held_back[0]\n"), 1);
  EXPECT_EQ(lines(log_.text()), 1u) << log_.text();
  EXPECT_EQ(calls_.size(), GetParam().calls);
}

TEST_P(DealerFloodTest, ABurstOfBadPacketsGivesOneLineASecond) {
  make_flood(2);
  for (int i = 0; i < 3000; ++i) deal_flood();
  clock_.advance(999);
  deal_flood();
  EXPECT_EQ(lines(log_.text()), 1u) << "within the second";
  clock_.advance(1);
  deal_flood();
  EXPECT_EQ(log_.count(GetParam().level, GetParam().line + " count[2] held_back[3000]\n"), 1);
  EXPECT_EQ(lines(log_.text()), 2u);
}

INSTANTIATE_TEST_SUITE_P(Faults, DealerFloodTest, ::testing::ValuesIn(fault_cases()),
                         [](const ::testing::TestParamInfo<fault_case>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

// Each kind keeps its own second: one kind's flood hides none of another.
TEST_F(DealerTest, KindsAreLimitedApart) {
  packet_ = flood(std::string(1, '\x01'), 3, false);
  for (int i = 0; i < 2; ++i) {
    std::string copy = packet_;
    ASSERT_GT(decoder_.decode(copy.data(), static_cast<int>(copy.size())), 0);
    dealer_.on_inc_md(&decoder_);
  }
  deal("cipher_flagged");  // nothing loaded
  EXPECT_EQ(log_.count("WARN ", "vadro_multi_md_dealer::on_md_field, bad field, fid[4434] len[1] "
                                "count[3] held_back[0]\n"),
            1);
  EXPECT_EQ(log_.count("ERROR", "vadro_zmt_decoder::get_field_with_encrypt, call jit decode "
                                "failed! fid[4433] count[7] held_back[0]\n"),
            1);
  EXPECT_EQ(lines(log_.text()), 2u) << log_.text();
}

// Outside a packet there is nothing to gather: the entry is logged at once.
TEST_F(DealerTest, AnEntryDealtAloneIsLoggedAtOnce) {
  packet_ = flood(std::string(1, '\x01'), 1, false);
  ASSERT_GT(decoder_.decode(packet_.data(), static_cast<int>(packet_.size())), 0);
  dealer_.on_md_field<vadro_multi_md::vint_market_data_best_field>(&decoder_, decoder_.begin(),
                                                                  false);
  EXPECT_EQ(log_.count("WARN ", "vadro_multi_md_dealer::on_md_field, bad field, fid[4434] len[1] "
                                "count[1] held_back[0]\n"),
            1);
}

}  // namespace
}  // namespace vadro::quillmar
