// The flow with the front in the loop, over the envelope it claims
// (md_world_model.h), one seed after another for each kind of front: as
// the simulated one, slow, batched, inclusive, short of history, lacking
// numbers, renumbering while it delivers, asked again, its session dropped,
// silent, and the flow alone. The suite plays a bounded set of seeds, one
// round of the lags per kind, each kind its own seeds;
// VADRO_WORLD_SEEDS=<first>:<count> plays others by hand, VADRO_WORLD_STEPS
// the steps of each and VADRO_WORLD_KIND=<n> one kind alone (its place in
// FRONT_KINDS). It also
// says what each kind of front costs: TCP time, frames and switches an
// hour, and other senders' packets delivered.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/multi_api/flow/md_world_model.h"
#include "tests/support/captured_log.h"
#include "tests/support/log_level_guard.h"

namespace vadro::quillmar {
namespace {

using test::front_kind;
using test::md_world_model;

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

class QmmMdFlowWorld : public ::testing::TestWithParam<front_kind> {};

TEST_P(QmmMdFlowWorld, EverySeedKeepsTheRules) {
  const front_kind kind = GetParam();
  const uint64_t only = from_env("VADRO_WORLD_KIND", false, ~0ull);
  if (only != ~0ull && test::FRONT_KINDS[only % test::FRONT_KIND_COUNT] != kind) {
    GTEST_SKIP() << "VADRO_WORLD_KIND names another kind";
  }
  // One round of the lags, other seeds for each kind.
  uint64_t place = 0;
  while (test::FRONT_KINDS[place] != kind) ++place;
  const uint64_t first = from_env("VADRO_WORLD_SEEDS", false, 1 + place * md_world_model::LAGS);
  const uint64_t count = from_env("VADRO_WORLD_SEEDS", true, md_world_model::LAGS);
  const int steps = static_cast<int>(from_env("VADRO_WORLD_STEPS", false, 1'500));
  test_support::captured_log log;
  test_support::log_level_guard level;
  test_support::log_level_guard::set(log::XLOG_WARNING);
  md_world_model::counts total;
  test::md_world::stats paid;
  uint64_t all_steps = 0;
  int broken_seeds = 0;
  for (uint64_t seed = first; seed < first + count; ++seed) {
    md_world_model model(seed, [&] { return log.take(); }, kind);
    const std::string broken = model.run(steps);
    const std::string& all = model.world().log();
    EXPECT_EQ(broken, "") << all.substr(all.size() > 4'000 ? all.size() - 4'000 : 0);
    broken_seeds += broken.empty() ? 0 : 1;
    const auto& c = model.seen();
    total.bursts += c.bursts;
    total.stops += c.stops;
    total.renumberings += c.renumberings;
    total.quiet += c.quiet;
    total.strays += c.strays;
    total.second += c.second;
    total.front_renumberings += c.front_renumberings;
    total.asked_again += c.asked_again;
    total.drops += c.drops;
    const test::md_world::stats s = model.world().seen();
    paid.tcp_steps += s.tcp_steps;
    paid.tcp_frames += s.tcp_frames;
    paid.retrans_frames += s.retrans_frames;
    paid.warnings += s.warnings;
    paid.strangers += s.strangers;
    paid.sent += s.sent;
    all_steps += static_cast<uint64_t>(model.world().step_count());
  }
  EXPECT_GT(total.bursts, 0u);
  EXPECT_GT(total.stops, 0u);
  EXPECT_GT(total.renumberings, 0u);
  EXPECT_GT(total.quiet, 0u);
  if (kind != front_kind::silent && kind != front_kind::alone) {
    EXPECT_GT(total.second, 0u);
  }
  // Runs cut short by a broken rule play fewer of the driven events.
  if (broken_seeds == 0) {
    if (kind == front_kind::renumbers) {
      EXPECT_GT(total.front_renumberings, 0u);
    }
    if (kind == front_kind::asked_again) {
      EXPECT_GT(total.asked_again, 0u);
    }
    if (kind == front_kind::dropped) {
      EXPECT_GT(total.drops, 0u);
    }
  }
  // An hour is 36,000 steps.
  const double hours = static_cast<double>(all_steps) / 36'000.0;
  std::printf("front %s, seeds %llu..%llu, %d steps each (%d broken): bursts %llu, channel stops "
              "%llu, renumberings %llu (%llu while delivering), quiet spells %llu, strays %llu, "
              "another sender's %llu, asked again %llu, sessions dropped %llu\n"
              "  an hour: TCP %.0f s, %.0f TCP frames, %.0f retransmitted frames, %.0f switches "
              "to TCP, for %.0f numbers sent; other senders' packets delivered %llu\n",
              test::front_kind_name(kind), static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(first + count - 1), steps, broken_seeds,
              static_cast<unsigned long long>(total.bursts),
              static_cast<unsigned long long>(total.stops),
              static_cast<unsigned long long>(total.renumberings),
              static_cast<unsigned long long>(total.front_renumberings),
              static_cast<unsigned long long>(total.quiet),
              static_cast<unsigned long long>(total.strays),
              static_cast<unsigned long long>(total.second),
              static_cast<unsigned long long>(total.asked_again),
              static_cast<unsigned long long>(total.drops),
              static_cast<double>(paid.tcp_steps) / 10.0 / hours,
              static_cast<double>(paid.tcp_frames) / hours,
              static_cast<double>(paid.retrans_frames) / hours,
              static_cast<double>(paid.warnings) / hours, static_cast<double>(paid.sent) / hours,
              static_cast<unsigned long long>(paid.strangers));
}

// Seeds that once broke a rule, each for what it found.
struct found_seed {
  front_kind kind;
  uint64_t seed;
  const char* what;
};
constexpr found_seed FOUND[] = {
    {front_kind::asked_again, 102,
     "asked again after a quiet market: the earlier delivery's queued frames taken for a "
     "move back, 40 numbers twice"},
    {front_kind::asked_again, 103,
     "a restart the front went back to while released, never followed once asked again"},
    {front_kind::asked_again, 123, "delivered twice after asked again"},
    {front_kind::asked_again, 151,
     "more deliveries asked than starts kept: a repeated delivery taken for a move back"},
    {front_kind::renumbers, 116,
     "a run of copies that came ahead of the front's frames left held, followed back later"},
    {front_kind::renumbers, 111,
     "copies of the newer numbering delivered before a restart that came first"},
    {front_kind::renumbers, 150,
     "another sender's run behind E taken for a restart the front lacks"},
    {front_kind::renumbers, 147, "an older numbering delivered after a newer"},
};

TEST(QmmMdFlowWorldFound, SeedsThatBrokeARuleKeepThemNow) {
  test_support::captured_log log;
  test_support::log_level_guard level;
  test_support::log_level_guard::set(log::XLOG_WARNING);
  for (const found_seed& f : FOUND) {
    md_world_model model(f.seed, [&] { return log.take(); }, f.kind);
    const std::string broken = model.run(1'500);
    const std::string& all = model.world().log();
    EXPECT_EQ(broken, "") << f.what << "\n" << all.substr(all.size() > 4'000 ? all.size() - 4'000 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fronts, QmmMdFlowWorld, ::testing::ValuesIn(test::FRONT_KINDS),
                         [](const ::testing::TestParamInfo<front_kind>& info) {
                           std::string name = test::front_kind_name(info.param);
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace vadro::quillmar
