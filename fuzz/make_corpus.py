#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets under fuzz/corpus/.

The bytes come from the record layouts written out below with struct, and
from a LEB128 writer of this script's own, never from the framework's
encoder. Run from anywhere; it rewrites the same small files each time.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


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


def zigzag(s):
    return ((s << 1) ^ (s >> 63)) & 0xFFFFFFFFFFFFFFFF


def text(s, size):
    """A fixed-size string member: the characters, zero filled."""
    raw = s.encode()
    assert len(raw) <= size
    return raw + b"\0" * (size - len(raw))


def vtext(s):
    """A variable-length string member: the characters and a terminator."""
    return s.encode() + b"\0"


# Record selectors of record_fuzz: low bits pick the type, the top bit asks
# for byte swapping (big-endian wire on this little-endian machine).
ALL_TYPES, VZINT, DEPTH = 0, 1, 2
SWAP = 0x80


def order(swap):
    return ">" if swap else "<"


def all_types(swap, vz, vs, s="abcdefgh", m="xy"):
    o = order(swap)
    return (
        struct.pack(o + "cBhHiIqQQd", b"A", 0x81, -2, 0xFEDC, -123456, 0x01020304,
                    -(1 << 40), 0x8877665544332211, 0x1122334455667788, 1.5)
        + text(s, 8)
        + text(m, 6)
        + leb128(zigzag(vz))
        + vtext(vs)
    )


def vzint(swap, a, b, c, d):
    o = order(swap)
    body = b"".join(leb128(zigzag(v)) for v in (a, b, c, d))
    return struct.pack(o + "i", 7) + body + struct.pack(o + "i", -7)


# depth_record in add order: s = 8-character string, i = int32, d = double.
DEPTH_MEMBERS = "ss" + "i" + "d" * 13 + "i" + "dd" + "di" * 10 + "s" + "i" + "S" + "i" + "dd"


def depth(swap):
    o = order(swap)
    out = bytearray()
    counter = 0
    for kind in DEPTH_MEMBERS:
        counter += 1
        if kind == "s":
            out += text("20240105" if counter == 1 else "g%d" % counter, 8)
        elif kind == "S":
            out += text("inst-%d" % counter, 30)
        elif kind == "i":
            out += struct.pack(o + "i", counter * 100)
        else:
            out += struct.pack(o + "d", counter + 0.25)
    assert len(out) == 326, len(out)
    return bytes(out)


def varint_seeds():
    max64 = (1 << 64) - 1
    return {
        "zero": leb128(0),
        "one_byte_max": leb128(0x7F),
        "two_bytes": leb128(300),
        "max_u64": leb128(max64),
        "bit63": leb128(1 << 63),
        "padded_zero": b"\x80\x80\x00",
        "truncated": b"\xff\xff",
        "overlong": b"\xff" * 11,
        "beyond_64_bits": b"\xff" * 9 + b"\x02",
    }


def record_seeds():
    seeds = {}
    for swap, tag in ((False, "host"), (True, "swapped")):
        sel = SWAP if swap else 0
        seeds["all_types_" + tag] = bytes([sel | ALL_TYPES]) + all_types(swap, 300, "hello")
        seeds["vzint_" + tag] = bytes([sel | VZINT]) + vzint(swap, 0, -1, 1 << 40, -(1 << 63))
        seeds["depth_" + tag] = bytes([sel | DEPTH]) + depth(swap)
    # Strings at full capacity and the widest compressed integer.
    seeds["all_types_full"] = bytes([SWAP | ALL_TYPES]) + all_types(
        True, (1 << 63) - 1, "abcdefghijkl", s="ABCDEFGH", m="uvwxyz")
    return seeds


def field(fid, body):
    """One field of a field set: big-endian id and length, then the body."""
    return struct.pack(">HH", fid, len(body)) + body


def field_set_seeds():
    min64 = -(1 << 63)
    three = (field(1, all_types(True, 300, "hello"))
             + field(2, vzint(True, 0, -1, 1 << 40, min64))
             + field(3, depth(True)))
    return {
        "three_records": three,
        "empty": b"",
        "ids_5_1_5": field(5, struct.pack(">i", 7)) + field(1, b"") + field(5, struct.pack(">i", 9)),
        "last_field_cut": three[:-3],
        "short_entry_then_more": field(2, vzint(True, 1, 2, 3, 4)[:5]) + field(3, depth(True)),
        "longest_vzint": field(2, vzint(True, min64, min64, min64, min64)),
        "full_strings": field(1, all_types(True, (1 << 63) - 1, "abcdefghijkl", s="ABCDEFGH",
                                           m="uvwxyz")),
    }


