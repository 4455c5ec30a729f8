import math
import re

import numpy as np
import pytest

import kestrune as k
from oracles import Stream, box_corners, ranking, raw_draws

# --- The record ---------------------------------------------------------------

X, Y, Z = (1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)
MX = (-1.0, 0.0, 0.0)


def record(ids, directions):
    """A record whose point i has lag (i, 0, 0), value 10 i and count i + 1."""
    n = len(ids)
    return k.ExperimentalVariogram([np.array([i, 0.0, 0.0]) for i in range(n)], [10.0 * i for i in range(n)],
                                   [i + 1 for i in range(n)], list(ids), [np.array(d) for d in directions])


def curve_of(positions):
    return ([(float(i), 0.0, 0.0) for i in positions], [10.0 * i for i in positions], [i + 1 for i in positions])


def as_plain(curve):
    lags, values, counts = curve
    return ([tuple(map(float, lag)) for lag in lags], list(values), list(counts))


SQ = math.sqrt(0.5)
# (direction ids, directions, query, positions of the expected curve)
QUERIES = {
    "by id": ([1, 0, 1], [X, Y], lambda v: v.get_variogram_by_direction_id(1), [0, 2]),
    "unknown id": ([1, 0, 1], [X, Y, Z], lambda v: v.get_variogram_by_direction_id(7), []),
    "negative id": ([1, 0, 1], [X, Y, Z], lambda v: v.get_variogram_by_direction_id(-1), []),
    "nearest": ([0, 1, 1], [X, Y], lambda v: v.get_variogram(np.array([0.2, 1.0, 0.1])), [1, 2]),
    "scaled query": ([0, 1, 1], [X, Y], lambda v: v.get_variogram(np.array([0.4, 2.0, 0.2])), [1, 2]),
    "opposite has points": ([0, 1, 1], [X, MX], lambda v: v.get_variogram(np.array(MX)), [1, 2]),
    "opposite empty": ([0, 0], [X, MX], lambda v: v.get_variogram(np.array(MX)), [0, 1]),
    "empty direction skipped": ([0, 0], [X, Y], lambda v: v.get_variogram(np.array(Y)), [0, 1]),
    "tie to lowest id": ([1, 0], [(SQ, SQ, 0.0), (SQ, -SQ, 0.0)], lambda v: v.get_variogram(np.array(X)), [1]),
    "zero query": ([0, 1], [X, Y], lambda v: v.get_variogram(np.zeros(3)), []),
    "azimuth 90": ([0, 1, 2], [Y, X, Z], lambda v: v.get_variogram(90, 0), [1]),
    "dip 90": ([0, 1, 2], [Y, X, Z], lambda v: v.get_variogram(0.0, 90.0), [2]),
    "stored vectors not normalised": ([0, 1], [(3.0, 0, 0), (0.9, 0.1, 0)], lambda v: v.get_variogram(np.array(X)),
                                      [1]),
}


@pytest.mark.parametrize("case", QUERIES.values(), ids=list(QUERIES))
def test_record_queries(case):
    ids, directions, query, positions = case
    assert as_plain(query(record(ids, directions))) == curve_of(positions)


@pytest.mark.parametrize("ids, n_dirs, expected", [
    ([1, 0, 1], 2, [[1], [0, 2]]),
    ([0, 1, 0], 3, [[0, 2], [1], []]),
    ([], 2, [[], []]),
])
def test_record_indexes_points_by_direction(ids, n_dirs, expected):
    v = record(ids, [X, Y, Z][:n_dirs])
    assert v.lags_by_dir() == expected
    assert v.direction_ids() == ids
    assert v.npairs() == [i + 1 for i in range(len(ids))]


@pytest.mark.parametrize("lists", [
    dict(direction_id=[0, 2]),           # an id equal to D
    dict(direction_id=[0, -1]),          # a negative id
    dict(variogram=[1.0]),               # unequal point lists
    dict(npairs=[1, 2, 3]),
    dict(direction_id=[0]),
    dict(lags=[np.zeros(3)]),
])
def test_record_refuses_bad_ids_and_unequal_lists(lists):
    args = dict(lags=[np.zeros(3), np.ones(3)], variogram=[1.0, 2.0], npairs=[1, 1], direction_id=[0, 1],
                directions=[np.array(X), np.array(Y)])
    args.update(lists)
    with pytest.raises(ValueError):
        k.ExperimentalVariogram(**args)


