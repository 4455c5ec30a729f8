"""Arguments refused at the Python boundary with a short ValueError.

Point lists: an array whose shape is not (n, 3), or a sequence whose items
are not 3-vectors, is refused by every entry point that takes points, with a
message that names the argument by its keyword and says what it got, instead
of a TypeError listing every overload with every array printed. Arguments
that other overloads take (one 3-vector, a grid) still reach them.

Data values: one NaN or infinity among the data is refused by the kriging and
inverse-distance entry points, the estimators, the k-fold cross-validations,
the ensembles and conditional simulation, naming the index of the first.
"""
import math
import re

import numpy as np
import pytest

import kestrune as k
from oracles import CV_MODEL, box_corners, make_covs

N = 30
RNG = np.random.default_rng(11)
LOCS = RNG.random((N, 3)) * [20.0, 20.0, 5.0]
VALUES = np.sin(LOCS[:, 0] / 4.0) + 0.1 * RNG.standard_normal(N)
TARGETS = RNG.random((7, 3)) * [20.0, 20.0, 5.0]
COVS = make_covs(CV_MODEL)
CORNERS = box_corners((-1.0, -1.0, -1.0), (21.0, 21.0, 6.0))
ELLIPSOID = k.Ellipsoid(8.0, 6.0, 3.0, 0.0, 0.0, 0.0)
LOCAL = k.LocalCovariances([np.array([5.0, 5.0, 2.0]), np.array([15.0, 15.0, 2.0])], [COVS, COVS], [1.0, 1.0])


def nb():
    return k.Neighborhood(LOCS)


def simulator():
    return k.TBSIM(CORNERS, COVS, 5, 50)


def factory():
    return k.SimulatorFactory.TBSIM(CORNERS, 50)


def folds_with(points):
    folds = k.create_folds(LOCS, VALUES, 8.0, -1, 2)
    folds[-1] = (points, folds[-1][1])
    return folds


# --- Point lists ---------------------------------------------------------------

# Entry point -> (keyword of a point-list argument, call with `p` in its place)
POINT_ENTRIES = {
    "compute_ordinary_kriging target_locs": (
        "target_locs", lambda p: k.compute_ordinary_kriging(p, LOCS, VALUES, COVS, nb(), 8)),
    "compute_ordinary_kriging data_locs": (
        "data_locs", lambda p: k.compute_ordinary_kriging(TARGETS, p, VALUES, COVS, nb(), 8)),
    "compute_simple_kriging target_locs": (
        "target_locs", lambda p: k.compute_simple_kriging(p, LOCS, VALUES, COVS, 0.0, nb(), 8)),
    "compute_simple_kriging data_locs": (
        "data_locs", lambda p: k.compute_simple_kriging(TARGETS, p, VALUES, COVS, 0.0, nb(), 8)),
    "Estimator target_locs": ("target_locs", lambda p: k.OrdinaryKriging(COVS, 8)(p, nb(), LOCS, VALUES)),
    "Estimator data_locs": ("data_locs", lambda p: k.IDW()(TARGETS, nb(), p, VALUES)),
    "Neighborhood": ("locations", lambda p: k.Neighborhood(p)),
    "Neighborhood with ellipsoid": ("locations", lambda p: k.Neighborhood(p, ELLIPSOID)),
    "Ellipsoid.forward": ("locs", lambda p: ELLIPSOID.forward(p)),
    "Ellipsoid.backward by keyword": ("locs", lambda p: ELLIPSOID.backward(locs=p, n_threads=1)),
    "compute_exp_variogram": ("data_locs", lambda p: k.compute_exp_variogram(p, VALUES, n_centers=2)),
    "compute_variogram corners": ("corners", lambda p: k.compute_variogram(p, LOCS, VALUES, 4, 4, 4, 4, 4, 0.1)),
    "compute_variogram locations": (
        "locations", lambda p: k.compute_variogram(CORNERS, p, VALUES, 4, 4, 4, 4, 4, 0.1)),
    "simulate": ("data_locs", lambda p: k.simulate(simulator(), k.OrdinaryKriging(COVS, 8), TARGETS, nb(), p,
                                                   VALUES)),
    "SpatialFunction.simulate": ("locs", lambda p: simulator().simulate(p)),
    "TBSIM": ("corners", lambda p: k.TBSIM(p, COVS, 5, 50)),
    "FIM": ("corners", lambda p: k.FIM(p, COVS, 5, 8)),
    "ensemble_estimation": ("target_locs", lambda p: k.ensemble_estimation(
        p, LOCS, VALUES, LOCAL, ELLIPSOID, 8, -1, 2, -1, 2.0, 0.5)),
    "ensemble_simulation": ("data_locs", lambda p: k.ensemble_simulation(
        TARGETS, p, VALUES, LOCAL, ELLIPSOID, factory(), 8, -1, 2, -1, 2.0, 0.5, 3)),
    "ensemble_local_ellipsoids": ("ellipsoid_locs", lambda p: k.ensemble_local_ellipsoids(
        TARGETS, p, [ELLIPSOID] * N, [1.0] * N)),
    "kfold_cross_validation_using_ok": ("data_locs", lambda p: k.kfold_cross_validation_using_ok(
        p, VALUES, COVS, 8.0)),
    "create_folds": ("data_locs", lambda p: k.create_folds(p, VALUES, 8.0, -1, 2)),
    "find_clusters": ("locs", lambda p: k.find_clusters(p, ELLIPSOID, 1.0, 5.0, 0.1, 1)),
    "extreme_points": ("locations", lambda p: k.extreme_points(p, 10)),
    "BoundingBox": ("corners", lambda p: k.BoundingBox(p)),
}

