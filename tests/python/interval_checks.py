"""Checks shared by the tests of the interval (Rosi) semantics."""

import math
import struct


def check_intervals_converge(history, robustness, where):
    """`history` maps each time to its reported intervals in order, `robustness` each final time to its
    robustness: every interval for a final time contains it, successive intervals never widen, and the
    last one is the point interval of exactly that value, signed zero included. `where` describes the case
    in failure messages."""
    for t, r in robustness.items():
        if math.isnan(r):
            continue
        assert t in history, f"Rosi never reported the final time {t}: {where}"
        reports = history[t]
        for lo, hi in reports:
            assert lo <= r <= hi, f"({lo}, {hi}) misses {r} at {t}: {where}"
        for (lo1, hi1), (lo2, hi2) in zip(reports, reports[1:]):
            assert lo1 <= lo2 and hi2 <= hi1, f"widened at {t}: {reports}: {where}"
        assert is_point_of(reports[-1], r), f"last report at {t} is {reports[-1]}, not {r}: {where}"


def same_bits(a, b):
    """Whether two floats are the same value, telling -0.0 from 0.0 (and a NaN from a number)."""
    return struct.pack("<d", a) == struct.pack("<d", b)


def is_point_of(interval, r):
    """Whether `interval` is the point interval (r, r), bit for bit."""
    return same_bits(interval[0], r) and same_bits(interval[1], r)
