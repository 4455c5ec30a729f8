"""Turning bands (TBSIM) against GSTools' randomisation method, same run.

Both simulate the same model, one spherical and one exponential structure of
sill 1 (practical ranges 100 and 150), on the same 1,000,000 unstructured
points in a 1000-unit cube: kestrune with 1,000 lines per structure, GSTools
with one `SRF(generator="RandMeth", mode_no=1000)` field per structure, summed.
Each is timed at 1 thread and at all cores (GSTools' threads through
`gstools.config.NUM_THREADS`). Throughput is points times modes (lines) per
second; building the lines or modes is timed apart from the evaluation.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_tbsim.py
"""
import argparse
import os

import gstools as gs
import numpy as np

import kestrune
from timing import timed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--points", type=int, default=1_000_000)
    parser.add_argument("--lines", type=int, default=1_000)
    parser.add_argument("--size", type=float, default=1000.0)
    parser.add_argument("--seed", type=int, default=20240)
    args = parser.parse_args()

    all_cores = kestrune.check_n_threads(0)
    rng = np.random.default_rng(args.seed)
    points = rng.uniform(0.0, args.size, (args.points, 3))
    corners = np.array([[x, y, z] for x in (0.0, args.size) for y in (0.0, args.size) for z in (0.0, args.size)])
    n = args.lines
    modes = 2 * n  # two structures

    covs = [
        kestrune.Covariance.spherical(1.0, kestrune.Ellipsoid(100, 100, 100, 0, 0, 0)),
        kestrune.Covariance.exponential(1.0, kestrune.Ellipsoid(150, 150, 150, 0, 0, 0)),
    ]
    t_build_k, simulator = timed(lambda: kestrune.TBSIM(corners, covs, args.seed, n))

    # GSTools' exponential is exp(-h / len_scale): practical range 3 len_scale.
    models = [gs.Spherical(dim=3, var=1.0, len_scale=100.0), gs.Exponential(dim=3, var=1.0, len_scale=50.0)]
    pos = (points[:, 0], points[:, 1], points[:, 2])

    # A seed given at construction draws the modes there, outside the timed evaluation.
    t_build_g, fields = timed(
        lambda: [gs.SRF(m, generator="RandMeth", mode_no=n, seed=args.seed + i) for i, m in enumerate(models)]
    )

    # GSTools evaluates with its Cython backend (threaded only when built with
    # OpenMP; the wheels are serial) or, when the gstools_core package is
    # installed, with that Rust backend: both are timed when both are there.
    backends = {"Cython": False}
    if getattr(gs.config, "_GSTOOLS_CORE_AVAIL", False):
        backends["core"] = True

    rows = []
    for threads in (1, all_cores):
        t_k, values_k = timed(lambda: np.asarray(simulator.simulate(points, threads)))
        times_g = {}
        gs.config.NUM_THREADS = threads
        for name, use_core in backends.items():
            gs.config.USE_GSTOOLS_CORE = use_core
            times_g[name], values_g = timed(lambda: sum(f(pos, store=False) for f in fields))
        rows.append((threads, t_k, times_g))

    rate = lambda t: args.points * modes / t / 1e6  # noqa: E731
    print(f"{args.points} points, {n} lines / modes per structure, spherical + exponential, sill 1 + 1")
    print(f"set-up: kestrune {t_build_k:.3f} s (lines), GSTools {t_build_g:.3f} s (modes)")
    print(f"field variance over the points: kestrune {np.var(values_k):.3f}, GSTools {np.var(values_g):.3f}")
    print(f"{'threads':>8s}{'library':>18s}{'seconds':>10s}{'Mpm/s':>10s}{'kestrune speed-up':>20s}")
    for threads, t_k, times_g in rows:
        print(f"{threads:8d}{'kestrune':>18s}{t_k:10.3f}{rate(t_k):10.1f}")
        for name, t_g in times_g.items():
            print(f"{threads:8d}{'GSTools ' + name:>18s}{t_g:10.3f}{rate(t_g):10.1f}{t_g / t_k:20.2f}")
    print("(Mpm/s: millions of points times modes per second; speed-up: kestrune over GSTools)")
    print(f"machine: {os.cpu_count()} logical cores")


if __name__ == "__main__":
    main()
