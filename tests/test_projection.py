"""Kernel projections, isomorphisms and their least-squares fits.

Projections are checked against a numpy Nadaraya-Watson evaluation of their
serialised nodes with the kernels written from their definitions, both kernel
families (named: nugget below 1e-8; fitted: nugget below 1e-30), continued
where no kernel reaches from the edges of the nodes' reach (each node reaches
the kernel's reach over its scale: 1 for the spherical kernel, the nugget's
threshold, the underflow of exp for the gaussian and exponential ones). The fits are
pinned at zero iterations, where the result is the initial nodes drawn from
the raw mt19937 stream (numpy's RandomState) clipped into the bounds; with
iterations only their quality and bounds are checked.
"""
import math

import numpy as np
import pytest

import kestrune as k
from oracles import raw_draws

NAN = math.nan


def spherical(h):
    return np.where(h > 1.0, 0.0, 1.0 - 1.5 * h + 0.5 * h ** 3)


def idw(h):
    with np.errstate(divide="ignore"):
        return np.where(h < 1e-6, 1e6, 1.0 / (h * h))


KERNELS = {
    "spherical": spherical,
    "gaussian": lambda h: np.exp(-3.0 * h * h),
    "exponential": lambda h: np.exp(-3.0 * h),
    "idw": idw,
}
NUGGET_THRESHOLD = {"named": 1e-8, "fitted": 1e-30}


def kernel_of(name, family):
    if name in KERNELS:
        return KERNELS[name]
    return lambda h: (h < NUGGET_THRESHOLD[family]).astype(float)


