import numpy as np
import pytest

import kestrune as k
from oracles import CV_MODEL as MODEL
from oracles import Stream, estimate, kfold_oracle, make_covs, ranking, standardized

# --- Folds --------------------------------------------------------------------


def folds_oracle(locs, values, max_distance, max_size, n_centers, seed):
    n = len(locs)
    if n == 0:
        return [(np.empty((0, 3)), np.empty(0))]
    engine, rank = Stream(seed), ranking(values)
    nearest = 1 <= max_size < n
    folds = []
    for c in range(max(n_centers, 0)):
        position = 0 if c == 0 else engine.draw() % (n // 2 + 1)
        d = np.linalg.norm(locs - locs[rank[position]], axis=1)
        order = np.argsort(d, kind="stable")
        found = order[:max_size] if nearest else order[d[order] < max_distance]
        kept = [j for j in found if d[j] <= max_distance]
        if kept:
            folds.append((locs[kept], values[kept]))
    return folds or [(locs, values)]


@pytest.fixture(scope="module")
def cloud():
    rng = np.random.default_rng(17)
    locs = rng.random((60, 3)) * 10.0
    values = locs[:, 0] * 0.3 + rng.standard_normal(60)
    return locs, values


def assert_same_folds(got, expected):
    assert len(got) == len(expected)
    for (g_locs, g_values), (e_locs, e_values) in zip(got, expected):
        np.testing.assert_array_equal(np.array(g_locs).reshape(-1, 3), e_locs)
        np.testing.assert_array_equal(np.array(g_values), e_values)


@pytest.mark.parametrize("max_size, max_distance, n_centers, seed", [
    (3, 4.0, 8, 21315),     # k nearest, the centre among them
    (10, 2.0, 12, 77),      # k nearest cut by the distance
    (-1, 3.0, 6, 5),        # every point strictly within the distance
    (0, 3.0, 6, 5),
    (60, 3.0, 6, 5),        # max_size = n: no count limit either
    (5, 0.0, 4, 1),         # the centre alone
    (-1, 0.0, 4, 1),        # the strict radius search finds nothing: all data
    (5, -1.0, 4, 1),        # a negative distance keeps nothing: all data
    (5, 3.0, 0, 1),         # no centre: all data
    (5, 3.0, -2, 1),
])
@pytest.mark.parametrize("with_nan", [False, True], ids=["finite", "nan"])
def test_folds_against_oracle(cloud, max_size, max_distance, n_centers, seed, with_nan):
    locs, values = cloud
    if with_nan:  # a fold holding NaN would only feed non-finite errors: refused
        values = values.copy()
        values[[int(np.argmax(values)), 31]] = np.nan
        with pytest.raises(ValueError, match=r"^data must hold finite values, got nan at index \d+$") as info:
            k.create_folds(locs, values, max_distance, max_size, n_centers, seed)
        assert str(info.value).endswith(f"index {min(int(np.argmax(cloud[1])), 31)}")
        return
    got = k.create_folds(locs, values, max_distance, max_size, n_centers, seed)
    assert_same_folds(got, folds_oracle(locs, values, max_distance, max_size, n_centers, seed))


def test_folds_small_cases(cloud):
    locs, values = cloud
    one = k.create_folds(locs[:1], values[:1], 1.0, -1, 3)
    assert_same_folds(one, [(locs[:1], values[:1])] * 3)
    assert_same_folds(k.create_folds([], [], 1.0, 5, 3), [(np.empty((0, 3)), np.empty(0))])
    assert_same_folds(k.create_folds(locs, values, 3.0, 5, 6), k.create_folds(locs, values, 3.0, 5, 6, 21315))
    with pytest.raises(ValueError, match="59 and 60"):
        k.create_folds(locs, values[:-1], 3.0, 5, 6)
    with pytest.raises(TypeError):
        k.create_folds(locs, values, 3.0, 5, n_centers=2.5)


# --- Cross-validation -------------------------------------------------------------

KFOLD = {"idw": k.kfold_cross_validation_using_idw, "sk": k.kfold_cross_validation_using_sk,
         "ok": k.kfold_cross_validation_using_ok}


@pytest.fixture(scope="module")
def data():
    """50 scattered data and an isolated three, whose first datum has two neighbours within 4, the others one."""
    rng = np.random.default_rng(23)
    far = [[60.0, 60.0, 60.0], [60.0, 60.0, 63.0], [60.0, 63.0, 60.0]]
    locs = np.vstack([rng.random((50, 3)) * [12.0, 10.0, 6.0], far])
    values = np.cos(locs[:, 0] / 3.0) + 0.2 * locs[:, 2] + 0.3 * rng.standard_normal(len(locs))
    return locs, values


def run(method, locs, values, max_distance, max_size, min_p, max_p, n_parts, n_threads, seed, power_a=3.0):
    extra = dict(power_a=power_a) if method == "idw" else {}
    return np.array(KFOLD[method](locs, values, make_covs(MODEL), max_distance, max_size=max_size,
                                  min_partition_size=min_p, max_partition_size=max_p, n_partition_size=n_parts,
                                  n_threads=n_threads, seed=seed, **extra), float).reshape(len(locs), n_parts)


@pytest.mark.parametrize("method", KFOLD)
@pytest.mark.parametrize("max_size", [-1, 0, "n"])
def test_all_neighbour_partitions_are_leave_one_out(data, method, max_size):
    locs, values = data
    if method == "idw":  # a second datum at the place of datum 0: no distance, skipped
        locs, values = np.vstack([locs, locs[:1]]), np.append(values, values[0] + 1.0)
    n = len(locs)
    max_size = n if max_size == "n" else max_size
    got = run(method, locs, values, 4.0, max_size, n, n, 3, 0, 11)
    z = standardized(values)
    expected = np.full(n, np.nan)
    for i in range(n):
        d = np.linalg.norm(locs - locs[i], axis=1)
        part = [j for j in range(n) if j != i and d[j] < 4.0]
        if len(part) >= 3:
            expected[i] = estimate(method, locs, z, part, i) - z[i]
    assert np.isnan(expected[50:53]).all()  # fewer than three neighbours: no estimate, for ordinary kriging too
    for p in range(3):
        np.testing.assert_allclose(got[:, p], expected, rtol=1e-9, atol=1e-9, equal_nan=True)


@pytest.mark.parametrize("method", KFOLD)
@pytest.mark.parametrize("n_threads", [1, 2])
@pytest.mark.parametrize("max_size, min_p, max_p, power_a", [(10, 2, 6, 3.0), (-1, 1, 5, 2.5), (0, 3, 3, 1.0)])
def test_random_partitions_replay(data, method, n_threads, max_size, min_p, max_p, power_a):
    locs, values = data
    n_threads = min(n_threads, k.check_n_threads(0))
    got = run(method, locs, values, 5.0, max_size, min_p, max_p, 4, n_threads, 99, power_a)
    expected = kfold_oracle(method, locs, values, 5.0, max_size, min_p, max_p, 4, n_threads, 99, power_a)
    np.testing.assert_allclose(got, expected, rtol=1e-9, atol=1e-9, equal_nan=True)
    assert np.isfinite(got).sum() > 150


@pytest.mark.parametrize("method", KFOLD)
def test_same_bits_for_a_seed_and_thread_count(data, method):
    locs, values = data
    first = run(method, locs, values, 5.0, -1, 2, 8, 5, 3, 7)
    assert first.tobytes() == run(method, locs, values, 5.0, -1, 2, 8, 5, 3, 7).tobytes()
    assert first.tobytes() != run(method, locs, values, 5.0, -1, 2, 8, 5, 3, 8).tobytes()


def test_defaults(data):
    locs, values = data
    covs = make_covs(MODEL)
    short = k.kfold_cross_validation_using_sk(locs, values, covs, 5.0)
    full = k.kfold_cross_validation_using_sk(locs, values, covs, 5.0, max_size=-1, min_partition_size=10,
                                             max_partition_size=40, n_partition_size=15, n_threads=0, seed=123451)
    np.testing.assert_array_equal(np.array(short), np.array(full))
    assert np.array(k.kfold_cross_validation_using_idw(locs, values, covs, 5.0)).shape == (len(locs), 15)


@pytest.mark.parametrize("method", KFOLD)
def test_empty_rows_and_empty_data(data, method):
    locs, values = data
    assert KFOLD[method](locs, values, make_covs(MODEL), 5.0, n_partition_size=0) == [[]] * len(locs)
    assert KFOLD[method]([], [], make_covs(MODEL), 5.0) == []


@pytest.mark.parametrize("method", KFOLD)
@pytest.mark.parametrize("kwargs, words", [
    (dict(min_partition_size=0), "min_partition_size"),
    (dict(min_partition_size=8, max_partition_size=7), "min_partition_size"),
    (dict(n_partition_size=-1), "n_partition_size"),
])
def test_refused_partition_settings(data, method, kwargs, words):
    locs, values = data
    with pytest.raises(ValueError, match=words):
        KFOLD[method](locs, values, make_covs(MODEL), 5.0, **kwargs)


@pytest.mark.parametrize("method", KFOLD)
def test_values_must_match_locations(data, method):
    locs, values = data
    with pytest.raises(ValueError, match="52 and 53"):
        KFOLD[method](locs, values[:-1], make_covs(MODEL), 5.0)


@pytest.mark.parametrize("method", ["sk", "ok"])
def test_kriging_refuses_an_empty_model(data, method):
    locs, values = data
    with pytest.raises(ValueError):
        KFOLD[method](locs, values, [], 5.0)
