// Query-string coding of bytes: letters, digits and '_', '.', '~', '-' stand
// for themselves, a blank is '+', every other byte is '%' and two upper-case
// hex digits. Free functions over caller-owned buffers; none keeps state.
#pragma once

#include <cstdint>
#include <string>

namespace vadro::http {

// Letters of either case, digits, '_', '.', '~' and '-'.
bool is_ordinary_char(char c);

// Value of a NUL-terminated hex text (0-9, a-f, A-F), most significant digit
// first; -1 if a character is not a hex digit or the value exceeds an int.
int convert_to_dec(const char* hex);

// Encodes in[0, len) into out and returns the characters written (no
// terminator). A single character is written only while it leaves one byte
// of max_len spare, an escape likewise; what does not fit is skipped and
// later characters may still fit.
std::uint64_t url_encode(const char* in, std::uint64_t len, char* out, std::uint64_t max_len);
std::string url_encode(const char* in, std::uint64_t len);

// Decodes in[0, len) into out, writes a NUL after the output and returns the
// bytes written (NUL not counted). A byte is written only while it leaves one
// byte of max_len spare; others are dropped. max_len 0 writes nothing at all.
// A '%' not followed by two hex digits within len is copied as it is. The
// string form leaves out the bytes of %00 escapes.
std::uint64_t url_decode(const char* in, std::uint64_t len, char* out, std::uint64_t max_len);
std::string url_decode(const char* in, std::uint64_t len);

}  // namespace vadro::http
