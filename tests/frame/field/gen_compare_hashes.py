#!/usr/bin/env python3
# Reference record hashes for field_describe_compare_test.cpp, computed from
# the record-hash rules with a bitwise CRC-32C (reflected 0x82F63B78). Each
# case lists its members in add order as (type, value...). Prints the C++
# constants pasted into the test.
import struct

M = 0xFFFFFFFF


def crc32c_raw(r, data):
    for b in data:
        r ^= b
        for _ in range(8):
            r = (r >> 1) ^ (0x82F63B78 if r & 1 else 0)
    return r


def crc32c_word(seed, word):
    # The 32-bit form: the word's bytes low first, from seed as it is.
    return ~crc32c_raw(seed, struct.pack('<I', word & M)) & M


def crc32c_run(seed, data):
    # The run form continues a standard CRC-32C; an empty run keeps seed.
    return seed if not data else ~crc32c_raw(~seed & M, data) & M


# The published check value of CRC-32C.
assert crc32c_run(0, b'123456789') == 0xE3069283


def rotl(x, s):
    return ((x << s) | (x >> (32 - s))) & M


def dek_word(seed, v):
    return (rotl(seed, 5) ^ v) & 0x7FFFFFFF


def member_step(seed, member):
    kind = member[0]
    if kind in ('CHAR', 'INT8'):
        b = member[1] & 0xFF
        return crc32c_word(seed, b - 256 if b >= 128 else b)  # sign-extended
    if kind == 'INT16':
        return crc32c_word(seed, member[1])  # Python ints sign-extend
    if kind in ('UINT16', 'INT32', 'UINT32'):
        return crc32c_word(seed, member[1])
    if kind in ('INT64', 'UINT64', 'VZINT'):
        return crc32c_run(seed, struct.pack('<Q', member[1] & 0xFFFFFFFFFFFFFFFF))
    if kind == 'PH':
        value, start, length = member[1:]
        bits = 0 if start >= 64 else (value >> start) & ((1 << min(length, 64)) - 1)
        return (seed + bits) & M
    if kind == 'DOUBLE':
        lo, hi = struct.unpack('<II', struct.pack('<d', member[1]))
        return dek_word(dek_word(seed, lo), hi)
    if kind == 'STRING':
        chars, length_word, size = member[1:]
        return crc32c_run(seed, chars[:min(length_word, size)])
    raise ValueError(kind)


def record_hash(members):
    seed = 0
    for m in members:
        seed = member_step(seed, m)
    return seed


CASES = [
    ('all_types_sample', [
        ('CHAR', ord('Z')), ('INT8', 0xF0), ('INT16', -2), ('UINT16', 0xFFFE), ('INT32', -123456),
        ('UINT32', 0xDEADBEEF), ('INT64', -0x0102030405060708), ('UINT64', 0x8877665544332211),
        ('PH', 0xABCD123456789ABC, 0, 16), ('DOUBLE', 1234.5678), ('STRING', b'hello', 5, 8),
        ('STRING', b'xyz', 3, 6), ('VZINT', -1), ('STRING', b'', 0, 12)]),
    ('price_one', [('DOUBLE', 1.0)]),
    ('price_near_one', [('DOUBLE', 1.000000005)]),
    ('text_abc_len3', [('STRING', b'abc', 3, 8)]),
    ('text_abc_len2', [('STRING', b'abc', 2, 8)]),
    ('text_full_len8', [('STRING', b'abcdefgh', 8, 8)]),
    ('word_then_all_bits', [('UINT32', 0x12345678), ('PH', 0xFFFFFFFFFFFFFFFF, 0, 64)]),
    # Bytes past the length word's count are not hashed.
    ('text_ab_then_terminator', [('STRING', b'ab\0X', 2, 4)]),
    # Sign-extended to the word 0xFFFFFFE9 (FT_INT8 the same).
    ('char_e9', [('CHAR', 0xE9)]),
]

for name, members in CASES:
    print('constexpr std::uint32_t k_%s = 0x%08X;' % (name, record_hash(members)))
