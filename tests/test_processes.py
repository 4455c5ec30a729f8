"""The library in processes made by multiprocessing, each start method: a
child made by fork after the parent has run multi-threaded work (OpenMP's
threads and the FFT's are waiting in the parent then) must run every call to
completion, at the parent's thread counts and with the parent's results.

Each case runs in a child interpreter (the `run_python` fixture) that does the
work itself first, then hands the same work to a pool of two workers and
waits for them under a timeout: a hang ends the pool and fails the test
instead of the suite. The pool's workers import this file to find the work.
"""
import multiprocessing

import numpy as np
import pytest

import kestrune as k
from oracles import CV_MODEL, make_covs


def _scattered(n, seed):
    rng = np.random.default_rng(seed)
    locs = rng.random((n, 3)) * [12.0, 10.0, 6.0]
    return locs, np.cos(locs[:, 0] / 3.0) + 0.2 * locs[:, 2] + 0.3 * rng.standard_normal(n)


def kriging():
    locs, values = _scattered(400, 1)
    targets = np.random.default_rng(2).random((600, 3)) * [12.0, 10.0, 6.0]
    est, var = k.compute_ordinary_kriging(targets, locs, list(values), make_covs(CV_MODEL), k.Neighborhood(locs),
                                          16, 5.0, n_threads=0)
    return np.array([est, var])


def cross_validation():
    # The folds depend on the thread count: an explicit one, the same everywhere.
    locs, values = _scattered(120, 3)
    return np.array(k.kfold_cross_validation_using_ok(locs, values, make_covs(CV_MODEL), 5.0, max_size=-1,
                                                      min_partition_size=2, max_partition_size=8,
                                                      n_partition_size=4, n_threads=3, seed=7))


def ppmt():
    rng = np.random.default_rng(5)
    a = rng.lognormal(0.0, 0.8, 300)
    data = np.column_stack([a, np.sqrt(a) + 0.3 * rng.standard_normal(300)])
    params = k.IsomorphismParameters(n_centers_forward=9, n_centers_backward=9, n_iterations=10)
    return np.array(k.PPMT(data, 2, iso_params=params, seed=11).forward(data))


def fim():
    # 66^3 cells: both transforms run on the FFT's threads. The phases depend
    # on the thread count: an explicit one.
    cov = k.Covariance.spherical(1.0, k.Ellipsoid(5.0, 4.0, 3.0, 30.0, 0.0, 0.0))
    f = k.FIM([np.zeros(3), np.full(3, 10.0)], cov, 5, 66, n_threads=3)
    return np.array(f.simulate(np.random.default_rng(6).random((500, 3)) * 10.0))


def variogram_map():
    # 80^3 cells: the largest batches of the map's transforms run on the FFT's
    # threads (all of them, as set at import).
    shape = (80, 80, 80)
    rng = np.random.default_rng(4)
    grid = rng.normal(size=shape).cumsum(axis=1)
    grid[rng.random(shape) < 0.2] = np.nan
    centres = np.indices(shape).reshape(3, -1).T + 0.5
    v = k.compute_variogram([np.zeros(3), np.array(shape, float)], centres, grid.ravel(), *shape, 4, 8, 1.2, seed=6)
    return np.array([v.variogram(), v.npairs()])


def thread_counts():
    return np.array([k.check_n_threads(n) for n in (0, 1, 2, 8, -1)])


WORK = {f.__name__: f for f in (kriging, cross_validation, ppmt, fim, variogram_map, thread_counts)}


def run(name):
    return WORK[name]()


POOL = r"""
import multiprocessing, sys
import numpy as np
import test_processes as work

if __name__ == "__main__":
    method = sys.argv[1]
    expected = {name: work.run(name) for name in work.WORK}  # multi-threaded, in this process first
    with multiprocessing.get_context(method).Pool(2) as pool:
        try:
            got = pool.map_async(work.run, list(work.WORK)).get(timeout=90)
        except multiprocessing.TimeoutError:
            sys.exit(f"the {method} pool did not finish its work within 90 s")
    for name, value in zip(work.WORK, got):
        # The same calls at the same thread counts: the same bits.
        np.testing.assert_array_equal(value, expected[name], err_msg=name)
    print("done")
"""


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_a_pool_runs_the_work_of_its_parent(run_python, method):
    if method not in multiprocessing.get_all_start_methods():
        pytest.skip(f"no {method} start method here")
    out = run_python(POOL, method, timeout=240)
    assert out.stdout.strip() == "done"
