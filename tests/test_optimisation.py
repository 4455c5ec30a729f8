import math
import re

import numpy as np
import pytest

import kestrune as k
from oracles import ellipsoid_matrix
from oracles import CV_MODEL as MODEL
from oracles import Stream, kfold_oracle, make_covs


def signed(x):
    """A raw 32-bit draw as the int32 seed with the same bits."""
    return x - 2**32 if x >= 2**31 else x


def threads(n):
    return min(n, k.check_n_threads(0))


def same_ellipsoid(a, b):
    np.testing.assert_array_equal(np.array(a.matrix()), np.array(b.matrix()))


def same_model(a, b):
    assert len(a) == len(b)
    for ca, cb in zip(a, b):
        assert (ca.type(), ca.sill()) == (cb.type(), cb.sill())
        same_ellipsoid(ca.ellipsoid(), cb.ellipsoid())


def spherical_models(ranges, sills=None):
    """One-structure spherical models, (r1, r2, r3, azimuth, dip, rake) each."""
    sills = sills or [1.0] * len(ranges)
    return [[k.Covariance.spherical(s, k.Ellipsoid(*r))] for s, r in zip(sills, ranges)]


@pytest.fixture(scope="module")
def cloud():
    rng = np.random.default_rng(5)
    locs = rng.random((90, 3)) * [20.0, 16.0, 6.0]
    values = np.sin(locs[:, 0] / 4.0) + 0.1 * locs[:, 1] + 0.3 * rng.standard_normal(len(locs))
    return locs, values


@pytest.fixture(scope="module")
def folds(cloud):
    """Three folds of about 30 points, and a three-point fold of isolated data that never gives an estimate."""
    locs, values = cloud
    found = k.create_folds(locs, values, 9.0, 30, 3, 4)
    far = [np.array([100.0, 100.0, 100.0]), np.array([100.0, 101.0, 100.0]), np.array([101.0, 100.0, 100.0])]
    return found + [(far, [1.0, 2.0, 0.5])]


# --- Error functions ------------------------------------------------------------

def penalty_oracle(model):
    """Sum of ln(r^2 + 1) over structures and axes, r = 1 / |row of the anisotropy matrix|."""
    total = 0.0
    for kind, _, e in model:
        m = np.eye(3) if e is None else ellipsoid_matrix(*e)
        total += np.sum(np.log(1.0 / np.sum(m * m, axis=1) + 1.0))
    return total


def error_oracle(folds, max_size, min_p, max_p, n_parts, c, seed, max_distance=5.0, power_a=3.0):
    errors = []
    for locs, values in folds:
        rows = kfold_oracle("idw", np.array(locs).reshape(-1, 3), np.array(values), max_distance, max_size, min_p,
                            max_p, n_parts, 1, seed, power_a)
        errors.append(rows[np.isfinite(rows)])
    errors = np.concatenate(errors)
    return (1.0 + c * penalty_oracle(MODEL)) * np.mean(np.abs(errors))


@pytest.mark.parametrize("max_size, min_p, max_p, n_parts, c, seed", [
    (-1, 3, 8, 3, 0.0, 2131),    # the plain mean absolute error
    (12, 2, 5, 4, 0.05, 77),     # the range penalty and a neighbour limit
    (0, 1, 1, 2, 1.0, 5),
])
def test_idw_error_replays_each_folds_cross_validation(folds, max_size, min_p, max_p, n_parts, c, seed):
    expected = error_oracle(folds, max_size, min_p, max_p, n_parts, c, seed)
    for n_threads in (1, 2, 8):
        got = k.compute_covariance_error_idw(make_covs(MODEL), folds, 5.0, max_size, 3.0, min_p, max_p, n_parts, c,
                                             n_threads=n_threads, seed=seed)
        assert got == pytest.approx(expected, rel=1e-10)


