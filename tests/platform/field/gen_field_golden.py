#!/usr/bin/env python3
"""Reference layouts and wire bytes of the platform's record types, written
from their member tables and packed with struct, independently of the C++
descriptions. Run by field_types_test.cpp and message_fields_test.cpp.

    gen_field_golden.py layouts
        one block per record type, message types first:
            record <tag> <id> <name> <stream size> <member count>
            member <name> <wire offset> <size> <memory type code>
    gen_field_golden.py doubles
        one line per double member of every record type:
            double <tag> <id> <member name> <length> <precision>
    gen_field_golden.py depth | login
        the big-endian wire form of the sample record (DEPTH or LOGIN
        below, the same values as the tests' C++ records) as lower-case hex
        on one line.
"""
import struct
import sys

FT_INT8, FT_INT16, FT_UINT16, FT_INT32, FT_DOUBLE, FT_STRING = 1, 2, 3, 4, 9, 10

# Member type: (memory type, wire size, struct format).
TYPES = {}
for name, n in [('date_type', 8), ('time_type', 8), ('settlement_group_id_type', 8),
                ('product_id_type', 10), ('ip_address_type', 20), ('mac_address_type', 20),
                ('instrument_id_type', 30), ('user_name_type', 32), ('update_time_type', 32),
                ('api_version_type', 40), ('multi_address_type', 60), ('password_type', 64),
                ('operate_type_type', 64), ('error_msg_type', 80), ('small_binary_type', 100),
                ('hardware_info_type', 255), ('big_binary_type', 400),
                ('product_id_list_type', 512)]:
    TYPES[name] = (FT_STRING, n, '%ds' % n)
for name in ['price_type', 'ratio_type', 'money_type', 'large_volume_type', 'tick_type']:
    TYPES[name] = (FT_DOUBLE, 8, 'd')
# Double type: (length, precision).
DOUBLE_DIGITS = {'price_type': (22, 8), 'ratio_type': (22, 8), 'money_type': (19, 3),
                 'large_volume_type': (19, 3), 'tick_type': (9, 4)}
assert sorted(DOUBLE_DIGITS) == sorted(n for n, t in TYPES.items() if t[0] == FT_DOUBLE)
for name in ['int_type', 'volume_type', 'msec_type', 'settlement_id_type', 'error_id_type',
             'sequence_no_type', 'length_type']:
    TYPES[name] = (FT_INT32, 4, 'i')
for name in ['user_id_type', 'channel_no_type']:
    TYPES[name] = (FT_INT16, 2, 'h')
TYPES['md_topicid_type'] = (FT_UINT16, 2, 'H')
for name in ['flag_type', 'int_status_type', 'multi_addr_source_type']:
    TYPES[name] = (FT_INT8, 1, 'B')

MESSAGE_TAG, KEY_TAG = 0x4001, 0x5001

