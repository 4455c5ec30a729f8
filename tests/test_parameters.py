"""Numeric settings: a value that would make the answer meaningless (NaN, an
infinity, a count or a tolerance out of range) is refused with a ValueError
that names the argument, while every value the library gives a meaning of its
own (a negative radius, an infinite bound, 0 or a negative count meaning
"all" or "none") keeps working as documented."""
import math

import numpy as np
import pytest

import kestrune as k
import kestrune.ceres as C
import kestrune.jet.ast as J

NAN, INF = float("nan"), float("inf")

RNG = np.random.default_rng(36)
LOCS = RNG.uniform(0.0, 100.0, (60, 3))
VALUES = RNG.normal(size=60)
ELLIPSOID = k.Ellipsoid(50.0, 40.0, 30.0, 0.0, 0.0, 0.0)
COVS = [k.Covariance.spherical(1.0, ELLIPSOID)]
SOURCE = np.sort(RNG.normal(size=200))
TARGET = np.sort(RNG.gamma(2.0, size=200))


def folds():
    return k.create_folds(LOCS, VALUES, 60.0, 30, 3)


def kriging(**changes):
    args = dict(max_neighbors=0, max_radius=30.0, n_threads=1)
    args.update(changes)
    return k.compute_ordinary_kriging(LOCS[:5] + 0.5, LOCS, VALUES, COVS, k.Neighborhood(LOCS), **args)


def grid(**changes):
    args = dict(length=np.array([10.0, 20.0, 30.0]), number_of_cells=(2, 2, 2))
    args.update({key: np.asarray(value, float) for key, value in changes.items()})
    return k.CartesianGrid(**args)


def variogram(**changes):
    args = dict(n_centers=-1, n_lags=5, n_directions=2)
    args.update(changes)
    return k.compute_exp_variogram(LOCS, VALUES, **args)


def varmap_fit(**changes):
    rng = np.random.default_rng(3)
    lags = rng.uniform(-60.0, 60.0, (80, 3))
    h = np.linalg.norm(lags, axis=1) / 40.0
    gamma = np.where(h < 1.0, 1.5 * h - 0.5 * h**3, 1.0)
    args = dict(lags=list(lags), variogram=list(gamma), weight=[1.0] * 80, n_structures=1, cov_kernel="spherical",
                min_r1=5.0, min_r2=5.0, min_r3=5.0, max_r1=80.0, max_r2=80.0, max_r3=80.0, total_sill=1.0,
                n_iterations=30, b=0.5, cauchy_loss=0.0, regularization_const=0.0, threshold=2.5, seed=0,
                n_threads=1, debug=False)
    args.update(changes)
    return k.extract_covariance_from_varmap(**args)


def kfold_fit(**changes):
    args = dict(cov_type="spherical", r1_max=80.0, r2_max=80.0, r3_max=80.0, min_partition_size=5,
                max_partition_size=10, n_partitions=2, n_iterations=5, n_threads=1)
    args.update(changes)
    return k.optimize_ellipsoid_using_kfold(folds(), **args)


def expression_fit(solve=C.solve, **changes):
    x = J.Variable("x", 0.5)
    return solve([J.Function.Scalar([x], x - 3.0)], [x], **changes)


def ellipsoid_search(**changes):
    args = dict(n_iterations=3, n_iterations_without_upgrade=3, n_rays=20, n_scales=2, n_centers=3, max_nei_size=30)
    args.update(changes)
    return k.optimize_ellipsoid(LOCS, VALUES, k.Kernel.spherical, 0.1, 0.5, k.EllipsoidOptimizationParameters(**args))


def covariance_search(**changes):
    args = dict(n_kernels=1, n_covs=4, delta_angle=10.0, min_str_range=0.5, max_str_range=1.5, min_sill=0.5,
                max_sill=1.0, min_range=0.0, max_range=0.0, power_a=2.0, max_distance=60.0, max_nei_size=30,
                min_partition_size=5, max_partition_size=10, n_partitions=3, regularization_const=0.0, n_centers=3,
                n_rays=0, n_scales=0, n_iterations=3, n_iterations_without_upgrade=3, tol=0.0, n_threads=1,
                debug=False)
    args.update(changes)
    return k.optimize_covariance_using_idw(LOCS, VALUES, ELLIPSOID, k.Kernel.spherical, **args)


def idw_error(**changes):
    args = dict(max_distance=60.0, max_size=-1, power_a=2.0, min_partition_size=5, max_partition_size=10,
                n_partitions=3, regularization_const=0.0, n_threads=1)
    args.update(changes)
    return k.compute_covariance_error_idw(COVS, folds(), **args)


