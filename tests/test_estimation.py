import math

import numpy as np
import pytest

import kestrune as k
from oracles import cov, make_covs

# Models as (kernel, sill, ellipsoid) rows, built both as kestrune covariances
# and as the numpy oracle below. A nugget's ellipsoid is a pure rotation.
MODELS = {
    "spherical": [("spherical", 1.0, (6.0, 3.0, 2.0, 30.0, 10.0, 0.0))],
    "gaussian+nugget": [("gaussian", 0.8, (5.0, 5.0, 2.0, 0.0, 0.0, 0.0)), ("nugget", 0.2, None)],
    "exponential+spherical": [("exponential", 0.5, (8.0, 4.0, 4.0, 60.0, 0.0, 0.0)),
                              ("spherical", 1.5, (3.0, 3.0, 3.0, 0.0, 0.0, 0.0))],
}
def krige(model, locs, values, x0, neis, mean=None):
    """One target's kriging by an independent numpy solve (mean None: ordinary)."""
    neis = list(neis)
    n = len(neis)
    c0 = cov(model, np.zeros((1, 3)), np.zeros((1, 3)))[0, 0]
    if n == 0:
        return math.nan, math.nan
    if n == 1:
        # The datum itself: its error Z(x_1) - Z(x0) has variance 2 (C0 - C(h)).
        return values[neis[0]], max(2.0 * (c0 - cov(model, locs[neis], [x0])[0, 0]), 1e-10)
    x, z = locs[neis], values[neis]
    lhs, rhs = cov(model, x, x), cov(model, x, [x0])[:, 0]
    if mean is None:
        lhs = np.block([[lhs, np.ones((n, 1))], [np.ones((1, n)), np.zeros((1, 1))]])
        rhs = np.append(rhs, 1.0)
    w = np.linalg.solve(lhs, rhs)
    estimate = w[:n] @ z if mean is None else (1.0 - w.sum()) * mean + w @ z
    return estimate, max(c0 - w @ rhs, 1e-10)


@pytest.fixture(scope="module")
def field():
    rng = np.random.RandomState(11)
    locs = rng.uniform(0.0, 10.0, (200, 3))
    values = np.sin(locs[:, 0]) + 0.5 * np.cos(locs[:, 1] * 0.7) + 0.2 * rng.standard_normal(200)
    targets = rng.uniform(0.0, 10.0, (25, 3))
    return locs, values, targets, k.Neighborhood(locs)


def run(method, targets, locs, values, covs, nb, mean=3.0, **kw):
    if method == "ok":
        return k.compute_ordinary_kriging(targets, locs, values, covs, nb, **kw)
    return k.compute_simple_kriging(targets, locs, values, covs, mean, nb, **kw)


def keep_per_key(neis, limit, key):
    counts, kept = {}, []
    for i in neis:
        if counts.get(key(i), 0) < limit:
            counts[key(i)] = counts.get(key(i), 0) + 1
            kept.append(i)
    return kept


