"""FFT variograms, smoothing and the variogram computer, against numpy
re-derivations: a brute-force map over all cell pairs, the read-off replayed
cell by cell at every lag point, the smoothing formula at the returned lags."""
import math

import numpy as np
import pytest

import kestrune as k
from oracles import KERNELS, Stream, cov, ellipsoid_matrix, make_covs

# --- FFT variogram maps -------------------------------------------------------

SHAPE = (6, 5, 4)


def bin_points(locs, values, a, origin, shape):
    """Gridded values: the cell of u = A (p - origin) truncated toward zero, the last point of a cell winning."""
    grid = np.full(shape, np.nan)
    with np.errstate(invalid="ignore", over="ignore"):
        t = (np.asarray(locs, float) - origin) @ a.T / (1.0 / np.array(shape, float))
    for p, v in zip(t, values):
        if np.all(np.isfinite(p)) and np.all(p > -1.0) and np.all(p < shape):
            grid[tuple(np.trunc(p).astype(int))] = v
    return grid


def brute_map(grid):
    """{cell lag: (pairs, semivariance)} over every ordered pair of finite cells."""
    cells = [(c, grid[c]) for c in np.ndindex(grid.shape) if np.isfinite(grid[c])]
    acc = {}
    for a, za in cells:
        for b, zb in cells:
            h = tuple(np.subtract(b, a))
            n, s = acc.get(h, (0, 0.0))
            acc[h] = (n + 1, s + (zb - za) ** 2)
    return {h: (n, s / (2 * n)) for h, (n, s) in acc.items()}


