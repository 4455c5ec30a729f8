"""Ensembles of local covariance models: the LocalCovariances value, the
local fits that make it, ensemble estimation and simulation, and the
averaging of ellipsoids.

The estimation oracle re-derives the blend in numpy (its own searches,
kriging systems and weights); simulations are checked against their members
made one by one by the factory, and by moments over many seeds.
"""
import itertools
import json
import math
import sys

import numpy as np
import pytest

import kestrune as k
from oracles import KERNELS, box_corners, cov, ellipsoid_matrix, make_covs, raw_draws

SEARCH = (30.0, 20.0, 10.0, 30.0, 0.0, 0.0)
CENTERS = np.array([[8.0, 8.0, 3.0], [30.0, 10.0, 2.0], [12.0, 32.0, 4.0], [32.0, 30.0, 3.0]])
MODELS = [
    [("spherical", 0.9, (18.0, 9.0, 4.0, 20.0, 0.0, 0.0)), ("nugget", 0.1, None)],
    [("spherical", 1.0, (14.0, 12.0, 5.0, 100.0, 10.0, 0.0))],
    [("exponential", 0.7, (25.0, 8.0, 6.0, 60.0, 0.0, 5.0)), ("spherical", 0.3, (6.0, 6.0, 6.0, 0.0, 0.0, 0.0))],
    [("spherical", 1.2, (20.0, 15.0, 3.0, 150.0, -5.0, 0.0))],
]
ERRORS = [0.8, 1.0, 1.3, 0.6]


def signed(x):
    """A raw 32-bit draw as the int32 seed with the same bits."""
    x = int(x)
    return x - 2**32 if x >= 2**31 else x


def local_covs(models=MODELS, centers=CENTERS, errors=ERRORS):
    return k.LocalCovariances(list(np.asarray(centers, float)), [make_covs(m) for m in models], list(errors))


@pytest.fixture(scope="module")
def cloud():
    rng = np.random.default_rng(11)
    locs = rng.random((150, 3)) * [40.0, 40.0, 6.0]
    values = 2.0 + np.sin(locs[:, 0] / 7.0) + 0.05 * locs[:, 1] + 0.2 * rng.standard_normal(len(locs))
    targets = np.vstack([rng.random((20, 3)) * [40.0, 40.0, 6.0], CENTERS[:2], locs[:1], [[400.0, 400.0, 0.0]]])
    return locs, values, targets


# --- LocalCovariances ------------------------------------------------------------

@pytest.mark.parametrize("n_centers, n_models, n_errors", [(3, 4, 4), (4, 3, 4), (4, 4, 5)])
def test_lists_of_unequal_length_are_refused(n_centers, n_models, n_errors):
    models = [make_covs(m) for m in (MODELS * 2)[:n_models]]
    with pytest.raises(ValueError, match=f"got {n_centers}, {n_models} and {n_errors}"):
        k.LocalCovariances(list(np.zeros((n_centers, 3))), models, [1.0] * n_errors)


def test_properties_are_read_only_copies():
    lc = local_covs()
    centers = lc.centers
    centers[0][:] = -1.0
    lc.errors.append(5.0)
    lc.covariances.pop()
    np.testing.assert_array_equal(np.array(lc.centers), CENTERS)
    assert lc.errors == ERRORS
    assert [c.type() for m in lc.covariances for c in m] == ["spherical", "nugget", "spherical", "exponential",
                                                           "spherical", "spherical"]
    with pytest.raises(AttributeError):
        lc.errors = []


# --- Ensemble estimation -----------------------------------------------------------

def power_weight(x, power):
    for exact in (3, 2, 1):
        if abs(power - exact) < 1e-6:
            return x ** exact
    return x ** power


def ensemble_oracle(targets, locs, data, *, max_size=12, max_distance=-1.0, max_cov_neis=2, power_a=2.0,
                    max_weight=0.5, run_normalization=True, use_sk=False, sk_mean=0.0, centers=CENTERS,
                    models=MODELS, errors=ERRORS):
    """The blend re-derived: searches in the scaled space of SEARCH, one numpy kriging system per model."""
    a = ellipsoid_matrix(*SEARCH)
    data = np.asarray(data, float)
    m, s = (data.mean(), data.std()) if run_normalization else (0.0, 1.0)
    z = (data - m) / s
    n_models = len(centers) if max_cov_neis < 1 else max_cov_neis
    out = []
    for t in np.asarray(targets, float):
        d = np.linalg.norm((locs - t) @ a.T, axis=1)
        order = np.argsort(d, kind="stable")
        nb = order[:max_size] if max_size >= 1 else order[d[order] < max_distance]
        if len(nb) == 0:
            out.append(math.nan)
            continue
        x, n = locs[nb], len(nb)
        sw = swe = sc = sce = 0.0
        for c in np.argsort(np.linalg.norm((centers - t) @ a.T, axis=1), kind="stable")[:n_models]:
            lhs, rhs = cov(models[c], x, x), cov(models[c], x, [t])[:, 0]
            if not use_sk:
                lhs = np.block([[lhs, np.ones((n, 1))], [np.ones((1, n)), np.zeros((1, 1))]])
                rhs = np.append(rhs, 1.0)
            w = np.linalg.solve(lhs, rhs)[:n]
            e = w @ z[nb] + ((1.0 - w.sum()) * sk_mean if use_sk else 0.0)
            v = np.linalg.norm(centers[c] - t) * errors[c]
            if v > 1e-20:
                sw, swe = sw + power_weight(1.0 / v, power_a), swe + power_weight(1.0 / v, power_a) * e
            else:
                sc, sce = sc + max_weight, sce + max_weight * e
        if sw > 1e-10:
            blend = swe / sw
            if sc > 1e-10:
                blend = blend * (1.0 - max_weight) + sce / sc * max_weight
            out.append(blend * s + m)
        elif sc > 1e-10:
            out.append(sce / sc * s + m)
        else:
            out.append(math.nan)
    return np.array(out)


