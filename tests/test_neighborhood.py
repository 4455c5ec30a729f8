import numpy as np
import pytest

import kestrune as k

CENTRES = np.array([[5.0, 5.0, 5.0], [0.3, 9.1, 4.4], [-2.0, 12.0, 5.0]])
# (constructor extra args, the matrix the distances are measured with)
ISO = ((), np.eye(3))
ANISO_ELLIPSOID = (3.0, 1.0, 0.5, 30.0, 20.0, 10.0)
FORMS = {"isotropic": lambda: ISO,
         "anisotropic": lambda: ((k.Ellipsoid(*ANISO_ELLIPSOID),), k.Ellipsoid(*ANISO_ELLIPSOID).matrix())}


@pytest.fixture(scope="module")
def points():
    """A jittered grid: structured like survey data, but with no distance ties."""
    g = np.arange(8, dtype=float) * 1.3
    grid = np.stack(np.meshgrid(g, g, g, indexing="ij"), axis=-1).reshape(-1, 3)
    return grid + np.random.RandomState(7).uniform(-0.4, 0.4, grid.shape)


def sq_distances(points, centre, a):
    return (((points - centre) @ a.T) ** 2).sum(axis=1)


def build(points, form, as_list):
    extra, a = FORMS[form]()
    locs = list(points) if as_list else points
    return k.Neighborhood(locs, *extra), a


@pytest.mark.parametrize("as_list", [False, True], ids=["array", "list"])
@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("n_neis", [1, 7, 60])
def test_k_nearest_matches_brute_force(points, form, as_list, n_neis):
    nb, a = build(points, form, as_list)
    for c in CENTRES:
        expected = np.argsort(sq_distances(points, c, a))[:n_neis]
        assert nb.find_neighbors(c, n_neis) == expected.tolist()
        assert nb.nearest_neighbor(c) == expected[0]


@pytest.mark.parametrize("as_list", [False, True], ids=["array", "list"])
@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("radius", [0.9, 2.5, 4.0])
def test_radius_matches_brute_force(points, form, as_list, radius):
    nb, a = build(points, form, as_list)
    for i, c in enumerate(CENTRES):
        d2 = sq_distances(points, c, a)
        inside = np.flatnonzero(d2 < radius * radius)
        expected = inside[np.argsort(d2[inside])].tolist()
        assert i > 0 or len(expected) > 1  # the first centre lies inside the cloud
        assert nb.find_neighbors(c, radius) == expected
        assert nb.find_neighbors(c, -radius) == expected  # the radius is squared


def test_int_selects_k_nearest_and_float_selects_radius():
    nb = k.Neighborhood(np.array([[0.1, 0, 0], [0.5, 0, 0], [3.0, 0, 0], [4.0, 0, 0]]))
    c = np.zeros(3)
    assert nb.find_neighbors(c, 3) == [0, 1, 2]
    assert nb.find_neighbors(c, 3.0) == [0, 1]
    assert nb.find_neighbors(center=c, max_size=2) == [0, 1]
    assert nb.find_neighbors(center=c, max_radius=3.5) == [0, 1, 2]
    assert nb.find_neighbors([0, 0, 0], 1) == [0]  # a list centre needs the conversion pass


def test_more_neighbours_asked_than_points():
    nb = k.Neighborhood([np.array([2.0, 0, 0]), np.array([1.0, 0, 0]), np.array([3.0, 0, 0])])
    assert nb.find_neighbors(np.zeros(3), 5) == [1, 0, 2]


def test_point_on_the_radius_is_left_out():
    nb = k.Neighborhood(np.array([[1.0, 0, 0], [0, 0.5, 0], [0, 0, -0.25]]))
    assert nb.find_neighbors(np.zeros(3), 1.0) == [2, 1]
    assert nb.find_neighbors(np.zeros(3), 1.000001) == [2, 1, 0]


def test_radius_returns_every_point_of_a_tie():
    nb = k.Neighborhood(np.array([[0.5, 0, 0], [3.0, 0, 0], [-0.5, 0, 0]]))
    assert sorted(nb.find_neighbors(np.zeros(3), 1.0)) == [0, 2]
    assert nb.find_neighbors(np.zeros(3), 1)[0] in (0, 2)


def test_anisotropy_changes_the_nearest():
    pts = np.array([[5.0, 0, 0], [0, 0.8, 0]])
    assert k.Neighborhood(pts).nearest_neighbor(np.zeros(3)) == 1
    assert k.Neighborhood(pts, k.Ellipsoid(np.diag([0.1, 1, 1]))).nearest_neighbor(np.zeros(3)) == 0


@pytest.mark.parametrize("locs", [[], np.empty((0, 3))], ids=["list", "array"])
def test_empty_neighbourhood(locs):
    nb = k.Neighborhood(locs)
    c = np.zeros(3)
    assert nb.find_neighbors(c, 5) == []
    assert nb.find_neighbors(c, 2.0) == []
    with pytest.raises(IndexError):
        nb.nearest_neighbor(c)


@pytest.mark.parametrize("locs", [[], np.ones((3, 3))], ids=["empty", "points"])
def test_max_size_zero_and_negative(locs):
    nb = k.Neighborhood(locs)
    assert nb.find_neighbors(np.zeros(3), 0) == []
    with pytest.raises(ValueError, match="vector too long"):
        nb.find_neighbors(np.zeros(3), -1)


def test_points_are_copied_at_construction():
    pts = np.array([[0.0, 0, 0], [1.0, 0, 0]])
    nb = k.Neighborhood(pts)
    pts[0] = [10.0, 10.0, 10.0]
    assert nb.nearest_neighbor(np.array([0.1, 0, 0])) == 0


@pytest.mark.parametrize("call", [
    lambda: k.Neighborhood(np.zeros((2, 3)), None),
    lambda: k.Neighborhood(np.zeros((2, 3)), "ellipsoid"),
    lambda: k.Neighborhood(np.zeros((2, 3)), ellipsoid=np.eye(3)),
    lambda: k.Neighborhood(np.zeros((2, 3))).nearest_neighbor(center=np.zeros(3)),
    lambda: k.Neighborhood(np.zeros((2, 3))).find_neighbors(np.zeros(3), "2"),
], ids=["none-ellipsoid", "str-ellipsoid", "matrix-ellipsoid", "keyword-centre", "str-size"])
def test_wrong_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_points_of_the_wrong_shape_raise_value_error_naming_them():
    with pytest.raises(ValueError, match=r"^locations .*\(2, 4\)"):
        k.Neighborhood(np.zeros((2, 4)))
