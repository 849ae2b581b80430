#!/usr/bin/env python3
"""Reference bytes of the platform frames in qm_encoder_test.cpp, packed
with struct from the frame header and record layouts, independently of
the C++ code; printed as lower-case hex on one line.

    gen_frame_golden.py login
        a login request: header (version 2, type 1 request, msgid 14,
        seqno 1), then one entry of the login record (field id 11, 686
        bytes) holding LOGIN below, the same values as the test's record.
"""
import struct
import sys

HEADER = ">BBHHHI"  # version, type, msgid, bodylen, reserved, seqno
ENTRY_HEAD = ">HH"  # field id, body length

# The login record in wire order: (size, value); texts are zero filled.
LOGIN = [
    (32, b"trader_0123456789abcdefghijklmno"),  # user_name, full
    (64, b"pa$$w0rd"),                          # password
    (20, b"192.168.100.200"),                   # host_ip
    (20, b"00:1a:2b:3c:4d:5e"),                 # host_mac
    (40, b"quillmar tcp 0.1.0"),                # api_version
    (255, b"Linux 6.1.0 x86_64"),               # os_info
    (255, b"8 x Intel(R) Xeon(R) @ 3.00GHz"),   # cpu_info
]


def entry(fid, body):
    return struct.pack(ENTRY_HEAD, fid, len(body)) + body


def frame(ftype, msgid, seqno, body):
    return struct.pack(HEADER, 2, ftype, msgid, len(body), 0, seqno) + body


def login_frame():
    body = b"".join(struct.pack(">%ds" % size, value) for size, value in LOGIN)
    assert len(body) == 686, len(body)
    return frame(1, 14, 1, entry(11, body))


def main(argv):
    if argv == ["login"]:
        print(login_frame().hex())
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
