"""Oracles shared by several test files: numpy re-derivations of the random
stream and of the anisotropy matrix, written from their definitions and not
from the library's code, so that a fault in either shows as a mismatch."""
import math
import re

import numpy as np

import kestrune as k


def raw_draws(seed, n):
    """The raw 32-bit stream of std::mt19937(seed), from numpy's MT19937."""
    return np.random.RandomState(seed % 2**32).randint(0, 2**32, size=n, dtype=np.uint64).astype(np.float64)


def uniforms(seed, n):
    """U values built from pairs of raw draws, low word first."""
    raw = raw_draws(seed, 2 * n)
    return (raw[0::2] + raw[1::2] * 2.0**32) / 2.0**64


def box_corners(lo, hi):
    """The eight corners of the box [lo, hi] as an (8, 3) array, x slowest, lower first."""
    return np.array([[x, y, z] for x in (lo[0], hi[0]) for y in (lo[1], hi[1]) for z in (lo[2], hi[2])], float)


def ellipsoid_matrix(r1, r2, r3, azimuth, dip, rake):
    """The anisotropy matrix written out from its definition, as an oracle."""
    a1, a2, a3 = np.radians([90.0 - azimuth, -dip, rake])
    c, s = np.cos, np.sin
    rz = np.array([[c(a1), s(a1), 0], [-s(a1), c(a1), 0], [0, 0, 1]])
    ry = np.array([[c(a2), 0, -s(a2)], [0, 1, 0], [s(a2), 0, c(a2)]])
    rx = np.array([[1, 0, 0], [0, c(a3), s(a3)], [0, -s(a3), c(a3)]])
    ranges = np.array([r if r > 1e-30 else 1.0 for r in (r1, r2, r3)])
    return np.diag(1.0 / ranges) @ (rx @ ry @ rz)


KERNELS = {
    "spherical": lambda h: np.where(h > 1.0, 0.0, 1.0 - 1.5 * h + 0.5 * h ** 3),
    "gaussian": lambda h: np.exp(-3.0 * h * h),
    "exponential": lambda h: np.exp(-3.0 * h),
    "nugget": lambda h: (h < 1e-8).astype(float),
}


def make_covs(model, scale=1.0):
    return [k.Covariance.nugget(scale * sill) if kind == "nugget"
            else getattr(k.Covariance, kind)(scale * sill, k.Ellipsoid(*e)) for kind, sill, e in model]


def cov(model, a, b):
    """C(a_i - b_j) for every pair, from the model's definition."""
    lag = np.asarray(a)[:, None, :] - np.asarray(b)[None, :, :]
    total = np.zeros(lag.shape[:2])
    for kind, sill, e in model:
        m = np.eye(3) if e is None else ellipsoid_matrix(*e)
        total += sill * KERNELS[kind](np.linalg.norm(lag @ m.T, axis=-1))
    return total


class Stream:
    """std::mt19937(seed) read draw by draw, with the library's derived draws."""

    def __init__(self, seed):
        self.seed, self.raw, self.i = seed, raw_draws(seed, 4096).astype(np.int64), 0

    def draw(self):
        if self.i == len(self.raw):
            self.raw = raw_draws(self.seed, 2 * len(self.raw)).astype(np.int64)
        self.i += 1
        return int(self.raw[self.i - 1])

    def uniform(self):
        a = self.draw()
        return (a + self.draw() * 2.0**32) / 2.0**64

    def index(self, bound):
        """An index in [0, bound) by rejection from single draws."""
        k_max = 0xFFFFFFFF
        while True:
            x = self.draw()
            if x // bound < k_max // bound or k_max % bound == bound - 1:
                return x % bound

    def shuffle(self, items):
        for t in range(1, len(items)):
            j = self.index(t + 1)
            items[t], items[j] = items[j], items[t]

    def normals(self, count):
        """Standard normals by the polar method, both values of each pair used."""
        out = []
        while len(out) < count:
            while True:
                p, q = 2.0 * self.uniform() - 1.0, 2.0 * self.uniform() - 1.0
                s = p * p + q * q
                if s < 1.0 and p != 0.0 and q != 0.0:
                    break
            if s > 1e-4:
                log_s = math.log(s)
            else:
                e = math.frexp(max(abs(p), abs(q)))[1] - 1
                p, q = math.ldexp(p, -e), math.ldexp(q, -e)
                s = p * p + q * q
                log_s = math.log(s) + e * math.log(4.0)
            f = math.sqrt(-2.0 * log_s / s)
            out += [p * f, q * f]
        return out[:count]


