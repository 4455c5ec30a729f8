import numpy as np
import pytest

import kestrune as k
from oracles import ellipsoid_matrix


@pytest.mark.parametrize("az, dip, want", [
    (90, 0, [1, 0, 0]),
    (0, 0, [0, 1, 0]),
    (30, 20, [0.469846310, 0.813797681, 0.342020143]),
])
def test_direction(az, dip, want):
    np.testing.assert_allclose(k.Direction(az, dip), want, atol=5e-10)


def test_direction_is_first_row_of_rotation():
    for az, dip in [(12, 34), (-70, 5), (200, -45)]:
        np.testing.assert_allclose(k.Direction(az, dip), ellipsoid_matrix(1, 1, 1, az, dip, 0)[0], atol=1e-15)


def test_rotation():
    np.testing.assert_allclose(k.Rotation(90, 0).matrix(), np.eye(3), atol=1e-15)
    r = k.Rotation(30, 20, 10)
    np.testing.assert_allclose(r.matrix(), [
        [0.469846310, 0.813797681, 0.342020143],
        [-0.882564119, 0.440969611, 0.163175911],
        [-0.018028311, -0.378522306, 0.925416578]], atol=5e-10)
    np.testing.assert_allclose(r.inv_matrix(), r.matrix().T, atol=1e-14)


def test_sort_matrix3d_is_stable():
    T = np.array([[0.0, 2, 0], [1, 0, 0], [0, 0, 1]])
    np.testing.assert_array_equal(k.sort_matrix3d(T, orthogonalize=False), [[1, 0, 0], [0, 0, 1], [0, 2, 0]])


@pytest.mark.parametrize("T, flag, want", [
    (-np.eye(3), True, np.eye(3)),
    (-np.eye(3), False, -np.eye(3)),
    ([[1.0, 0, 0], [0, 0, 1], [0, -1, 0]], True, [[1, 0, 0], [0, 0, 1], [0, 1, 0]]),
    ([[2.0, 0, 0], [1, 3, 0], [0, 0, 5]], True, [[2, 0, 0], [0, 3, 0], [0, 0, 5]]),
])
def test_orthogonolize_axes(T, flag, want):
    np.testing.assert_allclose(k.orthogonolize_axes(np.array(T), sort=flag), want, atol=1e-15)


def test_orthogonolize_axes_gives_orthogonal_rows():
    rng = np.random.default_rng(5)
    T = rng.normal(size=(3, 3))
    out = k.orthogonolize_axes(T, False)
    gram = out @ out.T
    np.testing.assert_allclose(gram - np.diag(np.diag(gram)), 0, atol=1e-12)
    np.testing.assert_allclose(out[0], T[0])


def test_extract_identity():
    i = k.extract_ellipsoid_info(np.eye(3))
    assert [i.r1(), i.r2(), i.r3(), i.azimuth(), i.dip(), i.rake()] == pytest.approx([1, 1, 1, 90, 0, 0])


def test_extract_worked_example():
    i = k.extract_ellipsoid_info(ellipsoid_matrix(100, 50, 10, 30, 20, 10))
    assert [i.r1(), i.r2(), i.r3(), i.azimuth(), i.dip(), i.rake()] == pytest.approx([100, 50, 10, 30, 20, 10])


@pytest.mark.parametrize("args", [(100, 50, 10, 30, 20, 10), (8, 4, 1, 150, -30, 60), (3, 2, 1, 300, 10, -20),
                                  (1, 5, 2, 45, 45, 45), (9, 2, 4, 0, 0, 0), (10, 30, 50, 45, 30, 30)])
def test_extract_round_trip(args):
    # Whatever the handedness of the sorted, sign-corrected rows, the values
    # read back rebuild the same scaled distances.
    A = ellipsoid_matrix(*args)
    i = k.extract_ellipsoid_info(A)
    assert [i.r1(), i.r2(), i.r3()] == pytest.approx(sorted(args[:3], reverse=True))
    rebuilt = ellipsoid_matrix(i.r1(), i.r2(), i.r3(), i.azimuth(), i.dip(), i.rake())
    lags = np.random.default_rng(0).normal(size=(100, 3))
    np.testing.assert_allclose(np.linalg.norm(lags @ rebuilt.T, axis=1), np.linalg.norm(lags @ A.T, axis=1))


def test_extract_left_handed_frame_example():
    # The sign rule turns the mid axis alone here, leaving a left-handed frame;
    # the angles are read once that axis is turned back, so they are the
    # ones the ellipsoid was built with.
    assert np.linalg.det(k.sort_matrix3d(k.Ellipsoid(2, 2, 1, 10, 20, 30).matrix(), True)) < 0
    i = k.extract_ellipsoid_info(k.Ellipsoid(2, 2, 1, 10, 20, 30).matrix())
    assert [i.r1(), i.r2(), i.r3(), i.azimuth(), i.dip(), i.rake()] == pytest.approx([2, 2, 1, 10, 20, 30])
