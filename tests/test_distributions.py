"""Distributions, sampled tables and the distribution transform.

The empirical sampler and the parallel sample are replayed in numpy from the
MT19937 stream (three uniforms per draw; per-thread engines seeded from a
master, OpenMP's static split); the standard families, which draw with the
C++ library's own algorithms, are checked by Kolmogorov-Smirnov against
scipy.stats with fixed seeds. The table lookups are re-derived from their
formulas on the very draws of `histogram(N, seed)`. The normal scores of data
are checked against Phi^-1((rank - 1/2) / n) from scipy, and the transform's
table of data against the plotting-position distribution written in numpy.
"""
import itertools
import math

import numpy as np
import pytest
from scipy import stats

import kestrune as k
from oracles import raw_draws, uniforms

NAN, INF = math.nan, math.inf


def signed(v):
    v = int(v)
    return v - 2**32 if v >= 2**31 else v


def empirical_table(data, weight):
    """(x, C) of the empirical distribution, from its definition."""
    data = np.asarray(data, float)
    weight = np.ones(len(data)) if len(weight) == 0 else np.asarray(weight, float)
    order = np.argsort(data, kind="stable")
    x, w = data[order], weight[order]
    total = 0.0
    for v in w:  # summed first to last, as the construction does
        total += v
    return x, np.cumsum(w / total)


def empirical_draws(data, weight, u, v, w):
    """The empirical sampler applied to arrays of uniforms."""
    x, c = empirical_table(data, weight)
    n = len(x)
    i = np.searchsorted(c, u, side="left")
    alpha, beta = v / (v + w), w / (v + w)
    j = np.clip(i, 1, n - 2) if n > 2 else np.ones_like(i)
    mid = 0.5 * (beta * (x[j] + x[np.minimum(j + 1, n - 1)]) + alpha * (x[j] + x[j - 1]))
    out = np.where(i == 0, beta * x[1] + alpha * x[0], mid)
    out = np.where(i == n - 1, alpha * x[n - 2] + beta * x[n - 1], out)
    return np.where(i >= n, x[n - 1], out)


def empirical_stream(data, weight, seed, count):
    t = uniforms(seed, 3 * count).reshape(count, 3)
    return empirical_draws(data, weight, t[:, 0], t[:, 1], t[:, 2])


def static_split(n, threads):
    """OpenMP's static schedule as libgomp splits it: contiguous, the first
    n % threads threads one index more."""
    q, r = divmod(n, threads)
    sizes = [q + 1 if t < r else q for t in range(threads)]
    return np.cumsum([0] + sizes)


EMPIRICAL = {
    "equal weights": ([4.0, 1.5, 2.0, 9.0, 3.0], []),
    "weighted, ties out of order": ([2.0, 1.0, 1.0, 0.5, 3.0, 1.0], [1.0, 2.0, 3.0, 4.0, 0.5, 2.5]),
    "two data": ([1.0, 2.0], []),
    "zero weights but one": ([3.0, 1.0, 2.0], [1.0, 0.0, 0.0]),
    "sorted with ties": ([1.0, 1.0, 2.0], [5.0, 1.0, 2.0]),
}


# ----------------------------------------------------------------- sampling

@pytest.mark.parametrize("case", EMPIRICAL.values(), ids=EMPIRICAL.keys())
@pytest.mark.parametrize("seed", [7, -123456789])
def test_empirical_sampler_follows_the_stream(case, seed):
    data, weight = case
    got = k.data_distribution(data, weight).simulate(2000, seed)
    np.testing.assert_allclose(got, empirical_stream(data, weight, seed, 2000), rtol=1e-13, atol=0)


def test_each_empirical_draw_takes_three_uniforms_from_the_given_engine():
    data = [0.0, 1.0, 5.0, 6.0]
    dist = k.data_distribution(data)
    rng = k.RNG(99)
    got = [dist(rng) for _ in range(5)]
    np.testing.assert_allclose(got, empirical_stream(data, [], 99, 5), rtol=1e-13, atol=0)
    assert dist(k.RNG(99)) == got[0]