DHIDS = [i % 7 for i in range(200)]
# Identifiers are arbitrary ints, not indices: extremes, negatives and gaps.
FAR_DHIDS = [[2**31 - 1, -2**31, -3, 10**6, 0][i % 5] for i in range(200)]
# (search keywords, the neighbour list the oracle uses for target x0)
SEARCHES = {
    "all data": (dict(max_neighbors=200), lambda nb, locs, x0: range(200)),
    "more than all data": (dict(max_neighbors=10**6), lambda nb, locs, x0: range(200)),
    # k covers every datum but the octant limit drops some: not all data.
    "all data through an octant limit": (
        dict(max_neighbors=200, max_neighbors_octant=20),
        lambda nb, locs, x0: keep_per_key(nb.find_neighbors(x0, 200), 20,
                                          lambda i: int(((locs[i] - x0) > 0) @ [1, 2, 4]))),
    "all data through a drillhole limit": (
        dict(max_neighbors=200, dhids=DHIDS, max_neis_by_dhid=25),
        lambda nb, locs, x0: keep_per_key(nb.find_neighbors(x0, 200), 25, lambda i: DHIDS[i])),
    "radius around all data": (dict(max_neighbors=0, max_radius=100.0), lambda nb, locs, x0: range(200)),
    "k nearest": (dict(max_neighbors=12), lambda nb, locs, x0: nb.find_neighbors(x0, 12)),
    "radius": (dict(max_neighbors=0, max_radius=2.5), lambda nb, locs, x0: nb.find_neighbors(x0, 2.5)),
    "octant and drillhole limits": (
        dict(max_neighbors=24, max_neighbors_octant=4, dhids=DHIDS, max_neis_by_dhid=2),
        lambda nb, locs, x0: keep_per_key(
            keep_per_key(nb.find_neighbors(x0, 24), 4, lambda i: int(((locs[i] - x0) > 0) @ [1, 2, 4])),
            2, lambda i: DHIDS[i])),
    "drillhole limit with arbitrary identifiers": (
        dict(max_neighbors=30, dhids=FAR_DHIDS, max_neis_by_dhid=3),
        lambda nb, locs, x0: keep_per_key(nb.find_neighbors(x0, 30), 3, lambda i: FAR_DHIDS[i])),
}


