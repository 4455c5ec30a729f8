"""The projection-pursuit multivariate transform alone: no PyPI package computes
it (scikit-learn's QuantileTransformer maps each margin on its own, which
leaves the dependence between columns), so there is no peer to run beside it.

Samples of n rows (n from 10^4 to 10^6) of 4 skewed, nonlinearly dependent
columns.

1. Construction: a PPMT of 5 and of 20 steps (--steps; more than 5 only up to
   10^5 rows) with the default settings (all cores) is built from each sample
   and checked before it is timed: its image of the sample has column means 0
   and standard deviations 1 and does not depend on the thread count.
   Printed: the build time (goal: the default settings build at every size),
   the margins' largest Kolmogorov-Smirnov distance to N(0, 1) before
   (standardised) and after, the share of rows that come back finite from
   backward(forward(x)) and from backward of as many N(0, 1) rows drawn within
   +-4 (goal: all), and the round trip's median error in standard deviations
   of each column (goal: at most 0.05).
   Then what users do with it: backward of as many N(0, 1) rows as the
   sample, against the sample. Printed: each column's standard deviation
   ratio (goal at 20 steps: within 10 %), the largest difference of a
   correlation (goal: at most 0.12), the largest two-sample KS statistic of a
   margin (goal: at most 0.03) and the share of rows outside the sample's
   range (goal: under 2 %). For scale: two independent samples of 2 10^4 rows
   differ by KS 0.012 and correlation 0.033.
2. Application: the transform of the first sample (and first step count)
   maps every sample forward and its image backward at 1 thread and at all
   cores, conversions included
   (an (n, 4) float64 array in, one out), so that only n changes. Printed:
   rows/s, ns/row, the time per row relative to n = 10^5 (goal: within 20 %
   up to 10^6), the parallel efficiency t1 / (P tP) (goal: >= 0.7 at all
   cores) and the cores the run obtained (process CPU time / wall time): on a
   shared machine efficiency is bounded by the latter.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_ppmt.py
"""
import argparse
import contextlib
import os
import time

import numpy as np
from scipy import stats

import kestrune
from timing import timed

N_STEPS = 5
LONG_BUILDS_UP_TO = 100_000  # rows: builds of more steps than N_STEPS stop there


def skewed_sample(n, seed):
    rng = np.random.default_rng(seed)
    a = rng.lognormal(0.0, 0.8, n)
    b = np.sqrt(a) + 0.3 * rng.standard_normal(n)
    c = np.sin(2.0 * a) + rng.gamma(2.0, 1.0, n)
    d = a * rng.exponential(1.0, n) - 0.5 * b
    return np.column_stack([a, b, c, d])


def best_of(n, fn):
    """(wall seconds, process CPU seconds) of the fastest of n runs."""
    runs = []
    for _ in range(n):
        wall, cpu = time.perf_counter(), time.process_time()
        fn()
        runs.append((time.perf_counter() - wall, time.process_time() - cpu))
    return min(runs)


@contextlib.contextmanager
def quiet_stderr():
    """The construction prints its progress lines to stderr (fd 2, from C++)."""
    saved = os.dup(2)
    with open(os.devnull, "w") as devnull:
        os.dup2(devnull.fileno(), 2)
    try:
        yield
    finally:
        os.dup2(saved, 2)
        os.close(saved)


def max_ks(x):
    return max(stats.kstest(column, "norm").statistic for column in x.T)


def build(x, notes, n_steps=N_STEPS):
    try:
        with quiet_stderr():
            seconds, ppmt = timed(lambda: kestrune.PPMT(x, n_steps))
            return ppmt, seconds, "default"
    except RuntimeError as error:
        # The goal is missed; the exponential backward kernel of
        # IsomorphismParameters() lets the rest of the run go on.
        notes.append(f"n = {len(x)}: the default settings failed: {error}")
        with quiet_stderr():
            seconds, ppmt = timed(lambda: kestrune.PPMT(x, n_steps, iso_params=kestrune.IsomorphismParameters()))
            return ppmt, seconds, "IsomorphismParameters()"