@pytest.mark.parametrize("factory", [k.gaussian_distribution, lambda: k.data_distribution([1.0, 4.0, 2.0])])
def test_one_engine_advances_and_a_fresh_one_repeats(factory):
    dist = factory()
    rng = k.RNG(5)
    first, second = dist(rng), dist(rng)
    assert first != second
    assert dist(k.RNG(5)) == first


def test_empirical_draws_stay_between_the_right_data():
    assert all(1.0 <= v <= 2.0 for v in k.data_distribution([1.0, 2.0]).simulate(500, 3))
    # Weights [0, 0, 1] on the sorted data: only u = 0 could select the first datum.
    assert all(2.0 <= v <= 3.0 for v in k.data_distribution([3.0, 1.0, 2.0], [1.0, 0.0, 0.0]).simulate(500, 3))
    np.testing.assert_allclose(k.data_distribution([2.5] * 4).simulate(200, 1), 2.5, rtol=1e-15)


@pytest.mark.parametrize("threads", [1, 3, 4])
@pytest.mark.parametrize("n", [0, 2, 1001])
def test_parallel_sample_uses_one_engine_per_thread_over_the_static_split(threads, n):
    data = [0.5, 3.0, 1.0, 8.0, 2.0]
    t = k.check_n_threads(threads)
    seeds = raw_draws(77, t)  # each engine seeded with one raw draw of the master
    bounds = static_split(n, t)
    want = np.concatenate([empirical_stream(data, [], int(seeds[p]), bounds[p + 1] - bounds[p])
                           for p in range(t)])
    got = k.data_distribution(data).simulate(n, threads, 77)
    np.testing.assert_allclose(got, want, rtol=1e-13, atol=0)


@pytest.mark.parametrize("threads", [1, 2, 5])
def test_parallel_gaussian_slices_are_sequential_samples_of_the_engine_seeds(threads):
    dist, n = k.gaussian_distribution(), 999
    t = k.check_n_threads(threads)
    bounds = static_split(n, t)
    want = sum((dist.simulate(int(bounds[p + 1] - bounds[p]), signed(s)) for p, s in enumerate(raw_draws(4, t))), [])
    got = dist.simulate(n, threads, 4)
    assert got == want
    assert dist.simulate(n, threads, 4) == got


def test_sorted_and_cumulative_forms_reuse_the_sequential_draws():
    dist = k.exponential_distribution(2.0)
    draws = dist.simulate(501, 31)
    assert dist.histogram(501, 31) == sorted(draws)
    values, probs = dist.cdf(501, 31)
    assert values == sorted(draws)
    assert probs == list(itertools.accumulate([0.0] + [1.0 / 501] * 500))  # repeated addition
    assert dist.cdf(3, 1)[1] == [0.0, 1 / 3, 1 / 3 + 1 / 3]
    assert dist.cdf(1, 1) == (dist.simulate(1, 1), [0.0])
    assert dist.cdf(0, 1) == ([], []) and dist.simulate(0) == [] and dist.simulate(0, 2, 1) == []


def test_overloads_and_defaults():
    dist = k.gaussian_distribution()
    assert dist.simulate(1000, 7) == dist.simulate(n=1000, seed=7)  # the sequential form
    assert dist.simulate(1000) == dist.simulate(1000, seed=12515)
    assert dist.simulate(1000, 4, 7) == dist.simulate(N=1000, n_threads=4, seed=7)
    assert dist.simulate(1000, n_threads=4) == dist.simulate(1000, 4, 12515)
    assert dist.simulate(N=1000) == dist.simulate(1000, 0, 12515)
    assert k.gaussian_distribution(0, 1).simulate(50) == dist.simulate(50)  # ints for floats
    assert k.data_distribution([1.0, 2.0]).simulate(20) == k.data_distribution([1, 2], [1, 1]).simulate(20)
    assert k.data_distribution(np.array([2.0, 1.0, 3.0])).simulate(20) == k.data_distribution([2, 1, 3]).simulate(20)
    for doc, count in ((k.Distribution.simulate.__doc__, 2), (k.NScore.forward.__doc__, 2),
                       (k.NScore.backward.__doc__, 2)):
        assert doc.count("(self: kestrune.") == count