def read_off(vmap, unit_lag, r, shape):
    """Pair-weighted running mean of the map cells of the central half strictly within r, in ascending order."""
    w = v = 0.0
    ranges = [range(-(n // 2), n // 2 + 1) for n in shape]
    for i in ranges[0]:
        for j in ranges[1]:
            for kk in ranges[2]:
                q = np.array([i * (1.0 / shape[0]), j * (1.0 / shape[1]), kk * (1.0 / shape[2])])
                if np.sum((q - unit_lag) ** 2) >= r * r or (i, j, kk) not in vmap:
                    continue
                s, g = vmap[(i, j, kk)]
                v = s / (s + w) * g + w / (s + w) * v
                w += s
    return w, v


def expected_variogram(corners, locs, values, shape, n_dirs, n_lags, bandwidth, seed, origin, rotation):
    """The whole computation replayed: frame, binning, brute-force map, lag points and read-off."""
    turned = np.asarray(corners, float) @ ellipsoid_matrix(1, 1, 1, *rotation).T
    extent = turned.max(axis=0) - turned.min(axis=0)
    a = ellipsoid_matrix(*extent, *rotation)
    vmap = brute_map(bin_points(locs, values, a, np.asarray(origin, float), shape))
    directions = [np.array(d) for d in k.generate_random_sphere(n_dirs, 0)]
    normals = np.abs(Stream(seed).normals(len(directions) * n_lags))
    r = bandwidth * math.sqrt(sum((1.0 / n) ** 2 for n in shape))
    points = []
    for i, d in enumerate(directions):
        for s in np.sort(normals[i * n_lags:(i + 1) * n_lags]):
            lag = np.linalg.solve(a, s * d)
            w, v = read_off(vmap, a @ lag, r, shape)
            if w >= 1:
                points.append((lag, v, int(w), i))
    return points, directions


def assert_variogram(v, points, directions):
    assert len(v.lags()) == len(points)
    np.testing.assert_allclose(np.array(v.directions()), np.array(directions), rtol=0, atol=0)
    if points:
        np.testing.assert_allclose(np.array(v.lags()), np.array([p[0] for p in points]), rtol=1e-12, atol=1e-12)
        np.testing.assert_allclose(v.variogram(), [p[1] for p in points], rtol=1e-9, atol=1e-9)
    assert v.npairs() == [p[2] for p in points]
    assert v.direction_ids() == [p[3] for p in points]


def scattered(seed, origin, rotation, extent, holes):
    """Points inside a rotated box with NaN and inf values, plus points far off the grid (a point
    without finite coordinates is refused, see test_inputs.py)."""
    rng = np.random.default_rng(seed)
    ainv = np.linalg.inv(ellipsoid_matrix(*extent, *rotation))
    unit = rng.random((70, 3))
    # Up to one cell below the origin still bins into the first layer; at the
    # far face rounding decides, so the oracle keeps clear of it.
    unit[:3] = [[-0.3 / SHAPE[0], 0.55, 0.45], [0.53, -0.2 / SHAPE[1], 0.13], [1.0 - 1e-6, 0.55, 0.45]]
    locs = origin + unit @ ainv.T
    values = rng.normal(size=len(locs)) * 2.0 + 1.0
    values[rng.choice(len(locs), holes, replace=False)] = [np.nan, np.inf, -np.inf][:holes] + [np.nan] * (holes - 3)
    strange = np.array([[1e300, 0.0, 0.0], [-1e300, 1.0, 1.0]])
    locs = np.vstack([locs, strange])
    values = np.append(values, [6.0, 7.0])
    corners = origin + np.array([[x, y, z] for x in (0, 1) for y in (0, 1) for z in (0, 1)], float) @ ainv.T
    return corners, locs, values


FRAMES = {
    "identity": (np.zeros(3), np.array([90.0, 0.0, 0.0]), (6.0, 5.0, 4.0), 6, 1.0),
    "rotated": (np.array([3.0, -2.0, 1.0]), np.array([30.0, 20.0, 10.0]), (9.0, 4.0, 2.0), 8, 1.5),
    "narrow band": (np.array([1.0, 1.0, 1.0]), np.array([120.0, -15.0, 40.0]), (5.0, 7.0, 3.0), 3, 0.6),
}


@pytest.mark.parametrize("frame", FRAMES.values(), ids=list(FRAMES))
def test_points_overload_against_a_brute_force_map(frame):
    origin, rotation, extent, holes, bandwidth = frame
    corners, locs, values = scattered(7, origin, rotation, extent, holes)
    v = k.compute_variogram(list(corners), list(locs), list(values), *SHAPE, 3, 6, bandwidth, seed=41,
                            origin=origin, rotation=rotation, n_threads=2)
    points, directions = expected_variogram(corners, locs, values, SHAPE, 3, 6, bandwidth, 41, origin, rotation)
    assert len(points) > 10
    assert_variogram(v, points, directions)


@pytest.mark.parametrize("cells, expected", [
    # One finite cell: only the zero lag has a pair, of semivariance 0.
    ({(2, 2, 1): 4.0}, {(0, 0, 0): (1, 0.0)}),
    # Values 1 and 3 one cell apart along the first axis.
    ({(1, 2, 1): 1.0, (2, 2, 1): 3.0}, {(0, 0, 0): (2, 0.0), (1, 0, 0): (1, 2.0), (-1, 0, 0): (1, 2.0)}),
])
def test_tiny_maps_read_off_at_every_lag(cells, expected):
    grid = np.full(SHAPE, np.nan)
    for c, z in cells.items():
        grid[c] = z
    assert brute_map(grid) == expected  # the oracle itself, on the worked cases
    g = k.CartesianGrid(np.array([6.0, 5.0, 4.0]), SHAPE)
    locs = np.array(g.locations())
    v = k.compute_variogram([np.zeros(3), np.array([6.0, 5.0, 4.0])], list(locs), list(grid.ravel()), *SHAPE,
                            4, 5, 1.8, seed=3)
    points, directions = expected_variogram([np.zeros(3), [6.0, 5.0, 4.0]], locs, grid.ravel(), SHAPE, 4, 5, 1.8,
                                            3, np.zeros(3), (90.0, 0.0, 0.0))
    assert points
    assert_variogram(v, points, directions)
    assert set(v.npairs()) <= {1, 2, 3, 4}


@pytest.mark.parametrize("bandwidth", [0.9, 50.0])
@pytest.mark.parametrize("shape", [(1, 2, 3), (2, 3, 1), (3, 1, 2), (4, 7, 2), (5, 4, 9)])
def test_axes_of_one_to_nine_cells_against_a_brute_force_map(shape, bandwidth):
    # 50 cell diagonals make every lag point gather the whole central half of
    # the map, the lags at its edge included.
    rng = np.random.default_rng(sum(shape))
    grid = rng.normal(size=shape) * 2.0 + 1.0
    grid[rng.random(shape) < 0.25] = np.nan
    centres = np.indices(shape).reshape(3, -1).T + 0.5
    corners = [np.zeros(3), np.array(shape, float)]
    v = k.compute_variogram(corners, list(centres), list(grid.ravel()), *shape, 3, 6, bandwidth, seed=17)
    points, directions = expected_variogram(corners, centres, grid.ravel(), shape, 3, 6, bandwidth, 17, np.zeros(3),
                                            (90.0, 0.0, 0.0))
    assert points
    assert_variogram(v, points, directions)


def test_no_finite_value_gives_no_point():
    v = k.compute_variogram([np.zeros(3), np.ones(3)], [np.full(3, 0.5)], [np.nan], 3, 3, 3, 2, 4, 5.0)
    assert v.lags() == [] and len(v.directions()) == 4


def test_one_cell_grid_weighs_only_lags_within_r_of_the_origin():
    locs = [np.array([0.2, 0.3, 0.1]), np.array([0.6, 0.6, 0.6])]
    v = k.compute_variogram([np.zeros(3), np.ones(3)], locs, [1.0, 9.0], 1, 1, 1, 4, 30, 0.8, seed=5)
    lags = np.linalg.norm(np.array(v.lags()), axis=1)
    assert 0 < len(lags) < 240 and np.all(lags < 0.8 * math.sqrt(3))
    assert set(v.npairs()) == {1} and set(v.variogram()) == {0.0}


@pytest.fixture(scope="module")
def grid_data():
    grid = k.CartesianGrid(np.array([10.0, 8.0, 6.0]), (5, 4, 3), np.array([2.0, -1.0, 0.5]),
                           np.array([60.0, 10.0, -20.0]))
    rng = np.random.default_rng(11)
    values = rng.normal(size=60)
    values[[3, 17, 40]] = [np.nan, np.inf, np.nan]
    return grid, values


def test_grid_overload_is_the_points_overload_on_its_nodes(grid_data):
    grid, values = grid_data
    by_grid = k.compute_variogram(grid, list(values), 3, 5, 1.2, seed=9, nx=5, ny=4, nz=4)
    by_points = k.compute_variogram(grid.corners(), grid.locations(), list(values), 5, 4, 4, 3, 5, 1.2, seed=9,
                                    origin=np.array([2.0, -1.0, 0.5]), rotation=np.array([60.0, 10.0, -20.0]))
    assert len(by_grid.lags()) > 0
    for method in ("lags", "variogram", "npairs", "direction_ids", "directions"):
        np.testing.assert_array_equal(np.array(getattr(by_grid, method)()), np.array(getattr(by_points, method)()))


@pytest.mark.parametrize("inactive", [[], [0, 5, 31, 59]])
def test_block_model_overload_is_the_grid_overload_with_holes(grid_data, inactive):
    grid, values = grid_data
    mask = np.ones(60, bool)
    mask[inactive] = False
    full = values.copy()
    full[inactive] = np.nan
    by_blocks = k.compute_variogram(k.BlockModel(grid, list(mask)), list(values[mask]), 3, 5, 1.2, seed=9, nx=5,
                                    ny=4, nz=4)
    by_grid = k.compute_variogram(grid, list(full), 3, 5, 1.2, seed=9, nx=5, ny=4, nz=4)
    assert len(by_blocks.lags()) > 0
    for method in ("lags", "variogram", "npairs", "direction_ids"):
        np.testing.assert_array_equal(np.array(getattr(by_blocks, method)()), np.array(getattr(by_grid, method)()))


CALLS = {
    "points": lambda grid, data: k.compute_variogram(grid.corners(), grid.locations(), data, 5, 4, 4, 3, 5, 1.2,
                                                     seed=9, origin=np.array([2.0, -1.0, 0.5]),
                                                     rotation=np.array([60.0, 10.0, -20.0])),
    "grid": lambda grid, data: k.compute_variogram(grid, data, 3, 5, 1.2, seed=9, nx=5, ny=4, nz=4),
    "block model": lambda grid, data: k.compute_variogram(k.BlockModel(grid, [True] * 60), data, 3, 5, 1.2, seed=9,
                                                          nx=5, ny=4, nz=4),
}


@pytest.mark.parametrize("form", [np.ascontiguousarray, lambda v: np.repeat(v, 2)[::2], tuple],
                         ids=["array", "strided array", "tuple"])
@pytest.mark.parametrize("call", CALLS.values(), ids=list(CALLS))
def test_data_as_an_array_or_any_sequence_are_the_data_as_a_list(grid_data, call, form):
    grid, values = grid_data
    by_list, by_form = call(grid, list(values)), call(grid, form(values))
    assert len(by_list.lags()) > 0
    for method in ("lags", "variogram", "npairs", "direction_ids"):
        np.testing.assert_array_equal(np.array(getattr(by_form, method)()), np.array(getattr(by_list, method)()))


def test_the_result_does_not_depend_on_the_thread_count():
    # Many points per cell: the last in input order must win at any count.
    rng = np.random.default_rng(2)
    locs = rng.random((3000, 3)) * [6.0, 5.0, 4.0]
    values = rng.normal(size=3000)
    corners = [np.zeros(3), np.array([6.0, 5.0, 4.0])]
    runs = []
    for n in (1, 3, 8):
        k.set_fft_n_threads(n)
        runs.append(k.compute_variogram(corners, locs, list(values), *SHAPE, 3, 8, 1.0, n_threads=n))
    k.set_fft_n_threads(0)
    for other in runs[1:]:
        assert other.npairs() == runs[0].npairs()
        np.testing.assert_allclose(other.variogram(), runs[0].variogram(), rtol=1e-12)
    points, _ = expected_variogram(corners, locs, values, SHAPE, 3, 8, 1.0, 12415, np.zeros(3), (90.0, 0.0, 0.0))
    np.testing.assert_allclose(runs[0].variogram(), [p[1] for p in points], rtol=1e-9)


def numpy_map(grid):
    """(pairs, semivariance) of every cell lag from numpy's own FFT, negative lags at the end of each axis."""
    shape = tuple(2 * n - 1 for n in grid.shape)
    finite = np.isfinite(grid)
    z = np.where(finite, grid, 0.0)
    axes = (0, 1, 2)
    fz, fq, fi = (np.fft.rfftn(a, shape, axes) for a in (z, z * z, finite.astype(float)))
    pairs = np.round(np.fft.irfftn((fi * fi.conj()).real, shape, axes))
    gamma = np.fft.irfftn(2.0 * (fq * fi.conj()).real - 2.0 * (fz * fz.conj()).real, shape, axes) / 2.0
    return pairs, np.where(pairs >= 1.0, gamma / np.maximum(pairs, 1.0), 0.0)


def test_large_map_is_numpys_at_every_fft_thread_setting():
    # 33 x 34 x 35 cells, points at the cell centres, a fifth of them missing.
    shape = np.array([33, 34, 35])
    rng = np.random.default_rng(8)
    grid = rng.normal(size=tuple(shape)).cumsum(axis=2)
    grid[rng.random(grid.shape) < 0.2] = np.nan
    centres = np.indices(tuple(shape)).reshape(3, -1).T + 0.5
    corners = [np.zeros(3), shape.astype(float)]

    def run():
        return k.compute_variogram(corners, centres, list(grid.ravel()), *shape, 4, 8, 1.2, seed=6)

    runs = [run(), run()]  # first and later calls
    for setting in (1, 2):
        k.set_fft_n_threads(setting)
        runs.append(run())
    k.set_fft_n_threads()
    for other in runs[1:]:
        assert other.npairs() == runs[0].npairs()
        np.testing.assert_allclose(other.variogram(), runs[0].variogram(), rtol=1e-12)

    # Every lag point against the pair-weighted mean of numpy's map cells of
    # the central half within the radius.
    pairs, gamma = numpy_map(grid)
    axes = [np.arange(-(n // 2), n // 2 + 1) for n in shape]
    cells = np.stack(np.meshgrid(*axes, indexing="ij"), axis=-1).reshape(-1, 3)
    p, g = pairs[tuple(cells.T)], gamma[tuple(cells.T)]
    r = 1.2 * np.linalg.norm(1.0 / shape)
    lags = np.array(runs[0].lags())
    assert len(lags) > 20
    for lag, value, count in zip(lags, runs[0].variogram(), runs[0].npairs()):
        near = (np.sum((cells / shape - lag / shape) ** 2, axis=1) < r * r) & (p >= 0.5)
        assert count == int(p[near].sum())
        assert value == pytest.approx(np.sum(p[near] * g[near]) / p[near].sum(), rel=1e-9)


def test_transforms_on_the_fft_threads_give_the_one_thread_result():
    # 80^3 cells: the largest batches of the map's transforms (above 4 million
    # values) run on the FFT threads, each thread on its own share of lines.
    shape = (80, 80, 80)
    rng = np.random.default_rng(4)
    grid = rng.normal(size=shape).cumsum(axis=1)
    grid[rng.random(shape) < 0.2] = np.nan
    centres = np.indices(shape).reshape(3, -1).T + 0.5
    corners = [np.zeros(3), np.array(shape, float)]
    runs = []
    for setting in (1, 2, 0):
        k.set_fft_n_threads(setting)
        runs.append(k.compute_variogram(corners, centres, grid.ravel(), *shape, 4, 8, 1.2, seed=6))
    k.set_fft_n_threads()
    assert len(runs[0].lags()) > 20
    for other in runs[1:]:
        assert other.npairs() == runs[0].npairs()
        np.testing.assert_allclose(other.variogram(), runs[0].variogram(), rtol=1e-12)


def test_directions_come_from_seed_zero_and_lag_lengths_from_the_seed():
    corners, locs, values = scattered(3, np.zeros(3), np.array([90.0, 0.0, 0.0]), (6.0, 5.0, 4.0), 3)
    a = k.compute_variogram(list(corners), list(locs), list(values), *SHAPE, 2, 5, 1.0, seed=1)
    b = k.compute_variogram(list(corners), list(locs), list(values), *SHAPE, 2, 5, 1.0, seed=2)
    np.testing.assert_array_equal(np.array(a.directions()), np.array(b.directions()))
    assert not np.array_equal(np.array(a.lags()), np.array(b.lags()))


def test_defaults_in_the_signatures():
    doc = k.compute_variogram.__doc__
    assert "bandwidth: float, n_threads: int = 0, seed: int = 12415, origin: numpy.ndarray[numpy.float64[3, 1]] = " \
           "array([0., 0., 0.]), rotation: numpy.ndarray[numpy.float64[3, 1]] = array([90.," in doc
    # The grid forms bin into 200^3 cells unless told otherwise (never run here: about 5.6 GB).
    assert doc.count("seed: int = 12415, nx: int = 200, ny: int = 200, nz: int = 200") == 2


GRID = k.CartesianGrid(np.array([3.0, 3.0, 3.0]), (3, 3, 3))


@pytest.mark.parametrize("call", [
    lambda: k.compute_variogram([np.zeros(3)], [np.zeros(3)], [1.0], 0, 3, 3, 2, 4, 1.0),
    lambda: k.compute_variogram([np.zeros(3)], [np.zeros(3)], [1.0], 3, 3, -1, 2, 4, 1.0),
    lambda: k.compute_variogram([np.zeros(3)], [np.zeros(3)], [1.0], 3, 3, 3, -1, 4, 1.0),
    lambda: k.compute_variogram([np.zeros(3)], [np.zeros(3)], [1.0], 3, 3, 3, 2, -4, 1.0),
    lambda: k.compute_variogram([np.zeros(3)], [np.zeros(3)], [1.0, 2.0], 3, 3, 3, 2, 4, 1.0),
    lambda: k.compute_variogram([np.zeros(3)], [np.zeros(3)], [1.0], 2**31 - 1, 2**31 - 1, 2**31 - 1, 2, 4, 1.0),
    lambda: k.compute_variogram(GRID, [1.0] * 26, 2, 4, 1.0, nx=3, ny=3, nz=3),
    lambda: k.compute_variogram(GRID, [1.0] * 27, 2, 4, 1.0, nx=3, ny=0, nz=3),
    lambda: k.compute_variogram(k.BlockModel(GRID, [True] * 26 + [False]), [1.0] * 27, 2, 4, 1.0, nx=3, ny=3, nz=3),
], ids=["nx 0", "nz -1", "n_directions -1", "n_lags -1", "data longer", "counts beyond 64 bits", "grid data short", "grid ny 0",
        "block data long"])
def test_refused_arguments(call):
    with pytest.raises(ValueError):
        call()


# --- Smoothing ----------------------------------------------------------------

def smooth_oracle(lags, gamma, npairs, ids, directions, n_lags, max_n_neis, max_r, bandwidth, power_a, max_weight,
                  sampling_size, seed):
    """(lag, value, weighted mean of the pair counts, direction id) of every new lag with neighbours, kept or not;
    kept_points decides which the result holds and with which counts."""
    lags, gamma, npairs = np.asarray(lags, float), np.asarray(gamma, float), np.asarray(npairs)
    stream = Stream(seed)
    for _ in range(sampling_size):
        stream.draw()
    total = float(np.sum(npairs))
    out = []
    for d, e in enumerate(np.asarray(directions, float)):
        own = [i for i in range(len(lags)) if ids[i] == d]
        if not own and n_lags <= 0:
            continue
        longest = max([np.linalg.norm(lags[i]) for i in own], default=0.0)
        count = n_lags if n_lags >= 1 else len(own)
        lengths = np.sort([abs(z) * longest + 0.02 * max_r for z in stream.normals(count)])
        for length in lengths:
            g = length * e
            dist = np.sqrt(np.sum((lags - g) ** 2, axis=1))
            order = np.argsort(dist, kind="stable")
            cand = order[:max_n_neis] if max_n_neis > 0 else order[dist[order] < max_r]
            aw, sw, a0, s0 = np.zeros(2), 0.0, np.zeros(2), 0.0
            for i in cand:
                h = g - lags[i]
                gg = np.linalg.norm(h)
                if gg > max_r or np.linalg.norm(h - h.dot(e) * e) > bandwidth:
                    continue
                m = npairs[i] / total
                if gg > 1e-30:
                    n = (1.0 / gg) ** power_a * m
                    aw, sw = aw + n * np.array([gamma[i], npairs[i]]), sw + n
                else:
                    a0, s0 = a0 + m * np.array([gamma[i], npairs[i]]), s0 + m
            if s0 > 0 and sw > 0:
                res = aw / sw * (1 - max_weight) + a0 / s0 * max_weight
            elif s0 > 0:
                res = a0 / s0
            elif sw > 0:
                res = aw / sw
            else:
                continue
            out.append((g, res[0], res[1], d))
    return out


def near_whole_number(x):
    """Whether x lies within rounding of a whole number, where the same weighted mean summed in another order
    (numpy's here, the library's on another CPU or BLAS) may truncate to either side."""
    return abs(x - round(x)) <= 1e-9 * max(1.0, abs(x))


def kept_points(points, got_lags):
    """The oracle's points the result must hold, each with the pair counts it may carry: the mean count
    truncated, plus one, and a point only when that truncation is at least 1. A mean within rounding of a whole
    number n allows n and n + 1; at n = 1 the point may also be dropped, and is taken when the result holds its
    lag, with count 2."""
    kept = []
    for g, value, mean, d in points:
        counts = {round(mean), round(mean) + 1} if near_whole_number(mean) else {math.floor(mean) + 1}
        if max(counts) < 2:
            continue
        if min(counts) < 2:
            j = len(kept)
            if not (j < len(got_lags) and np.allclose(got_lags[j], g, rtol=1e-12, atol=1e-12)):
                continue
            counts = {2}
        kept.append((g, value, counts, d))
    return kept


@pytest.fixture(scope="module")
def noisy():
    """A pairwise variogram of a smooth field with noise, whose pair counts differ from point to point."""
    rng = np.random.default_rng(4)
    locs = rng.random((300, 3)) * [30.0, 30.0, 5.0]
    values = np.sin(locs[:, 0] / 6.0) + 0.3 * rng.normal(size=300)
    return k.compute_exp_variogram(list(locs), list(values), n_centers=40, n_lags=12, n_directions=4,
                                   bandwidth=0.2, angle_tol=25)


@pytest.mark.parametrize("n_lags, max_n_neis, max_r, bandwidth, power_a, max_weight, sampling_size", [
    (8, 0, 6.0, 2.0, 1.0, 0.5, 0),      # radius form
    (8, 5, 6.0, 2.0, 2.0, 0.5, 0),      # nearest form, examined candidates still filtered
    (0, 0, 8.0, 3.0, 1.5, 0.2, 7),      # each direction its own count; skipped draws
    (5, 3, 2.0, 0.5, 1.0, 1.0, 1),      # few candidates survive
])
def test_smoothing_against_its_formula(noisy, n_lags, max_n_neis, max_r, bandwidth, power_a, max_weight,
                                       sampling_size):
    v = noisy
    s = k.smooth_variogram(v, n_lags, max_n_neis, max_r, bandwidth, power_a, max_weight, sampling_size, seed=77,
                           n_threads=3)
    expected = kept_points(smooth_oracle(v.lags(), v.variogram(), v.npairs(), v.direction_ids(), v.directions(),
                                         n_lags, max_n_neis, max_r, bandwidth, power_a, max_weight, sampling_size, 77),
                           s.lags())
    assert len(expected) > 5
    np.testing.assert_allclose(np.array(s.lags()), np.array([p[0] for p in expected]), rtol=1e-14)
    np.testing.assert_allclose(s.variogram(), [p[1] for p in expected], rtol=1e-12)
    assert [(c, sorted(p[2])) for c, p in zip(s.npairs(), expected) if c not in p[2]] == []
    assert s.direction_ids() == [p[3] for p in expected]
    np.testing.assert_array_equal(np.array(s.directions()), np.array(v.directions()))


def test_smoothing_does_not_depend_on_the_thread_count(noisy):
    runs = [k.smooth_variogram(noisy, 10, 0, 6.0, 2.0, 1.0, 0.5, 0, n_threads=n) for n in (1, 4)]
    assert runs[0].npairs() == runs[1].npairs() and runs[0].variogram() == runs[1].variogram()


X, Y = np.array([1.0, 0.0, 0.0]), np.array([0.0, 1.0, 0.0])


def test_one_lag_gives_one_new_lag_of_the_drawn_length():
    v = k.ExperimentalVariogram([10 * X], [0.7], [4], [0], [X])
    s = k.smooth_variogram(v, 0, 0, 50.0, 1.0, 1.0, 0.5, 0, seed=8)
    (z,) = Stream(8).normals(1)
    np.testing.assert_allclose(np.array(s.lags()), [(abs(z) * 10 + 0.02 * 50.0) * X], rtol=1e-15)
    assert s.variogram() == [0.7] and s.npairs() == [5]


def test_a_coincident_lag_alone_gives_its_own_values():
    # Direction 1 has no points: its one new lag has length 0.02 max_r = 0.2,
    # exactly the last input lag; the others lie outside its cylinder.
    v = k.ExperimentalVariogram([X, 2 * X, 3 * X, 0.2 * Y], [0.1, 0.2, 0.3, 0.9], [3, 4, 5, 6], [0, 0, 0, 0], [X, Y])
    s = k.smooth_variogram(v, 1, 0, 10.0, 0.01, 1.0, 0.0, 0, seed=1)
    lags, values, counts = s.get_variogram_by_direction_id(1)
    np.testing.assert_array_equal(np.array(lags), [0.2 * Y])
    assert values == [0.9] and counts == [7]


@pytest.mark.parametrize("vario, args, error, text", [
    (k.ExperimentalVariogram([], [], [], [], [X, Y]), (0, 0, 5.0, 1.0, 1.0, 0.5, 0), RuntimeError, "No lags..."),
    (k.ExperimentalVariogram([], [], [], [], []), (3, 0, 5.0, 1.0, 1.0, 0.5, 0), RuntimeError, "No lags..."),
    (k.ExperimentalVariogram([X], [1.0], [2], [0], [X]), (3, 0, 0.001, 1.0, 1.0, 0.5, 0), RuntimeError,
     "No lags found"),
    (k.ExperimentalVariogram([X], [1.0], [2], [0], [X]), (3, 0, 5.0, 1.0, 1.0, 0.5, -1), ValueError, "sampling"),
    (k.ExperimentalVariogram([X, 2 * X], [1.0, 2.0], [0, 0], [0, 0], [X]), (3, 0, 5.0, 1.0, 1.0, 0.5, 0),
     ValueError, "pair counts"),
], ids=["no points", "no directions", "nothing near", "negative sampling", "no pairs"])
def test_smoothing_refusals(vario, args, error, text):
    with pytest.raises(error, match=text):
        k.smooth_variogram(vario, *args)


# --- Variogram computer -------------------------------------------------------

MODEL = [("spherical", 1.5, (8.0, 4.0, 2.0, 30.0, 10.0, 0.0)), ("exponential", 0.3, (3.0, 3.0, 3.0, 90.0, 0.0, 0.0)),
         ("nugget", 0.2, None)]


def test_variogram_computer_against_the_model():
    f = k.variogram_computer(make_covs(MODEL), 2.5)
    rng = np.random.default_rng(0)
    lags = np.vstack([np.zeros(3), rng.normal(size=(20, 3)) * 5.0])
    expected = (1.0 - cov(MODEL, lags, np.zeros((1, 3)))[:, 0] / 2.0) * 2.5
    np.testing.assert_allclose([f(h) for h in lags], expected, rtol=1e-12, atol=1e-15)


def test_single_spherical_of_sill_two():
    f = k.variogram_computer([k.Covariance.spherical(2.0, k.Ellipsoid(10, 10, 10, 90, 0, 0))], 1.0)
    assert f(np.zeros(3)) == 0.0 and f(np.array([10.5, 0.0, 0.0])) == 1.0
    assert f(np.array([5.0, 0.0, 0.0])) == pytest.approx(1.0 - float(KERNELS["spherical"](np.array(0.5))))


@pytest.mark.parametrize("covs", [[], [k.Covariance.nugget(0.0)], [k.Covariance.spherical(-1.0, k.Ellipsoid(1, 1, 1, 90, 0, 0))]],
                         ids=["empty", "zero sill", "negative sill"])
def test_variogram_computer_refuses_a_model_without_variance(covs):
    with pytest.raises(ValueError):
        k.variogram_computer(covs, 1.0)