# What goes wrong -> (the argument, what the message says it got)
BAD_POINTS = {
    "(n, 2) array": (LOCS[:, :2], r"shape \(30, 2\)"),
    "(n, 4) array": (np.hstack([LOCS, LOCS[:, :1]]), r"shape \(30, 4\)"),
    "1-D array": (VALUES, r"shape \(30,\)"),
    "list of 2-vectors": (list(LOCS[:, :2]), r"item 0 has shape \(2,\)"),
    "list of lists, one short": ([[1.0, 2.0, 3.0]] * 4 + [[1.0, 2.0]], r"item 4 has length 2"),
}


@pytest.mark.parametrize("bad", BAD_POINTS)
@pytest.mark.parametrize("entry", POINT_ENTRIES)
def test_points_of_the_wrong_shape_are_named_in_a_short_value_error(entry, bad):
    keyword, call = POINT_ENTRIES[entry]
    points, got = BAD_POINTS[bad]
    with pytest.raises(ValueError, match="^" + keyword + " ") as info:
        call(points)
    message = str(info.value)
    assert re.search(got, message), message
    assert "(n, 3)" in message and len(message) < 150


def test_the_message_stays_short_for_many_points():
    xy = np.random.default_rng(0).random((5000, 2))
    with pytest.raises(ValueError) as info:
        k.compute_ordinary_kriging(xy, xy, np.ones(5000), COVS, nb(), 24)
    assert len(str(info.value)) < 150


def test_a_point_list_inside_a_fold_is_named_by_its_place():
    with pytest.raises(ValueError, match=r"^folds\[1\]\[0\] .*shape \(4, 2\)"):
        k.compute_covariance_error_idw(COVS, folds_with(np.zeros((4, 2))), 8.0, -1, 3.0, 3, 5, 2, 0.0)


@pytest.mark.parametrize("points", [
    (10 * LOCS).astype(np.int64), LOCS.astype(np.float32), LOCS.tolist(), list(LOCS), tuple(map(tuple, LOCS)),
    LOCS[:, :, None], list(LOCS[:, :, None]), LOCS[::2], np.asfortranarray(LOCS), [],
], ids=["int array", "float32 array", "nested lists", "list of arrays", "tuples", "(n, 3, 1) array",
        "list of columns", "strided view", "fortran order", "empty list"])