@pytest.mark.parametrize("call", [
    lambda d: d.simulate(10.0),
    lambda d: d.simulate(10, 2**31),
    lambda d: d.histogram(5, 1.5),
    lambda d: k.PDF(d, N=10.0),
    lambda d: d(lambda: 1),
    lambda d: k.NScore(lambda rng: 0.0, d),
    lambda d: k.Distribution(),
], ids=["float count", "seed beyond int32", "float seed", "float N", "not an RNG", "callable", "no constructor"])
def test_arguments_no_overload_accepts(call):
    with pytest.raises(TypeError):
        call(k.gaussian_distribution())


def test_registration_order():
    names = ["RNG", "Distribution", "student_t_distribution", "fisher_f_distribution", "cauchy_distribution",
             "chi_squared_distribution", "extreme_value_distribution", "weibull_distribution",
             "exponential_distribution", "uniform_distribution", "gaussian_distribution", "gamma_distribution",
             "lognormal_distribution", "data_distribution", "NScore", "PDF", "CDF"]
    order = list(vars(k))
    assert [order.index(n) for n in names] == sorted(order.index(n) for n in names)
    for cls in (k.PDF, k.CDF):
        methods = [n for n in vars(cls) if n in ("min", "max", "median", "q90", "q75")]
        assert methods == ["min", "max", "median", "q90", "q75"]


# ------------------------------------------------------- standard families

FAMILIES = {
    "cauchy": (lambda: k.cauchy_distribution(1.5, 2.0), stats.cauchy(loc=1.5, scale=2.0)),
    "chi_squared": (lambda: k.chi_squared_distribution(3.5), stats.chi2(3.5)),
    "exponential": (lambda: k.exponential_distribution(0.5), stats.expon(scale=2.0)),
    "extreme_value": (lambda: k.extreme_value_distribution(-1.0, 3.0), stats.gumbel_r(loc=-1.0, scale=3.0)),
    "fisher_f": (lambda: k.fisher_f_distribution(4.0, 9.0), stats.f(4.0, 9.0)),
    "gamma": (lambda: k.gamma_distribution(0.7, 2.5), stats.gamma(0.7, scale=2.5)),
    "gaussian": (lambda: k.gaussian_distribution(5.0, 2.0), stats.norm(5.0, 2.0)),
    "lognormal": (lambda: k.lognormal_distribution(0.3, 0.8), stats.lognorm(0.8, scale=math.exp(0.3))),
    "student_t": (lambda: k.student_t_distribution(2.5), stats.t(2.5)),
    "uniform": (lambda: k.uniform_distribution(-2.0, 3.0), stats.uniform(-2.0, 5.0)),
    "weibull": (lambda: k.weibull_distribution(1.7, 4.0), stats.weibull_min(1.7, scale=4.0)),
}


@pytest.mark.parametrize("family", FAMILIES.values(), ids=FAMILIES.keys())
def test_family_follows_its_law(family):
    make, law = family
    dist = make()
    # Fixed seeds: a sequential and a parallel sample, each of 20000 draws.
    for sample in (dist.simulate(20000, 2024), dist.simulate(20000, 3, 2024)):
        assert stats.kstest(sample, law.cdf).pvalue > 1e-3


def test_keyword_names_of_the_factories():
    assert k.exponential_distribution(**{"lambda": 2.0}).simulate(5) == k.exponential_distribution(2.0).simulate(5)
    assert k.gaussian_distribution().simulate(5) == k.gaussian_distribution(mean=0.0, std_dev=1.0).simulate(5)
    assert k.uniform_distribution(1.0, 1.0).simulate(3) == [1.0, 1.0, 1.0]


