// Hash families. Reference values come from gen_hash_cases.py beside this
// file (the formulas in Python; CRC-32 cross-checked with zlib, CRC-32C
// bitwise), from the published CRC vectors, and from a bitwise CRC-32C
// written below that both CRC-32C paths are held to.
#include "frame/algorithm/hasher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "frame/algorithm/crc32c.h"

namespace {

using vadro::algorithm::hasher;
namespace crc32c = vadro::algorithm::crc32c;

// A copy of exactly len bytes on the heap, so that a read past len trips the
// address sanitizer.
std::unique_ptr<char[]> exact_copy(const char* p, std::size_t len) {
  auto out = std::make_unique<char[]>(len);
  if (len > 0) std::memcpy(out.get(), p, len);
  return out;
}

// ------------------------------------------------------------ reference tables

struct WordCase {
  std::uint32_t seed, value, morvek, dek, fnv, crc32, crc32c;
};

const WordCase kWords[] = {
    {0x00000000, 0x00000000, 0x00010001, 0x00000000, 0xEB8C536C, 0xFFFFFFFF, 0xFFFFFFFF},
    {0x00000000, 0x00000001, 0x00010200, 0x00000001, 0x91E4CFF1, 0x4743989A, 0x22BA5547},
    {0x00000000, 0x000000FF, 0x0003FC02, 0x000000FF, 0xB4664499, 0x21FAF90E, 0xD7FC17BD},
    {0x00000000, 0x00000100, 0x00010001, 0x00000100, 0x5912E13E, 0xFE3D95C8, 0x5ABE6D81},
    {0x00000000, 0x7FFFFFFF, 0x00000001, 0x7FFFFFFF, 0x74927FC7, 0xCCFC5C3C, 0xCA9170BF},
    {0x00000000, 0x80000000, 0x00010001, 0x00000000, 0xEB8C536C, 0x12477CDF, 0x7D09C487},
    {0x00000000, 0xDEADBEEF, 0x7CECFDCD, 0x5EADBEEF, 0x1F3FE00E, 0xC4E140FC, 0xF666E2EB},
    {0x00000000, 0xFFFFFFFF, 0x00000001, 0x7FFFFFFF, 0x74927FC7, 0x2144DF1C, 0x48674BC7},
    {0x00000001, 0x00000000, 0x00010000, 0x00000020, 0xEB8C5285, 0x4743989A, 0x22BA5547},
    {0x00000001, 0x00000001, 0x00010202, 0x00000021, 0x91E4D0D8, 0xFFFFFFFF, 0xFFFFFFFF},
    {0x00000001, 0x000000FF, 0x0003FC03, 0x000000DF, 0xB4664370, 0x99469E6B, 0x0AB9BD05},
    {0x00000001, 0x00000100, 0x00010000, 0x00000120, 0x5912E057, 0x4681F2AD, 0x87FBC739},
    {0x00000001, 0x7FFFFFFF, 0x00000000, 0x7FFFFFDF, 0x749280AE, 0x74403B59, 0x17D4DA07},
    {0x00000001, 0x80000000, 0x00010000, 0x00000020, 0xEB8C5285, 0xAAFB1BBA, 0xA04C6E3F},
    {0x00000001, 0xDEADBEEF, 0x7CECFDDD, 0x5EADBECF, 0x1F3FDF27, 0x7C5D2799, 0x2B234853},
    {0x00000001, 0xFFFFFFFF, 0x00000000, 0x7FFFFFDF, 0x749280AE, 0x99F8B879, 0x9522E17F},
    {0x9747B28C, 0x00000000, 0x974625CA, 0x68F65192, 0x3C2E4B01, 0x4FF90327, 0xB68F50B8},
    {0x9747B28C, 0x00000001, 0x2E8E4996, 0x68F65193, 0x96A9011E, 0xF7456442, 0x6BCAFA00},
    {0x9747B28C, 0x000000FF, 0x9744D9C9, 0x68F6516D, 0xD6AF3119, 0x91FC05D6, 0x9E8CB8FA},
    {0x9747B28C, 0x00000100, 0x974625CA, 0x68F65092, 0x1490226E, 0x4E3B6910, 0x13CEC2C6},
    {0x9747B28C, 0x7FFFFFFF, 0x974725CA, 0x1709AE6D, 0x3B283D43, 0x7CFAA0E4, 0x83E1DFF8},
    {0x9747B28C, 0x80000000, 0x974625CA, 0x68F65192, 0x3C2E4B01, 0xA2418007, 0x34796BC0},
    {0x9747B28C, 0xDEADBEEF, 0x0897A17F, 0x365BEF7D, 0xDAC6549E, 0x74E7BC24, 0xBF164DAC},
    {0x9747B28C, 0xFFFFFFFF, 0x974725CA, 0x1709AE6D, 0x3B283D43, 0x914223C4, 0x0117E480},
    {0xFFFFFFFF, 0x00000000, 0xFFFE0001, 0x7FFFFFFF, 0xEB7E77EC, 0x2144DF1C, 0x48674BC7},
    {0xFFFFFFFF, 0x00000001, 0xFFFE0200, 0x7FFFFFFE, 0x92426612, 0x99F8B879, 0x9522E17F},
    {0xFFFFFFFF, 0x000000FF, 0xFFFCFC02, 0x7FFFFF00, 0xB4503999, 0xFF41D9ED, 0x6064A385},
    {0xFFFFFFFF, 0x00000100, 0xFFFE0001, 0x7FFFFEFF, 0x58FDEEBE, 0x2086B52B, 0xED26D9B9},
    {0xFFFFFFFF, 0x7FFFFFFF, 0xFFFF0001, 0x00000000, 0x74FD1AE8, 0x12477CDF, 0x7D09C487},
    {0xFFFFFFFF, 0x80000000, 0xFFFE0001, 0x7FFFFFFF, 0xEB7E77EC, 0xCCFC5C3C, 0xCA9170BF},
    {0xFFFFFFFF, 0xDEADBEEF, 0x8313FDCD, 0x21524110, 0x1FCE9350, 0x1A5A601F, 0x41FE56D3},
    {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF0001, 0x00000000, 0x74FD1AE8, 0xFFFFFFFF, 0xFFFFFFFF},
};

TEST(HasherTest, WordFormsMatchReference) {
  for (const auto& c : kWords) {
    SCOPED_TRACE(testing::Message() << std::hex << c.seed << " " << c.value);
    EXPECT_EQ(hasher::morvek_hash(c.seed, c.value), c.morvek);
    EXPECT_EQ(hasher::dek_hash(c.seed, c.value), c.dek);
    EXPECT_EQ(hasher::fnv_hash(c.seed, c.value), c.fnv);
    EXPECT_EQ(hasher::crc32_hash(c.seed, c.value), c.crc32);
    EXPECT_EQ(hasher::crc32_sse4_hash(c.seed, c.value), c.crc32c);
    EXPECT_EQ(vadro::algorithm::hash(c.seed, c.value), c.crc32c);
    if (c.value <= 0xFF) {
      EXPECT_EQ(hasher::dek_hash(c.seed, static_cast<std::uint8_t>(c.value)), c.dek);
    }
  }
}

// Texts with bytes from 0x80 up tell the sign rules apart: morvek and fnv
// take characters as signed, dek and the CRCs as unsigned.
struct TextCase {
  std::uint32_t seed;
  const char* text;
  std::uint32_t morvek, dek, fnv, crc32, crc32c;
};

const TextCase kTexts[] = {
    {0x00000000, "", 0x00000000, 0x00000000, 0x1B675A6F, 0x00000000, 0x00000000},
    {0x00000000, "a", 0x0001E6C0, 0x00000061, 0x5B7CACB7, 0xE8B7BE43, 0xC1D04330},
    {0x00000000, "abc", 0xF547AD32, 0x00018823, 0x5A3D6C5A, 0x352441C2, 0x364B3FB7},
    {0x00000000, "123456789", 0xDED5B78F, 0x2B4BEBB5, 0x15C455C6, 0xCBF43926, 0xE3069283},
    {0x00000000, "hello world", 0xD03253FC, 0x07E2C88F, 0xC373F069, 0x0D4A1185, 0xC99465AA},
    {0x00000000, "\xe9t\xe9", 0x00113680, 0x0003AA69, 0x8C9A1A80, 0xCBF7D413, 0x3A23C5C2},
    {0x00000000, "\x80\xff\x7f", 0x000C790C, 0x00021F9F, 0xBA47105C, 0x4DEA534D, 0x672B9893},
    {0x00000000, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 0x605387BE, 0x5294A52B, 0x74EC1518, 0x2AE98C30, 0x5D1B4B54},
    {0x00000001, "", 0x00000001, 0x00000001, 0x1B675946, 0x00000001, 0x00000001},
    {0x00000001, "a", 0x0001E4C0, 0x00000041, 0x5B7CAD9E, 0x9FB08ED5, 0x33BBC033},
    {0x00000001, "abc", 0xB547ED32, 0x00010823, 0x5A3D6B73, 0x34E62BF5, 0x930AADC9},
    {0x00000001, "123456789", 0xFED5978F, 0x2B4BCBB5, 0x15C456EF, 0xDC8F2D65, 0x173844CB},
    {0x00000001, "hello world", 0xD13252FC, 0x0762C88F, 0xC373EF40, 0xCCC4CE45, 0x5EE5926B},
    {0x00000001, "\xe9t\xe9", 0x0011B680, 0x00032A69, 0x8C9A1BA9, 0xCA35BE24, 0x9F6257BC},
    {0x00000001, "\x80\xff\x7f", 0x000C790D, 0x00029F9F, 0xBA470F75, 0x4C28397A, 0xC26A0AED},
    {0x00000001, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 0x605386BE, 0x5294A52B, 0x74EC1431, 0x85AD1E77, 0x80DB5E7F},
    {0x9747B28C, "", 0x9747B28C, 0x9747B28C, 0x471CAF15, 0x9747B28C, 0x9747B28C},
    {0x9747B28C, "a", 0x8F64708B, 0x68F651F3, 0xDFAF4613, 0x0C2E36FA, 0x0EF2F02A},
    {0x9747B28C, "abc", 0xD0966440, 0x5947C180, 0x294B2516, 0xE340BBB8, 0x129A737F},
    {0x9747B28C, "123456789", 0x4C3DD336, 0x7D1A7BDD, 0x436D93B1, 0x5E8976AB, 0x31C26B7D},
    {0x9747B28C, "hello world", 0x5CA598D9, 0x41A369C6, 0x9020861C, 0x65043EFF, 0xF209BF23},
    {0x9747B28C, "\xe9t\xe9", 0xD957A465, 0x5945E3CA, 0x6CC87D5E, 0x1D932E69, 0x1EF2890A},
    {0x9747B28C, "\x80\xff\x7f", 0x974B5CC7, 0x5944563C, 0x2F27671D, 0x9B8EA937, 0x43FAD45B},
    {0x9747B28C, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 0x27E14C9B, 0x5294A52B, 0x94CD0D4C, 0x99E4362E, 0xF693BFEC},
    {0xFFFFFFFF, "", 0xFFFFFFFF, 0xFFFFFFFF, 0x1B8E58EF, 0xFFFFFFFF, 0xFFFFFFFF},
    {0xFFFFFFFF, "a", 0xFFFEE6C0, 0x7FFFFF9E, 0x5ABA8A54, 0xC54AAE31, 0x6C52EF9E},
    {0xFFFFFFFF, "abc", 0x0AB8AD32, 0x7FFE75CC, 0x5A4349DA, 0x359A672F, 0xA9D06332},
    {0xFFFFFFFF, "123456789", 0x212AB78F, 0x75BC56DE, 0x1532AB84, 0xD202D277, 0xA71C05DF},
    {0xFFFFFFFF, "hello world", 0x2FCD53FC, 0x591765E4, 0xC3ABD20A, 0x99325F96, 0x9CBA2CAD},
    {0xFFFFFFFF, "\xe9t\xe9", 0xFFEE3680, 0x7FFC5786, 0x8C5DA55F, 0xCB49F2FE, 0xA5B89947},
    {0xFFFFFFFF, "\x80\xff\x7f", 0xFFF3790C, 0x7FFDE270, 0xBA83B6FD, 0x4D5475A0, 0xF8B0C416},
    {0xFFFFFFFF, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 0x9FAC87BE, 0x5294A52B, 0x7531A0B9, 0x3CFA4E7E, 0xFBBB0376},
};

TEST(HasherTest, TextFormsMatchReference) {
  for (const auto& c : kTexts) {
    SCOPED_TRACE(testing::Message() << std::hex << c.seed << " \"" << c.text << "\"");
    const auto text = exact_copy(c.text, std::strlen(c.text) + 1);
    EXPECT_EQ(hasher::morvek_hash(c.seed, text.get()), c.morvek);
    EXPECT_EQ(hasher::dek_hash(c.seed, text.get()), c.dek);
    EXPECT_EQ(hasher::fnv_hash(c.seed, text.get()), c.fnv);
    EXPECT_EQ(hasher::crc32_hash(c.seed, text.get()), c.crc32);
    EXPECT_EQ(hasher::crc32_sse4_hash(c.seed, text.get()), c.crc32c);
  }
}

// Lengths 4, 8, 12 and 16 chain words; the others end at the first NUL,
// except CRC-32C, which covers every byte.
struct RunCase {
  std::uint32_t seed;
  const char* bytes;
  std::size_t len;
  std::uint32_t morvek, dek, fnv, crc32, crc32c;
};

const RunCase kRuns[] = {
    {0x00000001, "", 0, 0x00000001, 0x00000001, 0x1B675946, 0x00000001, 0x00000001},
    {0x00000001, "ab", 2, 0x0796AE12, 0x00000842, 0xE8ED68F5, 0x8798792C, 0xF100B141},
    {0x00000001, "abc\xff", 4, 0x419A695B, 0x7F636241, 0x14410631, 0xEC58C05B, 0x44ACF7A5},
    {0x00000001, "ab\x00""cd", 5, 0x0796AE12, 0x00000842, 0xE8ED68F5, 0x8798792C, 0xB84848C3},
    {0x00000001, "\xfe\x01\x02\x03\x04", 5, 0x1B060236, 0x0DE08864, 0xBC663744, 0x9B3E1440, 0x844DDFA5},
    {0x00000001, "abcdefg", 7, 0x27FF3E69, 0x020398A7, 0xC63F367B, 0x975D6112, 0x8E24D889},
    {0x00000001, "\x00\x81\x02\x83\x04\x85\x06\x87", 8, 0x1965917D, 0x6756A104, 0x4B683316, 0x351BAAB4, 0x510D568F},
    {0x00000001, "twelve bytes", 12, 0x1966192C, 0x22B48B14, 0xF29C98E3, 0x9E56B92A, 0xC35B2048},
    {0x00000001, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12, 0x00000000, 0x7FFF7DFF, 0x24295251, 0xE0708A00, 0x0AC1D282},
    {0x00000001, "sixteen bytes!!!", 16, 0xBC9C999C, 0x02922192, 0x4721A611, 0x86438D43, 0xFC0900C2},
    {0x00000001, "seventeen bytes!!", 17, 0x1556ACE1, 0x2FF3E041, 0x0ECFE6B9, 0x188B2286, 0x3A545977},
    {0x00000001, "a\x00""a\x00""a\x00""a\x00""a\x00""a\x00""a\x00""a\x00""a\x00""a\x00", 20, 0x0001E4C0, 0x00000041, 0x5B7CAD9E, 0x9FB08ED5, 0x2A5E31EB},
    {0x9747B28C, "", 0, 0x9747B28C, 0x9747B28C, 0x471CAF15, 0x9747B28C, 0x9747B28C},
    {0x9747B28C, "ab", 2, 0x93FA8043, 0x1ECA3E0F, 0x7B175CED, 0x2CDADACD, 0x99D1E4D2},
    {0x9747B28C, "abc\xff", 4, 0xCEFFFD10, 0x179533F3, 0x51BF3280, 0xE4E25BE6, 0xD099F25A},
    {0x9747B28C, "ab\x00""cd", 5, 0x93FA8043, 0x1ECA3E0F, 0x7B175CED, 0x2CDADACD, 0x15A12E97},
    {0x9747B28C, "\xfe\x01\x02\x03\x04", 5, 0x602EA06A, 0x16C60501, 0xFBFF69BC, 0x2EE661EA, 0x29A4B9F1},
    {0x9747B28C, "abcdefg", 7, 0x0F2662CB, 0x18360CCB, 0xB7B13655, 0xE3DA051A, 0x471B57B3},
    {0x9747B28C, "\x00\x81\x02\x83\x04\x85\x06\x87", 8, 0xF181C0CB, 0x799C9749, 0xC8289897, 0x3BB4A5E2, 0x0AC50889},
    {0x9747B28C, "twelve bytes", 12, 0x485E2482, 0x7BF242B7, 0x4998817F, 0xB54B2348, 0x08558916},
    {0x9747B28C, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12, 0x974725CA, 0x26B9B45C, 0x1C7B0ED1, 0xCB6D1062, 0xC1CF7BDC},
    {0x9747B28C, "sixteen bytes!!!", 16, 0x9427ED5E, 0x2A4B15F9, 0xAD226402, 0xB4381AB1, 0xD566A015},
    {0x9747B28C, "seventeen bytes!!", 17, 0x6E7E0EBD, 0x7F43C803, 0x5B533175, 0x4B0ACA21, 0x3D64B397},
    {0x9747B28C, "a\x00""a\x00""a\x00""a\x00""a\x00""a\x00""a\x00""a\x00""a\x00""a\x00", 20, 0x8F64708B, 0x68F651F3, 0xDFAF4613, 0x0C2E36FA, 0x76B5587A},
};

TEST(HasherTest, RunFormsMatchReferenceAndStopAtLen) {
  for (const auto& c : kRuns) {
    SCOPED_TRACE(testing::Message() << std::hex << c.seed << std::dec << " len " << c.len);
    // No terminator after the run: reading on would leave the allocation.
    const auto run = exact_copy(c.bytes, c.len);
    EXPECT_EQ(hasher::morvek_hash(c.seed, run.get(), c.len), c.morvek);
    EXPECT_EQ(hasher::dek_hash(c.seed, run.get(), c.len), c.dek);
    EXPECT_EQ(hasher::fnv_hash(c.seed, run.get(), c.len), c.fnv);
    EXPECT_EQ(hasher::crc32_hash(c.seed, run.get(), c.len), c.crc32);
    EXPECT_EQ(hasher::crc32_sse4_hash(c.seed, run.get(), c.len), c.crc32c);
    EXPECT_EQ(vadro::algorithm::hash(c.seed, run.get(), c.len), c.crc32c);
  }
}

struct DoubleCase {
  std::uint32_t seed;
  double value;
  std::uint32_t expected;
};

const DoubleCase kDoubles[] = {
    {0x00000001, 0.0, 0x00000400},
    {0x00000001, -0.0, 0x00000400},
    {0x00000001, 1.5, 0x3FF80400},
    {0x00000001, -3.141592653589793, 0x488C86F1},
    {0x00000001, 1e300, 0x7E3953BD},
    {0x00000001, 5e-324, 0x00000420},
    {0x9747B28C, 0.0, 0x1ECA324D},
    {0x9747B28C, -0.0, 0x1ECA324D},
    {0x9747B28C, 1.5, 0x2132324D},
    {0x9747B28C, -3.141592653589793, 0x5646B0BC},
    {0x9747B28C, 1e300, 0x60F365F0},
    {0x9747B28C, 5e-324, 0x1ECA326D},
};

TEST(HasherTest, DoubleHashesAlikeInEveryFamily) {
  for (const auto& c : kDoubles) {
    SCOPED_TRACE(testing::Message() << std::hex << c.seed << " " << c.value);
    EXPECT_EQ(hasher::morvek_hash(c.seed, c.value), c.expected);
    EXPECT_EQ(hasher::dek_hash(c.seed, c.value), c.expected);
    EXPECT_EQ(hasher::fnv_hash(c.seed, c.value), c.expected);
    EXPECT_EQ(hasher::crc32_hash(c.seed, c.value), c.expected);
    EXPECT_EQ(hasher::crc32_sse4_hash(c.seed, c.value), c.expected);
    EXPECT_EQ(vadro::algorithm::hash(c.seed, c.value), c.expected);
  }
}

// ------------------------------------------------------------ published vectors

TEST(HasherTest, CrcCheckValues) {
  EXPECT_EQ(hasher::crc32_hash(0, "123456789"), 0xCBF43926u);
  EXPECT_EQ(hasher::crc32_sse4_hash(0, "123456789"), 0xE3069283u);
}

TEST(HasherTest, Crc32cIscsiVectors) {
  unsigned char zeros[32], ones[32], up[32], down[32];
  for (int i = 0; i < 32; ++i) {
    zeros[i] = 0x00;
    ones[i] = 0xFF;
    up[i] = static_cast<unsigned char>(i);
    down[i] = static_cast<unsigned char>(31 - i);
  }
  EXPECT_EQ(hasher::crc32_sse4_hash(0, zeros, 32), 0x8A9136AAu);
  EXPECT_EQ(hasher::crc32_sse4_hash(0, ones, 32), 0x62A8AB43u);
  EXPECT_EQ(hasher::crc32_sse4_hash(0, up, 32), 0x46DD794Eu);
  EXPECT_EQ(hasher::crc32_sse4_hash(0, down, 32), 0x113FDB5Cu);
}

// ------------------------------------------------------------ edge cases

TEST(HasherTest, EmptyTextReturnsSeedExceptFnv) {
  for (std::uint32_t seed : {0u, 7u, 0xFFFFFFFFu}) {
    EXPECT_EQ(hasher::morvek_hash(seed, ""), seed);
    EXPECT_EQ(hasher::dek_hash(seed, ""), seed);
    EXPECT_EQ(hasher::crc32_hash(seed, ""), seed);
    EXPECT_EQ(hasher::crc32_sse4_hash(seed, ""), seed);
    EXPECT_EQ(hasher::crc32_sse4_hash(seed, "x", 0), seed);
    EXPECT_NE(hasher::fnv_hash(seed, ""), seed);
  }
}

TEST(HasherTest, Sse4WordFormDoesNotInvertTheSeed) {
  const std::uint32_t seed = 0x12345678;
  for (std::uint32_t v : {0u, 1u, 0xDEADBEEFu}) {
    char run[4];
    std::memcpy(run, &v, 4);
    EXPECT_NE(hasher::crc32_sse4_hash(seed, v), hasher::crc32_sse4_hash(seed, run, 4));
    // The entry inversion is the only difference.
    EXPECT_EQ(hasher::crc32_sse4_hash(~seed, v), hasher::crc32_sse4_hash(seed, run, 4));
  }
}

TEST(HasherTest, DekTwelveByteRunIsTheWordChain) {
  const std::uint32_t words[3] = {0x80000001u, 0x00000000u, 0xCAFEBABEu};
  const std::uint32_t seed = 99;
  const std::uint32_t chain =
      hasher::dek_hash(hasher::dek_hash(hasher::dek_hash(seed, words[0]), words[1]), words[2]);
  // A NUL word in the middle does not end a word chain.
  EXPECT_EQ(hasher::dek_hash(seed, words, sizeof words), chain);
}

TEST(HasherTest, FiveByteRunEndsAtFirstNul) {
  const std::uint32_t seed = 5;
  EXPECT_EQ(hasher::dek_hash(seed, "ab\0cd", 5), hasher::dek_hash(seed, "ab"));
  EXPECT_EQ(hasher::dek_hash(seed, "ab\0xy", 5), hasher::dek_hash(seed, "ab\0cd", 5));
  EXPECT_NE(hasher::dek_hash(seed, "abxcd", 5), hasher::dek_hash(seed, "ab"));
}

TEST(HasherTest, HashCombileIsXor) {
  EXPECT_EQ(hasher::hash_combile(0xDEADBEEFu, 0xDEADBEEFu), 0u);
  EXPECT_EQ(hasher::hash_combile(0xF0F0F0F0u, 0x0FF00FF0u), 0xFF00FF00u);
}

// ------------------------------------------------------------ the two CRC-32C paths

std::uint32_t bitwise_crc32c(std::uint32_t r, const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    r ^= p[i];
    for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? 0x82F63B78u : 0u);
  }
  return r;
}

