"""Points and values read from tables, and non-finite inputs refused.

Tables: every argument that takes points or values reads what numpy turns
into an array (a pandas DataFrame or Series, an xarray DataArray, a
memoryview) as that array, so a table of n rows and 3 columns is n points and
every result equals the one from the same numbers as a float64 array. Read as
a sequence, a DataFrame gave its column labels or its columns.

Non-finite inputs: a NaN or infinite coordinate among target or data
locations, corners, centres or the points of folds, or a non-finite datum
where a fold, a variogram or a fit would carry it, is refused with a
ValueError naming the argument and the index of the first; variogram maps
keep taking NaN as a missing cell.

What numpy would misread is refused too: masked entries (ValueError with the
index), complex numbers (TypeError), text (no number, for points as for
values) and 0-d arrays (TypeError saying so). Callback results that are no
probability (NaN from a transiogram kernel) or no float (an int beyond a
float's range) are named by the callback.
"""
import math
import re
import warnings

import numpy as np
import pytest

import kestrune as k
from oracles import CV_MODEL, box_corners, make_covs

pd = pytest.importorskip("pandas")
try:
    import xarray as xr
except ImportError:  # the DataArray forms are skipped
    xr = None

RNG = np.random.default_rng(23)
POOL = RNG.random((50, 3)) * [20.0, 20.0, 5.0]
POOL_VALUES = np.sin(POOL[:, 0] / 4.0) + 0.2 * RNG.standard_normal(50)
POOL_DHIDS = np.arange(50, dtype=np.int64) // 4
POOL_TARGETS = RNG.random((50, 3)) * [20.0, 20.0, 5.0]
COVS = make_covs(CV_MODEL)
CORNERS = box_corners((-1.0, -1.0, -1.0), (21.0, 21.0, 6.0))
ELLIPSOID = k.Ellipsoid(8.0, 6.0, 3.0, 20.0, 0.0, 0.0)
LOCAL = k.LocalCovariances([np.array([5.0, 5.0, 2.0]), np.array([15.0, 15.0, 2.0])], [COVS, COVS], [1.0, 1.0])


def flat(result):
    """Every number of a result, in order, as one float array."""
    if isinstance(result, k.ExperimentalVariogram):
        return np.concatenate([flat(result.lags()), flat(result.variogram()), flat(result.npairs()),
                               flat(result.direction_ids()), flat(result.directions())])
    if isinstance(result, k.BoundingBox):
        return np.concatenate([result.lower(), result.upper(), result.length()])
    if isinstance(result, (list, tuple)):
        parts = [flat(item) for item in result]
        return np.concatenate(parts) if parts else np.empty(0)
    return np.atleast_1d(np.asarray(result, dtype=float)).ravel()


# --- Tables ---------------------------------------------------------------------

def rows_index(n):
    # Labels that are neither positions nor in order: reading by label misplaces.
    return np.arange(n)[::-1] + 100


# Kind -> (points from an (n, 3) array, values from a 1-D array, ints from a 1-D int array)
KINDS = {
    "DataFrame named columns": (
        lambda a: pd.DataFrame(a, columns=["x", "y", "z"]),
        lambda v: pd.DataFrame({"v": v})["v"],
        lambda d: pd.DataFrame({"dhid": d})["dhid"]),
    "DataFrame integer columns": (pd.DataFrame, pd.Series, pd.Series),
    "DataFrame labelled rows": (
        lambda a: pd.DataFrame(a, index=rows_index(len(a))),
        lambda v: pd.Series(v, index=rows_index(len(v))),
        lambda d: pd.Series(d, index=rows_index(len(d)))),
    "DataFrame of ints and floats": (
        lambda a: pd.DataFrame({"x": np.round(a[:, 0]).astype(np.int64), "y": a[:, 1], "z": a[:, 2]}),
        lambda v: pd.Series(v, dtype=np.float32),
        lambda d: pd.Series(d, dtype=np.int32)),
    "xarray DataArray": (
        lambda a: xr.DataArray(a, dims=("point", "axis")),
        lambda v: xr.DataArray(v, dims=("point",)),
        lambda d: xr.DataArray(d, dims=("point",))),
    "memoryview": (memoryview, memoryview, memoryview),
    "list of lists": (lambda a: a.tolist(), lambda v: v.tolist(), lambda d: d.tolist()),
}


def as_array(obj, dtype=float):
    """The same numbers as a plain numpy array: the reference input."""
    return np.array(np.asarray(obj), dtype=dtype)


def nb(p):
    return k.Neighborhood(p)


def simulator():
    # Any SpatialFunction conditions: a covariance computer is a cheap one.
    return k.covariance_computer(COVS)


