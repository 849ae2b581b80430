#!/usr/bin/env python3
"""Prints the expected day numbers and weekdays pasted into date_time_test.cpp.

The values come from Python's datetime (proleptic Gregorian calendar), not
from the C++ code under test. Run: python3 gen_date_cases.py
"""
import datetime as dt

INT_MAX = 2**31 - 1
CYCLE_DAYS = 146097  # days in 400 Gregorian years

# (date, base year) pairs with the date on or after 1 January of the base year.
FORWARD = [
    # base 1900: 1900 is not a leap year
    ("19000101", 1900), ("19000228", 1900), ("19000301", 1900),
    ("19001231", 1900), ("19010101", 1900), ("20000229", 1900),
    ("20000301", 1900), ("21000301", 1900),
    # base 2000: leap year divisible by 400
    ("20000101", 2000), ("20000131", 2000), ("20000201", 2000),
    ("20000229", 2000), ("20000301", 2000), ("20001231", 2000),
    ("20010101", 2000), ("20240229", 2000), ("21000228", 2000),
    ("21000301", 2000), ("21001231", 2000),
    # base 2024: every month end of a leap year and the year boundary
    ("20240101", 2024), ("20240131", 2024), ("20240201", 2024),
    ("20240229", 2024), ("20240301", 2024), ("20240331", 2024),
    ("20240430", 2024), ("20240531", 2024), ("20240630", 2024),
    ("20240731", 2024), ("20240831", 2024), ("20240930", 2024),
    ("20241031", 2024), ("20241130", 2024), ("20241201", 2024),
    ("20241231", 2024), ("20250101", 2024), ("20250228", 2024),
    ("20250301", 2024), ("20280229", 2024),
    # base 2023: a common year
    ("20230101", 2023), ("20230228", 2023), ("20230301", 2023),
    ("20231231", 2023), ("20240101", 2023), ("20240107", 2023),
    # base 2100: not a leap year
    ("21000101", 2100), ("21000228", 2100), ("21000301", 2100),
    ("21001231", 2100), ("21010101", 2100),
    # base 1970 and the extremes of four-digit years
    ("19700101", 1970), ("19991231", 1970), ("20380119", 1970),
    ("20240107", 1970), ("00010101", 1), ("00010301", 1),
    ("99991231", 1), ("99991231", 1970),
]

# Dates before their base year count from 1 January of their own year.
BEFORE_BASE = [
    ("20231231", 2024), ("20240301", 2025), ("19000301", 2000),
    ("20000301", 2024),
]

# Day numbers far past four-digit years: 400-year cycles plus datetime for
# the remainder. A cycle is a whole number of weeks, so the remainder's
# weekday is the weekday.
HUGE = [(INT_MAX, 1970), (INT_MAX, 1), (3652060, 1), (CYCLE_DAYS * 5000, 2000)]


def parse(text):
    return dt.date(int(text[0:4]), int(text[4:6]), int(text[6:8]))


def day_number(day, base):
    return (day - dt.date(base, 1, 1)).days + 1


def huge_date(days, base):
    cycles, rest = divmod(days - 1, CYCLE_DAYS)
    day = dt.date(base, 1, 1) + dt.timedelta(days=rest)
    return "%d%02d%02d" % (day.year + 400 * cycles, day.month, day.day), day.isoweekday()


print("// date text, base year, day number, weekday (1 Monday .. 7 Sunday)")
for text, base in FORWARD:
    day = parse(text)
    print('    {"%s", %d, %d, %d},' % (text, base, day_number(day, base), day.isoweekday()))

print("// date text, base year, day number within its own year")
for text, base in BEFORE_BASE:
    day = parse(text)
    assert day.year < base
    print('    {"%s", %d, %d},' % (text, base, day.timetuple().tm_yday))

assert CYCLE_DAYS % 7 == 0
print("// day number, base year, date text, weekday")
for days, base in HUGE:
    print('    {%d, %d, "%s", %d},' % ((days, base) + huge_date(days, base)))

# Seconds since local midnight in fixed-offset POSIX zones (no daylight time).
ZONES = [("UTC0", 0), ("EST5", -5), ("JST-9", 9)]
MOMENTS = [
    dt.datetime(2024, 1, 7, 12, 34, 56, tzinfo=dt.timezone.utc),
    dt.datetime(2024, 1, 7, 3, 0, 0, tzinfo=dt.timezone.utc),
    dt.datetime(1970, 1, 1, 0, 0, 0, tzinfo=dt.timezone.utc),
]
print("// TZ, seconds since 1970, seconds since local midnight")
for moment in MOMENTS:
    for zone, hours in ZONES:
        local = moment.astimezone(dt.timezone(dt.timedelta(hours=hours)))
        midnight = local.replace(hour=0, minute=0, second=0)
        print('    {"%s", %d, %d},' % (zone, int(moment.timestamp()),
                                        int((local - midnight).total_seconds())))
