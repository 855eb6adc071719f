"""The console envelope's release speeds, simulated tick by tick.

The hardware releases at one of 32 speeds (a shift value); the plug-in picks the
speed whose full course (0x7FFF down to 0) lasts nearest, on a log scale, to the
time a preset asks for. The generator writes that real duration into the
documents, so a preset's stated release is what the voice really does.
"""

import math

RATE = 44100.0


def _up(value, shift):
    return value << max(0, 11 - shift)


def _period(shift):
    return 1 << max(0, shift - 11)


def release_ticks(shift, exponential):
    level = 0x7FFF
    total = 0
    while level > 0:
        step = _up(-8, shift)
        if exponential:
            step = (step * level) >> 15  # arithmetic shift: never rounds to 0
        total += _period(shift)
        level = max(0, min(0x7FFF, level + step))
    return total


_TABLE = {}


def release_table(exponential):
    if exponential not in _TABLE:
        _TABLE[exponential] = [math.log(max(release_ticks(s, exponential), 1)) for s in range(32)]
    return _TABLE[exponential]


def release_shift(ms, exponential):
    target = math.log(max(ms * RATE / 1000.0, 1.0))
    table = release_table(exponential)
    best, best_d = 0, float("inf")
    for i, entry in enumerate(table):
        d = abs(entry - target)
        if d < best_d:
            best, best_d = i, d
    return best


def release_ms(shift, exponential):
    return math.exp(release_table(exponential)[shift]) * 1000.0 / RATE


def snapped_release_ms(ms, exponential):
    """The duration of the speed that ms selects, in whole milliseconds (rounded
    so that it still selects the same speed)."""
    shift = release_shift(ms, exponential)
    for candidate in (round(release_ms(shift, exponential)), math.ceil(release_ms(shift, exponential))):
        if release_shift(candidate, exponential) == shift:
            return float(candidate)
    return round(release_ms(shift, exponential), 3)


if __name__ == "__main__":
    for exp in (False, True):
        print("exponential" if exp else "linear")
        for s in range(32):
            print(f"  shift {s:2d}: {release_ms(s, exp):10.2f} ms")