# Entry point -> call(targets, data_locs, data, dhids), every argument in one form
ENTRIES = {
    "compute_ordinary_kriging": lambda t, p, v, d: k.compute_ordinary_kriging(t, p, v, COVS, nb(p), 8, n_threads=1),
    "compute_simple_kriging": lambda t, p, v, d: k.compute_simple_kriging(t, p, v, COVS, 0.1, nb(p), 8, n_threads=1),
    "compute_ordinary_kriging with dhids": lambda t, p, v, d: k.compute_ordinary_kriging(
        t, p, v, COVS, nb(p), 8, n_threads=1, dhids=d, max_neis_by_dhid=2),
    "OrdinaryKriging": lambda t, p, v, d: k.OrdinaryKriging(COVS, 8)(t, nb(p), p, v, 1),
    "IDW": lambda t, p, v, d: k.IDW(max_neighbors=8)(t, nb(p), p, v, 1),
    "EnsembleEstimation": lambda t, p, v, d: k.EnsembleEstimation(LOCAL, ELLIPSOID, 8, -1, 2, -1, 2.0, 0.5)(
        t, nb(p), p, v, 1),
    "ensemble_estimation": lambda t, p, v, d: k.ensemble_estimation(t, p, v, LOCAL, ELLIPSOID, 8, -1, 2, -1, 2.0,
                                                                     0.5, 1, dhids=d),
    "simulate": lambda t, p, v, d: k.simulate(simulator(), k.OrdinaryKriging(COVS, 8), t, nb(p), p, v, 1),
    "Neighborhood": lambda t, p, v, d: [nb(p).find_neighbors(x, 5) for x in POOL_TARGETS[:4]],
    "Neighborhood with ellipsoid": lambda t, p, v, d: [
        k.Neighborhood(p, ELLIPSOID).find_neighbors(x, 6.0) for x in POOL_TARGETS[:4]],
    "Ellipsoid.forward": lambda t, p, v, d: ELLIPSOID.forward(p),
    "BoundingBox": lambda t, p, v, d: k.BoundingBox(p),
    "extreme_points": lambda t, p, v, d: k.extreme_points(p, 20),
    "compute_exp_variogram": lambda t, p, v, d: k.compute_exp_variogram(p, v, n_centers=5, n_lags=8,
                                                                         n_directions=6, n_threads=1),
    "compute_variogram": lambda t, p, v, d: k.compute_variogram(CORNERS, p, v, 8, 8, 4, 4, 4, 0.2),
    "ExperimentalVariogram": lambda t, p, v, d: k.ExperimentalVariogram(
        p, v, d, np.arange(len(v)) % 2, [[1.0, 0, 0], [0, 1.0, 0]]),
    "create_folds": lambda t, p, v, d: k.create_folds(p, v, 8.0, -1, 3),
    "kfold_cross_validation_using_ok": lambda t, p, v, d: k.kfold_cross_validation_using_ok(
        p, v, COVS, 8.0, n_threads=1),
    "kfold_cross_validation_using_idw": lambda t, p, v, d: k.kfold_cross_validation_using_idw(
        p, v, COVS, 8.0, n_threads=1),
    "CDF.probs": lambda t, p, v, d: k.CDF(k.gaussian_distribution(), 2000, 1).probs(v),
}


@pytest.mark.parametrize("rows", [3, 50])
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("entry", ENTRIES)
def test_a_table_gives_the_result_of_the_same_numbers_as_an_array(entry, kind, rows):
    if kind.startswith("xarray") and xr is None:
        pytest.skip("xarray is not installed")
    points, values, ints = KINDS[kind]
    t, p, v, d = POOL_TARGETS[:rows], POOL[:rows], POOL_VALUES[:rows], POOL_DHIDS[:rows]
    t, p, v, d = points(t), points(p), values(v), ints(d)
    call = ENTRIES[entry]
    expected = call(as_array(t), as_array(p), as_array(v), as_array(d, np.int64))
    got = call(t, p, v, d)
    assert type(got) is type(expected)
    np.testing.assert_allclose(flat(got), flat(expected), rtol=1e-12, atol=1e-12)


def test_kriging_of_three_targets_from_a_table_is_not_read_by_columns():
    # Three rows and three integer columns: read as a sequence, the table
    # gave its columns, and the estimates of the transposed targets.
    targets = np.array([[2.0, 15.0, 1.0], [9.0, 3.0, 4.0], [17.0, 8.0, 2.5]])
    by_array = k.compute_ordinary_kriging(targets, POOL, POOL_VALUES, COVS, nb(POOL), 8)
    by_table = k.compute_ordinary_kriging(pd.DataFrame(targets), POOL, POOL_VALUES, COVS, nb(POOL), 8)
    transposed = k.compute_ordinary_kriging(targets.T.copy(), POOL, POOL_VALUES, COVS, nb(POOL), 8)
    np.testing.assert_allclose(by_table, by_array, rtol=1e-12)
    assert not np.allclose(by_table[0], transposed[0])


