import math

import numpy as np
import pytest

import kestrune as k

IDENTITY = k.Ellipsoid(1, 1, 1, 90, 0, 0)


def line(n, start=(0.0, 0.0, 0.0), step=(1.0, 0.0, 0.0)):
    return [np.asarray(start, float) + i * np.asarray(step, float) for i in range(n)]


def cosine_ratio(a, b, c):
    """|u.v| / (|u| |v|) in the library's summation order, unclamped."""
    u, v = np.asarray(a, float) - c, np.asarray(b, float) - c
    nu = np.sqrt(u[2] * u[2] + (u[0] * u[0] + u[1] * u[1]))
    nv = np.sqrt(v[2] * v[2] + (v[0] * v[0] + v[1] * v[1]))
    return abs(u[2] * v[2] + (u[0] * v[0] + u[1] * v[1])) / (nu * nv)


# Points i * (0.1, 0.2, 0.3): collinear, but rounding lifts many cosine ratios above 1.
SLANTED = line(10, step=(0.1, 0.2, 0.3))
SLANTED_STEP = math.sqrt(0.14)


@pytest.mark.parametrize(
    "a, b, c, expected",
    [
        ([0, 0, 0], [2, 0, 0], [1, 0, 0], 0.0),
        ([1, 0, 0], [0, 1, 0], [0, 0, 0], math.pi / 2),
        ([1, 0, 0], [0, 0, 0], [1, 0, 0], math.pi / 2),  # a zero-length direction
        ([0, 0, 0], [0, 0, 0], [1, 0, 0], 0.0),  # both directions the same
        ([1, 1, 0], [-1, 0, 0], [0, 0, 0], math.pi / 4),  # folded: 135 degrees reads as 45
    ],
)
def test_angular_distance_cases(a, b, c, expected):
    assert k.compute_angular_distance(a, b, c) == pytest.approx(expected, abs=1e-15)


def test_angular_distance_against_numpy_arccos():
    rng = np.random.default_rng(5)
    for a, b, c in rng.normal(size=(200, 3, 3)):
        u, v = a - c, b - c
        oracle = np.arccos(abs(u @ v) / (np.linalg.norm(u) * np.linalg.norm(v)))
        assert k.compute_angular_distance(a, b, c) == pytest.approx(oracle, rel=1e-9, abs=1e-12)


def test_nearly_collinear_triples_give_zero_not_nan():
    overflowing = [
        (a, b, c)
        for a in range(10)
        for b in range(10)
        for c in range(10)
        if len({a, b, c}) == 3 and cosine_ratio(SLANTED[a], SLANTED[b], SLANTED[c]) > 1
    ]
    assert overflowing  # the fixture really does overflow the ratio
    for a, b, c in overflowing:
        assert k.compute_angular_distance(SLANTED[a], SLANTED[b], SLANTED[c]) == 0.0


@pytest.mark.parametrize(
    "points, anisotropy, r_tol",
    [
        (line(10), IDENTITY, 1.5),
        # Collinear triples that rounding pushed past a cosine of 1 still count as collinear.
        (SLANTED, IDENTITY, 1.5 * SLANTED_STEP),
        # Nearness in the ellipsoid's scaled space: points 2 apart along x are 1 apart there.
        (line(10, step=(2.0, 0.0, 0.0)), k.Ellipsoid(2, 1, 1, 90, 0, 0), 1.5),
    ],
)
def test_ten_points_on_a_line(points, anisotropy, r_tol):
    # Each end point has no third point collinear with it and its neighbour on
    # both sides, so it seeds a cluster of its own.
    labels = k.find_clusters(points, anisotropy, r_tol, 5, 0.1, 1)
    assert labels == [0, 1, 1, 1, 1, 1, 1, 1, 1, 2]


def test_without_search_radius_every_point_is_its_own_cluster():
    assert k.find_clusters(line(6), IDENTITY, 0.0, 5, 0.1, 1) == list(range(6))


@pytest.mark.parametrize(
    "second_trace",
    [
        line(12, start=(0.5, 1.0, 0.0)),  # parallel, one unit away
        line(12, start=(5.0, 1.5, 0.0), step=(0.3, 0.3, 0.0)),  # diagonal, passing close to the first
    ],
)
def test_two_traces_split_into_two_clusters(second_trace):
    # r_tol reaches across the traces, but no triple mixing them is collinear.
    labels = k.find_clusters(line(12) + second_trace, IDENTITY, 2.5, 5, 0.1, 1)
    assert labels == [0] * 12 + [1] * 12