def ranking(values):
    """Indices by value descending, ties by index, NaN values last."""
    values = np.asarray(values, float)
    nan = np.isnan(values)
    return np.lexsort((np.arange(len(values)), -np.where(nan, 0.0, values), nan))


# The model and the k-fold frame of cross-validation, replayed draw by draw.
CV_MODEL = [("spherical", 0.8, (6.0, 4.0, 3.0, 30.0, 0.0, 0.0)), ("nugget", 0.2, None)]


def standardized(values):
    n = len(values)
    mean = np.sum(values / n)
    return (values - mean) / math.sqrt(np.sum((values - mean) ** 2 / n))


def estimate(method, locs, z, part, i, power_a=3.0):
    """Datum i from the data `part`, by an independent numpy form of each estimator."""
    x, c = locs[part], cov(CV_MODEL, locs[part], locs[[i]])[:, 0]
    if method == "idw":
        d = 1.0 - c
        use = d > 1e-10
        w = (1.0 / d[use]) ** power_a
        return w @ z[part][use] / w.sum() if w.sum() > 1e-10 else math.nan
    lhs, rhs = cov(CV_MODEL, x, x), c
    if method == "ok":
        s = len(part)
        lhs = np.block([[lhs, np.ones((s, 1))], [np.ones((1, s)), np.zeros((1, 1))]])
        rhs = np.append(rhs, 1.0)
    return np.linalg.solve(lhs, rhs)[:len(part)] @ z[part]


def kfold_oracle(method, locs, values, max_distance, max_size, min_p, max_p, n_parts, n_threads, seed,
                 power_a=3.0):
    """The k-fold frame replayed draw by draw, with OpenMP's static split of the data over the threads."""
    n = len(locs)
    z = standardized(values)
    rows = np.full((n, n_parts), np.nan)
    master = Stream(seed)
    seeds = [master.draw() for _ in range(n_threads)]
    all_data = max_size < 0 or max_size >= n
    q, r = divmod(n, n_threads)
    for t in range(n_threads):
        engine = Stream(seeds[t])
        start = t * q + min(t, r)
        for i in range(start, start + q + (t < r)):
            d = np.linalg.norm(locs - locs[i], axis=1)
            order = np.argsort(d, kind="stable")
            found = range(n) if all_data else order[:max_size] if max_size >= 1 else order[d[order] < max_distance]
            kept = [j for j in found if j != i and d[j] < max_distance]
            if len(kept) < 3:
                continue
            for p in range(n_parts):
                size = min(min_p + engine.draw() % (max_p - min_p + 1), len(kept))
                engine.shuffle(kept)
                rows[i, p] = estimate(method, locs, z, kept[:size], i, power_a) - z[i]
    return rows


# --- Reading the algebra's values back through their text forms --------------

JET = re.compile(r"\[([^\[\],;]+) ; ([^\[\];]+)\]")


def jet_parts(text):
    """(value, lanes) of a Jet's text "[a ; v0, ..., v6]"."""
    m = JET.fullmatch(text)
    assert m, text
    lanes = [float(x) for x in m.group(2).split(", ")]
    assert len(lanes) == 7
    return float(m.group(1)), lanes


def jet_values(text):
    """Values of every Jet in a text (a JetVector or JetMatrix), asserting constant lanes."""
    out = []
    for m in JET.finditer(text):
        value, lanes = jet_parts(m.group(0))
        assert lanes == [0.0] * 7, text
        out.append(value)
    return out


def n_overloads(method):
    """The number of overloads a pybind11 docstring lists."""
    return len(re.findall(r"^\d+\. ", method.__doc__, flags=re.M))


def is_jet(m):
    """Whether m is the Jet expression submodule."""
    return m is k.jet.ast


def read(m, result, nan_lanes=False):
    """A float, or a list of floats, from an expression result of m, checking its class."""
    if is_jet(m):
        if isinstance(result, k.algebra.Jet):
            value, lanes = jet_parts(str(result))
            assert all(map(math.isnan, lanes)) if nan_lanes else lanes == [0.0] * 7, result
            return value
        assert isinstance(result, k.algebra.JetVector), result
        return jet_values(repr(result))
    if isinstance(result, float):
        return result
    assert isinstance(result, k.algebra.RealVector), result
    return [float(x) for x in repr(result)[1:-1].split(",") if x]
