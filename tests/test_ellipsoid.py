import numpy as np
import pytest

import kestrune as k
from oracles import ellipsoid_matrix, uniforms

WORKED = np.array([
    [0.004698463, 0.008137977, 0.003420201],
    [-0.017651282, 0.008819392, 0.003263518],
    [-0.001802831, -0.037852231, 0.092541658],
])

ELLIPSOIDS = [
    (100, 50, 10, 30, 20, 10),
    (2, 1, 1, 0, 0, 0),
    (5, 3, 1, -40, 75, 120),
    (1, 1, 1, 90, 0, 0),
    (30, 30, 2, 200, -10, 45),
]


def test_worked_example():
    e = k.Ellipsoid(100, 50, 10, 30, 20, 10)
    np.testing.assert_allclose(e.matrix(), WORKED, atol=5e-10)
    np.testing.assert_allclose(e.forward(np.array([10.0, 20.0, 5.0])),
                               [0.226845174, 0.016192611, -0.312364635], atol=5e-10)


@pytest.mark.parametrize("args", ELLIPSOIDS)
def test_matrix_matches_definition_and_inverse(args):
    e = k.Ellipsoid(*args)
    np.testing.assert_allclose(e.matrix(), ellipsoid_matrix(*args), rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(e.matrix() @ e.inv_matrix(), np.eye(3), atol=1e-12)


def test_there_is_no_default_constructor():
    with pytest.raises(TypeError):
        k.Ellipsoid()


def test_constructors_agree():
    e = k.Ellipsoid(100, 50, 10, 30, 20, 10)
    same = [
        k.Ellipsoid(e.matrix()),
        k.Ellipsoid(np.array([100.0, 50, 10]), np.array([30.0, 20, 10])),
        k.Ellipsoid([100, 50, 10], [30, 20, 10]),
        k.Ellipsoid(ellipsoid_info=e.info()),
        k.Ellipsoid(r1=100, r2=50, r3=10, azimuth=30, dip=20, rake=10),
    ]
    for other in same:
        np.testing.assert_allclose(other.matrix(), e.matrix(), rtol=1e-12)
        assert str(other) == str(e)


def test_identity():
    for e in (k.Ellipsoid(1, 1, 1, 90, 0, 0), k.Ellipsoid(np.eye(3))):
        np.testing.assert_allclose(e.matrix(), np.eye(3), atol=1e-15)
        np.testing.assert_allclose(e.inv_matrix(), np.eye(3), atol=1e-15)


def test_forward_backward_axis_example():
    e = k.Ellipsoid(2, 1, 1, 0, 0, 0)
    np.testing.assert_allclose(e.forward(np.array([0.0, 2.0, 0.0])), [1, 0, 0], atol=1e-15)
    np.testing.assert_allclose(e.backward(np.array([1.0, 0.0, 0.0])), [0, 2, 0], atol=1e-15)
    v = e.forward(np.array([0.0, 2.0, 0.0]))
    assert v.shape == (3,) and v.dtype == np.float64


@pytest.mark.parametrize("bad_range", [0.0, -5.0, 1e-31])
def test_tiny_or_negative_range_counts_as_one(bad_range):
    np.testing.assert_array_equal(k.Ellipsoid(bad_range, 3, 2, 10, 20, 30).matrix(),
                                  k.Ellipsoid(1, 3, 2, 10, 20, 30).matrix())


def test_text_form():
    assert str(k.Ellipsoid(100, 50, 10, 30, 20, 10)) == (
        "{r1: 100.000000, r2: 50.000000, r3: 10.000000, "
        "azimuth: 30.000000, dip: 20.000000, rake: 10.000000} ")


def test_text_form_of_huge_ranges_is_whole():
    i = k.Ellipsoid(1e150, 2e149, 3e148, 90, 0, 0).info()
    values = (i.r1(), i.r2(), i.r3(), i.azimuth(), i.dip(), i.rake())
    assert str(k.Ellipsoid(1e150, 2e149, 3e148, 90, 0, 0)) == (
        "{r1: %f, r2: %f, r3: %f, azimuth: %f, dip: %f, rake: %f} " % values)


def test_info_vertical_major_axis():
    i = k.Ellipsoid(10, 20, 30, 0, 0, 0).info()
    assert (i.r1(), i.r2(), i.r3()) == pytest.approx((30, 20, 10))
    assert (i.azimuth(), i.dip(), i.rake()) == pytest.approx((180, 90, 0), abs=1e-9)


def quadratic_form(r1, r2, r3, azimuth, dip, rake):
    """A^T A written from the axes' geometry, not from rotation matrices: the
    major axis points along the azimuth (from +y towards +x), raised by the
    dip towards +z; the level axis is right-angled to it and the upper axis
    completes a right-handed frame; the rake turns the level axis up towards
    the upper one to give the mid axis."""
    az, dp, rk = np.radians([azimuth, dip, rake])
    major = np.array([np.sin(az) * np.cos(dp), np.cos(az) * np.cos(dp), np.sin(dp)])
    level = np.array([-np.cos(az), np.sin(az), 0.0])
    upper = np.cross(major, level)
    mid = np.cos(rk) * level + np.sin(rk) * upper
    minor = -np.sin(rk) * level + np.cos(rk) * upper
    return sum(np.outer(axis, axis) / r ** 2 for axis, r in ((major, r1), (mid, r2), (minor, r3)))


def info_values(e):
    i = e.info()
    return [i.r1(), i.r2(), i.r3(), i.azimuth(), i.dip(), i.rake()]


def assert_same_quadratic_form(q, want, rtol):
    np.testing.assert_allclose(q, want, rtol=0, atol=rtol * np.abs(want).max())


def test_quadratic_form_oracle_follows_the_conventions():
    np.testing.assert_allclose(quadratic_form(1, 1, 1, 90, 0, 0), np.eye(3), atol=1e-15)
    e = k.Ellipsoid(100, 50, 10, 30, 20, 10)
    assert_same_quadratic_form(e.matrix().T @ e.matrix(), quadratic_form(100, 50, 10, 30, 20, 10), 1e-13)


def test_read_back_rebuilds_the_same_ellipsoid():
    # About one random ellipsoid in six has a left-handed canonical frame,
    # whose read-back used to describe another ellipsoid.
    rng = np.random.default_rng(7)
    wrong = []
    for _ in range(3000):
        args = (*rng.uniform(0.5, 500.0, 3), *rng.uniform(-360.0, 360.0, 3))
        rebuilt = k.Ellipsoid(k.Ellipsoid(*args).info())
        want = quadratic_form(*args)
        got = rebuilt.matrix().T @ rebuilt.matrix()
        if not np.allclose(got, want, rtol=0, atol=1e-9 * np.abs(want).max()):
            wrong.append(args)
    assert wrong == []


@pytest.mark.parametrize("args, want", [
    # Left-handed canonical frames: the mid axis is turned round before the
    # angles are read, so dip and rake within 90 degrees often come back as
    # given.
    ((2, 2, 1, 10, 20, 30), (2, 2, 1, 10, 20, 30)),
    ((8, 4, 1, 150, -30, 60), (8, 4, 1, 150, -30, 60)),
    ((10, 30, 50, 45, 30, 30), (50, 30, 10, 175.893394649, 48.590377891, -40.893394649)),
])
def test_read_back_values(args, want):
    assert info_values(k.Ellipsoid(*args)) == pytest.approx(want, abs=1e-8)


@pytest.mark.parametrize("args, rtol", [
    # A vertical major axis: the rake is fixed at 0 and the azimuth carries
    # the turn; the canonical frames here are left-handed.
    ((20, 10, 30, 0, 0, 0), 1e-12),
    ((30, 20, 10, 156, -90, -122), 1e-12),
    # Axes within 1e-7 radians of vertical are read as vertical, so the
    # rebuilt ellipsoid is off by about that much.
    ((30, 20, 10, 135, -89.99999, 58), 1e-6),
    ((30, 20, 10, 65, 89.99999, 91), 1e-6),
])
def test_read_back_of_vertical_major_axes(args, rtol):
    rebuilt = k.Ellipsoid(*info_values(k.Ellipsoid(*args)))
    assert_same_quadratic_form(rebuilt.matrix().T @ rebuilt.matrix(), quadratic_form(*args), rtol)


@pytest.mark.parametrize("args", [(10, 30, 50, 45, 30, 30), (2, 2, 1, 10, 20, 30), (300, 7, 40, 200, -65, 140)])
def test_text_form_rebuilds_the_ellipsoid(args):
    # The six numbers a caller prints are enough to build the ellipsoid again
    # (to the six decimals of the text).
    text = str(k.Ellipsoid(*args))
    numbers = [float(part.split(":")[1]) for part in text.strip().strip("{}").split(",")]
    rebuilt = k.Ellipsoid(*numbers)
    assert_same_quadratic_form(rebuilt.matrix().T @ rebuilt.matrix(), quadratic_form(*args), 1e-6)


def test_axes_have_range_lengths_and_point_along_rows():
    e = k.Ellipsoid(100, 50, 10, 30, 20, 10)
    for axis, r, row in ((e.major_axis(), 100, 0), (e.mid_axis(), 50, 1), (e.minor_axis(), 10, 2)):
        assert np.linalg.norm(axis) == pytest.approx(r)
        # The axis reaches the surface: scaled length 1.
        assert np.linalg.norm(e.forward(axis)) == pytest.approx(1.0)
        assert abs(np.dot(axis / r, WORKED[row] * r)) == pytest.approx(1.0, abs=1e-6)


def test_list_forms_any_thread_count():
    rng = np.random.default_rng(1)
    pts = rng.uniform(-100, 100, size=(1000, 3))
    e = k.Ellipsoid(100, 50, 10, 30, 20, 10)
    want = pts @ e.matrix().T
    for n in (0, 1, 3, -1, -1000, 1000):
        np.testing.assert_array_equal(np.array(e.forward(pts, n)), np.array(e.forward(pts, n_threads=1)))
    np.testing.assert_allclose(np.array(e.forward(locs=pts)), want, rtol=1e-12)
    np.testing.assert_allclose(np.array(e.backward(e.forward(pts))), pts, atol=1e-9)
    assert e.forward([]) == []


def test_surface_points_have_unit_scaled_length():
    e = k.Ellipsoid(100, 50, 10, 30, 20, 10)
    pts = np.array(e.surface(5, 3))
    assert pts.shape == (10, 3)
    np.testing.assert_allclose(np.linalg.norm(pts @ e.matrix().T, axis=1), 1.0, rtol=1e-12)
    np.testing.assert_allclose(pts, np.array(k.generate_random_sphere(5, 3)) @ e.inv_matrix().T)
    assert e.surface(0, 3) == []
    assert len(e.surface()) == 1200


def half_normals(seed, n):
    """|z| for the first n polar-method normals of the seed's U stream (both values of a pair kept)."""
    u, out, used = uniforms(seed, 4 * n + 64), [], 0
    while len(out) < n:
        p, q = 2.0 * u[used] - 1.0, 2.0 * u[used + 1] - 1.0
        used += 2
        s = p * p + q * q
        if s < 1.0 and p != 0.0 and q != 0.0:
            factor = np.sqrt(-2.0 * np.log(s) / s)
            out += [abs(p * factor), abs(q * factor)]
    return np.array(out[:n])


def test_volume_shells():
    e = k.Ellipsoid(10, 5, 2, 30, 20, 10)
    n, lags, seed = 4, 3, 11
    pts = np.array(e.volume(n, lags, seed))
    assert pts.shape == (2 * n * lags, 3)
    for shell in range(lags):
        block = pts[2 * n * shell: 2 * n * (shell + 1)]
        base = np.array(e.surface(n, seed + 2 * n * shell))
        scale = np.linalg.norm(block @ e.matrix().T, axis=1)
        # One |z| per shell, applied to that shell's surface sample.
        np.testing.assert_allclose(scale, half_normals(seed, lags)[shell], rtol=1e-12)
        np.testing.assert_allclose(block, scale[0] * base, rtol=1e-12)
    assert e.volume(600, 0, 1) == []
    assert e.volume(3, -2, 1) == []


def test_directions_ids_and_scaling():
    e = k.Ellipsoid(10, 5, 2, 30, 20, 10)
    pts, ids = e.directions(3, 2, 5)
    assert ids == [0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5]
    surface = np.array(e.surface(3, 5))
    # One |z| per point, drawn direction by direction, lag by lag.
    for p, i, z in zip(pts, ids, half_normals(5, len(ids))):
        np.testing.assert_allclose(p, z * surface[i], rtol=1e-12)
    assert e.directions(600, 0, 1) == ([], [])


def test_normal_scales_are_standard_half_normal():
    # Over many shells the scales |z| have the moments of a half-normal draw.
    z = np.linalg.norm(np.array(k.Ellipsoid(1, 1, 1, 90, 0, 0).volume(1, 20000, 9))[::2], axis=1)
    assert z.mean() == pytest.approx(np.sqrt(2 / np.pi), abs=4 * 0.6 / np.sqrt(len(z)))
    assert (z ** 2).mean() == pytest.approx(1.0, abs=4 * np.sqrt(2 / len(z)))


def test_sampling_is_reproducible():
    e = k.Ellipsoid(10, 5, 2, 30, 20, 10)
    assert np.array_equal(np.array(e.volume(10, 5, 3)), np.array(e.volume(10, 5, 3)))
    a, ia = e.directions(10, 4, 8)
    b, ib = e.directions(10, 4, 8)
    assert ia == ib and np.array_equal(np.array(a), np.array(b))


def test_negative_counts_raise_value_error():
    e = k.Ellipsoid(1, 1, 1, 90, 0, 0)
    with pytest.raises(ValueError):
        e.surface(-1)
    with pytest.raises(ValueError):
        e.directions(-1, 0)