def test_a_single_table_row_or_series_reaches_the_overload_an_array_would():
    # forward(location) comes before forward(locs): a Series of three numbers
    # is one location, a table of one row a list of one point.
    one = np.array([1.0, 2.0, 3.0])
    np.testing.assert_allclose(ELLIPSOID.forward(pd.Series(one)), ELLIPSOID.forward(one), rtol=1e-12)
    got = ELLIPSOID.forward(pd.DataFrame([one], columns=["x", "y", "z"]))
    assert isinstance(got, list) and len(got) == 1
    np.testing.assert_allclose(got[0], ELLIPSOID.forward(one), rtol=1e-12)
    # find_neighbors: an int count and a float radius still choose their overloads.
    p = pd.DataFrame(POOL)
    assert k.Neighborhood(p).find_neighbors(pd.Series(POOL[0]), 3) == nb(POOL).find_neighbors(POOL[0], 3)
    assert k.Neighborhood(p).find_neighbors(POOL[0], 6.0) == nb(POOL).find_neighbors(POOL[0], 6.0)


@pytest.mark.parametrize("table, got", [
    (pd.DataFrame(POOL[:10, :2], columns=["x", "y"]), r"an array of shape \(10, 2\)"),
    (pd.DataFrame(POOL[:10]).T, r"an array of shape \(3, 10\)"),
    (pd.Series(POOL_VALUES[:10]), r"an array of shape \(10,\)"),
    (memoryview(POOL[:10, :2].copy()), r"an array of shape \(10, 2\)"),
], ids=["two columns", "transposed", "Series", "memoryview of two columns"])
def test_a_table_of_the_wrong_shape_keeps_the_short_value_error(table, got):
    with pytest.raises(ValueError, match="^target_locs must be an \\(n, 3\\) float array or a list of 3-vectors, "
                                         "got " + got + "$"):
        k.compute_ordinary_kriging(table, POOL, POOL_VALUES, COVS, nb(POOL), 8)


def test_what_numpy_cannot_read_as_numbers_stays_a_type_error():
    with pytest.raises(TypeError):
        k.compute_ordinary_kriging(POOL, POOL, pd.Series(["a"] * 50), COVS, nb(POOL), 8)
    with pytest.raises(TypeError):  # a float never loads into an int list
        k.compute_ordinary_kriging(POOL, POOL, POOL_VALUES, COVS, nb(POOL), 8, dhids=pd.Series(POOL_DHIDS * 1.0))
    with pytest.raises(TypeError):  # nor an int beyond 32 bits
        k.compute_ordinary_kriging(POOL, POOL, POOL_VALUES, COVS, nb(POOL), 8, dhids=np.full(50, 2**40))


# --- Non-finite values -----------------------------------------------------------

N = 30
LOCS = POOL[:N]
VALUES = POOL_VALUES[:N]
TARGETS = POOL_TARGETS[:7]


def folds():
    return k.create_folds(LOCS, VALUES, 8.0, -1, 3)


def fold_with(f, part, bad_list):
    spoiled = list(folds())
    spoiled[f] = (bad_list, spoiled[f][1]) if part == 0 else (spoiled[f][0], bad_list)
    return spoiled


QUICK = k.EllipsoidOptimizationParameters(n_iterations=2, n_iterations_without_upgrade=1, n_rays=40, n_scales=2,
                                          n_centers=2)


def kernel():
    return k.Kernel.spherical


CATEGORIES = (np.arange(N) % 2).tolist()


def two_categories():
    return k.transiogram.Transiogram([[lambda u, v: 0.5] * 2] * 2)


def markov(targets, data_locs):
    return k.markov_chain.simulation(targets, data_locs, CATEGORIES, two_categories(), k.Ellipsoid(1, 1, 1, 0, 0, 0))


IDW_ERROR = (8.0, -1, 3.0, 3, 5, 2, 0.0)  # max_distance, max_size, power_a, partitions, regularisation


def fold_points(f, x):
    return fold_with(f, 0, x[:len(folds()[f][0])])