BAD_PARAMETERS = [
    ("cauchy_distribution", (NAN, 1.0)), ("cauchy_distribution", (0.0, 0.0)), ("cauchy_distribution", (0.0, INF)),
    ("chi_squared_distribution", (0.0,)), ("chi_squared_distribution", (-2.0,)),
    ("exponential_distribution", (0.0,)), ("exponential_distribution", (INF,)),
    ("extreme_value_distribution", (INF, 1.0)), ("extreme_value_distribution", (0.0, -1.0)),
    ("fisher_f_distribution", (0.0, 1.0)), ("fisher_f_distribution", (1.0, NAN)),
    ("gamma_distribution", (-1.0, 1.0)), ("gamma_distribution", (1.0, 0.0)),
    ("gaussian_distribution", (0.0, 0.0)), ("gaussian_distribution", (-INF, 1.0)),
    ("gaussian_distribution", (0.0, -1.0)),
    ("lognormal_distribution", (NAN, 1.0)), ("lognormal_distribution", (0.0, 0.0)),
    ("student_t_distribution", (0.0,)), ("student_t_distribution", (-INF,)),
    ("uniform_distribution", (2.0, 1.0)), ("uniform_distribution", (0.0, INF)), ("uniform_distribution", (NAN, 1.0)),
    ("uniform_distribution", (-1e308, 1e308)),
    ("weibull_distribution", (0.0, 1.0)), ("weibull_distribution", (1.0, -3.0)),
]


@pytest.mark.parametrize("name, args", BAD_PARAMETERS)
def test_parameters_outside_the_domain_are_refused(name, args):
    with pytest.raises(ValueError, match=name):
        getattr(k, name)(*args)


# ----------------------------------------------------------- data checks

@pytest.mark.parametrize("data, weight, text", [
    ([1.0], [], "Data must have at least 2 elements"),
    ([], [], "Data must have at least 2 elements"),
    ([1.0, 2.0, 3.0], [1.0, 1.0], "3 and 2"),
    ([1.0, 2.0], [1.0, 1.0, 1.0], "2 and 3"),
    ([1.0, 2.0, 3.0], [1.0, -0.5, 1.0], "data_distribution: weights"),
    ([1.0, 2.0, 3.0], [1.0, NAN, 1.0], "data_distribution: weights"),
    ([1.0, 2.0, 3.0], [1.0, INF, 1.0], "data_distribution: weights"),
    ([1.0, 2.0, 3.0], [0.0, 0.0, 0.0], "data_distribution: the weights must have a finite sum"),
    ([1.0, 2.0], [1e308, 1e308], "data_distribution: the weights must have a finite sum"),
    ([1.0, NAN, 3.0], [], "data_distribution: data must be finite"),
    ([1.0, -INF], [], "data_distribution: data must be finite"),
])
def test_data_distribution_refuses_unusable_input(data, weight, text):
    with pytest.raises(ValueError, match=text):
        k.data_distribution(data, weight)


@pytest.mark.parametrize("call", [
    lambda d: d.simulate(-1), lambda d: d.histogram(-3, 1), lambda d: d.cdf(-1),
    lambda d: d.simulate(N=-5), lambda d: k.PDF(d, 0), lambda d: k.CDF(d, -2),
    lambda d: k.NScore(d, d, 0),
])
def test_negative_counts_and_empty_tables_are_refused(call):
    with pytest.raises(ValueError):
        call(k.gaussian_distribution())


# ------------------------------------------------------------------ tables

def value_formula(s, p):
    """The quantile lookup on sorted samples s, NaN in giving NaN out."""
    n = len(s)
    if math.isnan(p):
        return NAN
    if p < 0:
        return s[0]
    x = n * p
    if x < n - 1:
        i = int(x)
        w = 1 - (x - i)
        return (1 - w) * s[i + 1] + w * s[i]
    return s[-1]


