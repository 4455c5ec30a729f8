"""Fourier-integral simulation.

The construction is replayed in numpy (kernel grid, rfftn, phases from the
MT19937 stream, irfftn, half-period shift) and the simulator must read that
replica's nodes; moments over seeds check the sill and the kernel at a few
lags; the rest pins seeds, thread counts, the overload table and nuggets.
"""
import numpy as np
import pytest

import kestrune as k
from oracles import box_corners, ellipsoid_matrix, raw_draws, uniforms

RESOLUTION = 2_000_000  # the kernel table the covariance grid is filled from


def tabulated(plain):
    """A kernel read from a table of steps 1 / RESOLUTION below distance 1."""
    return lambda h: plain(np.where(h < 1.0, np.floor(h * RESOLUTION) / RESOLUTION, h))


KERNELS = {
    "spherical": tabulated(lambda h: np.where(h < 1.0, 1.0 - 1.5 * h + 0.5 * h**3, 0.0)),
    "gaussian": tabulated(lambda h: np.exp(-3.0 * h * h)),
}


def first_draws(seed, n):
    """Sub-seeds: raw draws as 32-bit signed ints."""
    return [int(v) - 2**32 if v >= 2**31 else int(v) for v in raw_draws(seed, n)]


class Replica:
    """The simulation on one thread (engine 0 seeded with the first raw draw of
    the seed), and the read of its nodes at world points."""

    def __init__(self, corners, counts, kernel, matrix, sill, seed):
        self.matrix, self.amplitude = matrix, np.sqrt(sill)
        mapped = np.array(corners) @ matrix.T
        lower, length = mapped.min(0), mapped.max(0) - mapped.min(0)
        size = 1.5 * length
        n = np.where(size < 1e-20, 1, np.maximum(counts, 1))
        self.cell = size / n + 1e-20
        self.origin = lower - 2.0 * self.cell
        self.last = 2 * (n // 2)
        lags = [np.where(np.arange(m) <= m // 2, np.arange(m), np.arange(m) - m) * c for m, c in zip(n, self.cell)]
        dx, dy, dz = np.meshgrid(*lags, indexing="ij")
        spectrum = np.fft.rfftn(KERNELS[kernel](np.sqrt(dx**2 + dy**2 + dz**2)))
        share = np.full(spectrum.shape, 1.0 / n.prod())
        # Values without a stored conjugate partner carry twice the power share.
        share[:, :, 0] *= 2.0
        if n[2] % 2 == 0:
            share[:, :, -1] *= 2.0
        phase = np.pi * (2.0 * uniforms(first_draws(seed, 1)[0], spectrum.size) - 1.0)
        spectrum = np.sqrt(np.abs(spectrum) * share) * np.exp(1j * phase.reshape(spectrum.shape))
        field = np.fft.irfftn(spectrum, s=tuple(n), axes=(0, 1, 2)) * n.prod()
        h = n // 2
        self.nodes = np.zeros(tuple(n + 1))
        shifted = field[np.ix_(*[np.arange(-m, m + 1) % e for m, e in zip(h, n)])]
        self.nodes[: 2 * h[0] + 1, : 2 * h[1] + 1, : 2 * h[2] + 1] = shifted

    def read(self, x):
        t = (self.matrix @ x - self.origin) / self.cell
        index = np.where(t >= 1.0, np.minimum(np.trunc(np.nan_to_num(t, nan=0.0)), self.last), 0).astype(int)
        return self.amplitude * self.nodes[tuple(index)]


CASES = {
    # Even and odd counts, isotropic.
    "spherical": (((0, 0, 0), (40, 30, 20)), (16, 12, 9), "spherical", (10, 10, 10, 90, 0, 0), 2.0),
    # A rotated anisotropy.
    "gaussian rotated": (((-5, 2, 1), (25, 30, 12)), (10, 11, 8), "gaussian", (12, 8, 5, 30, 20, 10), 0.7),
    # A horizontal plane: the z axis gets one node whatever its count.
    "flat": (((0, 0, 0), (40, 30, 0)), (12, 12, 12), "spherical", (10, 10, 10, 90, 0, 0), 1.0),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_reads_the_nodes_of_the_spectral_replica(case):
    (lo, hi), counts, kernel, ellipsoid, sill = case
    corners = box_corners(lo, hi)
    cov = getattr(k.Covariance, kernel)(sill, k.Ellipsoid(*ellipsoid))
    replica = Replica(corners, np.array(counts), kernel, ellipsoid_matrix(*ellipsoid), sill, seed=5)
    f = k.FIM(corners, cov, 5, *counts, n_threads=1)
    # Points inside, below and well above the grid on every axis.
    rng = np.random.default_rng(0)
    span = np.array(hi, float) - np.array(lo, float)
    points = np.array(lo) - 0.4 * span + rng.uniform(0.0, 1.8, (3000, 3)) * span
    points[:, 2] += rng.uniform(-30, 30, 3000) * (span[2] == 0)
    expected = np.array([replica.read(x) for x in points])
    np.testing.assert_allclose(f.simulate(points), expected, rtol=1e-10, atol=1e-12)
    assert np.abs(expected).max() > 0.5
    # One point at a time, a NaN coordinate reads node 0 of its axis; a list
    # of points to simulate refuses it (test_inputs.py).
    nan_point = np.array([np.nan, 0.0, 0.0])
    np.testing.assert_allclose(f(nan_point), replica.read(nan_point), rtol=1e-10, atol=1e-12)


def test_moments_follow_the_covariance():
    """Over many seeds E[z(x) z(x + h)] is the covariance at h, the sill at 0.

    Ranges 15, 15 and 7.5 over a 60 x 60 x 30 box: 4 x 4 x 4 in the scaled
    space, on cells of 0.25; lags of 0, 1, 2 and 4 cells along x and along z.
    Each seed averages its products over a block of cells; the mean over seeds
    must lie within 4 standard errors of the oracle.
    """
    sill = 2.0
    cov = k.Covariance.spherical(sill, k.Ellipsoid(15, 15, 7.5, 90, 0, 0))
    corners = box_corners((0, 0, 0), (60, 60, 30))
    cell = np.array([3.75, 3.75, 1.875])  # 0.25 scaled, in world units
    # Centres of the first 12 x 12 x 12 cells of the box (nodes 2 to 13).
    centre = np.array([(np.array(i) + 0.5) * cell for i in np.ndindex(12, 12, 12)])
    lags = [0, 1, 2, 4]
    spherical = lambda h: 1.0 - 1.5 * h + 0.5 * h**3 if h < 1.0 else 0.0
    n_seeds = 200
    stats = np.empty((n_seeds, 2, len(lags)))
    for s in range(n_seeds):
        f = k.FIM(corners, cov, 1000 + s, 24, n_threads=1)
        z0 = np.array(f.simulate(centre, n_threads=1))
        for a, axis in enumerate((0, 2)):
            for q, d in enumerate(lags):
                shift = np.zeros(3)
                shift[axis] = d * cell[axis]
                stats[s, a, q] = np.mean(z0 * np.array(f.simulate(centre + shift, n_threads=1)))
    mean = stats.mean(0)
    se = stats.std(0, ddof=1) / np.sqrt(n_seeds)
    expected = np.array([sill * spherical(0.25 * d) for d in lags])
    for a in range(2):
        assert np.all(np.abs(mean[a] - expected) < 4.0 * se[a] + 1e-3), (mean[a], expected, se[a])


@pytest.fixture(scope="module")
def setting():
    corners = box_corners((0, 0, 0), (40, 40, 20))
    cov = k.Covariance.gaussian(1.0, k.Ellipsoid(10, 10, 10, 90, 0, 0))
    points = np.random.default_rng(3).uniform(0, 1, (200, 3)) * np.array([40, 40, 20])
    return corners, cov, points


# Counts whose transforms run on one thread (small, odd) and on the FFT threads.
@pytest.mark.parametrize("count", [16, 65, 64])
def test_same_seed_and_threads_give_the_same_field(setting, count):
    corners, cov, points = setting
    first = k.FIM(corners, cov, 11, count, n_threads=2).simulate(points)
    assert k.FIM(corners, cov, 11, count, n_threads=2).simulate(points) == first
    assert k.FIM(corners, cov, 12, count, n_threads=2).simulate(points) != first


def test_phases_depend_on_the_thread_count(setting):
    if k.check_n_threads(2) < 2:
        pytest.skip("needs two hardware threads")
    corners, cov, points = setting
    one = k.FIM(corners, cov, 11, 16, n_threads=1).simulate(points)
    assert k.FIM(corners, cov, 11, 16, n_threads=2).simulate(points) != one


def test_values_are_constant_within_a_cell():
    # Range 10, 40 x 40 x 40 box, n = 12: cells of 0.5 scaled, 5 world units,
    # with the box's lower corner two cells above the grid origin.
    corners = box_corners((0, 0, 0), (40, 40, 40))
    f = k.FIM(corners, k.Covariance.spherical(1.0, k.Ellipsoid(10, 10, 10, 90, 0, 0)), 3, 12)
    cell = 1.5 * 40 / 12
    base = np.array([2.0, 3.0, 1.0]) * cell
    inside = [f(base + np.array(offset) * cell) for offset in np.random.default_rng(1).uniform(0.01, 0.99, (20, 3))]
    assert inside == [inside[0]] * 20
    neighbours = {f(base + np.array(e) * cell + 0.5 * cell) for e in np.eye(3)}
    assert inside[0] not in neighbours


def test_even_count_wraps_its_first_node_onto_its_last():
    # Far below and far above the grid read nodes 0 and m, which hold the same value.
    corners = box_corners((0, 0, 0), (40, 40, 40))
    f = k.FIM(corners, k.Covariance.spherical(1.0, k.Ellipsoid(10, 10, 10, 90, 0, 0)), 3, 12)
    for axis in range(3):
        low, high = np.full(3, 20.0), np.full(3, 20.0)
        low[axis], high[axis] = -1e6, 1e6
        assert f(low) == f(high)


def values(f, points):
    return np.array(f.simulate(points))


# Each pair calls two overloads that must build the same simulator.
SAME = {
    "n and n_threads by position": (
        lambda c, cov, s: k.FIM(c, cov, s, 10, 20),
        lambda c, cov, s: k.FIM(c, cov, s, nx=10, ny=10, nz=10, n_threads=20),
    ),
    "list by per-axis counts": (
        lambda c, cov, s: k.FIM(c, [cov], s, 6, 8, 10),
        lambda c, cov, s: k.FIM(c, cov, first_draws(s, 1)[0], 6, 8, 10),
    ),
    "list by one count": (
        lambda c, cov, s: k.FIM(c, [cov], s, 8),
        lambda c, cov, s: k.FIM(c, cov, first_draws(s, 1)[0], 8, 8, 8),
    ),
    "factory by one count": (
        lambda c, cov, s: k.SimulatorFactory.FIM(c, 8)([cov], s),
        lambda c, cov, s: k.FIM(c, [cov], s, 8),
    ),
    "factory by per-axis counts": (
        lambda c, cov, s: k.SimulatorFactory.FIM(c, 6, 8, 10)(cov=[cov], seed=s),
        lambda c, cov, s: k.FIM(c, [cov], s, 6, 8, 10),
    ),
    "generator: n and n_threads by position": (
        lambda c, cov, s: k.SimulatorGenerator.FIM(c, cov, s, 10, 20, n_base_simulation_points=8)(4),
        lambda c, cov, s: k.SimulatorGenerator.FIM(c, cov, s, 10, 10, 10, 20, n_base_simulation_points=8)(4),
    ),
    "generator list": (
        lambda c, cov, s: k.SimulatorGenerator.FIM(c, [cov], s, 8, n_base_simulation_points=8)(4),
        lambda c, cov, s: k.SimulatorGenerator.FIM(c, cov, first_draws(s, 1)[0], 8, 8, 8, 0, 8)(
            first_draws(4, 1)[0]
        ),
    ),
}


@pytest.mark.parametrize("pair", SAME.values(), ids=SAME.keys())
def test_overloads_build_the_same_simulator(setting, pair):
    corners, cov, points = setting
    one, other = (values(make(corners, cov, 21), points) for make in pair)
    np.testing.assert_array_equal(one, other)
    assert np.std(one) > 0.1


def test_default_count_is_128():
    # On a horizontal plane the z axis has one node, so 128 x 128 stays cheap.
    corners = box_corners((0, 0, 0), (40, 40, 0))
    cov = k.Covariance.spherical(1.0, k.Ellipsoid(10, 10, 10, 90, 0, 0))
    points = np.random.default_rng(0).uniform(0, 40, (300, 3)) * [1, 1, 0]
    expected = values(k.FIM(corners, cov, 9, 128), points)
    assert not np.array_equal(expected, values(k.FIM(corners, cov, 9, 127), points))
    np.testing.assert_array_equal(values(k.FIM(corners, cov, 9), points), expected)
    by_factory = values(k.SimulatorFactory.FIM(corners)([cov], 9), points)
    np.testing.assert_array_equal(by_factory, values(k.FIM(corners, [cov], 9, 128), points))


def test_list_form_draws_a_seed_for_every_structure(setting):
    corners, cov, points = setting
    a, b = first_draws(31, 2)
    silent = k.Covariance.nugget(0.0)
    nugget_first = values(k.FIM(corners, [silent, cov], 31, 8), points)
    np.testing.assert_array_equal(nugget_first, values(k.FIM(corners, cov, b, 8), points))
    nugget_last = values(k.FIM(corners, [cov, silent], 31, 8), points)
    np.testing.assert_array_equal(nugget_last, values(k.FIM(corners, cov, a, 8), points))


def test_nugget_is_white_noise_of_its_sill(setting):
    corners, cov, _ = setting
    f = k.FIM(corners, [k.Covariance.nugget(3.0), cov], 5, 8)
    # 4000 points within one cell (7.5 x 7.5 x 3.75 units): the Fourier-integral
    # part is the same at all of them, so the spread is the nugget's.
    points = np.array([10.0, 10.0, 10.0]) + np.random.default_rng(6).uniform(0.0, 0.5, (4000, 3))
    readings = np.array(f.simulate(points))
    assert np.var(readings) == pytest.approx(3.0, abs=4 * 3.0 * np.sqrt(2 / 4000))
    # One realisation: each point reads its value again.
    np.testing.assert_array_equal(f.simulate(points[::-1]), readings[::-1])


def test_generator_list_form_draws_no_seed_for_a_nugget(setting):
    corners, cov, points = setting
    structures = [k.Covariance.nugget(0.0), cov]
    generator = k.SimulatorGenerator.FIM(corners, structures, 31, 8, n_base_simulation_points=8)
    # The structure's generator takes the first draw of 31; at call time each
    # generator of the list takes one draw of the call's seed, the nugget first.
    single = k.SimulatorGenerator.FIM(corners, cov, first_draws(31, 1)[0], 8, n_base_simulation_points=8)
    np.testing.assert_array_equal(values(generator(77), points), values(single(first_draws(77, 2)[1]), points))


def test_empty_structure_list_is_zero(setting):
    corners, _, points = setting
    assert values(k.FIM(corners, [], 1, 8), points).tolist() == [0.0] * len(points)
