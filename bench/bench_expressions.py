"""Expression graphs: kestrune's operator nodes against numpy's vectorised evaluation, same run.

Vector variables x, y, z of 10^6 elements and a constant vector c; the graph

    g = ((x * 2 + y) - z * 0.5) / 3 + c

built once with the operators of the `ast` submodule and evaluated by
`g.eval_vector()`, against the same formula written with numpy arrays (both
single-threaded, best of five). Then the dot reductions: `x * x` of a vector
variable against `numpy.dot(x, x)`, and `g * g`, whose operands share the
graph (computed once per evaluation, as nothing in it rebinds a variable),
against the formula and one `numpy.dot`. Every line prints kestrune's time
as a multiple of numpy's. The same graph over Jets (`jet.ast`, seven
derivative lanes per element, eight times the data) is timed as information.

Agreement is checked before anything is timed: every element of g through
the vector's text form (six significant digits) and the dot product of g
with random weights at full precision.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_expressions.py
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # numpy's BLAS, before numpy loads it

import argparse  # noqa: E402

import numpy as np  # noqa: E402

import kestrune  # noqa: E402
from timing import timed  # noqa: E402


def best_of(n, fn):
    runs = [timed(fn) for _ in range(n)]
    return min(runs, key=lambda r: r[0])


def formula(x, y, z, c):
    return ((x * 2.0 + y) - z * 0.5) / 3.0 + c


def values_of(vector):
    """The elements of a RealVector, from its text form "[a,b,...,]"."""
    return np.array(repr(vector)[1:-2].split(","), dtype=float)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--seed", type=int, default=1234)
    args = parser.parse_args()

    rng = np.random.default_rng(args.seed)
    xa, ya, za, ca, wa = (rng.standard_normal(args.n) for _ in range(5))

    a = kestrune.ast
    t_vars, (x, y, z) = timed(lambda: [a.Variable(name, v) for name, v in zip("xyz", (xa, ya, za))])
    t_build, g = timed(lambda: formula(x, y, z, ca))
    gg, xx, gw = g * g, x * x, g * wa

    # Agreement before timing.
    ref = formula(xa, ya, za, ca)
    got = values_of(g.eval_vector())
    assert got.shape == ref.shape and np.allclose(got, ref, rtol=1e-5, atol=1e-5 * np.abs(ref).max())
    assert abs(gw.eval() - np.dot(ref, wa)) <= 1e-12 * np.abs(ref * wa).sum()
    assert abs(xx.eval() - np.dot(xa, xa)) <= 1e-12 * np.dot(xa, xa)
    assert abs(gg.eval() - np.dot(ref, ref)) <= 1e-12 * np.dot(ref, ref)

    t_graph, _ = best_of(args.repeat, g.eval_vector)
    t_numpy, _ = best_of(args.repeat, lambda: formula(xa, ya, za, ca))
    t_xx, _ = best_of(args.repeat, xx.eval)
    t_npdot, _ = best_of(args.repeat, lambda: np.dot(xa, xa))
    t_gg, _ = best_of(args.repeat, gg.eval)
    t_npgg, _ = best_of(args.repeat, lambda: (lambda r: np.dot(r, r))(formula(xa, ya, za, ca)))

    # The Jet graph, as information: its values agree through the weighted
    # dot product (the Jet text keeps six significant digits).
    j = kestrune.jet.ast
    xj, yj, zj = (j.Variable(name, v) for name, v in zip("xyz", (xa, ya, za)))
    gj = formula(xj, yj, zj, ca)
    value = float(str((gj * wa).eval()).split(" ;")[0][1:])
    assert abs(value - np.dot(ref, wa)) <= 1e-5 * np.abs(ref * wa).sum()
    t_jet, _ = best_of(args.repeat, gj.eval_vector)

    load = os.getloadavg()[0]
    print(f"{args.n} elements, best of {args.repeat}; {os.cpu_count()} cores, load average {load:.1f}")
    print(f"variables made from numpy arrays in {t_vars * 1000:.0f} ms, graph built in {t_build * 1000:.1f} ms "
          "(neither in the rates)")
    print(f"{'':44s}{'kestrune ms':>12s}{'numpy ms':>10s}   ratio")
    for name, t, t_ref in (("((x*2 + y) - z*0.5)/3 + c, eval_vector()", t_graph, t_numpy),
                           ("x . x (vector variable), eval()", t_xx, t_npdot),
                           ("g . g (g shared by both operands), eval()", t_gg, t_npgg)):
        print(f"{name:44s}{t * 1000:12.2f}{t_ref * 1000:10.2f}   {t / t_ref:.2f}x numpy's time")
    print(f"{'same graph in jet.ast, eval_vector()':44s}{t_jet * 1000:12.2f}{'':10s}   "
          f"{t_jet / t_graph:.1f}x the double graph")


if __name__ == "__main__":
    main()