@pytest.mark.parametrize("search", SEARCHES)
@pytest.mark.parametrize("model", MODELS)
@pytest.mark.parametrize("method", ["ok", "sk"])
def test_kriging_matches_numpy_solve(field, method, model, search):
    locs, values, targets, nb = field
    kw, neighbours = SEARCHES[search]
    est, var = run(method, targets, locs, values, make_covs(MODELS[model]), nb, **kw)
    mean = None if method == "ok" else 3.0
    expected = np.array([krige(MODELS[model], locs, values, x0, neighbours(nb, locs, x0), mean) for x0 in targets])
    np.testing.assert_allclose(est, expected[:, 0], rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(var, expected[:, 1], rtol=1e-9, atol=1e-12)


# Targets whose neighbours are all the data share one system, solved a block
# of targets at a time; each target's answer is its own all the same, and so
# is every target's answer along the k-nearest path whatever order the
# targets come in.
@pytest.mark.parametrize("max_neighbors", [200, 12])
@pytest.mark.parametrize("method", ["ok", "sk"])
def test_a_target_result_does_not_depend_on_the_other_targets(field, method, max_neighbors):
    locs, values, _, nb = field
    targets = np.random.RandomState(8).uniform(-2.0, 12.0, (150, 3))
    covs = make_covs(MODELS["gaussian+nugget"])
    est, var = run(method, targets, locs, values, covs, nb, max_neighbors=max_neighbors, n_threads=1)
    perm = np.random.RandomState(9).permutation(150)
    for subset, n_threads in ((perm, 3), (perm[:5], 1), ([149], 2), (np.arange(150), 0)):
        e, v = run(method, targets[subset], locs, values, covs, nb, max_neighbors=max_neighbors, n_threads=n_threads)
        assert e == [est[i] for i in subset] and v == [var[i] for i in subset]


@pytest.mark.parametrize("method", ["ok", "sk"])
def test_all_data_with_a_repeated_datum(field, method):
    # The same datum twice makes the shared matrix singular; the estimate and
    # variance are still those of the data without the repeat.
    locs, values, targets, nb = field
    covs = make_covs(MODELS["exponential+spherical"])
    twice = np.vstack([locs[:40], locs[:1]])
    z = np.append(values[:40], values[0])
    est, var = run(method, targets, twice, z, covs, k.Neighborhood(twice), max_neighbors=41)
    expected = np.array([krige(MODELS["exponential+spherical"], locs[:40], values[:40], x0, range(40),
                               None if method == "ok" else 3.0) for x0 in targets])
    np.testing.assert_allclose(est, expected[:, 0], rtol=1e-8, atol=1e-8)
    np.testing.assert_allclose(var, expected[:, 1], rtol=1e-8, atol=1e-10)


@pytest.mark.parametrize("model", MODELS)
@pytest.mark.parametrize("method", ["ok", "sk"])
def test_kriging_is_exact_at_data(field, method, model):
    locs, values, _, nb = field
    at = [3, 50, 199]
    est, var = run(method, locs[at], locs, values, make_covs(MODELS[model]), nb, max_neighbors=16)
    np.testing.assert_allclose(est, values[at], rtol=0, atol=1e-9)
    assert var == [1e-10] * 3


def test_ordinary_kriging_reproduces_a_constant(field):
    locs, _, targets, nb = field
    est, _ = k.compute_ordinary_kriging(targets, locs, np.full(200, 3.7), make_covs(MODELS["spherical"]), nb, 10)
    np.testing.assert_allclose(est, 3.7, rtol=1e-12)


@pytest.mark.parametrize("model", MODELS)
def test_simple_kriging_far_from_data_returns_mean_and_sill(field, model):
    locs, values, _, nb = field
    far = np.array([[500.0, 0.0, 0.0], [0.0, -400.0, 900.0]])
    est, var = k.compute_simple_kriging(far, locs, values, make_covs(MODELS[model]), 2.5, nb, 8)
    assert est == pytest.approx([2.5, 2.5], rel=1e-15)
    assert var == pytest.approx([sum(s for _, s, _ in MODELS[model])] * 2, rel=1e-15)


@pytest.mark.parametrize("method", ["ok", "sk"])
def test_scaling_the_sills_scales_the_variances_only(field, method):
    locs, values, targets, nb = field
    model = MODELS["gaussian+nugget"]
    est1, var1 = run(method, targets, locs, values, make_covs(model), nb, max_neighbors=12)
    est2, var2 = run(method, targets, locs, values, make_covs(model, 4.0), nb, max_neighbors=12)
    np.testing.assert_allclose(est2, est1, rtol=1e-10)
    np.testing.assert_allclose(var2, 4.0 * np.array(var1), rtol=1e-10)


@pytest.mark.parametrize("method", ["ok", "sk"])
def test_no_neighbour_gives_nan_and_one_neighbour_gives_the_datum(field, method):
    locs, values, _, nb = field
    covs = make_covs(MODELS["spherical"])
    est, var = run(method, [np.full(3, 100.0)], locs, values, covs, nb, max_neighbors=0, max_radius=1.0)
    assert math.isnan(est[0]) and math.isnan(var[0])  # nothing is known there, least of all with certainty
    x0 = locs[7] + 0.3
    est, var = run(method, [x0], locs, values, covs, nb, max_neighbors=1)
    assert est == [values[nb.nearest_neighbor(x0)]]  # the mean is not blended in


# A single neighbour gives the datum itself, whose error Z(x_1) - Z(x0) has
# the variance 2 (C0 - C(h)): from almost nothing near the datum up to twice
# the sill beyond the range (a radius search's lone datum at its edge).
ONE_NEIGHBOUR = [(0.0, 0.0, 0.0), (0.4, -0.3, 0.2), (2.0, 1.0, 0.5), (4.5, 0.0, 0.0), (0.0, 9.0, 0.0), (0.0, 200.0, 0.0)]


@pytest.mark.parametrize("model", MODELS)
@pytest.mark.parametrize("method", ["ok", "sk"])
def test_one_neighbour_variance_is_that_of_the_datum(method, model):
    datum = np.array([[3.0, -1.0, 2.0]])
    targets = datum + np.array(ONE_NEIGHBOUR)
    c0 = sum(sill for _, sill, _ in MODELS[model])
    expected = np.maximum(2.0 * (c0 - cov(MODELS[model], datum, targets)[0]), 1e-10)
    covs = make_covs(MODELS[model])
    for search in (dict(max_neighbors=1), dict(max_neighbors=0, max_radius=300.0)):
        est, var = run(method, targets, datum, [1.25], covs, k.Neighborhood(datum), **search)
        assert est == [1.25] * len(targets)
        np.testing.assert_allclose(var, expected, rtol=1e-12, atol=0)
    assert var[0] == 1e-10 and var[-1] == pytest.approx(2.0 * c0)  # at the datum; beyond every range


COVS = make_covs(MODELS["gaussian+nugget"])
ESTIMATORS = {
    "ok": lambda: k.OrdinaryKriging(COVS, 8),
    "sk": lambda: k.SimpleKriging(COVS, 1.5, 8),
    "idw": lambda: k.IDW(max_neighbors=8),
    "idw covs": lambda: k.IDW(COVS, max_neighbors=8, power_a=1.5),
}


@pytest.mark.parametrize("name", ESTIMATORS)
def test_results_do_not_depend_on_thread_count(field, name):
    locs, values, _, nb = field
    targets = np.random.RandomState(2).uniform(0, 10, (301, 3))
    estimator = ESTIMATORS[name]()
    runs = [estimator(targets, nb, locs, values, n_threads=t) for t in (1, 3, 0)]
    assert runs[0] == runs[1] == runs[2]
    if name in ("ok", "sk"):
        full = [run(name, targets, locs, values, COVS, nb, mean=1.5, max_neighbors=8, n_threads=t)
                for t in (1, 3, 0)]
        assert full[0] == full[1] == full[2]


@pytest.mark.parametrize("max_neighbors", [8, 16])
@pytest.mark.parametrize("method", ["ok", "sk"])
def test_estimator_objects_equal_the_functions(field, method, max_neighbors):
    locs, values, targets, nb = field
    covs = make_covs(MODELS["exponential+spherical"])
    kw = dict(max_neighbors_octant=3, dhids=DHIDS, max_neis_by_dhid=2)
    make = (lambda c: k.OrdinaryKriging(c, max_neighbors, **kw)) if method == "ok" else \
        (lambda c: k.SimpleKriging(c, 0.7, max_neighbors, **kw))
    estimator = make(covs)
    covs.clear()  # the estimator owns its own copy of the model
    expected = run(method, targets, locs, values, make_covs(MODELS["exponential+spherical"]), nb, mean=0.7,
                   max_neighbors=max_neighbors, **kw)[0]
    assert estimator(targets, nb, locs, values) == expected
    assert estimator(target_locs=list(targets), neighborhood=nb, data_locs=locs, data=values, n_threads=2) == expected


# Inverse-distance weighting: the worked cases, on a line of data.
LINE = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [2.0, 0.0, 0.0]])


