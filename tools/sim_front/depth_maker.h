// Made-up depth records that look like live data, for the simulated front's
// feeds and for tests: each instrument's last price walks by ticks around a
// base, high and low follow it, volume, turnover and open interest only
// rise, five levels each side sit one tick apart around the last price, and
// the trading day and update time come from the wall clock. The walk is the
// same for the same seed; only the clock fields differ. One maker may serve
// several feeds in turn (next_of), each over some of its instruments: the
// values then go on from one feed to the next, as a market's do. One thread
// at a time.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/field/message_fields.h"

namespace vadro::quillmar {

class depth_maker {
 public:
  // Prices move by 1 / TICKS_PER_POINT (0.2).
  static constexpr int TICKS_PER_POINT = 5;
  // Limit prices lie this share of the base above and below it.
  static constexpr double LIMIT_SHARE = 0.1;

  // Records of these instrument ids, in turn; an empty list makes
  // "IF2612". Ids longer than 30 characters are cut.
  explicit depth_maker(std::vector<std::string> instruments, uint32_t seed = 1);

  // The next instrument's next record, written in place (no allocation).
  void next(depth_market_data_field* out);
  depth_market_data_field next();

  // The index of instrument id, which is added (after those there) when
  // new, with the base price its place gives it.
  std::size_t add(const std::string& id);
  // The next record of the instrument of index (from add or the
  // constructor's order), written in place (no allocation); the turn of
  // next() is left as it is. REQUIRES: index < instruments().size().
  void next_of(std::size_t index, depth_market_data_field* out);

  const std::vector<std::string>& instruments() const { return ids_; }

 private:
  struct instrument {
    int64_t base = 0;  // in ticks
    int64_t last = 0;
    int64_t high = 0;
    int64_t low = 0;
    int64_t volume = 0;  // shown modulo 2^31 - 1
    double turn_over = 0;
    double open_interest = 0;
  };

  static double price(int64_t ticks) { return static_cast<double>(ticks) / TICKS_PER_POINT; }
  // The state an instrument starts from at place i.
  static instrument start_of(std::size_t i);

  std::vector<std::string> ids_;
  std::vector<instrument> state_;
  std::size_t turn_ = 0;
  std::minstd_rand random_;
  char trading_day_[9] = {};
};

}  // namespace vadro::quillmar
