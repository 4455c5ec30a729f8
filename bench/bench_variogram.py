"""Directional variograms against GSTools, and k-fold cross-validation against numpy, same run.

(a) 5,000 data uniform in a 100^3 cube, values of a GSTools Gaussian field
with an anisotropic exponential model (ranges 40, 20, 10), so that the
directional curves differ.

- kestrune: `compute_exp_variogram(n_centers=-1, n_directions=8, n_lags=30,
  angle_tol=5, bandwidth=0.02, window_size=0)`: 16 directions, a window of
  half-width 0.02 times the extent around every datum.
- GSTools: `vario_estimate` in the same 16 directions, with `angles_tol` 5
  degrees, `bandwidth` 2.0 (0.02 of the 100 side), 30 bins up to the longest
  kestrune lag, on one thread (`config.NUM_THREADS = 1`). scikit-gstat's
  directional variogram has an azimuth only: no 3-D peer.
  The two estimators do not weigh pairs alike (kestrune counts a pair once per
  window that holds it, over random lag classes), so agreement is checked on
  the curves: kestrune's semivariances against GSTools' curve of the same
  direction, interpolated at the middle of each kestrune class, where both
  have at least 100 pairs; the median relative difference of every direction
  must stay below 10%.

(b) Leave-one-out ordinary kriging of 20,000 data in the same cube with an
anisotropic spherical model.

- kestrune: `kfold_cross_validation_using_ok` with `max_size=25` (the datum
  and its 24 nearest) and one partition of exactly 24, so each datum is
  estimated from its 24 nearest others.
- reference: what a numpy user writes: `cKDTree.query(k=25)`, the datum
  dropped, every datum's 25 x 25 system built by broadcasting and solved by
  one batched `numpy.linalg.solve` per chunk (BLAS held to one thread).
  Errors must agree to 1e-7.

(c) The guide's omnidirectional recipe, at 400 and 2,000 data uniform in a
1000 x 1000 x 200 box (values: a smooth trend plus noise).

- kestrune: `compute_exp_variogram(n_centers=1, angle_tol=90, n_lags=200,
  bandwidth=100, window_size=0, n_directions=1)`: one window around one centre
  holds every pair once (two directions, each with its own random lags).
- numpy: what a numpy user writes: `pdist` for the distances and the half
  squared differences, `searchsorted` into kestrune's lag lengths of the first
  direction, `bincount` for the sums and counts.
- scikit-gstat: `Variogram(coords, values, bin_func=<the same lag lengths>,
  fit_method=None)`, its semivariances read (`experimental`), and as it is
  usually called, `Variogram(coords, values, n_lags=200)` with its own classes
  and its default model fit (after one warm-up call: it compiles with numba).
  The semivariances and pair counts of the three must agree (1e-12 relative)
  before anything is timed. The earlier recipe with every datum as a centre
  (`n_centers=-1`, every pair counted N times) is timed at 400 data only.

Thread scaling uses static scheduling: a core busy with other work slows the
whole loop, so it is only meaningful on an otherwise idle machine. (c) also
gives the recipe at the default thread count beside one thread, called
alternately, with the CPU time of each (what threads left spinning after the
call burn included) and the load average: goal, the default no slower than one
thread, and at most 1.5 times its CPU time where it is less than 1.5 times
faster, on an idle machine and with busy processes on half the cores.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_variogram.py
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # numpy's BLAS, before numpy loads it

import argparse  # noqa: E402

import numpy as np  # noqa: E402
from scipy.spatial import cKDTree  # noqa: E402
from scipy.spatial.distance import pdist  # noqa: E402

import kestrune  # noqa: E402
from timing import default_beside_one, describe_default_beside_one, timed  # noqa: E402


def best_of(n, fn):
    runs = [timed(fn) for _ in range(n)]
    return min(runs, key=lambda r: r[0])


def thread_counts(n_cores):
    return sorted({c for c in (1, 2, 4, n_cores) if c <= n_cores})


# --- (a) directional variograms ------------------------------------------------


def gstools_variogram(gs, locs, values, directions, bin_edges):
    gs.config.NUM_THREADS = 1
    return gs.vario_estimate(locs.T, values, bin_edges, direction=directions, angles_tol=np.radians(5.0),
                             bandwidth=2.0, mesh_type="unstructured", return_counts=True)


def variogram_agreement(v, centers, gamma_gs, counts_gs, min_pairs=100):
    """Median relative difference of kestrune's semivariances to GSTools' curve, direction by direction.

    A kestrune class reports its upper length and holds the pairs longer than
    the class before it, so it is compared at the middle of that interval.
    """
    rel = []
    ids = np.array(v.direction_ids())
    lags = np.linalg.norm(np.array(v.lags()).reshape(-1, 3), axis=1)
    gamma = np.array(v.variogram())
    npairs = np.array(v.npairs())
    for d in range(len(v.directions())):
        mine = ids == d
        upper = lags[mine]
        middle = 0.5 * (upper + np.r_[0.0, upper[:-1]])
        ok = counts_gs[d] >= min_pairs
        use = (npairs[mine] >= min_pairs) & (middle >= centers[ok].min()) & (middle <= centers[ok].max())
        reference = np.interp(middle[use], centers[ok], gamma_gs[d][ok])
        rel.append(np.median(np.abs(gamma[mine][use] - reference) / reference))
    return np.array(rel)


def bench_variogram(gs, args, n_cores):
    rng = np.random.default_rng(args.seed)
    locs = rng.random((args.vario_points, 3)) * 100.0
    model = gs.Exponential(dim=3, var=1.0, len_scale=[40.0, 20.0, 10.0], angles=[0.5, 0.2, 0.0])
    values = gs.SRF(model, seed=args.seed)(locs.T)
    settings = dict(n_centers=-1, n_directions=8, n_lags=30, angle_tol=5, bandwidth=0.02, window_size=0)
    run = lambda nt: kestrune.compute_exp_variogram(locs, values, n_threads=nt, **settings)  # noqa: E731

    v = run(n_cores)
    directions = np.array(v.directions())
    longest = np.linalg.norm(np.array(v.lags()), axis=1).max()
    edges = np.linspace(0.0, longest, 31)
    t_gs, (centers, gamma_gs, counts_gs) = timed(lambda: gstools_variogram(gs, locs, values, directions, edges))
    rel = variogram_agreement(v, centers, gamma_gs, counts_gs)
    assert np.all(rel < 0.1), rel

    counts = thread_counts(n_cores)
    runs = {c: best_of(3, lambda: run(c)) for c in counts}
    ref = runs[1][1]
    assert all(r[1].variogram() == ref.variogram() and r[1].npairs() == ref.npairs() for r in runs.values())
    t1 = runs[1][0]
    print(f"(a) {args.vario_points} points in a 100^3 cube, 16 directions, 30 lags, 5 degrees, bandwidth 2 "
          f"(kestrune {len(v.lags())} points, {sum(v.npairs())} pair counts)")
    print(f"    median relative difference of the curves to GSTools: {np.median(rel):.1%} "
          f"(largest over directions {rel.max():.1%})")
    for c in counts:
        t = runs[c][0]
        print(f"    kestrune, {c:2d} thread{'s' if c > 1 else ' '}  {t * 1000:9.1f} ms   {t1 / t:5.2f}x the 1-thread "
              f"speed ({t1 / t / c:.0%} of linear), {t_gs / t:6.0f}x GSTools")
    print(f"    GSTools vario_estimate, 1 thread  {t_gs * 1000:9.1f} ms")


# --- (b) cross-validation -----------------------------------------------------------


def spherical(h):
    return np.where(h > 1.0, 0.0, 1.0 - 1.5 * h + 0.5 * h ** 3)


def reference_loo_ok(locs, values, a, k, chunk=2000):
    """Leave-one-out ordinary kriging from the k nearest others, batched over data."""
    n = len(locs)
    z = values - np.sum(values / n)
    z = z / np.sqrt(np.sum(z * z / n))
    _, idx = cKDTree(locs).query(locs, k=k + 1)
    assert (idx[:, 0] == np.arange(n)).all()
    idx = idx[:, 1:]
    errors = np.empty(n)
    for s in range(0, n, chunk):
        y = (locs[idx[s:s + chunk]] - locs[s:s + chunk, None, :]) @ a.T             # scaled lags, (m, k, 3)
        m = len(y)
        lhs = np.ones((m, k + 1, k + 1))
        lhs[:, :k, :k] = spherical(np.linalg.norm(y[:, :, None, :] - y[:, None, :, :], axis=-1))
        lhs[:, k, k] = 0.0
        rhs = np.ones((m, k + 1))
        rhs[:, :k] = spherical(np.linalg.norm(y, axis=-1))
        w = np.linalg.solve(lhs, rhs[..., None])[..., 0]
        errors[s:s + chunk] = np.einsum("ij,ij->i", w[:, :k], z[idx[s:s + chunk]]) - z[s:s + chunk]
    return errors


def bench_cross_validation(args, n_cores):
    rng = np.random.default_rng(args.seed + 1)
    locs = rng.random((args.cv_points, 3)) * 100.0
    values = np.sin(locs[:, 0] / 15.0) + np.cos(locs[:, 1] / 9.0) + 0.3 * rng.standard_normal(args.cv_points)
    ellipsoid = kestrune.Ellipsoid(40.0, 25.0, 15.0, 30.0, 10.0, 0.0)
    covs = [kestrune.Covariance.spherical(1.0, ellipsoid)]
    k = 24
    run = lambda nt: kestrune.kfold_cross_validation_using_ok(  # noqa: E731
        locs, values, covs, 1e9, max_size=k + 1, min_partition_size=k, max_partition_size=k, n_partition_size=1,
        n_threads=nt)

    run(n_cores)  # warm-up: thread pool, page faults
    counts = thread_counts(n_cores)
    runs = {c: best_of(3, lambda: run(c)) for c in counts}
    t_ref, errors_ref = best_of(3, lambda: reference_loo_ok(locs, values, ellipsoid.matrix(), k))
    worst = max(np.abs(np.array(r[1])[:, 0] - errors_ref).max() for r in runs.values())
    assert worst < 1e-7, worst

    t1 = runs[1][0]
    print(f"(b) leave-one-out ordinary kriging of {args.cv_points} data from their {k} nearest; "
          f"largest difference to the numpy reference {worst:.1e}")
    for c in counts:
        t = runs[c][0]
        print(f"    kestrune, {c:2d} thread{'s' if c > 1 else ' '}  {t * 1000:9.1f} ms   {t1 / t:5.2f}x the 1-thread "
              f"speed ({t1 / t / c:.0%} of linear), {t_ref / t:5.1f}x the reference")
    print(f"    numpy/scipy batched reference     {t_ref * 1000:9.1f} ms")


# --- (c) the guide's omnidirectional recipe --------------------------------------------

OMNI = dict(angle_tol=90, n_lags=200, bandwidth=100, window_size=0, n_directions=1)


def numpy_omnidirectional(locs, values, upper):
    """Classical semivariance and pair count of the classes (upper[j-1], upper[j]], pairs beyond dropped."""
    d = pdist(locs)
    half_sq = 0.5 * pdist(values[:, None], "sqeuclidean")
    cls = np.searchsorted(upper, d)                      # first upper length at or beyond d
    keep = cls < len(upper)
    counts = np.bincount(cls[keep], minlength=len(upper))
    sums = np.bincount(cls[keep], weights=half_sq[keep], minlength=len(upper))
    return sums, counts


def bench_omnidirectional(skg, n, seed):
    rng = np.random.default_rng(seed)
    locs = rng.random((n, 3)) * [1000.0, 1000.0, 200.0]
    values = np.sin(locs[:, 0] / 150.0) + np.cos(locs[:, 1] / 90.0) + 0.3 * rng.standard_normal(n)
    guide = lambda: kestrune.compute_exp_variogram(locs, values, n_centers=1, **OMNI)  # noqa: E731

    v = guide()
    lags, gamma, npairs = v.get_variogram_by_direction_id(0)
    upper = np.linalg.norm(np.array(lags), axis=1)
    gamma, npairs = np.array(gamma), np.array(npairs)
    sums, counts = numpy_omnidirectional(locs, values, upper)
    assert np.array_equal(counts, npairs), "pair counts differ from numpy's"
    assert np.allclose(gamma, sums / counts, rtol=1e-12, atol=0.0), "semivariances differ from numpy's"
    if skg is not None:
        same_classes = skg.Variogram(locs, values, bin_func=upper, fit_method=None)
        found = np.array([len(c) for c in same_classes.lag_classes()])
        assert np.array_equal(found, npairs), "pair counts differ from scikit-gstat's"
        assert np.allclose(same_classes.experimental, gamma, rtol=1e-12, atol=0.0), \
            "semivariances differ from scikit-gstat's"

    t_guide, _ = best_of(5, guide)
    t_guide1, _ = best_of(5, lambda: kestrune.compute_exp_variogram(locs, values, n_centers=1, n_threads=1, **OMNI))
    t_numpy, _ = best_of(5, lambda: numpy_omnidirectional(locs, values, upper))
    # The default count beside one thread, alternately, with the CPU time each
    # takes (threads left spinning after the call included).
    side_by_side = default_beside_one(
        lambda nt: kestrune.compute_exp_variogram(locs, values, n_centers=1, n_threads=nt, **OMNI), 7)
    print(f"(c) omnidirectional variogram of {n} data ({len(upper)} classes, {npairs.sum()} pairs): "
          f"semivariances agree with numpy{' and scikit-gstat' if skg is not None else ''} to 1e-12")
    print(f"    kestrune, the guide's recipe (n_centers=1)   {t_guide * 1000:9.1f} ms   "
          f"{t_guide / t_numpy:5.2f}x the numpy loop")
    print(f"    the same on 1 thread                         {t_guide1 * 1000:9.1f} ms   "
          f"{t_guide1 / t_numpy:5.2f}x the numpy loop")
    print(f"    side by side: {describe_default_beside_one(side_by_side)} "
          f"(load average {os.getloadavg()[0]:.1f})")
    print(f"    numpy pdist, searchsorted and bincount       {t_numpy * 1000:9.1f} ms")
    if skg is not None:
        skg.Variogram(locs, values, n_lags=200)          # warm-up: numba compiles on the first call
        t_same, _ = best_of(5, lambda: skg.Variogram(locs, values, bin_func=upper, fit_method=None).experimental)
        t_usual, _ = best_of(5, lambda: skg.Variogram(locs, values, n_lags=200))
        print(f"    scikit-gstat, the same classes, no fit       {t_same * 1000:9.1f} ms")
        print(f"    scikit-gstat Variogram(n_lags=200) with fit  {t_usual * 1000:9.1f} ms")
    if n <= 500:
        t_every, every = timed(lambda: kestrune.compute_exp_variogram(locs, values, n_centers=-1, **OMNI))
        assert np.allclose(every.get_variogram_by_direction_id(0)[1], gamma, rtol=1e-9, atol=0.0)
        print(f"    every datum a centre (n_centers=-1)          {t_every * 1000:9.1f} ms   "
              f"{t_every / t_numpy:5.0f}x the numpy loop (each pair counted {n} times)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vario-points", type=int, default=5_000)
    parser.add_argument("--cv-points", type=int, default=20_000)
    parser.add_argument("--seed", type=int, default=1234)
    parser.add_argument("--skip-gstools", action="store_true", help="leave out the comparison with GSTools (a)")
    parser.add_argument("--skip-skgstat", action="store_true", help="leave out scikit-gstat in (c)")
    parser.add_argument("--omni-points", type=int, nargs="+", default=[400, 2_000])
    args = parser.parse_args()

    n_cores = kestrune.check_n_threads(0)
    print(f"{n_cores} cores, load average {os.getloadavg()[0]:.1f} before the run")
    if not args.skip_gstools:
        import gstools as gs

        bench_variogram(gs, args, n_cores)
    bench_cross_validation(args, n_cores)
    skg = None
    if not args.skip_skgstat:
        import skgstat as skg
    for n in args.omni_points:
        bench_omnidirectional(skg, n, args.seed + 2)


if __name__ == "__main__":
    main()
