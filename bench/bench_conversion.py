"""Argument conversion: a million points, values and ints, as arrays and as tables.

Builds an ExperimentalVariogram (whose own work is one pass over its lists)
from 1,000,000 lags, semivariances, pair counts and direction ids given as
numpy arrays, as a pandas DataFrame and Series, and as nested Python lists
(the element-by-element path, for scale). np.asarray of the same table and
columns is timed as the reference: what any library reading a DataFrame pays
before it sees a buffer. The result read back must equal the input first.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_conversion.py
"""
import argparse

import numpy as np
import pandas as pd

import kestrune
from timing import timed


def best_of(repeats, fn):
    times = []
    for _ in range(repeats):
        seconds, result = timed(fn)
        times.append(seconds)
    return min(times), result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--points", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--seed", type=int, default=1234)
    args = parser.parse_args()

    rng = np.random.default_rng(args.seed)
    n = args.points
    lags = rng.random((n, 3))
    gamma = rng.random(n)
    npairs = rng.integers(1, 1000, n)
    ids = np.zeros(n, dtype=np.int64)
    directions = [np.array([1.0, 0.0, 0.0])]

    table = pd.DataFrame(lags, columns=["x", "y", "z"])
    columns = pd.DataFrame({"gamma": gamma, "npairs": npairs, "id": ids})

    def build(l, g, p, d):
        return lambda: kestrune.ExperimentalVariogram(l, g, p, d, directions)

    t_array, v = best_of(args.repeats, build(lags, gamma, npairs, ids))
    # The conversion must read what it was given before its time means anything.
    np.testing.assert_array_equal(np.asarray(v.variogram()), gamma)
    np.testing.assert_array_equal(np.asarray(v.npairs()), npairs)
    t_table, v = best_of(args.repeats, build(table, columns["gamma"], columns["npairs"], columns["id"]))
    np.testing.assert_array_equal(np.asarray(v.lags()[:1000]), lags[:1000])
    t_asarray, _ = best_of(args.repeats, lambda: (np.asarray(table), np.asarray(columns["gamma"]),
                                                  np.asarray(columns["npairs"]), np.asarray(columns["id"])))
    nested = (lags.tolist(), gamma.tolist(), npairs.tolist(), ids.tolist())
    t_lists, _ = best_of(1, build(*nested))

    print(f"ExperimentalVariogram of {n} points, values, pair counts and ids (best of {args.repeats})")
    print(f"{'':34s}{'seconds':>10s}")
    for label, t in (("numpy arrays", t_array), ("DataFrame and Series", t_table),
                     ("  of which np.asarray (reference)", t_asarray), ("nested lists (one run)", t_lists)):
        print(f"{label:34s}{t:10.4f}")


if __name__ == "__main__":
    main()
