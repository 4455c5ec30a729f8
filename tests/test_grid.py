import math

import numpy as np
import pytest

import kestrune as k
from oracles import ellipsoid_matrix

# (length, counts, origin, rotation)
GRIDS = [
    ((10.0, 20.0, 30.0), (10, 5, 3), (0.0, 0.0, 0.0), (90.0, 0.0, 0.0)),
    ((7.0, 3.0, 2.0), (4, 6, 5), (-3.0, 1.5, 100.0), (90.0, 0.0, 0.0)),
    ((50.0, 20.0, 5.0), (7, 3, 4), (1.0, 2.0, 3.0), (30.0, 20.0, 10.0)),
    ((1.0, 1.0, 1.0), (1, 4, 1), (0.0, 0.0, 0.0), (-40.0, 75.0, 120.0)),
]


def make_grid(length, counts, origin, rotation):
    return k.CartesianGrid(np.array(length), counts, np.array(origin), np.array(rotation))


def grid_points(length, counts, origin, rotation, ijk):
    """origin + inverse(A) . (i/nx, j/ny, k/nz) for rows of ijk."""
    inv = np.linalg.inv(ellipsoid_matrix(*length, *rotation))
    return np.asarray(origin) + (np.asarray(ijk, float) / np.asarray(counts, float)) @ inv.T


def truncating_ijk(p, counts):
    _, ny, nz = counts
    q = math.trunc(p / nz)
    return (math.trunc(q / ny), int(math.fmod(q, ny)), int(math.fmod(p, nz)))


@pytest.mark.parametrize("args", GRIDS)
def test_locations_follow_flat_order(args):
    length, counts, origin, rotation = args
    g = make_grid(*args)
    ijk = np.stack(np.meshgrid(*(np.arange(n) for n in counts), indexing="ij"), -1).reshape(-1, 3)
    expected = grid_points(length, counts, origin, rotation, ijk)
    assert len(g) == np.prod(counts)
    assert g.number_of_cells() == counts
    np.testing.assert_allclose(g.locations(), expected, atol=1e-12)
    inv = np.linalg.inv(ellipsoid_matrix(*length, *rotation))
    np.testing.assert_allclose(g.cell_size(), inv @ (1.0 / np.array(counts)), atol=1e-12)
    np.testing.assert_allclose(g.transformation().inv_matrix(), inv, atol=1e-12)

    flat = np.ravel_multi_index(ijk.T, counts)
    np.testing.assert_array_equal(flat, np.arange(len(g)))
    for p in range(0, len(g), 7):
        i, j, kk = ijk[p]
        assert g.index(int(i), int(j), int(kk)) == p
        assert g.ijk(p) == tuple(ijk[p])
        np.testing.assert_allclose(g(p), g(int(i), int(j), int(kk)), atol=0)
        np.testing.assert_allclose(g(p), expected[p], atol=1e-12)

    extreme = [(i, j, kk) for i in (0, counts[0] - 1) for j in (0, counts[1] - 1) for kk in (0, counts[2] - 1)]
    corners = grid_points(length, counts, origin, rotation, extreme)
    np.testing.assert_allclose(g.corners(), corners, atol=1e-12)
    box = g.bounding_box()
    np.testing.assert_allclose(box.lower(), corners.min(0), atol=1e-12)
    np.testing.assert_allclose(box.upper(), corners.max(0), atol=1e-12)


def test_worked_example():
    g = k.CartesianGrid([10, 20, 30], (10, 5, 3))
    np.testing.assert_allclose(g.cell_size(), [1, 4, 10])
    np.testing.assert_allclose(g(1, 2, 1), [1, 8, 10])
    assert g.index(1, 2, 1) == 22 and g.ijk(22) == (1, 2, 1)
    assert len(g) == 150
    np.testing.assert_allclose(g.corners()[7], [9, 16, 20])
    np.testing.assert_allclose(g.bounding_box().upper(), [9, 16, 20])
    np.testing.assert_allclose(g.bounding_box().lower(), [0, 0, 0])
    np.testing.assert_allclose(g.transformation().inv_matrix(), np.diag([10, 20, 30]), atol=1e-12)


