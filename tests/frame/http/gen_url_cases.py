#!/usr/bin/env python3
# Reference values for url_coding_test.cpp: urllib's quote_plus with no safe
# characters follows the same rule (unreserved characters kept, blank to '+',
# everything else %XX upper case). Prints the C++ tables pasted into the test.
from urllib.parse import quote_plus, unquote_to_bytes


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


print('// encoding of each byte value 0 to 255')
cells = ['%s' % cstr(quote_plus(bytes([b]), safe='').encode()) for b in range(256)]
for i in range(0, 256, 8):
    print('    ' + ', '.join(cells[i:i + 8]) + ',')

print('// input, encoded')
for s in [b'', b'a b', b'Hello, World!', b'~user/file-name_v1.2.txt', b'q=1&r=a+b', b'100%',
          b'caf\xc3\xa9 \xe9', b'\x00\x01 \x7f\x80\xff', b'   ']:
    enc = quote_plus(s, safe='').encode()
    assert unquote_to_bytes(enc.replace(b'+', b' ')) == s
    print('    {%s, %d, %s},' % (cstr(s), len(s), cstr(enc)))
