#include "frame/event/tag/tag_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "frame/log/xlog.h"

namespace vadro::event {

tag_writer::tag_writer(timer_manager* timers, const char* tag_dir, uint32_t interval_min)
    : tag_dir_(tag_dir != nullptr ? tag_dir : "") {
  if (interval_min > 0) {
    // In 64 bits: past about 71582 minutes 32 bits would wrap to seconds.
    const uint64_t ms = std::min<uint64_t>(uint64_t{interval_min} * 60000u, UINT32_MAX);
    timer_.init(timers, static_cast<uint32_t>(ms), [this] { rotate(); }, TIMER_CIRCLE);
    timer_.start();
  }
}

tag_writer::~tag_writer() {
  timer_.stop();
  file_.close();
}

bool tag_writer::init_file() {
  if (file_.is_ready()) return true;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  const std::string name = tag_dir_ + "/tag_" + stamp + ".csv";
  if (!file_.open(name.c_str(), "ab+", true)) {
    VADRO_LOG_ERROR("tag_writer::%s, open tag file[%s] failed\n", name.c_str());
    return false;
  }
  return true;
}

void tag_writer::write(const tag& t) {
  const unsigned long long stamp = nano_sec_timestamp_ ? t.nano_sec : t.nano_sec / 1000;
  if (t.context == nullptr) {
    file_.write_format("0X%04X,0X%016llX,%llu\n", static_cast<unsigned>(t.tag_id),
                       static_cast<unsigned long long>(t.guid), stamp);
    return;
  }
  char text[1024] = {};
  int len = 0;
  t.context->to_string(text, &len, 1023);
  text[1023] = '\0';
  file_.write_format("0X%04X,0X%016llX,%llu,%s\n", static_cast<unsigned>(t.tag_id),
                     static_cast<unsigned long long>(t.guid), stamp, text);
}

void tag_writer::rotate() {
  if (!file_.is_ready()) return;
  file_.write("\n");
  file_.close();
}

}  // namespace vadro::event
