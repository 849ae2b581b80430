#!/usr/bin/env python3
"""Reference bytes of exchange multicast (zmt) packets for the multi_api
tests, packed with struct from the packet header and the record tables,
independently of the C++ code. Compressed integers come from this script's
own zigzag and LEB128 writer.

    gen_zmt_golden.py varints   one line per vector: "<value> <hex>"
    gen_zmt_golden.py packets   one line per packet: "<name> <hex>"
"""
import struct
import sys

HEADER = ">BBHIIHHI"  # version, chain, md_topicid, transaction_id, seqno,
#                      field_count, content_len, request_id
ENTRY_HEAD = ">HH"    # field id, entry length
ENCRYPT = 0x00010000
DEPTH_TID = 0x5903
HEARTBEAT_TID = 0x800C

# Field ids (tag 0x6001) and the levels the enciphered ones carry.
STATIC, LAST_MATCH, BEST, BID23, ASK23, BID45, ASK45, UPDATE_TIME, BANDING = range(0x4432, 0x443B)
HEARTBEAT = 0x400C
LEVEL = {LAST_MATCH: 0, BEST: 1, BID23: 2, BID45: 3, ASK23: 4, ASK45: 5, BANDING: 6}
NO_PRICE = 4294967295

VARINT_VECTORS = [0, -1, 1, 63, -64, 64, 300, 4294967295, -(1 << 63), (1 << 63) - 1]

# The key the tests load with their deciphering routines: 12 bytes.
KEY = bytes(range(0x31, 0x3D))


def zigzag(v):
    return ((v << 1) ^ (v >> 63)) & 0xFFFFFFFFFFFFFFFF


def leb128(u):
    out = bytearray()
    while True:
        b = u & 0x7F
        u >>= 7
        if u:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def vz(*values):
    """Compressed members back to back."""
    return b"".join(leb128(zigzag(v)) for v in values)


def entry(fid, body):
    return struct.pack(ENTRY_HEAD, fid, len(body)) + body


def packet(body, seqno=1, request_id=0, tid=DEPTH_TID, topic=0x0101, field_count=None,
           version=1, chain=0, content_len=None):
    if field_count is None:
        field_count = 0
    if content_len is None:
        content_len = len(body)
    return struct.pack(HEADER, version, chain, topic, tid, seqno, field_count, content_len,
                       request_id) + body


def update_time(ins, seconds, msec):
    return entry(UPDATE_TIME, vz(ins, seconds, msec))


def static(prices, settlement, delta):
    return entry(STATIC, vz(*prices) + struct.pack(">dd", settlement, delta))


def last_match(last, volume, turnover, open_interest):
    return entry(LAST_MATCH, vz(last, volume) + struct.pack(">d", turnover) + vz(open_interest))


def four(fid, a, b, c, d):
    return entry(fid, vz(a, b, c, d))


def banding(upper, lower):
    return entry(BANDING, vz(upper, lower))


def xor_entry(raw):
    """What the XOR routine of the tests turns an enciphered entry into:
    data[i] ^= key[i % 12] ^ level; its own inverse."""
    fid, n = struct.unpack(ENTRY_HEAD, raw[:4])
    level = LEVEL[fid]
    body = bytes(b ^ KEY[i % 12] ^ level for i, b in enumerate(raw[4:]))
    assert len(body) == n
    return raw[:4] + body


def enciphered(entries, seqno):
    """A packet marked encrypted whose price-carrying entries are XORed."""
    body = b""
    for raw in entries:
        fid = struct.unpack(">H", raw[:2])[0]
        body += xor_entry(raw) if fid in LEVEL else raw
    return packet(body, seqno=seqno, request_id=ENCRYPT)


# Header cases: (name, version, chain, topic, tid, seqno, field_count, request_id).
HEADERS = [
    ("head_plain", 1, 0, 0x0101, DEPTH_TID, 1, 0, 0),
    ("head_encrypt", 1, 7, 0x0F0E, DEPTH_TID, 0x01020304, 3, 0x00010000),
    ("head_low_flags", 2, 0, 0xFFFF, 0x5902, 0xFFFFFFFF, 0xFFFF, 0x0000FFFF),
    ("head_all_but_flag", 0, 0xFF, 0, HEARTBEAT_TID, 0x80000000, 9, 0xFFFEFFFF),
    ("head_all_bits", 255, 1, 0x1234, 0x12345678, 0, 1, 0xFFFFFFFF),
]


