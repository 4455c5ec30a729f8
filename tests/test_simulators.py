"""Sums, pools and point-list evaluation of simulators, the generators
that sample one base realisation and read it through a rotation per seed, and
the nugget of a realisation, which every simulator built from covariances
holds as a function of its seed and the point.

Covariance computers are SpatialFunctions too, and deterministic, so they
stand in for simulators here; conditioning has its own file, and the
per-thread engines of the plain white noise are pinned from C++.
"""
import math

import numpy as np
import pytest
from scipy import stats

import kestrune as k
from oracles import box_corners, ellipsoid_matrix, uniforms


def spherical(sill, rng):
    return k.covariance_computer([k.Covariance.spherical(sill, k.Ellipsoid(rng, rng, rng, 0.0, 0.0, 0.0))])


@pytest.fixture(scope="module")
def fields():
    return [spherical(1.0, 5.0), spherical(2.0, 10.0), spherical(3.0, 20.0)]


# Points at distances 1, 3 and 7 from the origin: the three fields above
# take linearly independent values there.
POINTS = [np.array([1.0, 0.0, 0.0]), np.array([0.0, 3.0, 0.0]), np.array([0.0, 0.0, 7.0])]


def test_sum_adds_every_simulator(fields):
    total = k.simulator(fields)
    for p in POINTS:
        assert total(p) == pytest.approx(sum(f(p) for f in fields), rel=1e-15)
    assert k.simulator(fields[:1])(POINTS[1]) == fields[0](POINTS[1])


@pytest.mark.parametrize("make", [lambda: k.simulator([]), lambda: k.SimulatorGenerator.Pool([])(123)])
def test_empty_combinations_are_zero(make):
    f = make()
    assert [f(p) for p in POINTS] == [0.0, 0.0, 0.0]


@pytest.mark.parametrize("seed", [0, 7, 2**31 - 1, -5])
def test_pool_weights_are_normalised_uniforms(fields, seed):
    pooled = k.SimulatorGenerator.Pool(fields)(seed)
    # Recover the weights from three readings: values = F . w.
    F = np.array([[f(p) for f in fields] for p in POINTS])
    w = np.linalg.solve(F, [pooled(p) for p in POINTS])
    u = uniforms(seed, 3)
    np.testing.assert_allclose(w, np.sqrt(u / u.sum()), rtol=1e-10)
    assert np.sum(w**2) == pytest.approx(1.0, rel=1e-12)


def test_pool_is_a_function_of_the_seed(fields):
    pool = k.SimulatorGenerator.Pool(fields)
    p = POINTS[1]
    assert pool(42)(p) == pool(42)(p)
    assert pool(42)(p) != pool(43)(p)


def test_pool_of_one_returns_that_simulator(fields):
    pooled = k.SimulatorGenerator.Pool(fields[1:2])(99)
    for p in POINTS:
        assert pooled(p) == fields[1](p)


@pytest.mark.parametrize(
    "call",
    [
        lambda f: k.simulator(simulators=[f]),
        lambda f: k.SimulatorGenerator.Pool([f])(seed=1),
    ],
)
def test_positional_only_arguments(fields, call):
    with pytest.raises(TypeError):
        call(fields[0])


@pytest.mark.parametrize("cls", ["SimulatorGenerator", "SimulatorFactory"])
def test_function_types_have_no_constructor(cls):
    with pytest.raises(TypeError, match=cls + ": No constructor defined!$"):
        getattr(k, cls)()


@pytest.mark.parametrize("n_threads", [0, 1, 3])
def test_simulate_follows_point_order(fields, n_threads):
    f = fields[2]
    locs = np.random.RandomState(3).uniform(-25, 25, size=(101, 3))
    expected = [f(p) for p in locs]
    assert f.simulate(list(locs), n_threads=n_threads) == expected
    assert f.simulate(locs, n_threads) == expected


def test_simulate_of_no_points_is_empty(fields):
    assert fields[0].simulate([]) == []


# Ranges that are powers of two along the axes and corners on a dyadic
# lattice: the scaled corners, the half diagonal (13 / 2) and hence the base
# box are exact, so the oracle builds its base simulator on the very box the
# generator uses.
ANISOTROPY = (4.0, 2.0, 8.0, 90.0, 0.0, 0.0)
REGION = box_corners((8.0, -2.0, 40.0), (20.0, 6.0, 136.0))
BASE_MAKERS = {
    "TBSIM": (lambda corners, cov, seed: k.TBSIM(corners, cov, seed, 30),
              lambda cov, seed, nodes: k.SimulatorGenerator.TBSIM(REGION, cov, seed, 30, 1, nodes)),
    "FIM": (lambda corners, cov, seed: k.FIM(corners, cov, seed, 10, 12, 9, n_threads=1),
            lambda cov, seed, nodes: k.SimulatorGenerator.FIM(REGION, cov, seed, 10, 12, 9, 1, nodes)),
}


