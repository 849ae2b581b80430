// Small hand-assembled decoding routines for tests, fuzz targets and
// benchmarks of the code-segment loader and the exchange-side dealer, with
// the code-segment record that carries one. Each follows the front's calling
// contract: (rdi data, esi len, rdx 13-byte key, rcx pointer to the int32
// field level), returning in eax.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/field/message_fields.h"

namespace vadro::quillmar::test {

// xor eax, eax ; ret                          -> 0, bytes unchanged
inline const std::string identity_routine("\x31\xC0\xC3", 3);

// mov eax, -1 ; ret                           -> -1
inline const std::string failure_routine("\xB8\xFF\xFF\xFF\xFF\xC3", 6);

// data[i] ^= key[i % 12] ^ level, for i in [0, len); returns 0. Its own
// inverse.
//   0: 44 8b 01        mov    r8d, [rcx]            ; level
//   3: 31 c0           xor    eax, eax              ; i
//   5: 45 31 c9        xor    r9d, r9d              ; i % 12
//   8: 39 f0     loop: cmp    eax, esi
//   a: 7d 1c           jge    done
//   c: 46 0f b6 14 0a  movzx  r10d, byte [rdx + r9]
//  11: 45 31 c2        xor    r10d, r8d
//  14: 44 30 14 07     xor    [rdi + rax], r10b
//  18: ff c0           inc    eax
//  1a: 41 ff c1        inc    r9d
//  1d: 41 83 f9 0c     cmp    r9d, 12
//  21: 75 e5           jne    loop
//  23: 45 31 c9        xor    r9d, r9d
//  26: eb e0           jmp    loop
//  28: 31 c0     done: xor    eax, eax
//  2a: c3              ret
inline const std::string xor_routine(
    "\x44\x8B\x01\x31\xC0\x45\x31\xC9\x39\xF0\x7D\x1C\x46\x0F\xB6\x14\x0A\x45\x31\xC2"
    "\x44\x30\x14\x07\xFF\xC0\x41\xFF\xC1\x41\x83\xF9\x0C\x75\xE5\x45\x31\xC9\xEB\xE0"
    "\x31\xC0\xC3",
    43);

// Copies the 13 key bytes to data[0, 13) and the 4 level bytes to
// data[13, 17); returns 0, or -1 untouched when len < 17.
//   0: 83 fe 11        cmp    esi, 17
//   3: 7c 1b           jl     short
//   5: 48 8b 02        mov    rax, [rdx]
//   8: 48 89 07        mov    [rdi], rax
//   b: 8b 42 08        mov    eax, [rdx + 8]
//   e: 89 47 08        mov    [rdi + 8], eax
//  11: 0f b6 42 0c     movzx  eax, byte [rdx + 12]
//  15: 88 47 0c        mov    [rdi + 12], al
//  18: 8b 01           mov    eax, [rcx]
//  1a: 89 47 0d        mov    [rdi + 13], eax
//  1d: 31 c0           xor    eax, eax
//  1f: c3              ret
//  20: b8 ff ff ff ff short: mov eax, -1
//  25: c3              ret
inline const std::string probe_routine(
    "\x83\xFE\x11\x7C\x1B\x48\x8B\x02\x48\x89\x07\x8B\x42\x08\x89\x47\x08\x0F\xB6\x42"
    "\x0C\x88\x47\x0C\x8B\x01\x89\x47\x0D\x31\xC0\xC3\xB8\xFF\xFF\xFF\xFF\xC3",
    38);

// The key of gen_zmt_golden.py: bytes 0x31 to 0x3C.
inline std::string test_key() {
  std::string key;
  for (int i = 0; i < 12; ++i) key.push_back(static_cast<char>(0x31 + i));
  return key;
}

// A code-segment record carrying code with key (its first 12 bytes are the
// key; more bytes follow, as from the front) and a demo length demo_len.
inline encrypt_code_segment_field code_segment(const std::string& code,
                                               const std::string& key = test_key(),
                                               int demo_len = 8) {
  encrypt_code_segment_field f;
  f.init();
  f.compiled_code.set_value(code.data(), static_cast<int>(code.size()));
  f.code_len = static_cast<int>(code.size());
  f.check_code = 0x1234;
  std::string arg = key + "tail-of-arg1";
  f.arg1.set_value(arg.data(), static_cast<int>(arg.size()));
  char demo[100] = {};
  std::int32_t len = demo_len;
  std::memcpy(demo, &len, sizeof len);
  for (int i = 4; i < 100; ++i) demo[i] = static_cast<char>(i);
  f.demo_data.set_value(demo, 100);
  return f;
}

}  // namespace vadro::quillmar::test