def test_penalty_of_unit_ranges_and_of_two_structures(folds):
    unit = [("spherical", 1.0, (1.0, 1.0, 1.0, 0.0, 0.0, 0.0))]
    assert penalty_oracle(unit) == pytest.approx(3 * math.log(2.0))
    args = (folds, 5.0, -1, 3.0, 3, 8, 3)
    plain = k.compute_covariance_error_idw(make_covs(unit), *args, 0.0)
    assert k.compute_covariance_error_idw(make_covs(unit), *args, 0.5) == pytest.approx(plain * (1 + 1.5 * math.log(2)))
    doubled = [("spherical", 1.0, (2.0, 2.0, 2.0, 0.0, 0.0, 0.0))]
    assert k.compute_covariance_error_idw(make_covs(doubled), *args, 0.5) > \
        k.compute_covariance_error_idw(make_covs(doubled), *args, 0.0) * (1 + 1.5 * math.log(2))


def test_ellipsoid_form_and_factory_equal_the_covariance_form(folds):
    e = k.Ellipsoid(7.0, 4.0, 2.0, 20.0, 10.0, 5.0)
    args = (folds, 5.0, -1, 2.0, 3, 8, 4, 0.01)
    expected = k.compute_covariance_error_idw([k.Covariance.gaussian(1.0, e)], *args, seed=9)
    assert k.compute_ellipsoid_error_idw(e, k.Kernel.gaussian, *args, seed=9) == expected
    assert k.compute_ellipsoid_error_idw(e, k.Kernel.gaussian, *args, n_threads=3, seed=9) == expected
    # The factory keeps its settings and takes every neighbour.
    f = k.CovarianceErrorFunction.IDW(folds, 5.0, 2.0, 3, 8, 4, 0.01, 9)
    assert f([k.Covariance.gaussian(1.0, e)]) == expected
    assert f([k.Covariance.gaussian(1.0, e)], 2) == expected
    defaults = k.CovarianceErrorFunction.IDW(folds, 5.0)
    assert defaults(make_covs(MODEL)) == k.compute_covariance_error_idw(make_covs(MODEL), folds, 5.0, -1, 3.0, 15,
                                                                        25, 5, 0.001, seed=21314)


def test_a_model_without_finite_errors_scores_infinity(folds):
    tiny = [folds[-1]]  # three points: each has at most two neighbours
    assert k.compute_covariance_error_idw(make_covs(MODEL), tiny, 5.0, -1, 3.0, 1, 3, 2, 0.0) == math.inf
    # Ranges so long that every covariance distance vanishes: no estimate anywhere.
    huge = [k.Covariance.spherical(1.0, k.Ellipsoid(1e12, 1e12, 1e12, 0, 0, 0))]
    assert k.compute_covariance_error_idw(huge, folds, 5.0, -1, 3.0, 3, 8, 3, 0.001) == math.inf
    assert k.CovarianceErrorFunction.IDW(folds, 5.0)(huge) == math.inf


# --- The random search ------------------------------------------------------------

@pytest.fixture(scope="module")
def candidates():
    rng = np.random.default_rng(8)
    return spherical_models([(*sorted(rng.uniform(1.0, 12.0, 3), reverse=True), *rng.uniform(0, 90, 3))
                             for _ in range(13)])


@pytest.mark.parametrize("n_threads", [1, 3])
def test_search_is_never_worse_than_a_candidate_and_repeats(folds, candidates, n_threads):
    f = k.CovarianceErrorFunction.IDW(folds, 5.0, 3.0, 3, 8, 3, 0.01, 11)
    model, error = k.optimize_covariance(candidates, f, 20, 20, threads(n_threads))
    assert error <= min(f(c) for c in candidates)
    assert f(model) == error  # the error belongs to the returned model
    again = k.optimize_covariance(candidates, f, 20, 20, threads(n_threads))
    same_model(model, again[0])
    assert again[1] == error


def test_unscorable_start_model_loses(folds, candidates):
    huge = spherical_models([(1e12, 1e12, 1e12, 0, 0, 0)])
    f = k.CovarianceErrorFunction.IDW(folds, 5.0, 3.0, 3, 8, 3, 0.01, 11)
    model, error = k.optimize_covariance(huge + candidates[:4], f, 10, 10, threads(2))
    assert math.isfinite(error) and error <= min(f(c) for c in candidates[:4])
    assert model[0].ellipsoid().info().r1() < 20.0


