// Fuzz target for the bounded record reader. The first input byte picks the
// record type (low seven bits modulo 3: all_types_record, vzint_record,
// depth_record) and the byte order (top bit set: convert_endian); the rest
// is the wire form. Input, record and re-encoded output each live in a heap
// buffer of exactly their size, so that the address sanitizer catches a
// read or write past any of them; a broken property traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "frame/field/field_describe.h"
#include "frame/field/member_type.h"
#include "tests/support/records/test_records.h"

namespace {

using vadro::field_describe;
namespace records = vadro::test_support;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool all_zero(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

std::unique_ptr<char[]> heap_copy(const char* p, std::size_t n) {
  std::unique_ptr<char[]> copy(new char[n]);
  if (n > 0) std::memcpy(copy.get(), p, n);
  return copy;
}

// The room output_to_stream asks for: stream_size(), plus 2 per compressed
// integer (10 bytes for a nominal 8) and 1 per variable-length string (its
// terminator after a text at full capacity).
std::size_t output_room(const field_describe& d) {
  std::size_t room = static_cast<std::size_t>(d.stream_size());
  for (int i = 0; i < d.member_count(); ++i) {
    if (d.member_type(i) == vadro::FT_VZINT) room += 2;
    if (d.member_type(i) == vadro::FT_VSTRING) room += 1;
  }
  if (room != static_cast<std::size_t>(d.max_stream_size())) __builtin_trap();
  return room;
}

// Decodes in[0, avail) into a fresh record of exactly struct_size() bytes,
// stale content first, and checks that a refusal leaves it all zero.
int decode(const field_describe& d, const char* in, std::size_t avail, bool swap,
           std::unique_ptr<char[]>& rec) {
  const auto rec_size = static_cast<std::size_t>(d.struct_size());
  rec.reset(new char[rec_size]);
  std::memset(rec.get(), 0xA5, rec_size);
  std::unique_ptr<char[]> copy = heap_copy(in, avail);
  const int used = d.init_from_stream(copy.get(), avail, rec.get(), swap);
  check(used >= -1);
  if (used < 0) check(all_zero(rec.get(), rec_size));
  return used;
}

void run(const field_describe& d, const char* wire, std::size_t avail, bool swap) {
  const auto rec_size = static_cast<std::size_t>(d.struct_size());
  std::unique_ptr<char[]> rec;
  const int used = decode(d, wire, avail, swap, rec);
  if (used < 0) return;
  const auto n = static_cast<std::size_t>(used);
  check(n <= avail);

  // The reader needs exactly the bytes it reported: no fewer, and nothing
  // after them changes the record.
  std::unique_ptr<char[]> same;
  check(decode(d, wire, n, swap, same) == used);
  check(std::memcmp(same.get(), rec.get(), rec_size) == 0);
  if (n > 0) {
    std::unique_ptr<char[]> cut;
    check(decode(d, wire, n - 1, swap, cut) == -1);
  }

  // Written out again and read back, the record is the same to the byte:
  // padding and string bytes past the terminator are zero or carried as read.
  const std::size_t room = output_room(d);
  std::unique_ptr<char[]> out(new char[room]);
  int len = -1;
  d.output_to_stream(rec.get(), out.get(), &len, swap);
  check(len >= 0 && static_cast<std::size_t>(len) <= room);
  // Only a padded compressed integer is written shorter than it was read.
  check(static_cast<std::size_t>(len) <= n);

  std::unique_ptr<char[]> back;
  check(decode(d, out.get(), static_cast<std::size_t>(len), swap, back) == len);
  check(std::memcmp(back.get(), rec.get(), rec_size) == 0);

  // The trusted reader agrees on a whole record.
  std::unique_ptr<char[]> exact = heap_copy(out.get(), static_cast<std::size_t>(len));
  std::unique_ptr<char[]> trusted(new char[rec_size]);
  std::memset(trusted.get(), 0x5A, rec_size);
  d.init_from_stream(exact.get(), trusted.get(), swap);
  check(std::memcmp(trusted.get(), rec.get(), rec_size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const field_describe* kinds[] = {
      &records::all_types_record::describe(),
      &records::vzint_record::describe(),
      &records::depth_record::describe(),
  };
  const field_describe& d = *kinds[(data[0] & 0x7F) % 3];
  const bool swap = (data[0] & 0x80) != 0;
  run(d, reinterpret_cast<const char*>(data + 1), size - 1, swap);
  return 0;
}
