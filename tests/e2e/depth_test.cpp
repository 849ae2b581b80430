// test-labels: concurrency
// End to end through libquillmar_tcp_api.so: depth and snapshot records
// reach on_depth_md once each and in order however the front cuts them
// into frames and bytes, the id file keeps the highest depth number, and
// destroy_api ends the callbacks while data still flows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "quillmar_tcp_api.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim_front/frame_writer.h"
#include "tools/sim_front/sim_front.h"

namespace vadro::quillmar::e2e {
namespace {

constexpr uint16_t SNAPSHOT_MD = 10;
constexpr uint16_t DEPTH_MD = 13;

// Logs in and subscribes to IF2612 from now.
void log_in_and_subscribe(api_owner& api, recording_spi& spi) {
  api->req_user_login("e2e_depth", "pw", "127.");
  const auto login = spi.wait_event("login", 1, ANSWER_WAIT);
  ASSERT_TRUE(login);
  ASSERT_EQ(login->error_id, 0);
  char product[] = "IF2612";
  char* ids[] = {product};
  api->req_subscribe_md(ids, 1, API_SUB_QUICK);
  const auto sub = spi.wait_event("sub", 1, ANSWER_WAIT);
  ASSERT_TRUE(sub);
  ASSERT_EQ(sub->error_id, 0);
}

TEST(e2e_depth, every_record_once_in_order_and_the_highest_depth_number_kept) {
  temp_dir dir;
  const std::string log_file = dir.file("api.log");
  sim_front::options opts;
  opts.answer.products = {"IF2612"};
  sim_front front(opts);
  recording_spi spi;
  api_owner api(dir.path(), &spi);
  api->init_xlog(LOG_LEVEL_WARNING, log_file.c_str());
  ASSERT_TRUE(start(api, {front.address()}, spi));
  log_in_and_subscribe(api, spi);

  struct phase {
    const char* name;
    uint16_t msgid;
    int records;
    int per_frame;
    bool bytewise;
  };
  const phase phases[] = {
      {"one record a frame", DEPTH_MD, 5, 1, false},
      {"full frames", DEPTH_MD, 2 * 198, 198, false},
      {"byte by byte", DEPTH_MD, 6, 3, true},
      {"thousands of frames in one burst", DEPTH_MD, 6000, 2, false},
      // Numbers above every depth frame's: they must not be kept.
      {"snapshot", SNAPSHOT_MD, 10, 5, false},
  };
  const std::vector<std::string> names = {"IF2612", "IC2612", "AU2706"};
  std::vector<md_record> expected;
  uint32_t depth_seqno = 100;
  uint32_t snapshot_seqno = 900000;
  uint32_t highest_depth = 0;
  for (const phase& p : phases) {
    SCOPED_TRACE(p.name);
    const std::vector<depth_market_data_field> records =
        numbered_records(names, static_cast<int>(expected.size()) + 1, p.records);
    for (const auto& r : records) expected.push_back({r.instrument_id.get_value(), r.volume.value});
    uint32_t& seqno = p.msgid == DEPTH_MD ? depth_seqno : snapshot_seqno;
    const int frames = (p.records + p.per_frame - 1) / p.per_frame;
    if (p.bytewise) {
      frame_writer writer;
      std::string bytes;
      for (int i = 0; i < p.records; i += p.per_frame) {
        ASSERT_TRUE(writer.append_depth(&bytes, p.msgid,
                                        seqno + static_cast<uint32_t>(i / p.per_frame),
                                        records.data() + i, p.per_frame));
      }
      ASSERT_TRUE(front.send_bytewise(bytes, 50us));
    } else if (p.msgid == DEPTH_MD) {
      ASSERT_TRUE(front.push_depth(records, seqno, p.per_frame));
    } else {
      ASSERT_TRUE(front.push_snapshot(records, seqno, p.per_frame));
    }
    if (p.msgid == DEPTH_MD) highest_depth = seqno + static_cast<uint32_t>(frames) - 1;
    seqno += static_cast<uint32_t>(frames);
    ASSERT_TRUE(spi.wait_md(expected.size(), 30s)) << spi.md_count() << " of " << expected.size();
  }
  // Destroyed right after the last record: the number is written at once.
  api.destroy();
  const std::vector<md_record> seen = spi.md();
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_EQ(seen[i], expected[i]) << "record " << i;
  }
  EXPECT_EQ(read_file(dir.file("quillmar_tcp_api.id")), std::to_string(highest_depth));
  EXPECT_TRUE(spi.one_foreign_thread());
  EXPECT_EQ(spi.late_calls(), 0);
  // A clean stream gives the library nothing to warn about.
  const std::string log = read_file(log_file);
  EXPECT_TRUE(lines_with(log, {"WARN "}).empty()) << log;
  EXPECT_TRUE(lines_with(log, {"ERROR"}).empty()) << log;
}

TEST(e2e_depth, no_callback_after_destroy_while_data_flows) {
  temp_dir dir;
  sim_front::options opts;
  opts.answer.products = {"IF2612"};
  sim_front front(opts);
  recording_spi spi;
  api_owner api(dir.path(), &spi);
  // Not a line per record on the standard output.
  api->init_xlog(LOG_LEVEL_WARNING, dir.file("api.log").c_str());
  ASSERT_TRUE(start(api, {front.address()}, spi));
  log_in_and_subscribe(api, spi);

  sim_front::feed_options feed;
  feed.records_per_frame = 10;
  feed.rate = 2000;  // frames a second
  feed.duration = 10s;
  feed.instruments = {"IF2612", "IC2612"};
  std::string why;
  ASSERT_TRUE(front.start_feed(feed, &why)) << why;
  ASSERT_TRUE(spi.wait_md(5000, 10s));
  ASSERT_TRUE(front.feed_status().running);

  const int before = spi.callback_count();
  api.destroy();
  const int at_return = spi.callback_count();
  std::this_thread::sleep_for(300ms);
  front.stop_feed();
  EXPECT_EQ(spi.late_calls(), 0);
  EXPECT_EQ(spi.callback_count(), at_return);
  EXPECT_GE(at_return, before);
  EXPECT_TRUE(spi.one_foreign_thread());
}

}  // namespace
}  // namespace vadro::quillmar::e2e