# Entry point -> {argument: call with that argument replaced by `x`}
CALLS = {
    "compute_ordinary_kriging": {
        "target_locs": lambda x: k.compute_ordinary_kriging(x, LOCS, VALUES, COVS, nb(LOCS), 8),
        "data_locs": lambda x: k.compute_ordinary_kriging(TARGETS, x, VALUES, COVS, nb(LOCS), 8),
    },
    "compute_simple_kriging": {
        "target_locs": lambda x: k.compute_simple_kriging(x, LOCS, VALUES, COVS, 0.0, nb(LOCS), 8),
        "data_locs": lambda x: k.compute_simple_kriging(TARGETS, x, VALUES, COVS, 0.0, nb(LOCS), 8),
    },
    "OrdinaryKriging": {
        "target_locs": lambda x: k.OrdinaryKriging(COVS, 8)(x, nb(LOCS), LOCS, VALUES),
        "data_locs": lambda x: k.OrdinaryKriging(COVS, 8)(TARGETS, nb(LOCS), x, VALUES),
    },
    "SimpleKriging": {
        "target_locs": lambda x: k.SimpleKriging(COVS, 0.0, 8)(x, nb(LOCS), LOCS, VALUES),
    },
    "IDW": {
        "target_locs": lambda x: k.IDW(max_neighbors=8)(x, nb(LOCS), LOCS, VALUES),
        "data_locs": lambda x: k.IDW(max_neighbors=8)(TARGETS, nb(LOCS), x, VALUES),
    },
    "IDW with covariances": {
        "target_locs": lambda x: k.IDW(COVS, max_neighbors=8)(x, nb(LOCS), LOCS, VALUES),
    },
    "EnsembleEstimation": {
        "target_locs": lambda x: k.EnsembleEstimation(LOCAL, ELLIPSOID, 8, -1, 2, -1, 2.0, 0.5)(
            x, nb(LOCS), LOCS, VALUES),
    },
    "ensemble_estimation": {
        "target_locs": lambda x: k.ensemble_estimation(x, LOCS, VALUES, LOCAL, ELLIPSOID, 8, -1, 2, -1, 2.0, 0.5),
        "data_locs": lambda x: k.ensemble_estimation(TARGETS, x, VALUES, LOCAL, ELLIPSOID, 8, -1, 2, -1, 2.0, 0.5),
    },
    "ensemble_simulation": {
        "target_locs": lambda x: k.ensemble_simulation(x, LOCS, VALUES, LOCAL, ELLIPSOID,
                                                       k.SimulatorFactory.TBSIM(CORNERS, 50), 8, -1, 2, -1, 2.0,
                                                       0.5, 3),
    },
    "simulate": {
        "target_locs": lambda x: k.simulate(simulator(), k.OrdinaryKriging(COVS, 8), x, nb(LOCS), LOCS, VALUES),
        "data_locs": lambda x: k.simulate(simulator(), k.OrdinaryKriging(COVS, 8), TARGETS, nb(LOCS), x, VALUES),
    },
    "Neighborhood": {"locations": lambda x: k.Neighborhood(x)},
    "Neighborhood with ellipsoid": {"locations": lambda x: k.Neighborhood(x, ELLIPSOID)},
    # One point: the index is the coordinate's.
    "find_neighbors": {"center": lambda x: nb(LOCS).find_neighbors(x[3], 4)},
    "find_neighbors by radius": {"center": lambda x: nb(LOCS).find_neighbors(x[3], 4.0)},
    "nearest_neighbor": {"center": lambda x: nb(LOCS).nearest_neighbor(x[3])},
    "compute_exp_variogram": {
        "data_locs": lambda x: k.compute_exp_variogram(x, VALUES, n_centers=5),
        "data_values": lambda x: k.compute_exp_variogram(LOCS, x, n_centers=5),
    },
    "create_folds": {
        "data_locs": lambda x: k.create_folds(x, VALUES, 8.0, -1, 3),
        "data": lambda x: k.create_folds(LOCS, x, 8.0, -1, 3),
    },
    "kfold_cross_validation_using_idw": {"data_locs": lambda x: k.kfold_cross_validation_using_idw(x, VALUES, COVS,
                                                                                                  8.0)},
    "kfold_cross_validation_using_sk": {"data_locs": lambda x: k.kfold_cross_validation_using_sk(x, VALUES, COVS,
                                                                                                8.0)},
    "kfold_cross_validation_using_ok": {"data_locs": lambda x: k.kfold_cross_validation_using_ok(x, VALUES, COVS,
                                                                                                8.0)},
    "optimize_ellipsoid": {
        "data_locs": lambda x: k.optimize_ellipsoid(x, VALUES, kernel(), 0.1, 0.5, QUICK),
        "data": lambda x: k.optimize_ellipsoid(LOCS, x, kernel(), 0.1, 0.5, QUICK),
    },
    "optimize_ellipsoid_using_idw": {
        "data": lambda x: k.optimize_ellipsoid_using_idw(LOCS, x, kernel(), 1.0, 10.0, 3.0, 8.0, 50, 3, 5, 2, 0.0,
                                                         2, 10, 2, 2, 1, 0.01, debug=False),
    },
    "optimize_local_ellipsoids": {
        "data_locs": lambda x: k.optimize_local_ellipsoids(x, VALUES, kernel(), 0.1, 0.5, 2, 1.0, 10, QUICK),
        "data": lambda x: k.optimize_local_ellipsoids(LOCS, x, kernel(), 0.1, 0.5, 2, 1.0, 10, QUICK),
    },
    "optimize_local_ellipsoids_using_lbfgs": {
        "data_locs": lambda x: k.optimize_local_ellipsoids_using_lbfgs(
            x, VALUES, "spherical", 2, 2, 1.0, 10, 8, 10.0, k.EllipsoidLBFGSParameters(n_iterations=3)),
    },
    "optimize_ellipsoid_using_kfold": {
        "folds[1][0]": lambda x: k.optimize_ellipsoid_using_kfold(
            fold_with(1, 0, x[:len(folds()[1][0])]), "spherical", 10.0, 10.0, 10.0, n_iterations=3),
        "folds[2][1]": lambda x: k.optimize_ellipsoid_using_kfold(
            fold_with(2, 1, x[:len(folds()[2][1])]), "spherical", 10.0, 10.0, 10.0, n_iterations=3),
    },
    # Locations only: a fold's non-finite values keep leaving their errors out of the mean.
    "compute_covariance_error_idw": {
        "folds[1][0]": lambda x: k.compute_covariance_error_idw(COVS, fold_points(1, x), *IDW_ERROR),
    },
    "compute_ellipsoid_error_idw": {
        "folds[2][0]": lambda x: k.compute_ellipsoid_error_idw(ELLIPSOID, kernel(), fold_points(2, x), *IDW_ERROR),
    },
    "CovarianceErrorFunction.IDW": {
        "folds[1][0]": lambda x: k.CovarianceErrorFunction.IDW(fold_points(1, x), 8.0, 3.0, 3, 5, 2, 0.0)(COVS),
    },
    "LocalCovariances": {"centers": lambda x: k.LocalCovariances(x, [COVS] * len(x), [1.0] * len(x))},
    "TBSIM": {"corners": lambda x: k.TBSIM(x, COVS, 1, 10)},
    "TBSIM of one structure": {"corners": lambda x: k.TBSIM(x, COVS[0], 1, 10)},
    "SimulatorGenerator.TBSIM": {"corners": lambda x: k.SimulatorGenerator.TBSIM(x, COVS, 1, 10,
                                                                                 n_base_simulation_points=4)},
    "SimulatorFactory.TBSIM": {"corners": lambda x: k.SimulatorFactory.TBSIM(x, 10)},
    "FIM": {"corners": lambda x: k.FIM(x, COVS, 1, 8)},
    "FIM of one structure": {"corners": lambda x: k.FIM(x, COVS[0], 1, 4, 5, 6)},
    "SimulatorGenerator.FIM": {"corners": lambda x: k.SimulatorGenerator.FIM(x, COVS, 1, 8,
                                                                             n_base_simulation_points=4)},
    "SimulatorFactory.FIM": {"corners": lambda x: k.SimulatorFactory.FIM(x, 8)},
    # A NaN target used to read some node of the grid: a finite value.
    "FIM.simulate": {"locs": lambda x: k.FIM(CORNERS, COVS, 1, 8).simulate(x)},
    "compute_variogram": {
        "corners": lambda x: k.compute_variogram(x, LOCS, VALUES, 4, 4, 4, 6, 5, 0.3),
        "locations": lambda x: k.compute_variogram(CORNERS, x, VALUES, 4, 4, 4, 6, 5, 0.3),
        "origin": lambda x: k.compute_variogram(CORNERS, LOCS, VALUES, 4, 4, 4, 6, 5, 0.3, origin=x[3]),
        "rotation": lambda x: k.compute_variogram(CORNERS, LOCS, VALUES, 4, 4, 4, 6, 5, 0.3, rotation=x[3]),
    },
    "find_clusters": {"locs": lambda x: k.find_clusters(x, ELLIPSOID, 3.0, 10.0, 0.5, 2)},
    "extreme_points": {"locations": lambda x: k.extreme_points(x, 20)},
    "optimize_rotation": {"locations": lambda x: k.optimize_rotation(x, n_iterations=5, n_rays=20)},
    "BoundingBox": {"corners": lambda x: k.BoundingBox(x)},
    "markov_chain.simulation": {
        "target_locs": lambda x: markov(x, LOCS),
        "data_locs": lambda x: markov(TARGETS, x),
    },
}
CASES = [(entry, argument) for entry, arguments in CALLS.items() for argument in arguments]