def prob_formula(s, x):
    """The cumulative lookup on sorted samples s, NaN in giving NaN out."""
    n = len(s)
    if math.isnan(x):
        return NAN
    i = int(np.searchsorted(s, x, side="left"))
    if i == n:
        return 1.0
    r = i * (1.0 / n)
    if i == 0 or i >= n - 1:
        return r
    a, b = 1 / (x - s[i - 1] + 1e-7), 1 / (s[i] - x + 1e-7)
    return (r - 1.0 / n) * (a / (b + a)) + (b / (b + a)) * r


def probe_points(s, rng):
    """Samples themselves, points between and just beside them, the ends and beyond."""
    s = np.asarray(s)
    inside = rng.uniform(s[0], s[-1], 300) if np.isfinite(s[0]) and np.isfinite(s[-1]) else []
    picks = s[rng.randint(0, len(s), 200)]
    return list(inside) + list(picks) + list(np.nextafter(picks, INF)) + list(np.nextafter(picks, -INF)) + [
        s[0] - 1.0, s[-1] + 1.0, INF, -INF, NAN]


TABLES = {
    "gaussian": lambda: k.gaussian_distribution(),
    "cauchy": lambda: k.cauchy_distribution(0.0, 1.0),  # samples crowd a few buckets
    "ties": lambda: k.data_distribution([1, 1, 1, 1, 2, 2, 2, 5]),  # many exactly equal samples
    "all equal": lambda: k.data_distribution([3.0, 3.0, 3.0]),
}


@pytest.mark.parametrize("make", TABLES.values(), ids=TABLES.keys())
@pytest.mark.parametrize("n", [1, 2, 5, 20000])
def test_lookups_follow_their_formulas_on_the_same_draws(make, n):
    dist = make()
    s = dist.histogram(n, 8)
    cdf = k.CDF(dist, n, 8)
    rng = np.random.RandomState(n)
    for x in probe_points(s, rng):
        assert cdf.prob(x) == pytest.approx(prob_formula(s, x), rel=1e-15, abs=0, nan_ok=True)
    for p in list(rng.uniform(0.0, 1.0, 300)) + [-0.5, 0.0, 0.25, 0.5, 1.0 - 1.0 / n, 1.0, 5.0, 1e300, INF, -INF, NAN]:
        assert cdf.value(p) == pytest.approx(value_formula(s, p), rel=1e-15, abs=0, nan_ok=True)
    assert (cdf.min(), cdf.max()) == (s[0], s[-1])
    assert (cdf.median(), cdf.q75(), cdf.q90()) == pytest.approx([value_formula(s, p) for p in (0.5, 0.75, 0.9)],
                                                                 rel=1e-15, abs=0)


def test_two_sample_table():
    dist = k.uniform_distribution(0.0, 10.0)
    s0, s1 = dist.histogram(2, 3)
    cdf = k.CDF(dist, 2, 3)
    assert cdf.value(0.25) == 0.5 * s1 + 0.5 * s0
    assert cdf.value(0.5) == s1 and cdf.value(-0.5) == s0 and cdf.value(5.0) == s1
    assert [cdf.prob(x) for x in (s0 - 1, s0, (s0 + s1) / 2, s1, s1 + 1)] == [0.0, 0.0, 0.5, 0.5, 1.0]


def test_prob_strictly_between_its_neighbours_and_monotone():
    dist = k.gaussian_distribution()
    s = np.asarray(dist.histogram(1000, 5))
    cdf = k.CDF(dist, 1000, 5)
    mids = (s[:-2] + s[1:-1]) / 2  # between s[i-1] and s[i] for i = 1 .. N-2
    got = np.array(cdf.probs(list(mids), 1))
    i = np.arange(1, 999)
    assert np.all(got > (i - 1) / 1000) and np.all(got < i / 1000)
    xs = np.linspace(-4, 4, 5001)
    assert np.all(np.diff(cdf.probs(xs, 2)) >= 0)


def test_defaults_of_the_tables():
    dist = k.gaussian_distribution()
    pdf, cdf = k.PDF(dist), k.CDF(dist)
    s = dist.histogram(800000, 12145)
    assert cdf.median() == s[400000] == pdf.median()
    assert [f() for f in (pdf.min, pdf.max, pdf.median, pdf.q90, pdf.q75)] == \
           [f() for f in (cdf.min, cdf.max, cdf.median, cdf.q90, cdf.q75)]
    assert cdf.value(0.3) == k.CDF(dist, 800000, 12145).value(0.3)


