// One latency tag and the two interfaces users implement for the tag tool:
// a context carried with a tag, and an indicator that turns tags into delays.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace vadro::event {

// Extra data of a tag. The tool owns a context from the moment it is tagged
// and calls destroy() once the tag has been written and given to the
// indicators (or dropped).
class tag_context {
 public:
  virtual ~tag_context() = default;
  // buf is zeroed, *len is 0 and max 1023; the tool prints buf as text.
  virtual void to_string(char* buf, int* len, int max) = 0;
  virtual void destroy() = 0;
};

struct tag {
  uint16_t tag_id;
  uint64_t guid;
  uint64_t nano_sec;  // since the epoch, real-time clock
  tag_context* context;
};

// Receives every tag on the tag thread and, once a minute, hands over the
// delays it measured. Belongs to the tool once registered.
class tag_indicator {
 public:
  tag_indicator(const char* name, uint16_t tag_begin, uint16_t tag_end)
      : name_(name != nullptr ? name : ""), tag_begin_(tag_begin), tag_end_(tag_end) {}
  virtual ~tag_indicator() = default;
  virtual const char* name() { return name_.c_str(); }
  virtual void add_tag(uint16_t tag_id, uint64_t guid, uint64_t nano_sec, tag_context* context) = 0;
  // Called with 0 and an empty set; fills the delays (ns) and the start of
  // the measured period (ns since the epoch).
  virtual void generate_delays(uint64_t& start_nano_sec, std::multiset<uint64_t>& delays) = 0;

 protected:
  std::string name_;
  uint16_t tag_begin_;
  uint16_t tag_end_;
};

}  // namespace vadro::event