def spoiled(argument, bad, index):
    """The argument's finite list with `bad` at `index` (a point's second
    coordinate) and a NaN further on, which is not the one reported."""
    if argument in ("data", "data_values") or argument.endswith("[1]"):
        out = VALUES.copy()
        out[index] = bad
        out[index + 2] = math.nan
        return out
    out = (TARGETS if argument == "target_locs" else LOCS).copy()
    out[index, 1] = bad
    out[index + 2, 0] = math.nan
    return out


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf], ids=["nan", "inf", "-inf"])
@pytest.mark.parametrize("entry, argument", CASES, ids=[f"{e} {a}" for e, a in CASES])
def test_a_non_finite_input_is_refused_naming_the_argument_and_index(entry, argument, bad):
    x = spoiled(argument, bad, 3)
    index = 1 if argument in ("center", "origin", "rotation") else 3
    pattern = rf"^{re.escape(argument)} must hold finite values, got {re.escape(str(bad))} at index {index}$"
    with pytest.raises(ValueError, match=pattern):
        CALLS[entry][argument](x)


@pytest.mark.parametrize("entry, argument", CASES, ids=[f"{e} {a}" for e, a in CASES])
def test_the_same_finite_inputs_pass(entry, argument):
    x = VALUES if argument in ("data", "data_values") or argument.endswith("[1]") else (
        TARGETS if argument == "target_locs" else LOCS)
    CALLS[entry][argument](x.copy())