def idw_line(estimator, target, values, locs=LINE):
    return estimator([np.asarray(target, float)], k.Neighborhood(locs), locs, values)[0]


IDW_CASES = [
    # distances 1 and 2, values 0 and 3: weights 1 and 0.25
    ("weights 1 and 0.25", k.IDW(max_neighbors=2), (-1.0, 0, 0), [0.0, 3.0, 9.0], 0.6),
    ("power 3 by overload", k.IDW(3.0, max_neighbors=2), (-1.0, 0, 0), [0.0, 3.0, 9.0], 3.0 / 8 / (1 + 1 / 8)),
    # coincident datum 5 takes 0.9, the others (at 1 and 2: average 0.6) 0.1
    ("coincident share", k.IDW(max_neighbors=3), (0.0, 0, 0), [5.0, 0.0, 3.0], 0.1 * 0.6 + 0.9 * 5.0),
    ("max_weight 0 ignores coincident", k.IDW(max_weight=0.0, max_neighbors=3), (0.0, 0, 0), [5.0, 0.0, 3.0], 0.6),
    ("one neighbour is its datum", k.IDW(max_neighbors=1), (-50.0, 0, 0), [4.0, 0.0, 3.0], 4.0),
    ("empty covs is the plain mean", k.IDW([], max_neighbors=3), (-1.0, 0, 0), [1.0, 2.0, 6.0], 3.0),
    # IDW(): radius 1, inverse-squared distances; the datum at 1.5 is outside
    ("defaults: radius 1", k.IDW(), (0.5, 0, 0), [4.0, 1.0, 100.0], (4.0 + 1.0) / 2),
    ("defaults: no neighbour", k.IDW(), (0.5, 5, 0), [4.0, 1.0, 100.0], math.nan),
]


