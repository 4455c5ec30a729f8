"""Neighborhood against scipy.spatial.cKDTree on the same points, same run.

Builds both over 1,000,000 uniform random points in the unit cube, then
answers 100,000 k-nearest queries (k = 32) and 100,000 radius queries, one
Python call per query for both libraries; cKDTree's batched (vectorised) query
is timed as the reference a per-query loop cannot reach. Ratios above 1 mean
kestrune is slower.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_neighborhood.py
"""
import argparse

import numpy as np
from scipy.spatial import cKDTree

import kestrune
from timing import timed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--points", type=int, default=1_000_000)
    parser.add_argument("--queries", type=int, default=100_000)
    parser.add_argument("--k", type=int, default=32)
    parser.add_argument("--radius", type=float, default=0.02)
    parser.add_argument("--seed", type=int, default=1234)
    args = parser.parse_args()

    rng = np.random.default_rng(args.seed)
    points = rng.random((args.points, 3))
    queries = rng.random((args.queries, 3))
    query_rows = list(queries)  # per-query centres, converted once for both

    t_build_k, nb = timed(lambda: kestrune.Neighborhood(points))
    t_build_s, tree = timed(lambda: cKDTree(points))

    k, r = args.k, args.radius
    t_knn_k, knn_k = timed(lambda: [nb.find_neighbors(q, k) for q in query_rows])
    t_knn_s, knn_s = timed(lambda: [tree.query(q, k)[1] for q in query_rows])
    t_knn_b, _ = timed(lambda: tree.query(queries, k))

    t_rad_k, rad_k = timed(lambda: [nb.find_neighbors(q, r) for q in query_rows])
    t_rad_s, rad_s = timed(lambda: [tree.query_ball_point(q, r) for q in query_rows])
    t_rad_b, _ = timed(lambda: tree.query_ball_point(queries, r))

    # The two libraries must agree before their times mean anything.
    for i in range(0, args.queries, max(1, args.queries // 200)):
        assert list(knn_k[i]) == list(knn_s[i]), i
        assert sorted(rad_k[i]) == sorted(rad_s[i]), i

    mean_found = np.mean([len(x) for x in rad_k])
    print(f"{args.points} points, {args.queries} queries, k = {k}, radius = {r} "
          f"({mean_found:.1f} points found on average)")
    print(f"{'':28s}{'kestrune':>10s}{'cKDTree':>10s}{'ratio':>8s}")
    rows = [
        ("build", t_build_k, t_build_s),
        ("k-nearest, per query", t_knn_k, t_knn_s),
        ("radius, per query", t_rad_k, t_rad_s),
    ]
    for name, a, b in rows:
        print(f"{name:28s}{a:9.3f}s{b:9.3f}s{a / b:8.2f}")
    print(f"{'k-nearest, cKDTree batched':28s}{'':10s}{t_knn_b:9.3f}s{t_knn_k / t_knn_b:8.2f}")
    print(f"{'radius, cKDTree batched':28s}{'':10s}{t_rad_b:9.3f}s{t_rad_k / t_rad_b:8.2f}")


if __name__ == "__main__":
    main()