def test_a_non_finite_value_in_a_table_is_named_by_its_position():
    table = pd.DataFrame(LOCS, index=rows_index(N), columns=["x", "y", "z"])
    table.iloc[5, 2] = math.nan
    with pytest.raises(ValueError, match=r"^data_locs must hold finite values, got nan at index 5$"):
        k.create_folds(table, VALUES, 8.0, -1, 3)


def test_variogram_maps_keep_nan_as_a_missing_cell():
    # One datum per cell centre of a 4 x 4 x 4 grid: a NaN datum leaves its cell
    # empty, which is the map without that datum, whether given as an array or
    # as a Series.
    corners = box_corners((0.0, 0.0, 0.0), (4.0, 4.0, 4.0))
    centres = np.array([[i + 0.5, j + 0.5, l + 0.5] for i in range(4) for j in range(4) for l in range(4)])
    data = np.cos(centres @ [0.7, 0.3, 0.2]) + 0.1 * np.random.default_rng(4).standard_normal(len(centres))
    data[[5, 40]] = [math.nan, math.inf]
    keep = np.isfinite(data)
    args = (4, 4, 4, 6, 5, 0.3)
    without = k.compute_variogram(corners, centres[keep], data[keep], *args, n_threads=1)
    for given in (data, pd.Series(data, index=rows_index(len(data)))):
        with_holes = k.compute_variogram(corners, pd.DataFrame(centres), given, *args, n_threads=1)
        assert len(without.lags()) > 0
        np.testing.assert_allclose(flat(with_holes), flat(without), rtol=1e-12, atol=1e-12)


# --- What numpy would misread --------------------------------------------------
#
# Masked entries are missing values (the buffer holds whatever the mask hides),
# complex numbers lose their imaginary part with no more than a warning, text
# is parsed, and a 0-d array is no list: every argument of points, values or
# ids refuses them. The table is entry point x input kind.

DIRECTIONS = [np.array([1.0, 0.0, 0.0])]
NPAIRS = np.arange(N) + 1
DIRECTION_IDS = np.zeros(N, dtype=np.int64)
NSCORE = k.NScore(k.gaussian_distribution(0.0, 1.0), k.gaussian_distribution(0.0, 1.0), 2000)

