"""Expression graphs: kestrune's operator nodes against numpy's vectorised evaluation, same run.

Vector variables x, y, z of 10^6 elements and a constant vector c; the graph

    g = ((x * 2.0 + y) - z * 0.5) / 3.0 + c

built once with the operators of the `ast` submodule and evaluated by
`g.eval_vector()`, against the same formula written with numpy arrays (both
single-threaded). Then the dot reductions: `x * x` of a vector variable
against `numpy.dot(x, x)`, and `g * g`, whose operands share the graph
(computed once per evaluation, as nothing in it rebinds a variable), against
the formula and one `numpy.dot`. Every line prints kestrune's time as a
multiple of numpy's, in two protocols:

- back to back: best of five calls of one, then best of five of the other;
- interleaved: calls of the two alternate, each result dropped as a user's
  would be, and the medians are compared (the range is that of the ratios of
  the pairs) after as many pairs untimed. numpy's temporaries, freed between
  kestrune's calls, change what a fresh result costs: this is the figure a
  user sees.

The same graph over Jets (`jet.ast`, seven derivative lanes per element,
eight times the data) is timed as information. With `--before PATH`, the
module found at PATH (a folder holding another build of kestrune, for
instance the build before a change) is measured too, in a separate process,
in rounds alternating with this one's; its figures are printed beside, and
its dot products must be bit for bit this build's.

Agreement is checked before anything is timed: every element of g against
numpy (through the vector's text form, six significant digits) and the dot
products of g with random weights and with itself at full precision.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_expressions.py [--before /path/to/other/build]
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # numpy's BLAS, before numpy loads it

import argparse  # noqa: E402
import json  # noqa: E402
import sys  # noqa: E402

import numpy as np  # noqa: E402

import kestrune  # noqa: E402
from timing import run_worker, timed  # noqa: E402

LINES = [("g", "((x*2 + y) - z*0.5)/3 + c, eval_vector()"),
         ("xx", "x . x (vector variable), eval()"),
         ("gg", "g . g (g shared by both operands), eval()")]


def best_of(n, fn):
    return min(timed(fn)[0] for _ in range(n))


def interleaved(pairs, ours, theirs):
    """Median seconds of each, and the ratios of the pairs, with calls alternating
    after as many untimed pairs: within those, the allocator settles into the
    state it keeps while numpy's temporaries come and go (fresh pages for every
    long list, a page fault each 4 KB)."""
    for _ in range(pairs):
        ours()
        theirs()
    t_ours, t_theirs = [], []
    for _ in range(pairs):
        t_ours.append(timed(ours)[0])
        t_theirs.append(timed(theirs)[0])
    ratios = np.array(t_ours) / np.array(t_theirs)
    return float(np.median(t_ours)), float(np.median(t_theirs)), float(ratios.min()), float(ratios.max())


def formula(x, y, z, c):
    return ((x * 2.0 + y) - z * 0.5) / 3.0 + c


def values_of(vector):
    """The elements of a RealVector, from its text form "[a,b,...,]"."""
    return np.array(repr(vector)[1:-2].split(","), dtype=float)


def measure(args):
    """Every figure of this module, checked against numpy first, and the three
    dot products (x . x, g . g, g . w) at full precision."""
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

    calls = {"g": (g.eval_vector, lambda: formula(xa, ya, za, ca)),
             "xx": (xx.eval, lambda: np.dot(xa, xa)),
             "gg": (gg.eval, lambda: (lambda r: np.dot(r, r))(formula(xa, ya, za, ca)))}
    figures = {"build": t_build, "vars": t_vars}
    for key, (ours, theirs) in calls.items():
        figures[key + " back to back"] = (best_of(args.repeat, ours), best_of(args.repeat, theirs))
        figures[key + " interleaved"] = interleaved(args.pairs, ours, theirs)

    # The Jet graph, as information: its values agree through the weighted
    # dot product (the Jet text keeps six significant digits).
    j = kestrune.jet.ast
    xj, yj, zj = (j.Variable(name, v) for name, v in zip("xyz", (xa, ya, za)))
    gj = formula(xj, yj, zj, ca)
    value = float(str((gj * wa).eval()).split(" ;")[0][1:])
    assert abs(value - np.dot(ref, wa)) <= 1e-5 * np.abs(ref * wa).sum()
    figures["jet"] = best_of(args.repeat, gj.eval_vector)
    return figures, np.array([xx.eval(), gg.eval(), gw.eval()])


def worker(n, repeat, pairs, seed, out):
    """measure() with whichever kestrune imports: the dot products to `out`, the figures to stdout."""
    figures, dots = measure(argparse.Namespace(n=n, repeat=repeat, pairs=pairs, seed=seed))
    np.save(out, dots)
    print(json.dumps(figures))


def report(figures, before, args):
    print(f"variables made from numpy arrays in {figures[0]['vars'] * 1000:.0f} ms, graph built in "
          f"{figures[0]['build'] * 1000:.1f} ms (neither in the rates)")
    for protocol in ("back to back", "interleaved"):
        print(f"\n{protocol}: " + ("best of %d calls of each" % args.repeat if protocol == "back to back" else
                                   "medians of %d alternating pairs (range of the pair ratios)" % args.pairs))
        print(f"{'':44s}{'kestrune ms':>12s}{'numpy ms':>10s}   ratio" + ("          before" if before else ""))
        for key, name in LINES:
            rows = [r[f"{key} {protocol}"] for r in figures]
            ratios = [row[0] / row[1] for row in rows]
            line = (f"{name:44s}{np.median([r[0] for r in rows]) * 1000:12.2f}"
                    f"{np.median([r[1] for r in rows]) * 1000:10.2f}   {min(ratios):.2f}-{max(ratios):.2f}x numpy's time")
            if protocol == "interleaved":
                line += f" (pairs {min(r[2] for r in rows):.2f}-{max(r[3] for r in rows):.2f})"
            if before:
                old = [r[f"{key} {protocol}"] for r in before]
                old_ratios = [row[0] / row[1] for row in old]
                line += f"   {min(old_ratios):.2f}-{max(old_ratios):.2f}x ({np.median([r[0] for r in old]) * 1000:.2f} ms)"
            print(line)
    jet = np.median([r["jet"] for r in figures])
    graph = np.median([r["g back to back"][0] for r in figures])
    print(f"\n{'same graph in jet.ast, eval_vector()':44s}{jet * 1000:12.2f}{'':10s}   "
          f"{jet / graph:.1f}x the double graph"
          + (f"   before {np.median([r['jet'] for r in before]) * 1000:.2f} ms" if before else ""))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        worker(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--pairs", type=int, default=15)
    parser.add_argument("--rounds", type=int, default=3, help="rounds of measurement (alternating with --before)")
    parser.add_argument("--seed", type=int, default=1234)
    parser.add_argument("--before", help="a folder holding another build of kestrune, measured beside this one")
    args = parser.parse_args()

    figures, before, same = [], [], True
    for _ in range(args.rounds):
        now, dots = measure(args)
        figures.append(now)
        if args.before:
            then, their_dots = run_worker(__file__, (args.n, args.repeat, args.pairs, args.seed), args.before)
            before.append(then)
            same = same and np.array_equal(dots, their_dots)
    load = os.getloadavg()[0]
    print(f"{args.n} elements, {args.rounds} rounds; {os.cpu_count()} cores, load average {load:.1f}"
          + (f"; before: the module in {args.before}" if args.before else ""))
    report(figures, before, args)
    if args.before:
        print("x . x, g . g and g . w bit for bit the same as before's: " + ("yes" if same else "NO"))
        assert same, "the two builds compute different values"


if __name__ == "__main__":
    main()