# Platform frame types.
REQ, RSP, DATA, HEARTBEAT = 1, 2, 3, 4
# Platform record ids: depth_record above has the layout of the depth
# market data record.
DEPTH_MD, REQ_USER_LOGIN, RSP_USER_LOGIN = 1, 11, 12


def qm_frame(ftype, msgid, seqno, body, version=2, bodylen=None):
    """A platform frame: the 12-byte big-endian header, then the body."""
    if bodylen is None:
        bodylen = len(body)
    return struct.pack(">BBHHHI", version, ftype, msgid, bodylen, 0, seqno) + body


def login_request():
    return struct.pack(">32s64s20s20s40s255s255s", b"trader", b"secret", b"127.0.0.1",
                       b"00:11:22:33:44:55", b"0.1.0", b"Linux", b"x86_64")


def login_response():
    return struct.pack(">32s8s8si", b"trader", b"20240614", b"09:30:00", 0)


def qm_decoder_seeds():
    heartbeat = qm_frame(HEARTBEAT, 0, 0, b"")
    login = qm_frame(REQ, 14, 1, field(REQ_USER_LOGIN, login_request()))
    depth_push = qm_frame(DATA, 13, 77, b"".join(field(DEPTH_MD, depth(True)) for _ in range(3)))
    mixed = qm_frame(RSP, 15, 1, field(RSP_USER_LOGIN, login_response())
                     + field(RSP_USER_LOGIN, b"") + field(DEPTH_MD, depth(True)[:100])
                     + field(0x7E, b"x"))
    entries = field(RSP_USER_LOGIN, login_response()) + field(DEPTH_MD, depth(True))
    return {
        "empty": b"",
        "eleven_bytes": heartbeat[:11],
        "heartbeat": heartbeat,
        "login_request": login,
        "depth_push_then_heartbeat": depth_push + heartbeat,
        "short_and_unknown_entries": mixed,
        "frame_then_part_of_next": login + depth_push[:40],
        "cut_in_entry_head": qm_frame(DATA, 13, 9, entries[:2], bodylen=2),
        "cut_in_entry_body": qm_frame(DATA, 13, 9, entries[:-5]),
        "version_and_type_odd": qm_frame(0, 0xFFFF, 0xFFFFFFFF,
                                         field(RSP_USER_LOGIN, login_response()), version=7),
        "largest_body": qm_frame(DATA, 13, 9, field(DEPTH_MD, b"\xab" * 65531)),
    }


# Exchange multicast (zmt) packets: a 20-byte big-endian header (version,
# chain, topic, transaction id, seqno, field count, content length, flags)
# and entries of compressed records (tag 0x6001).
ZMT_DEPTH_TID, ZMT_HEARTBEAT_TID, ZMT_ENCRYPT = 0x5903, 0x800C, 0x00010000
(ZMT_STATIC, ZMT_LAST_MATCH, ZMT_BEST, ZMT_BID23, ZMT_ASK23, ZMT_BID45, ZMT_ASK45,
 ZMT_UPDATE_TIME, ZMT_BANDING) = range(0x4432, 0x443B)


def zmt_packet(body, seqno=1, flags=0, tid=ZMT_DEPTH_TID, content_len=None):
    if content_len is None:
        content_len = len(body)
    return struct.pack(">BBHIIHHI", 1, 0, 0x0101, tid, seqno, 0, content_len, flags) + body


def vz(*values):
    return b"".join(leb128(zigzag(v)) for v in values)


