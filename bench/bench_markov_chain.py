"""Markov-chain simulation of three categories on regular grids, no data.

No peer library simulates categories with transiograms, and the simulation
runs on one thread by design (the order of draws is the result), so this
benchmark measures targets per second as the grid grows: the index of drawn
targets takes one insertion per target, and once its trees outgrow the
processor's cache a search reads the cells around its centre instead, so the
time per target at 10^6 cells should stay within 1.5 times that at 10^4.
Kernels:

- expression cells, evaluated without Python: the rational transiogram
  p_ab(h) = pi_b + (delta_ab - pi_b) / (1 + h^2 / a^2) built with the node
  operators when the ast submodule has them; without them, constant cells
  holding its long-lag limit pi_b (the same neighbour searches and sampler
  work, cheaper cells);
- Python callables computing the same rational transiogram, at 10^5 cells.

Before timing, each run's categories are checked: all drawn (no -1), and the
proportions of a grid whose spacing is far beyond the range near pi.

`--before DIR` also runs the expression-cell sizes with the module found in
DIR (an earlier build), each run in a separate process from a folder without
another module, interleaved with the current one; both are printed side by
side with the time per target at the largest size over that at the smallest,
and the categories of the two builds must be the same list.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_markov_chain.py
"""
import argparse
import json
import math
import os
import sys

import numpy as np

import kestrune
from timing import run_worker, timed

PI = [0.2, 0.5, 0.3]


def grid(n):
    """A block of about n cells of unit spacing, as close to a cube as n allows."""
    shapes = {10**4: (25, 20, 20), 10**5: (50, 50, 40), 10**6: (100, 100, 100)}
    nx, ny, nz = shapes.get(n, (n, 1, 1))
    x, y, z = np.meshgrid(np.arange(nx, dtype=float), np.arange(ny, dtype=float), np.arange(nz, dtype=float),
                          indexing="ij")
    return np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)


def rational_expressions(range2):
    """Expression cells of the rational transiogram, or None without node operators."""
    ast = kestrune.ast
    u, v = ast.Variable("u", [0.0, 0.0, 0.0]), ast.Variable("v", [0.0, 0.0, 0.0])
    try:
        lag = u - v
        denominator = (lag * lag) * (1.0 / range2) + 1.0
        cells = [[ast.Value((1.0 if a == b else 0.0) - PI[b]) / denominator + PI[b] for b in range(3)]
                 for a in range(3)]
    except TypeError:
        return None
    return kestrune.transiogram.Transiogram(u, v, cells)


def constant_expressions():
    ast = kestrune.ast
    u, v = ast.Variable("u", [0.0, 0.0, 0.0]), ast.Variable("v", [0.0, 0.0, 0.0])
    return kestrune.transiogram.Transiogram(u, v, [[ast.Value(p) for p in PI] for _ in range(3)])


def rational_callables(range2):
    def cell(a, b):
        delta = 1.0 if a == b else 0.0
        return lambda u, v: PI[b] + (delta - PI[b]) / (1.0 + (u - v).norm() ** 2 / range2)
    return kestrune.transiogram.Transiogram([[cell(a, b) for b in range(3)] for a in range(3)])


def simulate(targets, transiogram, knn, seed=141412):
    return kestrune.markov_chain.simulation(targets, [], [], transiogram, kestrune.Ellipsoid(1, 1, 1, 0, 0, 0),
                                            knn=knn, seed=seed)


def check(transiogram, name):
    """All categories drawn, and proportions near pi where neighbours are far beyond the range."""
    sparse = 100.0 * grid(10**4)
    got = np.array(simulate(sparse, transiogram, 8))
    assert got.min() >= 0, f"{name}: a target drew no category"
    for b, p in enumerate(PI):
        assert abs(np.mean(got == b) - p) < 5.0 * math.sqrt(p * (1.0 - p) / len(got)), (name, b, np.mean(got == b))


