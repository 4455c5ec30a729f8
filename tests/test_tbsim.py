"""Turning-bands simulation: field moments against the kernels, the lines'
draw order against a numpy replay of the MT19937 stream, the seeding of the
list forms, white noise, and the cell lines' behaviour at their limits."""
import math

import numpy as np
import pytest

import kestrune as k
from oracles import box_corners, ellipsoid_matrix, raw_draws, uniforms

ELLIPSOID = (4.0, 2.0, 1.0, 30.0, 20.0, 10.0)
KERNELS = {
    "spherical": lambda h: np.where(h < 1.0, 1.0 - 1.5 * h + 0.5 * h**3, 0.0),
    "exponential": lambda h: np.exp(-3.0 * h),
    "gaussian": lambda h: np.exp(-3.0 * h * h),
}
# The exponential lags are where a wrong mixture of cell lengths shows most:
# at 0.3 and 1.0 the mixture of a third each of gamma shapes 3 and 2 and of
# unit cells gives 0.44 and 0.029 instead of 0.41 and 0.050.
LAGS = (0.3, 1.0)


def as_int32(raw):
    return int(raw) - 2**32 if raw >= 2**31 else int(raw)


def cov_of(kernel, sill=1.0, ellipsoid=ELLIPSOID):
    return getattr(k.Covariance, kernel)(sill, k.Ellipsoid(*ellipsoid))


@pytest.fixture(scope="module")
def pairs():
    """500 base points far apart, each with one partner per lag at that scaled
    distance in a random direction of the scaled space: averaging over the
    directions makes the product's mean exactly the covariance, whatever the
    lines' directions."""
    rng = np.random.default_rng(7)
    inverse = np.linalg.inv(ellipsoid_matrix(*ELLIPSOID))
    bases = rng.uniform(0.0, 100.0, (500, 3))
    points = [bases]
    for h in LAGS:
        u = rng.normal(size=bases.shape)
        u /= np.linalg.norm(u, axis=1)[:, None]
        points.append(bases + (h * u) @ inverse.T)
    points = np.vstack(points)
    return points, box_corners(points.min(0), points.max(0))


@pytest.mark.parametrize("kernel", KERNELS)
def test_field_variance_is_the_sill_and_covariance_follows_the_kernel(pairs, kernel):
    points, corners = pairs
    sill, realisations = 1.5, 100
    cov = cov_of(kernel, sill)
    values = np.array([k.TBSIM(corners, cov, seed, 100).simulate(points, 1) for seed in range(realisations)])
    values = values.reshape(realisations, 1 + len(LAGS), -1)
    # One mean per realisation; realisations are independent, so their spread
    # gives the standard error whatever the correlation inside one field.
    moments = [np.mean(values[:, 0] ** 2, axis=1)]
    moments += [np.mean(values[:, 0] * values[:, 1 + j], axis=1) for j in range(len(LAGS))]
    expected = sill * np.array([1.0] + [KERNELS[kernel](h) for h in LAGS])
    for m, e in zip(moments, expected):
        assert abs(m.mean() - e) < 4.0 * m.std(ddof=1) / math.sqrt(realisations), (m.mean(), e)


def replay_lines(ellipsoid, sill, seed, n):
    """The simulator's own stream: the directions' start index, then one seed
    per line. Returns the line weight and each line's projection vector and seed."""
    raw = raw_draws(seed, 1 + n)
    directions = k.generate_random_semisphere(n, int(raw[0]) % 99999999)
    A = ellipsoid_matrix(*ellipsoid)
    return math.sqrt(sill / n), [(A.T @ d, int(line_seed)) for d, line_seed in zip(directions, raw[1:])]


def spherical_lines_oracle(corners, ellipsoid, sill, seed, n, x):
    """The spherical field replayed: per line the offset U, then one U per sign bit."""
    w, lines = replay_lines(ellipsoid, sill, seed, n)
    value = 0.0
    for m, line_seed in lines:
        proj = lambda p: m[2] * p[2] + (m[0] * p[0] + m[1] * p[1])  # noqa: E731
        lo, hi = min(map(proj, corners)), max(map(proj, corners))
        nbits = int(math.ceil(hi - lo)) + 4
        u = uniforms(line_seed, 1 + nbits)
        offset, negative = lo - u[0], u[1:] < 0.5
        s = proj(x) - offset
        cell = min(max(math.floor(s) + 1, 0), nbits - 1)
        value += (-w if negative[cell] else w) * (s - cell + 0.5) * 2.0 * math.sqrt(3.0)
    return value