# (tag, id, description name, stream size, members as (wire offset, size,
# name, member type)).
RECORDS = [
    (MESSAGE_TAG, 1, 'depth_market_data_field', 326, [
        (0, 8, 'trading_day', 'date_type'),
        (8, 8, 'settlement_group_id', 'settlement_group_id_type'),
        (16, 4, 'settlement_id', 'settlement_id_type'),
        (20, 8, 'pre_settlement_price', 'price_type'),
        (28, 8, 'pre_close_price', 'price_type'),
        (36, 8, 'pre_open_interest', 'large_volume_type'),
        (44, 8, 'pre_delta', 'ratio_type'),
        (52, 8, 'open_price', 'price_type'),
        (60, 8, 'high_price', 'price_type'),
        (68, 8, 'low_price', 'price_type'),
        (76, 8, 'close_price', 'price_type'),
        (84, 8, 'upper_limit_price', 'price_type'),
        (92, 8, 'lower_limit_price', 'price_type'),
        (100, 8, 'settlement_price', 'price_type'),
        (108, 8, 'curr_delta', 'ratio_type'),
        (116, 8, 'last_price', 'price_type'),
        (124, 4, 'volume', 'volume_type'),
        (128, 8, 'turn_over', 'money_type'),
        (136, 8, 'open_interest', 'large_volume_type'),
        (144, 8, 'bid1_price', 'price_type'),
        (152, 4, 'bid1_volume', 'volume_type'),
        (156, 8, 'ask1_price', 'price_type'),
        (164, 4, 'ask1_volume', 'volume_type'),
        (168, 8, 'bid2_price', 'price_type'),
        (176, 4, 'bid2_volume', 'volume_type'),
        (180, 8, 'bid3_price', 'price_type'),
        (188, 4, 'bid3_volume', 'volume_type'),
        (192, 8, 'ask2_price', 'price_type'),
        (200, 4, 'ask2_volume', 'volume_type'),
        (204, 8, 'ask3_price', 'price_type'),
        (212, 4, 'ask3_volume', 'volume_type'),
        (216, 8, 'bid4_price', 'price_type'),
        (224, 4, 'bid4_volume', 'volume_type'),
        (228, 8, 'bid5_price', 'price_type'),
        (236, 4, 'bid5_volume', 'volume_type'),
        (240, 8, 'ask4_price', 'price_type'),
        (248, 4, 'ask4_volume', 'volume_type'),
        (252, 8, 'ask5_price', 'price_type'),
        (260, 4, 'ask5_volume', 'volume_type'),
        (264, 8, 'update_time', 'time_type'),
        (272, 4, 'update_msec', 'msec_type'),
        (276, 30, 'instrument_id', 'instrument_id_type'),
        (306, 4, 'ins_int_id', 'int_type'),
        (310, 8, 'banding_upper_price', 'price_type'),
        (318, 8, 'banding_lower_price', 'price_type'),
    ]),
    (MESSAGE_TAG, 2, 'multi_address_field', 66, [
        (0, 2, 'channel_no', 'channel_no_type'),
        (2, 60, 'multi_address', 'multi_address_type'),
        (62, 2, 'md_topicid', 'md_topicid_type'),
        (64, 1, 'source', 'multi_addr_source_type'),
        (65, 1, 'status', 'int_status_type'),
    ]),
    (MESSAGE_TAG, 3, 'user_field', 131, [
        (0, 2, 'user_id', 'user_id_type'),
        (2, 32, 'user_name', 'user_name_type'),
        (34, 64, 'password', 'password_type'),
        (98, 1, 'status', 'int_status_type'),
        (99, 32, 'update_time', 'update_time_type'),
    ]),
    (MESSAGE_TAG, 4, 'user_right_field', 134, [
        (0, 2, 'user_id', 'user_id_type'),
        (2, 20, 'primary_ip', 'ip_address_type'),
        (22, 20, 'primary_mac', 'mac_address_type'),
        (42, 20, 'reserve_ip', 'ip_address_type'),
        (62, 20, 'reserve_mac', 'mac_address_type'),
        (82, 1, 'check_host', 'flag_type'),
        (83, 8, 'validity_begin', 'date_type'),
        (91, 8, 'validity_end', 'date_type'),
        (99, 1, 'TCP_supported', 'flag_type'),
        (100, 1, 'Multicast_supported', 'flag_type'),
        (101, 1, 'status', 'int_status_type'),
        (102, 32, 'update_time', 'update_time_type'),
    ]),
    (MESSAGE_TAG, 5, 'user_sub_product_field', 47, [
        (0, 2, 'user_id', 'user_id_type'),
        (2, 10, 'product_id', 'product_id_type'),
        (12, 2, 'md_topicid', 'md_topicid_type'),
        (14, 1, 'status', 'int_status_type'),
        (15, 32, 'update_time', 'update_time_type'),
    ]),
    (MESSAGE_TAG, 6, 'login_log_field', 740, [
        (0, 8, 'operate_time', 'time_type'),
        (8, 2, 'user_id', 'user_id_type'),
        (10, 32, 'user_name', 'user_name_type'),
        (42, 64, 'operate_type', 'operate_type_type'),
        (106, 20, 'host_ip', 'ip_address_type'),
        (126, 20, 'host_mac', 'mac_address_type'),
        (146, 255, 'os_info', 'hardware_info_type'),
        (401, 255, 'cpu_info', 'hardware_info_type'),
        (656, 4, 'error_id', 'error_id_type'),
        (660, 80, 'error_msg', 'error_msg_type'),
    ]),
    (MESSAGE_TAG, 7, 'user_msg_field', 582, [
        (0, 32, 'user_name', 'user_name_type'),
        (32, 20, 'host_ip', 'ip_address_type'),
        (52, 20, 'host_mac', 'mac_address_type'),
        (72, 255, 'os_info', 'hardware_info_type'),
        (327, 255, 'cpu_info', 'hardware_info_type'),
    ]),
    (MESSAGE_TAG, 8, 'ins_price_encode_info_field', 64, [
        (0, 30, 'instrument_id', 'instrument_id_type'),
        (30, 4, 'ins_int_id', 'int_type'),
        (34, 10, 'product_id', 'product_id_type'),
        (44, 8, 'base_price', 'price_type'),
        (52, 8, 'price_tick', 'tick_type'),
        (60, 4, 'volume_multiple', 'int_type'),
    ]),
    (MESSAGE_TAG, 9, 'multi_channel_status_field', 69, [
        (0, 60, 'multi_address', 'multi_address_type'),
        (60, 1, 'channel_status', 'int_status_type'),
        (61, 4, 'recv_count', 'int_type'),
        (65, 4, 'last_seqno', 'sequence_no_type'),
    ]),
    (MESSAGE_TAG, 10, 'rsp_info_field', 84, [
        (0, 4, 'error_id', 'error_id_type'),
        (4, 80, 'error_msg', 'error_msg_type'),
    ]),
    (MESSAGE_TAG, 11, 'req_user_login_field', 686, [
        (0, 32, 'user_name', 'user_name_type'),
        (32, 64, 'password', 'password_type'),
        (96, 20, 'host_ip', 'ip_address_type'),
        (116, 20, 'host_mac', 'mac_address_type'),
        (136, 40, 'api_version', 'api_version_type'),
        (176, 255, 'os_info', 'hardware_info_type'),
        (431, 255, 'cpu_info', 'hardware_info_type'),
    ]),
    (MESSAGE_TAG, 12, 'rsp_user_login_field', 52, [
        (0, 32, 'user_name', 'user_name_type'),
        (32, 8, 'trading_day', 'date_type'),
        (40, 8, 'login_time', 'time_type'),
        (48, 4, 'error_id', 'error_id_type'),
    ]),
    (MESSAGE_TAG, 13, 'req_sub_md_field', 516, [
        (0, 512, 'product_id_list', 'product_id_list_type'),
        (512, 4, 'last_md_seqno', 'sequence_no_type'),
    ]),
    (MESSAGE_TAG, 14, 'rsp_sub_md_field', 516, [
        (0, 512, 'product_id_list', 'product_id_list_type'),
        (512, 4, 'error_id', 'error_id_type'),
    ]),
    (MESSAGE_TAG, 15, 'encrypt_code_segment_field', 608, [
        (0, 400, 'compiled_code', 'big_binary_type'),
        (400, 4, 'code_len', 'length_type'),
        (404, 4, 'check_code', 'int_type'),
        (408, 100, 'arg1', 'small_binary_type'),
        (508, 100, 'demo_data', 'small_binary_type'),
    ]),
    (MESSAGE_TAG, 16, 'req_check_encrypt_field', 104, [
        (0, 100, 'demo_data', 'small_binary_type'),
        (100, 4, 'demo_len', 'length_type'),
    ]),
    (MESSAGE_TAG, 17, 'end_snap_md_field', 4, [
        (0, 4, 'last_md_seqno', 'sequence_no_type'),
    ]),
    (MESSAGE_TAG, 18, 'req_retran_md_field', 8, [
        (0, 4, 'start_md_seqno', 'sequence_no_type'),
        (4, 4, 'end_md_seqno', 'sequence_no_type'),
    ]),
    (MESSAGE_TAG, 19, 'mchannel_report_config_field', 4, [
        (0, 4, 'report_interval', 'int_type'),
    ]),
    (KEY_TAG, 0x1001, 'user_primary_key', 2, [
        (0, 2, 'user_id', 'user_id_type'),
    ]),
    (KEY_TAG, 0x1002, 'user_right_primary_key', 2, [
        (0, 2, 'user_id', 'user_id_type'),
    ]),
    (KEY_TAG, 0x1003, 'user_sub_product_primary_key', 12, [
        (0, 2, 'user_id', 'user_id_type'),
        (2, 10, 'product_id', 'product_id_type'),
    ]),
    (KEY_TAG, 0x1004, 'depth_market_data_primary_key', 30, [
        (0, 30, 'instrument_id', 'instrument_id_type'),
    ]),
    (KEY_TAG, 0x1005, 'multi_address_primary_key', 60, [
        (0, 60, 'multi_address', 'multi_address_type'),
    ]),
    (KEY_TAG, 0x1006, 'ins_price_encode_info_primary_key', 30, [
        (0, 30, 'instrument_id', 'instrument_id_type'),
    ]),
    (KEY_TAG, 1, 'user_sub_product_user_id_index', 2, [
        (0, 2, 'user_id', 'user_id_type'),
    ]),
]

