import math

import numpy as np
import pytest

import kestrune as k
from oracles import ellipsoid_matrix, raw_draws

CLOSED_FORMS = {
    "spherical": lambda h: 0.0 if h > 1 else 1 - 1.5 * h + 0.5 * h**3,
    "gaussian": lambda h: math.exp(-3 * h * h),
    "exponential": lambda h: math.exp(-3 * h),
}
MAKERS = {"spherical": k.Covariance.spherical, "gaussian": k.Covariance.gaussian,
          "exponential": k.Covariance.exponential}
ELLIPSOIDS = [(100, 50, 10, 30, 20, 10), (5, 3, 1, -40, 75, 120), (30, 30, 2, 200, -10, 45)]


@pytest.mark.parametrize("name", sorted(CLOSED_FORMS))
def test_kernels_follow_their_closed_forms(name):
    kernel = getattr(k.Kernel, name)
    assert isinstance(kernel, k.Kernel)
    for h in np.linspace(0, 2.5, 51):
        assert kernel(h) == pytest.approx(CLOSED_FORMS[name](h), rel=1e-14, abs=1e-15)


@pytest.mark.parametrize("h, expected", [(0.5, 0.3125), (1.0, 0.0), (1.5, 0.0), (-1.0, 2.0), (0.0, 1.0)])
def test_spherical_kernel_edges(h, expected):
    assert k.Kernel.spherical(h) == expected


@pytest.mark.parametrize("cls", [k.Kernel, k.Covariance, k.SpatialFunction])
def test_function_and_value_classes_have_no_constructor(cls):
    with pytest.raises(TypeError, match=": No constructor defined!"):
        cls()


@pytest.mark.parametrize("name", sorted(MAKERS))
@pytest.mark.parametrize("args", ELLIPSOIDS)
def test_covariance_at_half_range_along_each_axis(name, args):
    e = k.Ellipsoid(*args)
    cov = MAKERS[name](2.5, e)
    assert cov.type() == name and cov.sill() == 2.5
    np.testing.assert_array_equal(cov.ellipsoid().matrix(), e.matrix())
    expected = 2.5 * CLOSED_FORMS[name](0.5)
    for axis in (e.major_axis(), e.mid_axis(), e.minor_axis()):
        for sign in (1, -1):
            assert cov(sign * 0.5 * axis) == pytest.approx(expected, rel=1e-12)
    assert cov(np.zeros(3)) == 2.5


def test_nugget_covariance():
    nugget = k.Covariance.nugget(2.0)
    assert nugget.type() == "nugget" and nugget.sill() == 2.0
    for lag, expected in [((0, 0, 0), 2.0), ((5e-10, 0, 0), 2.0), ((0, 0, -9e-10), 2.0),
                          ((2e-8, 0, 0), 0.0), ((0, 1e-6, 0), 0.0), ((3, 4, 5), 0.0)]:
        assert nugget(np.array(lag, dtype=float)) == expected


def test_covariance_computer_sums_the_structures():
    e = k.Ellipsoid(10, 10, 10, 90, 0, 0)
    assert k.covariance_computer([k.Covariance.spherical(1.0, e)])(np.array([5.0, 0, 0])) == 0.3125
    assert k.covariance_computer([])(np.array([1.0, 2, 3])) == 0.0
    covs = [k.Covariance.spherical(0.6, k.Ellipsoid(*ELLIPSOIDS[0])),
            k.Covariance.gaussian(0.3, k.Ellipsoid(*ELLIPSOIDS[1])), k.Covariance.nugget(0.1)]
    computer = k.covariance_computer(covs)
    assert isinstance(computer, k.SpatialFunction)
    rng = np.random.default_rng(3)
    for lag in list(rng.normal(scale=20, size=(20, 3))) + [np.zeros(3)]:
        assert computer(lag) == pytest.approx(sum(c(lag) for c in covs), rel=1e-14)


@pytest.mark.parametrize("covs", [
    [k.Covariance.spherical(1.0, k.Ellipsoid(*ELLIPSOIDS[0]))],
    [k.Covariance.gaussian(1.0, k.Ellipsoid(*ELLIPSOIDS[2]))],
    [k.Covariance.exponential(0.7, k.Ellipsoid(*ELLIPSOIDS[1])), k.Covariance.nugget(0.3)],
    [k.Covariance.spherical(0.5, k.Ellipsoid(40, 20, 5, 10, 0, 0)),
     k.Covariance.gaussian(0.5, k.Ellipsoid(80, 80, 10, 60, 10, 0))],
], ids=["spherical", "gaussian", "exponential+nugget", "nested"])
def test_covariance_matrices_are_positive_semidefinite(covs):
    points = np.random.default_rng(11).uniform(-40, 40, size=(60, 3))
    computer = k.covariance_computer(covs)
    c = np.array([[computer(p - q) for q in points] for p in points])
    np.testing.assert_array_equal(c, c.T)
    eigenvalues = np.linalg.eigvalsh(c)
    assert eigenvalues.min() >= -1e-10 * eigenvalues.max()