def zmt_dealer_seeds():
    one = (field(ZMT_UPDATE_TIME, vz(7, 34200, 500)) + field(ZMT_BEST, vz(25, 10, 26, 11))
           + field(ZMT_LAST_MATCH, vz(25, 100) + struct.pack(">d", 1.5) + vz(5000)))
    full = (field(ZMT_UPDATE_TIME, vz(3, 86399, 999))
            + field(ZMT_STATIC, vz(1, 2, 3, 4, -1, 4294967295) + struct.pack(">dd", 7.0, 8.0))
            + b"".join(field(fid, vz(-3, 2, 4294967295, 4))
                       for fid in (ZMT_BEST, ZMT_BID23, ZMT_ASK23, ZMT_BID45, ZMT_ASK45))
            + field(ZMT_BANDING, vz(100, -100)))
    two = (field(ZMT_UPDATE_TIME, vz(1, 1, 0)) + field(ZMT_BEST, vz(1, 1, 1, 1))
           + field(ZMT_UPDATE_TIME, vz(99, 2, 0)) + field(ZMT_UPDATE_TIME, vz(2, -1, 5))
           + field(0x400C, b"\0" * 37))
    return {
        "one_instrument": zmt_packet(one, seqno=11),
        "full_depth_encrypted": zmt_packet(full, seqno=12, flags=ZMT_ENCRYPT),
        "instruments_and_heartbeat": zmt_packet(two, seqno=13),
        "short_entry": zmt_packet(field(ZMT_UPDATE_TIME, vz(7, 1, 0))
                                  + field(ZMT_BEST, vz(1) + b"\x80\x80"), seqno=14),
        "heartbeat_then_two": zmt_packet(b"", tid=ZMT_HEARTBEAT_TID) + zmt_packet(one, seqno=15)
                              + zmt_packet(full, seqno=16),
        "cut_body": zmt_packet(one, seqno=17)[:-3],
        "overrunning_entry": zmt_packet(one[:-1], seqno=18),
        "nineteen_bytes": zmt_packet(b"")[:19],
    }


def jit_segment(code_len, demo_len, code, key=bytes(range(0x31, 0x3D))):
    return struct.pack("<ii", code_len, demo_len) + key + code


def jit_loader_seeds():
    identity = b"\x31\xC0\xC3"
    return {
        "identity": jit_segment(3, 8, identity),
        "largest": jit_segment(400, 96, identity + b"\xCC" * 397),
        "zero_bytes_inside": jit_segment(6, 0, b"\x31\xC0\xC3\x00\x00\x90"),
        "no_code": jit_segment(0, 8, identity),
        "code_too_long": jit_segment(401, 8, identity),
        "negative_code": jit_segment(-1, 8, identity),
        "demo_too_long": jit_segment(3, 97, identity),
        "negative_demo": jit_segment(3, -1, identity),
    }


# md_flow_fuzz: records of an op byte and a 32-bit big-endian operand. The
# low op bits pick the action; with the top bit the operand is a whole
# sequence number, else its low 16 bits are a signed offset from the number
# the flow expects.
FLOW_ZMT, FLOW_RETRANS, FLOW_TCP, FLOW_SNAP, FLOW_END, FLOW_WAIT, FLOW_CLEAR, FLOW_RUN = (
    0, 3, 4, 5, 6, 7, 8, 9)
# FLOW_JUMP: 60 checks of traffic at expected + (low 28 bits << 4) (with ABS,
# at the operand), 1 + the top 3 bits packets a check. FLOW_STRAY: 1 + the
# low 2 bits numbers at the operand, 2^24 apart, at once. FLOW_FLOOD and
# FLOW_QUIET and FLOW_APART play a scene on a fresh flow (see flood(),
# quiet() and apart()).
FLOW_JUMP, FLOW_STRAY, FLOW_FLOOD, FLOW_QUIET, FLOW_APART = 10, 11, 12, 13, 14
# FLOW_MODEL: the stream model, 300 checks, seeded by the operand; with the
# operand's top bit, the world with the front (md_world_model.h).
FLOW_MODEL = 15
WORLD = 0x80000000
ABS = 0x80


def flow_op(op, arg):
    return struct.pack(">BI", op, arg & 0xFFFFFFFF)


def near(offset, count=0):
    """An offset from the expected number; count is a run's length."""
    return (count << 24) | (offset & 0xFFFF)


def jump(offset, per=3):
    """Traffic moving to expected + offset (a multiple of 16, either way)."""
    return flow_op(FLOW_JUMP, ((per - 1) << 28) | ((offset >> 4) & 0x0FFFFFFF))


def flood(first, rate, strays, place, pairs=False, pause=False, jump=False, turn=False):
    """A stream of `rate` packets a check from `first` with `strays` one-off
    strays (or pairs) a check, `place` of them before it (with `turn`, after
    it at every other check); before the snapshot's end, or after a jump."""
    return flow_op(FLOW_FLOOD, (first & 0xFFFFC000) | (turn << 13) | (jump << 12) | (pause << 11)
                   | (place << 7) | (strays << 3) | (pairs << 2) | (rate - 1))