def nadaraya_watson(parameters, kernel, u):
    nodes = np.asarray(parameters, float)[: len(parameters) // 3 * 3].reshape(-1, 3)
    c, b, w = nodes.T
    with np.errstate(all="ignore"):  # negative scales overflow, as they do in the library
        kv = kernel(np.abs(np.asarray(u, float)[:, None] - c[None, :]) * b[None, :])
        return (kv * w).sum(axis=1) / kv.sum(axis=1)


# exp(x) is 0 in float64 below -1075 ln 2: the gaussian and exponential kernels reach that far.
UNDERFLOW = 1075.0 * math.log(2.0)
REACH = {"spherical": 1.0, "gaussian": math.sqrt(UNDERFLOW / 3.0), "exponential": UNDERFLOW / 3.0}


def reach_of(name, family):
    return REACH.get(name, NUGGET_THRESHOLD[family])


def continued(parameters, reach, x):
    """The map where no kernel reaches x: the weight of the node reaching furthest towards x beyond
    the outermost edge, and the straight line between the two edges' weights inside a gap."""
    c, b, w = np.asarray(parameters, float)[: len(parameters) // 3 * 3].reshape(-1, 3).T
    left, right = c < x, c > x
    if not right.any():
        return w[left][np.argmax(c[left] + reach / np.abs(b[left]))]
    if not left.any():
        return w[right][np.argmin(c[right] - reach / np.abs(b[right]))]
    ends = c[left] + reach / np.abs(b[left]), c[right] - reach / np.abs(b[right])
    lo, hi = ends[0].max(), ends[1].min()
    w_lo, w_hi = w[left][np.argmax(ends[0])], w[right][np.argmin(ends[1])]
    return w_lo + np.clip((x - lo) / (hi - lo), 0.0, 1.0) * (w_hi - w_lo)


def projection_map(parameters, name, family, u):
    """(values, where the continuation applies) of a projection at u."""
    kernel = kernel_of(name, family)
    c, b = np.asarray(parameters, float)[: len(parameters) // 3 * 3].reshape(-1, 3).T[:2]
    with np.errstate(all="ignore"):
        unreached = kernel(np.abs(np.asarray(u, float)[:, None] - c[None, :]) * b[None, :]).sum(axis=1) == 0.0
    values = nadaraya_watson(parameters, kernel, u)
    values[unreached] = [continued(parameters, reach_of(name, family), x) for x in np.asarray(u)[unreached]]
    return values, unreached


def assert_is_the_map(actual, parameters, name, family, u):
    expected, unreached = projection_map(parameters, name, family, u)
    actual = np.asarray(actual)
    np.testing.assert_allclose(actual[~unreached], expected[~unreached], rtol=1e-12, atol=1e-15)
    # The library finds a kernel's reach to the last bit, the oracle takes it from the definition.
    np.testing.assert_allclose(actual[unreached], expected[unreached], rtol=1e-7)


# Three nodes with scales of either sign and centres out of order.
NODES = [0.5, 2.0, 1.0, -1.0, 1.5, -2.0, 2.0, -0.8, 4.0]
U = np.array([-3.0, -1.0, -0.4, 0.0, 0.5, 0.5 + 1e-9 / 2.0, 0.9, 1.4, 2.0, 3.3, 60.0, -400.0])


def fitted_projection(kernel, source, target, n_centers, beta, seed=5):
    """A projection of the fitted family: optimize_projection at 0 iterations, all betas held at beta."""
    return k.optimize_projection(source, target, kernel, n_centers, -100.0, 100.0, beta, beta, -100.0, 100.0,
                                 1, 0, 0, 0.0, 0, seed=seed)


# ---------------------------------------------------------------- projections

@pytest.mark.parametrize("name", ["spherical", "gaussian", "exponential", "idw", "nugget"])
def test_named_projection_is_the_kernel_average(name):
    p = k.Projection(NODES, name)
    assert_is_the_map([p.forward(u) for u in U], NODES, name, "named", U)
    assert_is_the_map(p.forward(U, 2), NODES, name, "named", U)


@pytest.mark.parametrize("name", ["spherical", "gaussian", "exponential", "idw", "nugget"])
def test_fitted_projection_is_the_kernel_average(name):
    source = np.array([0.5, -1.0, 2.0, 1.0, 3.0])
    target = np.array([1.0, -2.0, 4.0, 0.0, 2.0])
    p = fitted_projection(name, source, target, 4, 1.5)
    assert_is_the_map(p.forward(U, 3), p.serialize(), name, "fitted", U)


def seed_sampling_its_node(n):
    """A seed whose one node and one single-sample partition pick the same datum of n: a nugget
    fit then starts from finite residuals (elsewhere its projection is NaN, and Ceres fails)."""
    return next(seed for seed in range(100) if (raw_draws(seed, 3)[[0, 2]] % n == 0).all())


def test_the_two_nugget_families_differ_in_their_threshold():
    centre, beta = 0.5, 2.0
    near = centre + 1e-9 / beta  # scaled distance 1e-9
    nodes = [centre, beta, 7.0, 3.0, beta, 1.0]
    named = k.Projection(nodes, "nugget")
    # Two nodes drawn in data order (datum 0, then datum 1) from two data.
    seed = next(seed for seed in range(1000) if list(raw_draws(seed, 2) % 2) == [0, 1])
    fitted = fitted_projection("nugget", [centre, 3.0], [7.0, 1.0], 2, beta, seed=seed)
    assert fitted.serialize() == nodes
    assert named.forward(centre) == fitted.forward(centre) == 7.0
    assert named.forward(near) == 7.0
    # Beyond the fitted node's threshold: on the line from its weight to the other node's.
    assert fitted.forward(near) == pytest.approx(7.0 - 6.0 * (near - centre) / 2.5, rel=1e-15)
    assert fitted.forward(near) != 7.0


# Two nodes of weights 1 and 2 unless given; the continuation where no kernel reaches u.
@pytest.mark.parametrize("name, nodes, u, expected", [
    ("spherical", None, 5.0, 2.0), ("spherical", None, -5.0, 1.0),
    # The node reaching furthest gives its weight, not the one centred furthest out.
    ("spherical", [0.0, 0.25, 1.0, 1.0, 1.0, 2.0], 5.0, 1.0),
    ("spherical", [0.0, 0.25, 1.0, 1.0, 1.0, 2.0], 1e300, 1.0),
    # A gap between the reaches [-0.5, 0.5] and [2.5, 3.5]: the straight line across it.
    ("spherical", [0.0, 2.0, 1.0, 3.0, 2.0, 5.0], 1.5, 3.0), ("spherical", [0.0, 2.0, 1.0, 3.0, 2.0, 5.0], 1.0, 2.0),
    ("nugget", None, 0.25, 1.25), ("nugget", None, 1.7, 2.0), ("nugget", None, -3.0, 1.0),
    ("gaussian", None, 1e3, 2.0), ("gaussian", None, -1e3, 1.0),
    ("exponential", None, 1e3, 2.0), ("exponential", None, -1e300, 1.0),
    # The smaller scale reaches further, as the average itself tends to that node's weight.
    ("exponential", [0.0, 0.5, 1.0, 1.0, 1.0, 2.0], 1e4, 1.0)])
def test_forward_continues_where_no_kernel_reaches(name, nodes, u, expected):
    p = k.Projection(nodes or [0.0, 1.0, 1.0, 1.0, 1.0, 2.0], name)
    assert p.forward(u) == pytest.approx(expected, rel=1e-7)
    assert p.forward([u], 2) == [p.forward(u)]
    assert k.Isomorphism((p.serialize(), p.serialize()), name).backward(u) == p.forward(u)


@pytest.mark.parametrize("name, nodes, edges", [
    ("spherical", [0.0, 0.25, 1.0, 1.0, 1.0, 2.0], [-4.0, 2.0, 4.0]),
    ("spherical", [0.0, 2.0, 1.0, 3.0, 2.0, 5.0], [-0.5, 0.5, 2.5, 3.5]),
    ("gaussian", [0.0, 1.0, 1.0, 1.0, 2.0, 2.0], [-REACH["gaussian"], REACH["gaussian"]])])
def test_the_continued_map_is_continuous_and_monotone(name, nodes, edges):
    p = k.Projection(nodes, name)
    for edge in edges:
        inside, outside = p.forward([edge - 1e-7, edge + 1e-7], 1)
        assert inside == pytest.approx(outside, abs=1e-5)
    # Beyond the outermost edges the map keeps one value; it runs monotone across a gap.
    lo, hi = min(edges), max(edges)
    far = np.concatenate([np.linspace(hi + 1e-6, hi + 100.0, 200), hi + np.logspace(2, 300, 50)])
    assert len(set(p.forward(far, 1))) == 1 and len(set(p.forward(lo - (far - hi), 1))) == 1
    if len(edges) == 4:
        steps = np.diff(p.forward(np.linspace(edges[1], edges[2], 101), 1))
        assert np.all(steps > 0)


@pytest.mark.parametrize("length", [0, 1, 2, 3, 5, 7, 9])
def test_nodes_are_whole_triples(length):
    parameters = [float(v) for v in range(1, length + 1)]
    p = k.Projection(parameters, "gaussian")
    assert p.serialize() == parameters[: length // 3 * 3]
    if length < 3:  # no node: nothing to continue either
        assert math.isnan(p.forward(0.5)) and all(map(math.isnan, p.forward([0.0, 1e3], 1)))


def test_a_single_node_gives_its_weight_everywhere():
    p = k.Projection([1.0, 0.5, -3.25], "spherical")
    # The weighted mean of one weight: w k / k, which may round by an ulp.
    assert [p.forward(u) for u in (1.0, 2.5, -0.9, 3.5, -1e300)] == pytest.approx([-3.25] * 5, rel=1e-15)


def test_list_form_is_the_scalar_form_at_any_thread_count():
    p = k.Projection(NODES, "exponential")
    u = np.linspace(-5.0, 5.0, 1001)
    scalar = [p.forward(x) for x in u]
    for n_threads in (1, 3, 0):
        assert p.forward(u, n_threads) == scalar
    assert p.forward(list(u[:4]), 2) == scalar[:4]
    assert p.forward([], 4) == []


def test_overloads():
    p = k.Projection(NODES)  # exponential by default
    np.testing.assert_allclose(p.forward(U, 1), nadaraya_watson(NODES, KERNELS["exponential"], U), rtol=1e-12)
    assert p.forward(1) == p.forward(1.0)
    with pytest.raises(TypeError):
        p.forward([1.0, 2.0])  # the list form has no default thread count


# ---------------------------------------------------------------- isomorphisms

def test_isomorphism_from_lists_and_from_projections():
    forward, backward = NODES, [0.0, 1.0, 2.0, 3.0, 0.5, -1.0]
    iso = k.Isomorphism((forward, backward), "gaussian")
    assert iso.serialize() == (forward, backward)
    f, b = k.Projection(forward, "gaussian"), k.Projection(backward, "gaussian")
    assert [iso.forward(u) for u in U[:6]] == [f.forward(u) for u in U[:6]]
    assert [iso.backward(u) for u in U[:6]] == [b.forward(u) for u in U[:6]]
    np.testing.assert_array_equal(iso.forward(U, 2), f.forward(U, 1))
    np.testing.assert_array_equal(iso.backward(U, 3), b.forward(U, 1))
    copied = k.Isomorphism(forward_proj=f, backward_proj=b)
    assert copied.serialize() == (forward, backward)
    assert copied.forward(0.3) == f.forward(0.3)
    default = k.Isomorphism((forward, backward[:5]))  # exponential, whole triples only
    assert default.serialize() == (forward, backward[:3])
    assert default.backward(0.7) == k.Projection(backward[:3], "exponential").forward(0.7)


# ---------------------------------------------------------------- fits

@pytest.fixture(scope="module")
def pairs():
    rng = np.random.default_rng(11)
    source = np.sort(rng.gamma(2.0, 1.5, 120))
    return source, np.log1p(source) + 0.05 * rng.standard_normal(len(source))


def initial_nodes(source, target, n_centers, seed, beta):
    j = raw_draws(seed, n_centers).astype(np.int64) % len(source)
    return np.column_stack([np.asarray(source)[j], np.full(n_centers, beta), np.asarray(target)[j]])


@pytest.mark.parametrize("seed", [123145, 7, -5])
def test_optimize_projection_starts_from_drawn_nodes(pairs, seed):
    source, target = pairs
    args = (source, target, "gaussian", 9, -50.0, 50.0, 0.2, 1.0, -50.0, 50.0, 4, 5, 9, 0.0, 0)
    p = k.optimize_projection(*args, seed=seed) if seed != 123145 else k.optimize_projection(*args)
    expected = initial_nodes(source, target, 9, seed, 0.6)
    np.testing.assert_array_equal(np.reshape(p.serialize(), (-1, 3)), expected)
    for n_threads in (1, 3):
        assert k.optimize_projection(*args, n_threads=n_threads, seed=seed).serialize() == p.serialize()


def test_initial_nodes_are_clipped_into_the_bounds(pairs):
    source, target = pairs
    p = k.optimize_projection(source, target, "exponential", 12, 0.5, 1.0, 0.1, 0.3, 2.0, 4.0, 3, 5, 9, 0.0, 0,
                              seed=3)
    expected = initial_nodes(source, target, 12, 3, 0.2)
    expected[:, 0] = np.clip(expected[:, 0], 2.0, 4.0)
    expected[:, 2] = np.clip(expected[:, 2], 0.5, 1.0)
    np.testing.assert_array_equal(np.reshape(p.serialize(), (-1, 3)), expected)


def test_long_isomorphism_exchanges_the_bounds_and_reuses_the_seed(pairs):
    source, target = pairs
    # Bounds narrow enough to clip: the forward centres to the centre bounds,
    # its weights to the weight bounds; the backward fit the other way round.
    min_w, max_w, min_c, max_c = 0.8, 1.6, 1.0, 5.0
    iso = k.optimize_isomorphism(source, target, "gaussian", 7, 0.1, 0.5, "exponential", 5, 1.0, 3.0,
                                 min_w, max_w, min_c, max_c, 3, 4, 8, 0.0, 0, seed=21)
    forward, backward = (np.reshape(p, (-1, 3)) for p in iso.serialize())
    expected = initial_nodes(source, target, 7, 21, 0.3)
    expected[:, 0] = np.clip(expected[:, 0], min_c, max_c)
    expected[:, 2] = np.clip(expected[:, 2], min_w, max_w)
    np.testing.assert_array_equal(forward, expected)
    mapped = nadaraya_watson(forward.ravel(), KERNELS["gaussian"], source)
    expected = initial_nodes(mapped, source, 5, 21, 2.0)
    expected[:, 0] = np.clip(expected[:, 0], min_w, max_w)
    expected[:, 2] = np.clip(expected[:, 2], min_c, max_c)
    np.testing.assert_allclose(backward, expected, rtol=1e-12)
    # The default seed of the long form.
    default = k.optimize_isomorphism(source, target, "gaussian", 7, 0.1, 0.5, "exponential", 5, 1.0, 3.0,
                                     min_w, max_w, min_c, max_c, 3, 4, 8, 0.0, 0)
    assert default.serialize() == k.optimize_isomorphism(
        source, target, "gaussian", 7, 0.1, 0.5, "exponential", 5, 1.0, 3.0, min_w, max_w, min_c, max_c, 3, 4, 8,
        0.0, 0, seed=123145).serialize()


def test_settings_derive_the_bounds_from_the_data_ranges(pairs):
    source, target = pairs
    params = k.IsomorphismParameters(n_centers_forward=6, n_centers_backward=4, n_iterations=0, seed=99,
                                     weight_tol=0.0, center_tol=0.0)
    iso = k.optimize_isomorphism(source, target, params)
    forward, backward = (np.reshape(p, (-1, 3)) for p in iso.serialize())
    r_s, r_t = np.ptp(source), np.ptp(target)
    np.testing.assert_array_equal(forward, initial_nodes(source, target, 6, 99, (1e-6 / r_s + 4.0 / r_s) * 0.5))
    mapped = nadaraya_watson(forward.ravel(), KERNELS["exponential"], source)
    expected = initial_nodes(mapped, source, 4, 99, (1e-6 / r_t + 4.0 / r_t) * 0.5)
    # With no widening the backward centres are clipped into the target's range.
    expected[:, 0] = np.clip(expected[:, 0], target.min(), target.max())
    np.testing.assert_allclose(backward, expected, rtol=1e-12)


def test_the_two_default_settings_differ_in_the_backward_kernel(pairs):
    source, target = pairs
    u = np.linspace(target.min(), target.max(), 50)
    for iso, kernel in ((k.optimize_isomorphism(source, target), "spherical"),
                        (k.optimize_isomorphism(source, target, k.IsomorphismParameters()), "exponential")):
        backward = iso.serialize()[1]
        assert len(backward) == 33 * 3 and len(iso.serialize()[0]) == 27 * 3
        np.testing.assert_allclose(iso.backward(u, 0), nadaraya_watson(backward, KERNELS[kernel], u), rtol=1e-12)
    # Ceres sums the cost of its threads in no fixed order; one solver thread repeats to the bit.
    defaults = k.optimize_isomorphism(source, target, k.IsomorphismParameters(n_threads=1))
    explicit = k.IsomorphismParameters("exponential", 27, "exponential", 33, 10.0, 10.0, 1e-6, 4.0, 0.5, 2.0, 20,
                                       0.0, 50, 1, 123154, False)
    assert k.optimize_isomorphism(source_data=source, target_data=target,
                                  iso_params=explicit).serialize() == defaults.serialize()


def mean_abs_error(p, source, target):
    return np.mean(np.abs(np.asarray(p.forward(source, 0)) - target))


def test_a_fit_improves_on_its_start_within_its_bounds(pairs):
    source, target = pairs
    bounds = dict(min_weight=-1.0, max_weight=3.0, min_beta=0.05, max_beta=2.0, min_center=0.0, max_center=12.0)
    args = dict(source=source, target=target, kernel="gaussian", n_centers=8, n_partitions=10,
                min_partition_size=20, max_partition_size=40, cauchy_loss=0.0, **bounds)
    start = k.optimize_projection(n_iterations=0, **args)
    fitted = k.optimize_projection(n_iterations=60, **args)
    assert mean_abs_error(fitted, source, target) < 0.3 * mean_abs_error(start, source, target)
    assert mean_abs_error(fitted, source, target) < 0.1
    nodes = np.reshape(fitted.serialize(), (-1, 3))
    for column, (lo, hi) in enumerate([(0.0, 12.0), (0.05, 2.0), (-1.0, 3.0)]):
        assert np.all((nodes[:, column] >= lo) & (nodes[:, column] <= hi))
    with_loss = k.optimize_projection(n_iterations=60, **dict(args, cauchy_loss=0.5))
    assert with_loss.serialize() != fitted.serialize()
    assert mean_abs_error(with_loss, source, target) < 0.1


def test_equal_bounds_hold_their_coordinate(pairs):
    source, target = pairs
    p = k.optimize_projection(source, target, "exponential", 6, -1.0, 3.0, 0.7, 0.7, 0.0, 12.0, 8, 10, 30, 0.0, 40)
    nodes = np.reshape(p.serialize(), (-1, 3))
    assert np.all(nodes[:, 1] == 0.7)
    start = k.optimize_projection(source, target, "exponential", 6, -1.0, 3.0, 0.7, 0.7, 0.0, 12.0, 8, 10, 30, 0.0,
                                  0)
    assert mean_abs_error(p, source, target) < 0.5 * mean_abs_error(start, source, target)


def test_a_fitted_isomorphism_nearly_inverts(pairs):
    source, target = pairs
    iso = k.optimize_isomorphism(source, target)
    assert mean_abs_error(iso, source, target) < 0.1
    there_and_back = np.asarray(iso.backward(iso.forward(source, 0), 0))
    assert np.median(np.abs(there_and_back - source)) < 0.05 * np.ptp(source)


@pytest.fixture(scope="module")
def many_pairs():
    rng = np.random.default_rng(11)
    source = np.sort(rng.gamma(2.0, 1.5, 600))
    return source, np.log1p(source) + 0.05 * rng.standard_normal(len(source))


def isomorphism_at(data, n_threads):
    """The module's default settings (a spherical backward kernel) at a thread count; None for the defaults."""
    source, target = data
    if n_threads is None:
        return k.optimize_isomorphism(source, target).serialize()
    params = k.IsomorphismParameters(kernel_backward="spherical", n_threads=n_threads)
    return k.optimize_isomorphism(source, target, params).serialize()


def projection_at(data, n_threads):
    """Eight partitions of 250 to 300 values: enough work to share out over threads."""
    source, target = data
    p = k.optimize_projection(source, target, "gaussian", 8, -1.0, 3.0, 0.05, 2.0, 0.0, 12.0, 8, 250, 300, 0.0, 30,
                              **({} if n_threads is None else dict(n_threads=n_threads)))
    return p.serialize()


FITS_AT_THREADS = {
    # fit, fixture of its data
    "optimize_isomorphism": (isomorphism_at, "pairs"),
    "optimize_projection": (projection_at, "many_pairs"),
}


@pytest.mark.parametrize("name", FITS_AT_THREADS)
def test_a_fit_is_the_same_at_every_thread_count_and_in_every_run(request, name):
    # The solver adds the residual blocks' costs and gradients in block order
    # at every thread count, so a fit of many steps repeats to the bit.
    fit, fixture = FITS_AT_THREADS[name]
    data = request.getfixturevalue(fixture)
    one_thread = fit(data, 1)
    for n_threads in (2, 4, 4, None, None):
        assert fit(data, n_threads) == one_thread, f"n_threads={n_threads}"


GOOD = dict(source=[0.0, 1.0, 2.0, 4.0], target=[1.0, 0.0, 2.0, 3.0], kernel="gaussian", n_centers=2,
            min_weight=-5.0, max_weight=5.0, min_beta=0.1, max_beta=1.0, min_center=-5.0, max_center=5.0,
            n_partitions=2, min_partition_size=1, max_partition_size=2, cauchy_loss=0.0, n_iterations=5)


@pytest.mark.parametrize("change", [
    dict(n_centers=0), dict(n_partitions=0), dict(source=[1.0], target=[1.0]), dict(target=[1.0, 0.0, 2.0]),
    dict(min_partition_size=-1), dict(min_partition_size=3), dict(source=[0.0, NAN, 2.0, 4.0]),
    dict(target=[1.0, 0.0, math.inf, 3.0]), dict(source=[2.0, 2.0, 2.0, 2.0]), dict(min_weight=6.0),
    dict(max_beta=NAN), dict(min_center=NAN), dict(max_center=-6.0), dict(source=[], target=[])],
    ids=lambda c: ",".join(f"{key}={value}" for key, value in c.items()))
def test_optimize_projection_refuses_unusable_inputs(change):
    with pytest.raises(ValueError):
        k.optimize_projection(**dict(GOOD, **change))


@pytest.mark.parametrize("source, target", [
    ([1.0, 1.0, 1.0], [0.0, 1.0, 2.0]), ([0.0, 1.0, 2.0], [3.0, 3.0, 3.0]), ([1.0], [2.0]), ([], []),
    ([0.0, 1.0, 2.0], [0.0, 1.0]), ([0.0, NAN, 2.0], [0.0, 1.0, 2.0]), ([0.0, 1.0, 2.0], [0.0, -math.inf, 2.0])])
def test_settings_form_refuses_unusable_data(source, target):
    with pytest.raises(ValueError):
        k.optimize_isomorphism(source, target, k.IsomorphismParameters(n_iterations=0))


def test_settings_refused_by_the_fit():
    data = np.linspace(0.0, 1.0, 40)
    for params in (k.IsomorphismParameters(n_partitions=0), k.IsomorphismParameters(n_centers_forward=0),
                   k.IsomorphismParameters(min_partition_size=3.0, max_partition_size=1.0)):
        with pytest.raises(ValueError):
            k.optimize_isomorphism(data, data ** 2, params)


def test_a_forward_map_that_collapses_the_source_cannot_be_inverted():
    # One nugget node: its weight wherever u is, so the backward fit would have a constant source.
    data = [0.0, 1.0, 2.0]
    with pytest.raises(RuntimeError, match="backward"):
        k.optimize_isomorphism(data, data, "nugget", 1, 1.0, 1.0, "gaussian", 1, 1.0, 1.0, -5.0, 5.0, -5.0, 5.0, 1,
                               0, 0, 0.0, 0, seed=seed_sampling_its_node(3))


@pytest.mark.parametrize("value", [1.0, 1e6 / 3])
@pytest.mark.parametrize("entry", ["optimize_projection", "optimize_isomorphism", "settings", "PPMT"])
def test_a_source_of_equal_values_is_refused(entry, value):
    """A running mean of equal values need not come back to them: the spread must be decided exactly."""
    source, target = [value] * 80, list(np.linspace(-1.0, 1.0, 80))
    with pytest.raises(ValueError, match="column 1" if entry == "PPMT" else "source"):
        if entry == "optimize_projection":
            k.optimize_projection(source, target, "gaussian", 3, -5.0, 5.0, 0.1, 1.0, -1e6, 1e6, 4, 5, 10, 0.0, 10)
        elif entry == "optimize_isomorphism":
            k.optimize_isomorphism(source, target, "gaussian", 3, 0.1, 1.0, "spherical", 3, 0.1, 1.0, -5.0, 5.0,
                                   -1e6, 1e6, 4, 5, 10, 0.0, 10)
        elif entry == "settings":
            k.optimize_isomorphism(source, target, k.IsomorphismParameters(n_iterations=10))
        else:
            k.PPMT(np.column_stack([target, source]), 1)


def test_the_backward_fit_starts_from_nodes_reaching_every_mapped_value(pairs):
    """Spherical backward nodes of a narrow start reach few of the mapped values; the start widens
    the nodes nearest to the others, within the scale bounds, and the fit can run."""
    source, target = pairs
    args = (source, target, "exponential", 6, 0.5, 0.5, "spherical", 4, 0.01, 40.0, -10.0, 10.0, -10.0, 30.0, 5, 10,
            20, 0.0)
    start = k.optimize_isomorphism(*args, 0, seed=8)
    forward, backward = (np.reshape(p, (-1, 3)) for p in start.serialize())
    mapped = nadaraya_watson(forward.ravel(), KERNELS["exponential"], source)
    drawn = initial_nodes(mapped, source, 4, 8, 20.005)
    c, b = backward[:, 0], backward[:, 1]
    np.testing.assert_array_equal(c, drawn[:, 0])
    np.testing.assert_array_equal(backward[:, 2], drawn[:, 2])
    assert np.all((b >= 0.01) & (b <= drawn[:, 1])) and np.any(b < drawn[:, 1])
    assert np.all(spherical(np.abs(mapped[:, None] - c[None, :]) * b[None, :]).sum(axis=1) > 0.0)
    fitted = k.optimize_isomorphism(*args, 30, seed=8)
    there_and_back = np.asarray(fitted.backward(fitted.forward(source, 0), 0))
    assert np.all(np.isfinite(there_and_back))
    assert np.median(np.abs(there_and_back - source)) < 0.1 * np.ptp(source)


def test_a_fit_starting_from_nan_residuals_is_an_error():
    # Far from every node all kernel values underflow: Ceres cannot evaluate the start.
    with pytest.raises(RuntimeError, match="evaluation failed"):
        k.optimize_projection([0.0, 1e6], [0.0, 1.0], "gaussian", 1, -5.0, 5.0, 1.0, 1.0, -1e7, 1e7, 3, 1, 1, 0.0, 5)


# ---------------------------------------------------------------- output

def debug_fit(debug):
    source = np.linspace(0.0, 3.0, 30)
    k.optimize_projection(source, np.sqrt(source), "exponential", 3, -1.0, 3.0, 0.1, 1.0, -1.0, 4.0, 2, 5, 9,
                          0.0, 3, debug=debug)


@pytest.mark.parametrize("debug", [False, True])
def test_debug_output(debug, run_python):
    result = run_python(f"import test_projection as t; t.debug_fit({debug})")
    if debug:
        assert "iter      cost" in result.stdout and "Solver Summary" in result.stdout
        assert result.stdout.rstrip().endswith(")")  # the report's termination line, then a line end
    else:
        assert result.stdout == "" and result.stderr == ""