def test_every_form_of_a_point_list_still_converts(points):
    expected = np.asarray(points, float).reshape(-1, 3) @ ELLIPSOID.matrix().T
    got = np.array(ELLIPSOID.forward(points)).reshape(-1, 3)
    np.testing.assert_allclose(got, expected, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("location", [np.array([1, 2, 3]), [1.0, 2.0, 3.0], (1, 2, 3), np.array([[1.0], [2], [3]])],
                         ids=["int array", "list", "tuple", "column"])
def test_a_single_3_vector_still_reaches_its_own_overload(location):
    got = ELLIPSOID.forward(location)
    assert np.shape(got) == (3,)
    np.testing.assert_allclose(got, ELLIPSOID.matrix() @ np.array([1.0, 2.0, 3.0]), rtol=1e-12)


def test_grids_still_select_their_variogram_overloads():
    # The point-list overload comes first; a grid or block model passes it by.
    grid = k.CartesianGrid([4.0, 4.0, 4.0], (4, 4, 4))
    values = list(np.random.default_rng(1).random(len(grid)))
    block = k.BlockModel(grid, [True] * len(grid))
    for domain in (grid, block):
        assert isinstance(k.compute_variogram(domain, values, 4, 4, 0.2, nx=8, ny=8, nz=8), k.ExperimentalVariogram)


@pytest.mark.parametrize("call", [
    lambda: ELLIPSOID.forward("abc"),
    lambda: ELLIPSOID.forward(None),
    lambda: k.Neighborhood({1: 2}),
    lambda: k.Neighborhood(np.array([["a", "b", "c"]])),
], ids=["text", "None", "dict", "(n, 3) text array"])
def test_what_is_not_an_array_or_sequence_of_the_wrong_shape_stays_a_type_error(call):
    with pytest.raises(TypeError):
        call()


# --- Non-finite data ---------------------------------------------------------------

def estimator_call(estimator):
    return lambda data: estimator(TARGETS, nb(), LOCS, data)


# Entry point -> (keyword of the data argument, call with `d` as the data)
DATA_ENTRIES = {
    "compute_ordinary_kriging": ("data", lambda d: k.compute_ordinary_kriging(TARGETS, LOCS, d, COVS, nb(), 8)),
    "compute_simple_kriging": ("data", lambda d: k.compute_simple_kriging(TARGETS, LOCS, d, COVS, 0.0, nb(), 8)),
    "OrdinaryKriging": ("data", estimator_call(k.OrdinaryKriging(COVS, 8))),
    "SimpleKriging": ("data", estimator_call(k.SimpleKriging(COVS, 0.0, 8))),
    "IDW": ("data", estimator_call(k.IDW(max_neighbors=8))),
    "IDW with covariances": ("data", estimator_call(k.IDW(COVS, max_neighbors=8))),
    "EnsembleEstimation": ("data", estimator_call(k.EnsembleEstimation(LOCAL, ELLIPSOID, 8, -1, 2, -1, 2.0, 0.5))),
    "ensemble_estimation": ("data", lambda d: k.ensemble_estimation(
        TARGETS, LOCS, d, LOCAL, ELLIPSOID, 8, -1, 2, -1, 2.0, 0.5)),
    "ensemble_simulation": ("data", lambda d: k.ensemble_simulation(
        TARGETS, LOCS, d, LOCAL, ELLIPSOID, factory(), 8, -1, 2, -1, 2.0, 0.5, 3)),
    "simulate": ("data", lambda d: k.simulate(simulator(), k.OrdinaryKriging(COVS, 8), TARGETS, nb(), LOCS, d)),
    "kfold_cross_validation_using_idw": ("data_values", lambda d: k.kfold_cross_validation_using_idw(
        LOCS, d, COVS, 8.0)),
    "kfold_cross_validation_using_sk": ("data_values", lambda d: k.kfold_cross_validation_using_sk(
        LOCS, d, COVS, 8.0)),
    "kfold_cross_validation_using_ok": ("data_values", lambda d: k.kfold_cross_validation_using_ok(
        LOCS, d, COVS, 8.0)),
}


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf], ids=["nan", "inf", "-inf"])
@pytest.mark.parametrize("index", [0, N // 2, N - 1], ids=["first", "middle", "last"])
@pytest.mark.parametrize("entry", DATA_ENTRIES)
def test_a_non_finite_datum_is_refused_naming_its_index(entry, index, bad):
    keyword, call = DATA_ENTRIES[entry]
    data = VALUES.copy()
    data[index] = bad
    if index + 3 < N:
        data[index + 3] = math.nan  # a later one: the first is reported
    with pytest.raises(ValueError, match=rf"^{keyword} .*\bindex {index}$"):
        call(data)


@pytest.mark.parametrize("entry", DATA_ENTRIES)
def test_finite_data_pass_the_check(entry):
    _, call = DATA_ENTRIES[entry]
    call(VALUES)


def test_simulate_says_when_the_simulation_is_not_finite_at_the_data():
    # A covariance computer with a NaN sill is a simulator that is NaN everywhere:
    # the residuals it leaves are not the caller's data.
    nan_everywhere = k.covariance_computer([k.Covariance.spherical(math.nan, ELLIPSOID)])
    with pytest.raises(ValueError, match=r"^the simulation at data_locs .*\bindex 0$"):
        k.simulate(nan_everywhere, k.OrdinaryKriging(COVS, 8), TARGETS, nb(), LOCS, VALUES)


def test_the_idw_error_still_leaves_a_fold_with_a_non_finite_value_out_of_its_mean():
    # The error functions keep their rule for non-finite cross-validation
    # errors: a fold whose values are not all finite adds nothing to the mean.
    folds = k.create_folds(LOCS, VALUES, 8.0, -1, 3)
    args = (8.0, -1, 3.0, 3, 5, 2, 0.0, 1)
    spoiled = list(folds) + [(folds[0][0], [math.nan] + list(folds[0][1][1:]))]
    assert k.compute_covariance_error_idw(COVS, spoiled, *args) == k.compute_covariance_error_idw(COVS, folds, *args)


def test_variogram_maps_keep_taking_nan_data():
    data = VALUES.copy()
    data[4] = math.nan
    assert len(k.compute_variogram(CORNERS, LOCS, data, 8, 8, 4, 4, 4, 0.2).lags()) > 0
