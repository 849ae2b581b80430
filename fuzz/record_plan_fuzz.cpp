// Differential fuzz target: a record type's compiled codec against its
// member-by-member codec. The first input byte picks a layout (low seven
// bits modulo their number: the platform's message records by field id,
// then its table keys, then the test depth and quote key records, all with
// a fixed-layout plan; then the exchange records by field id, the test
// compressed and quote records, all with compressed integers) and the byte
// order (top bit set: convert_endian); the rest is the wire input. Both
// decodes must agree on the result and on every record byte, or both refuse
// with the record all zero. For a fixed layout the decoded record and the
// input read as a record must then encode to the same bytes both ways; for
// a compressed one every shorter input than the bytes used must be refused
// by both. Every buffer is a heap copy of exactly its size, so the address
// sanitizer sees any read or write past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "frame/field/field_describe.h"
#include "multi_api/field/vadro_multi_md_field.h"
#include "platform/field/field_types.h"
#include "tests/support/records/quote_records.h"
#include "tests/support/records/test_records.h"

namespace {

using vadro::field_describe;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const std::vector<const field_describe*>& layouts() {
  static const std::vector<const field_describe*> all = [] {
    std::vector<const field_describe*> v;
    for (int id = 1; id <= 0x13; ++id) {
      v.push_back(field_describe::get_field_describe(vadro::quillmar::message_field_tag, id));
    }
    for (int id = 0x1001; id <= 0x1006; ++id) {
      v.push_back(field_describe::get_field_describe(vadro::quillmar::table_key_tag, id));
    }
    v.push_back(field_describe::get_field_describe(vadro::quillmar::table_key_tag, 1));
    v.push_back(&vadro::test_support::depth_record::describe());
    v.push_back(vadro::test_support::quote_key::get_field_describe());
    for (const field_describe* d : v) check(d != nullptr && d->has_plan());
    const std::size_t fixed = v.size();
    for (int id = 0x4432; id <= 0x443A; ++id) {
      v.push_back(field_describe::get_field_describe(vadro::quillmar::multi_md_field_tag, id));
    }
    v.push_back(&vadro::test_support::vzint_record::describe());
    v.push_back(vadro::test_support::quote_record::get_field_describe());
    for (std::size_t i = fixed; i < v.size(); ++i) {
      check(v[i] != nullptr && v[i]->has_compact_plan());
    }
    return v;
  }();
  return all;
}

std::unique_ptr<char[]> heap(std::size_t n, int fill) {
  std::unique_ptr<char[]> p(new char[n == 0 ? 1 : n]);
  std::memset(p.get(), fill, n == 0 ? 1 : n);
  return p;
}

void check_encode(const field_describe& d, const char* rec, bool swap) {
  const auto room = static_cast<std::size_t>(d.max_stream_size());
  auto a = heap(room, 0x11);
  auto b = heap(room, 0x11);
  int la = -1;
  int lb = -2;
  d.output_to_stream(rec, a.get(), &la, swap);
  d.output_to_stream_by_members(rec, b.get(), &lb, swap);
  check(la == lb && la == d.stream_size());
  check(std::memcmp(a.get(), b.get(), room) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::vector<const field_describe*>& all = layouts();
  const field_describe& d = *all[(data[0] & 0x7F) % all.size()];
  const bool swap = (data[0] & 0x80) != 0;
  const std::size_t avail = size - 1;
  auto input = heap(avail, 0);
  if (avail > 0) std::memcpy(input.get(), data + 1, avail);

  const auto rec_size = static_cast<std::size_t>(d.struct_size());
  auto planned = heap(rec_size, 0xA5);
  auto members = heap(rec_size, 0x5A);
  const int used_planned = d.init_from_stream(input.get(), avail, planned.get(), swap);
  const int used_members = d.init_from_stream_by_members(input.get(), avail, members.get(), swap);
  check(used_planned == used_members);
  check(std::memcmp(planned.get(), members.get(), rec_size) == 0);
  if (used_planned < 0) {
    for (std::size_t i = 0; i < rec_size; ++i) check(planned[i] == 0);
    return 0;
  }
  if (d.has_compact_plan()) {
    // The record ends where both said: one byte less is refused by both.
    check(used_planned > 0 || d.member_count() == 0);
    if (used_planned == 0) return 0;
    const auto cut = static_cast<std::size_t>(used_planned) - 1;
    auto shorter = heap(cut, 0);
    if (cut > 0) std::memcpy(shorter.get(), input.get(), cut);
    check(d.init_from_stream(shorter.get(), cut, planned.get(), swap) == -1);
    check(d.init_from_stream_by_members(shorter.get(), cut, members.get(), swap) == -1);
    for (std::size_t i = 0; i < rec_size; ++i) check(planned[i] == 0 && members[i] == 0);
    return 0;
  }
  check(used_planned == d.stream_size());
  check_encode(d, planned.get(), swap);
  // Any bytes as a record: the encoders read the members alone.
  if (avail >= rec_size) check_encode(d, input.get(), swap);
  return 0;
}