def quiet(first, checks, every, strays, rate, late, retransmitted):
    """Quiet for `checks` with `strays` strays every `every` checks, then one
    loss whose copy comes `late` checks after the stream goes on."""
    return flow_op(FLOW_QUIET, (first & 0xFF000000) | (retransmitted << 23) | (late << 18)
                   | ((rate - 1) << 16) | ((strays - 1) << 13) | ((every - 1) << 8) | checks)


def apart(first, after, quiet_checks, strays, how):
    """A loss with `after` numbers cached behind it, set apart in a quiet
    spell of `quiet_checks` (60 to 91) with `strays` far strays a check (1,
    2 as a pair, 3 as two), then the copy (`how`: 0 retransmitted, 1 late,
    2 over TCP) or 3 a jump."""
    return flow_op(FLOW_APART, (first & 0xFFFF0000) | (how << 9) | (strays << 7)
                   | ((quiet_checks - 60) << 2) | (after - 1))


def md_flow_seeds():
    end_here = flow_op(FLOW_END, near(-1))  # the snapshot ends just before
    live = flow_op(FLOW_RUN, near(0, 20)) + flow_op(FLOW_WAIT, 100)
    return {
        "jump_ahead_past_window": end_here + live + jump(1_000_016),
        "jump_back": end_here + flow_op(FLOW_RUN, near(0, 30)) + jump(-2_000_000),
        "jump_burst_then_stream": end_here + live + jump(5_008, 8) + live * 3,
        "jump_across_zero": flow_op(FLOW_END | ABS, 0xFFFF0000) + live + jump(0x00200000),
        "stray_then_stream": end_here + flow_op(FLOW_STRAY, 0x00080003) + live * 20
        + flow_op(FLOW_WAIT, 5000) * 3,
        "stray_before_end": flow_op(FLOW_STRAY, 0x7F000000) + flow_op(FLOW_RUN, near(0, 40))
        + end_here + live + flow_op(FLOW_WAIT, 6000) * 2,
        "released_at_end": flow_op(FLOW_RUN, near(5, 20)) + flow_op(FLOW_ZMT, near(7))
        + flow_op(FLOW_END, near(9)),
        "reordered": end_here + flow_op(FLOW_ZMT, near(1)) + flow_op(FLOW_ZMT, near(0))
        + flow_op(FLOW_ZMT, near(2)) + flow_op(FLOW_RETRANS, near(1))
        + flow_op(FLOW_ZMT, near(0)),
        "gap_given_up": end_here + flow_op(FLOW_ZMT, near(5)) + flow_op(FLOW_ZMT, near(3))
        + flow_op(FLOW_WAIT, 200) * 30,
        "tcp_behind_multicast": end_here + flow_op(FLOW_ZMT, near(1))
        + flow_op(FLOW_ZMT, near(2)) + flow_op(FLOW_TCP, near(0)) + flow_op(FLOW_TCP, near(3)),
        "snapshot_frames": flow_op(FLOW_SNAP, near(0)) + flow_op(FLOW_RETRANS, near(4))
        + end_here + flow_op(FLOW_SNAP, near(0)) + flow_op(FLOW_END, near(4)),
        "across_the_wrap": flow_op(FLOW_END | ABS, 0xFFFFFFF0)
        + flow_op(FLOW_RUN, near(3, 40)) + flow_op(FLOW_ZMT, near(0))
        + flow_op(FLOW_ZMT, near(1)) + flow_op(FLOW_ZMT, near(2)),
        "far_ahead": end_here + flow_op(FLOW_ZMT | ABS, 2000000)
        + flow_op(FLOW_ZMT | ABS, 300000) + flow_op(FLOW_TCP | ABS, 299990)
        + flow_op(FLOW_RUN, near(0, 63)),
        "cleared": flow_op(FLOW_ZMT, near(3)) + end_here + flow_op(FLOW_CLEAR, 0)
        + flow_op(FLOW_ZMT, near(1)) + end_here,
        # One number lost, the ten after it cached over five checks, then
        # the numbering jumps ten million ahead and goes on there.
        "cached_run_then_jump": end_here
        + b"".join(flow_op(FLOW_RUN, near(1 + 2 * i, 2)) + flow_op(FLOW_WAIT, 100)
                   for i in range(5))
        + jump(9_999_984, 5),
        # Eight one-off strays a check beside the stream's packets 5000..,
        # before the snapshot's end at 4999 and after it.
        "strays_beside_stream_before_end": b"".join(
            stream_and_strays(near(4999 + 4 * i, 2), near(5001 + 4 * i, 2), i)
            for i in range(10))
        + flow_op(FLOW_END, near(4998))
        + b"".join(stream_and_strays(near(0, 2), near(0, 2), 10 + i) for i in range(10))
        + flow_op(FLOW_WAIT, 6000) * 2,
        # One packet a check beside eight one-off strays a check, before,
        # after or around it; a live stream pausing among pairs of strays.
        "slow_stream_among_strays": flood(5000, 1, 8, 8) + flood(5000, 1, 8, 0)
        + flood(0xFFFFE000, 1, 8, 4) + flood(5000, 1, 15, 7),
        "slow_stream_jumps_among_strays": flood(5000, 1, 8, 8, jump=True)
        + flood(5000, 1, 8, 4, jump=True),
        # Strays after it in one check and before it in the next.
        "slow_stream_among_strays_by_turns": flood(5000, 1, 8, 0, turn=True)
        + flood(5000, 1, 15, 0, turn=True, jump=True) + flood(0x7FFFC000, 1, 12, 2, turn=True),
        "paused_stream_among_pairs": flood(5000, 4, 7, 0, pairs=True, pause=True)
        + flood(5000, 4, 7, 7, pairs=True, pause=True, jump=True),
        # A quiet spell with a far stray every 2 s or eight a check, then a
        # loss whose copy comes 2 s late.
        "quiet_spell_then_loss": quiet(0, 200, 20, 1, 4, 20, True)
        + quiet(0x7F000000, 100, 1, 8, 1, 20, False),
        # A run set apart after a quiet spell, then a jump: the run is
        # delivered first.
        "run_set_apart_then_jump": end_here + flow_op(FLOW_RUN, near(1, 3))
        + flow_op(FLOW_WAIT, 100) * 60 + jump(9_999_984, 5),
        # A burst held away from the stream, then a jump past it: the burst
        # is delivered first.
        "burst_held_then_jump": end_here + flow_op(FLOW_RUN, near(100, 10)) + jump(9_999_984, 5),
        # Numbers set apart, then the lost one's late copy or a jump, with
        # far strays filling the hold or not.
        "set_apart_then_copy": apart(0x00010000, 3, 60, 0, 0) + apart(0x00010000, 1, 70, 1, 1)
        + apart(0xFFFF0000, 4, 91, 2, 2) + apart(0x7FFF0000, 2, 80, 3, 0),
        "set_apart_then_jump": apart(0x00010000, 1, 60, 1, 3) + apart(0x00010000, 3, 60, 2, 3)
        + apart(0xFFFF0000, 4, 90, 0, 3),
        # The stream starts again 30,048 back, a late copy's distance.
        "restart_back": flow_op(FLOW_END | ABS, 30049) + live + jump(-30048, 5),
        # A restart back with 50 numbers, 100 lost, then the rest: the first
        # run is delivered on the way round the wrap.
        "restart_in_two_runs": flow_op(FLOW_END | ABS, 0x06000000) + live
        + b"".join(flow_op(FLOW_RUN | ABS, 0x05000000 + 5 * i) + flow_op(FLOW_WAIT, 100)
                   for i in range(10))
        + b"".join(flow_op(FLOW_RUN | ABS, 0x05000096 + 5 * i) + flow_op(FLOW_WAIT, 100)
                   for i in range(55)),
        # The first packet after 65 lost, then the 65 retransmitted and the
        # stream going on: the packet held first is delivered.
        "held_then_bridged": end_here + flow_op(FLOW_ZMT, near(65)) + flow_op(FLOW_WAIT, 100)
        + flow_op(FLOW_RETRANS, near(0)) * 65
        + (flow_op(FLOW_RUN, near(1, 5)) + flow_op(FLOW_WAIT, 100)) * 3,
        # A stray 200 ahead of a renumbered stream still held: the stream's
        # own copy of that number wins.
        "stray_ahead_of_renumbering": end_here + live
        + b"".join(flow_op(FLOW_RUN | ABS, 0x05000000 + 5 * i) + flow_op(FLOW_WAIT, 100)
                   + (flow_op(FLOW_ZMT | ABS, 0x050000C8) if i == 2 else b"")
                   for i in range(60)),
        # One loss a check for 6 s: the gaps go together as they age.
        "a_loss_every_check": end_here
        + b"".join(flow_op(FLOW_RUN, near(1 + 10 * i, 9)) + flow_op(FLOW_WAIT, 100)
                   for i in range(60)),
        # The stream model, a few seeds.
        "stream_model": flow_op(FLOW_MODEL, 1) + flow_op(FLOW_MODEL, 612)
        + flow_op(FLOW_MODEL, 0xC0FFEE),
        # The world with the front, a seed of each lag, and one without.
        "world_model": b"".join(flow_op(FLOW_MODEL, WORLD | seed) for seed in range(1, 8))
        + flow_op(FLOW_MODEL, WORLD | 21),
        # The numbering starts again at one number (0xEAEAEAEA, 7 a check)
        # sixteen times, 420 numbers each: runs of it wait beside the stream,
        # and the flow neither names them lost nor crawls through them.
        "restart_at_one_number_again": flood(0, 1, 8, 8, jump=True)
        + flow_op(FLOW_JUMP | ABS, 0xEAEAEAEA) * 16,
        # Every other number cached, then a jump: more ranges than lines.
        "give_up_over_many_gaps": end_here
        + b"".join(flow_op(FLOW_ZMT, near(1 + 2 * i))
                   + (flow_op(FLOW_WAIT, 100) if i % 10 == 9 else b"") for i in range(40))
        + jump(9_999_984, 5),
    }