def worker(n, knn, range2, out):
    """Times one expression-cell run with whichever kestrune imports; categories to `out`, seconds to stdout."""
    transiogram = rational_expressions(range2) or constant_expressions()
    targets = grid(n)
    seconds, result = timed(lambda: simulate(targets, transiogram, knn))
    np.save(out, np.asarray(result))
    print(json.dumps({"seconds": seconds, "targets": len(targets)}))


def side_by_side(args, range2):
    """Per-target time of the current build and the one in args.before, interleaved, best of args.rounds."""
    builds = [("current", None), ("before", args.before)]
    print(f"\nload average {os.getloadavg()[0]:.1f}; expression cells, best of {args.rounds} interleaved runs "
          "in separate processes")
    print(f"{'build':12s}{'knn':>5s}" + "".join(f"{n:>12d}" for n in args.sizes) + "   ratio  (us/target)")
    for k in args.knn:
        best, results = {}, {}
        for _ in range(args.rounds):
            for n in args.sizes:
                for name, folder in builds:
                    timing, result = run_worker(__file__, (n, k, range2), folder)
                    per_target = timing["seconds"] / timing["targets"]
                    best[name, n] = min(best.get((name, n), math.inf), per_target)
                    results[name, n] = result
        for name, _ in builds:
            row = [best[name, n] * 1e6 for n in args.sizes]
            print(f"{name:12s}{k:5d}" + "".join(f"{t:12.2f}" for t in row) + f"{row[-1] / row[0]:8.2f}")
        same = all(np.array_equal(results["before", n], results["current", n]) for n in args.sizes)
        print(f"knn {k}: categories {'the same' if same else 'DIFFERENT'} before and after")
        assert same
    print(f"load average {os.getloadavg()[0]:.1f} after")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        worker(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[10**4, 10**5, 10**6])
    parser.add_argument("--python-size", type=int, default=10**5)
    parser.add_argument("--knn", type=int, nargs="+", default=[8, 32])
    parser.add_argument("--range", type=float, default=5.0)
    parser.add_argument("--before", help="folder of an earlier build of the module, timed beside this one")
    parser.add_argument("--rounds", type=int, default=2, help="interleaved runs per size with --before")
    args = parser.parse_args()
    range2 = args.range**2
    if args.before:
        side_by_side(args, range2)
        return

    expressions = rational_expressions(range2)
    if expressions is None:
        print("The ast nodes have no arithmetic operators yet: the expression cells hold the constants pi_b "
              "(the rational transiogram's long-lag limit).")
        expressions, label = constant_expressions(), "expression cells, constant"
    else:
        label = "expression cells, rational"
    callables = rational_callables(range2)
    check(expressions, label)
    check(callables, "Python kernels, rational")

    print(f"load average {os.getloadavg()[0]:.1f}")
    print(f"{'kernels':30s}{'cells':>10s}{'knn':>5s}{'seconds':>10s}{'targets/s':>12s}{'us/target':>11s}")
    per_target = {}
    runs = [(label, expressions, n, k) for k in args.knn for n in args.sizes]
    runs += [("Python kernels, rational", callables, args.python_size, k) for k in args.knn]
    for name, transiogram, n, k in runs:
        targets = grid(n)
        seconds, result = timed(lambda: simulate(targets, transiogram, k))
        assert min(result) >= 0, name
        per_target[name, n, k] = seconds / len(targets)
        print(f"{name:30s}{len(targets):10d}{k:5d}{seconds:10.2f}{len(targets) / seconds:12.0f}"
              f"{1e6 * seconds / len(targets):11.2f}")

    small, large = min(args.sizes), max(args.sizes)
    if small != large:
        for k in args.knn:
            ratio = per_target[label, large, k] / per_target[label, small, k]
            print(f"time per target, {large} over {small} cells, knn {k}: {ratio:.2f} (goal: at most 1.5)")


if __name__ == "__main__":
    main()
