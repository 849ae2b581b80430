// Code-segment records from the fuzzer handed to the loader, which must take
// exactly those with 1 to 400 code bytes and a demo length of 0 to 96, copy
// the code whole (zero bytes included) and keep the routine loaded before
// when it refuses one. The code is never called. One loader lives across
// inputs (replacement), another only for one input (release at its end).
//
// Input: int32 code_len, int32 demo length (both little-endian), 12 key
// bytes, then up to 400 code bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frame/log/log_common.h"
#include "multi_api/parser/qm_multicast_jit.h"

namespace {

using namespace vadro::quillmar;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const bool quiet = [] {
  FILE* sink = std::fopen("/dev/null", "w");
  check(sink != nullptr);
  vadro::log::log_common::get_instance()->set_log_file(0, sink);
  vadro::log::log_common::get_instance()->set_log_level(0, "all");
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static qm_multicast_jit kept;
  if (size < 20) return 0;
  int32_t code_len;
  int32_t demo_len;
  std::memcpy(&code_len, data, 4);
  std::memcpy(&demo_len, data + 4, 4);
  encrypt_code_segment_field f;
  f.init();
  f.code_len = code_len;
  f.arg1.set_value(reinterpret_cast<const char*>(data + 8), 12);
  char demo[100] = {};
  std::memcpy(demo, &demo_len, 4);
  f.demo_data.set_value(demo, 100);
  std::size_t code = size - 20;
  if (code > 400) code = 400;
  f.compiled_code.set_value(reinterpret_cast<const char*>(data + 20), static_cast<int>(code));

  const bool valid = code_len >= 1 && code_len <= 400 && demo_len >= 0 && demo_len <= 96;
  const auto before = kept.descriptions[LINUX_X64];
  const bool loaded = kept.load_code_segment(f);
  check(loaded == valid);
  const auto& now = kept.descriptions[LINUX_X64];
  if (loaded) {
    check(now.callable != nullptr && now.codeLen == code_len && now.platform == LINUX_X64);
    check(std::memcmp(now.code, f.compiled_code.value, static_cast<std::size_t>(code_len)) == 0);
    check(std::memcmp(reinterpret_cast<const void*>(now.callable), now.code,
                      static_cast<std::size_t>(code_len)) == 0);
  } else {
    check(now.callable == before.callable && now.code == before.code &&
          now.codeLen == before.codeLen);
  }
  qm_multicast_jit once;
  check(once.load_code_segment(f) == valid);
  return 0;
}
