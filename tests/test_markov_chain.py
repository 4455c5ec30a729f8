"""Markov-chain simulation of categories (markov_chain and markov_chain.jet):
the draw rules against numpy's MT19937, a pure-Python replica of the whole
run (path, brute-force neighbours in the ellipsoid's space, weights, pair
shuffle, uniform draw) compared list for list, the limits of a transiogram
seen in the simulated categories, the arguments, the errors and the samplers.
"""
import gc
import math
import weakref

import numpy as np
import pytest

import kestrune
from oracles import Stream, ellipsoid_matrix, raw_draws

SEED = 141412
ISO = (1.0, 1.0, 1.0, 0.0, 0.0, 0.0)
ANISO = (3.0, 1.5, 1.0, 40.0, 10.0, 0.0)


def modules(jet):
    return (kestrune.transiogram.jet, kestrune.markov_chain.jet) if jet else (kestrune.transiogram,
                                                                              kestrune.markov_chain)


def constant_rows(rows, jet=False):
    """A transiogram whose cells return the constants of `rows`."""
    return modules(jet)[0].Transiogram([[(lambda c: lambda u, v: c)(c) for c in row] for row in rows])


def simulate(targets, data, values, t, ellipsoid=ISO, jet=False, **kw):
    return modules(jet)[1].simulation(list(np.asarray(targets, float).reshape(-1, 3)),
                                      list(np.asarray(data, float).reshape(-1, 3)), values, t,
                                      kestrune.Ellipsoid(*ellipsoid), **kw)


# ---------------------------------------------------------------- the replica

PI = [0.2, 0.5, 0.3]


def rational(a, b, h, range2):
    """p_ab(h) = pi_b + (delta_ab - pi_b) / (1 + h^2 / range^2); works on floats and Jets."""
    return PI[b] + ((1.0 if a == b else 0.0) - PI[b]) / (1.0 + h * h / range2)


def rational_transiogram(range2, jet=False, log=None):
    def cell(a, b):
        def kernel(u, v):
            h = (u - v).norm()
            if log is not None:
                log.append((a, b, h))
            return rational(a, b, h, range2)
        return kernel
    return modules(jet)[0].Transiogram([[cell(a, b) for b in range(3)] for a in range(3)])


def divide(a, b):
    if b != 0.0:
        return a / b
    return math.nan if a == 0.0 or math.isnan(a) else math.copysign(math.inf, a) * math.copysign(1.0, b)


def draw_category(p, stream):
    pairs = [(p[k], k) for k in range(len(p))]
    stream.shuffle(pairs)
    u = stream.uniform()
    running = 0.0
    for j, (pj, k) in enumerate(pairs):
        running = pj if j == 0 else running + pj
        if u < running:
            return k
    return -1


def conditional(neighbours, x, row_of, stream):
    """The default conditional sampler written out; row_of(category, u, v) gives a row."""
    rows = [row_of(c, loc, x) for loc, c in neighbours]
    length = len(rows[0]) if rows else 0
    acc, total = [0.0] * length, 0.0
    for (loc, _), row in zip(neighbours, rows):
        dx, dy, dz = x[0] - loc[0], x[1] - loc[1], x[2] - loc[2]
        d = math.sqrt(dx * dx + dy * dy + dz * dz)
        w = 1.0 / (d * d + 1e-6)
        for i in range(length):
            acc[i] += w * row[i]
        total += w
    if length:
        acc = [divide(a, total) for a in acc]
        s = 0.0
        for a in acc:
            s += a
        acc = [divide(a, s) for a in acc]
    return draw_category(acc, stream)