def packets():
    out = {}
    for name, version, chain, topic, tid, seqno, count, req in HEADERS:
        out[name] = packet(b"", seqno=seqno, request_id=req, tid=tid, topic=topic,
                           field_count=count, version=version, chain=chain)

    # The record examples: instrument 3 at 09:30:00.500; a static entry with
    # every price 0; the last match 1, -1, 1.5, 300.
    ut = update_time(3, 34200, 500)
    assert ut[4:] == bytes([0x06, 0xB0, 0x96, 0x04, 0xE8, 0x07])
    st = static([0] * 6, 1.5, -0.25)
    assert len(st) - 4 == 22
    lm = last_match(1, -1, 1.5, 300)
    assert lm[4:] == bytes.fromhex("0201 3ff8000000000000 d804")
    out["entry_update_time"] = ut[4:]
    out["entry_static_zero"] = st[4:]
    out["entry_last_match"] = lm[4:]
    # The heartbeat record's fixed layout: topic, last seqno, time text, address text.
    out["entry_heartbeat"] = struct.pack(">Hi9s22s", 0x0102, -7, b"09:30:00", b"239.1.2.3:30001")

    # Framing.
    body = ut + lm
    out["two_entries"] = packet(body, seqno=42, field_count=2)
    out["two_entries_then_more"] = packet(body, seqno=42, field_count=2) + b"\x01\x02\x03"
    out["announces_100_has_60"] = packet(b"\x00" * 60, content_len=100)
    cut = entry(BEST, vz(1, 2, 3))
    cut = cut[:2] + struct.pack(">H", len(cut) - 4 + 1) + cut[4:]
    out["last_entry_overruns"] = packet(ut + cut, seqno=0xABCDEF01, tid=DEPTH_TID)
    out["heartbeat_tid"] = packet(b"", tid=HEARTBEAT_TID)

    # Dealer: instrument 7 at base 3500.0, tick 0.2 (seeded by the test).
    out["deal_one"] = packet(update_time(7, 34200, 500) + four(BEST, 25, 10, 26, 11)
                             + last_match(25, 100, 123456.5, 5000), seqno=11)
    out["deal_prices"] = packet(update_time(7, 0, 0) + four(BEST, 0, 1, -1, 2)
                                + last_match(NO_PRICE, 4294967296 + 5, 0.0, 7), seqno=12)
    out["deal_static"] = packet(update_time(7, 86399, 999)
                                + static([25, 30, 20, 26, -1, NO_PRICE], 3501.5, 0.5e-11),
                                seqno=13)
    out["deal_levels"] = packet(update_time(7, 60, 1) + four(BID23, 1, 2, 3, 4)
                                + four(ASK23, 5, 6, 7, 8) + four(BID45, 9, 10, 11, 12)
                                + four(ASK45, 13, 14, 15, 16) + banding(100, -100), seqno=14)
    out["deal_best_first"] = packet(four(BEST, 1, 1, 1, 1) + update_time(7, 1, 0)
                                    + last_match(3, 4, 5.0, 6), seqno=15)
    out["deal_two_instruments"] = packet(update_time(7, 2, 0) + last_match(1, 1, 1.0, 1)
                                         + update_time(8, 3, 0) + last_match(2, 2, 2.0, 2),
                                         seqno=16)
    out["deal_unknown"] = packet(update_time(99, 4, 0) + last_match(5, 5, 5.0, 5), seqno=17)
    out["deal_unknown_ids"] = packet(update_time(7, 5, 0) + entry(HEARTBEAT, b"\x00" * 37)
                                     + entry(0x2432, b"\x01\x02") + last_match(9, 9, 9.0, 9),
                                     seqno=18)
    # The worked example of the price rule: base 0.3, tick 0.1 (instrument 8).
    out["deal_band"] = packet(update_time(8, 6, 0) + last_match(-3, 0, 1e-12, 0), seqno=19)
    out["deal_bad_time"] = packet(update_time(7, 86400, 250) + last_match(2, 0, 0.0, 0)
                                  + update_time(7, -1, 125), seqno=20)
    # A best entry whose third price has no end within the entry, between two
    # good entries; an entry longer than its members (trailing bytes).
    short_best = entry(BEST, vz(1, 2) + b"\x80\x80")
    long_lm = entry(LAST_MATCH, vz(4, 5) + struct.pack(">d", 6.0) + vz(7) + b"\xff" * 40)
    out["deal_short_entry"] = packet(update_time(7, 7, 0) + four(BID23, 1, 1, 1, 1)
                                     + short_best + long_lm, seqno=21)
    out["deal_overlong_varint"] = packet(update_time(7, 8, 0)
                                         + entry(BEST, b"\xff" * 10 + b"\x01" + vz(1, 1, 1))
                                         + four(ASK23, 2, 2, 2, 2), seqno=22)
    # Instrument 7, then an update-time entry for instrument 8 that runs out
    # before its milliseconds, then entries meant for instrument 8.
    out["deal_short_update_time"] = packet(update_time(7, 9, 0) + four(BEST, 1, 1, 1, 1)
                                           + entry(UPDATE_TIME, vz(8, 10))
                                           + last_match(5, 9, 1.0, 3), seqno=23)

    # Enciphered: every price-carrying type, with the static and update-time
    # entries left plain.
    plain = [update_time(7, 9, 0), static([1, 2, 3, 4, 5, 6], 7.0, 8.0),
             last_match(10, 11, 12.0, 13), four(BEST, 14, 15, 16, 17),
             four(BID23, 18, 19, 20, 21), four(ASK23, 22, 23, 24, 25),
             four(BID45, 26, 27, 28, 29), four(ASK45, 30, 31, 32, 33), banding(34, 35)]
    out["cipher_plain"] = packet(b"".join(plain), seqno=30)
    out["cipher_flagged"] = packet(b"".join(plain), seqno=30, request_id=ENCRYPT)
    out["cipher_xor"] = enciphered(plain, 30)
    # Entries of 20 bytes for the probe routine, which writes 17.
    probe = [update_time(7, 10, 0)] + [entry(fid, b"\x00" * 20) for fid in
                                       (LAST_MATCH, BEST, BID23, ASK23, BID45, ASK45, BANDING)]
    out["cipher_probe"] = packet(b"".join(probe), seqno=31, request_id=ENCRYPT)
    return out


def main(argv):
    if argv == ["varints"]:
        for v in VARINT_VECTORS:
            print(v, leb128(zigzag(v)).hex())
    elif argv == ["packets"]:
        for name, data in packets().items():
            print(name, data.hex())
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
