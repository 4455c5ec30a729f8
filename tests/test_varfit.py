"""The least-squares covariance fits (variogram points, k-fold ellipsoid)
against scipy.optimize.least_squares on the same residuals written out in
numpy: both must reach the same optimum. Costs are compared through one
numpy cost function, the library's model read back from its result."""
import math

import numpy as np
import pytest
from scipy.optimize import least_squares, minimize_scalar

import kestrune as k
from oracles import KERNELS, Stream, ellipsoid_matrix


def soft(r):
    return np.where(np.abs(r) <= 1.0, r, np.sign(r) * (2.0 * np.sqrt(np.abs(r)) - 1.0))


def radian_matrix(r1, r2, r3, a1, a2, a3):
    """The fits' anisotropy matrix: the Ellipsoid's, its three angles given in radians as they stand."""
    return ellipsoid_matrix(r1, r2, r3, 90.0 - math.degrees(a1), -math.degrees(a2), math.degrees(a3))


def regularization(ranges, sill, refs, w):
    a = (np.asarray(ranges, float) - refs) / refs
    return list(np.where(a < 0, w / (a * a + 1.0), w * (a * a + 1.0))) + [w * 0.001 * (sill - 1.0) ** 2]


def half_squares(res, scale=0.0):
    res = np.asarray(res, float)
    if scale >= 1e-10:
        return 0.5 * np.sum(scale ** 2 * np.log1p(res ** 2 / scale ** 2))
    return 0.5 * np.sum(res ** 2)


# --- Variogram points ---------------------------------------------------------

class Varfit:
    """The fit's blocks written out: weights, normalised semivariances and residuals of a parameter vector."""

    def __init__(self, lags, gamma, weight, n, kernel, maxs, total_sill, b, threshold, loss, reg):
        lags, gamma, weight = (np.asarray(a, float) for a in (lags, gamma, weight))
        usable = np.isfinite(lags).all(axis=1) & np.isfinite(gamma) & np.isfinite(weight)
        lags, gamma, weight = lags[usable], gamma[usable], weight[usable]
        longest = np.linalg.norm(maxs)
        w = (1.0 / (np.linalg.norm(lags, axis=1) / (longest / 3.0) + 1e-4)) ** b * weight
        total = w.sum()
        w[gamma > total_sill * threshold] = 0.0
        block = len(lags) * (w / total)
        keep = block >= 1e-30
        self.lags, self.gamma, self.block = lags[keep], gamma[keep] / total_sill, block[keep]
        self.n, self.kernel, self.maxs, self.loss, self.reg = n, KERNELS[kernel], np.asarray(maxs, float), loss, reg

    def data_residuals(self, shares, matrices, nugget_share):
        c = sum(s * self.kernel(np.linalg.norm(self.lags @ m.T, axis=1)) for s, m in zip(shares, matrices))
        c = c + nugget_share * (np.linalg.norm(self.lags, axis=1) < 1e-10)
        return self.block * soft(2.0 * (1.0 - c - self.gamma))

    def residuals(self, x):
        structures = [x[7 * s:7 * s + 7] for s in range(self.n)]
        total = sum(s[0] for s in structures) + x[-1]
        data = self.data_residuals([s[0] / total for s in structures], [radian_matrix(*s[1:]) for s in structures],
                                   x[-1] / total)
        reg = []
        for s in structures:
            reg += regularization(s[1:4], s[0], self.maxs, self.reg / self.n) if self.reg > 0 else []
        return data, np.array(reg)

    def cost(self, x):
        data, reg = self.residuals(x)
        return half_squares(data, self.loss) + half_squares(reg)

    def cost_of_model(self, covs, total_sill):
        """The cost of a returned model; with one structure its raw sill is the one that best meets the pull to 1."""
        structures = [c for c in covs if c.type() != "nugget"]
        nugget = sum(c.sill() for c in covs if c.type() == "nugget")
        data = self.data_residuals([c.sill() / total_sill for c in structures],
                                   [np.array(c.ellipsoid().matrix()) for c in structures], nugget / total_sill)
        cost = half_squares(data, self.loss)
        if self.reg > 0:
            (c,) = structures
            info = c.ellipsoid().info()
            raw_sill = min(1.0, c.sill() / nugget) if nugget > 0 else 1.0
            cost += half_squares(regularization([info.r1(), info.r2(), info.r3()], raw_sill, self.maxs, self.reg))
        return cost


