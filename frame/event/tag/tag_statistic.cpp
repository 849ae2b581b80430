#include "frame/event/tag/tag_statistic.h"

#include <cstdio>
#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <string>

#include "frame/log/xlog.h"

namespace vadro::event {

tag_statistic::tag_statistic(timer_manager* timers) {
  timer_.init(timers, STATISTIC_INTERVAL_MS, [this] { do_statistic(); }, TIMER_CIRCLE);
  timer_.start();
}

tag_statistic::~tag_statistic() {
  timer_.stop();
  if (log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) & log::XLOG_DEBUG) {
    log::xlog_impl::get_instance()->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG,
                                         "tag_statistic::%s\n", "~tag_statistic");
  }
  do_statistic();
  stats_indicator_.clear();
  if (file_) file_->close();
}

void tag_statistic::set_file(const char* file) {
  auto next = std::make_unique<filesystem::file>();
  if (file == nullptr || !next->open(file, "ab+", true)) {
    char text[256];
    std::snprintf(text, sizeof(text), "tag_statistic::set_file, open file[%.127s] failed\n",
                  file != nullptr ? file : "");
    throw std::runtime_error(text);
  }
  next->write(HEADER);
  next->write("\n");
  next->flush();
  if (file_) file_->close();
  file_ = std::move(next);
}

void tag_statistic::register_indicator(tag_indicator* indicator) {
  if (indicator == nullptr) return;
  stats_indicator_.push_back(
      tag_indicator_wrapper{std::unique_ptr<tag_indicator>(indicator), nano_sec_timestamp_});
}

void tag_statistic::add_tag(const tag& t) {
  for (auto& w : stats_indicator_) w.indicator_->add_tag(t.tag_id, t.guid, t.nano_sec, t.context);
}

bool tag_statistic::make_record(const std::multiset<uint64_t>& delays, tag_indicator_record* out) {
  const std::size_t n = delays.size();
  if (n == 0) return false;
  *out = tag_indicator_record{static_cast<uint32_t>(n), 0, *delays.rbegin(), *delays.begin(), 0, 0, 0, 0};
  uint64_t sum = 0;
  std::size_t i = 0;
  for (uint64_t d : delays) {
    sum += d;
    if (i == n / 10) out->d_10 = d;
    if (i == n * 5 / 10) out->d_50 = d;
    if (i == n * 7 / 10) out->d_70 = d;
    if (i == n * 9 / 10) out->d_90 = d;
    ++i;
  }
  out->average = sum / n;
  return true;
}

void tag_statistic::do_statistic() {
  // Indicators fed nothing while no file was open.
  if (!file_) return;
  std::string line(102400, '\0');
  for (auto& w : stats_indicator_) {
    uint64_t start = 0;
    std::multiset<uint64_t> delays;
    w.indicator_->generate_delays(start, delays);
    tag_indicator_record r{};
    if (!make_record(delays, &r)) continue;
    if (!w.nano_sec_timestamp_) {
      for (uint64_t* f : {&r.max, &r.min, &r.average, &r.d_90, &r.d_70, &r.d_50, &r.d_10}) *f /= 1000;
    }
    const std::time_t secs = static_cast<std::time_t>(start / 1000000000ull);
    std::tm tm{};
    localtime_r(&secs, &tm);
    const int len = std::snprintf(line.data(), line.size(), "%02d:%02d:%02d,%s,%u,%lu,%lu,%lu,%lu,%lu,%lu,%lu",
                                  tm.tm_hour, tm.tm_min, tm.tm_sec, w.indicator_->name(), r.total_count,
                                  r.max, r.min, r.average, r.d_90, r.d_70, r.d_50, r.d_10);
    if (len <= 0) continue;
    file_->write(line.data(), static_cast<uint32_t>(std::min<std::size_t>(len, line.size() - 1)));
    file_->write("\n");
    file_->flush();
  }
}

}  // namespace vadro::event
