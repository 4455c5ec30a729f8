"""Random orthogonal matrices, the SVD helpers and the projection-pursuit
multivariate transform.

The Cayley transforms are rebuilt in numpy from the uniform stream of
mt19937(seed) (two raw draws per uniform, numpy's RandomState as the engine);
the SVD is compared with numpy's up to the signs of the singular vectors. The
transform is judged by what it promises on a skewed, nonlinearly dependent
sample: standard Gaussian margins (Kolmogorov-Smirnov against scipy's normal),
small correlations, a backward that gives every row of the data back, and
Gaussian draws sent back that have the data's distribution.
"""
import sys
import threading

import numpy as np
import pytest
from scipy import stats

import kestrune as k
from oracles import uniforms


def cayley(n, min_v, max_v, seed):
    u = iter(uniforms(seed, n * (n - 1) // 2))
    s = np.zeros((n, n))
    for i in range(n - 1):
        for j in range(i + 1, n):
            s[i, j] = (max_v - min_v) * next(u) + min_v
            s[j, i] = -s[i, j]
    eye = np.eye(n)
    return (eye - s) @ np.linalg.inv(eye + s)


# ---------------------------------------------------------------- rotations

@pytest.mark.parametrize("n, min_v, max_v, seed", [(2, -1.0, 1.0, 3), (4, -10.0, 10.0, 123), (7, 0.5, 2.0, -9)])
def test_random_matrices_are_cayley_transforms_of_the_uniform_stream(n, min_v, max_v, seed):
    q = k.create_random_orthogonal_matrix(n, min_v, max_v, seed)
    expected = cayley(n, min_v, max_v, seed)
    np.testing.assert_allclose(q, expected, atol=1e-12)
    np.testing.assert_allclose(k.create_random_rotation(N=n, min_v=min_v, max_v=max_v, seed=seed),
                               expected @ expected, atol=1e-12)
    np.testing.assert_allclose(q @ q.T, np.eye(n), atol=1e-12)
    assert np.linalg.det(q) == pytest.approx(1.0)
    np.testing.assert_array_equal(k.create_random_orthogonal_matrix(n, min_v, max_v, seed), q)


@pytest.mark.parametrize("make", [k.create_random_orthogonal_matrix, k.create_random_rotation])
def test_degenerate_random_matrices(make):
    np.testing.assert_array_equal(make(3, 0.0, 0.0, 5), np.eye(3))
    np.testing.assert_array_equal(make(1, -4.0, 4.0, 5), [[1.0]])
    assert make(0, -1.0, 1.0, 5).shape == (0, 0)
    with pytest.raises(ValueError):
        make(-1, -1.0, 1.0, 5)


@pytest.fixture(scope="module")
def samples():
    rng = np.random.default_rng(4)
    return rng.standard_normal((1000, 3)) @ np.array([[2.0, 0.0, 0.0], [1.0, 0.5, 0.0], [-1.0, 0.3, 0.2]])


@pytest.mark.parametrize("is_surface, scale", [(False, 3 / np.sqrt(1000)), (True, 3 / np.sqrt(3000))])
def test_svd_against_numpy(samples, is_surface, scale):
    s, u, v, t = k.compute_svd_decomposition(samples, is_surface)
    u_np, s_np, vt_np = np.linalg.svd(samples, full_matrices=False)
    assert s.shape == (3,) and u.shape == (1000, 3) and v.shape == (3, 3)
    np.testing.assert_allclose(s, s_np, rtol=1e-12)
    np.testing.assert_allclose(np.abs(u.T @ u_np), np.eye(3), atol=1e-10)  # equal up to signs
    np.testing.assert_allclose(np.abs(v.T @ vt_np.T), np.eye(3), atol=1e-10)
    np.testing.assert_allclose(u * s @ v.T, samples, atol=1e-12)
    np.testing.assert_allclose(t, scale * s, rtol=1e-14)
    if not is_surface:
        np.testing.assert_array_equal(k.compute_svd_decomposition(A=samples)[3], t)


@pytest.mark.parametrize("shape", [(300, 20), (20, 30)])
def test_svd_of_matrices_of_sixteen_columns_and_more(shape):
    """Wider than the transform's usual dimension: the thin SVD still matches numpy's, with more
    rows than columns or fewer."""
    a = np.random.default_rng(6).standard_normal(shape)
    s, u, v, t = k.compute_svd_decomposition(a)
    u_np, s_np, vt_np = np.linalg.svd(a, full_matrices=False)
    r = min(shape)
    assert s.shape == (r,) and u.shape == (shape[0], r) and v.shape == (shape[1], r)
    np.testing.assert_allclose(s, s_np, rtol=1e-12)
    np.testing.assert_allclose(np.abs(u.T @ u_np), np.eye(r), atol=1e-9)  # equal up to signs
    np.testing.assert_allclose(np.abs(v.T @ vt_np.T), np.eye(r), atol=1e-9)
    np.testing.assert_allclose(u * s @ v.T, a, atol=1e-12)


def test_optimum_rotation_whitens(samples):
    rotation, inverse, rotation_t, inverse_t = k.compute_optimum_rotation(samples)
    m, n = samples.shape
    projected = samples @ rotation  # columns U_i / c: orthogonal, of length sqrt(m) / n
    np.testing.assert_allclose(projected.T @ projected, np.eye(n) * m / n ** 2, rtol=1e-10, atol=1e-9)
    np.testing.assert_allclose(rotation @ inverse, np.eye(n), atol=1e-12)
    np.testing.assert_array_equal(rotation_t, rotation.T)
    np.testing.assert_allclose(inverse_t, inverse.T, atol=1e-15)
    surface = k.compute_optimum_rotation(samples, is_surface=True)[0]
    np.testing.assert_allclose(surface, rotation * np.sqrt(n), rtol=1e-12)


def test_optimum_rotation_of_a_zero_matrix_keeps_v():
    rotation, inverse, rotation_t, inverse_t = k.compute_optimum_rotation(np.zeros((5, 3)))
    np.testing.assert_allclose(rotation @ rotation.T, np.eye(3), atol=1e-15)
    np.testing.assert_array_equal(inverse, rotation.T)
    np.testing.assert_array_equal(rotation_t, rotation.T)
    np.testing.assert_array_equal(inverse_t, rotation)


@pytest.mark.parametrize("call", [k.compute_svd_decomposition, k.compute_optimum_rotation])
@pytest.mark.parametrize("bad", [np.nan, np.inf])
def test_non_finite_matrices_are_refused(call, bad):
    a = np.ones((4, 2))
    a[2, 1] = bad
    with pytest.raises(ValueError):
        call(a)


@pytest.mark.parametrize("call", [k.compute_svd_decomposition, k.compute_optimum_rotation])
@pytest.mark.parametrize("shape", [(0, 3), (3, 0), (0, 0)])
def test_empty_matrices_are_refused(call, shape):
    with pytest.raises(ValueError):
        call(np.zeros(shape))


def test_optimum_rotation_needs_as_many_rows_as_columns():
    with pytest.raises(ValueError):
        k.compute_optimum_rotation(np.ones((2, 3)))
    assert k.compute_svd_decomposition(np.arange(6.0).reshape(2, 3))[2].shape == (3, 2)


# ---------------------------------------------------------------- PPMT

def skewed_sample(n, seed=3):
    """Three skewed columns, the second and third nonlinear functions of the first plus noise."""
    rng = np.random.default_rng(seed)
    a = rng.lognormal(0.0, 0.8, n)
    return np.column_stack([a, np.sqrt(a) + 0.3 * rng.standard_normal(n), np.sin(2 * a) + rng.gamma(2.0, 1.0, n)])


@pytest.fixture(scope="module")
def data():
    return skewed_sample(1000)


@pytest.fixture(scope="module")
def ppmt(data):
    return k.PPMT(data, 4)


@pytest.fixture(scope="module")
def converged(data):
    """As many steps as the guide asks for: a few steps do not make these columns jointly Gaussian."""
    return k.PPMT(data, 50)


def ks(column):
    return stats.kstest(column, "norm").statistic


def test_forward_of_the_data_is_standard_gaussian(data, ppmt):
    y = ppmt.forward(data)
    assert y.shape == data.shape
    np.testing.assert_allclose(y.mean(axis=0), 0.0, atol=1e-12)
    np.testing.assert_allclose(y.std(axis=0), 1.0, rtol=1e-12)
    before = [ks(stats.zscore(column)) for column in data.T]
    after = [ks(column) for column in y.T]
    assert max(after) < 0.03 and max(after) < 0.25 * max(before)
    assert np.abs(np.corrcoef(y.T) - np.eye(3)).max() < 0.05 < np.abs(np.corrcoef(data.T) - np.eye(3)).max()


def assert_round_trip(ppmt, data):
    """Every row comes back to rounding, in standard deviations of each column: backward reads forward's
    tables the other way."""
    back = ppmt.backward(ppmt.forward(data))
    assert np.all(np.abs(back - data) <= 1e-9 * data.std(axis=0))


def test_backward_inverts_forward(data, ppmt):
    assert_round_trip(ppmt, data)


@pytest.mark.parametrize("n_steps", [1, 3, 20, 100])
def test_backward_gives_every_row_of_the_data_back(n_steps):
    """Backward is the inverse of forward on the data the transform was built from, whatever the step
    count: every row comes back to rounding. With separately fitted backward maps, rows of the tails came
    back several standard deviations off (14 sd on 10^5 rows after 20 steps)."""
    x = four_skewed_columns(5000, 5)
    ppmt = k.PPMT(x, n_steps)
    back = ppmt.backward(ppmt.forward(x))
    assert np.all(np.abs(back - x) <= 1e-9 * x.std(axis=0))


@pytest.mark.parametrize("n_steps", [1, 10])
def test_a_change_in_the_last_bits_of_the_data_changes_little(n_steps):
    """Two builds from data that differ by a relative 1e-12 map the data to the same values within 1e-6,
    and send Gaussian rows back to the same values within 1e-6 of each column's standard deviation. (The
    fitted maps moved by up to 0.02 normal scores after one step.) Over many more steps the SVD rotation of
    data that are already white (singular values within 1e-3 of each other) multiplies any difference by
    the inverse of that gap, so the bound is kept to few steps."""
    x = four_skewed_columns(2000, 3)
    nudged = x * (1.0 + 1e-12 * np.random.default_rng(8).uniform(-1.0, 1.0, x.shape))
    one, other = k.PPMT(x, n_steps), k.PPMT(nudged, n_steps)
    assert np.abs(one.forward(x) - other.forward(x)).max() < 1e-6
    gaussian = np.random.default_rng(9).standard_normal((2000, 4))
    assert np.all(np.abs(one.backward(gaussian) - other.backward(gaussian)).max(axis=0) < 1e-6 * x.std(axis=0))


def test_backward_of_gaussian_draws_gives_back_the_data(data, converged):
    """What users do with the transform: simulate independent Gaussian values and take them back. Their
    margins must be the data's (two-sample KS against the data, 1000 rows: about 0.04 between two samples),
    with the data's spread and correlations, and few rows beyond the data's range; and the forward image of
    the data must be Gaussian out to its tails, where 1000 Gaussian values reach about 3.2."""
    ppmt = converged
    gaussian = np.random.default_rng(17).standard_normal((20_000, data.shape[1]))
    back = ppmt.backward(gaussian)
    assert np.all(np.isfinite(back))
    assert max(stats.ks_2samp(b, x).statistic for b, x in zip(back.T, data.T)) < 0.065
    np.testing.assert_allclose(back.std(axis=0), data.std(axis=0), rtol=0.1)
    assert np.abs(np.corrcoef(back.T) - np.corrcoef(data.T)).max() < 0.1
    outside = ((back < data.min(axis=0)) | (back > data.max(axis=0))).any(axis=1)
    assert outside.mean() < 0.04
    y = np.abs(ppmt.forward(data))
    assert np.all(y.max(axis=0) > 2.9)
    # The share beyond 2.5 is 1.2 % for a Gaussian: about 12 of 1000 values per column.
    assert np.all((y > 2.5).sum(axis=0) >= 6)


def test_every_seed_gives_back_the_data_at_the_guides_step_count(data):
    """Builds that differ only in the library's seed (which draws the rotations) all send Gaussian rows
    back with the data's spread, correlations, margins and range at 50 steps. Over 60 seeds the worst
    figures are a standard deviation 9 % off, a correlation off by 0.03, KS 0.024 and 0.9 % of rows outside
    the range; at 20 steps the figures of a sample of 2 10^4 rows spread as widely with exact maps as they
    did with fitted ones: the spread is the step count's."""
    gaussian = np.random.default_rng(17).standard_normal((20_000, data.shape[1]))
    for seed in (123154, 1, 2, 3, 4, 5, 6, 7):
        back = k.PPMT(data, 50, seed=seed).backward(gaussian)
        np.testing.assert_allclose(back.std(axis=0), data.std(axis=0), rtol=0.15)
        assert np.abs(np.corrcoef(back.T) - np.corrcoef(data.T)).max() < 0.1
        assert max(stats.ks_2samp(b, x).statistic for b, x in zip(back.T, data.T)) < 0.065
        assert ((back < data.min(axis=0)) | (back > data.max(axis=0))).any(axis=1).mean() < 0.02


def one_column(name, n=600):
    """Columns whose normal-score maps bend in different ways: long right tails, a long left tail, bounded
    columns, and heavy tails on both sides."""
    rng = np.random.default_rng(29)
    column = {"lognormal": lambda: rng.lognormal(0.0, 0.8, n),
              "exponential": lambda: rng.exponential(2.0, n),
              "negative gamma": lambda: -rng.gamma(1.5, 1.0, n),
              "uniform": lambda: rng.uniform(-1.0, 3.0, n),
              "beta": lambda: rng.beta(0.5, 0.5, n),
              "student t": lambda: rng.standard_t(3.0, n)}[name]()
    return column[:, None]


COLUMNS = ["lognormal", "exponential", "negative gamma", "uniform", "beta", "student t"]


@pytest.fixture(scope="module")
def column_ppmts():
    """One-step transforms of single columns: one isomorphism each, so that the transform is its map."""
    return {name: (one_column(name), k.PPMT(one_column(name), 1)) for name in COLUMNS}


@pytest.mark.parametrize("name", COLUMNS)
def test_gaussian_draws_come_back_to_one_column(column_ppmts, name):
    """Gaussian draws taken back through a single column's step must have the column's distribution:
    the margin's KS against the column (600 values: about 0.05 between two samples), its spread, and few
    values beyond the column's extremes (whose normal scores, about +-2.9, 0.4 % of Gaussian draws pass)."""
    x, ppmt = column_ppmts[name]
    back = ppmt.backward(np.random.default_rng(3).standard_normal((20_000, 1)))[:, 0]
    assert stats.ks_2samp(back, x[:, 0]).statistic < 0.06
    assert abs(back.std() / x.std() - 1.0) < 0.1
    assert np.mean((back < x.min()) | (back > x.max())) < 0.015


@pytest.mark.parametrize("name", COLUMNS)
def test_each_fitted_map_keeps_its_direction_beyond_the_data(column_ppmts, name):
    """Forward over the column's range widened by twice that range on each side rises (or falls)
    throughout, and backward over [-8, 8] never turns back: no tail folds back into the body. (Backward
    bends towards a bound past the data and reaches it to rounding far out, so it may stay level there.)"""
    x, ppmt = column_ppmts[name]
    lo, hi = x.min(), x.max()
    width = hi - lo
    beyond = np.concatenate([np.linspace(lo - 2 * width, lo, 400), np.linspace(hi, hi + 2 * width, 400)])
    forward = ppmt.forward(beyond[:, None])[:, 0]
    steps = np.diff(forward)
    assert np.all(steps > 0) or np.all(steps < 0)
    assert np.all(np.isfinite(forward))
    backward = ppmt.backward(np.linspace(-8.0, 8.0, 801)[:, None])[:, 0]
    assert np.all(np.diff(backward) * np.sign(steps[0]) >= 0)
    assert backward.min() < lo and backward.max() > hi


@pytest.mark.parametrize("n_steps", [1, 2])
@pytest.mark.parametrize("name", COLUMNS)
def test_each_map_rises_inside_the_data(column_ppmts, name, n_steps):
    """Forward over the column's own range and backward over the forward image of that range, both sampled
    densely, rise strictly throughout: a map that dips between its knots sends two values to one, so that
    no backward map can give both back (kernel fits once dipped on four of these six columns)."""
    x, ppmt = column_ppmts[name]
    if n_steps > 1:
        ppmt = k.PPMT(x, n_steps)
    inside = np.linspace(x.min(), x.max(), 100_001)
    forward = ppmt.forward(inside[:, None])[:, 0]
    assert np.all(np.diff(forward) > 0)
    backward = ppmt.backward(np.linspace(forward[0], forward[-1], 100_001)[:, None])[:, 0]
    assert np.all(np.diff(backward) > 0)


def four_skewed_columns(n, seed):
    """The benchmark's sample: lognormal, its root, a sine of it plus gamma noise, and a product with noise."""
    rng = np.random.default_rng(seed)
    a = rng.lognormal(0.0, 0.8, n)
    b = np.sqrt(a) + 0.3 * rng.standard_normal(n)
    c = np.sin(2.0 * a) + rng.gamma(2.0, 1.0, n)
    return np.column_stack([a, b, c, a * rng.exponential(1.0, n) - 0.5 * b])


@pytest.fixture(scope="module")
def wide():
    """A draw of the benchmark's sample on which fitted maps once failed to build at the default settings."""
    return four_skewed_columns(10_000, 10_002)


@pytest.fixture(scope="module")
def wide_ppmt(wide):
    return k.PPMT(wide, 5)


def test_the_default_build_inverts_every_row(wide, wide_ppmt):
    assert_round_trip(wide_ppmt, wide)


def test_values_far_outside_the_data_map_to_finite_values(wide, wide_ppmt):
    rng = np.random.default_rng(6)
    gaussian = np.clip(rng.standard_normal((20_000, 4)), -4.0, 4.0)
    signs = np.array([1.0, -1.0, 1.0, -1.0])
    far = np.concatenate([s * signs * np.outer([1.0, 1e3, 1e12, 1e100], np.ones(4)) for s in (1.0, -1.0)])
    beyond_data = np.concatenate([wide.max(axis=0) + wide.std(axis=0) * np.array([[1.0], [1e3]]),
                                  wide.min(axis=0) - wide.std(axis=0) * np.array([[1.0], [1e3]]), far])
    for apply, rows in ((wide_ppmt.backward, gaussian), (wide_ppmt.backward, far), (wide_ppmt.forward, beyond_data)):
        assert np.all(np.isfinite(apply(rows)))
        assert all(np.all(np.isfinite(apply(row))) for row in rows[:4])
    assert np.all(np.isfinite(wide_ppmt.backward(wide_ppmt.forward(beyond_data))))


def test_vector_forms_are_matrix_rows(data, ppmt):
    y = ppmt.forward(data[:20], 1)
    for row, expected in zip(data[:20], y):
        np.testing.assert_allclose(ppmt.forward(row), expected, rtol=1e-14, atol=1e-15)
        np.testing.assert_allclose(ppmt.backward(u=expected), ppmt.backward(expected[None, :], 1)[0], rtol=1e-14,
                                   atol=1e-15)


def test_application_does_not_depend_on_the_thread_count(data, ppmt):
    for apply in (ppmt.forward, ppmt.backward):
        one = apply(data, 1)
        for n_threads in (2, 5, 0):
            np.testing.assert_array_equal(apply(data=data, n_threads=n_threads), one)


def test_the_settings_of_a_fit_change_nothing(data, ppmt):
    """The maps are read from the columns' own quantiles, not fitted: the settings of a fit (iso_params)
    change nothing."""
    one_thread = k.PPMT(data, 4, iso_params=k.IsomorphismParameters(kernel_backward="spherical", n_threads=1))
    for apply in ("forward", "backward"):
        np.testing.assert_array_equal(getattr(ppmt, apply)(data), getattr(one_thread, apply)(data))


@pytest.mark.parametrize("n_threads", [0, 2, 3])
def test_the_thread_counts_do_not_change_the_transform(data, n_threads):
    def build(n_threads):
        return k.PPMT(data[:400], 2, n_threads=n_threads, seed=11)

    one = build(1)
    other = build(n_threads)
    for apply in ("forward", "backward"):
        np.testing.assert_array_equal(getattr(other, apply)(data), getattr(one, apply)(data))


@pytest.mark.parametrize("bad", [np.ones((4, 2)), np.ones((4, 4)), np.ones(2), np.ones(4), np.ones((2, 3, 1))],
                         ids=["2 columns", "4 columns", "2 values", "4 values", "3-d"])
def test_application_needs_samples_of_d_values(ppmt, bad):
    for apply in (ppmt.forward, ppmt.backward):
        with pytest.raises(TypeError if bad.ndim == 3 else ValueError):
            apply(bad)


def test_nested_lists_convert_like_arrays(data, ppmt):
    np.testing.assert_array_equal(ppmt.forward(data[:3].tolist()), ppmt.forward(data[:3]))
    np.testing.assert_array_equal(ppmt.forward(list(data[0])), ppmt.forward(data[0]))


def test_no_steps_is_the_identity(data):
    p = k.PPMT(data[:50], 0)
    odd = np.arange(12.0).reshape(3, 4)
    np.testing.assert_array_equal(p.forward(odd), odd)
    np.testing.assert_array_equal(p.backward(odd, 2), odd)
    np.testing.assert_array_equal(p.forward(odd[0]), odd[0])


def test_the_first_step_takes_the_svd_rotation_whatever_the_probability(data):
    never = k.PPMT(data[:300], 1, prob_random_rotation=0.0, seed=5)
    always = k.PPMT(data[:300], 1, prob_random_rotation=1.0, seed=5)
    np.testing.assert_array_equal(never.forward(data[:300]), always.forward(data[:300]))


def test_a_single_column(data):
    column = data[:400, :1]
    y = k.PPMT(column, 2).forward(column)
    assert ks(y[:, 0]) < 0.03 < ks(stats.zscore(column[:, 0]))


@pytest.mark.parametrize("bad, n_bins", [
    (np.ones((1, 1)), 200), (np.zeros((5, 0)), 200), (np.arange(6.0).reshape(2, 3), 200),
    (np.arange(8.0).reshape(4, 2), 1), (np.array([[1.0, 2.0], [np.nan, 1.0], [3.0, 0.0]]), 200),
    (np.array([[1.0, 2.0], [np.inf, 1.0], [3.0, 0.0]]), 200), (np.array([[1.0, 2.0], [2.0, 2.0], [3.0, 2.0]]), 200)],
    ids=["one row", "no column", "fewer rows than columns", "one bin", "NaN", "infinity", "constant column"])
def test_construction_refuses_unusable_data(bad, n_bins):
    with pytest.raises(ValueError):
        k.PPMT(bad, 1, n_bins=n_bins)


@pytest.mark.parametrize("settings, name", [
    (dict(n_steps=-1), "n_steps"), (dict(prob_random_rotation=np.nan), "prob_random_rotation"),
    (dict(prob_random_rotation=-1.0), "prob_random_rotation"), (dict(prob_random_rotation=2.0), "prob_random_rotation"),
    (dict(min_v=1.0, max_v=-1.0), "min_v"), (dict(min_v=np.nan), "min_v"), (dict(max_v=np.inf), "max_v"),
    (dict(iso_params=k.IsomorphismParameters(n_partitions=0)), "n_partitions"),
    (dict(iso_params=k.IsomorphismParameters(min_beta=np.nan)), "min_beta")])
def test_settings_without_a_meaning_are_refused(data, settings, name):
    """Every setting is checked before any work: a negative step count, a probability outside [0, 1] (NaN
    meant "never") and random rotations drawn from an empty or unbounded interval used to be taken."""
    settings = {"n_steps": 2, **settings}
    with pytest.raises(ValueError, match=name):
        k.PPMT(data[:50], **settings)


@pytest.mark.parametrize("scale", [2.0**-1000, 1e-300, 2.0**996, 1e300])
def test_data_of_any_magnitude_give_the_transform_of_the_data(data, scale):
    """The transform standardises the columns, so scaled data give the same normal scores and come back
    scaled. Data of magnitude 1e-300 used to be refused ("the matrix must be finite, got -inf"): their
    squares vanish; those of 1e300 overflow."""
    x = data[:500]
    plain = k.PPMT(x, 5).forward(x)
    scaled = k.PPMT(x * scale, 5)
    np.testing.assert_allclose(scaled.forward(x * scale), plain, atol=1e-8)
    np.testing.assert_allclose(scaled.backward(plain) / scale, x, rtol=1e-8)


def test_one_huge_value_among_ordinary_ones_is_transformed(data):
    """A value of 1e300 among values of order 1 used to stop the build ("source_data values are all
    equal"): next to it the other values of its column are equal to rounding, but the rows still differ in
    the other columns, so the transform is built, its forward image of the data is standardised, and every
    row comes back."""
    x = data[:300].copy()
    x[7, 1] = 1e300
    ppmt = k.PPMT(x, 3)
    y = ppmt.forward(x)
    assert np.all(np.isfinite(y))
    np.testing.assert_allclose(y.std(axis=0), 1.0, rtol=1e-9)
    assert np.all(np.abs(ppmt.backward(y) - x) <= 1e-9 * np.abs(x).max(axis=0))


@pytest.mark.parametrize("tol", [-0.1, np.nan])
def test_a_negative_extrapolation_tolerance_is_refused(data, tol):
    with pytest.raises(ValueError, match="extrapolation_tol"):
        k.PPMT(data[:50], 1, extrapolation_tol=tol)


def test_the_extrapolation_tolerance_bounds_how_far_backward_goes_beyond_the_data():
    """Past the column's extremes the backward map bends towards extrapolation_tol times its range
    beyond them, and keeps going on; with no bound it runs straight on. (The one-column rotation may be
    [-1]: the values are taken in the map's own direction.)"""
    x = one_column("lognormal")
    lo, hi = x.min(), x.max()
    far = np.array([[-1e4], [-8.0], [8.0], [1e4]])

    def backward(tol):
        back = k.PPMT(x, 1, extrapolation_tol=tol).backward(far)[:, 0]
        return back if back[-1] > back[0] else back[::-1]

    # With no tolerance the map holds the column's extremes; the bounds lie the tolerance times the range
    # beyond those (reached, to rounding, far out).
    held = backward(0.0)
    assert held[0] == held[1] and held[2] == held[3]
    np.testing.assert_allclose(held[[0, -1]], [lo, hi], rtol=1e-12)
    slack = 1e-9 * (hi - lo)
    for tol in (0.1, 0.5):
        back = backward(tol)
        assert np.all(np.diff(back) >= 0) and back[1] < back[2]
        assert held[0] - tol * (hi - lo) - slack <= back[0] < held[0] - 0.9 * tol * (hi - lo)
        assert held[-1] + 0.9 * tol * (hi - lo) < back[-1] <= held[-1] + tol * (hi - lo) + slack
    straight = backward(np.inf)
    assert straight[-1] - straight[-2] > 2 * (straight[-2] - hi) > 0


@pytest.mark.parametrize("seed", range(6))
def test_a_worker_error_reaches_the_caller(seed):
    """A column that is a linear function of another leaves the second rotated column with nothing but
    rounding (exact zeros or noise, as the SVD's bits fall): its map cannot be built, and the error raised
    inside the column loop names step and dimension. Noise was once mapped as if it were data."""
    column = np.random.default_rng(seed).lognormal(size=300)
    with pytest.raises(ValueError, match=r"step 0, dimension 2/2: .*linearly dependent"):
        k.PPMT(np.column_stack([column, 3.7 * column - 1.3]), 1)


def test_tied_values_go_to_one_score_and_come_back():
    """A run of equal values is one knot: forward sends every one of them to one normal score, the middle
    of the run's share, and backward gives the value back."""
    x = np.repeat([0.0, 1.0, 2.0], [300, 400, 300])[:, None]
    ppmt = k.PPMT(x, 1)
    y = ppmt.forward(x)[:, 0]
    scores = [np.unique(y[x[:, 0] == v]) for v in (0.0, 1.0, 2.0)]
    assert all(len(s) == 1 for s in scores)
    low, middle, high = (s[0] for s in scores)
    np.testing.assert_allclose([low + high, middle], 0.0, atol=1e-12)
    assert low < middle < high
    np.testing.assert_array_equal(ppmt.backward(y[:, None])[:, 0], x[:, 0])


def build_and_print():
    k.PPMT(skewed_sample(200)[:, :2], 2, iso_params=k.IsomorphismParameters(n_iterations=2))


def test_progress_lines_go_to_stderr(run_python):
    result = run_python("import test_ppmt as t; t.build_and_print()", timeout=300)
    assert result.stdout == ""
    lines = result.stderr.splitlines()
    assert lines[0] == "Step 0" and lines[3] == "Step 1" and len(lines) == 6
    dims = ["optimizing isomorphism for dimension 1/2", "optimizing isomorphism for dimension 2/2"]
    assert sorted(lines[1:3]) == dims and sorted(lines[4:6]) == dims


def test_construction_and_application_let_other_threads_run(data):
    """The main thread runs while a worker thread is inside the library. With a
    switch interval far longer than the calls, the interpreter never takes the
    lock from the worker: the main thread, waiting for the worker's signal
    that it is about to call, gets the lock back only when the call releases
    it (seeing "inside"), or else once the worker has finished (seeing
    "after"). Waiting for that signal, rather than reading right after
    worker.start(), keeps a worker that blocks on its way into the call (a
    lock of the threading module held elsewhere) from showing "before". No
    clock decides the outcome."""
    rows = np.tile(data, (100, 1))
    ppmt = k.PPMT(data[:200], 50)
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        for call in (lambda: k.PPMT(rows, 20, n_threads=1), lambda: ppmt.forward(rows, 1)):
            where = ["before"]
            calling = threading.Event()

            def work():
                where[0] = "inside"
                calling.set()
                call()
                where[0] = "after"

            worker = threading.Thread(target=work)
            worker.start()
            calling.wait()
            seen = where[0]
            worker.join()
            assert seen == "inside"
    finally:
        sys.setswitchinterval(interval)


def test_registration_order():
    """The projection entries close the optimisation group; the PPMT group follows the fft submodule."""
    names = list(vars(k))
    order = ["optimize_ellipsoid", "Projection", "Isomorphism", "optimize_projection", "optimize_isomorphism",
             "IsomorphismParameters", "fft", "create_random_rotation", "create_random_orthogonal_matrix",
             "compute_svd_decomposition", "compute_optimum_rotation", "PPMT", "algebra"]
    positions = [names.index(name) for name in order]
    assert positions == sorted(positions)
