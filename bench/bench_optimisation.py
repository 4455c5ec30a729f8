"""Random-search optimisation: error evaluations per second, at one thread and at all cores.

No peer does this job (GSTools and scikit-gstat fit variogram curves to
experimental variograms, they do not search ellipsoids by cross-validation),
so the figures measured are the library's own:

- `optimize_ellipsoid_using_idw` on 2,000 data scattered in a
  1000 x 1000 x 100 box with an anisotropic trend: 10 folds of at most 400
  data, partitions of 15 to 25 points, 4 per datum, about 400 candidate
  ellipsoids and 400 local-search iterations. Neither limit of the search
  binds (each thread's block of candidates is at most n_iterations long and
  n_iterations_without_upgrade equals n_iterations), so a call makes exactly
  1 + candidates + n_iterations + M evaluations, M being the thread count.
  Goal: a parallel efficiency (speed-up / M) of at least 0.7.
- `optimize_covariance` with a `CovarianceErrorFunction.Custom` that returns
  a constant: Python calls per second. They are serialised by design (one
  callback mutex for the process, and the interpreter lock), so more threads
  cannot make them faster; the figure shows what the serialisation costs.

Before timing, the reported error is checked against a fresh evaluation of
the returned ellipsoid on the same folds and seed.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_optimisation.py
"""
import argparse
import os

import numpy as np

import kestrune
from timing import timed

SETTINGS = dict(power_a=3.0, max_distance=300.0, max_nei_size=400, min_partition_size=15, max_partition_size=25,
                n_partitions=4, regularization_const=0.001, n_centers=10)


def data(n, seed=7):
    rng = np.random.default_rng(seed)
    locs = rng.random((n, 3)) * [1000.0, 1000.0, 100.0]
    along = locs @ np.array([np.cos(0.5), np.sin(0.5), 0.0])  # longer continuity at about 30 degrees
    across = locs @ np.array([-np.sin(0.5), np.cos(0.5), 0.0])
    values = np.sin(along / 250.0) + 0.5 * np.cos(across / 80.0) + 0.02 * locs[:, 2] + 0.3 * rng.standard_normal(n)
    return locs, values


def signed(x):
    return x - 2**32 if x >= 2**31 else x


def check_error(locs, values, ellipsoid, error, seed):
    """The error of the returned ellipsoid on the folds and seed the optimiser draws from mt19937(seed)."""
    draws = np.random.RandomState(seed % 2**32).randint(0, 2**32, size=2, dtype=np.uint64)
    folds_seed, error_seed = signed(int(draws[0])), signed(int(draws[1]))
    s = SETTINGS
    folds = kestrune.create_folds(locs, values, s["max_distance"], s["max_nei_size"], s["n_centers"], folds_seed)
    again = kestrune.compute_ellipsoid_error_idw(ellipsoid, kestrune.Kernel.spherical, folds, s["max_distance"],
                                                 len(locs) + 2, s["power_a"], s["min_partition_size"],
                                                 s["max_partition_size"], s["n_partitions"],
                                                 s["regularization_const"], seed=error_seed)
    assert np.isfinite(error) and again == error, (again, error)


def idw_run(locs, values, n_rays, n_scales, tol, n_iterations, seed, n_threads):
    s = SETTINGS
    return kestrune.optimize_ellipsoid_using_idw(
        locs, values, kestrune.Kernel.spherical, 20.0, 600.0, s["power_a"], s["max_distance"], s["max_nei_size"],
        s["min_partition_size"], s["max_partition_size"], s["n_partitions"], s["regularization_const"],
        s["n_centers"], n_rays, n_scales, n_iterations, n_iterations, tol, seed=seed, n_threads=n_threads,
        debug=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n-data", type=int, default=2000)
    parser.add_argument("--n-iterations", type=int, default=400)
    parser.add_argument("--custom-calls", type=int, default=20000)
    parser.add_argument("--threads", type=int, nargs="*", help="thread counts besides 1 (default: all cores)")
    args = parser.parse_args()

    locs, values = data(args.n_data)
    n_rays, n_scales, tol, seed = 100, 4, 0.0025, 12315
    n_candidates = len(kestrune.generate_ellipsoids(20.0, 600.0, n_rays, n_scales, seed, tol))
    assert n_candidates <= args.n_iterations, "a thread's block must not exceed n_iterations"
    cores = kestrune.check_n_threads(0)
    print(f"{args.n_data} data, {n_candidates} candidates, {args.n_iterations} iterations, {cores} cores")

    print("\nIDW error evaluations (optimize_ellipsoid_using_idw)")
    # CPU seconds per evaluation show whether more threads add work; the wall
    # clock speed-up also depends on how many cores are free (the static split
    # waits for the slowest thread).
    print(f"{'threads':>8} {'evaluations':>12} {'seconds':>9} {'eval/s':>9} {'speed-up':>9} {'efficiency':>11} "
          f"{'cpu ms/eval':>12}")
    thread_counts = sorted({1, *(args.threads or [cores])})  # speed-ups are against one thread
    base = None
    for n_threads in thread_counts:
        cpu = os.times()
        seconds, (ellipsoid, error) = timed(
            lambda: idw_run(locs, values, n_rays, n_scales, tol, args.n_iterations, seed, n_threads))
        cpu = sum(os.times()[:2]) - sum(cpu[:2])
        check_error(locs, values, ellipsoid, error, seed)
        evaluations = 1 + n_candidates + args.n_iterations + n_threads
        rate = evaluations / seconds
        base = base or rate
        print(f"{n_threads:>8} {evaluations:>12} {seconds:>9.2f} {rate:>9.1f} {rate / base:>9.2f} "
              f"{rate / base / n_threads:>11.2f} {1000 * cpu / evaluations:>12.1f}")

    print("\nPython error function calls (optimize_covariance with CovarianceErrorFunction.Custom)")
    print(f"{'threads':>8} {'calls':>9} {'seconds':>9} {'calls/s':>10}")
    calls = []
    custom = kestrune.CovarianceErrorFunction.Custom(lambda model, n: (calls.append(n), 1.0)[1])
    half = args.custom_calls // 2
    covs = [[kestrune.Covariance.spherical(1.0, kestrune.Ellipsoid(r, 1.0, 1.0, 0, 0, 0))]
            for r in np.linspace(2.0, 50.0, half)]
    for n_threads in thread_counts:
        calls.clear()
        seconds, _ = timed(lambda: kestrune.optimize_covariance(covs, custom, half, 10**9, n_threads))
        assert len(calls) == 1 + half + half + n_threads
        print(f"{n_threads:>8} {len(calls):>9} {seconds:>9.3f} {len(calls) / seconds:>10.0f}")


if __name__ == "__main__":
    main()
