"""The projection-pursuit multivariate transform alone: no PyPI package computes
it (scikit-learn's QuantileTransformer maps each margin on its own, which
leaves the dependence between columns), so there is no peer to run beside it.

A 4-column skewed, nonlinearly dependent sample of n rows (n from 10^4 to
10^6) builds a PPMT of 5 steps with the default settings (all cores); then
`forward` of the sample and `backward` of its image run at 1 thread and at all
cores, conversions included (an (n, 4) float64 array in, one out). Before
anything is timed the result is checked: the forward image has column means 0
and standard deviations 1, does not depend on the thread count, and
backward(forward(x)) comes back near x. Printed: construction time, rows/s
and ns/row, the time per row relative to n = 10^5 (goal: within 20 % up to
10^6, near-linear) and the parallel efficiency t1 / (P tP) (goal: >= 0.7 at
all cores), with the Kolmogorov-Smirnov distances of the margins to N(0, 1)
before (standardised) and after the transform.

    PYTHONPATH=build/dev python3 bench/bench_ppmt.py
"""
import argparse
import contextlib
import os

import numpy as np
from scipy import stats

import kestrune
from timing import timed

N_STEPS = 5


def skewed_sample(n, seed):
    rng = np.random.default_rng(seed)
    a = rng.lognormal(0.0, 0.8, n)
    b = np.sqrt(a) + 0.3 * rng.standard_normal(n)
    c = np.sin(2.0 * a) + rng.gamma(2.0, 1.0, n)
    d = a * rng.exponential(1.0, n) - 0.5 * b
    return np.column_stack([a, b, c, d])


def best_of(n, fn):
    runs = [timed(fn) for _ in range(n)]
    return min(runs, key=lambda r: r[0])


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


def ks_distances(x):
    return [stats.kstest(column, "norm").statistic for column in x.T]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--seed", type=int, default=1234)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    n_cores = kestrune.check_n_threads(0)
    load = os.getloadavg()[0]
    print(f"PPMT of {N_STEPS} steps, default settings, 4 skewed dependent columns; {n_cores} cores, "
          f"load average {load:.1f} before the run")
    print(f"{'rows':>9s} {'build s':>8s} {'KS in':>6s} {'KS out':>7s} {'':>10s}"
          f"{'threads':>8s}{'rows/s':>11s}{'ns/row':>9s}{'vs 1e5':>8s}{'efficiency':>11s}")
    per_row = {}
    notes = []
    ppmt = None
    for n in args.sizes:
        x = skewed_sample(n, args.seed)
        try:
            with quiet_stderr():
                t_build, ppmt_n = timed(lambda: kestrune.PPMT(x, N_STEPS))
            ppmt, own = ppmt_n, True
        except RuntimeError as error:
            # A fit Ceres cannot solve ends the construction; the application
            # is then timed with the transform of the previous size.
            if ppmt is None:
                raise
            notes.append(f"n = {n}: construction failed ({error}); applying the transform of the previous size")
            t_build, own = float("nan"), False

        # Agreement first: the promised properties of the result.
        y = ppmt.forward(x, n_cores)
        if own:
            assert np.allclose(y.mean(axis=0), 0.0, atol=1e-9) and np.allclose(y.std(axis=0), 1.0, rtol=1e-9)
        assert np.array_equal(ppmt.forward(x, 1), y)
        back = ppmt.backward(y, n_cores)
        assert np.array_equal(ppmt.backward(y, 1), back, equal_nan=True)
        # The default backward projections are spherical: far in the tails no
        # node reaches and the row comes back NaN, the library's missing value.
        lost = np.isnan(back).any(axis=1).mean()
        error = np.nanmedian(np.abs(back - x) / x.std(axis=0), axis=0)
        assert np.all(error < 0.05) and lost < 0.05, (error, lost)
        ks_in = max(ks_distances(stats.zscore(x)))
        ks_out = max(ks_distances(y))
        notes.append(f"n = {n}: backward(forward(x)) median error {error.max():.3f} std, "
                     f"{100 * lost:.2f} % of rows NaN")

        first = True
        for label, apply, data in (("forward", ppmt.forward, x), ("backward", ppmt.backward, y)):
            times = {c: best_of(args.repeat, lambda: apply(data, c))[0] for c in (1, n_cores)}
            for c, t in times.items():
                per_row[label, c, n] = t / n
                ref = per_row.get((label, c, 100_000))
                vs = f"{(t / n) / ref:8.2f}" if ref else f"{'':8s}"
                eff = f"{times[1] / (c * t):11.2f}" if c > 1 else f"{'':11s}"
                head = f"{n:9d} {t_build:8.1f} {ks_in:6.3f} {ks_out:7.3f}" if first else f"{'':33s}"
                print(f"{head} {label:>10s}{c:8d}{n / t:11.3g}{1e9 * t / n:9.0f}{vs}{eff}")
                first = False
    print("\n".join(notes))


if __name__ == "__main__":
    main()
