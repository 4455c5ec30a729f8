import numpy as np
import pytest

import kestrune as k
from oracles import ellipsoid_matrix, raw_draws, uniforms


def radical_inverse(i, base):
    f, value = 1.0 / base, 0.0
    step = f
    while i > 0:
        value += (i % base) * step
        step *= f
        i //= base
    return value


def halton(i):
    if i <= 0:
        return np.array([1.0, 0.0, 0.0])
    h, z = radical_inverse(i, 2), radical_inverse(i, 3)
    r = np.sqrt(1 - z * z)
    return np.array([r * np.cos(2 * np.pi * h), r * np.sin(2 * np.pi * h), z])


def random_rotation(seed):
    u1, u2, u3 = uniforms(seed, 3)
    return ellipsoid_matrix(1, 1, 1, 360 * u1, -90 * u2, 360 * u3)


def sphere_oracle(size, seed):
    first = [halton(seed + i) for i in range(size)]
    second = [-halton(seed + size + i) for i in range(size)]
    return np.array(first + second).reshape(-1, 3) @ random_rotation(seed).T


@pytest.mark.parametrize("size, seed", [(1, 0), (7, 3), (50, 12345), (5, -2), (20, 2**33 + 5)])
def test_semisphere_against_oracle(size, seed):
    got = np.array(k.generate_random_semisphere(size, seed))
    want = np.array([halton(seed + i) for i in range(size)]) @ random_rotation(seed).T
    np.testing.assert_allclose(got, want, atol=1e-12)


@pytest.mark.parametrize("size, seed", [(1, 0), (9, 4), (40, 777)])
def test_sphere_against_oracle(size, seed):
    got = np.array(k.generate_random_sphere(size, seed))
    np.testing.assert_allclose(got, sphere_oracle(size, seed), atol=1e-12)
    np.testing.assert_allclose(np.linalg.norm(got, axis=1), 1.0, rtol=1e-12)
    np.testing.assert_array_equal(got[:size], np.array(k.generate_random_semisphere(size, seed)))


def test_semisphere_lies_in_one_half_space():
    pts = np.array(k.generate_random_semisphere(500, 21))
    normal = random_rotation(21) @ np.array([0.0, 0.0, 1.0])
    assert (pts @ normal).min() >= -1e-12


def test_negative_seed_repeats_the_first_point():
    pts = np.array(k.generate_random_semisphere(4, -2))
    np.testing.assert_allclose(pts[0], pts[1])
    np.testing.assert_allclose(pts[1], pts[2])


def test_empty_and_negative_sizes():
    assert k.generate_random_sphere(0, 5) == []
    assert k.generate_random_semisphere(0) == []
    with pytest.raises(ValueError):
        k.generate_random_semisphere(-1, 0)


def rotations_oracle(n_rays, seed, tol):
    r = int(raw_draws(seed, 1)[0])
    P = sphere_oracle(n_rays, r)
    rows = []
    for a in range(len(P)):
        e = P[a] / np.linalg.norm(P[a])
        for b in range(a + 1, len(P)):
            t = e @ P[b]
            if abs(t) < tol:
                u = P[b] / np.linalg.norm(P[b]) - t * e
                rows.append(np.array([e, u, np.cross(e, u)]))
    return rows


def assert_same_matrices(got, want, atol=1e-9):
    """The same matrices in any order: each of got matched to its own nearest of want. (Rounding both to a
    number of digits and sorting would let a value on a rounding boundary decide.)"""
    remaining = [np.asarray(m) for m in want]
    assert len(got) == len(remaining)
    for m in got:
        errors = [np.abs(w - m).max() for w in remaining]
        nearest = int(np.argmin(errors))
        assert errors[nearest] < atol, m
        remaining.pop(nearest)


@pytest.mark.parametrize("n_rays, seed, tol", [(10, 3, 0.2), (25, 99, 0.05)])
def test_rotations_against_oracle(n_rays, seed, tol):
    got = k.generate_rotations(n_rays, seed, tol)
    want = rotations_oracle(n_rays, seed, tol)
    assert len(got) == len(want) > 0
    # Shuffled: the same set of rotations in another order.
    assert_same_matrices(got, want)
    for m in got:
        assert m.shape == (3, 3)
        assert abs(m[0] @ m[1]) < 1e-12
    again = k.generate_rotations(n_rays, seed, tol)
    for a, b in zip(got, again):
        np.testing.assert_array_equal(a, b)


def test_rotations_tolerance_bounds():
    assert k.generate_rotations(20, 1, 0.0) == []
    assert len(k.generate_rotations(6, 1, 1.5)) == 12 * 11 // 2


def test_ellipsoids_against_oracle():
    # Per rotation (in generate_rotations' order) one raw draw seeds a sphere
    # of scale directions q, and each q takes one U for its length l: the
    # rows of the rotation divided by l * q, then put in canonical form.
    n_rays, n_scales, seed, tol, lo, hi = 8, 3, 5, 0.3, 2.0, 9.0
    rotations = k.generate_rotations(n_rays, seed, tol)
    raw, used, want = raw_draws(seed, 10000), 0, []
    for rotation in rotations:
        r = int(raw[used])
        used += 1
        for q in sphere_oracle(n_scales, r):
            length = (raw[used] + raw[used + 1] * 2.0**32) / 2.0**64 * (hi - lo) + lo
            used += 2
            want.append(k.sort_matrix3d(rotation / (length * q)[:, None], True))
    got = [e.matrix() for e in k.generate_ellipsoids(lo, hi, n_rays, n_scales, seed, tol)]
    assert len(got) == len(want) == 2 * n_scales * len(rotations) > 0
    # Shuffled at the end: the same matrices in another order. Rows can be
    # long (a small component of q), so each is matched to relative precision.
    remaining = np.array(want)
    for m in got:
        error = np.abs(remaining - m).max(axis=(1, 2)) / np.abs(m).max()
        assert error.min() < 1e-9
        remaining = np.delete(remaining, error.argmin(), axis=0)


def test_ellipsoids_count_and_shape():
    rots = k.generate_rotations(8, 5, 0.3)
    ells = k.generate_ellipsoids(1.0, 10.0, 8, 2, 5, 0.3)
    assert len(ells) == len(rots) * 2 * 2
    for e in ells:
        norms = np.linalg.norm(e.matrix(), axis=1)
        assert norms[0] <= norms[1] <= norms[2]
        np.testing.assert_allclose(e.matrix() @ e.inv_matrix(), np.eye(3), atol=1e-9)
    again = k.generate_ellipsoids(1.0, 10.0, 8, 2, 5, 0.3)
    assert [str(e) for e in ells] == [str(e) for e in again]
