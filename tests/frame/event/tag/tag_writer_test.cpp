// The raw writer's rotation on a wheel turned by hand, with its clock moved
// by hand.
#include "frame/event/tag/tag_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/event/timer/timer_manager.h"
#include "tests/support/fake_clock.h"

namespace {

namespace fs = std::filesystem;

// Everything written to the directory's files.
std::string written(const fs::path& dir) {
  std::string out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    out += ss.str();
  }
  return out;
}

// Minutes are turned into milliseconds without wrapping at 32 bits: 71583
// minutes would wrap to 12704 ms and 143166 to 25408 ms. Past what the
// timer holds (about 71582 minutes) the interval stays at that longest one.
TEST(tag_writer, rotation_interval_in_minutes_does_not_wrap) {
  struct row {
    uint32_t interval_min;
    bool rotates_within_61_s;
  };
  const row rows[] = {{1, true}, {71582, false}, {71583, false}, {143166, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.interval_min);
    char tmpl[] = "/tmp/tag_writer_testXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    {
      vadro::test_support::fake_clock clock;
      vadro::event::timer_manager timers;
      vadro::event::tag_writer writer(&timers, dir.c_str(), r.interval_min);
      ASSERT_TRUE(writer.init_file());
      writer.write(vadro::event::tag{1, 2, 3000, nullptr});
      writer.flush();
      for (int s = 0; s < 61; ++s) {
        clock.advance(1000);
        timers.detect_timer_list();
      }
      // A rotation ends the file with an empty line.
      EXPECT_EQ(written(dir), r.rotates_within_61_s ? "0X0001,0X0000000000000002,3\n\n"
                                                     : "0X0001,0X0000000000000002,3\n");
    }
    fs::remove_all(dir);
  }
}

}  // namespace