# Argument -> (the good list it replaces, call with the argument replaced by `x`)
POINT_ARGUMENTS = {
    "compute_ordinary_kriging data_locs": (LOCS, lambda x: k.compute_ordinary_kriging(
        TARGETS, x, VALUES, COVS, nb(LOCS), 8)),
    "IDW target_locs": (TARGETS, lambda x: k.IDW(max_neighbors=8)(x, nb(LOCS), LOCS, VALUES, 1)),
    "Neighborhood locations": (LOCS, lambda x: [k.Neighborhood(x).find_neighbors(t, 5) for t in TARGETS]),
    # An overload set: one 3-vector comes before a list of them.
    "Ellipsoid.forward locs": (LOCS, lambda x: ELLIPSOID.forward(x)),
    "create_folds data_locs": (LOCS, lambda x: k.create_folds(x, VALUES, 8.0, -1, 3)),
    "compute_variogram locations": (LOCS, lambda x: k.compute_variogram(CORNERS, x, VALUES, 4, 4, 4, 6, 5, 0.3)),
    "ExperimentalVariogram lags": (LOCS, lambda x: k.ExperimentalVariogram(x, VALUES, NPAIRS, DIRECTION_IDS,
                                                                           DIRECTIONS)),
    "TBSIM corners": (LOCS, lambda x: k.TBSIM(x, COVS, 1, 10).simulate(TARGETS)),
}
VALUE_ARGUMENTS = {
    "compute_ordinary_kriging data": (VALUES, lambda x: k.compute_ordinary_kriging(
        TARGETS, LOCS, x, COVS, nb(LOCS), 8)),
    "IDW data": (VALUES, lambda x: k.IDW(max_neighbors=8)(TARGETS, nb(LOCS), LOCS, x, 1)),
    "create_folds data": (VALUES, lambda x: k.create_folds(LOCS, x, 8.0, -1, 3)),
    # Read as a FloatList; NaN there is a missing cell, a mask is refused all the same.
    "compute_variogram data": (VALUES, lambda x: k.compute_variogram(CORNERS, LOCS, x, 4, 4, 4, 6, 5, 0.3)),
    "ExperimentalVariogram variogram": (VALUES, lambda x: k.ExperimentalVariogram(LOCS, x, NPAIRS, DIRECTION_IDS,
                                                                                  DIRECTIONS)),
    "CDF.probs values": (VALUES, lambda x: k.CDF(k.gaussian_distribution(), 2000, 1).probs(x)),
}
ID_ARGUMENTS = {
    "compute_ordinary_kriging dhids": (POOL_DHIDS[:N], lambda x: k.compute_ordinary_kriging(
        TARGETS, LOCS, VALUES, COVS, nb(LOCS), 8, dhids=x, max_neis_by_dhid=2)),
    "ExperimentalVariogram npairs": (NPAIRS, lambda x: k.ExperimentalVariogram(LOCS, VALUES, x, DIRECTION_IDS,
                                                                               DIRECTIONS)),
    "markov_chain.simulation data_values": (np.array(CATEGORIES), lambda x: k.markov_chain.simulation(
        TARGETS, LOCS, x, two_categories(), k.Ellipsoid(1, 1, 1, 0, 0, 0))),
}
ARGUMENTS = {**POINT_ARGUMENTS, **VALUE_ARGUMENTS, **ID_ARGUMENTS}

SENTINEL = -9999


def masked(good):
    """The list with its fourth entry (a point's second coordinate) masked over a sentinel."""
    out = np.ma.array(np.array(good), mask=np.zeros(np.shape(good), dtype=bool))
    where = (3, 1) if out.ndim == 2 else 3
    out[where] = SENTINEL
    out.mask[where] = True
    return out


def point_rule(argument):
    return r"an \(n, 3\) float array or a list of 3-vectors" if argument in POINT_ARGUMENTS else "a list or a 1-D array"


# Kind -> (bad input from the good list, exception, message pattern for the argument's name)
MISREAD = {
    "masked": (masked, ValueError, lambda name, a: rf"^{name} must hold no masked values, got a masked value at index 3$"),
    "complex": (lambda good: np.asarray(good) + 1j, TypeError,
                lambda name, a: rf"^{name} must hold real numbers, got an array of complex128$"),
    # One rule for points, values and ids: text is no number (the usual
    # TypeError of no matching signature), as float("1.5") is none to numpy's
    # arithmetic; points used to parse it.
    "object text": (lambda good: np.asarray(good).astype(str).astype(object), TypeError,
                    lambda name, a: "incompatible (function|constructor) arguments"),
    "text": (lambda good: np.asarray(good).astype(str), TypeError, lambda name, a: "incompatible (function|constructor) arguments"),
    "0-d array": (lambda good: np.asarray(good).ravel()[1], TypeError,
                  lambda name, a: rf"^{name} must be {point_rule(a)}, got a 0-d array$"),
}


@pytest.mark.parametrize("kind", MISREAD)
@pytest.mark.parametrize("argument", ARGUMENTS)
def test_an_input_numpy_would_misread_is_refused_naming_the_argument(argument, kind):
    good, call = ARGUMENTS[argument]
    make, error, pattern = MISREAD[kind]
    bad = make(good)
    if kind == "0-d array":
        bad = np.array(bad)
    name = argument.split()[-1]
    with warnings.catch_warnings():
        # As a user runs it: numpy's warning about dropped imaginary parts is no error.
        warnings.simplefilter("ignore", getattr(np, "exceptions", np).ComplexWarning)  # numpy < 1.25: np.ComplexWarning
        with pytest.raises(error, match=pattern(re.escape(name), argument)):
            call(bad)


