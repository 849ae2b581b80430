#include "frame/datastruct/const_char_pointer_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vadro::datastruct {
namespace {

// Writes text into a buffer that the test overwrites afterwards.
struct scratch {
  char buf[32];
  const char* set(const char* text) {
    std::strcpy(buf, text);
    return buf;
  }
};

TEST(const_char_pointer_map, keys_are_own_copies_compared_by_text) {
  const_char_pointer_map<int> map;
  scratch s;
  EXPECT_TRUE(map.insert(s.set("beta"), 2));
  map[s.set("alpha")] = 1;   // inserted through operator[]
  ++map[s.set("gamma")];     // default value, then incremented
  std::memset(s.buf, 'x', sizeof s.buf - 1);

  ASSERT_EQ(map.size(), 3u);
  const std::string alpha = "alpha";
  ASSERT_NE(map.find(alpha.c_str()), map.end());
  EXPECT_EQ(map.find(alpha.c_str())->second, 1);
  EXPECT_EQ(map[std::string("beta").c_str()], 2);
  EXPECT_EQ(map["gamma"], 1);
  EXPECT_EQ(map.find("delta"), map.end());
  EXPECT_EQ(map.size(), 3u);

  // Iteration follows strcmp order, and every key points outside the
  // caller's buffer.
  std::vector<std::string> order;
  for (const auto& [key, value] : map) {
    EXPECT_NE(key.p, s.buf);
    order.emplace_back(key.p);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "beta", "gamma"}));
}

TEST(const_char_pointer_map, insert_keeps_the_first_value) {
  const_char_pointer_map<int> map;
  EXPECT_TRUE(map.insert("k", 1));
  EXPECT_FALSE(map.insert(std::string("k").c_str(), 2));
  EXPECT_EQ(map["k"], 1);
  EXPECT_EQ(map.size(), 1u);
}

}  // namespace
}  // namespace vadro::datastruct
