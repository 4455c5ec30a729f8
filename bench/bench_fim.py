"""Fourier-integral simulation against GSTools' Fourier generator, same run.

One realisation of a spherical (sill 0.6, range 30) plus a gaussian (sill 0.4,
practical range 20) structure on a 256 x 256 x 64 grid of unit spacing, at one
thread and at all cores:
  - kestrune.FIM, both structures in one list, with counts of at least 1.5
    times the extent (cells of at most one grid unit), rounded up to sizes
    FFTW transforms fast (384 x 384 x 96), built and then evaluated at every
    grid point. Each thread setting runs in a fresh process, so that its
    first construction is the first FFT work of the process (FFTW starts its
    threads then), and later constructions are timed apart from it:
    n_threads=1 (one thread), and the default n_threads=0 (all cores);
  - gstools.SRF(model, generator="Fourier") on the structured grid, the model
    being the sum of the two GSTools models, over the same 1.5-times period;
  - kestrune.TBSIM on the same points.
Each row prints the times and the spatial variance of the one realisation
(the sill is 1.0; one realisation of ranges this long strays from it). GSTools'
generator sums every Fourier mode at every point, so its time grows with the
mode count (--modes) times the points; its one-thread run dominates the script
(--no-peers leaves GSTools and TBSIM out). Goal: at the default, the first
construction no slower than on one thread and later ones faster. The machine
is shared: compare rows from one run, and read the load printed with them.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_fim.py
"""
import argparse
import json
import os
import subprocess
import sys

import numpy as np

import kestrune
from timing import timed

SPHERICAL_SILL, SPHERICAL_RANGE = 0.6, 30.0
GAUSSIAN_SILL, GAUSSIAN_RANGE = 0.4, 20.0


def fft_size(n):
    """The smallest even count of at least n with no prime factor above 5."""
    while True:
        m = n
        for p in (2, 3, 5):
            while m % p == 0:
                m //= p
        if m == 1 and n % 2 == 0:
            return n
        n += 1


def kestrune_covs():
    iso = lambda r: kestrune.Ellipsoid(r, r, r, 90.0, 0.0, 0.0)
    return [
        kestrune.Covariance.spherical(SPHERICAL_SILL, iso(SPHERICAL_RANGE)),
        kestrune.Covariance.gaussian(GAUSSIAN_SILL, iso(GAUSSIAN_RANGE)),
    ]


def fim_in_this_process(shape, counts, seed, n_threads, repeats):
    """The first construction, the best of the later ones, and one evaluation at every grid point."""
    corners, points = grid_of(shape)
    covs = kestrune_covs()
    first, f = timed(lambda: kestrune.FIM(corners, covs, seed, *counts, n_threads=n_threads))
    del f
    later = min(timed(lambda: kestrune.FIM(corners, covs, seed, *counts, n_threads=n_threads))[0]
                for _ in range(repeats))
    f = kestrune.FIM(corners, covs, seed, *counts, n_threads=n_threads)
    t_eval, values = timed(lambda: f.simulate(points, n_threads=n_threads))
    return {"first": first, "later": later, "evaluate": t_eval, "variance": float(np.var(values))}


def fim_in_fresh_process(args, n_threads):
    command = [sys.executable, os.path.abspath(__file__), "--shape", *map(str, args.shape), "--seed", str(args.seed),
               "--repeats", str(args.repeats), "--child", str(n_threads)]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def grid_of(shape):
    shape = np.array(shape)
    axes = [np.arange(float(m)) for m in shape]
    points = np.stack(np.meshgrid(*axes, indexing="ij"), axis=-1).reshape(-1, 3)
    extent = shape - 1.0
    corners = [np.array([x, y, z]) for x in (0, extent[0]) for y in (0, extent[1]) for z in (0, extent[2])]
    return corners, points