def scipy_varfit(fit, n, mins, maxs, fixed=()):
    """scipy's trust region on the residuals written out, from the fit's start: every sill and the nugget 1 / n."""
    x0 = np.concatenate([np.r_[1.0 / n, (np.add(mins, maxs)) / 2.0, 0, 0, 0] for _ in range(n)] + [[1.0 / n]])
    lo = np.concatenate([np.r_[1e-4, mins, -np.inf, -np.inf, -np.inf] for _ in range(n)] + [[1e-4]])
    hi = np.concatenate([np.r_[1.0, maxs, np.inf, np.inf, np.inf] for _ in range(n)] + [[1.0]])
    free = np.ones(len(x0), bool)
    free[list(fixed)] = False

    def full(z):
        x = x0.copy()
        x[free] = z
        return x

    def res(z):
        data, reg = fit.residuals(full(z))
        return np.concatenate([data, reg])

    loss = ("cauchy", fit.loss) if fit.loss >= 1e-10 else ("linear", 1.0)
    out = least_squares(res, x0[free], bounds=(lo[free], hi[free]), loss=loss[0], f_scale=loss[1], x_scale="jac",
                        ftol=1e-12, xtol=1e-12, gtol=1e-12, max_nfev=5000)
    return full(out.x)


def synthetic_points(seed, model, nugget, n_points=250, noise=0.02):
    """Lags around the origin with the model's variogram plus noise, and pair counts as weights."""
    rng = np.random.default_rng(seed)
    lags = rng.normal(size=(n_points, 3)) * [12.0, 8.0, 3.0]
    c = sum(s * KERNELS[kind](np.linalg.norm(lags @ ellipsoid_matrix(*e).T, axis=1)) for kind, s, e in model)
    gamma = nugget + sum(s for _, s, _ in model) - c + noise * rng.normal(size=n_points)
    return lags, gamma, rng.integers(1, 60, size=n_points).astype(float)


CASES = {
    "spherical, b 0": (1, "spherical", [("spherical", 0.8, (20.0, 10.0, 5.0, 60.0, 0.0, 0.0))], 0.2,
                       dict(b=0.0, cauchy_loss=0.0, regularization_const=0.0, threshold=10.0), ()),
    # Two structures of one kernel: several local optima (see the test).
    "two gaussian, b 1, cut": (2, "gaussian", [("gaussian", 0.5, (25.0, 12.0, 4.0, 30.0, 10.0, 0.0)),
                                               ("gaussian", 0.3, (6.0, 6.0, 2.0, 90.0, 0.0, 0.0))], 0.2,
                               dict(b=1.0, cauchy_loss=0.0, regularization_const=0.0, threshold=0.9), ()),
    "cauchy loss": (1, "exponential", [("exponential", 0.7, (18.0, 9.0, 4.0, 120.0, 0.0, 0.0))], 0.3,
                    dict(b=0.5, cauchy_loss=0.5, regularization_const=0.0, threshold=10.0), ()),
    "regularised": (1, "spherical", [("spherical", 0.9, (15.0, 9.0, 6.0, 45.0, 0.0, 0.0))], 0.1,
                    dict(b=0.0, cauchy_loss=0.0, regularization_const=0.05, threshold=10.0), ()),
    "third range held": (1, "spherical", [("spherical", 0.8, (20.0, 10.0, 5.0, 60.0, 0.0, 0.0))], 0.2,
                         dict(b=0.0, cauchy_loss=0.0, regularization_const=0.0, threshold=10.0), (3,)),
}