def gaussian_lines_oracle(ellipsoid, sill, seed, n, x):
    """The gaussian field replayed: three polar-method normals (a pair, then the
    first of the next pair), then U for the phase."""
    w, lines = replay_lines(ellipsoid, sill, seed, n)
    value = 0.0
    for m, line_seed in lines:
        stream = iter(uniforms(line_seed, 64))
        z = []
        while len(z) < 3:
            p, q = 2.0 * next(stream) - 1.0, 2.0 * next(stream) - 1.0
            s = p * p + q * q
            if s < 1.0 and p != 0.0 and q != 0.0:
                f = math.sqrt(-2.0 * math.log(s) / s)
                z += [p * f, q * f]
        omega = math.sqrt(6.0 * (z[0] ** 2 + z[1] ** 2 + z[2] ** 2))
        phase = 2.0 * math.pi * next(stream)
        value += math.cos(omega * (m[2] * x[2] + (m[0] * x[0] + m[1] * x[1])) + phase) * w * math.sqrt(2.0)
    return value


@pytest.mark.parametrize("seed", [3, 2**31 - 1, -12])
def test_lines_replay_the_random_stream(seed):
    corners = np.array([[0.0, 0.0, 0.0], [6.0, 2.0, 1.0], [-3.0, 4.0, 2.0]])
    # Inside the corners, a cell below them and several cells above them.
    xs = [np.array([1.0, 1.0, 0.5]), np.array([-10.0, -2.0, 0.0]), np.array([40.0, 30.0, 9.0])]
    sph = k.TBSIM(corners, cov_of("spherical", 2.0), seed, 5)
    gau = k.TBSIM(corners, cov_of("gaussian", 2.0), seed, 5)
    for x in xs:
        assert sph(x) == pytest.approx(spherical_lines_oracle(corners, ELLIPSOID, 2.0, seed, 5, x), rel=1e-12)
        assert gau(x) == pytest.approx(gaussian_lines_oracle(ELLIPSOID, 2.0, seed, 5, x), rel=1e-9, abs=1e-12)


def test_same_arguments_give_identical_values():
    corners = box_corners((0.0, 0.0, 0.0), (30.0, 20.0, 10.0))
    points = np.random.default_rng(1).uniform(0.0, 30.0, (50, 3))
    covs = [cov_of(kernel) for kernel in KERNELS]
    for make in [
        lambda: k.TBSIM(corners, covs[1], 11, 50),
        lambda: k.TBSIM(corners, covs, 11, 50),
        lambda: k.SimulatorFactory.TBSIM(corners, 50)(covs, 11),
        lambda: k.SimulatorGenerator.TBSIM(corners, covs, 11, 20, 0, 6)(5),
    ]:
        assert make().simulate(points) == make().simulate(points)


@pytest.mark.parametrize("kernel, moves", [("spherical", True), ("exponential", True), ("gaussian", False)])
def test_only_cell_lines_depend_on_the_corners(kernel, moves):
    x = np.array([1.0, 2.0, 0.5])
    near = k.TBSIM(box_corners((0.0, 0.0, 0.0), (5.0, 5.0, 5.0)), cov_of(kernel), 4, 20)
    far = k.TBSIM(box_corners((-50.0, 0.0, 0.0), (5.0, 60.0, 5.0)), cov_of(kernel), 4, 20)
    assert (near(x) != far(x)) == moves


def test_list_seeds_each_structure_and_nugget_takes_a_draw():
    corners = box_corners((0.0, 0.0, 0.0), (10.0, 10.0, 10.0))
    sph, gau, nothing = cov_of("spherical"), cov_of("gaussian"), k.Covariance.nugget(0.0)
    x = np.array([2.0, 3.0, 4.0])
    r = [as_int32(v) for v in raw_draws(77, 3)]
    # A one-element list is seeded by the list engine's first draw.
    assert k.TBSIM(corners, [sph], 77, 30)(x) == k.TBSIM(corners, sph, r[0], 30)(x)
    assert k.TBSIM(corners, [sph], 77, 30)(x) != k.TBSIM(corners, sph, 77, 30)(x)
    expected = 0.0 + k.TBSIM(corners, sph, r[0], 30)(x) + k.TBSIM(corners, gau, r[1], 30)(x)
    assert k.TBSIM(corners, [sph, gau], 77, 30)(x) == expected
    # A zero-sill nugget is white noise of amplitude 0 but still takes its draw.
    assert k.TBSIM(corners, [nothing, sph], 77, 30)(x) == k.TBSIM(corners, sph, r[1], 30)(x)
    factory = k.SimulatorFactory.TBSIM(corners, n=30)
    assert factory(cov=[nothing, sph], seed=77)(x) == k.TBSIM(corners, [nothing, sph], 77, 30)(x)
    assert factory([sph, gau], 77)(x) == expected


