"""Short calls at the default thread count beside the same calls on one thread.

OpenMP's idle threads wait spinning: a call whose work is too small to share
pays for waking threads and for their spinning, which takes cores from the
thread doing the work and from other processes. Goals, at the default thread
count (n_threads=0): no call slower than on one thread, on a quiet machine and
with busy processes on half the cores; where the speed-up is below 1.5, a CPU
time at most 1.5 times the one-thread CPU time (what threads left spinning
after the call burn counts as the call's).

Each call runs at the default count and on one thread alternately (three
warm-up calls of each first: the loops learn from their first runs how many
threads their work pays for), `--repeats` times each; the line gives both
medians with their ranges, the speed-up of the medians and the CPU times
(medians). The
results at both counts are checked first to agree (to 1e-9: cross-validation
sums a shuffled neighbour list).

Calls: the guide's omnidirectional variogram recipe (one centre, 400 and 2,000
data), variogram fits (bench_varfit's points, 400 and 4,000), ordinary kriging
(1,000 data, 16 neighbours, 2,000 and 50,000 targets), normal scores of 100,000
values, leave-one-out cross-validation of 2,000 data, the extreme points of
10,000 points, a PPMT's forward transform of 5,000 rows.

To see the loaded case, put busy processes on half the cores the bench may
use, for instance four cores of which two are busy:

    taskset -c 2 yes > /dev/null & taskset -c 3 yes > /dev/null &
    taskset -c 0-3 .venv/bin/python bench/bench_threads.py
    kill %1 %2

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_threads.py
"""
import argparse
import os

import numpy as np

import kestrune
from bench_varfit import ours as varfit
from bench_varfit import points as varfit_points
from timing import default_beside_one, describe_default_beside_one

OMNI = dict(angle_tol=90, n_lags=200, bandwidth=100, window_size=0, n_directions=1)


def scattered(n, seed, box=(1000.0, 1000.0, 200.0)):
    rng = np.random.default_rng(seed)
    locs = rng.random((n, 3)) * box
    values = np.sin(locs[:, 0] / 150.0) + np.cos(locs[:, 1] / 90.0) + 0.3 * rng.standard_normal(n)
    return locs, values


def omnidirectional(n):
    locs, values = scattered(n, 3)
    return lambda nt: kestrune.compute_exp_variogram(locs, values, n_centers=1, n_threads=nt, **OMNI).variogram()


def variogram_fit(n):
    lags, gamma, weight = varfit_points(n, 1)
    return lambda nt: [[c.sill(), *np.ravel(c.ellipsoid().matrix())] for c in varfit(lags, gamma, weight, nt)]


def kriging(n_targets):
    locs, values = scattered(1000, 4)
    targets = np.random.default_rng(5).random((n_targets, 3)) * [1000.0, 1000.0, 200.0]
    covs = [kestrune.Covariance.spherical(1.0, kestrune.Ellipsoid(300.0, 200.0, 60.0, 30.0, 0.0, 0.0))]
    neighborhood = kestrune.Neighborhood(locs)
    return lambda nt: kestrune.compute_ordinary_kriging(targets, locs, list(values), covs, neighborhood, 16,
                                                        n_threads=nt)


def normal_scores(n):
    rng = np.random.default_rng(6)
    ns = kestrune.NScore(kestrune.data_distribution(rng.lognormal(0.0, 1.0, 10_000)), kestrune.gaussian_distribution())
    values = rng.lognormal(0.0, 1.0, n)
    return lambda nt: ns.forward(values, nt)


def cross_validation(n):
    locs, values = scattered(n, 7)
    covs = [kestrune.Covariance.spherical(1.0, kestrune.Ellipsoid(300.0, 200.0, 60.0, 30.0, 0.0, 0.0))]
    # One partition of exactly 24 of the 24 nearest: the same numbers on any
    # thread count.
    return lambda nt: kestrune.kfold_cross_validation_using_ok(locs, values, covs, 1e9, max_size=25,
                                                              min_partition_size=24, max_partition_size=24,
                                                              n_partition_size=1, n_threads=nt)


def extreme_points(n):
    locs, _ = scattered(n, 8)
    return lambda nt: np.asarray(kestrune.extreme_points(locs, n_threads=nt)).tolist()


def ppmt_forward(n):
    rng = np.random.default_rng(9)
    a = rng.lognormal(0.0, 0.8, n)
    data = np.column_stack([a, np.sqrt(a) + 0.3 * rng.standard_normal(n), np.sin(2 * a) + rng.gamma(2.0, 1.0, n)])
    ppmt = kestrune.PPMT(data, 5, n_threads=1)
    return lambda nt: ppmt.forward(data, nt).tolist()


CALLS = [
    ("omnidirectional variogram, 400 data (the guide's recipe)", lambda: omnidirectional(400)),
    ("omnidirectional variogram, 2,000 data", lambda: omnidirectional(2000)),
    ("variogram fit, 400 points", lambda: variogram_fit(400)),
    ("variogram fit, 4,000 points", lambda: variogram_fit(4000)),
    ("ordinary kriging, 2,000 targets", lambda: kriging(2000)),
    ("ordinary kriging, 50,000 targets", lambda: kriging(50_000)),
    ("normal scores, 100,000 values", lambda: normal_scores(100_000)),
    ("leave-one-out kriging, 2,000 data", lambda: cross_validation(2000)),
    ("extreme points, 10,000 points", lambda: extreme_points(10_000)),
    ("PPMT forward, 5,000 rows", lambda: ppmt_forward(5000)),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=9)
    parser.add_argument("--only", nargs="*", help="words that a call's name must hold")
    args = parser.parse_args()
    cores = kestrune.check_n_threads(0)
    print(f"{cores} cores by default, load average {os.getloadavg()[0]:.1f} before the run")
    for name, make in CALLS:
        if args.only and not any(word in name for word in args.only):
            continue
        run = make()
        assert np.allclose(np.asarray(run(0), float), np.asarray(run(1), float), rtol=1e-9, atol=1e-12), \
            f"{name}: the default count and one thread disagree"
        runs = default_beside_one(run, args.repeats)
        print(f"{name:58s} {describe_default_beside_one(runs)}  (load {os.getloadavg()[0]:.1f})")


if __name__ == "__main__":
    main()
