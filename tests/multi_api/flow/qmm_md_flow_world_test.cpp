// The flow with the front in the loop, over the envelope it claims
// (md_world_model.h), one seed after another: every lag of the other
// channel, a front that answers and one that does not. The suite plays a
// bounded set of seeds, a few per lag; VADRO_WORLD_SEEDS=<first>:<count>
// plays others by hand, and VADRO_WORLD_STEPS the steps of each. It also
// says what the front pays: TCP time and frames an hour.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/multi_api/flow/md_world_model.h"
#include "tests/support/captured_log.h"
#include "tests/support/log_level_guard.h"

namespace vadro::quillmar {
namespace {

uint64_t from_env(const char* name, bool second, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  const std::string s(v);
  const auto colon = s.find(':');
  const std::string piece = !second ? s.substr(0, colon)
                            : colon == std::string::npos ? std::string()
                                                         : s.substr(colon + 1);
  return piece.empty() ? fallback : std::strtoull(piece.c_str(), nullptr, 10);
}

TEST(QmmMdFlowWorld, EverySeedKeepsTheRules) {
  using test::md_world_model;
  // Four rounds of the envelope: three with a front that answers, one
  // without.
  const uint64_t first = from_env("VADRO_WORLD_SEEDS", false, 1);
  const uint64_t count = from_env("VADRO_WORLD_SEEDS", true, 4 * md_world_model::LAGS);
  const int steps = static_cast<int>(from_env("VADRO_WORLD_STEPS", false, 1'500));
  test_support::captured_log log;
  test_support::log_level_guard level;
  test_support::log_level_guard::set(log::XLOG_WARNING);
  md_world_model::counts total;
  test::md_world::stats paid;
  uint64_t answering_steps = 0;
  for (uint64_t seed = first; seed < first + count; ++seed) {
    md_world_model model(seed, [&] { return log.take(); });
    const std::string broken = model.run(steps);
    const std::string& all = model.world().log();
    ASSERT_EQ(broken, "") << all.substr(all.size() > 4'000 ? all.size() - 4'000 : 0);
    const auto& c = model.seen();
    total.bursts += c.bursts;
    total.stops += c.stops;
    total.renumberings += c.renumberings;
    total.quiet += c.quiet;
    total.strays += c.strays;
    total.second += c.second;
    if (model.form().answers) {
      const test::md_world::stats s = model.world().seen();
      paid.tcp_steps += s.tcp_steps;
      paid.tcp_frames += s.tcp_frames;
      paid.retrans_frames += s.retrans_frames;
      paid.warnings += s.warnings;
      paid.sent += s.sent;
      answering_steps += static_cast<uint64_t>(model.world().step_count());
    }
  }
  EXPECT_GT(total.bursts, 0u);
  EXPECT_GT(total.stops, 0u);
  EXPECT_GT(total.renumberings, 0u);
  EXPECT_GT(total.quiet, 0u);
  EXPECT_GT(total.second, 0u);
  // An hour is 36,000 steps.
  const double hours = static_cast<double>(answering_steps) / 36'000.0;
  std::printf("seeds %llu..%llu, %d steps each: bursts %llu, channel stops %llu, renumberings "
              "%llu, quiet spells %llu, strays %llu, another sender's %llu\n"
              "the front, an hour: TCP %.0f s, %.0f TCP frames, %.0f retransmitted frames, %.0f "
              "switches to TCP, for %.0f numbers sent\n",
              static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(first + count - 1), steps,
              static_cast<unsigned long long>(total.bursts),
              static_cast<unsigned long long>(total.stops),
              static_cast<unsigned long long>(total.renumberings),
              static_cast<unsigned long long>(total.quiet),
              static_cast<unsigned long long>(total.strays),
              static_cast<unsigned long long>(total.second),
              static_cast<double>(paid.tcp_steps) / 10.0 / hours,
              static_cast<double>(paid.tcp_frames) / hours,
              static_cast<double>(paid.retrans_frames) / hours,
              static_cast<double>(paid.warnings) / hours, static_cast<double>(paid.sent) / hours);
}

}  // namespace
}  // namespace vadro::quillmar
