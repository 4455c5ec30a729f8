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


MODELS = {
    "smooth": COVS,
    "with a nugget": [k.Covariance.spherical(0.7, ELLIPSOID), k.Covariance.nugget(0.3)],
}
# Every road from covariances to a realisation.
REALISATIONS = {
    "TBSIM": lambda corners, covs: k.TBSIM(corners, covs, 5, 200),
    "FIM": lambda corners, covs: k.FIM(corners, covs, 5, 24, n_threads=2),
    "TBSIM factory": lambda corners, covs: k.SimulatorFactory.TBSIM(corners, 100)(covs, 5),
    "FIM generator": lambda corners, covs: k.SimulatorGenerator.FIM(corners, covs, 5, 16, 2, 12)(9),
    "pool of TBSIM": lambda corners, covs: k.SimulatorGenerator.Pool([k.TBSIM(corners, covs, s, 100)
                                                                      for s in (1, 2)])(3),
}


@pytest.mark.parametrize("make", REALISATIONS.values(), ids=REALISATIONS.keys())
@pytest.mark.parametrize("model", MODELS.values(), ids=MODELS.keys())
@pytest.mark.parametrize("estimator", [k.SimpleKriging, k.OrdinaryKriging], ids=["SK", "OK"])
def test_conditioning_honours_the_data(layout, make, model, estimator):
    data_locs, data, targets, corners = layout
    sim = make(corners, model)
    est = estimator(model, 0.0, 8) if estimator is k.SimpleKriging else estimator(model, 8)
    nb = k.Neighborhood(data_locs)
    # At a datum the kriged residual is exact (the model's nugget included)
    # and the simulation, one realisation read twice, cancels: the datum comes
    # back, among other targets and at any thread count.
    for n_threads in (1, 3):
        out = k.simulate(sim, est, np.vstack([targets, data_locs]), nb, data_locs, list(data), n_threads)
        np.testing.assert_allclose(out[len(targets):], data, atol=1e-9)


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
