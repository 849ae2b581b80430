// Field-set bodies from the fuzzer: split, then every entry read into the
// test record type its id names (ids taken modulo 3: 1 all_types_record,
// 2 vzint_record, 0 depth_record), from the whole body and again from a heap
// copy of exactly that one field, so a read past an entry is caught even
// when more bytes follow it. A record that reads is written back into an
// area of exactly the room its largest form needs and read again: both
// wire forms must agree. The text form of the body is built as well.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "frame/log/log_common.h"
#include "frame/net/field_set_decoder.h"
#include "frame/net/field_set_encoder.h"
#include "tests/support/records/test_records.h"

namespace {

using vadro::field_describe;
using vadro::net::field_set_decoder;
using vadro::net::field_set_encoder;
using namespace vadro::test_support;

// A heap block of exactly n bytes (at least one, so that it has an address).
std::unique_ptr<char[]> exact(const void* p, std::size_t n) {
  std::unique_ptr<char[]> b(new char[n ? n : 1]);
  if (n) std::memcpy(b.get(), p, n);
  return b;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Reads the entry into T, and T's wire form back and forth.
template <typename T>
void read_entry(const field_set_decoder& whole, field_set_decoder::const_iterator itr) {
  T from_whole;
  const int rc = whole.get_field(from_whole, itr);

  // The same field alone in a block of its own size.
  const std::size_t field_len = 4 + std::size_t{whole.field_len(itr)};
  const auto alone = exact(whole.field_buf(itr) - 4, field_len);
  field_set_decoder single(true);
  check(single.decode(alone.get(), static_cast<int>(field_len)) == static_cast<int>(field_len));
  check(single.field_count() == 1);
  T from_alone;
  check(single.get_field(from_alone, single.begin()) == rc);
  if (rc != 0) return;

  // Written into an area of exactly head + largest form + 1 (the room test
  // is strict), then read again: the two wire forms are the same bytes.
  const field_describe* desc = T::get_field_describe();
  const int room = 4 + desc->max_stream_size() + 1;
  const std::unique_ptr<char[]> area(new char[static_cast<std::size_t>(room)]);
  field_set_encoder enc(area.get(), room, true);
  check(enc.set_field(from_whole) == 0);
  field_set_decoder again(true);
  check(again.decode(area.get(), enc.get_len()) == enc.get_len());
  check(again.field_count() == 1);
  T reread;
  check(again.get_field(reread, again.begin()) == 0);
  std::unique_ptr<char[]> second(new char[static_cast<std::size_t>(room)]);
  field_set_encoder enc2(second.get(), room, true);
  check(enc2.set_field(reread) == 0);
  check(enc2.get_len() == enc.get_len());
  check(std::memcmp(area.get(), second.get(), static_cast<std::size_t>(enc.get_len())) == 0);
}

const bool quiet = [] {
  vadro::log::log_common::get_instance()->set_log_level(0, "fatal");
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20 || !quiet) return 0;
  const auto body = exact(data, size);
  const int len = static_cast<int>(size);

  field_set_decoder d(test_record_tag, true);
  const int rc = d.decode(body.get(), len);
  check(rc == len || rc == -1);

  // Entries lie inside the body, back to back from its first byte.
  const char* next = body.get();
  for (auto itr = d.begin(); itr != d.end(); ++itr) {
    check(d.field_buf(itr) == next + 4);
    next = d.field_buf(itr) + d.field_len(itr);
    check(next <= body.get() + len);
  }
  check(rc == -1 || next == body.get() + len);

  const field_set_decoder& cd = d;
  for (auto itr = cd.begin(); itr != cd.end(); ++itr) {
    switch (d.field_id(itr) % 3) {
      case 1:
        read_entry<all_types_record>(d, itr);
        break;
      case 2:
        read_entry<vzint_record>(d, itr);
        break;
      default:
        read_entry<depth_record>(d, itr);
        break;
    }
  }
  (void)d.to_string(false, 1);
  return 0;
}