class Stream:
    """The std::mt19937 stream of a seed, consumed raw draw by raw draw."""

    def __init__(self, seed):
        self.raw = raw_draws(seed, 20000)
        self.used = 0

    def draw(self):
        self.used += 1
        return self.raw[self.used - 1]

    def u(self):
        a = self.draw()
        b = self.draw()
        return (a + b * 2.0**32) / 2.0**64

    def shuffle(self, items):
        for t in range(1, len(items)):
            bound = t + 1
            while True:
                x = int(self.draw())
                if x // bound < 0xFFFFFFFF // bound or 0xFFFFFFFF % bound == bound - 1:
                    break
            j = x % bound
            items[t], items[j] = items[j], items[t]


def candidate_models(e, n_kernels, n_covs, seed, delta, min_range, max_range, min_sill, max_sill):
    """The documented draws, written out: per model a list of (sill, matrix)."""
    s = Stream(seed)
    info = e.info()
    largest = max(info.r1(), info.r2(), info.r3())
    models = []
    for i in range(n_covs):
        sums = np.zeros(3)
        shapes, total_length = [], 0.0
        for _ in range(n_kernels):
            a = s.u() + min_range
            b = a + s.u()
            c = b + s.u()
            sums += (a, b, c)
            d = np.linalg.norm(sums[::-1])
            u = s.u()
            shapes.append(sums[::-1] / d * u)
            total_length += np.linalg.norm(shapes[-1])
        width = min_range + s.u() * (max_range - min_range)
        structures = []
        for shape in shapes:
            ranges = largest * (shape / total_length * width)
            if i > 0:
                angles = [base + (-delta + 2 * delta * s.u()) for base in (info.azimuth(), info.dip(), info.rake())]
                matrix = ellipsoid_matrix(*ranges, *angles)
            else:
                matrix = e.matrix()
            structures.append([min_sill + s.u() * (max_sill - min_sill), matrix])
        nugget = min_sill + s.u() * (max_sill - min_sill) if i > 0 else 0.0
        total = sum(sill for sill, _ in structures) + nugget
        models.append([(sill / total, m) for sill, m in structures] + [(nugget / total, None)])
    s.shuffle(models)
    return models


ARGS = dict(ellipsoid=k.Ellipsoid(60, 30, 10, 40, 15, -5), n_kernels=2, n_covs=7, seed=1234,
            delta_angle=12.0, min_str_range=0.2, max_str_range=1.5, min_sill=0.1, max_sill=2.0)


def test_generate_covariances_follows_its_draws():
    expected = candidate_models(ARGS["ellipsoid"], *(ARGS[key] for key in (
        "n_kernels", "n_covs", "seed", "delta_angle", "min_str_range", "max_str_range", "min_sill", "max_sill")))
    models = k.generate_covariances(cov_kernel=k.Kernel.spherical, **ARGS)
    assert len(models) == len(expected)
    for model, oracle in zip(models, expected):
        assert [c.type() for c in model] == ["spherical", "spherical", "nugget"]
        for cov, (sill, matrix) in zip(model, oracle):
            assert cov.sill() == pytest.approx(sill, rel=1e-12, abs=1e-15)
            if matrix is not None:
                np.testing.assert_allclose(cov.ellipsoid().matrix(), matrix, rtol=1e-9, atol=1e-13)
        assert sum(c.sill() for c in model) == pytest.approx(1.0, rel=1e-14)
    base = [m for m in models if m[-1].sill() == 0.0]
    assert len(base) == 1
    for cov in base[0][:-1]:
        np.testing.assert_array_equal(cov.ellipsoid().matrix(), ARGS["ellipsoid"].matrix())


def test_generate_covariances_is_deterministic_and_keeps_the_given_kernel():
    first = k.generate_covariances(cov_kernel=k.Kernel.gaussian, **ARGS)
    again = k.generate_covariances(cov_kernel=k.Kernel.gaussian, **ARGS)
    lag = np.array([7.0, -3.0, 2.0])
    for a, b in zip(first, again):
        assert [c.sill() for c in a] == [c.sill() for c in b]
        assert [c(lag) for c in a] == [c(lag) for c in b]
    for cov in first[0][:-1]:
        # Labelled spherical, evaluated with the kernel it was given.
        assert cov.type() == "spherical"
        d = np.linalg.norm(cov.ellipsoid().matrix() @ lag)
        assert cov(lag) == pytest.approx(cov.sill() * math.exp(-3 * d * d), rel=1e-12)
    assert k.generate_covariances(**{**ARGS, "n_covs": 0}, cov_kernel=k.Kernel.spherical) == []


@pytest.mark.parametrize("changes", [dict(n_kernels=0), dict(n_kernels=-2), dict(min_sill=0.0, max_sill=0.0)])
def test_generate_covariances_refuses_models_without_sill(changes):
    with pytest.raises(ValueError):
        k.generate_covariances(cov_kernel=k.Kernel.spherical, **{**ARGS, **changes})