# Every member starts where the previous one ends, has its type's size, and
# the sizes add up to the stream size.
for tag, fid, name, stream_size, members in RECORDS:
    at = 0
    for offset, size, member, kind in members:
        assert offset == at, (name, member)
        assert size == TYPES[kind][1], (name, member)
        at += size
    assert at == stream_size, name

# Sample depth record: a different value in every member, strings short and
# at full capacity, a negative integer and a negative double.
DEPTH = {
    'trading_day': b'20240614',  # full
    'settlement_group_id': b'SG07',
    'settlement_id': -7,
    'pre_settlement_price': 4012.5,
    'pre_close_price': 4013.25,
    'pre_open_interest': 987654.125,
    'pre_delta': -0.375,
    'open_price': 4020.0,
    'high_price': 4055.75,
    'low_price': 3999.5,
    'close_price': 4041.125,
    'upper_limit_price': 4413.75,
    'lower_limit_price': 3611.25,
    'settlement_price': 4040.5,
    'curr_delta': 0.625,
    'last_price': 4042.375,
    'volume': 1234567,
    'turn_over': 98765432.125,
    'open_interest': 223344.5,
    'bid1_price': 4999.75, 'bid1_volume': 101,
    'ask1_price': 5000.25, 'ask1_volume': 201,
    'bid2_price': 4999.5, 'bid2_volume': 102,
    'bid3_price': 4999.25, 'bid3_volume': 103,
    'ask2_price': 5000.5, 'ask2_volume': 202,
    'ask3_price': 5000.75, 'ask3_volume': 203,
    'bid4_price': 4999.0, 'bid4_volume': 104,
    'bid5_price': 4998.75, 'bid5_volume': 105,
    'ask4_price': 5001.0, 'ask4_volume': 204,
    'ask5_price': 5001.25, 'ask5_volume': 205,
    'update_time': b'14:59:58',  # full
    'update_msec': 500,
    'instrument_id': b'cu2406C72000',
    'ins_int_id': 70001,
    'banding_upper_price': 4600.125,
    'banding_lower_price': 3500.875,
}

