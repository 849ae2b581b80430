// The exchange packet decoder against packets that gen_zmt_golden.py packs
// from the header table: every header field read in place, what decode()
// returns and holds for short, cut and overrunning input, the text form and
// the log lines.
#include "multi_api/parser/vadro_zmt_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/log/log_define.h"
#include "tests/multi_api/zmt_golden.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_level_guard.h"

namespace vadro::quillmar {
namespace {

using test::golden;

// A heap block of exactly the bytes of s, so that ASan reports any read past
// them.
std::unique_ptr<char[]> exact(const std::string& s) {
  std::unique_ptr<char[]> b(new char[s.empty() ? 1 : s.size()]);
  std::memcpy(b.get(), s.data(), s.size());
  return b;
}

struct header_case {
  const char* name;
  uint8_t version;
  uint16_t topic;
  uint32_t tid;
  uint32_t seqno;
  uint16_t field_count;
  bool encrypt;
};

TEST(VadroZmtDecoder, ReadsEveryHeaderField) {
  // The values the script packs (chain is never read).
  const std::vector<header_case> cases = {
      {"head_plain", 1, 0x0101, 0x5903, 1, 0, false},
      {"head_encrypt", 1, 0x0F0E, 0x5903, 0x01020304, 3, true},
      {"head_low_flags", 2, 0xFFFF, 0x5902, 0xFFFFFFFF, 0xFFFF, false},
      {"head_all_but_flag", 0, 0, 0x800C, 0x80000000, 9, false},
      {"head_all_bits", 255, 0x1234, 0x12345678, 0, 1, true},
  };
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = golden(c.name);
    ASSERT_EQ(bytes.size(), 20u);
    auto buf = exact(bytes);
    vadro_zmt_decoder d;
    ASSERT_EQ(d.decode(buf.get(), 20), 20);
    EXPECT_EQ(d.get_buf(), buf.get());
    EXPECT_EQ(d.get_len(), 20);
    EXPECT_EQ(d.get_version(), c.version);
    EXPECT_EQ(d.get_md_topicid(), c.topic);
    EXPECT_EQ(d.get_transaction_id(), c.tid);
    EXPECT_EQ(d.get_seqno(), c.seqno);
    EXPECT_EQ(d.get_field_count(), c.field_count);
    EXPECT_EQ(d.get_bodylen(), 0);
    EXPECT_EQ(d.is_encrypt(), c.encrypt);
    EXPECT_EQ(d.get_body(), buf.get() + 20);
    EXPECT_EQ(d.field_count(), 0u);
    // Pushed data whatever the transaction id, heartbeats included.
    EXPECT_FALSE(d.is_heartbeat());
    EXPECT_FALSE(d.is_request());
    EXPECT_FALSE(d.is_response());
    EXPECT_TRUE(d.is_last());
  }
}

void expect_nothing_held(const vadro_zmt_decoder& d) {
  EXPECT_EQ(d.get_buf(), nullptr);
  EXPECT_EQ(d.get_len(), 0);
  EXPECT_EQ(d.get_seqno(), 0u);
  EXPECT_EQ(d.get_version(), 0);
  EXPECT_EQ(d.get_md_topicid(), 0);
  EXPECT_EQ(d.get_transaction_id(), 0u);
  EXPECT_EQ(d.get_field_count(), 0);
  EXPECT_EQ(d.get_bodylen(), 0);
  EXPECT_FALSE(d.is_encrypt());
  EXPECT_EQ(d.get_body(), nullptr);
  EXPECT_EQ(d.field_count(), 0u);
  EXPECT_EQ(d.to_string(true, 0), "");
}

TEST(VadroZmtDecoder, NewDecoderHoldsNothing) {
  vadro_zmt_decoder d;
  expect_nothing_held(d);
}

TEST(VadroZmtDecoder, ShortOrNullInputKeepsThePacketHeldBefore) {
  test_support::fake_clock clock;
  test_support::captured_log log;
  const std::string before = golden("head_encrypt");
  const std::string two = golden("two_entries");
  vadro_zmt_decoder d;
  ASSERT_EQ(d.decode(before.data(), 20), 20);
  auto nineteen = exact(two.substr(0, 19));
  EXPECT_EQ(d.decode(nineteen.get(), 19), -1);
  clock.advance(1000);  // bad packets log once a second
  EXPECT_EQ(d.decode(nullptr, 40), -1);
  EXPECT_EQ(d.decode(nineteen.get(), 0), -1);
  EXPECT_EQ(d.decode(nineteen.get(), -5), -1);
  EXPECT_EQ(d.get_buf(), before.data());
  EXPECT_EQ(d.get_seqno(), 0x01020304u);
  EXPECT_EQ(log.count("WARN ", "vadro_zmt_decoder::decode, bad zmt package len[19] buf:\n"), 1);
  EXPECT_EQ(log.count("WARN ", "vadro_zmt_decoder::decode, bad zmt package len[40] buf:\n\n"), 1);
  EXPECT_EQ(log.count("WARN ", "vadro_zmt_decoder::decode, bad zmt package"), 2);
}

// Anyone can send to a group: a burst of bad datagrams writes one line (and
// one dump) a second per kind, the next line counting those held back.
TEST(VadroZmtDecoder, BurstsOfBadPacketsLogOnceASecondPerKind) {
  test_support::fake_clock clock;
  test_support::captured_log log;
  const std::string overrun = golden("last_entry_overruns");
  auto bad_body = exact(overrun);
  const int bad_len = static_cast<int>(overrun.size());
  auto short_one = exact(overrun.substr(0, 19));
  vadro_zmt_decoder d;
  const std::string short_line = "vadro_zmt_decoder::decode, bad zmt package len[19] buf:\n";
  const std::string body_line = "vadro_zmt_decoder::decode, decode field failed, len[" +
                                std::to_string(bad_len) + "] field_count[1], buf:\n";
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(d.decode(short_one.get(), 19), -1);
    ASSERT_EQ(d.decode(bad_body.get(), bad_len), -1);
  }
  EXPECT_EQ(d.get_seqno(), 0xABCDEF01u) << "each is still decoded as before";
  clock.advance(999);
  EXPECT_EQ(d.decode(short_one.get(), 19), -1);
  EXPECT_EQ(log.count("WARN ", short_line), 1);
  EXPECT_EQ(log.count("WARN ", body_line), 1);
  EXPECT_EQ(log.count("WARN ", ""), 2) << "one of each kind";
  clock.advance(1);
  EXPECT_EQ(d.decode(short_one.get(), 19), -1);
  EXPECT_EQ(d.decode(bad_body.get(), bad_len), -1);
  EXPECT_EQ(log.count("WARN ", ""), 4);
  const std::string later = log.text();
  EXPECT_NE(later.find("\nheld_back[3000]\n"), std::string::npos) << "the short ones";
  EXPECT_NE(later.find("\nheld_back[2999]\n"), std::string::npos) << "the overrunning ones";
}

