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


def angles(a, b, c):
    """compute_angular_distance(a, b, c_j) for every row c_j, in the library's summation order."""
    u, v = a - c, b - c
    nu = np.sqrt(u[:, 2] * u[:, 2] + (u[:, 0] * u[:, 0] + u[:, 1] * u[:, 1]))
    nv = np.sqrt(v[:, 2] * v[:, 2] + (v[:, 0] * v[:, 0] + v[:, 1] * v[:, 1]))
    dot = u[:, 2] * v[:, 2] + (u[:, 0] * v[:, 0] + u[:, 1] * v[:, 1])
    with np.errstate(divide="ignore", invalid="ignore"):
        out = np.arccos(np.clip(np.abs(dot) / (nu * nv), -1.0, 1.0))
    return np.where((nu < 1e-15) | (nv < 1e-15), math.pi / 2, out)


def near(points, centres, matrix, r_tol):
    """For each centre, the points strictly within r_tol in the scaled space, by brute force."""
    lag = (np.asarray(centres)[:, None, :] - np.asarray(points)[None, :, :]) @ matrix.T
    return [np.flatnonzero(row < r_tol * r_tol) for row in (lag ** 2).sum(axis=-1)]


def clusters_oracle(points, matrix, r_tol, angular_tol, support_threshold, min_support_size):
    """Collinear support counted over every neighbour pair, then clusters grown from the seeds in order."""
    tol = abs(math.pi * angular_tol / 180)
    nb = near(points, points, matrix, r_tol)
    close, total, edges = np.zeros(len(points)), np.zeros(len(points)), [[] for _ in points]
    for i, neighbours in enumerate(nb):
        for m in neighbours:
            sides = [angles(points[i], points[m], points[nb[m]]), angles(points[i], points[m], points[neighbours])]
            pair_close = sum(int((a < tol).sum()) for a in sides)
            pair_total = sum(len(a) for a in sides)
            close[i] += pair_close
            total[i] += pair_total
            combined = max(a.min() for a in sides if len(a))
            if combined < tol and pair_close >= min_support_size and pair_close / pair_total > support_threshold:
                edges[i].append(m)
    labels, next_id = [-1] * len(points), 0
    for i in range(len(points)):
        if labels[i] != -1 or (total[i] and support_threshold > close[i] / total[i]):
            continue
        labels[i], queue = next_id, [i]
        while queue:
            for j in edges[queue.pop()]:
                if labels[j] == -1:
                    labels[j] = next_id
                    queue.append(j)
        next_id += 1
    return labels


@pytest.mark.parametrize(
    "anisotropy, r_tol, angular_tol, support_threshold, min_support_size",
    [
        (IDENTITY, 1.2, 3, 0.2, 2),
        (IDENTITY, 1.5, 5, 0.1, 1),
        (IDENTITY, 0.8, 2, 0.2, 3),
        (IDENTITY, 2.0, 10, 0.0, 0),
        (k.Ellipsoid(2, 1, 0.5, 30, 20, 10), 0.9, 4, 0.15, 2),
    ],
)
def test_clusters_against_brute_force(noisy_traces, anisotropy, r_tol, angular_tol, support_threshold,
                                      min_support_size):
    labels = k.find_clusters(noisy_traces, anisotropy, r_tol, angular_tol, support_threshold, min_support_size)
    assert labels == clusters_oracle(noisy_traces, anisotropy.matrix(), r_tol, angular_tol, support_threshold,
                                     min_support_size)


def distances_oracle(matrix, points, labels, r_tol):
    """Smallest angle at a point s of c1 between a point l of c2 near s and a point near s of c2 or of c1."""
    members = {c: points[np.asarray(labels) == c] for c in sorted(set(labels)) if c >= 0}
    table = {}
    for c1, p1 in members.items():
        for c2, p2 in members.items():
            smallest = 1e30
            for s, (l_near, into_c2, into_c1) in enumerate(zip(near(p2, p1, matrix, r_tol), near(p2, p1, matrix, r_tol),
                                                                near(p1, p1, matrix, r_tol))):
                for l in p2[l_near]:
                    for third in (p2[into_c2], p1[into_c1]):
                        if len(third):
                            smallest = min(smallest, angles(p1[s], l, third).min())
            if smallest < math.pi / 2:
                table.setdefault(c1, {})[c2] = smallest * 180 / math.pi
    for g in list(table):
        for h in list(table):
            if h in table[g]:
                table[g][h] = table[h][g] = max(table[g][h], table[h].get(g, 0.0))
    return table


def test_distances_between_clusters_against_brute_force(noisy_traces):
    labels = k.find_clusters(noisy_traces, IDENTITY, 1.2, 3, 0.2, 2)
    got = k.compute_angular_distance_between_clusters(IDENTITY, noisy_traces, labels, 1.2)
    want = distances_oracle(np.eye(3), noisy_traces, labels, 1.2)
    assert len(want) > 3 and sum(len(row) for row in want.values()) > len(want)  # clusters that meet others
    assert got.keys() == want.keys()
    for c in want:
        assert got[c].keys() == want[c].keys()
        for h in want[c]:
            assert got[c][h] == pytest.approx(want[c][h], rel=1e-12, abs=1e-12)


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