def test_pdf_is_a_central_difference_and_a_symmetric_average():
    dist = k.gaussian_distribution()
    pdf, cdf = k.PDF(dist, 50000, 3), k.CDF(dist, 50000, 3)
    for x, dv in ((0.0, 0.05), (1.3, 0.2), (-2.0, 0.01)):
        assert pdf.prob(x, dv) == (cdf.prob(x + dv) - cdf.prob(x - dv)) / (dv * 2)
    for p, dp in ((0.5, 0.001), (0.1, 0.05), (0.9995, 0.001)):
        assert pdf.value(p, dp) == (cdf.value(p - dp) + cdf.value(p + dp)) * 0.5
    assert pdf.prob(0.3) == pdf.prob(0.3, 0.05) and pdf.value(0.3) == pdf.value(0.3, 0.001)
    assert math.isnan(pdf.prob(0.0, 0.0))
    assert math.isnan(pdf.prob(NAN)) and math.isnan(pdf.value(NAN))
    # With the default table the density is the Gaussian's, within sampling error.
    big = k.PDF(dist)
    xs = np.linspace(-2.5, 2.5, 11)
    np.testing.assert_allclose(big.probs(xs), stats.norm.pdf(xs), atol=0.01)
    np.testing.assert_allclose(big.values([0.1, 0.5, 0.9]), stats.norm.ppf([0.1, 0.5, 0.9]), atol=0.01)


# -------------------------------------------------------------- transform

def test_nscore_maps_one_gaussian_onto_another():
    ns = k.NScore(k.gaussian_distribution(0, 1), k.gaussian_distribution(5, 2), 20000, 11)
    z = np.linspace(-2.5, 2.5, 101)
    np.testing.assert_allclose(ns.forward(z, 1), 5 + 2 * z, atol=1e-4)
    np.testing.assert_allclose(ns.backward(ns.forward(z, 2), 3), z, atol=1e-4)


def test_nscore_of_the_same_distribution_is_the_identity_inside_the_samples():
    dist = k.gamma_distribution(2.0, 1.5)
    ns = k.NScore(dist, dist, 5000, 9)
    s = dist.histogram(5000, 9)
    z = np.random.RandomState(1).uniform(s[0], s[-2], 500)
    np.testing.assert_allclose(ns.forward(z), z, atol=1e-5)
    np.testing.assert_allclose(ns.backward(z), z, atol=1e-5)


def test_nscore_ends_and_nan():
    source, target = k.lognormal_distribution(0.0, 1.0), k.gaussian_distribution()
    ns = k.NScore(source, target, 3000, 2)
    src, tgt = k.CDF(source, 3000, 2), k.CDF(target, 3000, 2)
    assert ns.forward(-INF) == ns.forward(src.min()) == tgt.min()
    assert ns.forward(INF) == ns.forward(src.max() + 1) == tgt.max()
    assert ns.backward(-INF) == src.min() and ns.backward(INF) == src.max()
    assert math.isnan(ns.forward(NAN)) and math.isnan(ns.backward(NAN))
    assert all(math.isnan(v) for v in ns.forward([NAN, NAN], 2) + ns.backward([NAN], 1))


def test_tied_data_get_equal_scores_in_data_order():
    data = np.repeat([0.5, 1.0, 2.0, 7.0], [3, 5, 2, 4])
    ns = k.NScore(k.data_distribution(list(data)), k.gaussian_distribution(), 20000, 4)
    scores = np.array(ns.forward(data))
    for v in np.unique(data):
        assert np.all(scores[data == v] == scores[data == v][0])
    assert np.all(np.diff(scores) >= 0)
    assert np.all(np.diff(scores[np.r_[0, 3, 8, 10]]) > 0)