def no_candidates(case, locs, values):
    if case == "empty list":
        return k.optimize_covariance([], k.CovarianceErrorFunction.IDW([], 1.0))
    if case == "n_covs":
        return k.optimize_covariance_using_idw(
            locs, values, k.Ellipsoid(5, 3, 2, 0, 0, 0), k.Kernel.spherical, 1, 0, 10, 1, 10, 0.1, 1, 1, 10, 3, 9,
            30, 3, 8, 3, 0.01, 3, 50, 3, 5, 5, 0.05, debug=False)
    # tol 0: no pair of directions is perpendicular enough to make a rotation.
    n_rays, n_scales, tol = {"n_rays": (0, 3, 0.05), "n_scales": (50, 0, 0.05), "tol": (50, 3, 0.0)}[case]
    return k.optimize_ellipsoid_using_idw(locs, values, k.Kernel.spherical, 1, 10, 3, 9, 30, 3, 8, 3, 0.01, 3,
                                          n_rays, n_scales, 5, 5, tol, debug=False)


@pytest.mark.parametrize("case, words", [("empty list", "at least one candidate"), ("n_covs", "n_covs"),
                                         ("n_rays", "no candidate"), ("n_scales", "no candidate"),
                                         ("tol", "no candidate")])
def test_no_candidate_is_refused(cloud, case, words):
    with pytest.raises(ValueError, match=words):
        no_candidates(case, *cloud)


# Cases run in a child interpreter (the run_python fixture): some run a Python
# error function on worker threads, and a fault in the lock order would hang.
# Each case asserts by itself.

def case_call_counts():
    m = k.check_n_threads(3)
    seen = []
    f = k.CovarianceErrorFunction.Custom(lambda covs, n: (seen.append(n), 1.5)[1])
    covs = spherical_models([(r, 1, 1, 0, 0, 0) for r in range(2, 2 + 4 * m)])  # blocks of four per thread
    for n_iterations, without_upgrade, expected in [
        (4, 4, 1 + 4 * m + 4 + m),          # no limit binds
        (2, 100, 1 + 2 * m + 2 + m),        # n_iterations binds
        (100, 3, 1 + 3 * m + 100 + m),      # the constant error never improves: the gap binds
        (0, 100, 1 + 0 + 0 + m),            # the second phase still runs M perturbations
    ]:
        seen.clear()
        model, error = k.optimize_covariance(covs, f, n_iterations, without_upgrade, 3)
        assert len(seen) == expected, (n_iterations, without_upgrade, len(seen), expected)
        assert seen[0] == m and set(seen[1:]) == {1}
        assert error == 1.5
        same_model(model, covs[0])
    seen.clear()
    k.optimize_covariance(covs[:2], f)  # 8000, 8000, all threads
    assert len(seen) == 1 + 2 + 8000 + k.check_n_threads(0) and seen[0] == k.check_n_threads(0)
    seen.clear()
    assert f(covs[0]) == 1.5 and f(covs[0], 5) == 1.5 and seen == [0, 5]


def case_second_phase_replay():
    """With a constant error every perturbation starts from the start model; replay them with numpy."""
    e1, e2 = (9.0, 5.0, 2.0, 40.0, 10.0, 5.0), (6.0, 6.0, 3.0, 100.0, -20.0, 0.0)
    start = [k.Covariance.spherical(0.5, k.Ellipsoid(*e1)), k.Covariance.nugget(0.2),
             k.Covariance.exponential(0.3, k.Ellipsoid(*e2))]
    seen = []
    f = k.CovarianceErrorFunction.Custom(lambda covs, n: (seen.append(covs), 1.0)[1])
    k.optimize_covariance([start], f, 6, 6, 1)
    assert len(seen) == 1 + 1 + 6 + 1
    engine = Stream(Stream(1213541).draw())
    infos = [c.ellipsoid().info() for c in start]
    for model in seen[2:]:
        assert [c.type() for c in model] == ["spherical", "nugget", "exponential"]
        assert [c.sill() for c in model] == [0.5, 0.2, 0.3]
        same_ellipsoid(model[1].ellipsoid(), start[1].ellipsoid())
        for s in (0, 2):
            i = infos[s]
            ranges = sorted((r * (0.1 + 0.9 * engine.uniform()) for r in (i.r1(), i.r2(), i.r3())), reverse=True)
            angles = [a - 15.0 + 30.0 * engine.uniform() for a in (i.azimuth(), i.dip(), i.rake())]
            np.testing.assert_allclose(np.array(model[s].ellipsoid().matrix()), ellipsoid_matrix(*ranges, *angles),
                                       rtol=1e-12, atol=1e-14)
            # A perturbation only shrinks the ranges.
            got = model[s].ellipsoid().info()
            assert all(a <= b * (1 + 1e-12) for a, b in zip((got.r1(), got.r2(), got.r3()), (i.r1(), i.r2(), i.r3())))


