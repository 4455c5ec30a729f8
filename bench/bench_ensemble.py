"""Ensembles of local models: kestrune against the Python loop over the members, same run.

20 local models (one anisotropic spherical structure each, ranges and angles
drawn at random, centres spread over the box), 20,000 data scattered in a
1000 x 1000 x 200 box, 20,000 targets, the 32 nearest data in the scaled space
of a search ellipsoid, the 4 nearest models blended at each target.

Estimation:
- kestrune: `ensemble_estimation`, at 1 thread and at all cores.
- (a) the loop a user writes without it: `compute_ordinary_kriging` of every
  target with every member (all cores), then the blend in numpy over each
  target's 4 nearest models (a scipy k-d tree over the scaled centres).
- (b) the same loop restricted to the targets each member serves.
Simulation (`SimulatorFactory.TBSIM`, 200 lines per member):
- `unconditional_ensemble_simulation` against the members made one by one by
  the factory with the seeds of mt19937(seed), each evaluated by `simulate`
  over the targets (all cores), blended in numpy;
- `ensemble_simulation` against the same members evaluated at the data and
  the targets, the residuals of the standardised data estimated as in (a)
  with `compute_simple_kriging` (mean 0), blended in numpy.

GSTools conditions fields on one global model, not on a blend of local ones:
not the same job, so it is not timed here. Every pair must agree before its
times mean anything.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_ensemble.py
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # numpy's BLAS, before numpy loads it

import argparse  # noqa: E402

import numpy as np  # noqa: E402
from scipy.spatial import cKDTree  # noqa: E402

import kestrune  # noqa: E402
from timing import timed  # noqa: E402

POWER, MAX_WEIGHT, SEED = 2.0, 0.5, 4321


def best_of(n, fn):
    runs = [timed(fn) for _ in range(n)]
    return min(runs, key=lambda r: r[0])


def member_seeds(seed, n):
    """The raw draws of mt19937(seed), as the int32 seeds with the same bits."""
    raw = np.random.RandomState(seed).randint(0, 2**32, size=n, dtype=np.uint64).astype(np.int64)
    return [int(x - 2**32) if x >= 2**31 else int(x) for x in raw]


class Blend:
    """The ensemble estimation blend in numpy: each target's nearest models, weights (1 / (distance x error))^2."""

    def __init__(self, centers, errors, search, targets, n_models):
        a = search.matrix()
        _, self.nearest = cKDTree(centers @ a.T).query(targets @ a.T, k=n_models)
        v = np.linalg.norm(centers[self.nearest] - targets[:, None, :], axis=-1) * errors[self.nearest]
        assert (v > 1e-20).all()  # no target on a centre: the coincident share never enters
        w = (1.0 / v) ** 2
        self.weights = w / w.sum(axis=1, keepdims=True)

    def __call__(self, estimates):
        """estimates[i, j]: target i by its j-th nearest model."""
        return np.sum(self.weights * estimates, axis=1)


def loop_all(blend, targets, data, values, models, nb, k, krige):
    """(a): every member at every target, then each target's nearest picked out."""
    every = np.array([krige(targets, data, values, covs, nb, k) for covs in models]).T
    return blend(np.take_along_axis(every, blend.nearest, axis=1))


def loop_served(blend, targets, data, values, models, nb, k, krige):
    """(b): each member only at the targets among whose nearest models it is."""
    estimates = np.empty(blend.nearest.shape)
    for c, covs in enumerate(models):
        rows, slots = np.nonzero(blend.nearest == c)
        if len(rows):
            estimates[rows, slots] = krige(targets[rows], data, values, covs, nb, k)
    return blend(estimates)