@pytest.mark.parametrize("p", [-1, -7, -150, 150, 151, 10**6])
def test_flat_indices_outside_the_grid_follow_the_lattice(p):
    g = k.CartesianGrid([10, 20, 30], (10, 5, 3))
    expected = truncating_ijk(p, (10, 5, 3))
    assert g.ijk(p) == expected
    np.testing.assert_allclose(g(p), np.array(expected) * [1, 4, 10], atol=1e-9)


def test_cells_outside_the_grid_follow_the_lattice():
    g = k.CartesianGrid([10, 20, 30], (10, 5, 3))
    np.testing.assert_allclose(g(10, 0, 0), [10, 0, 0])
    np.testing.assert_allclose(g(-1, 0, 0), [-1, 0, 0])
    assert g.ijk(-1) == (0, 0, -1)


@pytest.mark.parametrize("cell, counts, edge", [(3.0, (3, 3, 3), 10 * (1 / 3)), (4.0, (2, 2, 2), 5.0)])
def test_constructor_from_cell_size(cell, counts, edge):
    g = k.CartesianGrid(np.array([10.0, 10, 10]), np.array([cell] * 3))
    assert g.number_of_cells() == counts
    np.testing.assert_allclose(g.cell_size(), [edge] * 3, rtol=1e-15)


def test_constructor_from_counts_and_cell_size():
    g = k.CartesianGrid((4, 2, 5), np.array([0.5, 3.0, 2.0]), origin=np.array([1.0, 1, 1]))
    assert g.number_of_cells() == (4, 2, 5)
    np.testing.assert_allclose(g.cell_size(), [0.5, 3, 2])
    np.testing.assert_allclose(g.corners()[7], [1 + 1.5, 1 + 3, 1 + 8])


def test_zero_length_axis_counts_as_one():
    g = k.CartesianGrid([10, 20, 0], (2, 2, 4))
    np.testing.assert_allclose(g(0, 0, 3), [0, 0, 0.75])


def test_single_cell_grid():
    g = k.CartesianGrid([5, 5, 5], (1, 1, 1), origin=[1, 2, 3])
    np.testing.assert_allclose(g.locations(), [[1, 2, 3]])
    np.testing.assert_allclose(g.corners(), [[1, 2, 3]] * 8)


def test_arguments_by_keyword_and_defaults():
    g = k.CartesianGrid(length=np.array([4.0, 4, 4]), cell_size=np.array([1.0, 2, 4]))
    assert g.number_of_cells() == (4, 2, 1)
    np.testing.assert_allclose(g(0), [0, 0, 0])


@pytest.mark.parametrize("make", [
    lambda: k.CartesianGrid([1, 1, 1], (0, 1, 1)),
    lambda: k.CartesianGrid([1, 1, 1], (2, 2, -3)),
    lambda: k.CartesianGrid((1, 0, 1), np.array([1.0, 1, 1])),
    lambda: k.CartesianGrid([1, 1, 1], (2**31, 2**31, 2**31)),
    lambda: k.CartesianGrid(np.array([1.0, 1, 1]), np.array([1.0, 0, 1])),
    lambda: k.CartesianGrid(np.array([1.0, 1, 1]), np.array([1.0, 1, -2])),
    lambda: k.CartesianGrid(np.array([1.0, 1, 1]), np.array([np.nan, 1, 1])),
    lambda: k.CartesianGrid(np.array([1.0, 1, 1]), np.array([2.0, 1, 1])),
    lambda: k.CartesianGrid(np.array([0.0, 1, 1]), np.array([1.0, 1, 1])),
    lambda: k.CartesianGrid(np.array([-5.0, 1, 1]), np.array([1.0, 1, 1])),
    lambda: k.CartesianGrid(np.array([1e10, 1, 1]), np.array([1.0, 1, 1])),
    lambda: k.CartesianGrid(np.array([np.inf, 1, 1]), np.array([1.0, 1, 1])),
    lambda: k.CartesianGrid((2, 2, 2), np.array([1.0, 0, 1])),
    lambda: k.CartesianGrid((2, 2, 2), np.array([1.0, 1, -1])),
])
def test_grids_without_cells_are_refused(make):
    with pytest.raises(ValueError):
        make()


def test_indices_beyond_32_bits_match_no_overload():
    g = k.CartesianGrid([1, 1, 1], (2, 2, 2))
    for call in (lambda: g(2**31), lambda: g.ijk(-(2**31) - 1), lambda: g.index(0, 0, 2**31)):
        with pytest.raises(TypeError):
            call()