def replica(targets, data, values, row_of, n_rows, ellipsoid, r, knn, seed):
    """The whole run: path, searches by brute force in the scaled space, samplers."""
    m = ellipsoid_matrix(*ellipsoid)
    targets, data = [tuple(map(float, p)) for p in targets], [tuple(map(float, p)) for p in data]
    scaled_t = [m @ np.array(p) for p in targets]
    scaled_d = [m @ np.array(p) for p in data]
    stream = Stream(seed)
    path = list(range(len(targets)))
    stream.shuffle(path)
    result, drawn = [-1] * len(targets), []

    def search(scaled, ids, x):
        found = sorted((float(np.sum((scaled[j] - x) ** 2)), j) for j in ids)
        if r > 0:
            return [j for d2, j in found if d2 < r * r]
        if knn < 0:
            raise ValueError("vector too long")
        return [j for _, j in found[:knn]]

    def checked_row(c, u, v):
        if not 0 <= c < n_rows:
            raise IndexError(c)
        return row_of(c, u, v)

    for i in path:
        x = scaled_t[i]
        neighbours = [(data[j], values[j]) for j in search(scaled_d, range(len(data)), x)]
        neighbours += [(targets[j], result[j]) for j in search(scaled_t, drawn, x)]
        if neighbours:
            result[i] = conditional(neighbours, targets[i], checked_row, stream)
        else:
            result[i] = stream.draw() % n_rows
        drawn.append(i)
    return result


def rational_rows(range2):
    def row_of(c, u, v):
        dx, dy, dz = u[0] - v[0], u[1] - v[1], u[2] - v[2]
        h = math.sqrt(dx * dx + dy * dy + dz * dz)
        return [rational(c, b, h, range2) for b in range(3)]
    return row_of


@pytest.fixture(scope="module")
def layout():
    rng = np.random.default_rng(20)
    targets = rng.uniform(0.0, 6.0, (45, 3))
    data = rng.uniform(0.0, 6.0, (12, 3))
    return targets, data, [int(c) for c in rng.integers(0, 3, 12)]


@pytest.mark.parametrize("r, knn", [(-1.0, 5), (-1.0, 1), (0.8, 32), (1.6, 32)],
                         ids=["knn 5", "knn 1", "radius 0.8", "radius 1.6"])
def test_run_matches_the_replica(layout, r, knn):
    targets, data, values = layout
    range2 = 2.0
    log = []
    got = simulate(targets, data, values, rational_transiogram(range2, log=log), ANISO, r=r, knn=knn, seed=77)
    assert got == replica(targets, data, values, rational_rows(range2), 3, ANISO, r, knn, 77)
    assert len(set(got)) == 3
    # The Jet form draws the same categories from the same kernel values.
    assert simulate(targets, data, values, rational_transiogram(range2, jet=True), ANISO, jet=True,
                    r=r, knn=knn, seed=77) == got
    # Every neighbour's row is evaluated whole, cells in order.
    assert [(a, b) for a, b, _ in log] == [(a, b) for a, b, _ in log[::3] for b in range(3)]


def test_run_without_data_matches_the_replica(layout):
    targets = layout[0]
    got = simulate(targets, [], [], rational_transiogram(0.5), ANISO, knn=6, seed=5)
    assert got == replica(targets, [], [], rational_rows(0.5), 3, ANISO, -1.0, 6, 5)


# ---------------------------------------------------------------- draw rules


def test_one_target_takes_the_first_draw():
    assert simulate([[0, 0, 0]], [], [], constant_rows([[], [], []])) == [2] == [int(raw_draws(SEED, 1)[0]) % 3]


def test_path_and_unconditional_draws_follow_the_engine():
    path = list(range(5))
    stream = Stream(SEED)
    stream.shuffle(path)
    assert path == [4, 0, 3, 1, 2]
    want = [None] * 5
    for i in path:
        want[i] = stream.draw() % 1000
    targets = np.arange(15.0).reshape(5, 3)  # neighbours within reach, but knn 0 finds none
    for jet in (False, True):
        assert simulate(targets, targets[:2], [0, 1], constant_rows([[]] * 1000, jet), jet=jet, knn=0) == want


