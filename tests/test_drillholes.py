import numpy as np
import pytest

import kestrune as k
from oracles import ellipsoid_matrix, uniforms

QUARTER_TURN = np.array([[0.0, -1, 0], [1, 0, 0], [0, 0, 1]])  # (x, y, z) -> (-y, x, z)


def drillholes_oracle(seed, l1, l2, n, az, dip, length, dist, counts, inv_deformation):
    """Seven U per hole, in the documented order, from numpy's MT19937."""
    u = uniforms(seed, 7 * n).reshape(n, 7) if n > 0 else np.zeros((0, 7))
    points, ids = [], []
    for h, (ux, uy, uz, ua, ub, ul, uc) in enumerate(u):
        collar = np.array([ux * l1, uy * l2, dist[0] + uz * dist[1]])
        a = np.radians(az[0] + ua * (az[1] - az[0]))
        b = np.radians(dip[0] + ub * (dip[1] - dip[0]))
        d = np.array([np.sin(a) * np.cos(b), np.cos(a) * np.cos(b), np.sin(b)])
        hole_length = length[0] + ul * (length[1] - length[0])
        c = int(counts[0] + uc * (counts[1] - counts[0]))
        for j in range(c):
            points.append(inv_deformation @ (collar + j * (hole_length / c) * d))
            ids.append(h)
    return np.array(points).reshape(-1, 3), ids


CASES = [
    # seed, l1, l2, n, azimuth, dip, length, dist_to_bottom, samples, (ranges, angles) or None
    (121415, 100.0, 50.0, 12, (0, 360), (-90, -30), (10, 80), (5, 20), (3, 9), None),
    (7, 30.0, 300.0, 9, (20, 40), (10, -10), (5, 5), (0, 0), (-3, 4), ((1, 1, 1), (90, 0, 0))),
    (2**31 - 1, 10.0, 10.0, 6, (-50, 50), (0, 90), (1, 30), (100, -10), (1, 12), ((2, 0.5, 3), (30, 20, 10))),
]


@pytest.mark.parametrize("case", CASES)
def test_matches_the_uniform_stream(case):
    seed, l1, l2, n, az, dip, length, dist, counts, deformation = case
    kwargs = {}
    if deformation is None:
        inv = QUARTER_TURN
    else:
        kwargs["deformation"] = k.Ellipsoid(*deformation[0], *deformation[1])
        inv = np.linalg.inv(ellipsoid_matrix(*deformation[0], *deformation[1]))
    points, ids = k.create_random_drillholes(l1, l2, n, *az, *dip, *length, *dist, *counts, seed=seed, **kwargs)
    expected_points, expected_ids = drillholes_oracle(seed, l1, l2, n, az, dip, length, dist, counts, inv)
    assert ids == expected_ids
    np.testing.assert_allclose(np.array(points).reshape(-1, 3), expected_points, rtol=1e-12, atol=1e-10)


def test_default_seed_and_repeatability():
    args = (100.0, 100.0, 5, 0.0, 360.0, -90.0, 0.0, 10.0, 20.0, 0.0, 10.0, 2, 6)
    first, again = k.create_random_drillholes(*args), k.create_random_drillholes(*args, seed=121415)
    assert first[1] == again[1]
    np.testing.assert_array_equal(np.array(first[0]), np.array(again[0]))
    other = k.create_random_drillholes(*args, seed=1)
    assert not np.array_equal(np.array(other[0])[:1], np.array(first[0])[:1])


def test_vertical_holes_are_sampled_from_the_collar():
    identity = k.Ellipsoid(1, 1, 1, 90, 0, 0)
    points, ids = k.create_random_drillholes(20.0, 20.0, 3, 0.0, 360.0, 90.0, 90.0, 10.0, 10.0, 0.0, 5.0, 5, 5,
                                             deformation=identity, seed=3)
    assert ids == [0] * 5 + [1] * 5 + [2] * 5
    points = np.array(points).reshape(3, 5, 3)
    for hole in points:
        np.testing.assert_allclose(hole - hole[0], [[0, 0, z] for z in (0, 2, 4, 6, 8)], atol=1e-12)
        assert 0 <= hole[0, 0] < 20 and 0 <= hole[0, 1] < 20 and 0 <= hole[0, 2] < 5


def test_default_deformation_is_a_quarter_turn():
    points, _ = k.create_random_drillholes(30.0, 7.0, 40, 0.0, 0.0, 90.0, 90.0, 1.0, 1.0, 0.0, 1.0, 1, 1)
    collars = np.array(points)
    assert np.all((collars[:, 0] > -7) & (collars[:, 0] <= 1e-12))
    assert np.all((collars[:, 1] >= -1e-12) & (collars[:, 1] < 30))


@pytest.mark.parametrize("n", [0, -4])
def test_no_drillholes(n):
    assert k.create_random_drillholes(1.0, 1.0, n, 0, 1, 0, 1, 1, 2, 0, 1, 1, 5) == ([], [])


def test_extreme_sample_count_bounds_stay_defined():
    # The bounds' difference overflows 32 bits; the count still lies between them.
    _, ids = k.create_random_drillholes(1.0, 1.0, 20, 0, 1, 0, 1, 1, 2, 0, 1, -(2**31), 3, seed=11)
    counts = np.bincount(ids, minlength=20) if ids else np.zeros(20)
    assert counts.max() <= 2
    u = uniforms(11, 140).reshape(20, 7)[:, 6]
    expected = [max(int(-(2**31) + x * (3 + 2**31)), 0) for x in u]
    np.testing.assert_array_equal(counts, expected)
