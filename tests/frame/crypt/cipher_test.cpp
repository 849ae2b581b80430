// Compact integer codec, Base64 and digests. Reference values come from
// gen_cipher_cases.py beside this file and from the published vectors.
#include "frame/crypt/cipher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

using vadro::crypt::cipher;

std::string bytes_of(const char* p, int n) { return n > 0 ? std::string(p, n) : std::string(); }

// ------------------------------------------------------------ compact integers

struct VarintCase {
  std::int64_t value;
  std::uint64_t zigzag;
  std::string bytes;
};

const VarintCase kSigned[] = {
    {0, 0, std::string("\x00", 1)},
    {-1, 1, "\x01"},
    {1, 2, "\x02"},
    {63, 126, "\x7e"},
    {-64, 127, "\x7f"},
    {64, 128, "\x80\x01"},
    {300, 600, "\xd8\x04"},
    {4294967295LL, 8589934590ULL, "\xfe\xff\xff\xff\x1f"},
    {std::numeric_limits<std::int64_t>::min(), 18446744073709551615ULL,
     "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
    {std::numeric_limits<std::int64_t>::max(), 18446744073709551614ULL,
     "\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
};

TEST(CipherVarintTest, SignedTableBothWays) {
  for (const auto& c : kSigned) {
    SCOPED_TRACE(c.value);
    std::uint64_t z = 0;
    cipher::zigzag_encode(c.value, &z);
    EXPECT_EQ(z, c.zigzag);
    std::int64_t back = 0;
    cipher::zigzag_decode(c.zigzag, &back);
    EXPECT_EQ(back, c.value);

    char buf[cipher::varint_max_bytes];
    const int n = cipher::varint_encode(c.zigzag, buf);
    EXPECT_EQ(bytes_of(buf, n), c.bytes);

    std::uint64_t decoded = 99;
    EXPECT_EQ(cipher::varint_decode(c.bytes.data(), c.bytes.size(), &decoded),
              static_cast<int>(c.bytes.size()));
    EXPECT_EQ(decoded, c.zigzag);
    decoded = 99;
    EXPECT_EQ(cipher::varint_decode(c.bytes.data(), &decoded), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(decoded, c.zigzag);
  }
}

TEST(CipherVarintTest, UnsignedBytes) {
  const struct {
    std::uint64_t value;
    std::string bytes;
  } cases[] = {
      {127, "\x7f"},
      {128, "\x80\x01"},
      {300, "\xac\x02"},
      {std::numeric_limits<std::uint64_t>::max(), "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
  };
  for (const auto& c : cases) {
    char buf[cipher::varint_max_bytes];
    EXPECT_EQ(bytes_of(buf, cipher::varint_encode(c.value, buf)), c.bytes) << c.value;
  }
}

TEST(CipherVarintTest, DecodeStopsAtLastByte) {
  // Bytes after the number are not consumed.
  const char in[] = "\xac\x02\x7f";
  std::uint64_t v = 0;
  EXPECT_EQ(cipher::varint_decode(in, 3, &v), 2);
  EXPECT_EQ(v, 300u);
}

TEST(CipherVarintTest, BoundedDecodeRefusesEveryProperPrefix) {
  for (const auto& c : kSigned) {
    for (std::size_t len = 0; len < c.bytes.size(); ++len) {
      // Copy the prefix alone so that ASan sees any read past it.
      std::string prefix = c.bytes.substr(0, len);
      std::uint64_t v = 99;
      EXPECT_EQ(cipher::varint_decode(prefix.data(), len, &v), -1) << c.value << " len " << len;
      EXPECT_EQ(v, 0u);
    }
  }
}

TEST(CipherVarintTest, RefusesOverlongAndOverflowingInput) {
  const std::string eleven(11, '\xff');
  std::uint64_t v = 99;
  EXPECT_EQ(cipher::varint_decode(eleven.data(), eleven.size(), &v), -1);
  EXPECT_EQ(v, 0u);
  v = 99;
  EXPECT_EQ(cipher::varint_decode(eleven.data(), &v), -1);
  EXPECT_EQ(v, 0u);

  // Ten bytes whose last carries bits beyond the 64th.
  const std::string overflow = std::string(9, '\xff') + "\x02";
  EXPECT_EQ(cipher::varint_decode(overflow.data(), overflow.size(), &v), -1);
  // A redundant but in-range ten-byte form of 0 is still accepted.
  const std::string padded_zero = std::string(9, '\x80') + std::string(1, '\x00');
  EXPECT_EQ(cipher::varint_decode(padded_zero.data(), padded_zero.size(), &v), 10);
  EXPECT_EQ(v, 0u);
}

TEST(CipherVarintTest, UnboundedDecodeOfNull) {
  std::uint64_t v = 99;
  EXPECT_EQ(cipher::varint_decode(nullptr, &v), 0);
  EXPECT_EQ(v, 0u);
}

TEST(CipherVarintTest, BoundedEncodeRefusesShortBuffer) {
  char buf[cipher::varint_max_bytes] = {};
  EXPECT_EQ(cipher::varint_encode(300, buf, 1), -1);
  EXPECT_EQ(buf[0], 0);  // nothing written
  EXPECT_EQ(cipher::varint_encode(300, buf, 2), 2);
  EXPECT_EQ(cipher::varint_encode(std::numeric_limits<std::uint64_t>::max(), buf, 9), -1);
  EXPECT_EQ(cipher::varint_encode(std::numeric_limits<std::uint64_t>::max(), buf, 10), 10);
}

// --------------------------------------------------------------------- digests

std::string hex(const char* d, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[static_cast<unsigned char>(d[i]) >> 4]);
    s.push_back(digits[static_cast<unsigned char>(d[i]) & 0xF]);
  }
  return s;
}

TEST(CipherDigestTest, TextForms) {
  EXPECT_EQ(cipher::md5(std::string("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(cipher::sha1(std::string("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(cipher::sha256(std::string("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(cipher::md5(std::string()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(CipherDigestTest, StringFormsStopAtFirstNul) {
  const std::string a("abc\0xyz", 7);
  const std::string b("abc\0" "123", 7);
  EXPECT_EQ(cipher::md5(a), cipher::md5(std::string("abc")));
  EXPECT_EQ(cipher::md5(a), cipher::md5(b));
  EXPECT_EQ(cipher::sha1(a), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(cipher::sha256(b), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CipherDigestTest, RawFormsWriteOnlyTheDigest) {
  // The byte after each digest stays untouched; a length covers an embedded NUL.
  char out[33];
  std::memset(out, '#', sizeof out);
  cipher::md5("abc", out);
  EXPECT_EQ(hex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(out[16], '#');

  std::memset(out, '#', sizeof out);
  const char with_nul[] = {'a', '\0', 'b'};
  cipher::sha1(with_nul, 3, out);
  EXPECT_EQ(hex(out, 20), "4a3dec2d1f8245280855c42db0ee4239f917fdb8");  // hashlib
  EXPECT_EQ(out[20], '#');

  cipher::sha256("abc", 3, out);
  EXPECT_EQ(hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  cipher::sha256("abc", out);
  EXPECT_EQ(hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  cipher::sha1("abc", out);
  EXPECT_EQ(hex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(CipherDigestTest, MultiInputMd5EqualsConcatenation) {
  // "message digest" split across runs, and the 62-character RFC input
  // split so that a run crosses the 64-byte block edge.
  char out[16];
  cipher::md5("message", 7, " ", 1, "digest", 6, out);
  EXPECT_EQ(hex(out, 16), "f96b697d7cb7938d525a2f31aaf161d0");
  cipher::md5("message ", "digest", out);
  EXPECT_EQ(hex(out, 16), "f96b697d7cb7938d525a2f31aaf161d0");
  cipher::md5("mes", "sage dig", "est", out);
  EXPECT_EQ(hex(out, 16), "f96b697d7cb7938d525a2f31aaf161d0");
  cipher::md5("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26, "abcdefghijklmnopqrstuvwxyz0123456789", 36, out);
  EXPECT_EQ(hex(out, 16), "d174ab98d277d9f5a5611c2c9f419d9f");
  const std::string eighty =
      "1234567890123456789012345678901234567890"
      "1234567890123456789012345678901234567890";
  cipher::md5(eighty.data(), 30, eighty.data() + 30, 40, eighty.data() + 70, 10, out);
  EXPECT_EQ(hex(out, 16), "57edf4a22be3c955ac49da2e2107b67a");
}

}  // namespace
