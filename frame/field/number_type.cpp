#include "frame/field/number_type.h"

#include "frame/crypt/cipher.h"

namespace vadro {

int vzint_type::output_to_stream(std::int64_t v, char* buf) {
  std::uint64_t u = 0;
  crypt::cipher::zigzag_encode(v, &u);
  return crypt::cipher::varint_encode(u, buf);
}

int vzint_type::init_from_stream(const char* buf, std::int64_t* v) {
  std::uint64_t u = 0;
  int n = crypt::cipher::varint_decode(buf, &u);
  if (n < 0) {
    *v = 0;
    return -1;
  }
  crypt::cipher::zigzag_decode(u, v);
  return n;
}

}  // namespace vadro
