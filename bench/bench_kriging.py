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

Two more cases, each on one thread:

- all data: ordinary kriging of 155 scattered data on a 71 x 101 grid of
  7,171 targets with every datum in every target's neighbourhood
  (`max_neighbors` = 155), beside PyKrige's `OrdinaryKriging(...).execute(
  "grid", ...)` (its vectorised backend, BLAS held to one thread), which
  solves the one system of all data for every target at once;
- a million data: 10^5 targets in random order kriged from their 32 nearest
  of 10^5 and of 10^6 data at the same density (so the same systems), to show
  the time per target as the data's tree outgrows the cache.

`--before DIR` runs these two cases also with the module found in DIR (an
earlier build), in a separate process from a folder without another module,
interleaved with the current one, and prints both side by side with the
largest differences of their results.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_kriging.py
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # numpy's BLAS, before numpy loads it

import argparse  # noqa: E402
import json  # noqa: E402
import sys  # noqa: E402

import numpy as np  # noqa: E402
from scipy.spatial import cKDTree  # noqa: E402

import kestrune  # noqa: E402
from timing import run_worker, timed  # noqa: E402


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


def all_data_case():
    """155 data scattered over 4 x 5 km, a 71 x 101 grid of targets, a spherical model of range 1.5 km."""
    rng = np.random.default_rng(155)
    data = np.c_[rng.random((155, 2)) * [4000.0, 5000.0], np.zeros(155)]
    values = np.sin(data[:, 0] / 700.0) + np.cos(data[:, 1] / 900.0) + 0.2 * rng.standard_normal(155)
    gx, gy = np.linspace(0.0, 4000.0, 71), np.linspace(0.0, 5000.0, 101)
    return data, values, gx, gy


def million_case(n_data, n_targets):
    """n_data at the density of 20,000 in 1000 x 1000 x 200, n_targets uniform over the same box."""
    rng = np.random.default_rng(n_data)
    box = np.array([1000.0, 1000.0, 200.0]) * (n_data / 20_000) ** (1 / 3)
    data = rng.random((n_data, 3)) * box
    values = np.sin(data[:, 0] / 150.0) + 0.3 * rng.standard_normal(n_data)
    return data, values, rng.random((n_targets, 3)) * box


def worker(case, arg, repeats, out):
    """Times one case with whichever kestrune imports; the results go to `out`, the seconds to stdout."""
    model = lambda e: [kestrune.Covariance.spherical(1.0, e)]  # noqa: E731
    if case == "all":
        data, values, gx, gy = all_data_case()
        targets = np.stack(np.meshgrid(gx, gy), axis=-1).reshape(-1, 2)
        targets = np.c_[targets, np.zeros(len(targets))]
        covs, nb = model(kestrune.Ellipsoid(1500.0, 1500.0, 1500.0, 0.0, 0.0, 0.0)), kestrune.Neighborhood(data)
        run = lambda: kestrune.compute_ordinary_kriging(targets, data, values, covs, nb, 155, n_threads=1)  # noqa
    else:
        data, values, targets = million_case(arg, 100_000)
        ellipsoid = kestrune.Ellipsoid(300.0, 150.0, 50.0, 30.0, 10.0, 0.0)
        covs, nb = model(ellipsoid), kestrune.Neighborhood(data, ellipsoid)
        run = lambda: kestrune.compute_ordinary_kriging(targets, data, values, covs, nb, 32, n_threads=1)  # noqa
    runs = [timed(run) for _ in range(repeats)]
    np.save(out, np.asarray(runs[0][1]))
    print(json.dumps({"seconds": min(r[0] for r in runs), "targets": len(targets)}))


def differences(a, b):
    """Largest absolute and relative difference of two (estimates, variances) pairs."""
    d = np.abs(a - b)
    return d.max(), (d / np.maximum(np.abs(a), 1e-300)).max()


def pykrige_grid(data, values, gx, gy):
    from pykrige.ok import OrdinaryKriging

    ok = OrdinaryKriging(data[:, 0], data[:, 1], values, variogram_model="spherical",
                         variogram_parameters={"sill": 1.0, "range": 1500.0, "nugget": 0.0})
    ok.execute("grid", gx, gy)  # warm-up
    runs = [timed(lambda: ok.execute("grid", gx, gy)) for _ in range(5)]
    seconds, (z, ss) = min(runs, key=lambda r: r[0])
    return seconds, np.stack([np.asarray(z).ravel(), np.asarray(ss).ravel()])


def side_by_side(args):
    print(f"\nload average {os.getloadavg()[0]:.1f} before the one-thread cases")
    builds = [("current", None)] + ([("before", args.before)] if args.before else [])
    rounds = args.rounds

    best, results = {}, {}
    for _ in range(rounds):  # interleaved, the best of each kept
        for name, folder in builds:
            timing, result = run_worker(__file__, ("all", 0, 3), folder)
            best[name] = min(best.get(name, np.inf), timing["seconds"])
            results[name], n_t = result, timing["targets"]
    data, values, gx, gy = all_data_case()
    t_pk, pk = pykrige_grid(data, values, gx, gy)
    err_pk = differences(pk, results["current"])
    assert err_pk[0] < 1e-8, err_pk
    print(f"all data: 155 data, {n_t} targets, every datum a neighbour, 1 thread "
          f"(largest difference to PyKrige {err_pk[0]:.1e})")
    print(f"{'':34s}{'seconds':>10s}{'us/target':>11s}")
    for name, _ in builds:
        print(f"{'kestrune, ' + name:34s}{best[name]:10.4f}{1e6 * best[name] / n_t:11.2f}   "
              f"{best[name] / t_pk:.2f}x PyKrige's time")
    print(f"{'PyKrige grid, vectorised':34s}{t_pk:10.4f}{1e6 * t_pk / n_t:11.2f}")
    if args.before:
        a, r = differences(results["before"], results["current"])
        print(f"current against before: {best['before'] / best['current']:.1f}x faster, results differ by at most "
              f"{a:.1e} (absolute), {r:.1e} (relative)")

    print(f"\nload average {os.getloadavg()[0]:.1f}")
    per_target, results = {}, {}
    for _ in range(rounds):
        for n_data in (10**5, 10**6):
            for name, folder in builds:
                timing, result = run_worker(__file__, ("million", n_data, 2), folder)
                key = name, n_data
                per_target[key] = min(per_target.get(key, np.inf), timing["seconds"] / timing["targets"])
                results[key] = result
    print("a million data: 10^5 targets in random order, their 32 nearest data, 1 thread")
    print(f"{'':34s}{'10^5 data':>12s}{'10^6 data':>12s}{'ratio':>8s}   (us/target; goal: ratio at most 1.3)")
    for name, _ in builds:
        a, b = per_target[name, 10**5] * 1e6, per_target[name, 10**6] * 1e6
        print(f"{'kestrune, ' + name:34s}{a:12.2f}{b:12.2f}{b / a:8.2f}")
    if args.before:
        for n_data in (10**5, 10**6):
            same = np.array_equal(results["before", n_data], results["current", n_data])
            print(f"{n_data} data: results {'bit-identical' if same else 'DIFFERENT'} before and after")
            assert same
    print(f"load average {os.getloadavg()[0]:.1f} after the one-thread cases")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        case, arg, repeats, out = sys.argv[2:6]
        worker(case, int(arg), int(repeats), out)
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", type=int, default=20_000)
    parser.add_argument("--targets", type=int, default=50_000)
    parser.add_argument("--k", type=int, default=32)
    parser.add_argument("--pykrige-data", type=int, default=2_000)
    parser.add_argument("--pykrige-targets", type=int, default=1_000)
    parser.add_argument("--seed", type=int, default=1234)
    parser.add_argument("--before", help="folder of an earlier build of the module, timed beside this one")
    parser.add_argument("--rounds", type=int, default=2, help="interleaved rounds of the one-thread cases")
    parser.add_argument("--only-cases", action="store_true", help="skip the 20,000-data comparison")
    args = parser.parse_args()
    if not args.only_cases:
        compare_peers(args)
    side_by_side(args)


def compare_peers(args):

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
