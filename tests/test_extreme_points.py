import itertools

import numpy as np
import pytest

import kestrune as k
from oracles import ellipsoid_matrix, raw_draws


def extreme_oracle(points, n_rays, seed):
    """Argmin and argmax of the projections on every direction (first index on ties), first appearance order."""
    P = np.asarray(points, float).reshape(-1, 3)
    if len(P) == 0:
        return np.empty((0, 3))
    D = np.array(k.generate_random_sphere(n_rays, seed))
    proj = (D[:, None, 0] * P[None, :, 0] + D[:, None, 1] * P[None, :, 1]) + D[:, None, 2] * P[None, :, 2]
    order = np.stack([proj.argmin(axis=1), proj.argmax(axis=1)], axis=1).ravel()
    _, first = np.unique(order, return_index=True)
    return P[order[np.sort(first)]]


def box_cost(lengths):
    return float(np.sum(np.log1p(lengths)))


@pytest.fixture(scope="module")
def cloud():
    rng = np.random.default_rng(7)
    # Turned away from the axes, so that the identity rarely wins a search.
    return (rng.normal(size=(1500, 3)) * [5.0, 2.0, 1.0]) @ ellipsoid_matrix(1, 1, 1, 60, -30, 70)


@pytest.fixture(scope="module")
def elongated():
    """A 20 x 4 x 1 slab of uniform points, turned away from the axes."""
    rng = np.random.default_rng(11)
    local = (rng.random((4000, 3)) - 0.5) * [20.0, 4.0, 1.0]
    return local @ ellipsoid_matrix(1, 1, 1, 35, -40, 25)


def test_cube_gives_its_corners():
    corners = np.array(list(itertools.product([0.0, 1.0], repeat=3)))
    inside = np.random.default_rng(3).uniform(0.05, 0.95, size=(300, 3))
    points = np.vstack([inside[:150], corners[::-1], inside[150:]])
    got = np.array(k.extreme_points(points))
    assert sorted(map(tuple, got)) == sorted(map(tuple, corners))


@pytest.mark.parametrize("n_rays, seed", [(600, 121315), (40, 3), (5, -8)])
def test_extreme_points_against_projection_oracle(cloud, n_rays, seed):
    got = np.array(k.extreme_points(cloud, n_rays, seed))
    np.testing.assert_array_equal(got, extreme_oracle(cloud, n_rays, seed))


def test_extreme_points_do_not_depend_on_threads(cloud):
    results = [np.array(k.extreme_points(cloud, n_rays=200, seed=5, n_threads=n)) for n in (1, 2, 3, 0)]
    for r in results[1:]:
        np.testing.assert_array_equal(r, results[0])


@pytest.mark.parametrize(
    "points, want",
    [
        ([], []),
        ([[1.0, 2.0, 3.0]], [[1.0, 2.0, 3.0]]),
        ([[1.0, 2.0, 3.0], [1.0, 2.0, 3.0]], [[1.0, 2.0, 3.0]]),
    ],
)
def test_extreme_points_edge_cases(points, want):
    got = k.extreme_points([np.array(p) for p in points])
    np.testing.assert_array_equal(np.array(got).reshape(-1, 3), np.array(want).reshape(-1, 3))


def test_extreme_points_without_rays_is_empty(cloud):
    assert k.extreme_points(cloud, n_rays=0) == []