def random_search(**changes):
    args = dict(n_iterations=3, n_iterations_without_upgrade=3, n_threads=1)
    args.update(changes)
    error = k.CovarianceErrorFunction.IDW(folds(), 60.0, min_partition_size=5, max_partition_size=10)
    return k.optimize_covariance([COVS], error, **args)


def projection_fit(**changes):
    args = dict(kernel="exponential", n_centers=10, min_weight=-1.0, max_weight=10.0, min_beta=1e-3, max_beta=4.0,
                min_center=-5.0, max_center=5.0, n_partitions=5, min_partition_size=20, max_partition_size=40,
                cauchy_loss=0.0, n_iterations=10, n_threads=1)
    args.update(changes)
    return k.optimize_projection(SOURCE, TARGET, **args)


def isomorphism_fit(**changes):
    return k.optimize_isomorphism(SOURCE, TARGET, k.IsomorphismParameters(n_iterations=5, n_threads=1, **changes))


def ensemble(**changes):
    local = k.LocalCovariances([LOCS.mean(axis=0)], [COVS], [1.0])
    args = dict(max_size=0, max_distance=30.0, max_cov_neis=1, max_neis_octant=-1, power_a=2.0, max_weight=0.9,
                n_threads=1)
    args.update(changes)
    return k.ensemble_estimation(LOCS[:5] + 0.5, LOCS, VALUES, local, ELLIPSOID, **args)