def stream_and_strays(first, second, check):
    """A check: two runs of the stream, each followed by four strays."""
    strays = [flow_op(FLOW_STRAY, 0x20000000 + check * 0x10000 + j * 0x1000 + 3)
              for j in range(2)]
    return (flow_op(FLOW_RUN, first) + strays[0] + flow_op(FLOW_RUN, second) + strays[1]
            + flow_op(FLOW_WAIT, 100))


# More platform record ids and their wire forms.
RSP_INFO, USER_SUB_PRODUCT, RSP_SUB_MD = 10, 5, 14


def product_entry(product):
    """user_sub_product_field: 47 bytes."""
    return field(USER_SUB_PRODUCT, struct.pack(">H10sHB32s", 7, product, 1, 1,
                                               b"2026-12-12 09:00:00"))


def info_entry(error_id, msg):
    """rsp_info_field: error id, then an 80-byte text."""
    return field(RSP_INFO, struct.pack(">i80s", error_id, msg))


def sub_md_entry(products, error_id):
    """rsp_sub_md_field: a 512-byte product list, then the error id."""
    return field(RSP_SUB_MD, struct.pack(">512si", products, error_id))


def session_input(pieces):
    """An input of qmt_suber_fuzz: the pieces are sent one by one (cut
    where one ends and the next starts, at most 15 cuts)."""
    cuts = []
    at = 0
    for piece in pieces[:-1]:
        at += len(piece)
        cuts.append(at)
    assert len(cuts) <= 15
    return bytes([len(cuts)]) + b"".join(struct.pack(">H", c) for c in cuts) + b"".join(pieces)


