// The code-segment loader with small hand-assembled routines: calling with
// the key and the level, refusals of bad lengths, replacement of a segment,
// and a mapping that is never writable and executable at once.
#include "multi_api/parser/qm_multicast_jit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/multi_api/jit_routines.h"
#include "tests/support/captured_log.h"

namespace vadro::quillmar {
namespace {

using test::code_segment;

// The permissions ("r-xp" ...) of the mapping that holds addr, or "" when
// no mapping does.
std::string mapping_of(const void* addr) {
  const auto a = reinterpret_cast<std::uintptr_t>(addr);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms;
    in >> range >> perms;
    const std::size_t dash = range.find('-');
    const std::uintptr_t from = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uintptr_t to = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (a >= from && a < to) return perms;
  }
  return "";
}

void* loaded_code(const qm_multicast_jit& jit) {
  return reinterpret_cast<void*>(jit.descriptions[LINUX_X64].callable);
}

TEST(QmMulticastJit, CallBeforeAnyLoadLeavesTheBytes) {
  qm_multicast_jit jit;
  char data[4] = {1, 2, 3, 4};
  std::int32_t level = 1;
  EXPECT_EQ(jit.call(data, 4, &level), -1);
  EXPECT_EQ(std::string(data, 4), std::string("\x01\x02\x03\x04", 4));
  for (const auto& d : jit.descriptions) {
    EXPECT_EQ(d.callable, nullptr);
    EXPECT_EQ(d.code, nullptr);
  }
}

TEST(QmMulticastJit, LoadedRoutinesRun) {
  qm_multicast_jit jit;
  std::int32_t level = 5;
  char data[20] = {};
  ASSERT_TRUE(jit.load_code_segment(code_segment(test::identity_routine)));
  EXPECT_EQ(jit.call(data, 20, &level), 0);
  EXPECT_EQ(std::string(data, 20), std::string(20, '\0'));

  ASSERT_TRUE(jit.load_code_segment(code_segment(test::failure_routine)));
  EXPECT_EQ(jit.call(data, 20, &level), -1);

  ASSERT_TRUE(jit.load_code_segment(code_segment(test::xor_routine)));
  EXPECT_EQ(jit.call(data, 20, &level), 0);
  const std::string key = test::test_key();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(static_cast<unsigned char>(data[i]), static_cast<unsigned char>(key[i % 12] ^ 5))
        << i;
  }
  EXPECT_EQ(jit.call(data, 20, &level), 0);  // its own inverse
  EXPECT_EQ(std::string(data, 20), std::string(20, '\0'));
}

TEST(QmMulticastJit, RoutineGetsTheKeyEndingInZeroAndTheLevel) {
  qm_multicast_jit jit;
  ASSERT_TRUE(jit.load_code_segment(code_segment(test::probe_routine, "KEY-abcdefgh")));
  const auto& d = jit.descriptions[LINUX_X64];
  EXPECT_EQ(d.platform, LINUX_X64);
  EXPECT_EQ(d.codeLen, static_cast<int>(test::probe_routine.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.code), d.codeLen), test::probe_routine);
  char data[17];
  std::memset(data, 0x55, sizeof data);
  std::int32_t level = 0x0A0B0C0D;
  ASSERT_EQ(jit.call(data, 17, &level), 0);
  EXPECT_EQ(std::string(data, 13), std::string("KEY-abcdefgh\0", 13));
  std::int32_t seen;
  std::memcpy(&seen, data + 13, 4);
  EXPECT_EQ(seen, level);
  // Too short for the probe: it fails and leaves the bytes.
  char small[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(jit.call(small, 5, &level), -1);
  EXPECT_EQ(small[0], 9);
}