def case_nan_errors():
    covs = spherical_models([(r, 1, 1, 0, 0, 0) for r in (9, 5, 7, 3, 8, 6)], sills=[1, 2, 3, 4, 5, 6])
    # NaN for the start model only: the search goes on from the first scorable model.
    start_nan = k.CovarianceErrorFunction.Custom(
        lambda model, n: math.nan if model[0].sill() == 1 else model[0].ellipsoid().info().r1())
    for n_threads in (1, 3):
        model, error = k.optimize_covariance(covs, start_nan, 10, 10, n_threads)
        assert error <= 3.0 and model[0].sill() != 1
    # NaN everywhere: the start model and a NaN error come back.
    model, error = k.optimize_covariance(covs, k.CovarianceErrorFunction.Custom(lambda m, n: math.nan), 5, 5, 3)
    assert math.isnan(error)
    same_model(model, covs[0])
    # NaN on the workers never beats a number.
    calls = []
    first_only = k.CovarianceErrorFunction.Custom(
        lambda m, n: (calls.append(n), 4.0 if len(calls) == 1 else math.nan)[1])
    model, error = k.optimize_covariance(covs, first_only, 5, 5, 3)
    assert error == 4.0
    same_model(model, covs[0])


def case_bridge_conversions():
    covs = spherical_models([(3, 2, 1, 0, 0, 0), (4, 2, 1, 0, 0, 0)])
    constant = k.CovarianceErrorFunction.Custom(lambda m, n: 1.5)
    model, error = k.optimize_covariance(covs, constant, 5, 5, 3)
    assert error == 1.5
    same_model(model, covs[0])
    integer = k.CovarianceErrorFunction.Custom(lambda m, n: 2)(covs[0])
    assert integer == 2.0 and type(integer) is float
    listed = []
    k.CovarianceErrorFunction.Custom(lambda m, n: (listed.append(m), 0.0)[1])(covs[1])
    assert type(listed[0]) is list and listed[0][0].sill() == 1.0
    none = k.CovarianceErrorFunction.Custom(lambda m, n: None)
    for call in (lambda: none(covs[0]), lambda: k.optimize_covariance(covs, none, 5, 5, 3)):
        try:
            call()
            raise AssertionError("no error")
        except TypeError as e:
            assert str(e) == "python_callback must return a float, got NoneType", str(e)
    not_callable = k.CovarianceErrorFunction.Custom(42)  # accepted until it is called
    for call in (lambda: not_callable(covs[0]), lambda: k.optimize_covariance(covs, not_callable)):
        try:
            call()
            raise AssertionError("no error")
        except TypeError:
            pass


def case_bridge_errors():
    covs = spherical_models([(r, 1, 1, 0, 0, 0) for r in range(2, 30)])
    calls = []

    def failing_on(k_th):
        def f(model, n):
            calls.append(n)
            if len(calls) == k_th:
                raise ValueError(f"call {k_th}")
            return float(len(covs) - len(calls))  # always improving
        return k.CovarianceErrorFunction.Custom(f)

    for k_th in (1, 3):  # the first evaluation, then one on a worker
        calls.clear()
        try:
            k.optimize_covariance(covs, failing_on(k_th), 100, 100, 4)
            raise AssertionError("no error")
        except ValueError as e:
            assert str(e) == f"call {k_th}"
        # The second phase never runs (it would add 100 + M calls).
        assert len(calls) == 1 if k_th == 1 else k_th <= len(calls) <= 1 + len(covs)
    # No lock is left held: the next call works.
    model, error = k.optimize_covariance(covs, k.CovarianceErrorFunction.Custom(lambda mod, n: 1.0), 5, 5, 4)
    assert error == 1.0