def qmt_suber_levels(seeds):
    """Each session twice: at INFO, where depth records reach the callback
    as messages over their wire bytes (dumped with DEBUG on for the call),
    and with every level on, where they are decoded first."""
    out = {}
    for name, data in seeds.items():
        out[name] = bytes([data[0] | 0x20]) + data[1:]
        out[name + "_all_levels"] = bytes([data[0] | 0x10]) + data[1:]
    return out


def qmt_suber_seeds():
    products = qm_frame(DATA, 19, 0, product_entry(b"IF2612") + product_entry(b"IC2612"))
    login_ok = qm_frame(RSP, 15, 1, field(RSP_USER_LOGIN, login_response()))
    login_refused = qm_frame(RSP, 15, 1, field(RSP_USER_LOGIN, struct.pack(
        ">32s8s8si", b"trader", b"20240614", b"09:30:00", 4)))
    sub_ok = qm_frame(RSP, 21, 2, sub_md_entry(b"IF2612", 0))
    snap = qm_frame(DATA, 10, 5, field(DEPTH_MD, depth(True)) * 2)
    depth_push = qm_frame(DATA, 13, 6, field(DEPTH_MD, depth(True)) * 3)
    report = qm_frame(DATA, 18, 0, info_entry(10, b"front text"))
    heartbeat = qm_frame(HEARTBEAT, 0, 0, b"")
    logout = qm_frame(RSP, 17, 3, info_entry(0, b""))
    return {
        # Each frame alone, the subscription sent once the login is in.
        "whole_frames": session_input([products + login_ok, sub_ok + snap, depth_push]),
        # Cut inside a header, an entry head and a record.
        "cut_everywhere": session_input([products[:5], products[5:16] + login_ok[:3],
                                         login_ok[3:], sub_ok[:20], sub_ok[20:] + depth_push[:30],
                                         depth_push[30:400], depth_push[400:]]),
        # Many frames in one read, then the tail of one more.
        "many_in_one_read": session_input([products + login_ok,
                                           (heartbeat + depth_push) * 5 + snap[:100],
                                           snap[100:]]),
        "error_report_then_data": session_input([products + login_ok, report,
                                                 depth_push + login_ok]),
        "refused_login": session_input([login_refused, depth_push]),
        "unmatched_and_unknown": session_input([logout + qm_frame(DATA, 11, 0, b"")
                                                + qm_frame(DATA, 22, 0, b"") + login_ok]),
        "other_version_closes": session_input([qm_frame(DATA, 13, 1, b"", version=3),
                                               login_ok + depth_push]),
        "empty_entries": session_input([qm_frame(DATA, 13, 7, field(DEPTH_MD, b"") * 2000)]),
        "short_entries": session_input([login_ok, qm_frame(
            DATA, 13, 8, field(DEPTH_MD, depth(True)[:100]) + field(0x7E, b"x")
            + field(DEPTH_MD, depth(True)))]),
    }