@pytest.mark.parametrize("case", CASES.values(), ids=list(CASES))
def test_varfit_reaches_the_least_squares_optimum(case):
    n, kernel, model, nugget, opts, fixed = case
    lags, gamma, weight = synthetic_points(3, model, nugget)
    total_sill = 1.7
    gamma = gamma * total_sill
    mins, maxs = np.array([1.0, 1.0, 1.0]), np.array([40.0, 40.0, 40.0])
    if fixed:
        mins[2] = maxs[2] = 5.0
    covs = k.extract_covariance_from_varmap(list(lags), list(gamma), list(weight), n, kernel, *mins, *maxs, total_sill,
                                            500, opts["b"], opts["cauchy_loss"], opts["regularization_const"],
                                            opts["threshold"], 1, n_threads=2, debug=False)
    fit = Varfit(lags, gamma, weight, n, kernel, maxs, total_sill, opts["b"], opts["threshold"],
                 opts["cauchy_loss"], opts["regularization_const"])
    if opts["threshold"] < 5:
        assert len(fit.lags) < len(lags)  # the threshold left points out
    ours = fit.cost_of_model(covs, total_sill)
    if n == 1:
        reference = fit.cost(scipy_varfit(fit, n, mins, maxs, fixed))
        assert ours <= reference * 1.02 + 1e-9
        assert ours == pytest.approx(reference, rel=0.02, abs=1e-9)
    else:
        # Every structure starts alike, and only rounding tells them apart:
        # which optimum a fit reaches (ours or scipy's) turns on the last bits
        # of the data, which another BLAS makes otherwise (one ulp in three
        # values moves ours between costs 0.097 and 0.19 here). Whichever it
        # is, the second structure must earn its place: below the optimum of
        # one structure (0.27 here).
        one = Varfit(lags, gamma, weight, 1, kernel, maxs, total_sill, opts["b"], opts["threshold"],
                     opts["cauchy_loss"], opts["regularization_const"])
        assert ours < one.cost(scipy_varfit(one, 1, mins, maxs, fixed))
    assert [c.type() for c in covs] == [kernel] * n + ["nugget"]
    assert sum(c.sill() for c in covs) == pytest.approx(total_sill, rel=1e-12)
    if fixed:
        info = covs[0].ellipsoid().info()
        assert min(abs(r - 5.0) for r in (info.r1(), info.r2(), info.r3())) < 1e-9


@pytest.mark.parametrize("kernel, seed", [("spherical", 2), ("exponential", 12), ("gaussian", 8)])
def test_varfit_recovers_an_anisotropic_model_with_nugget(kernel, seed):
    # Sets on which a start with the nugget on its floor threw the sill onto
    # its own floor in the first step and ended on a needle-shaped structure
    # (one range at its maximum, two at their minimum) at 100 times the cost.
    truth = (30.0, 14.0, 6.0, 56.0, -6.0, 0.0)
    lags, gamma, weight = synthetic_points(seed, [(kernel, 0.85, truth)], 0.15, n_points=200, noise=0.03)
    mins, maxs = np.ones(3), np.full(3, 60.0)
    covs = k.extract_covariance_from_varmap(list(lags), list(gamma), list(weight), 1, kernel, *mins, *maxs, 1.0, 200,
                                            0.5, 0.0, 0.0, 10.0, 0, n_threads=1, debug=False)
    fit = Varfit(lags, gamma, weight, 1, kernel, maxs, 1.0, 0.5, 10.0, 0.0, 0.0)
    assert fit.cost_of_model(covs, 1.0) == pytest.approx(fit.cost(scipy_varfit(fit, 1, mins, maxs)), rel=0.02)
    # The optimum is the generating model, up to the noise.
    structure, nugget = covs
    assert nugget.sill() == pytest.approx(0.15, abs=0.05)
    np.testing.assert_allclose(sorted_ranges(structure.ellipsoid()), truth[:3], rtol=0.15)