def case_reentry():
    covs = spherical_models([(r, 1, 1, 0, 0, 0) for r in range(2, 12)])
    inner_seen = []
    inner = k.CovarianceErrorFunction.Custom(
        lambda model, n: (inner_seen.append(n), model[0].ellipsoid().info().r1())[1])
    through_call = k.CovarianceErrorFunction.Custom(lambda model, n: inner(model, n) + 1.0)
    model, error = k.optimize_covariance(covs, through_call, 5, 5, 4)
    assert error <= 3.0
    # A search started inside a callback runs on the callback's thread alone.
    inner_seen.clear()
    nested = k.CovarianceErrorFunction.Custom(
        lambda model, n: k.optimize_covariance([model] + covs[:3], inner, 2, 2, 4)[1])
    model, error = k.optimize_covariance(covs[:4], nested, 2, 2, 4)
    assert inner_seen and set(inner_seen) == {1}
    assert math.isfinite(error)


def case_python_threads():
    import threading
    covs = spherical_models([(r, 1, 1, 0, 0, 0) for r in range(2, 12)])
    f = k.CovarianceErrorFunction.Custom(lambda model, n: model[0].ellipsoid().info().r1())
    results = []

    def search():
        results.append(k.optimize_covariance(covs, f, 20, 20, 3)[1])

    workers = [threading.Thread(target=search) for _ in range(3)]
    for w in workers:
        w.start()
    values = [f(c) for c in covs for _ in range(5)]
    for w in workers:
        w.join()
    assert len(results) == 3 and len(set(results)) == 1 and len(values) == 50


DEBUG_RANGES = {4.0: 5.0, 5.0: 4.0, 6.0: 6.0, 7.0: 3.0}  # candidate r1 -> error; perturbations score 2.5


def debug_candidates():
    return spherical_models([(r, 2, 1, 0, 0, 0) for r in DEBUG_RANGES])


def case_debug_lines():
    f = k.CovarianceErrorFunction.Custom(
        lambda model, n: DEBUG_RANGES.get(round(model[0].ellipsoid().info().r1(), 9), 2.5))
    k.optimize_covariance(debug_candidates(), f, 4, 10, 1, debug=True)
    k.optimize_covariance(debug_candidates(), f, 4, 10, 1)  # debug off: nothing


def case_idw_debug_default():
    rng = np.random.default_rng(3)
    locs, values = rng.random((40, 3)) * 10.0, rng.random(40)
    k.optimize_ellipsoid_using_idw(locs, values, k.Kernel.spherical, 1, 5, 3, 6, 20, 3, 6, 2, 0.01, 2, 40, 2, 3, 3,
                                   0.05)
    k.optimize_covariance_using_idw(locs, values, k.Ellipsoid(4, 3, 2, 0, 0, 0), k.Kernel.spherical, 1, 5, 10,
                                    0.5, 1.5, 0.1, 1.0, 0, 0, 3, 6, 20, 3, 6, 2, 0.01, 2, 0, 0, 3, 3, 0.0)
    k.optimize_ellipsoid(locs, values, k.Kernel.spherical, 0.1, 0.5,
                         k.EllipsoidOptimizationParameters(n_rays=40, n_scales=2, n_iterations=3))


def case_debug_lines_threads():
    rng = np.random.default_rng(3)
    locs, values = rng.random((60, 3)) * 10.0, rng.random(60)
    k.optimize_ellipsoid_using_idw(locs, values, k.Kernel.spherical, 1, 5, 3, 6, 20, 3, 6, 2, 0.01, 2, 40, 2, 40, 40,
                                   0.05, n_threads=threads(4))


def model_text(model):
    return "[" + "".join(f"{{sill:{c.sill():g},anisotropy:{c.ellipsoid()},type:{c.type()}}}," for c in model) + "]"


@pytest.mark.parametrize("case", ["case_call_counts", "case_second_phase_replay", "case_nan_errors",
                                  "case_bridge_conversions", "case_bridge_errors", "case_reentry",
                                  "case_python_threads"])
def test_python_error_functions(case, run_python):
    run_python(f"import test_optimisation as t; t.{case}()")