@pytest.mark.parametrize("estimator, target, values, expected", [pytest.param(*c[1:], id=c[0]) for c in IDW_CASES])
def test_idw_worked_cases(estimator, target, values, expected):
    got = idw_line(estimator, target, values)
    assert got == pytest.approx(expected, rel=1e-14, nan_ok=True)


@pytest.mark.parametrize("max_weight, expected", [(0.9, 4.0), (0.0, math.nan)])
def test_idw_with_only_coincident_neighbours(max_weight, expected):
    locs = np.array([[1.0, 1, 1], [1.0, 1, 1], [5.0, 5, 5]])
    got = idw_line(k.IDW(max_weight=max_weight, max_neighbors=2), (1.0, 1, 1), [3.0, 5.0, 100.0], locs)
    assert got == pytest.approx(expected, nan_ok=True)  # the mean of the coincident values, or nothing


def test_idw_overload_selection():
    covs = make_covs(MODELS["spherical"])
    target, values = (-1.0, 0, 0), [0.0, 3.0, 9.0]
    # A list of Covariance selects the covariance form: weights 1 / (1 - C(h))^2.
    c = cov(MODELS["spherical"], LINE[:2], [target])[:, 0]
    w = 1.0 / (1.0 - c) ** 2
    assert idw_line(k.IDW(covs, max_neighbors=2), target, values) == pytest.approx(w @ [0.0, 3.0] / w.sum())
    assert idw_line(k.IDW(covs=covs, max_neighbors=2), target, values) == pytest.approx(w @ [0.0, 3.0] / w.sum())


@pytest.mark.parametrize("power_a", [2.0, 1.5, 3])
@pytest.mark.parametrize("form", ["euclidean", "covariance"])
def test_idw_matches_numpy_and_stays_within_neighbour_range(field, form, power_a):
    locs, values, targets, nb = field
    model = MODELS["spherical"]
    args = (power_a,) if form == "euclidean" else (make_covs(model), power_a)
    est = k.IDW(*args, max_neighbors=10)(targets, nb, locs, values)
    for x0, e in zip(targets, est):
        neis = nb.find_neighbors(x0, 10)
        d = np.linalg.norm(locs[neis] - x0, axis=1) if form == "euclidean" else 1.0 - cov(model, locs[neis], [x0])[:, 0]
        w = d ** -float(power_a)
        assert e == pytest.approx(w @ values[neis] / w.sum(), rel=1e-12)
        assert values[neis].min() <= e <= values[neis].max()


# Corresponding lists: each wrong length is refused before any work.
def entry_points():
    covs = make_covs(MODELS["spherical"])
    return {
        "compute_ordinary_kriging": lambda t, nb, locs, z, dh: k.compute_ordinary_kriging(
            t, locs, z, covs, nb, 4, dhids=dh, max_neis_by_dhid=1),
        "compute_simple_kriging": lambda t, nb, locs, z, dh: k.compute_simple_kriging(
            t, locs, z, covs, 0.0, nb, 4, dhids=dh, max_neis_by_dhid=1),
        "OrdinaryKriging": lambda t, nb, locs, z, dh: k.OrdinaryKriging(covs, 4, dhids=dh)(t, nb, locs, z),
        "SimpleKriging": lambda t, nb, locs, z, dh: k.SimpleKriging(covs, 0.0, 4, dhids=dh)(t, nb, locs, z),
        "IDW": lambda t, nb, locs, z, dh: k.IDW(max_neighbors=4, dhids=dh)(t, nb, locs, z),
        "IDW covs": lambda t, nb, locs, z, dh: k.IDW(covs, max_neighbors=4, dhids=dh)(t, nb, locs, z),
    }