def estimate(cloud, targets=None, data=None, *, max_size=12, max_distance=-1.0, max_cov_neis=2, power_a=2.0,
             max_weight=0.5, errors=ERRORS, **kw):
    locs, values, default_targets = cloud
    return np.array(k.ensemble_estimation(default_targets if targets is None else targets, locs,
                                          values if data is None else data, local_covs(errors=errors),
                                          k.Ellipsoid(*SEARCH), max_size, max_distance, max_cov_neis, -1, power_a,
                                          max_weight, **kw))


CASES = {
    "ordinary": {},
    "ordinary, raw values": dict(run_normalization=False),
    "simple": dict(use_sk=True, sk_mean=0.4),
    "simple, raw values": dict(use_sk=True, sk_mean=2.3, run_normalization=False),
    "power 1": dict(power_a=1.0),
    "power 2.0000005": dict(power_a=2.0000005),
    "power 2.5": dict(power_a=2.5),
    "power 3": dict(power_a=3.0, max_cov_neis=3),
    "every model": dict(max_cov_neis=0),
    "one model": dict(max_cov_neis=1),
    "max_weight 0": dict(max_weight=0.0),
    "max_weight 1": dict(max_weight=1.0, max_cov_neis=3),
    "a model of error 0": dict(errors=[0.8, 0.0, 1.3, 0.6], max_cov_neis=3),
    "radius search": dict(max_size=0, max_distance=0.45),
    "one neighbour": dict(max_size=1, use_sk=True, sk_mean=0.2),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_estimation_follows_the_blend(cloud, case):
    locs, values, targets = cloud
    with_threads = dict(case, n_threads=3)
    expected = ensemble_oracle(targets, locs, values, **case)
    np.testing.assert_allclose(estimate(cloud, **with_threads), expected, rtol=1e-9, atol=1e-12)


def test_edge_targets_of_the_table(cloud):
    """The fixture's last targets: two centres, a datum and a point far from everything."""
    on_centre = estimate(cloud, max_cov_neis=1, max_weight=0.0)
    assert np.isnan(on_centre[20]) and np.isnan(on_centre[21]) and np.isfinite(on_centre[22])
    assert np.isnan(estimate(cloud, max_size=0, max_distance=0.45)[-1])
    assert np.isfinite(estimate(cloud)[-1])


def test_exact_square_is_taken_near_power_2(cloud):
    near, exact, general = (estimate(cloud, power_a=p, max_cov_neis=3) for p in (2.0000005, 2.0, 2.0000015))
    np.testing.assert_array_equal(near, exact)
    assert np.max(np.abs(general - exact)) > 1e-12


@pytest.mark.parametrize("normalize", [True, False])
def test_one_model_is_ordinary_kriging(cloud, normalize):
    locs, values, targets = cloud
    model = make_covs(MODELS[2])
    lc = k.LocalCovariances([np.array([100.0, 0.0, 0.0])], [model], [1.0])
    nb = k.Neighborhood(locs, k.Ellipsoid(*SEARCH))
    got = k.ensemble_estimation(targets, locs, values, lc, k.Ellipsoid(*SEARCH), 10, -1, 0, -1, 2.5, 0.5,
                                n_threads=2, run_normalization=normalize, data_nei=nb)
    expected = k.compute_ordinary_kriging(targets, locs, values, model, nb, 10)[0]
    np.testing.assert_allclose(got, expected, rtol=1e-10, atol=1e-12)


def test_estimator_is_the_function_and_conditions_simulations(cloud):
    locs, values, targets = cloud
    ellipsoid = k.Ellipsoid(*SEARCH)
    nb = k.Neighborhood(locs, ellipsoid)
    lc = local_covs()
    estimator = k.EnsembleEstimation(lc, ellipsoid, 12, -1, 3, -1, 2.0, 0.5, use_sk=True, sk_mean=0.1)
    args = (targets, locs, values, lc, ellipsoid, 12, -1, 3, -1, 2.0, 0.5)
    expected = k.ensemble_estimation(*args, n_threads=2, data_nei=nb, use_sk=True, sk_mean=0.1)
    assert estimator(targets, nb, locs, values, 2) == expected
    # Without data_nei the call builds the same neighbourhood itself; None is the default.
    assert k.ensemble_estimation(*args, use_sk=True, sk_mean=0.1, data_nei=None) == expected

    sim = k.SimulatorFactory.TBSIM(box_corners((0, 0, 0), (40, 40, 6)), 50)(make_covs(MODELS[1]), 4)
    residuals = values - np.array(sim.simulate(locs))
    conditioned = k.simulate(sim, estimator, targets, nb, locs, values)
    by_hand = np.array(sim.simulate(targets)) + np.array(estimator(targets, nb, locs, residuals))
    np.testing.assert_allclose(conditioned, by_hand, rtol=1e-12, atol=1e-12)


def test_estimator_keeps_its_own_copies(cloud):
    locs, values, targets = cloud
    lc, ellipsoid = local_covs(), k.Ellipsoid(*SEARCH)
    nb = k.Neighborhood(locs, ellipsoid)
    estimator = k.EnsembleEstimation(lc, ellipsoid, 12, -1, 2, -1, 2.0, 0.5)
    expected = estimator(targets, nb, locs, values)
    del lc, ellipsoid
    assert estimator(targets, nb, locs, values) == expected


@pytest.mark.parametrize("use_sk", [False, True])
def test_constant_data_estimate_the_constant(cloud, use_sk):
    locs, _, targets = cloud
    got = estimate(cloud, data=np.full(len(locs), 0.1), use_sk=use_sk, max_cov_neis=0)
    np.testing.assert_array_equal(got, 0.1)


def test_corresponding_lists_are_checked(cloud):
    locs, values, targets = cloud
    lc, ellipsoid = local_covs(), k.Ellipsoid(*SEARCH)
    args = (targets, locs)
    rest = (lc, ellipsoid, 12, -1, 2, -1, 2.0, 0.5)
    with pytest.raises(ValueError, match="data and data_locs .* got 149 and 150"):
        k.ensemble_estimation(*args, values[:-1], *rest)
    with pytest.raises(ValueError, match="neighborhood and data_locs"):
        k.ensemble_estimation(*args, values, *rest, data_nei=k.Neighborhood(locs[:-3]))
    with pytest.raises(ValueError, match="dhids and data_locs"):
        k.ensemble_estimation(*args, values, *rest, dhids=[1, 2, 3], max_neis_by_dhid=1)
    estimator = k.EnsembleEstimation(lc, ellipsoid, 12, -1, 2, -1, 2.0, 0.5)
    with pytest.raises(ValueError, match="neighborhood and data_locs"):
        estimator(targets, k.Neighborhood(locs[:-3]), locs, values)


# --- Ensemble simulation ------------------------------------------------------------

CORNERS = box_corners((-5, -5, -5), (45, 45, 10))
# Without the nugget, so that the blends below are smooth fields.
SMOOTH = [[s for s in m if s[0] != "nugget"] for m in MODELS]


@pytest.fixture(scope="module")
def factory():
    return k.SimulatorFactory.TBSIM(CORNERS, 100)


def blend_weights(locs, centers, errors, power_a, max_weight):
    """g[i, c] of every location and model, from the definition."""
    v = np.linalg.norm(np.asarray(locs)[:, None, :] - centers[None, :, :], axis=-1) * np.asarray(errors)
    far = v > 1e-20
    wd = np.where(far, power_weight(1.0 / np.where(far, v, 1.0), power_a), 0.0)
    wc = np.where(far, 0.0, max_weight)
    sd, sc = wd.sum(axis=1, keepdims=True), wc.sum(axis=1, keepdims=True)
    with np.errstate(invalid="ignore", divide="ignore"):
        both = np.sqrt(wd / sd * (1.0 - max_weight) + wc / sc * max_weight)
        return np.where((sd > 1e-10) & (sc > 1e-10), both,
                        np.where(sd > 1e-10, np.sqrt(wd / sd), np.where(sc > 1e-10, np.sqrt(wc / sc), wd)))


def members_by_hand(factory, models, seed, locs):
    """Each model's simulator made by the factory with the seeds of mt19937(seed), at every location."""
    seeds = raw_draws(seed, len(models))
    return np.array([factory(make_covs(m), signed(s)).simulate(locs) for m, s in zip(models, seeds)]).T


@pytest.fixture(scope="module")
def sim_points(cloud):
    locs, _, targets = cloud
    return np.vstack([targets[:-1], CENTERS, [[20.0, 20.0, 3.0]]])


@pytest.mark.parametrize("power_a, max_weight", [(2.0, 0.5), (1.0, 0.0), (2.5, 1.0), (3.0, 0.3)])
def test_unconditional_blends_the_factory_members(factory, sim_points, power_a, max_weight):
    seed = 2024
    got = k.unconditional_ensemble_simulation(sim_points, local_covs(SMOOTH), factory, max_weight, power_a, seed, 3)
    g = blend_weights(sim_points, CENTERS, ERRORS, power_a, max_weight)
    expected = np.sum(g * members_by_hand(factory, SMOOTH, seed, sim_points), axis=1)
    np.testing.assert_allclose(got, expected, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("n_threads", [1, 3])
def test_ensemble_simulator_equals_the_function(factory, sim_points, n_threads):
    sim = k.SimulatorGenerator.Ensemble(local_covs(SMOOTH), factory, 0.5, 2.0, 99)
    expected = k.unconditional_ensemble_simulation(sim_points, local_covs(SMOOTH), factory, 0.5, 2.0, 99, n_threads)
    assert sim.simulate(sim_points, n_threads) == expected
    assert sim(sim_points[5]) == expected[5]


def test_edge_locations_of_the_blend(factory):
    """On a centre the coincident share is max_weight; models of error 0 are all coincident and share equally; two
    models at one distance share sqrt(1/2); far away a single weight stays unnormalised."""
    centers = np.array([[0.0, 0.0, 0.0], [10.0, 0.0, 0.0]])
    models = [SMOOTH[1], SMOOTH[3]]
    points = np.array([[0.0, 0.0, 0.0], [5.0, 0.0, 0.0], [3.0, 4.0, 1.0]])
    m = members_by_hand(factory, models, 5, points)
    got = k.unconditional_ensemble_simulation(points, local_covs(models, centers, [1.0, 1.0]), factory, 0.4, 2.0, 5,
                                              1)
    np.testing.assert_allclose(got[:2], [math.sqrt(0.4) * m[0, 0] + math.sqrt(0.6) * m[0, 1],
                                         math.sqrt(0.5) * m[1].sum()], rtol=1e-12)
    got = k.unconditional_ensemble_simulation(points, local_covs(models, centers, [0.0, 0.0]), factory, 0.4, 2.0, 5,
                                              1)
    np.testing.assert_allclose(got, math.sqrt(0.5) * m.sum(axis=1), rtol=1e-12)

    one = local_covs(models[:1], centers[:1], [1.0])
    far = np.array([[3e5, 0.0, 0.0]])  # weight (1 / 3e5)^2 ~ 1.1e-11
    member = members_by_hand(factory, models[:1], 5, far)[0, 0]
    np.testing.assert_allclose(k.unconditional_ensemble_simulation(far, one, factory, 0.4, 2.0, 5, 1),
                               [member / 9e10], rtol=1e-12)


def white_noise_models(n):
    return [[("nugget", 1.0, None)] for _ in range(n)]


def test_white_noise_members_keep_unit_variance(factory):
    """Members of independent unit white noise: the blend has variance 1 wherever the weights mix."""
    rng = np.random.default_rng(3)
    points = rng.random((20000, 3)) * [40.0, 40.0, 6.0]
    lc = local_covs(white_noise_models(4))
    values = np.array(k.unconditional_ensemble_simulation(points, lc, factory, 0.5, 2.0, 17, 0))
    n = len(values)
    assert abs(values.mean()) < 4.0 / math.sqrt(n)
    assert abs(values.var() - 1.0) < 4.0 * math.sqrt(2.0 / n)


def test_smooth_members_keep_unit_variance_over_seeds(factory):
    points = np.array([[20.0, 20.0, 3.0], [9.0, 20.0, 3.0], CENTERS[0]])
    lc = local_covs([[("spherical", 1.0, (18.0, 9.0, 4.0, 30.0 * c, 0.0, 0.0))] for c in range(4)], CENTERS, [1.0] * 4)
    n = 400
    values = np.array([k.unconditional_ensemble_simulation(points, lc, factory, 0.5, 2.0, seed, 0)
                       for seed in range(n)])
    np.testing.assert_array_less(np.abs(values.mean(axis=0)), 4.0 / math.sqrt(n))
    np.testing.assert_array_less(np.abs(values.var(axis=0) - 1.0), 4.0 * math.sqrt(2.0 / n))


def test_ensemble_simulator_reads_its_white_noise_member_at_the_point(factory, sim_points):
    """A white-noise member is its realisation's nugget: SpatialFunction.simulate, whatever its threads, reads every
    point of the blend as the member made by hand, and a repeated point reads the same value."""
    seed, lc = 8, local_covs(white_noise_models(1), CENTERS[:1], [1.0])
    sim = k.SimulatorGenerator.Ensemble(lc, factory, 0.5, 2.0, seed)
    points = np.vstack([sim_points, sim_points[:5]])
    g = blend_weights(points, CENTERS[:1], [1.0], 2.0, 0.5)
    expected = g[:, 0] * members_by_hand(factory, white_noise_models(1), seed, points)[:, 0]
    for n_threads in (1, 3):
        got = np.array(sim.simulate(points, n_threads))
        np.testing.assert_allclose(got, expected, rtol=1e-12)
        np.testing.assert_array_equal(got[-5:], got[:5])


@pytest.fixture(scope="module")
def conditioning(cloud, factory):
    locs, values, targets = cloud
    z = (values - values.mean()) / values.std()
    return locs, values, z, targets[:-1]


def condition(conditioning, factory, seed, targets=None, **kw):
    locs, values, _, default_targets = conditioning
    return np.array(k.ensemble_simulation(default_targets if targets is None else targets, locs, values,
                                          local_covs(SMOOTH), k.Ellipsoid(*SEARCH), factory, 12, -1, 3, -1, 2.0, 0.5,
                                          seed, **kw))


def test_conditioning_adds_the_kriged_residuals(conditioning, factory):
    locs, _, z, targets = conditioning
    lc, seed = local_covs(SMOOTH), 31
    at_data = k.unconditional_ensemble_simulation(locs, lc, factory, 0.5, 2.0, seed, 2)
    at_targets = k.unconditional_ensemble_simulation(targets, lc, factory, 0.5, 2.0, seed, 2)
    residuals = k.ensemble_estimation(targets, locs, z - at_data, lc, k.Ellipsoid(*SEARCH), 12, -1, 3, -1, 2.0,
                                      0.5, run_normalization=False, use_sk=True, sk_mean=0.0)
    np.testing.assert_allclose(condition(conditioning, factory, seed, n_threads=2),
                               np.array(at_targets) + residuals, rtol=1e-9, atol=1e-10)


def test_conditioning_returns_the_standardised_data(conditioning, factory):
    locs, _, z, _ = conditioning
    np.testing.assert_allclose(condition(conditioning, factory, 5, targets=locs), z, atol=1e-8)


def test_conditional_mean_is_the_simple_kriging_of_the_data(conditioning, factory):
    locs, _, z, targets = conditioning
    n = 300
    runs = np.array([condition(conditioning, factory, seed) for seed in range(n)])
    kriged = np.array(k.ensemble_estimation(targets, locs, z, local_covs(SMOOTH), k.Ellipsoid(*SEARCH), 12, -1, 3, -1,
                                            2.0, 0.5, run_normalization=False, use_sk=True))
    deviation = runs - kriged
    bound = 4.0 * deviation.std(axis=0) / math.sqrt(n) + 1e-12
    np.testing.assert_array_less(np.abs(deviation.mean(axis=0)), bound)


def test_constant_data_condition_on_zero(conditioning, factory):
    locs, *_ = conditioning
    got = np.array(k.ensemble_simulation(locs, locs, np.full(len(locs), 3.0), local_covs(SMOOTH), k.Ellipsoid(*SEARCH),
                                         factory, 12, -1, 3, -1, 2.0, 0.5, 7))
    np.testing.assert_allclose(got, 0.0, atol=1e-8)


def test_an_ensemble_without_models_is_refused(cloud, factory):
    locs, values, targets = cloud
    empty, ellipsoid = k.LocalCovariances([], [], []), k.Ellipsoid(*SEARCH)
    calls = [
        lambda: k.ensemble_estimation(targets, locs, values, empty, ellipsoid, 12, -1, 2, -1, 2.0, 0.5),
        lambda: k.EnsembleEstimation(empty, ellipsoid, 12, -1, 2, -1, 2.0, 0.5),
        lambda: k.ensemble_simulation(targets, locs, values, empty, ellipsoid, factory, 12, -1, 2, -1, 2.0, 0.5, 1),
        lambda: k.unconditional_ensemble_simulation(targets, empty, factory, 0.5, 2.0, 1, 0),
        lambda: k.SimulatorGenerator.Ensemble(empty, factory, 0.5, 2.0, 1),
    ]
    for call in calls:
        with pytest.raises(ValueError, match="at least one local model"):
            call()


def test_simulation_checks_its_lists_before_simulating(conditioning, factory):
    locs, values, _, targets = conditioning
    with pytest.raises(ValueError, match="data and data_locs"):
        k.ensemble_simulation(targets, locs, values[:-2], local_covs(SMOOTH), k.Ellipsoid(*SEARCH), factory, 12, -1, 3,
                              -1, 2.0, 0.5, 1)
    with pytest.raises(ValueError, match="dhids and data_locs"):
        k.ensemble_simulation(targets, locs, values, local_covs(SMOOTH), k.Ellipsoid(*SEARCH), factory, 12, -1, 3, -1,
                              2.0, 0.5, 1, dhids=[0], max_neis_by_dhid=2)


# --- Ellipsoid ensembles -------------------------------------------------------------

def axes_of(r1, r2, r3, azimuth, dip, rake):
    """Rows: the axes as long as their ranges plus 1e-6."""
    return ellipsoid_matrix(1.0 / (r1 + 1e-6), 1.0 / (r2 + 1e-6), 1.0 / (r3 + 1e-6), azimuth, dip, rake)


def merge_oracle(w, axes):
    """The merge, heaviest first, each round the closest aligned matrix; the final rows sorted by length (longest
    axis first) and orthogonalised. Returned as the metric A^T A, which no row order or sign changes."""
    n = len(w)
    order = sorted(range(n), key=lambda i: (-w[i], i))
    m, d = axes[order[0]].copy(), w[order[0]]
    merged = {0}
    aligned_forms = [np.diag(s) @ np.eye(3)[list(p)] for p in itertools.permutations(range(3))
                     for s in itertools.product((1, -1), repeat=3)]
    for _ in range(n - 1):
        best = None
        for j in range(1, n):
            if j in merged:
                continue
            candidates = [f @ axes[order[j]] for f in aligned_forms]
            dist = [np.linalg.norm(c - m) for c in candidates]
            i = int(np.argmin(dist))
            if best is None or dist[i] < best[0]:
                best = (dist[i], j, candidates[i])
        _, j, a = best
        v = w[order[j]]
        m, d = (v * a + d * m) / (v + d), d + v
        merged.add(j)
    rows = m / np.sum(m * m, axis=1, keepdims=True)
    rows = rows[np.argsort(np.linalg.norm(rows, axis=1), kind="stable")]
    r1 = rows[1] - rows[1] @ rows[0] / (rows[0] @ rows[0]) * rows[0]
    r2 = rows[2] - rows[2] @ r1 / (r1 @ r1) * r1 - rows[2] @ rows[0] / (rows[0] @ rows[0]) * rows[0]
    a = np.array([rows[0], r1, r2])
    return a.T @ a


def metric(ellipsoid):
    a = np.array(ellipsoid.matrix())
    return a.T @ a


ELLIPSOIDS = [(40.0, 20.0, 5.0, 30.0, 10.0, 0.0), (35.0, 25.0, 6.0, 50.0, 0.0, 10.0),
              (60.0, 10.0, 4.0, 120.0, 5.0, 0.0), (20.0, 18.0, 12.0, 80.0, -20.0, 30.0),
              (45.0, 15.0, 3.0, 10.0, 0.0, -10.0)]


@pytest.mark.parametrize("w", [[1.0, 2.0, 0.5, 3.0, 1.5], [1.0] * 5, [0.0, 1.0, 0.0, 2.0, 0.2], [5.0, 0, 0, 0, 0]],
                         ids=["weights", "equal weights", "zero weights", "one weight"])
def test_ensemble_model_follows_the_merge(w):
    cols = [list(c) for c in zip(*ELLIPSOIDS)]
    expected = merge_oracle(w, [axes_of(*e) for e in ELLIPSOIDS])
    np.testing.assert_allclose(metric(k.ensemble_model(w, *cols)), expected, rtol=1e-9, atol=1e-15)
    # The same from Ellipsoid values, whose axes are read back from their matrices.
    got = k.ensemble_ellipsoid(w, [k.Ellipsoid(*e) for e in ELLIPSOIDS])
    np.testing.assert_allclose(metric(got), expected, rtol=1e-8, atol=1e-14)


@pytest.mark.parametrize("w", [[1.0], [0.3, 2.0], [2.0, 0.3]])
def test_one_ellipsoid_described_twice_gives_it_back(w):
    """One ellipsoid, also as two descriptions whose axis matrices differ in row order and sign."""
    e = (40.0, 20.0, 5.0, 30.0, 0.0, 0.0)
    descriptions = [e, (20.0, 40.0, 5.0, 120.0, 0.0, 0.0)][:len(w)]
    got = k.ensemble_model(w, *[list(c) for c in zip(*descriptions)])
    plus = ellipsoid_matrix(40.0 + 1e-6, 20.0 + 1e-6, 5.0 + 1e-6, 30.0, 0.0, 0.0)
    np.testing.assert_allclose(metric(got), plus.T @ plus, rtol=1e-9, atol=1e-15)


BAD_WEIGHTS = {
    "empty": ([], "at least one ellipsoid"),
    "nan": ([1.0, math.nan], r"w\[1\] = nan"),
    "infinite": ([math.inf, 1.0], r"w\[0\] = inf"),
    "negative": ([1.0, -0.5], r"w\[1\] = -0.5"),
    "zero sum": ([0.0, 0.0], "must not sum to 0"),
}


@pytest.mark.parametrize("w, words", BAD_WEIGHTS.values(), ids=BAD_WEIGHTS.keys())
def test_unusable_weights_are_refused(w, words):
    cols = [list(c)[:len(w)] for c in zip(*ELLIPSOIDS)]
    with pytest.raises(ValueError, match=words):
        k.ensemble_model(w, *cols)
    with pytest.raises(ValueError, match=words):
        k.ensemble_ellipsoid(w, [k.Ellipsoid(*e) for e in ELLIPSOIDS[:len(w)]])


def test_unequal_lists_are_refused():
    cols = [list(c) for c in zip(*ELLIPSOIDS)]
    cols[4] = cols[4][:-1]
    with pytest.raises(ValueError, match="w and dip .* got 5 and 4"):
        k.ensemble_model([1.0] * 5, *cols)
    with pytest.raises(ValueError, match="w and ellipsoids"):
        k.ensemble_ellipsoid([1.0] * 4, [k.Ellipsoid(*e) for e in ELLIPSOIDS])


@pytest.fixture(scope="module")
def ellipsoid_field():
    rng = np.random.default_rng(21)
    locs = rng.random((30, 3)) * [100.0, 100.0, 10.0]
    infos = [(rng.uniform(20, 50), rng.uniform(8, 19), rng.uniform(2, 7), rng.uniform(0, 180), rng.uniform(-20, 20),
              rng.uniform(-10, 10)) for _ in locs]
    weights = rng.uniform(0.5, 2.0, len(locs))
    return locs, infos, weights


def local_oracle(target, locs, infos, weights, n_neis, eps):
    h = np.linalg.norm(locs - target, axis=1)
    nb = np.argsort(h, kind="stable")[:n_neis]
    w = weights[nb] / (h[nb] ** 3 + eps)
    return merge_oracle(list(w / w.sum()), [axes_of(*infos[i]) for i in nb])


def test_local_ellipsoids_average_their_neighbours(ellipsoid_field):
    locs, infos, weights = ellipsoid_field
    targets = np.vstack([np.random.default_rng(2).random((6, 3)) * [100.0, 100.0, 10.0], locs[3:4]])
    got = k.ensemble_local_ellipsoids(targets, locs, [k.Ellipsoid(*i) for i in infos], list(weights), 5, n_threads=3)
    for t, e in zip(targets, got):
        np.testing.assert_allclose(metric(e), local_oracle(t, locs, infos, weights, 5, 0.01), rtol=1e-8, atol=1e-14)


def test_local_ellipsoids_without_weight_keep_the_identity(ellipsoid_field):
    locs, infos, weights = ellipsoid_field
    ellipsoids = [k.Ellipsoid(*i) for i in infos]
    far = np.array([[1000.0, 1000.0, 0.0], locs[0]])
    # A radius search that finds nothing for the far target.
    got = k.ensemble_local_ellipsoids(far, locs, ellipsoids, list(weights), 0, 5.0)
    np.testing.assert_array_equal(np.array(got[0].matrix()), np.eye(3))
    assert not np.allclose(np.array(got[1].matrix()), np.eye(3))
    # Neighbour weights that sum to 0.
    silent = np.where(np.linalg.norm(locs - locs[0], axis=1) < 1e-9, 0.0, weights)
    got = k.ensemble_local_ellipsoids(far[1:], locs, ellipsoids, list(silent), 1)
    np.testing.assert_array_equal(np.array(got[0].matrix()), np.eye(3))


def test_local_ellipsoids_check_their_lists(ellipsoid_field):
    locs, infos, weights = ellipsoid_field
    ellipsoids = [k.Ellipsoid(*i) for i in infos]
    cases = [
        (lambda: k.ensemble_local_ellipsoids(locs, locs, ellipsoids[:-1], list(weights)), "ellipsoids and"),
        (lambda: k.ensemble_local_ellipsoids(locs, locs, ellipsoids, list(weights)[:-1]), "ellipsoid_weights and"),
        (lambda: k.ensemble_local_ellipsoids(locs, locs, ellipsoids, [math.nan] + list(weights)[1:]), "= nan"),
        (lambda: k.ensemble_local_ellipsoids(locs, locs, ellipsoids, [-1.0] + list(weights)[1:]), "= -1"),
        (lambda: k.ensemble_local_ellipsoids(locs, locs, ellipsoids, list(weights), dhids=[1], max_neis_by_dhid=1),
         "dhids and"),
    ]
    for call, words in cases:
        with pytest.raises(ValueError, match=words):
            call()


def test_an_infinite_weight_is_raised_after_the_loop(ellipsoid_field):
    """eps = 0 and a target on a known location: the error of one worker reaches the caller."""
    locs, infos, weights = ellipsoid_field
    ellipsoids = [k.Ellipsoid(*i) for i in infos]
    targets = locs + 0.5
    assert len(k.ensemble_local_ellipsoids(targets, locs, ellipsoids, list(weights), 3, eps=0.0)) == len(locs)
    targets[25] = locs[25]  # in the last thread's share
    with pytest.raises(ValueError, match=r"ellipsoid_locs\[25\] at target_locs\[25\] is inf"):
        k.ensemble_local_ellipsoids(targets, locs, ellipsoids, list(weights), 3, eps=0.0, n_threads=3)


# --- Local fits ------------------------------------------------------------------------

SMALL = dict(n_rays=20, n_scales=2, n_iterations=3, n_iterations_without_upgrade=3, n_centers=2, max_nei_size=30,
             n_threads=2)


@pytest.fixture(scope="module")
def fit_data():
    rng = np.random.default_rng(8)
    locs = rng.random((60, 3)) * [30.0, 20.0, 4.0]
    values = np.sin(locs[:, 0] / 5.0) + 0.2 * rng.standard_normal(len(locs))
    return locs, values


def test_no_centres_fit_one_model_at_the_data_mean(fit_data):
    locs, values = fit_data
    params = k.EllipsoidOptimizationParameters(**SMALL)
    got = k.optimize_local_ellipsoids(locs, values, k.Kernel.gaussian, 0.1, 0.5, 0, 1.0, 30, params)
    np.testing.assert_allclose(np.array(got.centers), [locs.mean(axis=0)], rtol=1e-12)
    # The one fold holds all data: the fit is the random search on them, ranges relative to their diagonal,
    # summed as the library sums it (numpy's norm may round otherwise, and the search then differs).
    dx, dy, dz = (float(e) for e in locs.max(axis=0) - locs.min(axis=0))
    d = math.sqrt(dx * dx + dy * dy + dz * dz)
    ellipsoid, error = k.optimize_ellipsoid_using_idw(locs, values, k.Kernel.gaussian, 0.1 * d, 0.5 * d, 3, d, 30, 15,
                                                      25, 4, 0.025, 2, 20, 2, 3, 3, 0.002, 1231, 2, False)
    assert got.errors == [error]
    (model,), = got.covariances
    np.testing.assert_array_equal(np.array(model.ellipsoid().matrix()), np.array(ellipsoid.matrix()))
    # Code 1 whatever the kernel, evaluated through the Gaussian kernel itself.
    assert (model.type(), model.sill()) == ("spherical", 1.0)
    lag = np.array([1.0, 2.0, 0.5])
    h = np.linalg.norm(np.array(ellipsoid.matrix()) @ lag)
    assert model(lag) == pytest.approx(math.exp(-3.0 * h * h), rel=1e-12)


def test_equal_calls_give_equal_ensembles(fit_data):
    locs, values = fit_data
    params = k.EllipsoidOptimizationParameters(**SMALL)
    a, b = (k.optimize_local_ellipsoids(locs, values, k.Kernel.spherical, 0.1, 0.5, 3, 1.5, 25, params)
            for _ in range(2))
    assert len(a.errors) > 1
    assert a.errors == b.errors
    np.testing.assert_array_equal(np.array(a.centers), np.array(b.centers))
    for ma, mb in zip(a.covariances, b.covariances):
        np.testing.assert_array_equal(np.array(ma[0].ellipsoid().matrix()), np.array(mb[0].ellipsoid().matrix()))


def debug_run():
    rng = np.random.default_rng(8)
    locs = rng.random((40, 3)) * [30.0, 20.0, 4.0]
    params = k.EllipsoidOptimizationParameters(**dict(SMALL, debug=True))
    k.optimize_local_ellipsoids(locs, np.sin(locs[:, 0]), k.Kernel.spherical, 0.1, 0.5, 0, 1.0, 30, params)


def test_debug_lines_go_to_both_streams(run_python):
    result = run_python("import test_ensemble as t; t.debug_run()")
    out, err = result.stdout, result.stderr
    assert "data length: " in out and "data_length: " in err and "data length: " not in err
    for line in ("Max radius: inf", "Processing center: ", "Ellipsoid: "):
        assert line in out and line in err
    assert "optimized fold 1 of 1\n" in out and "optimized fold" not in err


def eigen_column_text(v):
    """Eigen's default text of a column vector: one coefficient per line in the stream's default format (%g),
    right-aligned to the widest."""
    texts = [f"{x:g}" for x in v]
    width = max(len(t) for t in texts)
    return "\n".join(t.rjust(width) for t in texts)


def debug_run_reporting():
    """debug_run's fit, whose result then follows on stdout after a marker line."""
    rng = np.random.default_rng(8)
    locs = rng.random((40, 3)) * [30.0, 20.0, 4.0]
    params = k.EllipsoidOptimizationParameters(**dict(SMALL, debug=True))
    lc = k.optimize_local_ellipsoids(locs, np.sin(locs[:, 0]), k.Kernel.spherical, 0.1, 0.5, 0, 1.0, 30, params)
    sys.stdout.write("\nRESULT " + json.dumps({"center": [float(x) for x in np.ravel(lc.centers[0])],
                                                "ellipsoid": str(lc.covariances[0][0].ellipsoid()),
                                                "error": lc.errors[0]}) + "\n")


def test_debug_lines_of_a_centre_are_whole(run_python):
    result = run_python("import test_ensemble as t; t.debug_run_reporting()")
    out, err = result.stdout, result.stderr
    fit = json.loads(out.rsplit("\nRESULT ", 1)[1])
    centre = "Processing center: " + eigen_column_text(fit["center"]) + "...\n"
    ellipsoid = "Ellipsoid: " + fit["ellipsoid"] + " error: " + f"{fit['error']:g}" + "\n"
    assert out.count(centre) == 1 and err.count(centre) == 1
    assert out.count("optimized fold 1 of 1\n" + ellipsoid) == 1 and err.count(ellipsoid) == 1


# --- Least-squares local fits -------------------------------------------------------

LBFGS = dict(min_partition_size=5, max_partition_size=10, n_partitions=2, n_iterations=20, seed=77, n_threads=2)


@pytest.fixture(scope="module")
def box_data():
    """Points inside a box plus its eight corners: the extreme points along any direction are corners, so the
    data's diagonal is the box's."""
    rng = np.random.default_rng(21)
    lo, hi = np.array([0.0, 0.0, 0.0]), np.array([30.0, 20.0, 4.0])
    locs = np.vstack([lo + rng.random((70, 3)) * (hi - lo), box_corners(lo, hi)])
    values = np.sin(locs[:, 0] / 5.0) + 0.3 * np.cos(locs[:, 1] / 4.0) + 0.2 * rng.standard_normal(len(locs))
    return locs, values, float(np.linalg.norm(hi - lo))


def lbfgs_fit(locs, values, cov_type, n_centers, n_local_centers, center_max_size, center_size, local_center_size,
              max_local_range, params):
    return k.optimize_local_ellipsoids_using_lbfgs(
        data_locs=locs, data=values, cov_type=cov_type, n_centers=n_centers, n_local_centers=n_local_centers,
        center_max_size=center_max_size, center_size=center_size, local_center_size=local_center_size,
        max_local_range=max_local_range, ellipsoid_opt_params=k.EllipsoidLBFGSParameters(**params))


@pytest.mark.parametrize("cov_type, n_centers, n_local_centers, center_max_size, center_size, local_center_size", [
    ("gaussian", 0, 0, 1.0, 30, 30),
    ("spherical", 0, 3, 1.0, 30, 20),
    ("exponential", 3, 2, 1.5, 30, 15),
    ("gaussian", 2, 0, 1.0, 40, 25),
])
def test_lbfgs_fit_scores_each_centre_on_all_folds(box_data, cov_type, n_centers, n_local_centers, center_max_size,
                                                   center_size, local_center_size):
    locs, values, diagonal = box_data
    got = lbfgs_fit(locs, values, cov_type, n_centers, n_local_centers, center_max_size, center_size,
                    local_center_size, 20.0, LBFGS)
    radius = diagonal / n_centers * center_max_size if n_centers else math.inf
    folds = k.create_folds(locs, values, radius, center_size, n_centers, LBFGS["seed"])
    assert len(got.centers) == len(got.covariances) == len(got.errors) == len(folds)
    np.testing.assert_allclose(np.array(got.centers), [np.mean(f[0], axis=0) for f in folds], rtol=1e-12)

    raw = []
    for (fold_locs, fold_values), (model,) in zip(folds, got.covariances):
        # Each centre: the k-fold fit on folds inside its own fold, regularised per partition block.
        local = k.create_folds(fold_locs, fold_values, radius, local_center_size, n_local_centers, LBFGS["seed"])
        ellipsoid = k.optimize_ellipsoid_using_kfold(
            local, cov_type, 20.0, 20.0, 20.0, 1.0 * LBFGS["n_partitions"] * len(local), 0.0, 5, 10, 2, 20,
            LBFGS["seed"], LBFGS["n_threads"])
        matrix = np.array(ellipsoid.matrix())
        np.testing.assert_array_equal(np.array(model.ellipsoid().matrix()), matrix)
        assert (model.type(), model.sill()) == (cov_type, 1.0)
        lag = np.array([3.0, -2.0, 0.5])
        assert model(lag) == pytest.approx(float(KERNELS[cov_type](np.linalg.norm(matrix @ lag))), rel=1e-12)
        raw.append(k.compute_covariance_error_idw([model], folds, radius, local_center_size, 3.0, 5, 10, 2, 1.0,
                                                  LBFGS["n_threads"], LBFGS["seed"]) + 1e-4)
    np.testing.assert_allclose(got.errors, np.array(raw) / sum(raw), rtol=1e-12)
    assert sum(got.errors) == pytest.approx(1.0, rel=1e-12)
    if n_centers == 0:
        np.testing.assert_allclose(np.array(got.centers), [locs.mean(axis=0)], rtol=1e-12)
        assert got.errors == [1.0]


def test_lbfgs_equal_calls_give_equal_ensembles(box_data):
    locs, values, _ = box_data
    a, b = (lbfgs_fit(locs, values, "spherical", 3, 2, 1.5, 30, 15, 20.0, LBFGS) for _ in range(2))
    assert len(a.errors) > 1
    assert a.errors == b.errors
    np.testing.assert_array_equal(np.array(a.centers), np.array(b.centers))
    for ma, mb in zip(a.covariances, b.covariances):
        np.testing.assert_array_equal(np.array(ma[0].ellipsoid().matrix()), np.array(mb[0].ellipsoid().matrix()))


def test_lbfgs_fit_refuses_models_it_cannot_score(box_data):
    # Two nearest neighbours never make the three an estimate needs: every error would be infinite and the
    # normalised errors NaN.
    locs, values, _ = box_data
    with pytest.raises(ValueError, match=r"cross-validation error of centre 0's model is inf"):
        lbfgs_fit(locs, values, "gaussian", 0, 3, 1.0, 30, 2, 20.0, LBFGS)


def test_lbfgs_fit_takes_its_parameter_object(box_data):
    locs, values, _ = box_data
    with pytest.raises(TypeError):
        k.optimize_local_ellipsoids_using_lbfgs(locs, values, "gaussian", 0, 0, 1.0, 30, 30, 20.0)
    with pytest.raises(TypeError):
        k.optimize_local_ellipsoids_using_lbfgs(locs, values, "gaussian", 0, 0, 1.0, 30, 30, 20.0,
                                                k.EllipsoidOptimizationParameters())


def lbfgs_debug_run():
    rng = np.random.default_rng(8)
    locs = rng.random((40, 3)) * [30.0, 20.0, 4.0]
    params = k.EllipsoidLBFGSParameters(**dict(LBFGS, n_iterations=3, debug=True))
    k.optimize_local_ellipsoids_using_lbfgs(locs, np.sin(locs[:, 0] / 5.0), "gaussian", 0, 0, 1.0, 30, 30, 20.0,
                                            params)


def test_lbfgs_debug_lines_go_to_their_streams(run_python):
    result = run_python("import test_ensemble as t; t.lbfgs_debug_run()")
    out, err = result.stdout, result.stderr
    assert "data length: " in out and "data_length: " in err and "data length: " not in err
    for line in ("Max radius: inf\n", "Processing center: ", "Ellipsoid: ", "center 0 error: 1\n"):
        assert line in out and line in err
    for line in ("optimized fold 1 of 1\n", "lbfgs error: ", "xval error: "):
        assert line in out and line not in err