@pytest.fixture
def block():
    g = k.CartesianGrid(np.array([6.0, 8.0, 3.0]), (3, 4, 5), np.array([1.0, -1.0, 2.0]), np.array([60.0, 10, 0]))
    mask = np.random.RandomState(5).rand(len(g)) < 0.4
    return g, mask, k.BlockModel(g, mask.tolist())


def test_block_model_addresses_active_cells(block):
    g, mask, b = block
    active = np.flatnonzero(mask)
    assert len(b) == len(active) and b.full_size() == len(g)
    assert b.number_of_cells() == g.number_of_cells()
    np.testing.assert_allclose(b.cell_size(), g.cell_size())
    np.testing.assert_allclose(b.locations(), np.array(g.locations())[mask], atol=0)
    for a, p in enumerate(active):
        np.testing.assert_allclose(b(a), g(int(p)), atol=0)
        assert b.ijk(a) == g.ijk(int(p))
    for p in range(len(g)):
        i, j, kk = g.ijk(p)
        if mask[p]:
            np.testing.assert_allclose(b(i, j, kk), g(i, j, kk), atol=0)
        else:
            with pytest.raises(RuntimeError, match="invalid index"):
                b(i, j, kk)
    np.testing.assert_allclose(b.bounding_box().upper(), g.bounding_box().upper())


@pytest.mark.parametrize("ijk", [(3, 0, 0), (-1, 0, 0), (0, 4, 0), (0, 0, 5), (0, -1, 3)])
def test_block_model_cells_outside_the_grid(ijk):
    g = k.CartesianGrid([1, 1, 1], (3, 4, 5))
    b = k.BlockModel(g, [True] * len(g))
    with pytest.raises(RuntimeError, match="invalid index"):
        b(*ijk)


def test_block_model_active_index_is_checked(block):
    _, mask, b = block
    n = int(mask.sum())
    for a in (-1, n, 2**31 - 1):
        with pytest.raises(IndexError):
            b(a)
        with pytest.raises(IndexError):
            b.ijk(a)
    empty = k.BlockModel(k.CartesianGrid([1, 1, 1], (2, 1, 1)), [False, False])
    assert len(empty) == 0 and empty.locations() == []
    with pytest.raises(IndexError):
        empty(0)


@pytest.mark.parametrize("n", [0, 59, 61])
def test_block_model_mask_must_cover_the_grid(n):
    g = k.CartesianGrid([1, 1, 1], (3, 4, 5))
    with pytest.raises(ValueError, match=f"{n}.*60"):
        k.BlockModel(g, [True] * n)


def test_base_grid_copy_outlives_its_block_model(block):
    g, _, b = block
    expected = g.locations()
    base = b.base_grid()
    del b, g
    np.testing.assert_allclose(base.locations(), expected, atol=0)


def test_bounding_box_of_random_points_is_their_extent():
    # A non-finite corner is refused (test_inputs.py).
    pts = np.random.RandomState(3).normal(size=(40, 3)) * [1, 10, 100]
    box = k.BoundingBox(pts)
    np.testing.assert_allclose(box.lower(), pts.min(0), rtol=0)
    np.testing.assert_allclose(box.upper(), pts.max(0), rtol=0)
    np.testing.assert_allclose(box.length(), pts.max(0) - pts.min(0), rtol=1e-15)
    np.testing.assert_array_equal(np.array(box.corners()), pts)


@pytest.mark.parametrize("points, lower, upper, length", [
    ([], [1e30] * 3, [-1e30] * 3, [0, 0, 0]),
    ([[1.0, 2, 3]], [1, 2, 3], [1, 2, 3], [0, 0, 0]),
    ([[2e30, 0, 0], [3e30, 0, 0]], [1e30, 0, 0], [3e30, 0, 0], [3e30 - 2e30, 0, 0]),
])
def test_bounding_box_edge_cases(points, lower, upper, length):
    box = k.BoundingBox([np.array(p, float) for p in points])
    np.testing.assert_array_equal(box.lower(), lower)
    np.testing.assert_array_equal(box.upper(), upper)
    np.testing.assert_array_equal(box.length(), length)