def id_file_seeds():
    return {
        "digits": b"12345",
        "largest": b"4294967295",
        "one_past": b"4294967296",
        "minus_one": b"-1",
        "line_end": b"42\n",
        "eleven_digits": b"00000000042",
        "binary": b"\x00\xff9",
        "empty": b"",
        "blanks_digits_letters": b"  42abc",
        "blanks_then_sign": b" \t+17",
        "blanks_alone": b" \r\n",
        "digits_past_the_read": b" " * 30 + b"0001234",
    }


# Selectors of record_plan_fuzz: the platform's message records by field id
# (selector id - 1), then its table keys and the test records; then the
# compressed layouts: the exchange records 0x4432.. (selector 28 + id -
# 0x4432), the test compressed record and the test quote record.
PLAN_DEPTH, PLAN_LOGIN, PLAN_LOGIN_RSP, PLAN_INFO = 0, 10, 11, 9
PLAN_VINT_STATIC, PLAN_VINT_BEST, PLAN_VZINT = 28, 30, 37


def record_plan_seeds():
    return {
        "depth_swapped": bytes([SWAP | PLAN_DEPTH]) + depth(True),
        "depth_host": bytes([PLAN_DEPTH]) + depth(False),
        "login_request": bytes([SWAP | PLAN_LOGIN]) + login_request(),
        "login_response": bytes([SWAP | PLAN_LOGIN_RSP]) + login_response(),
        "info_full_text": bytes([SWAP | PLAN_INFO]) + struct.pack(">i80s", 3, b"e" * 80),
        "depth_short": bytes([SWAP | PLAN_DEPTH]) + depth(True)[:325],
        "empty_input": bytes([SWAP | PLAN_DEPTH]),
        "vint_best": bytes([SWAP | PLAN_VINT_BEST]) + vz(24, 4294967295, -1, 300),
        "vint_static": bytes([SWAP | PLAN_VINT_STATIC])
        + vz(1, 2, 3, 4, 5, 6)
        + struct.pack(">dd", 3500.5, 0.25),
        "vzint_extremes": bytes([PLAN_VZINT]) + vzint(False, -(2**63), 2**63 - 1, 0, -1),
    }


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("varint_fuzz", varint_seeds())
    write("record_fuzz", record_seeds())
    write("field_set_fuzz", field_set_seeds())
    write("qm_decoder_fuzz", qm_decoder_seeds())
    write("zmt_dealer_fuzz", zmt_dealer_seeds())
    write("jit_loader_fuzz", jit_loader_seeds())
    write("md_flow_fuzz", md_flow_seeds())
    write("qmt_suber_fuzz", qmt_suber_levels(qmt_suber_seeds()))
    write("id_file_fuzz", id_file_seeds())
    write("record_plan_fuzz", record_plan_seeds())