def test_record_keywords_and_methods():
    v = k.ExperimentalVariogram(lags=[np.zeros(3)], variogram=[0.5], npairs=[3], direction_id=[0],
                                directions=[np.array(X)])
    assert callable(v.lags) and not isinstance(v.lags, list)
    np.testing.assert_array_equal(v.lags()[0], np.zeros(3))
    assert v.variogram() == [0.5]
    with pytest.raises(TypeError):
        k.ExperimentalVariogram(lags=[np.zeros(3)], variogram=[0.5], npairs=[3], direction_ids=[0],
                                directions=[np.array(X)])


# --- The pairwise variogram: a brute-force numpy replay ------------------------

MASTER_SEED = 123125


def variogram_oracle(locs, values, n_centers, angle_tol, n_lags, lag_tol, bandwidth, window_size, n_directions,
                     tol):
    """The pairwise variogram replayed by brute force; the data's box must be spanned by its points."""
    locs, values = np.asarray(locs, float), np.asarray(values, float)
    n = len(locs)
    master = Stream(MASTER_SEED)
    master.draw()  # the extreme points' seed: with data at the corners, the extent is the box
    extent = np.array([length if length > 1e-30 else 1.0 for length in np.ptp(locs, axis=0)])
    directions = np.array(k.generate_random_sphere(n_directions, master.draw())).reshape(-1, 3)
    engines = [Stream(master.draw()) for _ in directions]

    if n_centers < 0 or n_centers >= n - 1:
        centers = np.arange(n)
    else:
        n_candidates = min(n, math.ceil(n_centers + n / 4))
        candidates = list(ranking(values)[:n_candidates])
        first = candidates[0]
        master.shuffle(candidates)
        centers = np.array([first] + candidates[1:min(n_centers, n_candidates)], int)

    i, j = np.triu_indices(n, 1)
    h = locs[i] - locs[j]
    w = np.linalg.norm(h, axis=1)
    dz2 = 0.5 * (values[i] - values[j]) ** 2
    out = []
    for d, engine in zip(directions, engines):
        t = np.linalg.norm(extent * d)
        while True:
            v = np.array([engine.uniform(), engine.uniform(), engine.uniform()])
            v = v / np.linalg.norm(v)
            c = v @ d
            if abs(abs(c) - 1.0) > tol:
                break
        p = v - c * d
        frame = np.array([d, p / np.linalg.norm(p), np.cross(d, p) / np.linalg.norm(np.cross(d, p))])
        transform = np.diag([1 / (3 * t), 1 / (bandwidth * t), 1 / (bandwidth * t)]) @ frame
        lengths = np.sort((np.abs(engine.normals(n_lags)) + lag_tol) * t)

        # Pair-centric: a pair counts once per centre whose window holds both points.
        inside = (np.linalg.norm((locs[None, :, :] - locs[centers][:, None, :]) @ transform.T, axis=2)
                  < 1.01).astype(float)
        multiplicity = (inside.T @ inside)[i, j]
        with np.errstate(invalid="ignore"):
            angle = np.arccos(np.abs(h @ d) / w)
        own = np.searchsorted(lengths, w, side="left")
        use = (multiplicity > 0) & ~(angle > np.radians(angle_tol)) & (own < n_lags)
        sums, counts = np.zeros(n_lags), np.zeros(n_lags)
        for offset in range(-window_size, window_size + 1):
            cls = own[use] + offset
            ok = (cls >= 0) & (cls < n_lags)
            np.add.at(sums, cls[ok], (multiplicity[use] * dz2[use])[ok])
            np.add.at(counts, cls[ok], multiplicity[use][ok])
        keep = counts > 0
        out.append((lengths[keep][:, None] * d, sums[keep] / counts[keep], counts[keep].astype(int)))
    return directions, out


def as_arrays(v):
    return (np.array(v.lags()).reshape(-1, 3), np.array(v.variogram()), np.array(v.npairs()),
            np.array(v.direction_ids()), np.array(v.directions()).reshape(-1, 3))