# (call, the value's argument, bad value, fragment of the message)
REFUSED = [
    (lambda v: k.Ellipsoid(v, 1.0, 1.0, 0.0, 0.0, 0.0), "r1", NAN, r"^r1 must be finite, got nan$"),
    (lambda v: k.Ellipsoid(1.0, 1.0, v, 0.0, 0.0, 0.0), "r3", INF, r"^r3 must be finite, got inf$"),
    (lambda v: k.Ellipsoid(1.0, 1.0, 1.0, v, 0.0, 0.0), "azimuth", NAN, "azimuth"),
    (lambda v: k.Ellipsoid(1.0, 1.0, 1.0, 0.0, 0.0, v), "rake", -INF, "rake"),
    (lambda v: k.Ellipsoid(np.array([1.0, v, 1.0]), np.zeros(3)), "length", NAN, r"length .* at index 1$"),
    (lambda v: k.Ellipsoid(np.ones(3), np.array([0.0, 0.0, v])), "rotation", INF, r"rotation .* at index 2$"),
    (lambda v: grid(length=[10.0, v, 30.0]), "length", NAN, r"^length must hold finite values, got nan at index 1"),
    (lambda v: grid(length=[v, 20.0, 30.0]), "length", INF, "length"),
    (lambda v: grid(origin=[0.0, 0.0, v]), "origin", NAN, r"^origin .* at index 2"),
    (lambda v: grid(rotation=[v, 0.0, 0.0]), "rotation", NAN, r"^rotation .* at index 0"),
    (lambda v: k.CartesianGrid((2, 2, 2), np.array([1.0, v, 1.0])), "cell_size", INF, r"^cell_size must be finite"),
    (lambda v: kriging(max_radius=v), "max_radius", NAN, r"^max_radius must be a number, got nan$"),
    (lambda v: k.IDW(max_radius=v)(LOCS[:2], k.Neighborhood(LOCS), LOCS, VALUES), "max_radius", NAN, "max_radius"),
    (lambda v: ensemble(max_distance=v), "max_distance", NAN, r"^max_distance must be a number"),
    (lambda v: k.create_folds(LOCS, VALUES, v, 20, 3), "max_distance", NAN, r"^max_distance must be a number"),
    (lambda v: k.kfold_cross_validation_using_idw(LOCS, VALUES, COVS, v), "max_distance", NAN, "max_distance"),
    (lambda v: k.kfold_cross_validation_using_sk(LOCS, VALUES, COVS, v), "max_distance", NAN, "max_distance"),
    (lambda v: k.kfold_cross_validation_using_ok(LOCS, VALUES, COVS, v), "max_distance", NAN, "max_distance"),
    (lambda v: k.kfold_cross_validation_using_idw(LOCS, VALUES, COVS, 30.0, power_a=v), "power_a", NAN, "power_a"),
    (lambda v: variogram(n_lags=v), "n_lags", 0, r"^n_lags must be at least 1, got 0$"),
    (lambda v: variogram(window_size=v), "window_size", -1, r"^window_size must not be negative, got -1$"),
    (lambda v: variogram(angle_tol=v), "angle_tol", NAN, "angle_tol"),
    (lambda v: variogram(angle_tol=v), "angle_tol", -1.0, "angle_tol"),
    (lambda v: variogram(lag_tol=v), "lag_tol", NAN, "lag_tol"),
    (lambda v: variogram(lag_tol=v), "lag_tol", -0.5, "lag_tol"),
    (lambda v: variogram(bandwidth=v), "bandwidth", NAN, "bandwidth"),
    (lambda v: variogram(bandwidth=v), "bandwidth", 0.0, "bandwidth"),
    (lambda v: variogram(tol=v), "tol", -1.0, r"^tol must not be negative, got -1$"),
    (lambda v: varmap_fit(b=v), "b", NAN, r"^b must be finite, got nan$"),
    (lambda v: varmap_fit(b=v), "b", 5000.0, r"^b = 5000 gives lags\[\d+\] an infinite weight"),
    (lambda v: varmap_fit(threshold=v), "threshold", NAN, "threshold"),
    (lambda v: varmap_fit(threshold=v), "threshold", -1.0, r"^threshold = -1 leaves out every variogram point"),
    (lambda v: varmap_fit(cauchy_loss=v), "cauchy_loss", NAN, "cauchy_loss"),
    (lambda v: varmap_fit(cauchy_loss=v), "cauchy_loss", 1e300, "cauchy_loss"),
    (lambda v: varmap_fit(regularization_const=v), "regularization_const", NAN, "regularization_const"),
    (lambda v: varmap_fit(regularization_const=v), "regularization_const", INF, "regularization_const"),
    (lambda v: kfold_fit(regularization_const=v), "regularization_const", NAN, "regularization_const"),
    (lambda v: kfold_fit(cauchy_loss=v), "cauchy_loss", 1e300, "cauchy_loss"),
    (lambda v: expression_fit(cauchy_loss=v), "cauchy_loss", NAN, "cauchy_loss"),
    (lambda v: expression_fit(cauchy_loss=v), "cauchy_loss", INF, "cauchy_loss"),
    (lambda v: expression_fit(cauchy_loss=v), "cauchy_loss", 1e300, r"cauchy_loss .* got 1e\+300$"),
    (lambda v: expression_fit(C.vec.solve, cauchy_loss=v), "cauchy_loss", NAN, "cauchy_loss"),
    (lambda v: ellipsoid_search(power_a=v), "power_a", NAN, r"^power_a must be finite"),
    (lambda v: ellipsoid_search(regularization_const=v), "regularization_const", NAN, "regularization_const"),
    (lambda v: ellipsoid_search(n_iterations=v), "n_iterations", -1, r"^n_iterations must not be negative, got -1$"),
    (lambda v: ellipsoid_search(n_iterations_without_upgrade=v), "n_iterations_without_upgrade", -1,
     "n_iterations_without_upgrade"),
    (lambda v: ellipsoid_search(n_rays=v), "n_rays", -1, r"^n_rays must not be negative, got -1$"),
    (lambda v: ellipsoid_search(n_scales=v), "n_scales", -1, r"^n_scales must not be negative, got -1$"),
    (lambda v: random_search(n_iterations=v), "n_iterations", -1, "n_iterations"),
    (lambda v: covariance_search(min_str_range=v), "min_str_range", NAN, "min_str_range"),
    (lambda v: covariance_search(max_str_range=v), "max_str_range", INF, "max_str_range"),
    (lambda v: covariance_search(max_sill=v), "max_sill", NAN, "max_sill"),
    (lambda v: covariance_search(delta_angle=v), "delta_angle", NAN, "delta_angle"),
    (lambda v: covariance_search(max_distance=v), "max_distance", NAN, "max_distance"),
    (lambda v: idw_error(max_distance=v), "max_distance", NAN, "max_distance"),
    (lambda v: idw_error(power_a=v), "power_a", INF, "power_a"),
    (lambda v: idw_error(regularization_const=v), "regularization_const", NAN, "regularization_const"),
    (lambda v: projection_fit(min_beta=v), "min_beta", -1.0, r"^min_beta must be a finite number of at least 0"),
    (lambda v: projection_fit(max_beta=v), "max_beta", INF, r"^max_beta must be finite, got inf$"),
    (lambda v: projection_fit(cauchy_loss=v), "cauchy_loss", NAN, "cauchy_loss"),
    (lambda v: projection_fit(cauchy_loss=v), "cauchy_loss", 1e-200, "cauchy_loss"),
    (lambda v: isomorphism_fit(weight_tol=v), "weight_tol", NAN, r"^weight_tol must be a number"),
    (lambda v: isomorphism_fit(min_beta=v), "min_beta", -1.0, "min_beta"),
    (lambda v: isomorphism_fit(max_beta=v), "max_beta", INF, "max_beta"),
    (lambda v: k.extreme_points(LOCS, n_rays=v), "n_rays", -1, r"^n_rays must not be negative"),
    (lambda v: k.optimize_rotation(LOCS, sample_size=10, n_iterations=5, n_rays=v), "n_rays", -1, "n_rays"),
    (lambda v: k.generate_rotations(v, 0, 0.1), "n_rays", -1, "n_rays"),
    (lambda v: k.generate_ellipsoids(1.0, 2.0, 5, v, 0, 0.1), "n_scales", -1, "n_scales"),
    (lambda v: k.generate_ellipsoids(v, 2.0, 5, 2, 0, 0.1), "min_range", NAN, r"^min_range must be finite"),
    (lambda v: k.optimize_local_ellipsoids(LOCS, VALUES, k.Kernel.spherical, 0.1, 0.5, 2, v, 30),
     "center_max_size", NAN, "center_max_size"),
]


