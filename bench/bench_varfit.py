"""Fitting covariance structures to variogram points: `extract_covariance_from_varmap` against scipy.

Synthetic variogram points (400 and 4,000) of an anisotropic spherical
model with a nugget, with noise, lags scattered around the origin and pair
counts as weights; one spherical structure plus nugget is fitted, lag weight
exponent b = 0.5, no robust loss, no regularisation.

- kestrune: `extract_covariance_from_varmap` (Ceres, dense QR, the residual
  blocks evaluated with Jet<double, 7>), at one thread and at all cores.
- scipy: `scipy.optimize.least_squares` (trust region reflective, a
  2-point finite-difference Jacobian) on the same residuals written in
  vectorised numpy, from the fit's start (middle ranges, angles 0, the sill
  and the nugget 1 each), with the same bounds.

Eight synthetic sets (seeds 1 to 8) per size. Each set's final costs, the
returned model's and scipy's, are evaluated by one numpy cost function and
printed side by side; goal: within 2 % on every set. Only sets whose costs
agree are timed (the figure compares speed on the same optimum). Ceres'
iteration count varies from set to set (its projected line search near
active bounds), so the ratio is given per set and as the median. Goals:
at least 2x faster than scipy at one thread with 400 points, at least 1.6x
with 4,000 points. Each size also gives set 1 at the default thread count
beside one thread, called alternately, with the CPU time of each and the load
average: goal, the default no slower than one thread, and at most 1.5 times
its CPU time where it is less than 1.5 times faster.

With `--before PATH`, the module found at PATH (a folder holding another
build of kestrune, for instance the build before a change) fits every set
too, at one thread, in a separate process, in rounds alternating with this one's:
the median of its time over this build's is printed per size, and the
returned models of the two builds must be bit for bit the same.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_varfit.py [--before /path/to/other/build]
"""
import argparse
import json
import math
import os
import sys

import numpy as np
from scipy.optimize import least_squares

import kestrune
from timing import default_beside_one, describe_default_beside_one, run_worker, timed

MINS, MAXS = np.array([1.0, 1.0, 1.0]), np.array([60.0, 60.0, 60.0])
TOTAL_SILL, B = 1.5, 0.5


def best_of(n, fn):
    runs = [timed(fn) for _ in range(n)]
    return min(runs, key=lambda r: r[0])


def spherical(h):
    return np.where(h > 1.0, 0.0, 1.0 - 1.5 * h + 0.5 * h ** 3)


def matrix(r1, r2, r3, a1, a2, a3):
    """diag(1 / r) Rx(a3) Ry(a2) Rz(a1), angles in radians."""
    c, s = np.cos, np.sin
    rz = np.array([[c(a1), s(a1), 0], [-s(a1), c(a1), 0], [0, 0, 1]])
    ry = np.array([[c(a2), 0, -s(a2)], [0, 1, 0], [s(a2), 0, c(a2)]])
    rx = np.array([[1, 0, 0], [0, c(a3), s(a3)], [0, -s(a3), c(a3)]])
    return np.diag(1.0 / np.array([r1, r2, r3])) @ rx @ ry @ rz


def points(n, seed):
    rng = np.random.default_rng(seed)
    lags = rng.normal(size=(n, 3)) * [25.0, 12.0, 5.0]
    m = matrix(30.0, 14.0, 6.0, 0.6, 0.1, 0.0)
    gamma = TOTAL_SILL * (0.15 + 0.85 * (1.0 - spherical(np.linalg.norm(lags @ m.T, axis=1))))
    gamma += 0.03 * rng.normal(size=n)
    return lags, gamma, rng.integers(5, 200, size=n).astype(float)


class Residuals:
    def __init__(self, lags, gamma, weight):
        g = (1.0 / (np.linalg.norm(lags, axis=1) / (np.linalg.norm(MAXS) / 3.0) + 1e-4)) ** B * weight
        self.block = len(lags) * g / g.sum()
        self.lags, self.gamma = lags, gamma / TOTAL_SILL

    def __call__(self, x):
        total = x[0] + x[7]
        c = x[0] / total * spherical(np.linalg.norm(self.lags @ matrix(*x[1:7]).T, axis=1))
        c = c + x[7] / total * (np.linalg.norm(self.lags, axis=1) < 1e-10)
        r = 2.0 * (1.0 - c - self.gamma)
        return self.block * np.where(np.abs(r) <= 1.0, r, np.sign(r) * (2.0 * np.sqrt(np.abs(r)) - 1.0))

    def cost_of(self, covs):
        """0.5 sum r^2 of a returned model (its structure's matrix is the fitted one, rows sorted)."""
        (structure, nugget) = covs
        c = structure.sill() / TOTAL_SILL * spherical(
            np.linalg.norm(self.lags @ np.array(structure.ellipsoid().matrix()).T, axis=1))
        c = c + nugget.sill() / TOTAL_SILL * (np.linalg.norm(self.lags, axis=1) < 1e-10)
        r = 2.0 * (1.0 - c - self.gamma)
        res = self.block * np.where(np.abs(r) <= 1.0, r, np.sign(r) * (2.0 * np.sqrt(np.abs(r)) - 1.0))
        return 0.5 * float(res @ res)