TEST(VadroZmtDecoder, IncompletePacketHoldsNothing) {
  test_support::captured_log log;
  test_support::log_level_guard guard;
  test_support::log_level_guard::set(log::XLOG_TRACE);
  const std::string before = golden("head_plain");
  const std::string cut = golden("announces_100_has_60");
  ASSERT_EQ(cut.size(), 80u);
  auto buf = exact(cut);
  vadro_zmt_decoder d;
  ASSERT_EQ(d.decode(before.data(), 20), 20);
  EXPECT_EQ(d.decode(buf.get(), 80), 0);
  expect_nothing_held(d);
  EXPECT_EQ(log.count("TRACE", "vadro_zmt_decoder::decode, incomplete zmt package len[80] buf:\n"),
            1);
  // One byte short of a whole packet as well.
  const std::string two = golden("two_entries");
  auto short_one = exact(two.substr(0, two.size() - 1));
  EXPECT_EQ(d.decode(short_one.get(), static_cast<int>(two.size()) - 1), 0);
  expect_nothing_held(d);
}

TEST(VadroZmtDecoder, SplitsTheBodyInPlace) {
  const std::string two = golden("two_entries");
  auto buf = exact(two);
  vadro_zmt_decoder d;
  ASSERT_EQ(d.decode(buf.get(), static_cast<int>(two.size())), static_cast<int>(two.size()));
  EXPECT_EQ(d.get_bodylen(), two.size() - 20);
  EXPECT_EQ(d.get_field_count(), 2);
  ASSERT_EQ(d.field_count(), 2u);
  auto it = d.begin();
  EXPECT_EQ(it->fid, 0x4439);
  EXPECT_EQ(it->len, 6);
  EXPECT_EQ(it->buf, buf.get() + 24);  // no copy
  ++it;
  EXPECT_EQ(it->fid, 0x4433);
  EXPECT_EQ(it->len, 12);
  EXPECT_EQ(it->buf, buf.get() + 24 + 6 + 4);
}