@pytest.mark.parametrize("row, category, u", [([0.2, 0.8], 1, 0.6727), ([0.5, 0.3, 0.2], 0, 0.6320)])
def test_draw_category_golden_values(row, category, u):
    stream = Stream(SEED)
    pairs = list(range(len(row)))
    stream.shuffle(pairs)
    assert round(stream.uniform(), 4) == u
    # One target on its one datum: the datum's row, normalised, is drawn from.
    for jet in (False, True):
        t = constant_rows([row] * len(row), jet)
        assert simulate([[1, 2, 3]], [[1, 2, 3]], [0], t, jet=jet) == [category]


def test_zero_rows_draw_nothing_and_a_later_neighbour_refuses_minus_one():
    rows = [[0.0, 0.0, 0.0], [0.2, 0.3, 0.5], [0.2, 0.3, 0.5]]
    t = constant_rows(rows)
    # The target near the datum spends two index draws and a uniform draw and
    # gets -1; the far one draws unconditionally from where that left off.
    targets, data = [[0, 0, 0], [50, 0, 0]], [[0.5, 0, 0]]
    got = simulate(targets, data, [0], t, r=2.0)
    assert got[0] == -1
    assert got == replica(targets, data, [0], lambda c, u, v: rows[c], 3, ISO, 2.0, 32, SEED)
    with pytest.raises(IndexError):
        simulate([[0, 0, 0], [1, 0, 0]], data, [0], t, r=2.0)


def test_same_seed_same_list_and_no_target_no_draw(layout):
    targets, data, values = layout
    t = rational_transiogram(1.0)
    first = simulate(targets, data, values, t, seed=3)
    assert simulate(targets, data, values, t, seed=3) == first
    assert simulate(targets, data, values, t, seed=4) != first
    assert simulate([], data, values, t, knn=-1) == []


# ---------------------------------------------------------------- transiogram limits


def test_rows_at_long_lags_give_the_proportions():
    # Targets 1 apart, range 0.01: every neighbour row is pi to 1e-4.
    grid = np.stack(np.meshgrid(np.arange(15.0), np.arange(15.0), np.arange(14.0)), -1).reshape(-1, 3)
    got = np.array(simulate(grid, [], [], rational_transiogram(1e-4), knn=8, seed=9))
    n = len(grid)
    for b, p in enumerate(PI):
        assert abs(np.mean(got == b) - p) < 4.0 * math.sqrt(p * (1.0 - p) / n), b


def test_two_targets_at_one_place_share_their_category():
    # p_ab(0) = delta_ab, and the co-located neighbour outweighs the others.
    sites = 10.0 * np.stack(np.meshgrid(np.arange(8.0), np.arange(8.0), [0.0]), -1).reshape(-1, 3)
    targets = np.concatenate([sites, sites])
    got = simulate(targets, [], [], rational_transiogram(1.0), seed=21)
    assert got[:len(sites)] == got[len(sites):]
    assert len(set(got)) == 3


# ---------------------------------------------------------------- radius and arguments


@pytest.mark.parametrize("datum, r, ellipsoid, found", [
    ([1.0, 0.0, 0.0], 1.0, ISO, False),          # exactly r away: outside
    ([0.999, 0.0, 0.0], 1.0, ISO, True),
    ([0.0, 1.5, 0.0], 1.0, (2.0, 1.0, 1.0, 0.0, 0.0, 0.0), True),   # along the major axis (+y)
    ([1.5, 0.0, 0.0], 1.0, (2.0, 1.0, 1.0, 0.0, 0.0, 0.0), False),  # across it
])
def test_radius_search_is_strict_and_scaled(datum, r, ellipsoid, found):
    identity = constant_rows([[0.0, 1.0, 0.0]] * 3)  # a found datum makes the target 1
    got = simulate([[0, 0, 0]], [datum], [0], identity, ellipsoid, r=r)
    assert got == ([1] if found else [2])  # else the unconditional first draw