LOCS = np.random.RandomState(5).uniform(0, 10, (10, 3))
# (what is wrong, nb points, data values, dhids, the message)
MISMATCHES = {
    "data shorter": (10, 9, [], "data and data_locs must have the same length, got 9 and 10"),
    "data longer": (10, 12, [], "data and data_locs must have the same length, got 12 and 10"),
    "neighbourhood over other points": (
        6, 10, [], "neighborhood and data_locs must have the same length, got 6 and 10"),
    "neighbourhood over more points": (
        14, 10, [], "neighborhood and data_locs must have the same length, got 14 and 10"),
    "dhids shorter": (10, 10, [1] * 9, "dhids and data_locs must have the same length, got 9 and 10"),
}


@pytest.mark.parametrize("mismatch", MISMATCHES)
@pytest.mark.parametrize("entry", entry_points())
def test_mismatched_lengths_raise_value_error(entry, mismatch):
    n_nb, n_data, dhids, message = MISMATCHES[mismatch]
    nb_points = np.random.RandomState(6).uniform(0, 10, (n_nb, 3))
    with pytest.raises(ValueError, match=message):
        entry_points()[entry](LOCS[:3], k.Neighborhood(nb_points), LOCS, np.ones(n_data), dhids)


def test_estimator_has_no_constructor_and_needs_a_neighbourhood():
    with pytest.raises(TypeError, match=": No constructor defined!$"):
        k.Estimator()
    with pytest.raises(TypeError):
        k.OrdinaryKriging(make_covs(MODELS["spherical"]), 4)(LOCS, None, LOCS, np.ones(10))


# A model that cannot weigh data: before any work, not estimates of 0 with
# variance 1e-10 (which would report an unscorable model as certain).
UNUSABLE_MODELS = {
    "empty": ([], "at least one covariance structure, got none"),
    "zero sill": ([k.Covariance.spherical(0.0, k.Ellipsoid(5, 5, 5, 0, 0, 0))], "zero lag is positive, got 0"),
    "negative total": (
        [k.Covariance.nugget(0.2), k.Covariance.spherical(-0.5, k.Ellipsoid(5, 5, 5, 0, 0, 0))],
        "zero lag is positive, got -0.3"),
}
KRIGING_CALLS = {
    "compute_ordinary_kriging": lambda covs, nb: k.compute_ordinary_kriging(LOCS[:3], LOCS, np.ones(10), covs, nb, 4),
    "compute_simple_kriging": lambda covs, nb: k.compute_simple_kriging(LOCS[:3], LOCS, np.ones(10), covs, 0.0, nb, 4),
    "OrdinaryKriging": lambda covs, nb: k.OrdinaryKriging(covs, 4),
    "SimpleKriging": lambda covs, nb: k.SimpleKriging(covs, 0.0, 4),
}


@pytest.mark.parametrize("model", UNUSABLE_MODELS)
@pytest.mark.parametrize("call", KRIGING_CALLS)
def test_kriging_refuses_an_unusable_model(call, model):
    covs, message = UNUSABLE_MODELS[model]
    with pytest.raises(ValueError, match=message):
        KRIGING_CALLS[call](covs, k.Neighborhood(LOCS))


def test_idw_keeps_its_covariance_form_with_an_empty_model():
    # 1 - C(h) = 1 for every lag: equal weights, the plain mean of the neighbours.
    values = np.arange(10.0)
    nb = k.Neighborhood(LOCS)
    estimates = k.IDW([], max_neighbors=4)(LOCS[:1] + 0.01, nb, LOCS, values, 1)
    nearest = nb.find_neighbors(LOCS[0] + 0.01, 4)
    assert estimates[0] == pytest.approx(values[list(nearest)].mean())
