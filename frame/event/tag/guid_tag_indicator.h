// The tool's own indicator: for each guid, the delay from its begin tag to
// its end tag, reported through the statistics file like any indicator.
// tag_tool::register_stats_indicator makes one.
//
// Tags reach the tag thread in no set order across threads (a registered
// thread's cache waits up to a second, a ring is drained once a second), so
// either tag of a guid may come first; its entry waits for the other. A
// repeated tag keeps the earliest time of its kind. With one id for begin
// and end, a guid's first two tags make the pair, the earlier one its begin.
// A pair whose end comes before its begin gives no delay.
//
// Bounded: at most MAX_GUIDS guids wait for their other tag (a new guid
// beyond that is not measured), an entry that has waited through MAX_CHECKS
// minute steps is dropped, and a minute keeps at most MAX_DELAYS delays
// (later ones in that minute are not counted). The reported start of a
// minute is the earliest begin among its delays.
//
// Used on the tag thread only, like every indicator. O(1) per tag on
// average; the minute step walks the waiting entries once. Memory with the
// defaults: about 4 MB of waiting entries and 8 MB of delays, plus the set
// the minute step fills.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "frame/event/tag/tag.h"

namespace vadro::event {

// What waits for one guid.
struct guid_tag_check {
  static constexpr uint64_t NO_TIME = UINT64_MAX;

  uint16_t check_count = 0;  // minute steps waited through
  uint64_t begin_nano_sec = NO_TIME;
  uint64_t end_nano_sec = NO_TIME;
};

template <std::size_t MAX_GUIDS = 65536, uint16_t MAX_CHECKS = 2,
          std::size_t MAX_DELAYS = 1048576>
class guid_tag_indicator_tpl : public tag_indicator {
  static_assert(MAX_CHECKS > 0, "an entry waits through at least one minute step");

 public:
  guid_tag_indicator_tpl(const char* name, uint16_t tag_begin, uint16_t tag_end)
      : tag_indicator(name, tag_begin, tag_end) {
    checks_.reserve(MAX_GUIDS);
  }

  void add_tag(uint16_t tag_id, uint64_t guid, uint64_t nano_sec, tag_context*) override {
    const bool is_begin = tag_id == tag_begin_;
    const bool is_end = tag_id == tag_end_;
    if (!is_begin && !is_end) return;
    auto it = checks_.find(guid);
    if (it == checks_.end()) {
      if (checks_.size() >= MAX_GUIDS) return;
      it = checks_.emplace(guid, guid_tag_check{}).first;
    }
    guid_tag_check& c = it->second;
    if (is_begin && is_end) {
      if (c.begin_nano_sec == guid_tag_check::NO_TIME) {
        c.begin_nano_sec = nano_sec;
        return;
      }
      c.end_nano_sec = std::max(c.begin_nano_sec, nano_sec);
      c.begin_nano_sec = std::min(c.begin_nano_sec, nano_sec);
    } else if (is_begin) {
      c.begin_nano_sec = std::min(c.begin_nano_sec, nano_sec);
    } else {
      c.end_nano_sec = std::min(c.end_nano_sec, nano_sec);
    }
    if (c.begin_nano_sec == guid_tag_check::NO_TIME || c.end_nano_sec == guid_tag_check::NO_TIME) {
      return;
    }
    if (c.end_nano_sec >= c.begin_nano_sec && delays_.size() < MAX_DELAYS) {
      delays_.push_back(c.end_nano_sec - c.begin_nano_sec);
      start_nano_sec_ = std::min(start_nano_sec_, c.begin_nano_sec);
    }
    checks_.erase(it);
  }

  // The minute step: hands over the minute's delays and ages the entries
  // still waiting.
  void generate_delays(uint64_t& start_nano_sec, std::multiset<uint64_t>& delays) override {
    if (!delays_.empty()) {
      start_nano_sec = start_nano_sec_;
      delays.insert(delays_.begin(), delays_.end());
    }
    delays_.clear();
    start_nano_sec_ = guid_tag_check::NO_TIME;
    for (auto it = checks_.begin(); it != checks_.end();) {
      if (++it->second.check_count >= MAX_CHECKS) {
        it = checks_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  std::unordered_map<uint64_t, guid_tag_check> checks_;
  std::vector<uint64_t> delays_;  // this minute's
  uint64_t start_nano_sec_ = guid_tag_check::NO_TIME;
};

}  // namespace vadro::event
