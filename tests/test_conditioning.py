"""Conditioning a simulation on data through any estimator: simulate() adds
the estimated residuals (data minus the simulation at the data) to the
simulation at the targets."""
import numpy as np
import pytest

import kestrune as k
from oracles import box_corners

ELLIPSOID = k.Ellipsoid(30.0, 30.0, 30.0, 0.0, 0.0, 0.0)
COVS = [k.Covariance.gaussian(1.0, ELLIPSOID)]


@pytest.fixture(scope="module")
def layout():
    rng = np.random.default_rng(3)
    data_locs = rng.uniform(0, 100, size=(40, 3))
    data = rng.normal(size=40)
    targets = rng.uniform(0, 100, size=(25, 3))
    corners = box_corners((0, 0, 0), (100, 100, 100))
    return data_locs, data, targets, corners


def smooth_simulator(corners, seed=5):
    return k.TBSIM(corners, COVS, seed, 200)


@pytest.mark.parametrize("estimator", [
    lambda: k.OrdinaryKriging(COVS, 8),
    lambda: k.SimpleKriging(COVS, 0.0, 8),
])
def test_conditioning_honours_the_data(layout, estimator):
    data_locs, data, _, corners = layout
    sim = smooth_simulator(corners)
    nb = k.Neighborhood(data_locs)
    out = k.simulate(sim, estimator(), data_locs, nb, data_locs, list(data))
    # At a datum the kriged residual is exact and the (deterministic)
    # simulation cancels: the datum comes back.
    np.testing.assert_allclose(out, data, atol=1e-8)


def test_simulate_equals_its_definition(layout):
    data_locs, data, targets, corners = layout
    sim = smooth_simulator(corners)
    est = k.OrdinaryKriging(COVS, 8)
    nb = k.Neighborhood(data_locs)
    residuals = data - np.array(sim.simulate(data_locs))
    want = np.array(sim.simulate(targets)) + np.array(est(targets, nb, data_locs, list(residuals)))
    for n_threads in (1, 3, 0):
        got = k.simulate(sim, est, targets, nb, data_locs, list(data), n_threads=n_threads)
        np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-12)


def test_zero_simulator_returns_the_estimates(layout):
    data_locs, data, targets, _ = layout
    est = k.IDW(2.0, 0.9, 6)
    nb = k.Neighborhood(data_locs)
    zero = k.simulator([])
    np.testing.assert_allclose(k.simulate(zero, est, targets, nb, data_locs, list(data)),
                               est(targets, nb, data_locs, list(data)))


def test_target_without_neighbours_is_nan(layout):
    data_locs, data, _, corners = layout
    est = k.OrdinaryKriging(COVS, -1, 1e-3)  # radius search finds nothing far away
    nb = k.Neighborhood(data_locs)
    out = k.simulate(smooth_simulator(corners), est, [np.array([500.0, 500.0, 500.0])], nb, data_locs, list(data))
    assert np.isnan(out[0])


def test_corresponding_lists_are_checked(layout):
    data_locs, data, targets, corners = layout
    est = k.OrdinaryKriging(COVS, 8)
    with pytest.raises(ValueError, match="40"):
        k.simulate(smooth_simulator(corners), est, targets, k.Neighborhood(data_locs), data_locs, list(data[:-1]))
    with pytest.raises(ValueError, match="40"):
        k.simulate(smooth_simulator(corners), est, targets, k.Neighborhood(data_locs[:-2]), data_locs, list(data))
    with pytest.raises(TypeError):
        k.simulate(smooth_simulator(corners), est, targets, None, data_locs, list(data))
