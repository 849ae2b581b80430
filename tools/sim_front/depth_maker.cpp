#include "tools/sim_front/depth_maker.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <utility>

namespace vadro::quillmar {

namespace {

// Base prices of the instruments in turn, in points.
constexpr double BASES[] = {3850.0, 5620.0, 2740.0, 4210.0, 6380.0};
// The walk stays within this many ticks of the base.
constexpr int64_t WANDER = 200;
// Each trade moves at most this many ticks.
constexpr int STEP = 2;
constexpr int MULTIPLIER = 300;

}  // namespace

depth_maker::depth_maker(std::vector<std::string> instruments, uint32_t seed)
    : ids_(std::move(instruments)), random_(seed == 0 ? 1 : seed) {
  if (ids_.empty()) ids_.emplace_back("IF2612");
  for (std::size_t i = 0; i < ids_.size(); ++i) state_.push_back(start_of(i));
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  if (std::strftime(trading_day_, sizeof trading_day_, "%Y%m%d", &tm) == 0) trading_day_[0] = 0;
}

depth_maker::instrument depth_maker::start_of(std::size_t i) {
  instrument s;
  s.base = std::llround(BASES[i % std::size(BASES)] * TICKS_PER_POINT) +
           static_cast<int64_t>(i / std::size(BASES)) * 100;
  s.last = s.high = s.low = s.base;
  s.open_interest = 100000.0 + 1000.0 * static_cast<double>(i);
  return s;
}

std::size_t depth_maker::add(const std::string& id) {
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    if (ids_[i] == id) return i;
  }
  ids_.push_back(id);
  state_.push_back(start_of(state_.size()));
  return ids_.size() - 1;
}

depth_market_data_field depth_maker::next() {
  depth_market_data_field f;
  next(&f);
  return f;
}

void depth_maker::next(depth_market_data_field* out) {
  const std::size_t i = turn_;
  turn_ = (turn_ + 1) % ids_.size();
  next_of(i, out);
}

void depth_maker::next_of(std::size_t i, depth_market_data_field* out) {
  instrument& s = state_[i];

  const int64_t step = static_cast<int64_t>(random_() % (2 * STEP + 1)) - STEP;
  s.last = std::clamp(s.last + step, s.base - WANDER, s.base + WANDER);
  s.high = std::max(s.high, s.last);
  s.low = std::min(s.low, s.last);
  const int32_t traded = 1 + static_cast<int32_t>(random_() % 20);
  s.volume += traded;
  s.turn_over += price(s.last) * traded * MULTIPLIER;
  s.open_interest += static_cast<double>(random_() % 3);

  const int64_t limit = std::llround(static_cast<double>(s.base) * LIMIT_SHARE);
  depth_market_data_field& f = *out;
  f = depth_market_data_field{};
  f.trading_day = trading_day_;
  f.settlement_group_id = "SG01";
  f.settlement_id = 1;
  f.pre_settlement_price = price(s.base);
  f.pre_close_price = price(s.base);
  f.pre_open_interest = 100000.0;
  f.open_price = price(s.base);
  f.high_price = price(s.high);
  f.low_price = price(s.low);
  f.upper_limit_price = price(s.base + limit);
  f.lower_limit_price = price(s.base - limit);
  f.last_price = price(s.last);
  f.volume = static_cast<int32_t>(s.volume % INT32_MAX);
  f.turn_over = s.turn_over;
  f.open_interest = s.open_interest;
  f.banding_upper_price = price(s.base + limit);
  f.banding_lower_price = price(s.base - limit);

  // Level k (1..5) sits k ticks from the last price.
  const auto volume = [this] { return static_cast<int32_t>(1 + random_() % 50); };
  f.bid1_price = price(s.last - 1);
  f.bid1_volume = volume();
  f.ask1_price = price(s.last + 1);
  f.ask1_volume = volume();
  f.bid2_price = price(s.last - 2);
  f.bid2_volume = volume();
  f.bid3_price = price(s.last - 3);
  f.bid3_volume = volume();
  f.ask2_price = price(s.last + 2);
  f.ask2_volume = volume();
  f.ask3_price = price(s.last + 3);
  f.ask3_volume = volume();
  f.bid4_price = price(s.last - 4);
  f.bid4_volume = volume();
  f.bid5_price = price(s.last - 5);
  f.bid5_volume = volume();
  f.ask4_price = price(s.last + 4);
  f.ask4_volume = volume();
  f.ask5_price = price(s.last + 5);
  f.ask5_volume = volume();

  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  const std::time_t sec = tv.tv_sec;
  localtime_r(&sec, &tm);
  char hms[16];
  if (std::strftime(hms, sizeof hms, "%H:%M:%S", &tm) == 0) hms[0] = 0;
  f.update_time = hms;
  f.update_msec = static_cast<int32_t>(tv.tv_usec / 1000);
  f.instrument_id = ids_[i].c_str();
  f.ins_int_id = static_cast<int32_t>(i + 1);
}

}  // namespace vadro::quillmar