@pytest.mark.parametrize("call, name, value, message", REFUSED,
                         ids=[f"{i}-{name}={value}" for i, (_, name, value, _) in enumerate(REFUSED)])
def test_a_meaningless_setting_is_refused_by_name(call, name, value, message):
    with pytest.raises(ValueError, match=message) as refused:
        call(value)
    assert name in str(refused.value)


@pytest.mark.parametrize("max_beta, kernel", [(1e300, "exponential"), (500.0, "exponential"), (8.0, "spherical")])
def test_a_start_scale_that_reaches_no_sampled_value_names_the_scale_bounds(max_beta, kernel):
    # Nodes start at scale (min_beta + max_beta) / 2, here too large for the
    # spread of the data: the fit fails at its first evaluation, as before,
    # and now says which setting to change.
    with pytest.raises(RuntimeError, match=r"^Residual and Jacobian evaluation failed at the start: min_beta = 0.001 "
                                           r"and max_beta = [0-9.e+]+ start the nodes at the scale") as failed:
        projection_fit(max_beta=max_beta, kernel=kernel)
    assert "give a max_beta" in str(failed.value)


def fold_sizes(result):
    return [len(points) for points, _ in result]


def test_a_negative_radius_is_its_absolute_value():
    # -1, the default, is radius 1: in data units here, so a radius of 30
    # given as -30 selects the same data and gives the same estimates.
    estimates, variances = kriging(max_radius=-30.0)
    want_estimates, want_variances = kriging(max_radius=30.0)
    np.testing.assert_allclose(estimates, want_estimates, rtol=0, atol=1e-12)
    np.testing.assert_allclose(variances, want_variances, rtol=0, atol=1e-12)


def test_an_infinite_radius_takes_every_datum_and_nan_passes_with_a_count():
    # Radius beyond the data's diameter and an infinite one select all data.
    wide = kriging(max_radius=1e6)
    np.testing.assert_allclose(kriging(max_radius=INF)[0], wide[0], rtol=0, atol=1e-12)
    # With a neighbour count the radius is not read: NaN there changes nothing.
    counted = kriging(max_neighbors=8, max_radius=-1.0)
    np.testing.assert_allclose(kriging(max_neighbors=8, max_radius=NAN)[0], counted[0], rtol=0, atol=1e-12)


@pytest.mark.parametrize("n_threads", [-1, -1000, 0, 1, 3])
def test_any_thread_count_gives_the_same_estimates(n_threads):
    np.testing.assert_allclose(kriging(n_threads=n_threads)[0], kriging(n_threads=1)[0], rtol=0, atol=1e-12)


@pytest.mark.parametrize("max_distance, max_size, n_centers", [(-1.0, 20, 3), (60.0, 20, 0), (60.0, 20, -4)])
def test_folds_of_all_data(max_distance, max_size, n_centers):
    # A negative radius keeps no point around any centre, and no centre draws
    # none: either way the one fold of all data, in input order.
    result = k.create_folds(LOCS, VALUES, max_distance, max_size, n_centers)
    assert fold_sizes(result) == [len(LOCS)]
    np.testing.assert_array_equal(np.asarray(result[0][0]), LOCS)