def plotting_position_cdf(data, weight=None):
    """Corners (x, p) of the cumulative distribution that puts each distinct
    value at the middle of its step of weight, linear between the values and
    the midpoints between them, and reaching 0 and 1 half a gap beyond the ends."""
    data = np.asarray(data, float)
    weight = np.ones(len(data)) if weight is None else np.asarray(weight, float)
    v, inverse = np.unique(data, return_inverse=True)
    w = np.bincount(inverse, weights=weight) / weight.sum()
    upto = np.cumsum(w)
    x = [v[0] - (v[1] - v[0]) / 2]
    p = [0.0]
    for j in range(len(v)):
        x.append(v[j])
        p.append(upto[j] - w[j] / 2)
        if j + 1 < len(v):
            x.append((v[j] + v[j + 1]) / 2)
            p.append(upto[j])
    return np.array(x + [v[-1] + (v[-1] - v[-2]) / 2]), np.array(p + [1.0])


def normal_scores(data):
    """Phi^-1((rank - 1/2) / n), tied data at their average rank."""
    return stats.norm.ppf((stats.rankdata(data) - 0.5) / len(data))


def lognormal(n, seed=1):
    return np.random.default_rng(seed).lognormal(0.0, 1.0, n)


NSCORE_DATA = {
    "lognormal 30": lambda: lognormal(30),
    "lognormal 155": lambda: lognormal(155),
    "lognormal 2000": lambda: lognormal(2000, 2),
    "lognormal 10^5": lambda: lognormal(100000, 3),
    "uniform 500": lambda: np.random.default_rng(4).uniform(-3.0, 8.0, 500),
    "rounded, with ties": lambda: np.round(lognormal(1000, 5), 1),
    "a third at the detection limit": lambda: np.maximum(np.random.default_rng(6).normal(0.0, 1.0, 300), -0.43),
    "ten distinct values": lambda: np.random.default_rng(7).integers(0, 10, 400).astype(float),
}


@pytest.mark.parametrize("make", NSCORE_DATA.values(), ids=NSCORE_DATA.keys())
def test_normal_scores_of_the_data_are_their_rank_scores(make):
    x = make()
    ns = k.NScore(k.data_distribution(x), k.gaussian_distribution(0, 1))
    scores = np.asarray(ns.forward(x))
    want = normal_scores(x)
    # Extremes included: they read 1/(2n) and 1 - 1/(2n), not the Gaussian
    # table's own extremes near 5 standard deviations. The tolerance is the
    # sampling error of that table's quantiles at the smallest probabilities.
    np.testing.assert_allclose(scores, want, atol=0.2)
    assert abs(scores.min() - want.min()) < 0.2 and abs(scores.max() - want.max()) < 0.2
    assert abs(scores.std() - want.std()) < 0.01
    if len(np.unique(x)) == len(x) and len(x) >= 155:
        assert abs(scores.std() - 1.0) < 0.05
    back = np.asarray(ns.backward(scores))
    assert np.abs(back - x).max() < 0.01 * x.std()


@pytest.mark.parametrize("data, weight", [
    (lognormal(200, 8), None),
    (np.round(lognormal(300, 9), 1), None),  # ties
    ([4.0, 1.0, 2.5, 2.5, 7.0, 3.0], [1.0, 0.5, 2.0, 1.0, 3.0, 0.0]),  # declustering weights, one of them 0
    ([2.0, 5.0], None),
], ids=["lognormal", "ties", "weights", "two data"])
def test_data_are_tabulated_by_their_plotting_positions(data, weight):
    # A uniform target returns the source table's cumulative probability:
    # against the corners in numpy, between the data, at them and beyond
    # the ends (within the uniform table's sampling error).
    dist = k.data_distribution(data) if weight is None else k.data_distribution(data, weight)
    ns = k.NScore(dist, k.uniform_distribution(0.0, 1.0))
    cx, cp = plotting_position_cdf(data, weight)
    z = np.concatenate([np.linspace(cx[0] - 1.0, cx[-1] + 1.0, 2001), np.asarray(data, float), cx])
    np.testing.assert_allclose(ns.forward(z), np.interp(z, cx, cp), atol=3e-3)


