// Base64 with the standard alphabet and '=' padding, no line breaks. Free
// functions over caller-owned buffers; the outputs are NUL-terminated.
#pragma once

#include <cstddef>

namespace vadro::crypt {

// Characters (without the terminator) that len bytes encode to.
constexpr std::size_t base64_encoded_size(std::size_t len) { return (len + 2) / 3 * 4; }
// Most bytes (without the terminator) that len characters decode to.
constexpr std::size_t base64_decoded_max(std::size_t len) { return len / 4 * 3; }

// Encodes src[0, len) into out and returns the characters written; out must
// hold base64_encoded_size(len) + 1. -1 for a negative len.
int base64_encode(const void* src, int len, char* out);
int base64_encode(const char* src, char* out);
// As above into out[0, out_size); -1 (nothing written) if it does not fit.
int base64_encode(const void* src, int len, char* out, std::size_t out_size);

// Decodes len characters of padded input and returns the bytes written; out
// must hold base64_decoded_max(len) + 1. -1 for malformed input: a length not
// a multiple of 4, a character outside the alphabet, or '=' anywhere but the
// last one or two places.
int base64_decode(const char* src, int len, char* out);
int base64_decode(const char* src, char* out);
// As above into out[0, out_size); -1 also if the bytes and terminator do not
// fit. Output is unspecified after a refusal.
int base64_decode(const char* src, int len, char* out, std::size_t out_size);

}  // namespace vadro::crypt
