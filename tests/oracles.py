"""Oracles shared by several test files: numpy re-derivations of the random
stream and of the anisotropy matrix, written from their definitions and not
from the library's code, so that a fault in either shows as a mismatch."""
import numpy as np


def raw_draws(seed, n):
    """The raw 32-bit stream of std::mt19937(seed), from numpy's MT19937."""
    return np.random.RandomState(seed % 2**32).randint(0, 2**32, size=n, dtype=np.uint64).astype(np.float64)


def uniforms(seed, n):
    """U values built from pairs of raw draws, low word first."""
    raw = raw_draws(seed, 2 * n)
    return (raw[0::2] + raw[1::2] * 2.0**32) / 2.0**64


def box_corners(lo, hi):
    """The eight corners of the box [lo, hi] as an (8, 3) array, x slowest, lower first."""
    return np.array([[x, y, z] for x in (lo[0], hi[0]) for y in (lo[1], hi[1]) for z in (lo[2], hi[2])], float)


def ellipsoid_matrix(r1, r2, r3, azimuth, dip, rake):
    """The anisotropy matrix written out from its definition, as an oracle."""
    a1, a2, a3 = np.radians([90.0 - azimuth, -dip, rake])
    c, s = np.cos, np.sin
    rz = np.array([[c(a1), s(a1), 0], [-s(a1), c(a1), 0], [0, 0, 1]])
    ry = np.array([[c(a2), 0, -s(a2)], [0, 1, 0], [s(a2), 0, c(a2)]])
    rx = np.array([[1, 0, 0], [0, c(a3), s(a3)], [0, -s(a3), c(a3)]])
    ranges = np.array([r if r > 1e-30 else 1.0 for r in (r1, r2, r3)])
    return np.diag(1.0 / ranges) @ (rx @ ry @ rz)
