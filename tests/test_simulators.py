"""Sums, pools and point-list evaluation of simulators.

Covariance computers are SpatialFunctions too, and deterministic, so they
stand in for simulators here; white noise and conditioning (which needs an
Estimator) are tested from C++.
"""
import numpy as np
import pytest

import kestrune as k
from conftest import uniforms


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
