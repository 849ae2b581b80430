// Checks a description's compiled codec against its member-by-member one:
// the same result and the same bytes, padding included, on random wire
// images and random records, in both byte orders; and the refusal of every
// input shorter than the record; the same for the decoder of layouts with
// compressed integers. Shared by the record type tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "frame/field/field_describe.h"
#include "frame/field/member_type.h"

namespace vadro::test_support {

// A wire image of d's stream size whose strings end at random places (or
// fill their capacity), other bytes random.
inline std::vector<char> random_wire(const field_describe& d, std::mt19937& rng) {
  std::vector<char> wire(static_cast<std::size_t>(d.stream_size()));
  for (char& c : wire) c = static_cast<char>(rng());
  for (int i = 0; i < d.member_count(); ++i) {
    if (!is_string_member_type(d.member_type(i))) continue;
    const int n = d.member_size(i);
    const int text = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
    char* s = wire.data() + d.member_offset_stream(i);
    for (int k = 0; k < text; ++k) {
      if (s[k] == 0) s[k] = 'x';
    }
    if (text < n) s[text] = 0;
  }
  return wire;
}

inline void expect_plan_matches_members(const field_describe& d, std::mt19937& rng, int rounds) {
  SCOPED_TRACE(d.name());
  ASSERT_TRUE(d.has_plan());
  const auto rec_size = static_cast<std::size_t>(d.struct_size());
  const auto wire_size = static_cast<std::size_t>(d.stream_size());
  std::vector<char> planned(rec_size), members(rec_size);
  for (int round = 0; round < rounds; ++round) {
    const bool swap = (round & 1) != 0;
    const std::vector<char> wire = random_wire(d, rng);
    std::memset(planned.data(), 0xA5, rec_size);
    std::memset(members.data(), 0x5A, rec_size);
    ASSERT_EQ(d.init_from_stream(wire.data(), wire.size(), planned.data(), swap),
              static_cast<int>(wire_size));
    ASSERT_EQ(d.init_from_stream_by_members(wire.data(), wire.size(), members.data(), swap),
              static_cast<int>(wire_size));
    ASSERT_EQ(0, std::memcmp(planned.data(), members.data(), rec_size)) << "round " << round;

    // Encoding reads the members only: any record bytes will do.
    std::vector<char> rec(rec_size);
    for (char& c : rec) c = static_cast<char>(rng());
    const auto room = static_cast<std::size_t>(d.max_stream_size()) + 16;
    std::vector<char> out_planned(room, 0x11), out_members(room, 0x11);
    int len_planned = -1, len_members = -1;
    d.output_to_stream(rec.data(), out_planned.data(), &len_planned, swap);
    d.output_to_stream_by_members(rec.data(), out_members.data(), &len_members, swap);
    ASSERT_EQ(len_planned, static_cast<int>(wire_size));
    ASSERT_EQ(len_members, len_planned);
    ASSERT_EQ(0, std::memcmp(out_planned.data(), out_members.data(), room)) << "round " << round;
  }

  // Short inputs: refused, record all zero, nothing read past the input.
  for (std::size_t avail : {std::size_t{0}, wire_size / 2, wire_size - 1}) {
    if (wire_size == 0 || avail >= wire_size) continue;
    const std::vector<char> wire = random_wire(d, rng);
    std::vector<char> input(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(avail));
    std::memset(planned.data(), 0xA5, rec_size);
    EXPECT_EQ(d.init_from_stream(input.data(), avail, planned.data(), true), -1) << avail;
    EXPECT_EQ(std::vector<char>(rec_size, 0), planned) << avail;
  }
}

// A value for a compressed member: often an extreme, else of a random width.
inline std::int64_t random_vzint(std::mt19937& rng) {
  static constexpr std::int64_t extremes[] = {0,
                                              -1,
                                              1,
                                              63,
                                              -64,
                                              64,
                                              8191,
                                              -8192,
                                              8192,
                                              4294967295LL,
                                              std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::int64_t>::max()};
  if (rng() % 3 == 0) return extremes[rng() % std::size(extremes)];
  const std::uint64_t raw = (std::uint64_t{rng()} << 32) | rng();
  const unsigned bits = rng() % 64;
  return static_cast<std::int64_t>(raw >> bits);
}

// For a layout with compressed integers: random records (extreme values
// among them) written by the reference encoder must decode through the
// compiled decoder to the reference's bytes and length, also with bytes
// after the record; every proper prefix must be refused by both with the
// record all zero; random wire bytes must get the reference's verdict.
inline void expect_compact_matches_members(const field_describe& d, std::mt19937& rng,
                                           int rounds) {
  SCOPED_TRACE(d.name());
  ASSERT_TRUE(d.has_compact_plan());
  const auto rec_size = static_cast<std::size_t>(d.struct_size());
  const auto room = static_cast<std::size_t>(d.max_stream_size());
  std::vector<char> planned(rec_size), members(rec_size);
  for (int round = 0; round < rounds; ++round) {
    const bool swap = (round & 1) != 0;
    std::vector<char> rec(rec_size);
    for (char& c : rec) c = static_cast<char>(rng());
    for (int i = 0; i < d.member_count(); ++i) {
      if (d.member_type(i) != FT_VZINT) continue;
      const std::int64_t v = random_vzint(rng);
      std::memcpy(rec.data() + d.member_offset_struct(i), &v, sizeof v);
    }
    std::vector<char> wire(room + 8);
    int len = -1;
    d.output_to_stream_by_members(rec.data(), wire.data(), &len, swap);
    ASSERT_GT(len, 0);
    // Whole, then with the trailing bytes of the buffer after it.
    for (std::size_t avail : {static_cast<std::size_t>(len), wire.size()}) {
      std::memset(planned.data(), 0xA5, rec_size);
      std::memset(members.data(), 0x5A, rec_size);
      ASSERT_EQ(d.init_from_stream(wire.data(), avail, planned.data(), swap), len);
      ASSERT_EQ(d.init_from_stream_by_members(wire.data(), avail, members.data(), swap), len);
      ASSERT_EQ(0, std::memcmp(planned.data(), members.data(), rec_size)) << "round " << round;
    }
    // Every proper prefix, each a heap copy of its exact size.
    for (int cut = 0; cut < len; ++cut) {
      std::vector<char> input(wire.begin(), wire.begin() + cut);
      std::memset(planned.data(), 0xA5, rec_size);
      std::memset(members.data(), 0x5A, rec_size);
      ASSERT_EQ(d.init_from_stream(input.data(), input.size(), planned.data(), swap), -1) << cut;
      ASSERT_EQ(
          d.init_from_stream_by_members(input.data(), input.size(), members.data(), swap), -1);
      ASSERT_EQ(std::vector<char>(rec_size, 0), planned) << cut;
    }
    // Random bytes, continuation bits set often: long and malformed numbers.
    std::vector<char> noise(static_cast<std::size_t>(rng() % (room + 1)));
    const unsigned high = rng() % 4;
    for (char& c : noise) c = static_cast<char>(rng() % 4 < high ? (rng() | 0x80) : rng());
    std::memset(planned.data(), 0xA5, rec_size);
    std::memset(members.data(), 0x5A, rec_size);
    ASSERT_EQ(d.init_from_stream(noise.data(), noise.size(), planned.data(), swap),
              d.init_from_stream_by_members(noise.data(), noise.size(), members.data(), swap));
    ASSERT_EQ(0, std::memcmp(planned.data(), members.data(), rec_size)) << "round " << round;
  }
}

}  // namespace vadro::test_support
