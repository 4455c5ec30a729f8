"""Ordinary kriging: kestrune against the vectorised numpy/scipy form and PyKrige, same run.

20,000 data scattered in a 1000 x 1000 x 200 box, a spherical model with
geometric anisotropy (ranges 300, 150, 50; azimuth 30, dip 10), the 32 nearest
data in the model's scaled space, 50,000 targets on a regular grid.

- kestrune: `compute_ordinary_kriging` with a `Neighborhood` built over the
  data and the ellipsoid, at 1, 2 and 4 threads and at all cores (static
  scheduling: a core busy with other work slows the whole loop, so the
  scaling is only meaningful on an otherwise idle machine).
- reference: what a user writes with numpy and scipy: `cKDTree` over the
  scaled coordinates, then every target's 33 x 33 system built by
  broadcasting and solved by one batched `numpy.linalg.solve` per chunk
  (single-threaded: numpy's element-wise work runs on one core, and BLAS is
  held to one thread so that the 1-thread row compares like with like).
- PyKrige: `OrdinaryKriging3D(...).execute("points", ..., backend="loop",
  n_closest_points=32)` on a subset of targets. PyKrige builds matrices over
  all pairs of data (20,000 data would need about 13 GB) and computes fit
  statistics with one growing kriging system per datum at construction, so it
  is given the data of one corner of the box (about 2,000, at the same
  density, so its systems are the same as in the full set) and its fit
  statistics are skipped; its per-target cost, the marginal time of one more
  target, does not depend on the data count. The coordinates are handed over
  already scaled by the ellipsoid, with an isotropic model of range 1: the
  very same systems.

All three must agree on the estimates before their times mean anything.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_kriging.py
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # numpy's BLAS, before numpy loads it

import argparse  # noqa: E402

import numpy as np  # noqa: E402
from scipy.spatial import cKDTree  # noqa: E402

import kestrune  # noqa: E402
from timing import timed  # noqa: E402


def best_of(n, fn):
    runs = [timed(fn) for _ in range(n)]
    return min(runs, key=lambda r: r[0])


def spherical(h):
    return np.where(h > 1.0, 0.0, 1.0 - 1.5 * h + 0.5 * h ** 3)


def reference_ok(data_scaled, values, targets_scaled, k, chunk=2000):
    """Ordinary kriging as a numpy user writes it: batched over targets."""
    tree = cKDTree(data_scaled)
    est = np.empty(len(targets_scaled))
    var = np.empty(len(targets_scaled))
    for s in range(0, len(targets_scaled), chunk):
        t = targets_scaled[s:s + chunk]
        _, idx = tree.query(t, k=k)
        y = data_scaled[idx] - t[:, None, :]                          # (m, k, 3)
        lhs = np.ones((len(t), k + 1, k + 1))
        lhs[:, :k, :k] = spherical(np.linalg.norm(y[:, :, None, :] - y[:, None, :, :], axis=-1))
        lhs[:, k, k] = 0.0
        rhs = np.ones((len(t), k + 1))
        rhs[:, :k] = spherical(np.linalg.norm(y, axis=-1))
        w = np.linalg.solve(lhs, rhs[..., None])[..., 0]
        est[s:s + chunk] = np.einsum("ij,ij->i", w[:, :k], values[idx])
        var[s:s + chunk] = np.maximum(1.0 - np.einsum("ij,ij->i", w, rhs), 1e-10)
    return est, var


def pykrige_ok(data_scaled, values, targets_scaled, k):
    import pykrige.ok3d as ok3d

    # Fit statistics only: one kriging system over all previous data per datum.
    ok3d._find_statistics = lambda *a, **kw: (np.zeros(2), np.ones(2), np.zeros(2))
    ok = ok3d.OrdinaryKriging3D(*data_scaled.T, values, variogram_model="spherical",
                                variogram_parameters={"sill": 1.0, "range": 1.0, "nugget": 0.0})
    run = lambda t: ok.execute("points", *t.T, backend="loop", n_closest_points=k)  # noqa: E731
    run(targets_scaled[:1])  # warm-up: imports and first-call costs
    t_one, _ = timed(lambda: run(targets_scaled[:1]))
    t_all, (est, var) = timed(lambda: run(targets_scaled))
    return (t_all - t_one) / (len(targets_scaled) - 1), np.asarray(est), np.asarray(var)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", type=int, default=20_000)
    parser.add_argument("--targets", type=int, default=50_000)
    parser.add_argument("--k", type=int, default=32)
    parser.add_argument("--pykrige-data", type=int, default=2_000)
    parser.add_argument("--pykrige-targets", type=int, default=1_000)
    parser.add_argument("--seed", type=int, default=1234)
    args = parser.parse_args()

    rng = np.random.default_rng(args.seed)
    box = np.array([1000.0, 1000.0, 200.0])
    data = rng.random((args.data, 3)) * box
    values = np.sin(data[:, 0] / 150.0) + np.cos(data[:, 1] / 90.0) + 0.3 * rng.standard_normal(args.data)
    side = round((args.targets / 0.2) ** (1 / 3))
    nz = max(1, round(side * 0.2))
    gx, gy, gz = (np.linspace(0.0, b, n) for b, n in zip(box, (side, side, nz)))
    targets = np.stack(np.meshgrid(gx, gy, gz, indexing="ij"), axis=-1).reshape(-1, 3)
    n_t = len(targets)

    ellipsoid = kestrune.Ellipsoid(300.0, 150.0, 50.0, 30.0, 10.0, 0.0)
    covs = [kestrune.Covariance.spherical(1.0, ellipsoid)]
    a = ellipsoid.matrix()
    data_scaled, targets_scaled = data @ a.T, targets @ a.T

    t_nb, nb = timed(lambda: kestrune.Neighborhood(data, ellipsoid))
    n_cores = kestrune.check_n_threads(0)
    krige = lambda nt: kestrune.compute_ordinary_kriging(targets, data, values, covs, nb, args.k,  # noqa: E731
                                                         n_threads=nt)
    load = os.getloadavg()[0]  # other work on the machine skews the scaling
    krige(n_cores)  # warm-up: thread pool, page faults
    counts = sorted({c for c in (1, 2, 4, n_cores) if c <= n_cores})
    runs = {c: best_of(3, lambda: krige(c)) for c in counts}
    t_k1, (est1, var1) = runs[1]
    t_kn = runs[n_cores][0]
    # Each target's arithmetic is the same at any thread count.
    assert all(r[1] == (est1, var1) for r in runs.values())
    t_ref, (est_ref, var_ref) = timed(lambda: reference_ok(data_scaled, values, targets_scaled, args.k))
    est1, var1 = np.asarray(est1), np.asarray(var1)
    err_ref = max(np.abs(est1 - est_ref).max(), np.abs(var1 - var_ref).max())

    # PyKrige's share: the data of a corner of the box (same density, so the
    # same systems) and targets spread over that corner.
    corner = np.sqrt(args.pykrige_data / args.data)
    in_data = np.flatnonzero((data[:, :2] < corner * box[:2]).all(axis=1))
    in_targets = np.flatnonzero((targets[:, :2] < corner * box[:2]).all(axis=1))
    sub = in_targets[np.linspace(0, len(in_targets) - 1, args.pykrige_targets).astype(int)]
    nb_sub = kestrune.Neighborhood(data[in_data], ellipsoid)
    est_s, var_s = kestrune.compute_ordinary_kriging(targets[sub], data[in_data], values[in_data], covs, nb_sub,
                                                     args.k)
    t_pk, est_pk, var_pk = pykrige_ok(data_scaled[in_data], values[in_data], targets_scaled[sub], args.k)
    err_pk = max(np.abs(np.asarray(est_s) - est_pk).max(), np.abs(np.asarray(var_s) - var_pk).max())
    assert err_ref < 1e-8 and err_pk < 1e-8, (err_ref, err_pk)

    rate = lambda t: n_t / t  # noqa: E731
    print(f"{args.data} data, {n_t} targets, {args.k} neighbours, spherical model with anisotropy; "
          f"{n_cores} cores, load average {load:.1f} before the run")
    print(f"largest difference to kestrune: reference {err_ref:.1e}, PyKrige {err_pk:.1e}")
    print(f"neighbourhood build {t_nb * 1000:.1f} ms (not in the rates)")
    print(f"{'':34s}{'targets/s':>12s}{'us/target':>11s}   ratio")
    for c in counts:
        t = runs[c][0]
        print(f"{f'kestrune, {c} thread' + ('s' if c > 1 else ''):34s}{rate(t):12.0f}{1e6 / rate(t):11.2f}   "
              f"{t_k1 / t:.2f}x the 1-thread rate ({t_k1 / t / c:.0%} of linear)")
    for name, r in (("numpy/scipy vectorised reference", rate(t_ref)), ("PyKrige loop, n_closest_points", 1.0 / t_pk)):
        print(f"{name:34s}{r:12.0f}{1e6 / r:11.2f}   kestrune {rate(t_k1) / r:.1f}x faster at 1 thread, "
              f"{rate(t_kn) / r:.0f}x at {n_cores}")


if __name__ == "__main__":
    main()