def sim_weights(points, centers, errors):
    """Square roots of the normalised weights of every model: the simulation blend."""
    w = (1.0 / (np.linalg.norm(points[:, None, :] - centers[None], axis=-1) * errors)) ** 2
    return np.sqrt(w / w.sum(axis=1, keepdims=True))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", type=int, default=20_000)
    parser.add_argument("--targets", type=int, default=20_000)
    parser.add_argument("--models", type=int, default=20)
    parser.add_argument("--k", type=int, default=32)
    parser.add_argument("--max-cov-neis", type=int, default=4)
    parser.add_argument("--lines", type=int, default=200)
    parser.add_argument("--seed", type=int, default=97)
    args = parser.parse_args()

    rng = np.random.default_rng(args.seed)
    box = np.array([1000.0, 1000.0, 200.0])
    data = rng.random((args.data, 3)) * box
    values = np.sin(data[:, 0] / 150.0) + np.cos(data[:, 1] / 90.0) + 0.3 * rng.standard_normal(args.data)
    targets = rng.random((args.targets, 3)) * box
    centers = rng.random((args.models, 3)) * box
    errors = rng.uniform(0.5, 1.5, args.models)
    models = [[kestrune.Covariance.spherical(1.0, kestrune.Ellipsoid(
        rng.uniform(150, 400), rng.uniform(60, 150), rng.uniform(20, 60), rng.uniform(0, 180), rng.uniform(-15, 15),
        0.0))] for _ in range(args.models)]
    local = kestrune.LocalCovariances(list(centers), models, list(errors))
    search = kestrune.Ellipsoid(300.0, 150.0, 50.0, 30.0, 10.0, 0.0)
    nb = kestrune.Neighborhood(data, search)
    n_cores = kestrune.check_n_threads(0)
    load = os.getloadavg()[0]  # other work on the machine skews every figure
    blend = Blend(centers, errors, search, targets, args.max_cov_neis)

    # --- Estimation --------------------------------------------------------------------
    ensemble = lambda nt: np.array(kestrune.ensemble_estimation(  # noqa: E731
        targets, data, values, local, search, args.k, -1, args.max_cov_neis, -1, POWER, MAX_WEIGHT,
        n_threads=nt, data_nei=nb))
    ok = lambda t, d, v, covs, nbh, k: kestrune.compute_ordinary_kriging(t, d, v, covs, nbh, k)[0]  # noqa: E731
    ensemble(n_cores)  # warm-up: thread pool, page faults
    t_e1, est1 = best_of(1, lambda: ensemble(1))
    t_en, est_n = best_of(3, lambda: ensemble(n_cores))
    t_a, est_a = timed(lambda: loop_all(blend, targets, data, values, models, nb, args.k, ok))
    t_b, est_b = best_of(2, lambda: loop_served(blend, targets, data, values, models, nb, args.k, ok))
    err_est = max(np.abs(est1 - est_a).max(), np.abs(est1 - est_b).max(), np.abs(est1 - est_n).max())
    assert err_est < 1e-8, err_est

    # --- Simulation -----------------------------------------------------------------------
    corners = np.array([[x, y, z] for x in (0.0, box[0]) for y in (0.0, box[1]) for z in (0.0, box[2])])
    factory = kestrune.SimulatorFactory.TBSIM(corners, args.lines)
    members = lambda: [factory(covs, s) for covs, s in zip(models, member_seeds(SEED, args.models))]  # noqa: E731
    g_targets, g_data = sim_weights(targets, centers, errors), sim_weights(data, centers, errors)

    def loop_unconditional():
        return np.sum(g_targets * np.array([m.simulate(targets) for m in members()]).T, axis=1)

    t_u, uncond = best_of(2, lambda: np.array(kestrune.unconditional_ensemble_simulation(
        targets, local, factory, MAX_WEIGHT, POWER, SEED, 0)))
    t_ul, uncond_loop = best_of(2, loop_unconditional)
    err_u = np.abs(uncond - uncond_loop).max()
    assert err_u < 1e-9, err_u

    z = (values - values.mean()) / values.std()
    sk = lambda t, d, v, covs, nbh, k: kestrune.compute_simple_kriging(t, d, v, covs, 0.0, nbh, k)[0]  # noqa: E731

    def loop_conditional():
        sims = members()
        at_data = np.sum(g_data * np.array([m.simulate(data) for m in sims]).T, axis=1)
        at_targets = np.sum(g_targets * np.array([m.simulate(targets) for m in sims]).T, axis=1)
        return at_targets + loop_all(blend, targets, data, z - at_data, models, nb, args.k, sk)

    t_c, cond = best_of(2, lambda: np.array(kestrune.ensemble_simulation(
        targets, data, values, local, search, factory, args.k, -1, args.max_cov_neis, -1, POWER, MAX_WEIGHT, SEED)))
    t_cl, cond_loop = timed(loop_conditional)
    err_c = np.abs(cond - cond_loop).max()
    assert err_c < 1e-8, err_c

    print(f"{args.data} data, {args.targets} targets, {args.models} spherical models with anisotropy, {args.k} "
          f"neighbours, {args.max_cov_neis} models per target; {n_cores} cores, load average {load:.1f} before the run")
    print(f"largest difference to kestrune: estimation {err_est:.1e}, unconditional {err_u:.1e}, "
          f"conditional {err_c:.1e}")
    print(f"{'estimation':46s}{'seconds':>9s}{'targets/s':>11s}")
    rows = [("kestrune ensemble_estimation, 1 thread", t_e1),
            (f"kestrune ensemble_estimation, {n_cores} threads", t_en),
            ("(a) loop over members, all targets", t_a), ("(b) loop over members, served targets", t_b)]
    for name, t in rows:
        print(f"{name:46s}{t:9.3f}{args.targets / t:11.0f}")
    print(f"kestrune at {n_cores} threads: {t_a / t_en:.1f}x (a), {t_b / t_en:.1f}x (b)")
    print(f"{'simulation (TBSIM members, ' + str(args.lines) + ' lines)':46s}{'seconds':>9s}")
    for name, t in (("kestrune unconditional_ensemble_simulation", t_u), ("loop over member simulators", t_ul),
                    ("kestrune ensemble_simulation", t_c), ("loop over members, (a) for the residuals", t_cl)):
        print(f"{name:46s}{t:9.3f}")
    print(f"kestrune: unconditional {t_ul / t_u:.2f}x the loop, conditional {t_cl / t_c:.1f}x the loop")


if __name__ == "__main__":
    main()