def ours(lags, gamma, weight, threads):
    return kestrune.extract_covariance_from_varmap(lags, list(gamma), list(weight), 1, "spherical", *MINS, *MAXS,
                                                   TOTAL_SILL, 200, B, 0.0, 0.0, 10.0, 0, n_threads=threads,
                                                   debug=False)


def scipy_fit(res):
    x0 = np.r_[1.0, (MINS + MAXS) / 2.0, 0.0, 0.0, 0.0, 1.0]
    lo = np.r_[1e-4, MINS, -np.inf, -np.inf, -np.inf, 1e-4]
    hi = np.r_[1.0, MAXS, np.inf, np.inf, np.inf, 1.0]
    return least_squares(res, x0, bounds=(lo, hi), x_scale="jac", max_nfev=2000)


def one_thread_times(sizes, repeats):
    """Best time of the one-thread fit of every set, keyed "n seed", and the
    returned models' sills and matrices, every bit kept, in one array."""
    times, models = {}, []
    for n in sizes:
        for seed in range(1, 9):
            lags, gamma, weight = points(n, seed)
            t, covs = best_of(repeats, lambda: ours(lags, gamma, weight, 1))
            times[f"{n} {seed}"] = t
            models += [[c.sill(), *np.ravel(c.ellipsoid().matrix())] for c in covs]
    return times, np.array(models)


def worker(repeats, sizes, out):
    """one_thread_times() with whichever kestrune imports: the models to `out`, the times to stdout."""
    times, models = one_thread_times(sizes, repeats)
    np.save(out, models)
    print(json.dumps(times))


def compare_with_before(path, sizes, repeats, rounds):
    now, before, same = [], [], True
    for _ in range(rounds):
        times, models = one_thread_times(sizes, repeats)
        their_times, their_models = run_worker(__file__, (repeats, *sizes), path)
        now.append(times)
        before.append(their_times)
        same = same and np.array_equal(models, their_models)
    print(f"\nbefore: the module in {path}, {rounds} rounds alternating with this build's; "
          f"load average {os.getloadavg()[0]:.1f}")
    for n in sizes:
        keys = [f"{n} {seed}" for seed in range(1, 9)]
        ratios = [np.median([r[key] for r in now]) / np.median([r[key] for r in before]) for key in keys]
        print(f"{n} points, 1 thread: this build's time / before's = {np.median(ratios):.3f} "
              f"(sets {min(ratios):.3f}-{max(ratios):.3f})")
    print("returned models bit for bit the same as before's: " + ("yes" if same else "NO"))
    assert same, "the two builds return different models"


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        worker(int(sys.argv[2]), [int(n) for n in sys.argv[3:-1]], sys.argv[-1])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="*", default=[400, 4000])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--before", help="a folder holding another build of kestrune, measured beside this one")
    parser.add_argument("--rounds", type=int, default=3, help="rounds alternating with --before")
    args = parser.parse_args()
    cores = kestrune.check_n_threads(0)
    print(f"{cores} cores, load average {os.getloadavg()[0]:.1f} before the run")
    for n in args.sizes:
        ratios = {threads: [] for threads in sorted({1, cores})}
        agreeing = 0
        for seed in range(1, 9):
            lags, gamma, weight = points(n, seed)
            res = Residuals(lags, gamma, weight)
            theirs = scipy_fit(res)
            cost_ours = res.cost_of(ours(lags, gamma, weight, 1))
            cost_scipy = 0.5 * float(res(theirs.x) @ res(theirs.x))
            line = f"{n} points, set {seed}: cost kestrune {cost_ours:.4g}, scipy {cost_scipy:.4g}"
            if abs(cost_ours - cost_scipy) > 0.02 * cost_scipy:
                print(line + "  -> different optima, not timed")
                continue
            agreeing += 1
            t_scipy, _ = best_of(args.repeats, lambda: scipy_fit(res))
            line += f"; scipy {t_scipy * 1e3:6.1f} ms"
            for threads in ratios:
                t, _ = best_of(args.repeats, lambda: ours(lags, gamma, weight, threads))
                ratios[threads].append(t_scipy / t)
                line += f", kestrune {threads}T {t * 1e3:6.1f} ms ({t_scipy / t:.2f}x)"
            print(line)
        print(f"{n} points: final cost within 2 % of scipy's on {agreeing} of 8 sets")
        # The default count beside one thread on set 1, alternately, with the
        # CPU time of each (threads left spinning after the call included).
        lags, gamma, weight = points(n, 1)
        side_by_side = default_beside_one(lambda nt: ours(lags, gamma, weight, nt), args.repeats + 4)
        print(f"{n} points, set 1 side by side: {describe_default_beside_one(side_by_side)} "
              f"(load average {os.getloadavg()[0]:.1f})")
        assert ratios[1], "no set reached the same optimum"
        for threads, r in ratios.items():
            print(f"{n} points, {threads} thread(s): median scipy / kestrune = {np.median(r):.2f} over {len(r)} sets")
    if args.before:
        compare_with_before(args.before, args.sizes, args.repeats, args.rounds)


if __name__ == "__main__":
    main()
