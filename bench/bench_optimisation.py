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
- `optimize_ellipsoid_using_kfold` (least squares over the k-fold residuals,
  evaluated with Jet<double, 7>) on 1,000 of the data in 5 folds of at most
  150, 30 iterations, at one thread: the time of one fit. With `--before
  PATH`, the module found at PATH (a folder holding another build of
  kestrune, for instance the build before a change) runs the same fit in a
  separate process, in rounds alternating with this build's; the ratio of the
  medians is printed, and the two ellipsoids must be bit for bit the same.

Before timing, the reported error is checked against a fresh evaluation of
the returned ellipsoid on the same folds and seed.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_optimisation.py [--before /path/to/other/build]
"""
import argparse
import json
import os
import sys

import numpy as np

import kestrune
from timing import run_worker, timed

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


def kfold_fit_times(repeats):
    """Best time of the one-thread k-fold fit, and the fitted ellipsoid's matrix."""
    locs, values = data(1000)
    folds = kestrune.create_folds(locs, values, 300.0, 150, 5, 3)
    runs = [timed(lambda: kestrune.optimize_ellipsoid_using_kfold(
        folds, "spherical", 600.0, 600.0, 100.0, n_partitions=3, n_iterations=30, seed=5, n_threads=1))
        for _ in range(repeats)]
    return min(t for t, _ in runs), np.array(runs[0][1].matrix())


def worker(repeats, out):
    """kfold_fit_times() with whichever kestrune imports: the matrix to `out`, the time to stdout."""
    seconds, matrix = kfold_fit_times(repeats)
    np.save(out, matrix)
    print(json.dumps({"seconds": seconds}))


def kfold_section(args):
    print("\nk-fold fit (optimize_ellipsoid_using_kfold), 1 thread, best of "
          f"{args.kfold_repeats} per round")
    now, before = [], []
    for _ in range(args.rounds if args.before else 1):
        now.append(kfold_fit_times(args.kfold_repeats))
        if args.before:
            timing, matrix = run_worker(__file__, (args.kfold_repeats,), args.before)
            before.append((timing["seconds"], matrix))
    line = f"this build {np.median([t for t, _ in now]):.3f} s"
    if before:
        ratios = [t / b for (t, _), (b, _) in zip(now, before)]
        same = all(np.array_equal(m, now[0][1]) for _, m in now + before)
        line += (f", before {np.median([b for b, _ in before]):.3f} s (the module in {args.before}): "
                 f"this build's time / before's = {np.median([t for t, _ in now]) / np.median([b for b, _ in before]):.3f} "
                 f"(rounds {min(ratios):.3f}-{max(ratios):.3f}); ellipsoid bit for bit the same: "
                 + ("yes" if same else "NO"))
        print(line + f"; load average {os.getloadavg()[0]:.1f}")
        assert same, "the two builds return different ellipsoids"
    else:
        print(line)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        worker(int(sys.argv[2]), sys.argv[3])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--n-data", type=int, default=2000)
    parser.add_argument("--n-iterations", type=int, default=400)
    parser.add_argument("--custom-calls", type=int, default=20000)
    parser.add_argument("--threads", type=int, nargs="*", help="thread counts besides 1 (default: all cores)")
    parser.add_argument("--before", help="a folder holding another build of kestrune, measured beside this one "
                        "(the k-fold fit)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds alternating with --before")
    parser.add_argument("--kfold-repeats", type=int, default=3)
    parser.add_argument("--kfold-only", action="store_true", help="the k-fold fit alone")
    args = parser.parse_args()
    if args.kfold_only:
        kfold_section(args)
        return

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

    kfold_section(args)


if __name__ == "__main__":
    main()