def check_against_oracle(v, expected_dirs, curves):
    lags, gamma, npairs, ids, dirs = as_arrays(v)
    np.testing.assert_allclose(dirs, expected_dirs, rtol=0, atol=1e-14)
    for kd, (e_lags, e_gamma, e_npairs) in enumerate(curves):
        mine = ids == kd
        np.testing.assert_array_equal(npairs[mine], e_npairs)
        np.testing.assert_allclose(lags[mine], e_lags, rtol=1e-12, atol=1e-12)
        np.testing.assert_allclose(gamma[mine], e_gamma, rtol=1e-10, equal_nan=True)
    assert np.all(np.diff(ids) >= 0)


def scattered(n, seed, box=(30.0, 20.0, 10.0)):
    """n points: the box's eight corners, a coincident pair, the rest uniform; values with a trend."""
    rng = np.random.default_rng(seed)
    locs = np.vstack([box_corners((0, 0, 0), box), rng.random((n - 10, 3)) * box])
    locs = np.vstack([locs, locs[-1:], rng.random((1, 3)) * box])
    values = np.sin(locs[:, 0] / 6.0) + 0.1 * locs[:, 1] + 0.3 * rng.standard_normal(n)
    return locs, values


@pytest.fixture(scope="module")
def data300():
    return scattered(300, 5)


SETTINGS = dict(angle_tol=20.0, n_lags=12, lag_tol=0.001, bandwidth=0.1, window_size=1, n_directions=4, tol=0.01)


@pytest.mark.parametrize("n_centers", [-1, 299, 298, 40])
def test_variogram_replays_brute_force(data300, n_centers):
    locs, values = data300
    v = k.compute_exp_variogram(locs, values, n_centers=n_centers, **SETTINGS)
    check_against_oracle(v, *variogram_oracle(locs, values, n_centers, **SETTINGS))
    assert sum(v.npairs()) > 1000  # the windows are not empty


@pytest.mark.parametrize("settings", [
    dict(SETTINGS, n_lags=20, window_size=0, angle_tol=90),
    dict(SETTINGS, n_lags=7, window_size=3, bandwidth=0.05, n_directions=2, lag_tol=0.3),
])
def test_variogram_replays_other_windows(data300, settings):
    locs, values = data300
    v = k.compute_exp_variogram(locs, values, n_centers=-1, **settings)
    check_against_oracle(v, *variogram_oracle(locs, values, -1, **settings))


@pytest.mark.parametrize("n_centers", [10, 45, 50])
def test_ranked_centres_of_a_hundred_data(n_centers):
    """N 100: the ceil(n_centers + 25) highest data are shuffled (35 for 10 centres)."""
    locs, values = scattered(100, 9)
    # Ties rank by index: three equal lowest values.
    values[[0, 50, 99]] = values.min() - 1.0
    v = k.compute_exp_variogram(locs, values, n_centers=n_centers, **SETTINGS)
    dirs, curves = variogram_oracle(locs, values, n_centers, **SETTINGS)
    check_against_oracle(v, dirs, curves)
    assert sum(v.npairs()) > 0


def test_directions_come_from_the_second_master_draw(data300):
    locs, values = data300
    v = k.compute_exp_variogram(locs, values, n_centers=5, n_lags=3, n_directions=7)
    second = int(raw_draws(MASTER_SEED, 2)[1])
    np.testing.assert_array_equal(np.array(v.directions()), np.array(k.generate_random_sphere(7, second)))


def test_seed_and_thread_count_change_nothing(data300):
    locs, values = data300
    runs = [as_arrays(k.compute_exp_variogram(locs, values, n_centers=80, n_threads=nt, seed=seed, **SETTINGS))
            for nt, seed in ((1, 12415), (3, 12415), (2, -7), (0, 99))]
    for run in runs[1:]:
        for a, b in zip(run, runs[0]):
            np.testing.assert_array_equal(a, b)


def test_coincident_points_feed_the_first_classes():
    """Two data at one place, alone in their windows: classes 0..window_size get half the squared difference."""
    locs = np.vstack([box_corners((0, 0, 0), (10, 10, 10)), [[5.0, 5.0, 5.0], [5.0, 5.0, 5.0]]])
    values = np.array([0.0] * 8 + [1.0, 4.0])
    v = k.compute_exp_variogram(locs, values, n_centers=-1, n_lags=6, window_size=2, n_directions=3,
                                bandwidth=0.001)
    for kd in range(6):
        lags, gamma, npairs = v.get_variogram_by_direction_id(kd)
        # each of the two points is a centre whose window holds the pair
        assert gamma[:3] == [4.5, 4.5, 4.5] and npairs[:3] == [2, 2, 2]


