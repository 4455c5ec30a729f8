"""The expression solver: kestrune.ceres.solve against scipy.optimize.least_squares, same run.

The rational model (a + b x) / (1 + c x) fitted to 100 noisy points, with
bounds on the three parameters, one cost per point (each a Function of a, b
and c in `jet.ast`). The same residuals go to
`scipy.optimize.least_squares(method="trf")` with its default Jacobian
(two-point finite differences) and, as information, with the analytic one.
Every run starts from the same point; the optimum must agree before anything
is timed (final costs within 1e-5 relative, parameters within 1e-3).

Building the costs is timed apart; the solve is timed at one thread and at
all cores (best of --repeat, the variables set back to the start before each
run). Goal: at one thread, at least 5 times faster than scipy's default call.

Run with the project's environment after scripts/install.sh (bench/run_all.sh
runs every benchmark in turn):

    .venv/bin/python bench/bench_solver.py
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # numpy's BLAS, before numpy loads it

import argparse  # noqa: E402

import numpy as np  # noqa: E402
from scipy.optimize import least_squares  # noqa: E402

import kestrune  # noqa: E402
from timing import timed  # noqa: E402

START = (0.5, 0.5, 0.1)
LOWER, UPPER = (-10.0, 0.0, 0.0), (10.0, 10.0, 5.0)
GOAL = 5.0


def best_of(n, fn):
    runs = [timed(fn) for _ in range(n)]
    return min(runs, key=lambda r: r[0])


def build_costs(xs, ys):
    j = kestrune.jet.ast
    a, b, c = (j.Variable(name, value) for name, value in zip("abc", START))
    costs = [j.Function.Scalar([a, b, c], (a + b * float(x)) / (1.0 + c * float(x)) - float(y))
             for x, y in zip(xs, ys)]
    return costs, [a, b, c]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=20)
    parser.add_argument("--seed", type=int, default=1234)
    args = parser.parse_args()

    rng = np.random.default_rng(args.seed)
    xs = np.linspace(0.0, 5.0, args.n)
    ys = (1.0 + 3.0 * xs) / (1.0 + 0.5 * xs) + 0.05 * rng.standard_normal(args.n)

    def residuals(p):
        return (p[0] + p[1] * xs) / (1.0 + p[2] * xs) - ys

    def jacobian(p):
        d = 1.0 + p[2] * xs
        return np.column_stack([1.0 / d, xs / d, -(p[0] + p[1] * xs) * xs / d ** 2])

    t_build, (costs, variables) = timed(lambda: build_costs(xs, ys))
    boundary = {name: (lo, hi) for name, lo, hi in zip("abc", LOWER, UPPER)}

    def kestrune_solve(n_threads):
        for v, s in zip(variables, START):
            v.eval(s)
        return kestrune.ceres.solve(costs, variables, boundary, n_threads=n_threads)

    def scipy_solve(jac="2-point"):
        return least_squares(residuals, START, jac=jac, bounds=(LOWER, UPPER), method="trf")

    # Agreement before timing.
    ref, ref_exact = scipy_solve(), scipy_solve(jacobian)
    for n_threads in (1, 0):
        values, cost = kestrune_solve(n_threads)
        p = np.array([values[name] for name in "abc"])
        for r in (ref, ref_exact):
            assert abs(cost - r.cost) <= 1e-5 * r.cost, (cost, r.cost)
            assert np.allclose(p, r.x, atol=1e-3), (p, r.x)

    t_one, _ = best_of(args.repeat, lambda: kestrune_solve(1))
    t_all, _ = best_of(args.repeat, lambda: kestrune_solve(0))
    t_scipy, _ = best_of(args.repeat, scipy_solve)
    t_exact, _ = best_of(args.repeat, lambda: scipy_solve(jacobian))

    load = os.getloadavg()[0]
    cores = kestrune.check_n_threads(0)
    print(f"{args.n} points, (a + b x) / (1 + c x) with bounds, best of {args.repeat}; {os.cpu_count()} cores, "
          f"load average {load:.1f}")
    print(f"final cost {cost:.6g} (scipy {ref.cost:.6g}); scipy: {ref.nfev} residual evaluations, "
          f"{ref.njev} Jacobians")
    print(f"costs built in {t_build * 1000:.2f} ms (not in the solve times)")
    print(f"{'':46s}{'ms':>9s}")
    print(f"{'kestrune.ceres.solve, 1 thread':46s}{t_one * 1000:9.3f}")
    print(f"{f'kestrune.ceres.solve, {cores} threads':46s}{t_all * 1000:9.3f}")
    print(f"{'scipy least_squares trf, 2-point Jacobian':46s}{t_scipy * 1000:9.3f}")
    print(f"{'scipy least_squares trf, analytic Jacobian':46s}{t_exact * 1000:9.3f}   (information)")
    ratio = t_scipy / t_one
    print(f"1 thread: {ratio:.1f}x faster than scipy's default call (goal: at least {GOAL:.0f}x): "
          f"{'met' if ratio >= GOAL else 'NOT met'}")


if __name__ == "__main__":
    main()
