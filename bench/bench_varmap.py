"""FFT variogram maps: `compute_variogram` against a numpy map of the same size, at one thread and at the default.

A 63^3 grid of values (30 % NaN) given as points at the cell centres, so
that the binning grid holds them one per cell; the map is 125^3, and its
transforms pad the last axis to 126.

- kestrune: `compute_variogram` with 3 x 2 directions and 10 lags per
  direction: binning, the map (five FFTW transforms) and the read-off.
- numpy: the map alone, as a numpy user writes it: the padded value, square
  and indicator arrays through `numpy.fft.rfftn`, the two spectra, two
  `irfftn` and the normalisation (numpy's FFT runs on one thread).

Lag lengths are |z| of standard normals in units of the grid's extent, so
only the lag points within the central half of the map (about 4 in 10) are
returned. Before timing, every returned lag point is read off again in Python
from the numpy map (cells of the central half within the radius,
pair-weighted running mean): semivariances must agree to 1e-8 and pair counts
exactly.

Each thread setting runs in a fresh process, so that its first call is the
first of the shape in that process (FFTW starts its threads and plans then),
and the later calls are timed apart from it:
- one thread: `set_fft_n_threads(1)` and `n_threads=1`;
- FFT on one thread: `set_fft_n_threads(1)` and `n_threads=0`, which parts
  the FFT's share from that of the call's own parallel loops;
- default: no setting (FFT threads as at import, all cores) and `n_threads=0`;
- any count given with --threads: `set_fft_n_threads(t)` and `n_threads=t`.
Goal: at the default, the first call no slower than the first call on one
thread, and later calls at least 2x faster than numpy's map.

FFTW's estimated threaded plans for a real transform along an odd last extent
(the map's 125) were 20 to 100 times slower than one thread, so such
transforms, and small ones, run on one thread; the map's transforms are
padded to an even last extent to keep the cores. The machine is shared:
compare rows from one run, and read the load printed with them.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_varmap.py
"""
import argparse
import json
import math
import os
import subprocess
import sys

import numpy as np

import kestrune
from timing import timed

BANDWIDTH, N_DIRS, N_LAGS = 1.0, 3, 10


def best_of(n, fn):
    runs = [timed(fn) for _ in range(n)]
    return min(runs, key=lambda r: r[0])


def problem(n):
    rng = np.random.default_rng(3)
    grid = rng.standard_normal((n, n, n)).cumsum(axis=0) / math.sqrt(n)
    grid[rng.random(grid.shape) < 0.3] = np.nan
    centres = (np.indices((n, n, n)).reshape(3, -1).T + 0.5).astype(float)
    corners = [np.zeros(3), np.full(3, float(n))]
    return grid, centres, corners


def ours(grid, centres, corners, threads):
    n = grid.shape[0]
    return kestrune.compute_variogram(corners, centres, grid.ravel(), n, n, n, N_DIRS, N_LAGS, BANDWIDTH,
                                      n_threads=threads)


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


def child(n, setting, repeats):
    """One setting in this fresh process: the first call, then the best of the later ones."""
    grid, centres, corners = problem(n)
    if setting == "default":
        threads = 0
    elif setting == "fft1":
        threads = 0
        kestrune.set_fft_n_threads(1)
    else:
        threads = 1 if setting == "one" else int(setting)
        kestrune.set_fft_n_threads(threads)
    first, _ = timed(lambda: ours(grid, centres, corners, threads))
    later, _ = best_of(repeats, lambda: ours(grid, centres, corners, threads))
    print(json.dumps({"first": first, "later": later}))


def in_fresh_process(n, setting, repeats):
    command = [sys.executable, os.path.abspath(__file__), "--n", str(n), "--repeats", str(repeats),
               "--child", setting]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=63)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", type=int, nargs="*", default=[], help="further FFT thread counts to time")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    n = args.n
    if args.child:
        child(n, args.child, args.repeats)
        return

    grid, centres, corners = problem(n)
    pairs, gamma = numpy_map(grid)
    v = ours(grid, centres, corners, 0)
    r = BANDWIDTH * math.sqrt(3) / n
    # Lag lengths are |z| in units of the grid's extent: only those within the
    # central half of the map gather cells.
    assert len(v.lags()) >= N_DIRS * N_LAGS // 2
    for lag, value, count in zip(v.lags(), v.variogram(), v.npairs()):
        w, expected = read_off(pairs, gamma, np.asarray(lag) / n, r, n)
        assert int(w) == count and abs(value - expected) <= 1e-8 * abs(expected), (lag, value, expected, w, count)
    print(f"agreement: {len(v.lags())} lag points, semivariances within 1e-8, pair counts equal")

    t_numpy, _ = best_of(args.repeats, lambda: numpy_map(grid))
    cores = kestrune.check_n_threads(0)
    print(f"grid {n}^3 (map {2 * n - 1}^3), 30% NaN; numpy rfftn/irfftn map: {t_numpy:.3f} s (best of "
          f"{args.repeats}); load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cpus")
    print(f"{'compute_variogram':34s}{'first call':>12s}{'later (best)':>14s}{'numpy / later':>15s}")
    rows = {}
    settings = [("one", "one thread"), ("fft1", "FFT on one thread, n_threads=0"),
                ("default", f"default ({cores} threads)")]
    settings += [(str(t), f"{t} FFT thread(s)") for t in args.threads]
    for setting, label in settings:
        rows[setting] = in_fresh_process(n, setting, args.repeats)
        first, later = rows[setting]["first"], rows[setting]["later"]
        print(f"{label:34s}{first:11.3f}s{later:13.3f}s{t_numpy / later:15.2f}")
    first_ok = rows["default"]["first"] <= rows["one"]["first"]
    later_ok = t_numpy / rows["default"]["later"] >= 2.0
    print(f"goal at the default: first call no slower than on one thread: {'met' if first_ok else 'NOT met'}; "
          f"later calls at least 2x numpy: {'met' if later_ok else 'NOT met'}")


if __name__ == "__main__":
    main()