TEST(Crc32cTest, InstructionUsedWhenTheProcessorHasIt) {
  __builtin_cpu_init();
  EXPECT_EQ(crc32c::hardware_available(), __builtin_cpu_supports("sse4.2") != 0);
}

TEST(Crc32cTest, BothPathsMatchBitwiseAtEveryOffsetAndLength) {
  const bool hw = crc32c::hardware_available();
  for (std::size_t off = 0; off < 8; ++off) {
    for (std::size_t len = 0; len <= 64; ++len) {
      SCOPED_TRACE(testing::Message() << "offset " << off << " len " << len);
      // Exactly off + len bytes from an 8-aligned start: a read past the run
      // trips the address sanitizer.
      auto buf = std::make_unique<unsigned char[]>(off + len);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(buf.get()) % 8, 0u);
      for (std::size_t i = 0; i < off + len; ++i) buf[i] = static_cast<unsigned char>(i * 37 + len + 1);
      const unsigned char* p = buf.get() + off;
      for (std::uint32_t start : {0u, 0xFFFFFFFFu, 0x9747B28Cu}) {
        const std::uint32_t want = bitwise_crc32c(start, p, len);
        EXPECT_EQ(crc32c::table_update(start, p, len), want);
        if (hw) {
          EXPECT_EQ(crc32c::hardware_update(start, p, len), want);
        }
        EXPECT_EQ(crc32c::update(start, p, len), want);
      }
      EXPECT_EQ(hasher::crc32_sse4_hash(3, p, len), len == 0 ? 3u : ~bitwise_crc32c(~3u, p, len));
    }
  }
}

TEST(Crc32cTest, BothPathsMatchBitwiseOnWords) {
  const bool hw = crc32c::hardware_available();
  for (std::uint32_t start : {0u, 0xFFFFFFFFu, 0x9747B28Cu}) {
    for (std::uint32_t v : {0u, 1u, 0x80u, 0x01020304u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
      unsigned char bytes[4];
      for (int k = 0; k < 4; ++k) bytes[k] = static_cast<unsigned char>(v >> (8 * k));
      const std::uint32_t want = bitwise_crc32c(start, bytes, 4);
      EXPECT_EQ(crc32c::table_update(start, v), want);
      if (hw) {
        EXPECT_EQ(crc32c::hardware_update(start, v), want);
      }
      EXPECT_EQ(crc32c::update(start, v), want);
    }
  }
}

}  // namespace