def test_points_that_cannot_be_fitted_are_missing_and_seed_plays_no_part():
    model = [("spherical", 0.8, (20.0, 10.0, 5.0, 60.0, 0.0, 0.0))]
    lags, gamma, weight = synthetic_points(5, model, 0.2, n_points=120)
    args = (1, "spherical", 1.0, 1.0, 1.0, 40.0, 40.0, 40.0, 1.0, 300, 1.0, 0.0, 0.0, 10.0)
    clean = k.extract_covariance_from_varmap(list(lags), list(gamma), list(weight), *args, 1, n_threads=1,
                                             debug=False)
    bad_lags = np.vstack([lags, [[np.nan, 1.0, 1.0], [1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]])
    bad_gamma = np.append(gamma, [0.5, np.inf, 0.5])
    bad_weight = np.append(weight, [1.0, 1.0, np.nan])
    dirty = k.extract_covariance_from_varmap(list(bad_lags), list(bad_gamma), list(bad_weight), *args, 99,
                                             n_threads=1, debug=False)
    for a, b in zip(clean, dirty):
        assert (a.type(), a.sill()) == (b.type(), b.sill())
        np.testing.assert_array_equal(np.array(a.ellipsoid().matrix()), np.array(b.ellipsoid().matrix()))


def test_a_fit_is_the_same_at_every_thread_count_and_in_every_run():
    # Two structures over 4,000 points: blocks enough to share out over
    # threads. The solver adds them in block order at every thread count.
    lags, gamma, weight = synthetic_points(6, [("gaussian", 0.5, (25.0, 12.0, 4.0, 30.0, 10.0, 0.0)),
                                               ("gaussian", 0.3, (6.0, 6.0, 2.0, 90.0, 0.0, 0.0))], 0.2,
                                           n_points=4000)

    def fit(n_threads):
        covs = k.extract_covariance_from_varmap(list(lags), list(gamma), list(weight), 2, "gaussian", 1.0, 1.0, 1.0,
                                                40.0, 40.0, 40.0, 1.0, 200, 1.0, 0.0, 0.0, 10.0, 0,
                                                n_threads=n_threads, debug=False)
        return [(c.sill(), np.array(c.ellipsoid().matrix()).tolist()) for c in covs]

    one_thread = fit(1)
    for n_threads in (2, 4, 4, 0, 0):
        assert fit(n_threads) == one_thread, f"n_threads={n_threads}"


def fit_of_a_worker():
    """The library's workers call a Python error function that fits variogram points asking for every thread.
    Ceres' threads add their partial sums in no fixed order, so a fit inside a parallel region keeps to one
    thread: the one-thread fit's result, bit for bit. Run in a child interpreter: a fault in the lock order
    would hang."""
    # Enough points for many residual blocks, which the solver's threads share out.
    lags, gamma, weight = synthetic_points(4, [("spherical", 0.8, (20.0, 10.0, 5.0, 60.0, 0.0, 0.0))], 0.2,
                                           n_points=3000)

    def fit(n_threads):
        covs = k.extract_covariance_from_varmap(list(lags), list(gamma), list(weight), 1, "spherical", 1.0, 1.0,
                                                1.0, 40.0, 40.0, 40.0, 1.0, 200, 0.5, 0.0, 0.0, 10.0, 0,
                                                n_threads=n_threads, debug=False)
        return [(c.sill(), np.array(c.ellipsoid().matrix()).tolist()) for c in covs]

    one_thread = fit(1)
    on_workers = []

    def error(model, n_threads):
        if n_threads == 1:  # a worker's call (the first call, on the calling thread, asks for the loop's count)
            on_workers.append(fit(0))
        return 1.0

    candidates = [[k.Covariance.spherical(1.0, k.Ellipsoid(r, 5.0, 2.0, 0.0, 0.0, 0.0))] for r in (4.0, 8.0, 12.0)]
    k.optimize_covariance(candidates, k.CovarianceErrorFunction.Custom(error), 3, 3, 3)
    assert len(on_workers) >= 3
    for result in on_workers:
        assert result == one_thread


def test_a_fit_called_from_a_worker_keeps_to_one_thread(run_python):
    run_python("import test_varfit as t; t.fit_of_a_worker()", timeout=300)


def varfit_call(**changes):
    args = dict(lags=[np.array([1.0, 0.0, 0.0]), np.array([0.0, 2.0, 0.0])], variogram=[0.5, 0.8], weight=[1.0, 1.0],
                n_structures=1, cov_kernel="spherical", min_r1=1.0, min_r2=1.0, min_r3=1.0, max_r1=10.0, max_r2=10.0,
                max_r3=10.0, total_sill=1.0, n_iterations=50, b=0.0, cauchy_loss=0.0, regularization_const=0.0,
                threshold=10.0, seed=0, n_threads=1, debug=False)
    args.update(changes)
    return k.extract_covariance_from_varmap(**args)


@pytest.mark.parametrize("changes", [
    dict(variogram=[0.5]), dict(weight=[1.0, 1.0, 1.0]), dict(n_structures=0), dict(total_sill=0.0),
    dict(total_sill=-2.0), dict(total_sill=math.nan), dict(max_r2=0.0), dict(max_r1=-5.0), dict(min_r3=11.0),
    dict(min_r1=math.nan), dict(weight=[0.0, 0.0]), dict(threshold=0.1), dict(lags=[], variogram=[], weight=[]),
], ids=["short variogram", "long weight", "no structure", "zero sill", "negative sill", "NaN sill",
        "zero max range", "negative max range", "min above max", "NaN min", "no weight", "all cut", "no point"])
def test_varfit_refusals(changes):
    with pytest.raises(ValueError):
        varfit_call(**changes)


def test_varfit_without_points_fits_the_regularisation_alone():
    covs = varfit_call(lags=[], variogram=[], weight=[], regularization_const=1.0, min_r1=0.5, min_r2=0.25,
                       min_r3=2.0)
    np.testing.assert_allclose(sorted_ranges(covs[0].ellipsoid()), [2.0, 0.5, 0.25], rtol=1e-6)


def test_varfit_debug_writes_progress_and_report(run_python):
    out = run_python("import kestrune as k, numpy as np\n"
                     "k.extract_covariance_from_varmap([np.array([1.0, 0, 0]), np.array([0, 3.0, 0])], [0.4, 0.9],"
                     " [1.0, 1.0], 1, 'spherical', 1, 1, 1, 10, 10, 10, 1.0, 20, 0.0, 0.0, 0.0, 10.0, 0)")
    assert "iter" in out.stdout and "cost" in out.stdout
    assert "Solver Summary" in out.stderr and out.stderr.endswith("\n\n")


# --- K-fold ellipsoid ---------------------------------------------------------

def kfold_blocks(folds, min_p, max_p, n_parts, seed):
    """Partitions replayed draw by draw: size draw, fallback, shuffle; standardised values."""
    values = np.concatenate([np.asarray(v, float) for _, v in folds]) if folds else np.zeros(0)
    mean = values.mean() if len(values) else 0.0
    sd = values.std() if len(values) else 1.0
    stream, blocks = Stream(seed), []
    for locs, vals in folds:
        locs, z = np.asarray(locs, float), (np.asarray(vals, float) - mean) / sd
        n = len(locs)
        for _ in range(n_parts):
            p = min_p + stream.draw() % (max_p - min_p)
            if p > n:
                p = n - 2
            order = list(range(n))
            stream.shuffle(order)
            if p < n:
                blocks.append((locs[order[:p]], z[order[:p]], locs[order[p:]], z[order[p:]]))
    return blocks


def kfold_residuals(sill, m, blocks, kernel):
    res = []
    for dl, dv, tl, tv in blocks:
        h = tl[:, None, :] - dl[None, :, :]
        c = sill * KERNELS[kernel](np.linalg.norm(h @ m.T, axis=-1))
        w = np.where(np.linalg.norm(h, axis=-1) < 1e-8, 0.0, 1.0 / np.maximum(1.0 - c, 1e-10) ** 3)
        total = w.sum(axis=1)
        with np.errstate(invalid="ignore", divide="ignore"):
            r = np.where(total < 1e-8, 0.0, soft(2.0 * ((w * dv).sum(axis=1) / total - tv)))
        res += list(r) + [float(soft(2.0 * r.sum() / len(tv)))]
    return np.array(res)


@pytest.fixture(scope="module")
def field_folds():
    """Folds of a smooth anisotropic field (random cosines, turned by 60 degrees) with noise."""
    rng = np.random.default_rng(8)
    locs = rng.random((500, 3)) * [100.0, 100.0, 10.0]
    waves = rng.normal(size=(30, 3)) * [1 / 25.0, 1 / 8.0, 1 / 4.0]
    c, s = math.cos(math.radians(60.0)), math.sin(math.radians(60.0))
    turn = np.array([[c, s, 0.0], [-s, c, 0.0], [0.0, 0.0, 1.0]])
    phase = rng.random(30) * 2 * np.pi
    values = np.cos(locs @ turn.T @ waves.T + phase).sum(axis=1) / math.sqrt(15) + 0.3 * rng.normal(size=500)
    return k.create_folds(list(locs), list(values), 35.0, 50, 5, 3)


@pytest.mark.parametrize("kernel, cauchy", [("gaussian", 0.0), ("spherical", 0.0), ("exponential", 2.0)])
def test_kfold_fit_reaches_the_least_squares_optimum(field_folds, kernel, cauchy):
    maxs = np.array([80.0, 50.0, 20.0])
    e = k.optimize_ellipsoid_using_kfold(field_folds, kernel, *maxs, cauchy_loss=cauchy, min_partition_size=10,
                                         max_partition_size=20, n_partitions=3, n_iterations=300, seed=5,
                                         n_threads=2)
    blocks = kfold_blocks(field_folds, 10, 20, 3, 5)
    assert len(blocks) == 15

    def cost(sill, m):
        res = kfold_residuals(sill, m, blocks, kernel)
        if cauchy < 1e-10:
            return half_squares(res)
        ends = np.cumsum([len(b[2]) + 1 for b in blocks])
        return sum(half_squares(part, cauchy) for part in np.split(res, ends[:-1]))

    x0 = np.r_[1.0, maxs / 2.0, 0.0, 0.0, 0.0]
    ref = least_squares(lambda x: kfold_residuals(x[0], radian_matrix(*x[1:]), blocks, kernel), x0,
                        bounds=(np.r_[1e-4, 0.001 * maxs, [-np.inf] * 3], np.r_[1.0001, maxs, [np.inf] * 3]),
                        loss="cauchy" if cauchy else "linear", f_scale=cauchy or 1.0, x_scale="jac", ftol=1e-12,
                        xtol=1e-12, gtol=1e-12, max_nfev=3000)
    reference = cost(ref.x[0], radian_matrix(*ref.x[1:]))
    # The result carries no sill: ours is the best cost over the sill for the fitted ellipsoid.
    m = np.array(e.matrix())
    ours = minimize_scalar(lambda s: cost(s, m), bounds=(1e-4, 1.0001), method="bounded",
                           options=dict(xatol=1e-10)).fun
    assert ours == pytest.approx(reference, rel=0.02)


def test_kfold_fit_repeats_for_a_seed(field_folds):
    run = [k.optimize_ellipsoid_using_kfold(field_folds, "gaussian", 80, 50, 20, n_partitions=2, n_iterations=50,
                                            seed=s, n_threads=1) for s in (4, 4, 5)]
    np.testing.assert_array_equal(np.array(run[0].matrix()), np.array(run[1].matrix()))
    assert not np.array_equal(np.array(run[0].matrix()), np.array(run[2].matrix()))


def sorted_ranges(e):
    info = e.info()
    return [info.r1(), info.r2(), info.r3()]


def test_the_regularisation_alone_pulls_every_range_to_its_floor():
    e = k.optimize_ellipsoid_using_kfold([], "spherical", 50.0, 20.0, 8.0, regularization_const=0.3, n_threads=1)
    np.testing.assert_allclose(sorted_ranges(e), [0.05, 0.02, 0.008], rtol=1e-6)


def test_a_partition_of_the_whole_fold_adds_no_block():
    # Samples of 5 from folds of 5 points leave nothing to estimate: only the
    # regularisation remains, and alone it gives an error.
    rng = np.random.default_rng(1)
    folds = [(list(rng.random((5, 3)) * 10), list(rng.normal(size=5))) for _ in range(3)]
    e = k.optimize_ellipsoid_using_kfold(folds, "spherical", 50.0, 20.0, 8.0, regularization_const=0.3,
                                         min_partition_size=5, max_partition_size=6, n_threads=1)
    np.testing.assert_allclose(sorted_ranges(e), [0.05, 0.02, 0.008], rtol=1e-6)
    with pytest.raises(ValueError, match="nothing to fit"):
        k.optimize_ellipsoid_using_kfold(folds, "spherical", 50.0, 20.0, 8.0, min_partition_size=5,
                                         max_partition_size=6)


def test_a_fold_of_two_points_gives_an_empty_sample():
    # Drawn sizes above 2 fall back to 0: both targets and the mean are 0,
    # so only the regularisation moves the ranges.
    folds = [([np.zeros(3), np.ones(3)], [0.0, 1.0])]
    e = k.optimize_ellipsoid_using_kfold(folds, "spherical", 50.0, 20.0, 8.0, regularization_const=0.3,
                                         min_partition_size=3, max_partition_size=9, n_threads=1)
    np.testing.assert_allclose(sorted_ranges(e), [0.05, 0.02, 0.008], rtol=1e-6)


def kfold_call(folds=None, **changes):
    args = dict(cov_type="spherical", r1_max=50.0, r2_max=20.0, r3_max=8.0, min_partition_size=2,
                max_partition_size=4, n_partitions=2, n_threads=1)
    args.update(changes)
    if folds is None:
        rng = np.random.default_rng(0)
        folds = [(list(rng.random((8, 3)) * 10), list(rng.normal(size=8)))]
    return k.optimize_ellipsoid_using_kfold(folds, **args)


@pytest.mark.parametrize("folds, changes", [
    (None, dict(min_partition_size=-1)),
    (None, dict(min_partition_size=4, max_partition_size=4)),
    (None, dict(min_partition_size=5, max_partition_size=4)),
    (None, dict(r2_max=0.0)),
    (None, dict(r3_max=-1.0)),
    ([([np.zeros(3)], [1.0])], dict()),                               # one point, sample of 2 or 3
    ([([np.zeros(3), np.ones(3)], [1.0])], dict()),                   # unequal fold lists
    ([([np.zeros(3), np.ones(3), 2 * np.ones(3)], [1.0] * 3)], dict()),   # constant values
    ([([np.zeros(3), np.ones(3), 2 * np.ones(3)], [1.0, np.nan, 2.0])], dict()),
    ([], dict()),                                                     # nothing to fit
], ids=["negative min", "min equals max", "min above max", "zero max range", "negative max range", "fold too small",
        "unequal fold", "constant values", "NaN value", "no folds, no regularisation"])
def test_kfold_refusals(folds, changes):
    with pytest.raises(ValueError):
        kfold_call(folds, **changes)


def test_kfold_debug_writes_progress_and_report(run_python):
    out = run_python("import kestrune as k\n"
                     "k.optimize_ellipsoid_using_kfold([], 'spherical', 5, 5, 5, regularization_const=1.0, debug=True)")
    assert "iter" in out.stdout
    assert "Solver Summary" in out.stderr and out.stderr.endswith("\n\n")


def test_lbfgs_parameters_take_their_keywords_and_hide_their_fields():
    p = k.EllipsoidLBFGSParameters()
    k.EllipsoidLBFGSParameters(regularization_const=2, cauchy_loss=0.5, min_partition_size=3, max_partition_size=9,
                               n_partitions=2, n_iterations=10, seed=1, n_threads=1, debug=True)
    with pytest.raises(AttributeError):
        p.seed
    with pytest.raises(TypeError):
        k.EllipsoidLBFGSParameters(seed=1.5)