def test_defaults_keywords_and_unused_n_previous(layout):
    targets, data, values = layout
    t = rational_transiogram(1.0)
    e = kestrune.Ellipsoid(*ANISO)
    pts, dpts = list(targets), list(data)
    base = kestrune.markov_chain.simulation(pts, dpts, values, t, e)
    assert base == kestrune.markov_chain.simulation(pts, dpts, values, t, e, -1.0, 32, 32, SEED)
    assert base == kestrune.markov_chain.simulation(
        target_locs=pts, data_locs=dpts, data_values=values, transiogram=t, search_ani=e, n_previous=-5)
    assert kestrune.markov_chain.simulation(pts, dpts, values, t, e, r=2) == \
        kestrune.markov_chain.simulation(pts, dpts, values, t, e, r=2.0)
    assert kestrune.markov_chain.simulation(pts, dpts, values, t, e, seed=7) == \
        kestrune.markov_chain.simulation(np.asarray(targets), np.asarray(data), values, t, e, seed=7)
    with pytest.raises(TypeError):
        kestrune.markov_chain.simulation(target_locs=pts, data_locs=dpts, data_values=values, transiogram=t)


ROWS = [[0.2, 0.3, 0.5]] * 3
ONE, TWO = [[1, 0, 0]], [[1, 0, 0], [0, 1, 0]]


@pytest.mark.parametrize("jet", [False, True])
@pytest.mark.parametrize("rows, data, values, kw, error, text", [
    (ROWS, [], [], {"knn": -1}, ValueError, "^vector too long$"),
    (ROWS, ONE, [0], {"knn": -1}, ValueError, "^vector too long$"),
    (ROWS, TWO, [0], {}, ValueError, "data_values and data_locs .* 1 and 2$"),
    (ROWS, ONE, [0, 1], {}, ValueError, "data_values and data_locs .* 2 and 1$"),
    (ROWS, ONE, [3], {}, IndexError, "class_u 3 "),
    (ROWS, ONE, [-2], {}, IndexError, "class_u -2 "),
    ([], [], [], {}, ValueError, "no categories"),
    ([[0.5, 0.5], [1.0]], TWO, [0, 1], {}, ValueError, "row of neighbour 1 has 1 cells, that of the first neighbour 2"),
], ids=["knn -1", "knn -1 with data", "short data_values", "long data_values", "category 3", "category -2",
        "no rows", "ragged rows"])
def test_errors(jet, rows, data, values, kw, error, text):
    with pytest.raises(error, match=text):
        simulate([[0, 0, 0]], data, values, constant_rows(rows, jet), jet=jet, **kw)


def test_unused_bad_data_and_empty_runs_pass():
    t = constant_rows([[0.2, 0.3, 0.5]] * 3)
    assert simulate([[0, 0, 0]], [[9, 9, 9]], [7], t, r=1.0) == [2]  # never a neighbour
    assert simulate([], [], [], kestrune.transiogram.Transiogram([])) == []
    assert simulate([[0, 0, 0]], [], [], t, knn=-1, r=0.5) == [2]


# ---------------------------------------------------------------- samplers


@pytest.mark.parametrize("jet", [False, True])
def test_default_samplers_and_their_classes(jet):
    tm, mm = modules(jet)
    t = tm.Transiogram([[abs]])
    for cls in (mm.UnconditionalSampler, mm.ConditionalSampler):
        a, b = cls.Default(t), cls.Default(t)
        assert type(a) is cls and a is not b
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            cls.Default(None)
        with pytest.raises(TypeError):
            cls.Default(modules(not jet)[0].Transiogram([[abs]]))
    for cls in (mm.UnconditionalSamplerPtr, mm.ConditionalSamplerPtr):
        with pytest.raises(TypeError):
            cls()


@pytest.mark.parametrize("jet", [False, True])
@pytest.mark.parametrize("kind", ["UnconditionalSampler", "ConditionalSampler"])
def test_default_sampler_keeps_its_transiogram_alive(jet, kind):
    tm, mm = modules(jet)

    class Kernel:
        def __call__(self, u, v):
            return 0.5

    kernel = Kernel()
    alive = weakref.ref(kernel)
    t = tm.Transiogram([[kernel]])
    sampler = getattr(mm, kind).Default(t)
    del t, kernel
    gc.collect()
    assert alive() is not None
    del sampler
    gc.collect()
    assert alive() is None
