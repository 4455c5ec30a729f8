"""Normal scores and cumulative probabilities: kestrune against numpy/scipy, same run.

10^7 values (a float64 array) are given normal scores by
`NScore(data_distribution(ref), gaussian_distribution())` with the default
tables (800,000 samples each, seed 12145), conversions included: the array
goes in, a list of floats comes out.

- reference: what a numpy user writes for the same transform: `numpy.interp`
  of the values on the data's plotting positions (each datum at (i - 1/2)/n,
  linear between the data, reaching 0 and 1 half a gap beyond the ends: the
  distribution NScore tabulates for a data source), then
  `scipy.stats.norm.ppf` of the probabilities.
- `CDF.probs` against `scipy.stats.ecdf(samples).cdf.evaluate` on the
  distribution's own table (`histogram` with the same count and seed): a
  step function, which the interpolated lookup stays within 2/N of.

Both must agree with kestrune before their times mean anything. The numpy
side runs on one core; kestrune runs at 1 thread and at all cores (static
scheduling: a busy core slows the whole loop).

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_nscore.py
"""
import argparse
import os

import numpy as np
from scipy import stats

import kestrune
from timing import timed

TABLE_SIZE, TABLE_SEED = 800_000, 12145  # the defaults of NScore and CDF


def best_of(n, fn):
    runs = [timed(fn) for _ in range(n)]
    return min(runs, key=lambda r: r[0])


def plotting_positions(data):
    """Corners of the data's plotting-position distribution (distinct data of equal weight)."""
    v = np.sort(data)
    n = len(v)
    x = np.empty(2 * n + 1)
    p = np.empty(2 * n + 1)
    x[0], x[-1] = v[0] - (v[1] - v[0]) / 2, v[-1] + (v[-1] - v[-2]) / 2
    x[1:-1:2], x[2:-1:2] = v, (v[:-1] + v[1:]) / 2
    p[0], p[-1] = 0.0, 1.0
    p[1:-1:2], p[2:-1:2] = (np.arange(n) + 0.5) / n, np.arange(1, n) / n
    return x, p


def reference_nscore(values, corners):
    return stats.norm.ppf(np.interp(values, *corners))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--values", type=int, default=10_000_000)
    parser.add_argument("--data", type=int, default=100_000)
    parser.add_argument("--seed", type=int, default=1234)
    args = parser.parse_args()

    rng = np.random.default_rng(args.seed)
    ref = rng.lognormal(0.0, 1.0, args.data)  # a skewed data set
    values = rng.lognormal(0.0, 1.0, args.values)

    source = kestrune.data_distribution(ref)
    t_build, ns = timed(lambda: kestrune.NScore(source, kestrune.gaussian_distribution()))
    cdf = kestrune.CDF(source)
    samples = np.asarray(source.histogram(TABLE_SIZE, TABLE_SEED))  # the very table of CDF(source)
    corners = plotting_positions(ref)
    n_cores = kestrune.check_n_threads(0)
    load = os.getloadavg()[0]

    # Agreement first, on the whole run.
    ours = np.asarray(ns.forward(values, 1))
    theirs = reference_nscore(values, corners)
    bulk = (values > np.quantile(ref, 0.01)) & (values < np.quantile(ref, 0.99))
    err_ns = np.abs(ours[bulk] - theirs[bulk]).max()
    ours_p = np.asarray(cdf.probs(values, 1))
    ecdf = stats.ecdf(samples).cdf
    theirs_p = ecdf.evaluate(values)
    err_p = np.abs(ours_p - theirs_p).max()
    # A table of 800,000 Gaussian draws sits within about 4e-3 of the exact
    # quantiles for p in [0.01, 0.99]; the ECDF steps 1/N, the lookup interpolates.
    assert err_ns < 0.01 and err_p <= 2.0 / TABLE_SIZE + 1e-12, (err_ns, err_p)
    assert np.array_equal(ns.forward(values, n_cores), ours)

    counts = sorted({c for c in (1, 2, 4, n_cores) if c <= n_cores})
    t_ns = {c: best_of(3, lambda: ns.forward(values, c))[0] for c in counts}
    t_cdf = {c: best_of(3, lambda: cdf.probs(values, c))[0] for c in counts}
    t_ref_ns = best_of(3, lambda: reference_nscore(values, corners).tolist())[0]
    t_ref_cdf = best_of(3, lambda: ecdf.evaluate(values).tolist())[0]
    t_ref_ns_array = best_of(3, lambda: reference_nscore(values, corners))[0]
    t_ref_cdf_array = best_of(3, lambda: ecdf.evaluate(values))[0]

    n = args.values
    print(f"{n} values, source: data_distribution of {args.data} lognormal data; tables of {TABLE_SIZE} samples; "
          f"{n_cores} cores, load average {load:.1f} before the run")
    print(f"largest difference to kestrune: normal scores {err_ns:.1e} (bulk), cumulative {err_p:.1e} "
          f"(1/N = {1 / TABLE_SIZE:.1e})")
    print(f"NScore construction {t_build:.2f} s (not in the rates)")
    print(f"{'':44s}{'values/s':>12s}{'ns/value':>10s}")
    for label, times, t_ref, t_ref_array in (("NScore.forward", t_ns, t_ref_ns, t_ref_ns_array),
                                              ("CDF.probs", t_cdf, t_ref_cdf, t_ref_cdf_array)):
        for c in counts:
            t = times[c]
            print(f"{f'kestrune {label}, {c} thread' + ('s' if c > 1 else ''):44s}{n / t:12.3g}{1e9 * t / n:10.1f}"
                  f"   {t_ref_array / t:.1f}x the numpy/scipy rate (array out)")
        peer = "numpy.interp + norm.ppf" if label == "NScore.forward" else "scipy.stats.ecdf"
        print(f"{peer + ', list out':44s}{n / t_ref:12.3g}{1e9 * t_ref / n:10.1f}")
        print(f"{peer + ', array out':44s}{n / t_ref_array:12.3g}{1e9 * t_ref_array / n:10.1f}")


if __name__ == "__main__":
    main()
