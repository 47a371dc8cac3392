#!/usr/bin/env python3
"""Writes the seed corpus in fuzz/corpus/ from readable descriptions.

The byte layouts are those read by the targets (see the comment at the top
of each fuzz_*.cpp and fuzz::element / fuzz::parameter in common.h). Run it
from anywhere; it rewrites every seed it knows and leaves other files alone.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

NAN, NEG_NAN, SNAN, INF, NEG_INF = 200, 201, 202, 203, 204
DBL_MAX, NEG_ZERO, HUGE = 205, 208, 209


def grid(v):
    """Element tag for v on the 1/8 grid, -12.5 .. 12.375."""
    tag = round(v * 8) + 100
    assert 0 <= tag < 200 and (tag - 100) / 8 == v, v
    return tag


def elements(values):
    out = bytearray()
    for v in values:
        if isinstance(v, bytes):  # a tag already (specials)
            out += v
        elif isinstance(v, float) and v != v:
            out.append(NAN)
        else:
            out.append(grid(v))
    return bytes(out)


def raw(value):
    return bytes([248]) + struct.pack("<d", value)


def sp(tag):
    return bytes([tag])


def near(ulps):
    """The element before, moved by ulps units in the last place (1..8 either way)."""
    assert 1 <= abs(ulps) <= 8
    return bytes([220 - ulps if ulps < 0 else 219 + ulps])


def scaled(mantissa, scale):
    """mantissa * 2^(scale * 70 - 240), for -128 <= mantissa < 128, 0 <= scale < 12."""
    return bytes([228 + scale, mantissa + 128])


def sort_seed(indexed, size, lo, hi, mode_tag, n_tag, values, order=False,
              stride=1, offset=0, nkeys=None):
    flags = (1 if indexed else 0) | (2 if order else 0)
    out = struct.pack("<BHHHBB", flags, size - 1, lo, hi, mode_tag, n_tag)
    if indexed:
        out += struct.pack("<HHH", stride, offset, (nkeys or size) - 1)
    return out + elements(values)


def lts_seed(n, t_tag, values):
    assert -3 <= n <= 246
    return bytes([n + 3, t_tag]) + elements(values)


def smooth_seed(nrow, ncol, sigma_tag, spatial_tag, pixels, trimmed=False,
                trim_tag=0, vectorised=False, via_c=False, threads=1, stop=None,
                kernel="chosen"):
    kernels = ["chosen", "literal", "exact_keyed", "vector"]
    flags = ((1 if trimmed else 0) | (2 if vectorised else 0) | (4 if via_c else 0)
             | ((threads - 1) << 3) | (0x20 if stop is not None else 0)
             | (kernels.index(kernel) << 6))
    out = bytes([flags, nrow, ncol, sigma_tag, spatial_tag])
    if trimmed:
        out += bytes([trim_tag])
    if stop is not None:
        out += bytes([stop - 1])  # row stop, for stop <= nrow
    assert len(pixels) == nrow * ncol
    return out + elements(pixels)


def joint_seed(channels, nrow, ncol, sigma_tag, spatial_tag, tol_tag, colours,
               alpha=None, trimmed=False, trim_tag=0, clamp=False, threads=1,
               form="gathered"):
    forms = ["gathered", "scalar", "literal", "stopped"]
    flags = ((1 if trimmed else 0) | (2 if alpha is not None else 0)
             | (4 if clamp else 0) | ((threads - 1) << 3) | (forms.index(form) << 5))
    out = bytes([flags, channels, nrow, ncol, sigma_tag, spatial_tag])
    if trimmed:
        out += bytes([trim_tag])
    out += bytes([tol_tag])
    assert len(colours) == nrow * ncol * max(channels, 1)
    out += elements(colours)
    if alpha is not None:
        assert len(alpha) == nrow * ncol
        # alpha tags: below 96 transparent, below 192 opaque.
        out += bytes([0 if a == 0 else 100 for a in alpha])
    return out


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def ramp(n, step=0.5, start=-3.0):
    return [((start + i * step + 12.5) % 24.875) - 12.5 for i in range(n)]


def main():
    ties = [1, 2, 1, 0.5, 2, -1, 1, 0, 3, 2, 1, 0.5] * 3
    # mode tag t gives mode t % 20 - 3: 4 is full, 5 is halves, 7 quarters.
    write("sort", "full-ties", sort_seed(False, 36, 0, 35, 4, 0, ties))
    write("sort", "partial-halves-nan",
          sort_seed(False, 40, 3, 37, 5, 3,
                    ramp(12) + [float("nan"), sp(INF), sp(NEG_INF), sp(NEG_ZERO), 0]
                    + ties[:23]))
    write("sort", "indexed-repeats",
          sort_seed(True, 30, 2, 29, 4, 0, [2, 1, float("nan"), 0, 1, -4, 2, 9, 1, 3],
                    stride=3, offset=1, nkeys=10))
    write("sort", "indexed-partial-quarters",
          sort_seed(True, 64, 0, 63, 7, 0,
                    [v if i % 9 else float("nan") for i, v in enumerate(ramp(64, 1.5))],
                    order=True, stride=7, offset=5, nkeys=64))
    write("sort", "raw-payloads",
          sort_seed(False, 8, 7, 0, 4, 0,
                    [sp(SNAN), sp(NEG_NAN), sp(DBL_MAX), raw(1e-310), 1, 1, sp(HUGE), -2],
                    order=True))

    # t tag below 64 gives t = tag - 8; 64 + 7 gives t = n - 1.
    write("lts", "outlier", lts_seed(9, 8 + 2, [1, 1.5, 2, 1, 12, 1.5, 2, 1, -9]))
    write("lts", "nans-within-t",
          lts_seed(25, 8 + 6, [float("nan") if i % 9 == 4 else v
                               for i, v in enumerate(ramp(25, 0.75))]))
    write("lts", "nans-beyond-t",
          lts_seed(12, 8 + 2, [float("nan"), 1, float("nan"), 2, 3, float("nan"),
                               1, 1, 2, 0, sp(INF), sp(NEG_INF)]))
    write("lts", "one-kept", lts_seed(40, 64 + 7, ties + [5, 5, 5, 5]))
    big = []
    for i in range(30):
        big.append(scaled(3, 8) if i % 3 == 0 else near((i % 7) - 3 or 4))
    write("lts", "near-ties-large", lts_seed(30, 8 + 9, big))
    small = []
    for i in range(40):
        small.append(scaled(-5 + i % 4, 3) if i % 5 == 0 else near(1 + i % 8))
    write("lts", "near-ties-small", lts_seed(40, 8 + 13, small))
    write("lts", "empty", lts_seed(0, 8, []))
    write("lts", "negative-n", lts_seed(-2, 9, []))

    # sigma tag s gives s / 32, spatial tag s gives s / 64, trim tag s / 128.
    five = [0, 0, 1, 1, 1, 0, 0.5, 1, 1, 2, 0, 0, 1, 1.5, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1]
    write("smooth", "plain-radius-one", smooth_seed(5, 5, 32, 13, five))
    spiked = list(five)
    spiked[12] = float("nan")
    spiked[0] = sp(INF)
    write("smooth", "plain-non-numbers", smooth_seed(5, 5, 32, 13, spiked))
    six = [(i * 7 % 11) / 4 for i in range(36)]
    six[8] = 12
    write("smooth", "trimmed-threads", smooth_seed(6, 6, 16, 22, six, trimmed=True,
                                                    trim_tag=32, threads=4))
    six_nan = list(six)
    six_nan[20] = float("nan")
    write("smooth", "trimmed-nan-vectorised",
          smooth_seed(6, 6, 24, 11, six_nan, trimmed=True, trim_tag=32, vectorised=True,
                      threads=2))
    write("smooth", "entry-stopped",
          smooth_seed(3, 4, 32, 20, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], via_c=True,
                      stop=2))
    write("smooth", "entry-trimmed-all",
          smooth_seed(4, 3, 40, 30, ramp(12), trimmed=True, trim_tag=212, via_c=True))
    write("smooth", "empty-windows", smooth_seed(2, 3, 8, 130, [0.5, -2, 3, 1, 0, 9],
                                                 vectorised=True))
    # spatial tag 174: 1073741823, the largest radius whose side an int holds.
    write("smooth", "entry-radius-too-large", smooth_seed(1, 1, 32, 174, [1], via_c=True))
    write("smooth", "entry-window-too-large",
          smooth_seed(1, 1, 32, 174, [1], trimmed=True, trim_tag=10, via_c=True))
    write("smooth", "bad-spatial", smooth_seed(3, 3, 32, 160, [1] * 9))
    write("smooth", "bad-trim", smooth_seed(2, 2, 32, 40, [1] * 4, trimmed=True,
                                            trim_tag=160))
    write("smooth", "no-columns", smooth_seed(4, 0, 32, 20, [], via_c=True))
    wide = ramp(24 * 3, 0.375)
    wide[40] = sp(HUGE)
    write("smooth", "vector-kernel-huge", smooth_seed(3, 24, 12, 5, wide, kernel="vector",
                                                      threads=3))
    write("smooth", "literal-kernel-trimmed",
          smooth_seed(4, 4, 20, 40, ramp(16, 1.25), trimmed=True, trim_tag=40,
                      kernel="literal"))
    write("smooth", "keyed-kernel-stopped",
          smooth_seed(5, 4, 6, 25, ramp(20, 0.125), kernel="exact_keyed", stop=3))

    # Colour pictures: tol tag s gives s / 1024.
    rgb = [((i * 5) % 13) / 8 for i in range(6 * 5 * 3)]
    write("joint", "rgb-radius-one", joint_seed(3, 6, 5, 16, 13, 10, rgb))
    write("joint", "rgba-trimmed-clamped",
          joint_seed(3, 6, 5, 16, 22, 2, rgb, alpha=[i % 4 for i in range(30)], trimmed=True,
                     trim_tag=40, clamp=True, threads=3))
    four = ramp(5 * 4 * 4, 0.625)
    four[17] = float("nan")
    write("joint", "four-channels-literal", joint_seed(4, 5, 4, 24, 20, 10, four,
                                                       form="literal"))
    write("joint", "two-channels-scalar-stopped",
          joint_seed(2, 4, 4, 8, 20, 0, ramp(32, 0.25), form="stopped", threads=2))
    write("joint", "grey-empty-windows", joint_seed(1, 2, 3, 32, 130, 10, ramp(6)))
    write("joint", "no-channels", joint_seed(0, 2, 2, 32, 20, 10, [0] * 4))
    write("joint", "five-channels", joint_seed(5, 1, 1, 32, 20, 10, [1] * 5))


if __name__ == "__main__":
    main()