TEST(VadroZmtDecoder, FramesOnlyThePacketOfFurtherBytes) {
  const std::string more = golden("two_entries_then_more");
  auto buf = exact(more);
  vadro_zmt_decoder d;
  const int packet = static_cast<int>(golden("two_entries").size());
  EXPECT_EQ(d.decode(buf.get(), static_cast<int>(more.size())), packet);
  EXPECT_EQ(d.get_len(), packet);
  EXPECT_EQ(d.field_count(), 2u);
}

TEST(VadroZmtDecoder, OverrunningEntryIsABadPacketThatStaysHeld) {
  test_support::captured_log log;
  const std::string bad = golden("last_entry_overruns");
  auto buf = exact(bad);
  vadro_zmt_decoder d;
  EXPECT_EQ(d.decode(buf.get(), static_cast<int>(bad.size())), -1);
  EXPECT_EQ(d.get_buf(), buf.get());
  EXPECT_EQ(d.get_len(), static_cast<int>(bad.size()));
  EXPECT_EQ(d.get_seqno(), 0xABCDEF01u);
  EXPECT_EQ(d.get_transaction_id(), 0x5903u);
  EXPECT_EQ(d.field_count(), 1u);  // the entry before the bad one
  EXPECT_EQ(log.count("WARN ", "vadro_zmt_decoder::decode, decode field failed, len[" +
                                   std::to_string(bad.size()) + "] field_count[1], buf:\n"),
            1);
}

TEST(VadroZmtDecoder, ResetForgetsPacketAndEntries) {
  const std::string two = golden("two_entries");
  vadro_zmt_decoder d;
  ASSERT_GT(d.decode(two.data(), static_cast<int>(two.size())), 0);
  d.reset();
  expect_nothing_held(d);
  EXPECT_EQ(d.begin(), d.end());
}

TEST(VadroZmtDecoder, TextFormOfAHeaderAlone) {
  const std::string head = golden("head_encrypt");
  vadro_zmt_decoder d;
  ASSERT_EQ(d.decode(head.data(), 20), 20);
  const std::string header =
      "zmt_head:{ version:1, md_topicid:3854, transaction_id:0X00005903, seqno:16909060, "
      "field_count:3, content_len:0, encrypt:0X00010000 }";
  EXPECT_EQ(d.to_string(true, 0), "{  " + header + "}");
  EXPECT_EQ(d.to_string(false, 1), "  {\n    " + header + "\n  }");
}

TEST(VadroZmtDecoder, TextFormShowsTheBody) {
  const std::string two = golden("two_entries");
  vadro_zmt_decoder d;
  ASSERT_GT(d.decode(two.data(), static_cast<int>(two.size())), 0);
  const std::string text = d.to_string(false, 0);
  EXPECT_NE(text.find("\n  body: \n    [\n      vint_market_data_update_time_field:"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(",\n      vint_market_data_last_match_field:"), std::string::npos) << text;
  EXPECT_EQ(text.substr(0, 14), "{\n  zmt_head:{");
  EXPECT_EQ(text.substr(text.size() - 2), "\n}");
}

TEST(VadroZmtDecoder, DumpOnlyAtDebug) {
  test_support::captured_log log;
  test_support::log_level_guard guard;
  const std::string head = golden("head_plain");
  vadro_zmt_decoder d;
  ASSERT_EQ(d.decode(head.data(), 20), 20);
  test_support::log_level_guard::set(log::XLOG_INFO);
  d.dump();
  EXPECT_EQ(log.text(), "");
  test_support::log_level_guard::set(log::XLOG_DEBUG);
  d.dump();
  EXPECT_EQ(log.count("DEBUG", "vadro_zmt_decoder::dump\n{\n  zmt_head:{ version:1,"), 1);
}

TEST(VadroZmtDecoder, CreateMakesAnOwnedDecoder) {
  std::unique_ptr<net::session_decoder> d(vadro_zmt_decoder::create());
  const std::string head = golden("heartbeat_tid");
  EXPECT_EQ(d->decode(head.data(), 20), 20);
  EXPECT_EQ(d->get_seqno(), 1u);
  EXPECT_FALSE(d->is_heartbeat());
}

}  // namespace
}  // namespace vadro::quillmar
