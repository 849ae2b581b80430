// Fuzz target for the compact integer codec: the bounded LEB128 reader over
// arbitrary bytes, then the writer and zigzag mapping on what it accepted.
// The input is copied into a heap buffer of exactly its size so that the
// address sanitizer catches any read past it; a broken property traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "frame/crypt/cipher.h"

namespace {

using vadro::crypt::cipher;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Decodes one number with the bounded reader and checks it against a
// description of the format that does not share the reader's code.
void check_decode(const unsigned char* in, std::size_t size) {
  std::unique_ptr<char[]> buf(new char[size]);
  if (size > 0) std::memcpy(buf.get(), in, size);
  std::uint64_t v = 0xDEADBEEFu;
  const int used = cipher::varint_decode(buf.get(), size, &v);

  const std::size_t limit = size < cipher::varint_max_bytes ? size : cipher::varint_max_bytes;
  // Where the first byte without the continuation bit lies, if within reach.
  std::size_t end = limit;
  for (std::size_t i = 0; i < limit; ++i) {
    if ((in[i] & 0x80) == 0) {
      end = i;
      break;
    }
  }
  // A tenth byte may carry bit 63 only.
  const bool fits = end < limit && !(end == cipher::varint_max_bytes - 1 && (in[end] & 0x7F) > 1);

  if (!fits) {
    check(used == -1);
    check(v == 0);
    return;
  }
  check(used == static_cast<int>(end + 1));
  std::uint64_t want = 0;
  for (std::size_t i = 0; i <= end; ++i) want |= std::uint64_t{in[i] & 0x7Fu} << (7 * i);
  check(v == want);

  // The writer gives the shortest form: the input itself unless it ends in a
  // zero group after at least one other, which pads the number.
  char enc[cipher::varint_max_bytes];
  const int n = cipher::varint_encode(v, enc);
  const bool canonical = used == 1 || in[end] != 0;
  check(n >= 1 && n <= used);
  check(canonical == (n == used));
  if (canonical) check(std::memcmp(enc, in, static_cast<std::size_t>(n)) == 0);

  // The bounded writer fits exactly n bytes and writes nothing when short.
  char exact[cipher::varint_max_bytes];
  check(cipher::varint_encode(v, exact, static_cast<std::size_t>(n)) == n);
  check(std::memcmp(exact, enc, static_cast<std::size_t>(n)) == 0);
  char guard[cipher::varint_max_bytes];
  std::memset(guard, 0x5A, sizeof guard);
  check(cipher::varint_encode(v, guard, static_cast<std::size_t>(n - 1)) == -1);
  for (char c : guard) check(c == 0x5A);

  // The canonical form, alone in a buffer of its size, reads back.
  std::unique_ptr<char[]> again(new char[static_cast<std::size_t>(n)]);
  std::memcpy(again.get(), enc, static_cast<std::size_t>(n));
  std::uint64_t back = 0;
  check(cipher::varint_decode(again.get(), static_cast<std::size_t>(n), &back) == n);
  check(back == v);

  // Zigzag is a bijection: small magnitudes of either sign map to small codes.
  std::int64_t s = 0;
  cipher::zigzag_decode(v, &s);
  check((s < 0) == ((v & 1) != 0));
  std::uint64_t z = 0;
  cipher::zigzag_encode(s, &z);
  check(z == v);
  cipher::zigzag_encode(static_cast<std::int64_t>(v), &z);
  cipher::zigzag_decode(z, &s);
  check(s == static_cast<std::int64_t>(v));
}

// The unbounded reader looks at no more than ten bytes and agrees with the
// bounded one given those ten.
void check_unbounded(const unsigned char* in, std::size_t size) {
  if (size < cipher::varint_max_bytes) return;
  std::unique_ptr<char[]> buf(new char[cipher::varint_max_bytes]);
  std::memcpy(buf.get(), in, cipher::varint_max_bytes);
  std::uint64_t a = 1;
  std::uint64_t b = 2;
  const int ua = cipher::varint_decode(buf.get(), &a);
  const int ub = cipher::varint_decode(buf.get(), cipher::varint_max_bytes, &b);
  check(ua == ub);
  check(a == b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_decode(data, size);
  check_unbounded(data, size);
  return 0;
}