@pytest.mark.parametrize("maker", BASE_MAKERS.values(), ids=BASE_MAKERS.keys())
def test_structure_generator_reads_its_isotropic_base_through_the_seeds_rotation(maker):
    make_base, make_generator = maker
    sill, seed, nodes = 1.7, 11, 7
    cov = k.Covariance.spherical(sill, k.Ellipsoid(*ANISOTROPY))
    A = ellipsoid_matrix(*ANISOTROPY)
    # The box in the scaled space: each axis grows by the half diagonal times
    # its extent, the upper side from the midpoint of new lower and old upper.
    mapped = REGION @ A.T
    ymin, ymax = mapped.min(0), mapped.max(0)
    extent = ymax - ymin
    lo = (ymin + ymax) / 2 - np.linalg.norm(extent) / 2 * extent
    hi = (lo + ymax) / 2 + np.linalg.norm(extent) / 2 * extent
    box = box_corners(lo, hi)
    # The base is the structure's isotropic twin simulated over that box and
    # sampled at the lower corners of nodes^3 cells.
    base = make_base(box, k.Covariance.spherical(sill, k.Ellipsoid(1, 1, 1, 0, 0, 0)), seed)
    grid = k.CartesianGrid(hi - lo, (nodes, nodes, nodes), lo, (90.0, 0.0, 0.0))
    generator = make_generator(cov, seed, nodes)
    points = np.random.default_rng(2).uniform([0, -10, 20], [30, 15, 160], (300, 3))
    for s in (0, 5, -9):
        rotation = ellipsoid_matrix(1.0, 1.0, 1.0, *(uniforms(s, 3) * 360.0 - 180.0))
        q = ((points @ A.T) @ rotation.T - lo) / (hi - lo) * nodes
        cells = np.where(q < 1.0, 0, np.minimum(np.floor(q), nodes - 1)).astype(int)
        expected = [base(grid(*ijk)) for ijk in cells]
        np.testing.assert_array_equal(generator(s).simulate(points), expected)
    assert np.std(expected) > 0.1


# --- The nugget of a realisation -------------------------------------------------

NUGGET_SILL = 2.5
NUGGET_REGION = box_corners((0.0, 0.0, 0.0), (50.0, 50.0, 20.0))
NUGGET = [k.Covariance.nugget(NUGGET_SILL)]
# Every road from covariances to a realisation; each gives the nugget alone.
NUGGET_ONLY = {
    "TBSIM list": lambda seed: k.TBSIM(NUGGET_REGION, NUGGET, seed, 20),
    # One structure of code 4: 20 noise lines of sill / 20 each.
    "TBSIM nugget lines": lambda seed: k.TBSIM(NUGGET_REGION, NUGGET[0], seed, 20),
    "TBSIM factory": lambda seed: k.SimulatorFactory.TBSIM(NUGGET_REGION, 20)(NUGGET, seed),
    "FIM list": lambda seed: k.FIM(NUGGET_REGION, NUGGET, seed, 8, n_threads=2),
    "FIM generator": lambda seed: k.SimulatorGenerator.FIM(NUGGET_REGION, NUGGET, 3, 8, 2, 6)(seed),
}
N_NOISE = 20000


@pytest.fixture(scope="module")
def noise_points():
    return np.random.default_rng(12).uniform(0.0, 1.0, (N_NOISE, 3)) * [50.0, 50.0, 20.0]


@pytest.mark.parametrize("lattice", [False, True], ids=["scattered points", "grid nodes"])
@pytest.mark.parametrize("make", NUGGET_ONLY.values(), ids=NUGGET_ONLY.keys())
def test_nugget_is_normal_with_its_sill_over_the_points(make, noise_points, lattice):
    # Grid nodes have coordinates of few distinct bits: a poor hash of the
    # point would show there first.
    points = np.indices((28, 28, 28)).reshape(3, -1).T.astype(float) if lattice else noise_points
    n = len(points)
    z = np.array(make(7).simulate(points)) / math.sqrt(NUGGET_SILL)
    # Standard errors of the mean and of the variance of n standard normals: 1 / sqrt(n) and sqrt(2 / n).
    assert abs(z.mean()) < 4.0 / math.sqrt(n)
    assert abs(z.var() - 1.0) < 4.0 * math.sqrt(2.0 / n)
    # Kolmogorov-Smirnov distance below its 0.1 % critical value, 1.95 / sqrt(n).
    assert stats.kstest(z, "norm").statistic < 1.95 / math.sqrt(n)


@pytest.mark.parametrize("make", NUGGET_ONLY.values(), ids=NUGGET_ONLY.keys())
def test_nugget_is_a_function_of_the_point(make, noise_points):
    f = make(7)
    points = noise_points[:150]
    once = [f(p) for p in points]
    # Repeated points, in another order, on any number of threads: one value per point.
    repeated = np.vstack([points, points[::-1], points])
    for n_threads in (1, 3, 0):
        got = np.array(f.simulate(repeated, n_threads))
        np.testing.assert_array_equal(got, np.concatenate([once, once[::-1], once]))
    # -0.0 is the point 0.0.
    assert f(np.array([0.0, -0.0, 1.0])) == f(np.array([-0.0, 0.0, 1.0])) == f(np.array([0.0, 0.0, 1.0]))
    assert make(7)(points[0]) == once[0]


@pytest.mark.parametrize("make", NUGGET_ONLY.values(), ids=NUGGET_ONLY.keys())
def test_nugget_is_independent_between_nearby_points_and_between_seeds(make, noise_points):
    f = make(7)
    values = np.array(f.simulate(noise_points))
    step = np.nextafter(noise_points[:, 0], np.inf) - noise_points[:, 0]
    neighbours = {
        "one ulp along x": noise_points + np.column_stack([step, np.zeros((N_NOISE, 2))]),
        "1e-9 along z": noise_points + [0.0, 0.0, 1e-9],
        "x and y swapped": noise_points[:, [1, 0, 2]],
    }
    bound = 4.0 / math.sqrt(N_NOISE)  # four standard errors of a correlation of independent values
    for name, moved in neighbours.items():
        assert abs(np.corrcoef(values, f.simulate(moved))[0, 1]) < bound, name
    for seed in (8, -7, 2**31 - 1):
        assert abs(np.corrcoef(values, make(seed).simulate(noise_points))[0, 1]) < bound, seed