LOGIN = {
    'user_name': b'trader_0123456789abcdefghijklmno',  # full
    'password': b'pa$$w0rd',
    'host_ip': b'192.168.100.200',
    'host_mac': b'00-1A-2B-3C-4D-5E-6F',  # full
    'api_version': b'quillmar api 1.2.3 build 20240614',
    'os_info': bytes(ord('a') + i % 26 for i in range(255)),  # full
    'cpu_info': b'',
}


# Texts that fill their member's whole capacity.
FULL = {'trading_day', 'update_time', 'user_name', 'host_mac', 'os_info'}


def wire(name, values):
    record = next(r for r in RECORDS if r[2] == name)
    _, _, _, stream_size, members = record
    assert sorted(values) == sorted(m[2] for m in members), name
    assert len(set(values.values())) == len(values), 'values must differ'
    out = bytearray(stream_size)
    for offset, size, member, kind in members:
        value = values[member]
        if TYPES[kind][0] == FT_STRING:
            assert len(value) == size if member in FULL else len(value) < size, member
        struct.pack_into('>' + TYPES[kind][2], out, offset, value)
    return bytes(out)


def main(argv):
    if argv == ['layouts']:
        for tag, fid, name, stream_size, members in RECORDS:
            print('record %d %d %s %d %d' % (tag, fid, name, stream_size, len(members)))
            for offset, size, member, kind in members:
                print('member %s %d %d %d' % (member, offset, size, TYPES[kind][0]))
    elif argv == ['doubles']:
        for tag, fid, name, stream_size, members in RECORDS:
            for offset, size, member, kind in members:
                if TYPES[kind][0] == FT_DOUBLE:
                    print('double %d %d %s %d %d' % ((tag, fid, member) + DOUBLE_DIGITS[kind]))
    elif argv == ['depth']:
        print(wire('depth_market_data_field', DEPTH).hex())
    elif argv == ['login']:
        print(wire('req_user_login_field', LOGIN).hex())
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main(sys.argv[1:])
