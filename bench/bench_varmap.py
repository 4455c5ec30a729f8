"""FFT variogram maps: `compute_variogram` against a numpy map of the same size, at one thread and all cores.

A 63^3 grid of values (30 % NaN) given as points at the cell centres, so
that the binning grid holds them one per cell; the map is padded to 125^3.

- kestrune: `compute_variogram` with 3 x 2 directions and 10 lags per
  direction: binning, the map (five FFTW transforms at planner flag 128,
  FFTW's planner threads set by `set_fft_n_threads`) and the read-off.
- numpy: the map alone, as a numpy user writes it: the padded value, square
  and indicator arrays through `numpy.fft.rfftn`, the two spectra, two
  `irfftn` and the normalisation (numpy's FFT runs on one thread).

Lag lengths are |z| of standard normals in units of the grid's extent, so
only the lag points within the central half of the map (about 4 in 10) are
returned. Before timing, every returned lag point is read off again in Python from the
numpy map (cells of the central half within the radius, pair-weighted running
mean): semivariances must agree to 1e-8 and pair counts exactly. Goal: on par
with numpy at one thread, at least 2x faster at all cores.

FFTW's planner thread count is process-wide (all cores from import on, or
`set_fft_n_threads`), and at planner flag 128 FFTW estimates its plans
instead of measuring them. On the development machine (FFTW 3.3.10, 8 cores)
the estimated threaded plans were far slower than one thread: a 125^3
complex-to-real transform took 0.026 s on one thread and about 0.5 s on two,
while a measured plan (flag 0) took 0.015 s on one thread and 0.009 s on
four. The figures at more than one thread show what that costs here.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_varmap.py
"""
import argparse
import math

import numpy as np

import kestrune
from timing import timed


def best_of(n, fn):
    runs = [timed(fn) for _ in range(n)]
    return min(runs, key=lambda r: r[0])


def numpy_map(grid):
    """(pairs, semivariance) for every cell lag, negative lags at the end of each axis."""
    shape = tuple(2 * n - 1 for n in grid.shape)
    finite = np.isfinite(grid)
    z = np.where(finite, grid, 0.0)
    fz = np.fft.rfftn(z, shape, axes=(0, 1, 2))
    fq = np.fft.rfftn(z * z, shape, axes=(0, 1, 2))
    fi = np.fft.rfftn(finite.astype(float), shape, axes=(0, 1, 2))
    sg = 2.0 * (fq * fi.conj()).real - 2.0 * (fz * fz.conj()).real
    sp = (fi * fi.conj()).real
    gamma = np.fft.irfftn(sg, shape, axes=(0, 1, 2)) / 2.0
    pairs = np.round(np.fft.irfftn(sp, shape, axes=(0, 1, 2)))
    with np.errstate(invalid="ignore", divide="ignore"):
        gamma = np.where(pairs >= 1.0, gamma / pairs, 0.0)
    return pairs, gamma


def read_off(pairs, gamma, unit_lag, r, n):
    """The pair-weighted mean of the map cells within r of a lag point (grid units 1 / n)."""
    half = n // 2
    lo = np.maximum(np.floor((unit_lag - r) * n) - 1, -half).astype(int)
    hi = np.minimum(np.ceil((unit_lag + r) * n) + 1, half).astype(int)
    w = v = 0.0
    for i in range(lo[0], hi[0] + 1):
        for j in range(lo[1], hi[1] + 1):
            for k in range(lo[2], hi[2] + 1):
                q = np.array([i, j, k]) * (1.0 / n)
                if np.sum((q - unit_lag) ** 2) >= r * r or pairs[i, j, k] < 0.5:
                    continue
                s = pairs[i, j, k]
                v = s / (s + w) * gamma[i, j, k] + w / (s + w) * v
                w += s
    return w, v


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=63)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", type=int, nargs="*", help="thread counts besides 1 (default: 2, 4, all cores)")
    args = parser.parse_args()
    n = args.n
    rng = np.random.default_rng(3)
    grid = rng.standard_normal((n, n, n)).cumsum(axis=0) / math.sqrt(n)
    grid[rng.random(grid.shape) < 0.3] = np.nan
    centres = (np.indices((n, n, n)).reshape(3, -1).T + 0.5).astype(float)
    corners = [np.zeros(3), np.full(3, float(n))]
    values = grid.ravel()
    bandwidth, n_dirs, n_lags = 1.0, 3, 10

    def ours(threads):
        return kestrune.compute_variogram(corners, centres, values, n, n, n, n_dirs, n_lags, bandwidth,
                                          n_threads=threads)

    pairs, gamma = numpy_map(grid)
    v = ours(0)
    r = bandwidth * math.sqrt(3) / n
    # Lag lengths are |z| in units of the grid's extent: only those within the
    # central half of the map gather cells.
    assert len(v.lags()) >= n_dirs * n_lags // 2
    for lag, value, count in zip(v.lags(), v.variogram(), v.npairs()):
        w, expected = read_off(pairs, gamma, np.asarray(lag) / n, r, n)
        assert int(w) == count and abs(value - expected) <= 1e-8 * abs(expected), (lag, value, expected, w, count)
    print(f"agreement: {len(v.lags())} lag points, semivariances within 1e-8, pair counts equal")

    t_numpy, _ = best_of(args.repeats, lambda: numpy_map(grid))
    cores = kestrune.check_n_threads(0)
    print(f"grid {n}^3 (map {2 * n - 1}^3), 30% NaN; numpy rfftn/irfftn map: {t_numpy:.3f} s")
    counts = sorted({1, *(args.threads or [c for c in (2, 4, cores) if c <= cores])})
    for threads in counts:
        kestrune.set_fft_n_threads(threads)
        t, _ = best_of(args.repeats, lambda: ours(threads))
        print(f"compute_variogram, {threads:2d} thread(s): {t:.3f} s   numpy / kestrune = {t_numpy / t:.2f}")
    kestrune.set_fft_n_threads(0)


if __name__ == "__main__":
    main()