def test_generator_list_draws_only_for_structures_that_are_not_nugget():
    corners = box_corners((0.0, 0.0, 0.0), (10.0, 10.0, 10.0))
    sph, nothing = cov_of("spherical"), k.Covariance.nugget(0.0)
    x = np.array([2.0, 3.0, 4.0])
    base_seed = as_int32(raw_draws(5, 1)[0])
    listed = k.SimulatorGenerator.TBSIM(corners, [nothing, sph], 5, 20, n_base_simulation_points=8)
    single = k.SimulatorGenerator.TBSIM(corners=corners, cov=sph, seed=base_seed, n=20, n_threads=0,
                                        n_base_simulation_points=8)
    # Called with 9, the list gives its second generator the second draw of 9.
    assert listed(9)(x) == single(as_int32(raw_draws(9, 2)[1]))(x)
    assert single(9)(x) == single(9)(x)


def test_module_overloads_follow_the_argument_type():
    corners = box_corners((0.0, 0.0, 0.0), (10.0, 10.0, 10.0))
    sph = cov_of("spherical")
    x = np.array([1.0, 1.0, 1.0])
    assert k.TBSIM(corners=corners, cov=sph, seed=3, n=40)(x) == k.TBSIM(corners, sph, 3, 40)(x)
    assert k.TBSIM(corners=corners, covs=[sph], seed=3, n=40)(x) == k.TBSIM(corners, [sph], 3, 40)(x)
    assert k.TBSIM(corners, sph, 3)(x) == k.TBSIM(corners, sph, 3, 600)(x)
    for bad in [dict(covs=sph), dict(cov=[sph])]:
        with pytest.raises(TypeError):
            k.TBSIM(corners=corners, seed=3, **bad)


@pytest.mark.parametrize(
    "make",
    [
        lambda c: k.TBSIM(c, [k.Covariance.nugget(2.0)], 8),
        lambda c: k.TBSIM(c, k.Covariance.nugget(2.0), 8, 50),
        # Corners spanning 30000 ranges on every axis: every line is past the
        # cell limit and falls back to white noise of its weight.
        lambda c: k.TBSIM(c * 30000.0, k.Covariance.spherical(2.0, k.Ellipsoid(1, 1, 1, 0, 0, 0)), 8, 50),
    ],
    ids=["nugget in a list", "nugget lines", "past the cell limit"],
)
def test_white_noise_has_the_sill_as_variance(make):
    f = make(box_corners((0.0, 0.0, 0.0), (1.0, 1.0, 1.0)))
    points = np.random.default_rng(4).uniform(0.0, 1.0, (4000, 3))
    values = np.array(f.simulate(points, 3))
    assert len(np.unique(values)) == len(values)
    # The noise belongs to the realisation: a point reads the same value again.
    np.testing.assert_array_equal(f.simulate(points[:50], 1), values[:50])
    # The sample variance of 4000 normal values has a standard error of sill * sqrt(2 / 4000).
    assert abs(np.mean(values**2) - 2.0) < 4.0 * 2.0 * math.sqrt(2.0 / 4000.0)


@pytest.mark.parametrize("kernel", ["spherical", "exponential"])
def test_cell_line_ramps_go_on_linearly_beyond_the_corners(kernel):
    # All corners equal: two cells plus margin, and every point far away reads
    # an end cell's ramp, which keeps growing with the distance.
    f = k.TBSIM([np.zeros(3)] * 8, cov_of(kernel, ellipsoid=(1, 1, 1, 0, 0, 0)), 21, 1)
    u = np.array([0.3, -0.5, 0.8])
    for sign in (1.0, -1.0):
        a, b, c = (f(sign * t * u) for t in (50.0, 100.0, 150.0))
        assert abs(b - a) > 1.0
        assert c - b == pytest.approx(b - a, rel=1e-9)


def test_line_count_limits():
    corners = box_corners((0.0, 0.0, 0.0), (10.0, 10.0, 10.0))
    assert k.TBSIM(corners, [cov_of("spherical"), cov_of("gaussian")], 1, 0).simulate([np.ones(3)] * 3) == [0.0] * 3
    with pytest.raises(ValueError):
        k.TBSIM(corners, cov_of("spherical"), 1, -1)
    with pytest.raises(ValueError, match="corners"):
        k.TBSIM([], cov_of("spherical"), 1, 10)