def search_oracle(E, sample_size, n_iterations, n_threads, seed, use_fixed_samples):
    """The rotation search written out: per-thread engines seeded from a master stream, contiguous static chunks."""
    n = len(E)
    size = min(n, sample_size if sample_size >= 0 else n)
    master = raw_draws(seed, n_threads + size).astype(np.int64)
    fixed = use_fixed_samples or size == n
    indices = np.arange(size) if size == n else master[n_threads:] % n
    best = [(1e30, np.eye(3))] * n_threads
    chunk = -(-n_iterations // n_threads)
    for thread in range(n_threads):
        stream = iter(raw_draws(int(master[thread]), 20 * n_iterations * (size + 6) + 10).astype(np.int64))

        def u():
            a, b = next(stream), next(stream)
            return (a + b * 2.0**32) / 2.0**64

        for i in range(thread * chunk, min(n_iterations, (thread + 1) * chunk)):
            angles = (90.0, 0.0, 0.0) if i == 0 else (360.0 * u(), -90.0 + 90.0 * u(), 180.0 * u())
            A = ellipsoid_matrix(1, 1, 1, *angles)
            picks = indices if fixed else np.array([next(stream) % n for _ in range(size)], dtype=np.int64)
            sample = E[picks] @ A.T
            cost = box_cost(np.ptp(sample, axis=0)) if size else 0.0
            if cost < best[thread][0]:
                best[thread] = (cost, A)
    return min(best, key=lambda b: b[0])[1]


@pytest.mark.parametrize(
    "sample_size, n_iterations, n_threads, use_fixed_samples",
    [(30000, 40, 1, True), (12, 30, 1, False), (12, 30, 1, True), (-1, 24, 2, True), (7, 24, 2, False)],
)
def test_rotation_search_against_oracle(cloud, sample_size, n_iterations, n_threads, use_fixed_samples):
    E = np.array(k.extreme_points(cloud, n_rays=30, seed=99))
    rot, _ = k.optimize_rotation(cloud, sample_size, n_iterations, n_threads, 99, use_fixed_samples, n_rays=30)
    # Each thread has its own engine: the search splits over the threads the rule grants (one on a one-core machine).
    want = search_oracle(E, sample_size, n_iterations, k.check_n_threads(n_threads), 99, use_fixed_samples)
    np.testing.assert_allclose(rot.matrix(), want, atol=1e-12)


@pytest.mark.parametrize("n_iterations", [1, 0, -3])
def test_no_search_returns_the_identity(cloud, n_iterations):
    rot, box = k.optimize_rotation(cloud, n_iterations=n_iterations, n_rays=50, seed=4)
    np.testing.assert_array_equal(rot.matrix(), np.eye(3))
    E = np.array(k.extreme_points(cloud, n_rays=50, seed=4))
    np.testing.assert_array_equal(box.lower(), E.min(axis=0))
    np.testing.assert_array_equal(box.upper(), E.max(axis=0))


@pytest.mark.parametrize("sample_size, use_fixed_samples", [(30000, True), (30000, False), (20, False), (20, True)])
def test_box_is_of_the_turned_extreme_points(elongated, sample_size, use_fixed_samples):
    rot, box = k.optimize_rotation(elongated, sample_size, 400, 2, 31, use_fixed_samples, 100)
    turned = np.array(k.extreme_points(elongated, n_rays=100, seed=31)) @ rot.matrix().T
    np.testing.assert_allclose(box.lower(), turned.min(axis=0), atol=1e-12)
    np.testing.assert_allclose(box.upper(), turned.max(axis=0), atol=1e-12)
    np.testing.assert_allclose(box.length(), np.ptp(turned, axis=0), atol=1e-12)
    np.testing.assert_allclose(rot.matrix() @ rot.matrix().T, np.eye(3), atol=1e-12)


def test_search_shrinks_a_turned_slab(elongated):
    rot, box = k.optimize_rotation(elongated, n_iterations=5000, n_threads=2, n_rays=200)
    E = np.array(k.extreme_points(elongated, n_rays=200, seed=12356))
    assert box_cost(box.length()) <= box_cost(np.ptp(E, axis=0))
    # The slab's own axes give about 20 x 4 x 1; the search should come close.
    np.testing.assert_allclose(np.sort(box.length())[::-1], [20, 4, 1], rtol=0.25, atol=0.5)
    assert np.prod(box.length()) < 0.5 * np.prod(np.ptp(E, axis=0))


def test_search_is_reproducible_and_seeded(cloud):
    def run(seed):
        rot, box = k.optimize_rotation(cloud, n_iterations=300, n_threads=2, seed=seed, n_rays=60)
        return rot.matrix(), box.length()

    a, b, c = run(8), run(8), run(9)
    np.testing.assert_array_equal(a[0], b[0])
    np.testing.assert_array_equal(a[1], b[1])
    assert not np.array_equal(a[0], c[0])


def test_fixed_samples_do_not_matter_when_all_points_are_sampled(cloud):
    runs = [k.optimize_rotation(cloud, n_iterations=200, n_threads=2, use_fixed_samples=f, n_rays=60) for f in (True, False)]
    np.testing.assert_array_equal(runs[0][0].matrix(), runs[1][0].matrix())
    np.testing.assert_array_equal(runs[0][1].length(), runs[1][1].length())


@pytest.mark.parametrize("kwargs", [{"locations": []}, {"locations": np.ones((5, 3)), "sample_size": 0}])
def test_degenerate_searches_return_the_identity(kwargs):
    rot, box = k.optimize_rotation(n_iterations=50, **kwargs)
    np.testing.assert_array_equal(rot.matrix(), np.eye(3))
    E = np.array(k.extreme_points(kwargs["locations"])).reshape(-1, 3)
    np.testing.assert_array_equal(box.length(), np.ptp(E, axis=0) if len(E) else np.zeros(3))
