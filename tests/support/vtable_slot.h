// The virtual-table slot that a pointer to a virtual member function names,
// for tests that pin the slot order of interfaces implemented elsewhere.
// Relies on the Itanium C++ ABI (g++ on x86-64): such a pointer holds one
// plus the slot's byte offset in the table.
#pragma once

#include <cstddef>
#include <cstring>

namespace vadro::test_support {

// -1 when the member is not virtual.
template <class Pmf>
std::ptrdiff_t vtable_slot(Pmf pmf) {
  static_assert(sizeof(Pmf) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t raw[2];
  std::memcpy(raw, &pmf, sizeof raw);
  if ((raw[0] & 1) == 0) return -1;
  return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

}  // namespace vadro::test_support
