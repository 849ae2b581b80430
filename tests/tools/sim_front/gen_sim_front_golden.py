#!/usr/bin/env python3
"""Reference frames of sim_front_test.cpp, packed with struct from the frame
header and record layouts, independently of the C++ code. Prints one line
per frame sequence: its name, a blank, then the bytes as lower-case hex.

    login       products push (IF2612, IC2612) then the login response
                (seqno 7, user trader01, 20261214 09:15:00, error 0)
    refused     the login response alone (seqno 3, error 4)
    sub         subscription answer (seqno 5, IF2612,IC2612, error 0)
    sub_error   subscription answer (seqno 6, IF2612, error 16)
    logout      logout answer (seqno 9, error 0, "success")
    products    products push of IF2612, IC2612, T2703
    error_text  error report 18 with its own text
    error_id    error report 18 with the id's text
    end_snap    end of snapshot 11, last seqno 4242
    depth       one depth frame 13, seqno 100, records DEPTH_A and DEPTH_B
    snapshot    the same records in a snapshot frame 10, seqno 1
"""
import struct
import sys

HEADER = ">BBHHHI"  # version, type, msgid, bodylen, reserved, seqno
REQ, RSP, DATA = 1, 2, 3
DBL_MAX = sys.float_info.max


def frame(ftype, msgid, seqno, body):
    return struct.pack(HEADER, 2, ftype, msgid, len(body), 0, seqno) + body


def entry(fid, body):
    return struct.pack(">HH", fid, len(body)) + body


def text(value, size):
    return struct.pack("%ds" % size, value.encode())


def product(name):
    # user_sub_product_field: user_id, product_id, md_topicid, status, update_time
    return entry(5, struct.pack(">h", 1) + text(name, 10) + struct.pack(">HB", 1, 1) +
                 text("", 32))


def login_rsp(seqno, user, day, time, error):
    # rsp_user_login_field: user_name, trading_day, login_time, error_id
    return frame(RSP, 15, seqno, entry(12, text(user, 32) + text(day, 8) + text(time, 8) +
                                       struct.pack(">i", error)))


def rsp_info(error, msg):
    return entry(10, struct.pack(">i", error) + text(msg, 80))


def sub_rsp(seqno, products, error):
    return frame(RSP, 21, seqno, entry(14, text(products, 512) + struct.pack(">i", error)))


# depth_market_data_field members in wire order: (name, struct format).
DEPTH_LAYOUT = (
    [("trading_day", "8s"), ("settlement_group_id", "8s"), ("settlement_id", "i")] +
    [(n, "d") for n in ("pre_settlement_price", "pre_close_price", "pre_open_interest",
                        "pre_delta", "open_price", "high_price", "low_price", "close_price",
                        "upper_limit_price", "lower_limit_price", "settlement_price",
                        "curr_delta", "last_price")] +
    [("volume", "i"), ("turn_over", "d"), ("open_interest", "d")] +
    [(n + s, f) for n in ("bid1", "ask1", "bid2", "bid3", "ask2", "ask3", "bid4", "bid5",
                          "ask4", "ask5")
     for s, f in (("_price", "d"), ("_volume", "i"))] +
    [("update_time", "8s"), ("update_msec", "i"), ("instrument_id", "30s"),
     ("ins_int_id", "i"), ("banding_upper_price", "d"), ("banding_lower_price", "d")])

# The test's records: members not named hold their defaults (DBL_MAX, 0, "").
DEPTH_A = {"trading_day": "20261214", "instrument_id": "IF2612", "last_price": 3850.2,
           "volume": 1234, "bid1_price": 3850.0, "bid1_volume": 7, "ask1_price": 3850.4,
           "ask1_volume": 9, "update_time": "09:30:01", "update_msec": 500, "ins_int_id": 1}
DEPTH_B = {"trading_day": "20261214", "settlement_group_id": "SG01", "settlement_id": 1,
           "instrument_id": "IC2612", "last_price": 5620.6, "volume": 88,
           "update_time": "09:30:02", "ins_int_id": 2}


def depth_record(values):
    out = b""
    for name, fmt in DEPTH_LAYOUT:
        if fmt.endswith("s"):
            out += struct.pack(fmt, values.get(name, "").encode())
        else:
            out += struct.pack(">" + fmt, values.get(name, DBL_MAX if fmt == "d" else 0))
    assert len(out) == 326, len(out)
    return entry(1, out)


def frames():
    products = b"".join(product(p) for p in ("IF2612", "IC2612"))
    depth_body = depth_record(DEPTH_A) + depth_record(DEPTH_B)
    return [
        ("login", frame(DATA, 19, 0, products) +
         login_rsp(7, "trader01", "20261214", "09:15:00", 0)),
        ("refused", login_rsp(3, "trader01", "20261214", "09:15:00", 4)),
        ("sub", sub_rsp(5, "IF2612,IC2612", 0)),
        ("sub_error", sub_rsp(6, "IF2612", 16)),
        ("logout", frame(RSP, 17, 9, rsp_info(0, "success"))),
        ("products", frame(DATA, 19, 0, products + product("T2703"))),
        ("error_text", frame(DATA, 18, 0, rsp_info(11, "kicked out"))),
        ("error_id", frame(DATA, 18, 0, rsp_info(10, "user multi login"))),
        ("end_snap", frame(DATA, 11, 0, entry(17, struct.pack(">i", 4242)))),
        ("depth", frame(DATA, 13, 100, depth_body)),
        ("snapshot", frame(DATA, 10, 1, depth_body)),
    ]


def main(argv):
    if argv:
        sys.exit(__doc__)
    for name, data in frames():
        print(name, data.hex())


if __name__ == "__main__":
    main(sys.argv[1:])