def back_transform_figures(ppmt, x, seed):
    """Backward of N(0, 1) rows against the sample: std ratios, largest correlation difference, largest
    two-sample KS statistic, share of rows outside the sample's range."""
    back = ppmt.backward(np.random.default_rng(seed + 1).standard_normal(x.shape), 0)
    ratios = back.std(axis=0) / x.std(axis=0)
    corr = np.abs(np.corrcoef(back.T) - np.corrcoef(x.T)).max()
    ks = max(stats.ks_2samp(b, c).statistic for b, c in zip(back.T, x.T))
    outside = ((back < x.min(axis=0)) | (back > x.max(axis=0))).any(axis=1).mean()
    return ratios, corr, ks, outside


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--seed", type=int, default=1234)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--steps", type=int, nargs="+", default=[N_STEPS, 20])
    args = parser.parse_args()

    n_cores = kestrune.check_n_threads(0)
    samples = {n: skewed_sample(n, args.seed + n) for n in args.sizes}
    print(f"PPMT of {' and '.join(map(str, args.steps))} steps, 4 skewed dependent columns; {n_cores} cores, "
          f"load average {os.getloadavg()[0]:.1f} before the run")

    notes = []
    print(f"\n{'rows':>9s} {'steps':>5s} {'settings':>24s} {'build s':>8s} {'KS in':>6s} {'KS out':>7s} "
          f"{'finite x':>9s} {'finite N':>9s}  median error of x's columns (std)")
    first = None
    users = []
    for n_steps in args.steps:
        for n, x in samples.items():
            if n_steps > N_STEPS and n > LONG_BUILDS_UP_TO:
                continue
            ppmt, t_build, settings = build(x, notes, n_steps)
            first = first or ppmt
            y = ppmt.forward(x, n_cores)
            assert np.allclose(y.mean(axis=0), 0.0, atol=1e-9) and np.allclose(y.std(axis=0), 1.0, rtol=1e-9)
            assert np.array_equal(ppmt.forward(x, 1), y)
            back = ppmt.backward(y, n_cores)
            assert np.array_equal(ppmt.backward(y, 1), back, equal_nan=True)
            finite = np.isfinite(back).all(axis=1).mean()
            gaussian = np.random.default_rng(args.seed).standard_normal(x.shape)
            gaussian = gaussian[(np.abs(gaussian) <= 4.0).all(axis=1)]
            finite_gaussian = np.isfinite(ppmt.backward(gaussian, n_cores)).all(axis=1).mean()
            # Rows that come back NaN are left out of the medians.
            errors = np.nanmedian(np.abs(back - x) / x.std(axis=0), axis=0)
            print(f"{n:9d} {n_steps:5d} {settings:>24s} {t_build:8.1f} {max_ks(stats.zscore(x)):6.3f} "
                  f"{max_ks(y):7.3f} {100 * finite:7.2f} % {100 * finite_gaussian:7.2f} %  "
                  + " ".join(f"{e:.3f}" for e in errors), flush=True)
            users.append((n, n_steps, *back_transform_figures(ppmt, x, args.seed)))

    print(f"\nbackward of N(0, 1) rows against the sample")
    print(f"{'rows':>9s} {'steps':>5s}  {'std ratios of the columns':>27s} {'corr diff':>10s} {'KS':>6s} "
          f"{'outside':>8s}")
    for n, n_steps, ratios, corr, ks, outside in users:
        print(f"{n:9d} {n_steps:5d}  {' '.join(f'{r:6.3f}' for r in ratios):>27s} {corr:10.3f} {ks:6.3f} "
              f"{100 * outside:6.2f} %")

    print(f"\napplication of the transform built from {args.sizes[0]} rows")
    print(f"{'rows':>9s} {'':>9s}{'threads':>8s}{'rows/s':>11s}{'ns/row':>9s}{'vs 1e5':>8s}{'efficiency':>11s}"
          f"{'cores got':>10s}")
    per_row = {}
    for n, x in samples.items():
        y = first.forward(x, n_cores)
        for label, apply, data in (("forward", first.forward, x), ("backward", first.backward, y)):
            times = {c: best_of(args.repeat, lambda: apply(data, c)) for c in (1, n_cores)}
            for c, (wall, cpu) in times.items():
                per_row[label, c, n] = wall / n
                ref = per_row.get((label, c, 100_000))
                vs = f"{(wall / n) / ref:8.2f}" if ref else f"{'':8s}"
                eff = f"{times[1][0] / (c * wall):11.2f}" if c > 1 else f"{'':11s}"
                print(f"{n:9d} {label:>9s}{c:8d}{n / wall:11.3g}{1e9 * wall / n:9.0f}{vs}{eff}{cpu / wall:10.1f}")
    print(f"load average {os.getloadavg()[0]:.1f} after the run")
    for note in notes:
        print(note)


if __name__ == "__main__":
    main()
