#!/usr/bin/env python3
# Reference values for hasher_test.cpp, computed from the formulas of each
# family. CRC-32 is cross-checked against zlib, CRC-32C is bitwise. Prints
# the C++ tables pasted into the test.
import struct
import zlib

M = 0xFFFFFFFF


def rotl(x, s):
    return ((x << s) | (x >> (32 - s))) & M if s else x


def signed8(b):
    return (b - 256 if b >= 128 else b) & M


def morvek_u32(seed, v):
    v |= 0x100
    s = (v ^ (v >> 2)) & 15
    h = rotl(seed, s) ^ ((v * v) & M)
    return h ^ (h >> 16)


def morvek_text(seed, data):
    if not data:
        return seed
    h = seed
    for k, c in enumerate(data, 1):
        b = ((256 * k) | signed8(c)) & M
        s = (b ^ (b >> 2)) & 15
        h = rotl(h, s) ^ ((b * b) & M)
    return h ^ (h >> 16)


def dek_u32(seed, v):
    return (rotl(seed, 5) ^ v) & 0x7FFFFFFF


def dek_text(seed, data):
    for c in data:
        seed = dek_u32(seed, c)
    return seed


def fnv_mix(m):
    m &= M
    m ^= m >> 7
    m = (m * 9) & M
    m ^= m >> 17
    return (m * 33) & M


def fnv_u32(seed, v):
    x = ((v ^ 0x811C9DC5) * 16777619) & M
    return fnv_mix(seed + ((x << 13) & M))


def fnv_text(seed, data):
    f = 0x811C9DC5
    for c in data:
        f = ((f ^ signed8(c)) * 16777619) & M
    return fnv_mix(seed + ((f << 13) & M))


def crc_raw(poly, r, data):
    for b in data:
        r ^= b
        for _ in range(8):
            r = (r >> 1) ^ (poly if r & 1 else 0)
    return r


def crc32_u32(seed, v):
    return ~crc_raw(0xEDB88320, seed, struct.pack('<I', v)) & M


def crc32_text(seed, data):
    r = ~crc_raw(0xEDB88320, ~seed & M, data) & M
    assert r == zlib.crc32(data, seed)
    return r


def crc32c_u32(seed, v):
    return ~crc_raw(0x82F63B78, seed, struct.pack('<I', v)) & M


def crc32c_run(seed, data):
    return seed if not data else ~crc_raw(0x82F63B78, ~seed & M, data) & M


def run(u32, text, seed, data):
    if len(data) in (4, 8, 12, 16):
        for (w,) in struct.iter_unpack('<I', data):
            seed = u32(seed, w)
        return seed
    return text(seed, data.split(b'\0', 1)[0])


def cstr(data):
    out, escaped = '', False
    for b in data:
        c = chr(b)
        if 32 <= b < 127 and c not in '"\\?':
            # A hex digit right after an escape would extend it.
            out += ('""' if escaped and c in '0123456789abcdefABCDEF' else '') + c
            escaped = False
        else:
            out += '\\x%02x' % b
            escaped = True
    return '"' + out + '"'


SEEDS = [0, 1, 0x9747B28C, 0xFFFFFFFF]
VALUES = [0, 1, 0xFF, 0x100, 0x7FFFFFFF, 0x80000000, 0xDEADBEEF, 0xFFFFFFFF]
TEXTS = [b'', b'a', b'abc', b'123456789', b'hello world', b'\xe9t\xe9', b'\x80\xff\x7f', b'A' * 40]
RUNS = [b'', b'ab', b'abc\xff', b'ab\0cd', b'\xfe\x01\x02\x03\x04', b'abcdefg', b'\x00\x81\x02\x83\x04\x85\x06\x87',
        b'twelve bytes', b'\xff' * 12, b'sixteen bytes!!!', b'seventeen bytes!!', b'a\0' * 10]
DOUBLES = [('0.0', 0.0), ('-0.0', -0.0), ('1.5', 1.5), ('-3.141592653589793', -3.141592653589793),
           ('1e300', 1e300), ('5e-324', 5e-324)]

print('// seed, value: morvek, dek, fnv, crc32, crc32c')
for s in SEEDS:
    for v in VALUES:
        print('    {0x%08X, 0x%08X, 0x%08X, 0x%08X, 0x%08X, 0x%08X, 0x%08X},' %
              (s, v, morvek_u32(s, v), dek_u32(s, v), fnv_u32(s, v), crc32_u32(s, v), crc32c_u32(s, v)))

print('// seed, text: morvek, dek, fnv, crc32, crc32c')
for s in SEEDS:
    for t in TEXTS:
        print('    {0x%08X, %s, 0x%08X, 0x%08X, 0x%08X, 0x%08X, 0x%08X},' %
              (s, cstr(t), morvek_text(s, t), dek_text(s, t), fnv_text(s, t), crc32_text(s, t),
               crc32c_run(s, t)))

print('// seed, run, len: morvek, dek, fnv, crc32, crc32c')
for s in SEEDS[1:3]:
    for r in RUNS:
        print('    {0x%08X, %s, %d, 0x%08X, 0x%08X, 0x%08X, 0x%08X, 0x%08X},' %
              (s, cstr(r), len(r), run(morvek_u32, morvek_text, s, r), run(dek_u32, dek_text, s, r),
               run(fnv_u32, fnv_text, s, r), run(crc32_u32, crc32_text, s, r), crc32c_run(s, r)))

print('// seed, double: result of every family')
for s in SEEDS[1:3]:
    for name, d in DOUBLES:
        lo, hi = struct.unpack('<II', struct.pack('<d', d))
        print('    {0x%08X, %s, 0x%08X},' % (s, name, dek_u32(dek_u32(s, lo), hi)))