def gstools_model():
    import gstools as gs

    # GSTools' spherical length scale is the range; its gaussian is
    # exp(-pi/4 (r/l)^2), kestrune's exp(-3 (r/R)^2), so l = R sqrt(pi / 12).
    spherical = gs.Spherical(dim=3, var=SPHERICAL_SILL, len_scale=SPHERICAL_RANGE)
    gaussian = gs.Gaussian(dim=3, var=GAUSSIAN_SILL, len_scale=GAUSSIAN_RANGE * np.sqrt(np.pi / 12.0))
    return spherical + gaussian


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shape", type=int, nargs=3, default=[256, 256, 64])
    parser.add_argument("--modes", type=int, nargs=3, default=[32, 32, 8], help="GSTools modes per axis")
    parser.add_argument("--seed", type=int, default=20240)
    parser.add_argument("--repeats", type=int, default=2, help="later FIM constructions timed per setting")
    parser.add_argument("--no-peers", action="store_true", help="time FIM alone")
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()

    shape = np.array(args.shape)
    extent = shape - 1.0
    counts = [fft_size(int(np.ceil(1.5 * e))) for e in extent]
    if args.child is not None:
        print(json.dumps(fim_in_this_process(shape, counts, args.seed, args.child, args.repeats)))
        return

    corners, points = grid_of(shape)
    axes = [np.arange(float(m)) for m in shape]
    period = [float(p) for p in 1.5 * extent]
    covs = kestrune_covs()
    all_cores = kestrune.check_n_threads(0)

    print(f"grid {shape[0]} x {shape[1]} x {shape[2]} ({len(points)} points); spherical sill {SPHERICAL_SILL} "
          f"range {SPHERICAL_RANGE} + gaussian sill {GAUSSIAN_SILL} range {GAUSSIAN_RANGE}")
    print(f"FIM counts {counts[0]} x {counts[1]} x {counts[2]}; GSTools Fourier modes "
          f"{args.modes[0]} x {args.modes[1]} x {args.modes[2]}, period {period}; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cpus")

    print(f"{'kestrune FIM (fresh process)':38s}{'first':>9s}{'later':>9s}{'evaluate':>10s}{'variance':>10s}")
    fim = {}
    for label, n_threads in (("1 thread", 1), (f"default ({all_cores} threads)", 0)):
        fim[n_threads] = r = fim_in_fresh_process(args, n_threads)
        print(f"{label:38s}{r['first']:8.2f}s{r['later']:8.2f}s{r['evaluate']:9.2f}s{r['variance']:10.3f}")
    first_ok = fim[0]["first"] <= fim[1]["first"]
    later_ok = fim[0]["later"] < fim[1]["later"]
    print(f"goal at the default: first construction no slower than on one thread: {'met' if first_ok else 'NOT met'};"
          f" later ones faster: {'met' if later_ok else 'NOT met'}")
    if args.no_peers:
        return

    import gstools as gs
    model = gstools_model()
    print(f"{'':38s}{'build':>9s}{'evaluate':>10s}{'total':>9s}{'variance':>10s}")

    def row(name, build, evaluate, field):
        print(f"{name:38s}{build:8.2f}s{evaluate:9.2f}s{build + evaluate:8.2f}s{np.var(field):10.3f}")

    for label, n_threads, gs_threads in (("1 thread", 1, 1), (f"{all_cores} threads", 0, None)):
        gs.config.NUM_THREADS = gs_threads
        t_build, srf = timed(
            lambda: gs.SRF(model, generator="Fourier", period=period, mode_no=args.modes, seed=args.seed))
        t_eval, field = timed(lambda: srf(axes, mesh_type="structured"))
        row(f"GSTools Fourier, {label}", t_build, t_eval, field)
        del srf, field

        t_build, f = timed(lambda: kestrune.TBSIM(corners, covs, args.seed))
        t_eval, values = timed(lambda: f.simulate(points, n_threads=n_threads))
        row(f"kestrune TBSIM, {label}", t_build, t_eval, values)
        del f, values


if __name__ == "__main__":
    main()
