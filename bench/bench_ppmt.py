"""The projection-pursuit multivariate transform beside a textbook construction
written here in numpy: no PyPI package computes it (scikit-learn's
QuantileTransformer maps each margin on its own, which leaves the dependence
between columns).

The textbook construction: standardise the columns; rotate (the first step by
the SVD of the standardised data, every later step by a Haar-random rotation);
send each column through its exact normal-score table (the i-th smallest value
to the normal score of (i + 0.5) / n, straight lines between the values and
beyond the ends); standardise again. Its backward map reads the same tables
the other way.

Samples: the skewed family of n rows and 4 columns (a lognormal a; b = sqrt(a)
+ noise; c = sin 2a + gamma; d = a * exponential - b/2), drawn with
default_rng(seed) for seeds 1 to 6 and the bench's own (--seed + n).

1. Build time per step, kestrune.PPMT at all cores and at 1 thread beside the
   textbook construction, interleaved and best of --repeat, on the bench's
   own samples and on the guide's 310 x 3 sample. Goals: the guide's sample
   at 20 steps under 1 s; 2 10^4 x 4 at 50 steps within 3 times the textbook
   construction.
2. The round trip: the largest |backward(forward(x)) - x| over the rows of the
   data, in standard deviations of each column (goal: at most 0.01 at every
   step count); and what a relative change of 1e-12 in the data does to
   forward(x) after n steps (goal: at most 1e-6), the textbook construction's
   figures beside both.
3. What users do with it: backward of as many N(0, 1) rows as the sample,
   against the sample, at 20 and 50 steps, for the seven samples of each
   size, then for 8 values of the library's seed on the bench's own sample of
   2 10^4 rows (the textbook construction's random rotations drawn from the
   same 8 seeds beside them). Printed: each column's standard deviation ratio (goal: within
   10 %), the largest difference of a correlation (goal: at most 0.12), the
   largest two-sample KS statistic of a margin (goal: at most 0.03) and the
   share of rows outside the sample's range (goal: under 2 %), with the
   textbook construction's figures on the same rows for scale. The noise of
   the draws alone: the standard deviation ratio of a bootstrap resample of
   the sample (its 95 % interval, printed per sample for the widest column).
4. Application: the transform of the first sample maps every sample forward
   and its image backward at 1 thread and at all cores, conversions included.
   Printed: rows/s, ns/row, the time per row relative to n = 10^5 (goal:
   within 20 % up to 10^6), the parallel efficiency t1 / (P tP) (goal: >= 0.7
   at all cores) and the cores the run obtained (process CPU time / wall
   time): on a shared machine efficiency is bounded by the latter.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_ppmt.py
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # numpy's BLAS, before numpy loads it

import argparse  # noqa: E402
import contextlib  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402
from scipy import special, stats  # noqa: E402

import kestrune  # noqa: E402

SAMPLE_SEEDS = [1, 2, 3, 4, 5, 6]
LIBRARY_SEEDS = [123154, 1, 2, 3, 4, 5, 6, 7]


def skewed_sample(n, seed):
    rng = np.random.default_rng(seed)
    a = rng.lognormal(0.0, 0.8, n)
    b = np.sqrt(a) + 0.3 * rng.standard_normal(n)
    c = np.sin(2.0 * a) + rng.gamma(2.0, 1.0, n)
    d = a * rng.exponential(1.0, n) - 0.5 * b
    return np.column_stack([a, b, c, d])


def guide_sample():
    """Shaped like the guide's three variables: 310 lognormal grades (the guide's are a simulated
    Gaussian field, exponentiated), a gamma-noised multiple and a noisy log."""
    rng = np.random.default_rng(3)
    grade = rng.lognormal(0.5, 0.4, 310)
    return np.column_stack([grade, 0.5 * grade + 0.3 * rng.gamma(2.0, size=310),
                            np.log(grade) + 0.3 * rng.standard_normal(310)])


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


class Textbook:
    """The textbook construction (see the module's head), forward and backward of rows."""

    def __init__(self, x, n_steps, seed):
        rng = np.random.default_rng(seed)
        n, d = x.shape
        scores = special.ndtri((np.arange(n) + 0.5) / n)
        self.steps = []
        for i in range(n_steps):
            mean, std = x.mean(axis=0), x.std(axis=0)
            z = (x - mean) / std
            if i == 0:
                rotation = np.linalg.svd(z, full_matrices=False)[2].T
            else:
                q, r = np.linalg.qr(rng.standard_normal((d, d)))
                rotation = q * np.sign(np.diag(r))
            y = z @ rotation
            order = np.argsort(y, axis=0)
            sorted_y = np.take_along_axis(y, order, axis=0)
            mapped = np.empty_like(y)
            np.put_along_axis(mapped, order, scores[:, None], axis=0)
            out_mean, out_std = mapped.mean(axis=0), mapped.std(axis=0)
            self.steps.append((mean, std, rotation, sorted_y, out_mean, out_std))
            x = (mapped - out_mean) / out_std
        self.scores = scores

    @staticmethod
    def _through(u, xs, ys):
        """Straight lines between the knots (xs, ys) and beyond the ends."""
        out = np.interp(u, xs, ys)
        lo = (ys[1] - ys[0]) / (xs[1] - xs[0])
        hi = (ys[-1] - ys[-2]) / (xs[-1] - xs[-2])
        out = np.where(u < xs[0], ys[0] - lo * (xs[0] - u), out)
        return np.where(u > xs[-1], ys[-1] + hi * (u - xs[-1]), out)

    def forward(self, x):
        for mean, std, rotation, sorted_y, out_mean, out_std in self.steps:
            y = ((x - mean) / std) @ rotation
            y = np.column_stack([self._through(y[:, j], sorted_y[:, j], self.scores) for j in range(y.shape[1])])
            x = (y - out_mean) / out_std
        return x

    def backward(self, x):
        for mean, std, rotation, sorted_y, out_mean, out_std in reversed(self.steps):
            y = x * out_std + out_mean
            y = np.column_stack([self._through(y[:, j], self.scores, sorted_y[:, j]) for j in range(y.shape[1])])
            x = (y @ rotation.T) * std + mean
        return x


def build(x, n_steps, seed=123154, n_threads=0):
    with quiet_stderr():
        return kestrune.PPMT(x, n_steps, seed=seed, n_threads=n_threads)


def best_of(repeat, fn):
    """Wall seconds of the fastest of `repeat` runs, and the last result."""
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def figures(ppmt, x, seed):
    """Backward of N(0, 1) rows against the sample: std ratios, largest correlation difference, largest
    two-sample KS statistic, share of rows outside the sample's range."""
    back = ppmt.backward(np.random.default_rng(seed + 1).standard_normal(x.shape))
    ratios = back.std(axis=0) / x.std(axis=0)
    corr = np.abs(np.corrcoef(back.T) - np.corrcoef(x.T)).max()
    ks = max(stats.ks_2samp(b, c).statistic for b, c in zip(back.T, x.T))
    outside = ((back < x.min(axis=0)) | (back > x.max(axis=0))).any(axis=1).mean()
    meets = bool(np.all(np.abs(ratios - 1.0) <= 0.1) and corr <= 0.12 and ks <= 0.03 and outside < 0.02)
    return ratios, corr, ks, outside, meets


def figure_text(ratios, corr, ks, outside, meets):
    return (f"{ratios.min():6.3f}-{ratios.max():5.3f} {corr:6.3f} {ks:6.3f} {100 * outside:6.2f} % "
            f"{'meets' if meets else 'MISSES'}")


def bootstrap_interval(x, seed, repeat=200):
    """95 % interval of the std ratio of bootstrap resamples, for the column where it is widest."""
    rng = np.random.default_rng(seed)
    ratios = np.array([x[rng.integers(0, len(x), len(x))].std(axis=0) / x.std(axis=0) for _ in range(repeat)])
    lo, hi = np.percentile(ratios, [2.5, 97.5], axis=0)
    j = np.argmax(hi - lo)
    return lo[j], hi[j]


def build_times(sizes, steps, repeat, seed, n_cores):
    print(f"\n1. build time per step (best of {repeat}, interleaved)")
    print(f"{'rows x cols':>12s} {'steps':>5s} {'kestrune':>9s} {'1 thread':>9s} {'textbook':>9s} "
          f"{'ratio':>6s}  {'total kestrune':>14s}")
    cases = [(guide_sample(), 20)] + [(skewed_sample(n, seed + n), s) for n in sizes for s in steps]
    for x, n_steps in cases:
        times = {"all": float("inf"), "one": float("inf"), "textbook": float("inf")}
        for _ in range(repeat):
            for label, fn in (("all", lambda: build(x, n_steps, n_threads=n_cores)),
                              ("one", lambda: build(x, n_steps, n_threads=1)),
                              ("textbook", lambda: Textbook(x, n_steps, seed))):
                times[label] = min(times[label], best_of(1, fn)[0])
        per = {k: 1e3 * t / n_steps for k, t in times.items()}
        shape = f"{x.shape[0]} x {x.shape[1]}"
        print(f"{shape:>12s} {n_steps:5d} {per['all']:7.2f}ms {per['one']:7.2f}ms {per['textbook']:7.2f}ms "
              f"{times['all'] / times['textbook']:6.2f}  {times['all']:12.2f} s", flush=True)


def exactness(seed):
    print("\n2. round trip and rounding (2 10^4 rows: largest error over the rows in column sd; change of "
          "forward(x) after a relative 1e-12 change of the data)")
    x = skewed_sample(20_000, seed + 20_000)
    nudged = x * (1.0 + 1e-12 * np.random.default_rng(seed).uniform(-1.0, 1.0, x.shape))
    print(f"{'steps':>5s} {'round trip':>11s} {'textbook':>11s} {'1e-12 change':>13s} {'textbook':>11s}")
    for n_steps in (1, 5, 10, 20, 50, 100):
        ppmt = build(x, n_steps)
        error = (np.abs(ppmt.backward(ppmt.forward(x)) - x) / x.std(axis=0)).max()
        textbook = Textbook(x, n_steps, seed)
        text_error = (np.abs(textbook.backward(textbook.forward(x)) - x) / x.std(axis=0)).max()
        change = np.abs(build(nudged, n_steps).forward(x) - ppmt.forward(x)).max()
        with np.errstate(all="ignore"):  # the textbook construction's change overflows after enough steps
            text_change = np.abs(Textbook(nudged, n_steps, seed).forward(x) - textbook.forward(x)).max()
        print(f"{n_steps:5d} {error:11.1e} {text_error:11.1e} {change:13.1e} {text_change:11.1e}", flush=True)


def back_transform(sizes, seed):
    print("\n3. backward of N(0, 1) rows against the sample: std ratios / largest correlation difference / "
          "largest KS / rows outside the range")
    print(f"{'rows':>7s} {'sample':>7s} {'steps':>5s}  {'kestrune':^37s}  {'textbook':^37s}  bootstrap std")
    tally = {}
    for n in sizes:
        for sample in SAMPLE_SEEDS + [seed + n]:
            x = skewed_sample(n, sample)
            lo, hi = bootstrap_interval(x, sample)
            for n_steps in (20, 50):
                ours = figures(build(x, n_steps), x, sample)
                theirs = figures(Textbook(x, n_steps, sample), x, sample)
                tally.setdefault((n, n_steps), []).append(ours[-1])
                print(f"{n:7d} {sample:7d} {n_steps:5d}  {figure_text(*ours)}  {figure_text(*theirs)}  "
                      f"{lo:.3f}-{hi:.3f}", flush=True)
    n = 20_000
    x = skewed_sample(n, seed + n)
    print(f"\nthe library's seed, on the bench's own sample of {n} rows")
    print("(the textbook construction beside it, its random rotations drawn from the same seed)")
    for library_seed in LIBRARY_SEEDS:
        for n_steps in (20, 50):
            ours = figures(build(x, n_steps, seed=library_seed), x, seed + n)
            theirs = figures(Textbook(x, n_steps, library_seed), x, seed + n)
            tally.setdefault(("seeds", n_steps), []).append(ours[-1])
            tally.setdefault(("textbook seeds", n_steps), []).append(theirs[-1])
            print(f"{'seed':>7s} {library_seed:7d} {n_steps:5d}  {figure_text(*ours)}  {figure_text(*theirs)}",
                  flush=True)
    names = {"seeds": "8 seeds", "textbook seeds": "the textbook's 8 seeds"}
    print("\nbuilds that meet every goal: " + "; ".join(
        f"{names.get(key[0], f'{key[0]} rows')} at {key[1]} steps {sum(v)} of {len(v)}"
        for key, v in tally.items()))


def application(sizes, seed, repeat, n_cores):
    samples = {n: skewed_sample(n, seed + n) for n in sizes}
    first = build(samples[sizes[0]], 20)
    print(f"\n4. application of the transform built from {sizes[0]} rows (20 steps)")
    print(f"{'rows':>9s} {'':>9s}{'threads':>8s}{'rows/s':>11s}{'ns/row':>9s}{'vs 1e5':>8s}{'efficiency':>11s}"
          f"{'cores got':>10s}")
    per_row = {}
    for n, x in samples.items():
        y = first.forward(x, n_cores)
        for label, apply, data in (("forward", first.forward, x), ("backward", first.backward, y)):
            times = {}
            for c in (1, n_cores):
                runs = []
                for _ in range(repeat):
                    wall, cpu = time.perf_counter(), time.process_time()
                    apply(data, c)
                    runs.append((time.perf_counter() - wall, time.process_time() - cpu))
                times[c] = min(runs)
            for c, (wall, cpu) in times.items():
                per_row[label, c, n] = wall / n
                ref = per_row.get((label, c, 100_000))
                vs = f"{(wall / n) / ref:8.2f}" if ref else f"{'':8s}"
                eff = f"{times[1][0] / (c * wall):11.2f}" if c > 1 else f"{'':11s}"
                print(f"{n:9d} {label:>9s}{c:8d}{n / wall:11.3g}{1e9 * wall / n:9.0f}{vs}{eff}{cpu / wall:10.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 20_000, 100_000])
    parser.add_argument("--apply-sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--seed", type=int, default=1234)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--steps", type=int, nargs="+", default=[20, 50])
    parser.add_argument("--parts", type=int, nargs="+", default=[1, 2, 3, 4])
    args = parser.parse_args()

    n_cores = kestrune.check_n_threads(0)
    print(f"PPMT, 4 skewed dependent columns; {n_cores} cores, load average {os.getloadavg()[0]:.1f} "
          "before the run")
    if 1 in args.parts:
        build_times(args.sizes, args.steps, args.repeat, args.seed, n_cores)
    if 2 in args.parts:
        exactness(args.seed)
    if 3 in args.parts:
        back_transform(args.sizes, args.seed)
    if 4 in args.parts:
        application(args.apply_sizes, args.seed, args.repeat, n_cores)
    print(f"load average {os.getloadavg()[0]:.1f} after the run")


if __name__ == "__main__":
    main()