def test_defaults_give_six_hundred_directions():
    locs, values = scattered(40, 2)
    v = k.compute_exp_variogram(locs, values)
    assert len(v.directions()) == 600
    assert set(v.direction_ids()) <= set(range(600))


@pytest.mark.parametrize("kwargs, expected", [
    (dict(n_centers=0), 0),
    (dict(n_directions=0), 0),
])
def test_empty_results(kwargs, expected):
    locs, values = scattered(30, 4)
    args = dict(n_centers=-1, n_lags=5, n_directions=2)
    args.update(kwargs)
    v = k.compute_exp_variogram(locs, values, **args)
    assert len(v.lags()) == expected and len(v.variogram()) == expected


@pytest.mark.parametrize("kwargs, words", [
    (dict(n_lags=-1), "n_lags"),
    (dict(n_directions=-2), "n_directions"),
    (dict(tol=1.0), "tol"),
    # No lag class, or no class a pair may feed: a variogram without a point.
    (dict(n_lags=0), "n_lags"),
    (dict(window_size=-1), "window_size"),
])
def test_refused_arguments(kwargs, words):
    locs, values = scattered(30, 4)
    with pytest.raises(ValueError, match=words):
        k.compute_exp_variogram(locs, values, **kwargs)


def test_values_must_match_locations():
    locs, values = scattered(30, 4)
    with pytest.raises(ValueError, match="29 and 30"):
        k.compute_exp_variogram(locs, values[:-1])


# --- The group's Python surface -------------------------------------------------

def keywords(doc):
    """The keyword lists of every signature in a docstring, self left out, overloads in their order."""
    out = []
    for line in doc.splitlines():
        m = re.match(r"(?:\d+\. )?\w+\((.*)\) -> ", line)
        if m and "*args" not in m.group(1):
            out.append([a.split(":")[0].strip() + ("=" + a.split("=")[1].strip() if "=" in a else "")
                        for a in re.split(r", (?=\w+:)", m.group(1)) if not a.startswith("self")])
    return out


SURFACE = {
    "variogram_computer": [["cov", "data_var"]],
    "ExperimentalVariogram.__init__": [["lags", "variogram", "npairs", "direction_id", "directions"]],
    "ExperimentalVariogram.get_variogram": [["azimuth", "dip"], ["dir"]],
    "ExperimentalVariogram.get_variogram_by_direction_id": [["direction_id"]],
    "compute_variogram": [
        ["corners", "locations", "data", "nx", "ny", "nz", "n_directions", "n_lags", "bandwidth", "n_threads=0",
         "seed=12415", "origin=array([0., 0., 0.])", "rotation=array([90., 0., 0.])"],
        ["cartesian_grid", "data", "n_directions", "n_lags", "bandwidth", "n_threads=0", "seed=12415", "nx=200",
         "ny=200", "nz=200"],
        ["block_model", "data", "n_directions", "n_lags", "bandwidth", "n_threads=0", "seed=12415", "nx=200",
         "ny=200", "nz=200"]],
    "compute_exp_variogram": [
        ["data_locs", "data_values", "n_centers=60", "angle_tol=5", "n_lags=75", "lag_tol=0.001", "bandwidth=0.02",
         "window_size=2", "n_directions=300", "tol=0.01", "n_threads=0", "seed=12415"]],
    "smooth_variogram": [
        ["vario", "n_lags", "max_n_neis", "max_r", "bandwidth", "power_a", "max_weight", "sampling_size",
         "n_threads=0", "seed=123151"]],
}


@pytest.mark.parametrize("entry", SURFACE)
def test_keywords_defaults_and_overload_order(entry):
    target = k
    for part in entry.split("."):
        target = getattr(target, part)
    assert keywords(target.__doc__) == SURFACE[entry]


def test_group_order_and_methods():
    names = [n for n in vars(k) if n in ("variogram_computer", "ExperimentalVariogram", "compute_variogram",
                                        "compute_exp_variogram", "smooth_variogram")]
    assert names == ["variogram_computer", "ExperimentalVariogram", "compute_variogram", "compute_exp_variogram",
                     "smooth_variogram"]
    methods = [n for n in vars(k.ExperimentalVariogram) if not n.startswith("_")]
    assert methods == ["lags_by_dir", "lags", "variogram", "npairs", "direction_ids", "directions", "get_variogram",
                       "get_variogram_by_direction_id"]