@pytest.mark.parametrize("argument", ARGUMENTS)
def test_a_masked_array_that_masks_nothing_reads_as_its_data(argument):
    good, call = ARGUMENTS[argument]
    np.testing.assert_allclose(flat(call(np.ma.array(np.array(good)))), flat(call(np.array(good))), rtol=0, atol=0)
    all_false = np.ma.array(np.array(good), mask=np.zeros(np.shape(good), dtype=bool))
    np.testing.assert_allclose(flat(call(all_false)), flat(call(np.array(good))), rtol=0, atol=0)


def test_kriging_refuses_a_masked_sentinel_it_used_to_take_as_data():
    # The estimate next to the masked -9999 was dragged far below the data.
    estimates, _ = k.compute_ordinary_kriging(LOCS[3:4] + 0.01, LOCS, np.where(np.arange(N) == 3, SENTINEL, VALUES),
                                              COVS, nb(LOCS), 8)
    assert estimates[0] < -1000
    with pytest.raises(ValueError, match=r"^data must hold no masked values, got a masked value at index 3$"):
        k.compute_ordinary_kriging(LOCS[3:4] + 0.01, LOCS, masked(VALUES), COVS, nb(LOCS), 8)


def test_complex_items_of_a_list_are_refused_like_a_complex_array():
    # numpy's complex scalars hand over their real part to float(), with a warning.
    for items in (list(VALUES + 1j), list((VALUES + 1j).astype(np.complex64)), [1.0, 2.0, 3.0, 1 + 2j]):
        with pytest.raises(TypeError, match=r"^data must hold real numbers, got a (numpy\.)?complex(64|128)? at "
                                            r"index \d$"):
            k.IDW(max_neighbors=8)(TARGETS[:2], nb(LOCS[:len(items)]), LOCS[:len(items)], items, 1)
    with pytest.raises(TypeError, match=r"^data_locs must hold real numbers, got an array of complex128 at index 0$"):
        k.create_folds(list(LOCS + 1j), VALUES, 8.0, -1, 3)
    # The shape rule still comes first for what could never be points.
    with pytest.raises(ValueError, match=r"^data_locs must be an \(n, 3\) float array .* shape \(30, 2\)$"):
        k.create_folds(LOCS[:, :2] + 1j, VALUES, 8.0, -1, 3)


def test_a_0d_array_reaches_the_overload_that_takes_a_number():
    # It used to stop the dispatch with "len() of unsized object".
    assert NSCORE.forward(np.array(0.3)) == NSCORE.forward(0.3)
    assert NSCORE.backward(z=np.array(0.3)) == NSCORE.backward(0.3)
    with pytest.raises(TypeError, match=r"^z must hold real numbers, got an array of complex128$"):
        NSCORE.forward(np.array([0.3 + 1j]))


# --- Callback results ---------------------------------------------------------------


def transiogram_with(kernel, jet=False):
    """Two categories; cell [1][0] returns what `kernel` returns, the others 0.5."""
    tm = k.transiogram.jet if jet else k.transiogram
    return tm.Transiogram([[lambda u, v: 0.5] * 2, [kernel, lambda u, v: 0.5]])


@pytest.mark.parametrize("jet", [False, True], ids=["real", "jet"])
def test_a_transiogram_kernel_returning_nan_is_named(jet):
    t = transiogram_with(lambda u, v: math.nan, jet)
    chain = k.markov_chain.jet if jet else k.markov_chain
    pattern = r"^kernel_matrix\[1\]\[0\] must return a probability, got nan$"
    # The chain drew category -1 for the target next to the datum and failed
    # a step later on "class_u -1 is outside rows 0 to 1".
    with pytest.raises(ValueError, match=pattern):
        chain.simulation([np.array([0.0, 0, 0]), np.array([0.5, 0, 0])], [np.array([0.2, 0, 0])], [1], t,
                         k.Ellipsoid(1, 1, 1, 0, 0, 0))
    with pytest.raises(ValueError, match=pattern):
        t(1, [0.0, 0.0, 0.0], [1.0, 0.0, 0.0])


@pytest.mark.parametrize("call, name", [
    (lambda result: k.CovarianceErrorFunction.Custom(lambda m, n: result)(COVS), "python_callback"),
    (lambda result: transiogram_with(lambda u, v: result)(1, 0, [0.0, 0.0, 0.0], [1.0, 0.0, 0.0]), r"kernel_matrix\[1\]\[0\]"),
], ids=["error function", "transiogram"])
def test_a_callback_int_too_large_for_a_float_overflows_as_float_does(call, name):
    with pytest.raises(OverflowError):
        float(10**400)
    with pytest.raises(OverflowError, match=rf"^{name} must return a float, got an int too large to convert to float$"):
        call(10**400)
    assert call(1) == 1.0  # an int a float holds is taken as before
