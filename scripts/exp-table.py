#!/usr/bin/env python3
"""Prints the table of src/smoothing/libm-exp-avx2.cpp: for i = 0 .. 127,
the tail (2^(i/128) - T) / T and the bits of T, 2^(i/128) rounded to the
nearest double, less i << 45. Needs python3-mpmath."""
import struct

import mpmath

mpmath.mp.prec = 200


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


for i in range(128):
    exact = mpmath.power(2, mpmath.mpf(i) / 128)
    t = float(exact)
    tail = float((exact - t) / t)
    print("    0x%016x, 0x%016x," % (bits(tail), (bits(t) - (i << 45)) % 2**64))
