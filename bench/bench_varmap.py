"""FFT variogram maps: `compute_variogram` against a numpy map of the same size, at one thread and at the default.

A 63^3 grid of values (30 % NaN) given as points at the cell centres, so
that the binning grid holds them one per cell.

- kestrune: `compute_variogram` with 3 x 2 directions and 10 lags per
  direction: binning, the map and the read-off. The map holds the cell lags
  the read-off uses, -31 .. 31 per axis: its transforms are 96 long per axis
  (the fast length from 63 + 31 on, which keeps those lags free of
  wrap-around) and skip the lines that hold zeros alone on the way in and
  the lines outside those lags on the way out. At this size every loop of
  the call and every batch of transforms is below the size from which they
  take threads, so the default does the work of one thread.
- numpy: the whole map (125^3), as a numpy user writes it: the padded value,
  square and indicator arrays through `numpy.fft.rfftn`, the two spectra, two
  `irfftn` and the normalisation (numpy's FFT runs on one thread). The goal
  is stated against it. For reference, the same map padded as ours (96^3,
  which holds the central lags alone) is timed and printed too.

Lag lengths are |z| of standard normals in units of the grid's extent, so
only the lag points within the central half of the map (about 4 in 10) are
returned. Before timing, every returned lag point is read off again in Python
from the numpy map (cells of the central half within the radius,
pair-weighted running mean): semivariances must agree to 1e-8 and pair counts
exactly.

Each thread setting runs in fresh processes, so that its first call is the
first of the shape in that process (FFTW plans, and starts its threads, then),
and the later calls are timed apart from it:
- one thread: `set_fft_n_threads(1)` and `n_threads=1`;
- FFT on one thread: `set_fft_n_threads(1)` and `n_threads=0`, which parts
  the FFT's share from that of the call's own loops;
- default: no setting (FFT threads as at import, all cores) and `n_threads=0`;
- any count given with --threads: `set_fft_n_threads(t)` and `n_threads=t`.
The settings take turns, --rounds fresh processes each, and each row gives
the median over its rounds of the first call (with their range) and of the
best later call: on a shared machine one process alone says little about a
first call, and the verdict also counts the rounds in which the default's
first call was the faster.
Goal: at the default, the first call no slower than the first call on one
thread, and later calls at least 2x faster than numpy's map.

The machine is shared: compare rows from one run, and read the load printed
with them.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_varmap.py
"""
import argparse
import json
import math
import os
import statistics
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


def fast_length(target):
    """The smallest length of at least target whose only prime factors are 2, 3, 5 and 7."""
    m = target
    while True:
        r = m
        for p in (2, 3, 5, 7):
            while r % p == 0:
                r //= p
        if r == 1:
            return m
        m += 1


def numpy_central_map(grid):
    """numpy_map padded as ours: right at the cell lags -(n // 2) .. n // 2, wrong beyond them."""
    shape = tuple(fast_length(n + n // 2) for n in grid.shape)
    finite = np.isfinite(grid)
    z = np.where(finite, grid, 0.0)
    fz, fq, fi = (np.fft.rfftn(a, shape, axes=(0, 1, 2)) for a in (z, z * z, finite.astype(float)))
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
    parser.add_argument("--repeats", type=int, default=3, help="later calls timed in each process")
    parser.add_argument("--rounds", type=int, default=5, help="fresh processes per setting")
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

    cores = kestrune.check_n_threads(0)
    settings = [("one", "one thread"), ("fft1", "FFT on one thread, n_threads=0"),
                ("default", f"default ({cores} threads)")]
    settings += [(str(t), f"{t} FFT thread(s)") for t in args.threads]
    runs = {setting: [] for setting, _ in settings}
    numpy_runs, central_runs, loads = [], [], [os.getloadavg()[0]]
    for round_ in range(args.rounds):
        numpy_runs.append(best_of(args.repeats, lambda: numpy_map(grid))[0])
        central_runs.append(best_of(args.repeats, lambda: numpy_central_map(grid))[0])
        # Each round starts from the next setting, so that none always runs
        # first after numpy's maps or last before them.
        start = round_ % len(settings)
        for setting, _ in settings[start:] + settings[:start]:
            runs[setting].append(in_fresh_process(n, setting, args.repeats))
        loads.append(os.getloadavg()[0])
    t_numpy = statistics.median(numpy_runs)
    t_central = statistics.median(central_runs)
    print(f"grid {n}^3, 30% NaN; numpy rfftn/irfftn map ({2 * n - 1}^3): {t_numpy:.3f} s (median of the best of "
          f"{args.repeats} in each round); "
          f"load average {min(loads):.1f} to {max(loads):.1f} on {os.cpu_count()} cpus")
    print(f"for reference, numpy's map padded as ours ({tuple(numpy_central_map(grid)[0].shape)}): {t_central:.3f} s")
    print(f"compute_variogram, median (and range) of {args.rounds} fresh processes each")
    print(f"{'':34s}{'first call':>24s}{'later (best)':>14s}{'numpy / later':>15s}")
    rows = {}
    for setting, label in settings:
        firsts = [r["first"] for r in runs[setting]]
        first = statistics.median(firsts)
        later = statistics.median(r["later"] for r in runs[setting])
        rows[setting] = {"first": first, "later": later}
        spread = f"({min(firsts):.3f}-{max(firsts):.3f})"
        print(f"{label:34s}{first:9.3f}s {spread:>14s}{later:13.3f}s{t_numpy / later:15.2f}")
    # The settings of a round ran back to back: compare their first calls
    # round by round too, since on a shared machine the spread of the rounds
    # can exceed the difference of the medians.
    faster = sum(d["first"] <= o["first"] for d, o in zip(runs["default"], runs["one"]))
    first_ok = rows["default"]["first"] <= rows["one"]["first"]
    later_ok = t_numpy / rows["default"]["later"] >= 2.0
    print(f"goal at the default: first call no slower than on one thread: {'met' if first_ok else 'NOT met'} "
          f"(default's first call the faster in {faster} of {args.rounds} rounds); "
          f"later calls at least 2x numpy: {'met' if later_ok else 'NOT met'}")


if __name__ == "__main__":
    main()
