// Content files with holes and with records beyond a cache's window, for
// the composite flows' reload tests, and what appends must do with them:
// each append takes the lowest index the file does not hold yet.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/support/flow_files.h"

namespace vadro::test_support {

struct reload_fixture {
  const char* what;
  uint32_t max_node;
  std::vector<uint32_t> held;  // the file's indexes, in record order
  uint32_t appends;

  // The file as written before the reload: phase 0, then "old<i>" records.
  std::string file() const {
    std::string out = be16(0);
    for (uint32_t i : held) out += con_record(i, numbered("old", i));
    return out;
  }
  // The indexes the appends get, in order.
  std::vector<uint32_t> append_indexes() const {
    const std::set<uint32_t> taken(held.begin(), held.end());
    std::vector<uint32_t> out;
    for (uint32_t i = 0; out.size() < appends; ++i) {
      if (taken.count(i) == 0) out.push_back(i);
    }
    return out;
  }
  // The bytes a reader must get under index, "" for a hole.
  std::string expected(uint32_t index) const {
    for (uint32_t i : held) {
      if (i == index) return numbered("old", i);
    }
    const std::vector<uint32_t> got = append_indexes();
    for (uint32_t k = 0; k < got.size(); ++k) {
      if (got[k] == index) return numbered("new", k);
    }
    return "";
  }
  // One past the highest index stored after the appends.
  uint32_t end() const {
    uint32_t e = 0;
    for (uint32_t i : held) e = std::max(e, i + 1);
    for (uint32_t i : append_indexes()) e = std::max(e, i + 1);
    return e;
  }
};

inline std::vector<uint32_t> index_range(uint32_t from, uint32_t to) {
  std::vector<uint32_t> out;
  for (uint32_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

inline std::vector<uint32_t> joined(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::vector<reload_fixture> reload_fixtures() {
  return {
      {"a hole", 4, joined(index_range(0, 5), index_range(6, 10)), 3},
      {"a record past the window after a hole", 10,
       joined(index_range(0, 40), index_range(41, 51)), 3},
      {"records far past the window", 4, joined(index_range(0, 5), index_range(300, 303)), 300},
      {"records out of order around holes", 3, {7, 5, 2, 1, 0}, 5},
  };
}

}  // namespace vadro::test_support