def test_gaussian_values_back_transform_to_the_data():
    # What a simulation does with the scores: a Gaussian value is taken back to
    # the data. The data's rank scores come back to the data themselves, and
    # Gaussian values come back with the data's spread, reaching only half a
    # gap beyond the extreme data.
    x = lognormal(155)
    ns = k.NScore(k.data_distribution(x), k.gaussian_distribution())
    back = np.asarray(ns.backward(normal_scores(x)))
    order = np.sort(x)
    gaps = np.diff(order)
    # Each datum's cell: from the midpoint with the datum below to that with the one above.
    edges = np.r_[order[0] - gaps[0] / 2, (order[:-1] + order[1:]) / 2, order[-1] + gaps[-1] / 2]
    j = np.searchsorted(order, x)
    assert np.all((edges[j] < back) & (back < edges[j + 1]))
    # Gaussian values at evenly spaced probabilities come back as the
    # plotting-position quantiles of those probabilities.
    u = (np.arange(20000) + 0.5) / 20000
    back = np.asarray(ns.backward(stats.norm.ppf(u)))
    want = np.interp(u, *plotting_position_cdf(x)[::-1])
    assert abs(back.std() / want.std() - 1.0) < 0.01 and abs(back.mean() - want.mean()) < 0.01 * x.std()
    assert order[0] - gaps[0] / 2 <= back.min() and back.max() <= order[-1] + gaps[-1] / 2
    assert 0.4 / len(x) < np.mean(back > order[-1]) < 0.6 / len(x)  # 1/(2n) beyond each end
    assert 0.4 / len(x) < np.mean(back < order[0]) < 0.6 / len(x)


def test_a_data_target_is_read_as_a_data_source_is():
    x = lognormal(80, 11)
    data, gauss = k.data_distribution(x), k.gaussian_distribution()
    z = list(np.linspace(-4.0, 4.0, 301))
    assert k.NScore(gauss, data, 20000, 3).forward(z) == k.NScore(data, gauss, 20000, 3).backward(z)
    same = k.NScore(data, data, 20000, 3)
    inside = np.linspace(x.min(), x.max(), 301)
    np.testing.assert_allclose(same.forward(inside), inside, atol=1e-5)  # up to the lookups' 1e-7 terms


@pytest.mark.parametrize("threads", [1, 2, 3, 0, -1])
def test_list_forms_equal_the_single_forms(threads):
    dist = k.student_t_distribution(3.0)
    pdf, cdf = k.PDF(dist, 4000, 1), k.CDF(dist, 4000, 1)
    ns = k.NScore(dist, k.gaussian_distribution(), 4000, 1)
    xs = list(np.random.RandomState(2).standard_normal(1000) * 3) + [NAN, INF, -INF, 0.0]
    ps = list(np.random.RandomState(3).uniform(-0.1, 1.1, 1000)) + [NAN, INF, -INF, 0.5]
    pairs = [
        (cdf.probs(xs, threads), [cdf.prob(x) for x in xs]),
        (cdf.values(ps, threads), [cdf.value(p) for p in ps]),
        (pdf.probs(xs, 0.1, threads), [pdf.prob(x, 0.1) for x in xs]),
        (pdf.values(ps, 0.01, threads), [pdf.value(p, 0.01) for p in ps]),
        (ns.forward(xs, threads), [ns.forward(x) for x in xs]),
        (ns.backward(xs, threads), [ns.backward(x) for x in xs]),
        (ns.forward(np.array(xs), n_threads=threads), [ns.forward(x) for x in xs]),  # by the array's buffer
        (ns.forward(np.array(xs)[::2], threads), [ns.forward(x) for x in xs[::2]]),  # a strided view
    ]
    for got, want in pairs:
        np.testing.assert_array_equal(got, want)
    assert cdf.probs([], threads) == [] and ns.forward([], threads) == []
