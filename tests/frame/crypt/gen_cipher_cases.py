#!/usr/bin/env python3
# Reference values for cipher_test.cpp: zigzag + LEB128 bytes of the signed
# table, and digests of the padding-boundary inputs (hashlib).
import hashlib


def zigzag(v):
    return ((v << 1) ^ (v >> 63)) & (2**64 - 1)


def leb128(u):
    out = []
    while u > 127:
        out.append((u & 127) | 128)
        u >>= 7
    out.append(u)
    return bytes(out)


for v in [0, -1, 1, 63, -64, 64, 300, 2**32 - 1, -2**63, 2**63 - 1]:
    print(v, zigzag(v), leb128(zigzag(v)).hex())

# Boundary inputs: n bytes of 'a' + i % 26.
for n in [55, 56, 63, 64, 65, 119, 120, 128]:
    data = bytes(ord('a') + i % 26 for i in range(n))
    print(n, hashlib.md5(data).hexdigest(), hashlib.sha1(data).hexdigest(),
          hashlib.sha256(data).hexdigest())