def test_debug_lines_appear_once_on_each_stream(run_python):
    out = run_python("import test_optimisation as t; t.case_debug_lines()")
    covs = debug_candidates()
    expected = [f"Thread 0 found a better cov: {model_text(covs[1])} with error 4",
                f"Thread 0 found a better cov: {model_text(covs[3])} with error 3",
                f"Best model: {model_text(covs[3])}",
                "Best error: 3"]
    for stream in (out.stdout, out.stderr):
        lines = stream.splitlines()
        assert lines[:4] == expected
        # Five perturbations: the first beats 3 with 2.5, the others only tie.
        assert len(lines) == 5
        assert lines[4].startswith("[scale improvement] Thread 0 found a better cov: [{sill:1,anisotropy:{r1: ")
        assert lines[4].endswith(",type:spherical},] with error 2.5")
    assert out.stdout == out.stderr


def test_idw_optimisers_print_by_default(run_python):
    out = run_python("import test_optimisation as t; t.case_idw_debug_default()")
    for stream in (out.stdout, out.stderr):
        lines = stream.splitlines()
        assert sum(line.startswith("Best model: [{sill:1,anisotropy:{") for line in lines) == 1
        assert sum(line.startswith("Best model: [{sill:") and line.endswith("type:nugget},]") for line in lines) == 1
        assert sum(line.startswith("Best error: ") for line in lines) == 2  # not optimize_ellipsoid's


def test_debug_lines_of_concurrent_workers_are_whole_and_paired(run_python):
    # Workers print as they improve: each line must reach both streams whole, its two copies together.
    out = run_python("import test_optimisation as t; t.case_debug_lines_threads()")
    assert out.stdout == out.stderr
    lines = out.stdout.splitlines()
    found = re.compile(r"(\[scale improvement\] )?Thread (\d+) found a better cov: \[\{sill:.*,\] with error \S+")
    workers = [found.fullmatch(line) for line in lines if "found a better cov" in line]
    assert workers and all(m is not None for m in workers)
    assert all(line.count("Thread ") == 1 for line in lines if "found a better cov" in line)
    assert {int(m.group(2)) for m in workers} <= set(range(threads(4)))
    assert sum(line.startswith("Best model: [{sill:") for line in lines) == 1
    assert sum(line.startswith("Best error: ") for line in lines) == 1
    assert len(lines) == len(workers) + 2


# --- The IDW optimisers -------------------------------------------------------------

def idw_settings():
    return dict(power_a=3.0, max_distance=9.0, max_nei_size=30, min_partition_size=3, max_partition_size=8,
                n_partitions=3, regularization_const=0.01, n_centers=3, n_iterations=6,
                n_iterations_without_upgrade=4)


def replay_search(locs, values, models, seed, n_threads, s):
    """Folds and error seeded by the first two draws of mt19937(seed), then the plain random search."""
    master = Stream(seed)
    folds_seed, error_seed = signed(master.draw()), signed(master.draw())
    folds = k.create_folds(locs, values, s["max_distance"], s["max_nei_size"], s["n_centers"], folds_seed)
    f = k.CovarianceErrorFunction.IDW(folds, s["max_distance"], s["power_a"], s["min_partition_size"],
                                      s["max_partition_size"], s["n_partitions"], s["regularization_const"],
                                      error_seed)
    return k.optimize_covariance(models, f, s["n_iterations"], s["n_iterations_without_upgrade"], n_threads)


@pytest.mark.parametrize("seed, n_threads", [(12315, 1), (-7, 3)])
def test_ellipsoid_optimiser_is_the_search_over_generated_ellipsoids(cloud, seed, n_threads):
    locs, values = cloud
    s, n_threads = idw_settings(), threads(n_threads)
    ellipsoids = k.generate_ellipsoids(2.0, 12.0, 60, 3, seed, 0.03)
    expected = replay_search(locs, values, [[k.Covariance.spherical(1.0, e)] for e in ellipsoids], seed,
                             n_threads, s)
    got = k.optimize_ellipsoid_using_idw(locs, values, k.Kernel.spherical, 2.0, 12.0, s["power_a"],
                                         s["max_distance"], s["max_nei_size"], s["min_partition_size"],
                                         s["max_partition_size"], s["n_partitions"], s["regularization_const"],
                                         s["n_centers"], 60, 3, s["n_iterations"],
                                         s["n_iterations_without_upgrade"], 0.03, seed=seed, n_threads=n_threads,
                                         debug=False)
    assert got[1] == expected[1]
    same_ellipsoid(got[0], expected[0][0].ellipsoid())