@pytest.fixture(scope="module")
def noisy_traces():
    rng = np.random.default_rng(17)
    traces = []
    for _ in range(6):
        start, direction = rng.random(3) * [20, 20, 2], rng.normal(size=3)
        t = np.sort(rng.random(50)) * 15
        traces.append(start + t[:, None] * direction / np.linalg.norm(direction))
    points = np.concatenate(traces) + rng.normal(scale=0.02, size=(300, 3))
    return points[rng.permutation(300)]


def test_labels_do_not_depend_on_thread_count(noisy_traces):
    runs = [k.find_clusters(noisy_traces, IDENTITY, 1.2, 3, 0.2, 2, n_threads=t) for t in (1, 2, 3, 7)]
    assert len(set(runs[0])) > 3
    assert all(run == runs[0] for run in runs)
    assert k.find_clusters(noisy_traces, IDENTITY, 1.2, 3, 0.2, 2) == runs[0]


def test_distance_between_collinear_clusters_and_merge():
    six = line(6)
    D = k.compute_angular_distance_between_clusters(IDENTITY, six, [0, 0, 0, 1, 1, 1], 1.5)
    assert D == {0: {0: 0.0, 1: 0.0}, 1: {0: 0.0, 1: 0.0}}
    assert k.merge_clusters(D, six, [0, 0, 0, 1, 1, 1], [], 5, 1.5, IDENTITY) == [0] * 6


def test_distance_between_clusters_at_a_corner():
    points = line(3) + line(3, start=(2.0, 1.0, 0.0), step=(0.0, 1.0, 0.0))
    labels = [0, 0, 0, 1, 1, 1]
    D = k.compute_angular_distance_between_clusters(IDENTITY, points, labels, 1.5)
    corner = math.degrees(math.atan(0.5))
    assert D[0][1] == pytest.approx(corner, rel=1e-14)
    assert D[1][0] == D[0][1]
    assert D[0][0] == D[1][1] == 0.0
    assert k.merge_clusters(D, points, labels, [], 5, 1.5, IDENTITY) == labels
    # A tolerance above the corner angle merges them.
    assert k.merge_clusters(D, points, labels, [], corner + 1, 1.5, IDENTITY) == [0] * 6


def test_merge_keeps_the_root_that_reached_a_cluster_last_and_respects_ignored_ids():
    points, labels = line(6), [0, 0, 1, 1, 2, 2]
    D = k.compute_angular_distance_between_clusters(IDENTITY, points, labels, 1.5)
    assert 2 not in D[0]  # clusters 0 and 2 are too far apart to be compared
    # Root 0 takes cluster 1, then root 2 takes it back.
    assert k.merge_clusters(D, points, labels, [], 5, 1.5, IDENTITY) == [0, 0, 2, 2, 2, 2]
    # An ignored cluster keeps its label and is never crossed.
    assert k.merge_clusters(D, points, labels, [1], 5, 1.5, IDENTITY) == labels
    assert k.merge_clusters(D, points, labels, [0, 2], 5, 1.5, IDENTITY) == labels


def test_merge_with_a_root_missing_from_the_table():
    with pytest.raises(IndexError, match=r"^invalid map<K, T> key$"):
        k.merge_clusters({1: {1: 0.0}}, line(6), [0, 0, 0, 1, 1, 1], [], 5, 1.5, IDENTITY)


@pytest.mark.parametrize(
    "call",
    [
        lambda locs, labels: k.compute_angular_distance_between_clusters(IDENTITY, locs, labels, 1.5),
        lambda locs, labels: k.merge_clusters({0: {0: 0.0}}, locs, labels, [], 5, 1.5, IDENTITY),
    ],
    ids=["distance_between_clusters", "merge_clusters"],
)
@pytest.mark.parametrize("n_labels", [4, 8])
def test_labels_and_points_must_match(call, n_labels):
    with pytest.raises(ValueError, match="locs and clusters must have the same length, got 6 and"):
        call(line(6), [0] * n_labels)