def test_an_infinite_fold_radius_is_no_distance_limit():
    # Without a count limit every fold holds all data; with one, the nearest.
    assert fold_sizes(k.create_folds(LOCS, VALUES, INF, -1, 3)) == [len(LOCS)] * 3
    assert fold_sizes(k.create_folds(LOCS, VALUES, INF, 7, 3)) == [7] * 3


def test_an_infinite_cross_validation_radius_uses_every_neighbour():
    rows = np.asarray(k.kfold_cross_validation_using_ok(LOCS, VALUES, COVS, INF, n_threads=1))
    same = np.asarray(k.kfold_cross_validation_using_ok(LOCS, VALUES, COVS, 1e6, n_threads=1))
    np.testing.assert_allclose(rows, same, rtol=0, atol=1e-12)
    assert np.isfinite(rows).all()


@pytest.mark.parametrize("changes, same_as", [
    (dict(cauchy_loss=-1.0), dict(cauchy_loss=0.0)),              # below 1e-10: no robust loss
    (dict(cauchy_loss=1e-200), dict(cauchy_loss=0.0)),
    (dict(regularization_const=-1.0), dict(regularization_const=0.0)),   # 0 or less: no term
    (dict(regularization_const=-INF), dict(regularization_const=0.0)),
    (dict(threshold=INF), dict(threshold=1e9)),                   # every point kept
])
def test_varmap_fit_settings_that_mean_none(changes, same_as):
    def shape(model):
        return [(c.type(), c.sill(), c.ellipsoid().matrix().tolist()) for c in model]
    assert shape(varmap_fit(**changes)) == shape(varmap_fit(**same_as))


def test_expression_fit_without_a_loss_below_its_threshold():
    # Plain squares: x runs to 3 and the cost to 0, as with no loss at all.
    for scale in (-1.0, -INF, 0.0, 1e-200):
        result, cost = expression_fit(cauchy_loss=scale)
        assert result["x"] == pytest.approx(3.0, abs=1e-8) and cost == pytest.approx(0.0, abs=1e-12)


def test_an_expression_fit_with_a_large_loss_scale_is_nearly_plain_squares():
    # rho(s) = b log(1 + s / b) tends to s for b = scale^2 far above s.
    result, cost = expression_fit(cauchy_loss=1e4)
    assert result["x"] == pytest.approx(3.0, abs=1e-6) and cost == pytest.approx(0.0, abs=1e-12)


def test_infinite_weight_and_centre_bounds_are_no_bounds():
    # Node weights are target values: a negative lower bound is a bound like
    # any other, and an infinite one leaves the weight free.
    for changes in (dict(min_weight=-INF, max_weight=INF), dict(min_center=-INF, max_center=INF), dict()):
        mapped = projection_fit(**changes).forward(list(SOURCE), 1)
        assert np.isfinite(mapped).all()
        assert np.corrcoef(mapped, TARGET)[0, 1] > 0.9


def test_infinite_isomorphism_tolerances_are_no_bounds():
    iso = isomorphism_fit(weight_tol=INF, center_tol=INF)
    mapped = iso.forward(list(SOURCE), 1)
    assert np.isfinite(mapped).all() and np.corrcoef(mapped, TARGET)[0, 1] > 0.9


def test_ellipsoid_search_with_no_fold_centre_uses_one_fold_of_all_data():
    # n_centers = 0 draws no centre: the one fold of all data, as create_folds
    # gives it, and the search runs on it.
    ellipsoid, error = ellipsoid_search(n_centers=0, debug=False)
    assert math.isfinite(error) and np.isfinite(ellipsoid.matrix()).all()


def test_ranges_of_zero_or_less_count_as_one():
    np.testing.assert_allclose(k.Ellipsoid(0.0, -5.0, 1.0, 90.0, 0.0, 0.0).matrix(), np.eye(3), atol=1e-15)
    np.testing.assert_allclose(grid(length=[0.0, 20.0, 30.0]).cell_size(), [0.5, 10.0, 15.0], atol=1e-12)


def test_variogram_settings_kept_at_their_edges():
    # No centre and no direction are empty variograms; every datum a centre
    # (negative n_centers), a zero guard and zero lag and angle tolerances are
    # settings like any other.
    assert len(variogram(n_centers=0).lags()) == 0 and len(variogram(n_directions=0).lags()) == 0
    everyone = variogram(n_centers=-1)
    assert len(everyone.lags()) > 0
    assert len(variogram(n_centers=len(LOCS)).lags()) == len(everyone.lags())
    variogram(tol=0.0, lag_tol=0.0, angle_tol=0.0, window_size=0)