def test_covariance_optimiser_is_the_search_over_generated_models(cloud):
    locs, values = cloud
    s, n_threads, seed = idw_settings(), threads(2), 31
    base = k.Ellipsoid(8.0, 5.0, 2.0, 30.0, 0.0, 0.0)
    models = k.generate_covariances(base, 2, k.Kernel.spherical, 15, seed, 10.0, 0.5, 1.5, 0.1, 1.0)
    expected = replay_search(locs, values, models, seed, n_threads, s)

    def run(min_range, max_range, n_rays, n_scales, tol):
        return k.optimize_covariance_using_idw(
            locs, values, base, k.Kernel.spherical, 2, 15, 10.0, 0.5, 1.5, 0.1, 1.0, min_range, max_range,
            s["power_a"], s["max_distance"], s["max_nei_size"], s["min_partition_size"], s["max_partition_size"],
            s["n_partitions"], s["regularization_const"], s["n_centers"], n_rays, n_scales, s["n_iterations"],
            s["n_iterations_without_upgrade"], tol, seed=seed, n_threads=n_threads, debug=False)

    got = run(1.0, 10.0, 100, 4, 0.01)
    assert got[1] == expected[1]
    same_model(got[0], expected[0])
    assert [c.type() for c in got[0]] == ["spherical", "spherical", "nugget"]
    unused = run(-5.0, 1e6, 0, 0, 7.0)  # accepted and not used
    assert unused[1] == got[1]
    same_model(unused[0], got[0])


@pytest.fixture(scope="module")
def flat_cloud():
    """30 data whose box has extents (30, 40, 0): a diagonal of 50."""
    rng = np.random.default_rng(12)
    locs = np.column_stack([rng.random(30) * 30.0, rng.random(30) * 40.0, np.zeros(30)])
    locs[0, :2], locs[1, :2] = (0.0, 0.0), (30.0, 40.0)
    values = np.cos(locs[:, 0] / 8.0) + locs[:, 1] / 20.0 + 0.2 * rng.standard_normal(30)
    return locs, values


@pytest.mark.parametrize("parameters, fields", [
    (None, (3, 400, 15, 25, 4, 10, 600, 5, 2000, 100, 0.002, 0.001, 1231, 0)),
    ("python", (3, 400, 15, 25, 4, 10, 400, 8, 150, 50, 0.002, 0.025, 1231, 0)),
    ((2.0, 20, 3, 6, 2, 4, 80, 3, 10, 5, 0.02, 0.1, 99, 2), (2.0, 20, 3, 6, 2, 4, 80, 3, 10, 5, 0.02, 0.1, 99, 2)),
])
def test_optimize_ellipsoid_scales_the_ranges_by_the_box_diagonal(flat_cloud, parameters, fields):
    locs, values = flat_cloud
    d = 50.0
    power_a, nei, min_p, max_p, n_p, centers, rays, scales, n_iter, n_wo, tol, c, seed, n_threads = fields
    if parameters is None:
        got = k.optimize_ellipsoid(locs, values, k.Kernel.exponential, 0.1, 0.5)
    else:
        p = k.EllipsoidOptimizationParameters() if parameters == "python" else \
            k.EllipsoidOptimizationParameters(*parameters, False)
        got = k.optimize_ellipsoid(locs, values, k.Kernel.exponential, 0.1, 0.5, p)
    expected = k.optimize_ellipsoid_using_idw(locs, values, k.Kernel.exponential, 0.1 * d, 0.5 * d, power_a, d, nei,
                                              min_p, max_p, n_p, c, centers, rays, scales, n_iter, n_wo, tol, seed,
                                              n_threads, False)
    assert got[1] == expected[1]
    same_ellipsoid(got[0], expected[0])


def test_parameter_class_surface():
    with pytest.raises(TypeError):
        k.CovarianceErrorFunction()
    with pytest.raises(AttributeError):
        k.EllipsoidOptimizationParameters().n_rays
    with pytest.raises(TypeError):
        k.EllipsoidOptimizationParameters(n_centers=2.5)
    k.EllipsoidOptimizationParameters(power_a=2, regularization_const=1, debug=True)