TEST(QmMulticastJit, NewSegmentReplacesTheOld) {
  qm_multicast_jit jit;
  ASSERT_TRUE(jit.load_code_segment(code_segment(test::probe_routine, "first-key-12")));
  void* first = loaded_code(jit);
  ASSERT_EQ(mapping_of(first), "r-xp");
  ASSERT_TRUE(jit.load_code_segment(code_segment(test::probe_routine, "second-key12")));
  void* second = loaded_code(jit);
  EXPECT_NE(first, second);
  EXPECT_EQ(mapping_of(first), "") << "the old mapping is released";
  char data[17] = {};
  std::int32_t level = 2;
  ASSERT_EQ(jit.call(data, 17, &level), 0);
  EXPECT_EQ(std::string(data, 12), "second-key12");
  EXPECT_EQ(data[12], '\0');
}

TEST(QmMulticastJit, MappingIsNeverWritableAndExecutable) {
  qm_multicast_jit jit;
  ASSERT_TRUE(jit.load_code_segment(code_segment(test::xor_routine)));
  const std::string perms = mapping_of(loaded_code(jit));
  EXPECT_EQ(perms, "r-xp");
  // Nothing in the process is writable and executable at once.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, p;
    in >> range >> p;
    EXPECT_FALSE(p.size() >= 3 && p[1] == 'w' && p[2] == 'x') << line;
  }
}

TEST(QmMulticastJit, RefusesBadLengthsAndKeepsTheLoadedRoutine) {
  test_support::captured_log log;
  qm_multicast_jit jit;
  ASSERT_TRUE(jit.load_code_segment(code_segment(test::probe_routine, "kept-key-123")));
  void* kept = loaded_code(jit);

  struct bad_case {
    const char* name;
    int code_len;
    int demo_len;
    const char* line;
  };
  const std::vector<bad_case> cases = {
      {"no code", 0, 8, "bad code_len[0], allowed 1 to 400\n"},
      {"code past the record", 401, 8, "bad code_len[401], allowed 1 to 400\n"},
      {"negative code length", -1, 8, "bad code_len[-1], allowed 1 to 400\n"},
      {"demo past the record", 38, 97, "bad demo_len[97], allowed 0 to 96\n"},
      {"negative demo length", 38, -1, "bad demo_len[-1], allowed 0 to 96\n"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    encrypt_code_segment_field f = code_segment(test::xor_routine, test::test_key(), c.demo_len);
    f.code_len = c.code_len;
    EXPECT_FALSE(jit.load_code_segment(f));
    EXPECT_EQ(log.count("ERROR", std::string("qm_multicast_jit::load_code_segment, ") + c.line), 1);
    EXPECT_EQ(loaded_code(jit), kept);
  }
  char data[17] = {};
  std::int32_t level = 0;
  ASSERT_EQ(jit.call(data, 17, &level), 0);
  EXPECT_EQ(std::string(data, 12), "kept-key-123");

  // The bounds themselves are taken: 400 code bytes, a demo of 0 and of 96.
  EXPECT_TRUE(jit.load_code_segment(
      code_segment(test::identity_routine + std::string(397, '\xCC'), test::test_key(), 0)));
  EXPECT_EQ(jit.descriptions[LINUX_X64].codeLen, 400);
  EXPECT_TRUE(jit.load_code_segment(code_segment(test::identity_routine, test::test_key(), 96)));
}

TEST(QmMulticastJit, CodeWithZeroBytesIsCopiedWhole) {
  // The code holds zero bytes: it is read by code_len, not as text.
  const std::string code = std::string("\x31\xC0\xC3\x00\x00\x90", 6);
  qm_multicast_jit jit;
  ASSERT_TRUE(jit.load_code_segment(code_segment(code)));
  const auto& d = jit.descriptions[LINUX_X64];
  ASSERT_EQ(d.codeLen, 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.code), 6), code);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(d.callable), code.data(), 6), 0);
  char data[1] = {7};
  std::int32_t level = 0;
  EXPECT_EQ(jit.call(data, 1, &level), 0);
}

TEST(QmMulticastJit, DemoLengthIsTheLittleEndianPrefix) {
  EXPECT_EQ(qm_multicast_jit::demo_len(code_segment(test::identity_routine, test::test_key(), 8)),
            8);
  EXPECT_EQ(
      qm_multicast_jit::demo_len(code_segment(test::identity_routine, test::test_key(), -2)), -2);
}

}  // namespace
}  // namespace vadro::quillmar
