// Reads what a message wrote into an application's product array (11-byte
// slots), checking on the way the promises every writer keeps: each slot
// counted is terminated within its 11 bytes, and the slot after the last
// one counted is untouched.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vadro::test_support {

// write(products, count) fills the array; room is the number of slots the
// caller expects to be written. The array is allocated with exactly one
// guard slot more, so a write further out is a heap overflow.
template <class Write>
std::vector<std::string> read_product_slots(Write write, std::size_t room) {
  constexpr char guard = 0x7f;
  std::unique_ptr<char[][11]> slots(new char[room + 1][11]);
  std::memset(slots.get(), guard, (room + 1) * 11);
  int count = -5;
  write(slots.get(), &count);
  std::vector<std::string> out;
  if (count < 0 || static_cast<std::size_t>(count) > room) {
    ADD_FAILURE() << "count " << count << " for room " << room;
    return out;
  }
  for (int i = 0; i < count; ++i) {
    const void* nul = std::memchr(slots[i], 0, 11);
    EXPECT_NE(nul, nullptr) << "slot " << i << " unterminated";
    out.emplace_back(slots[i], nul ? static_cast<const char*>(nul) - slots[i] : 11);
  }
  for (int b = 0; b < 11; ++b) EXPECT_EQ(slots[count][b], guard) << "guard byte " << b;
  return out;
}

}  // namespace vadro::test_support
