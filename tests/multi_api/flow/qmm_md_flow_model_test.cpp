// The sequencing flow against the randomized stream model
// (md_stream_model.h), one seed after another, its invariant checked after
// every packet and every loss check. The suite plays a bounded set of seeds;
// VADRO_MODEL_SEEDS=<first>:<count> plays others by hand, and
// VADRO_MODEL_CHECKS the checks of each (5 minutes' worth by default).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/multi_api/flow/md_stream_model.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_level_guard.h"

namespace vadro::quillmar {
namespace {

uint64_t from_env(const char* name, const char* part, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  const std::string s(v);
  const auto colon = s.find(':');
  const std::string piece = part[0] == 'f' ? s.substr(0, colon)
                            : colon == std::string::npos ? std::string()
                                                         : s.substr(colon + 1);
  return piece.empty() ? fallback : std::strtoull(piece.c_str(), nullptr, 10);
}

TEST(QmmMdFlowModel, EverySeedKeepsTheInvariant) {
  const uint64_t first = from_env("VADRO_MODEL_SEEDS", "first", 1);
  const uint64_t count = from_env("VADRO_MODEL_SEEDS", "count", 12);
  const int checks = static_cast<int>(from_env("VADRO_MODEL_CHECKS", "first", 3'000));
  test_support::fake_clock clock;
  test_support::captured_log log;
  test_support::log_level_guard level;
  // The model reads the ERROR lines only.
  test_support::log_level_guard::set(log::XLOG_WARNING);
  test::md_stream_model::counts total;
  for (uint64_t seed = first; seed < first + count; ++seed) {
    test::md_stream_model model(seed, [&] {
      clock.advance(10);
      return log.take();
    });
    const std::string broken = model.run(checks);
    ASSERT_EQ(broken, "");
    const auto& c = model.seen();
    total.sent += c.sent;
    total.lost += c.lost;
    total.retransmitted += c.retransmitted;
    total.renumberings += c.renumberings;
    total.back += c.back;
    total.quiet += c.quiet;
    total.strays += c.strays;
    total.second += c.second;
    total.named += c.named;
  }
  // The seeds exercised what the model is for.
  EXPECT_GT(total.lost, 0u);
  EXPECT_GT(total.retransmitted, 0u);
  EXPECT_GT(total.back, 0u);
  EXPECT_GT(total.renumberings, total.back);
  EXPECT_GT(total.quiet, 0u);
  EXPECT_GT(total.strays, 0u);
  EXPECT_GT(total.second, 0u);
  std::printf("seeds %llu..%llu, %d checks each: sent %llu, lost %llu, retransmitted %llu, "
              "renumberings %llu (back %llu), quiet spells %llu, strays %llu, second "
              "numbering %llu, ranges named %llu\n",
              static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(first + count - 1), checks,
              static_cast<unsigned long long>(total.sent),
              static_cast<unsigned long long>(total.lost),
              static_cast<unsigned long long>(total.retransmitted),
              static_cast<unsigned long long>(total.renumberings),
              static_cast<unsigned long long>(total.back),
              static_cast<unsigned long long>(total.quiet),
              static_cast<unsigned long long>(total.strays),
              static_cast<unsigned long long>(total.second),
              static_cast<unsigned long long>(total.named));
}

// Seeds that once broke the invariant: 1019, a give-up round the wrap
// that left late copies of what it then delivered held (one merged with a
// stray ahead, which came along as the stream's); 1477, a run held behind
// the old numbers, ahead once the flow followed the restart, never given
// up to.
TEST(QmmMdFlowModel, SeedsThatFoundFaults) {
  test_support::fake_clock clock;
  test_support::captured_log log;
  test_support::log_level_guard level;
  test_support::log_level_guard::set(log::XLOG_WARNING);
  for (const uint64_t seed : {1019u, 1477u}) {
    test::md_stream_model model(seed, [&] {
      clock.advance(10);
      return log.take();
    });
    EXPECT_EQ(model.run(3'000), "");
  }
}

}  // namespace
}  // namespace vadro::quillmar
