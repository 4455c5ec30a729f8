"""The expression solver: ceres.solve (every variable one scalar of one
parameter block) and ceres.vec.solve (a block per variable), over jet.ast
nodes. Optima are checked against numpy.linalg.lstsq, scipy's
least_squares on the same residuals and closed forms; the costs are Ceres'
0.5 * sum of (loss of) squared residuals. Ceres stops at its default
tolerances, so parameters are compared to about 1e-3, costs more closely.

Whatever could end the process (a refusal that reached Ceres would abort it,
a cost failing on a solver thread) and what the solver prints run in a
subprocess.
"""
import json
import math
import re
import resource
import sys
import textwrap

import numpy as np
import pytest
from scipy.optimize import least_squares

import kestrune
from oracles import jet_parts

J = kestrune.jet.ast
solve = kestrune.ceres.solve
vec_solve = kestrune.ceres.vec.solve


def linear_problem(n_params, n_rows=20, seed=5):
    rng = np.random.default_rng(seed)
    return rng.normal(size=(n_rows, n_params)), rng.normal(size=n_rows)


def row_expression(params, row):
    e = params[0] * float(row[0])
    for p, a in zip(params[1:], row[1:]):
        e = e + p * float(a)
    return e


def shifted(x, offset):
    """x - 3 and the like: one cost over x."""
    return J.Function.Scalar([x], x - offset)


class Recorder:
    """A validation callable that keeps copies of the iterates it is shown."""

    def __init__(self, answer=True):
        self.seen, self.answer = [], answer

    def __call__(self, values):
        self.seen.append(json.loads(json.dumps(values)))
        return self.answer


# ---------------------------------------------------------------- linear fits


@pytest.mark.parametrize("n", [2, 9])  # 9 > 7: two passes of seven lanes per Jacobian
def test_scalar_form_fits_linear_least_squares(n):
    a, b = linear_problem(n)
    params = [J.Variable(f"p{j}", 0.0) for j in range(n)]
    costs = [J.Function.Scalar(params, row_expression(params, row) - float(bi)) for row, bi in zip(a, b)]
    seen = Recorder()
    result, cost = solve(costs, params, validation_cb=seen)
    want = np.linalg.lstsq(a, b, rcond=None)[0]
    np.testing.assert_allclose([result[f"p{j}"] for j in range(n)], want, atol=1e-3)
    assert cost == pytest.approx(0.5 * np.sum((a @ want - b) ** 2), rel=1e-6)
    # The first step of a linear problem lands next to the optimum only if
    # every lane of the Jacobian is right.
    assert seen.seen[0] == [0.0] * n
    np.testing.assert_allclose(seen.seen[1], want, rtol=1e-3, atol=1e-4)


@pytest.mark.parametrize("n", [2, 9])
def test_vector_form_fits_linear_least_squares_with_one_vector_cost(n):
    a, b = linear_problem(n)
    params = [J.Variable(f"p{j}", 0.0) for j in range(n)]
    body = params[0] * a[:, 0].tolist()
    for j in range(1, n):
        body = body + params[j] * a[:, j].tolist()
    seen = Recorder()
    result, cost = vec_solve([J.Function.Vector(params, body - b.tolist())], params, validation_cb=seen)
    want = np.linalg.lstsq(a, b, rcond=None)[0]
    assert all(len(result[f"p{j}"]) == 1 for j in range(n))
    np.testing.assert_allclose([result[f"p{j}"][0] for j in range(n)], want, atol=1e-3)
    assert cost == pytest.approx(0.5 * np.sum((a @ want - b) ** 2), rel=1e-6)
    np.testing.assert_allclose(np.ravel(seen.seen[1]), want, rtol=1e-3, atol=1e-4)


@pytest.mark.parametrize("n", [2, 9])
def test_vector_form_fits_linear_least_squares_with_one_vector_variable(n):
    a, b = linear_problem(n)
    v = J.Variable("v", [0.0] * n)
    costs = [J.Function.Scalar([v], v * row.tolist() - float(bi)) for row, bi in zip(a, b)]
    seen = Recorder()
    result, cost = vec_solve(costs, [v], validation_cb=seen)
    want = np.linalg.lstsq(a, b, rcond=None)[0]
    np.testing.assert_allclose(result["v"], want, atol=1e-3)
    assert cost == pytest.approx(0.5 * np.sum((a @ want - b) ** 2), rel=1e-6)
    np.testing.assert_allclose(seen.seen[1][0], want, rtol=1e-3, atol=1e-4)


# ---------------------------------------------------------------- a rational model


def rational_data(n=40, seed=11):
    rng = np.random.default_rng(seed)
    x = np.linspace(0.0, 4.0, n)
    return x, (1.0 + 2.0 * x) / (1.0 + 0.5 * x) + 0.02 * rng.normal(size=n)


def rational_costs(xs, ys):
    a, b, c = J.Variable("a", 0.5), J.Variable("b", 0.5), J.Variable("c", 0.1)
    costs = [J.Function.Scalar([a, b, c], (a + b * float(x)) / (1.0 + c * float(x)) - float(y)) for x, y in zip(xs, ys)]
    return costs, [a, b, c]


def test_a_rational_model_reaches_scipy_optimum():
    xs, ys = rational_data()
    result, cost = solve(*rational_costs(xs, ys))
    ref = least_squares(lambda p: (p[0] + p[1] * xs) / (1.0 + p[2] * xs) - ys, [0.5, 0.5, 0.1])
    assert cost == pytest.approx(ref.cost, rel=1e-6)
    np.testing.assert_allclose([result["a"], result["b"], result["c"]], ref.x, atol=1e-3)


def test_thread_counts_agree():
    xs, ys = rational_data(n=200)
    results = [solve(*rational_costs(xs, ys), n_threads=n) for n in (1, 4, 0, -1)]
    for values, cost in results[1:]:
        assert values == pytest.approx(results[0][0], rel=1e-12)
        assert cost == pytest.approx(results[0][1], rel=1e-12)


def vector_rational_costs(xs, ys):
    """The rational model with ten points per cost, over scalar variables in the vector form:
    ((a + b x) - (1 + c x) y) / (1 + c x)."""
    a, b, c = J.Variable("a", 0.5), J.Variable("b", 0.5), J.Variable("c", 0.1)
    costs = []
    for start in range(0, len(xs), 10):
        x, y = xs[start:start + 10], ys[start:start + 10]
        ones = [1.0] * len(x)
        costs.append(J.Function.Vector([a, b, c], (a * ones + b * x.tolist() - c * (x * y).tolist() - y.tolist())
                                       / (c * x.tolist() + ones)))
    return costs, [a, b, c]


SOLVES_AT_THREADS = {
    "solve": lambda xs, ys, n_threads: solve(*rational_costs(xs, ys), n_threads=n_threads),
    "vec.solve": lambda xs, ys, n_threads: vec_solve(*vector_rational_costs(xs, ys), n_threads=n_threads),
}


@pytest.mark.parametrize("form", SOLVES_AT_THREADS.values(), ids=list(SOLVES_AT_THREADS))
def test_a_solve_is_the_same_at_every_thread_count_and_in_every_run(form):
    # The costs are added in their order at every thread count: not close, equal.
    xs, ys = rational_data(n=200)
    one_thread = form(xs, ys, 1)
    for n_threads in (2, 4, 4, 0, 0):
        assert form(xs, ys, n_threads) == one_thread, f"n_threads={n_threads}"


# ---------------------------------------------------------------- bounds and loss


LOSSES = [
    # cauchy_loss, whether a Cauchy loss applies
    (0.0, False), (-1.0, False), (9.9e-11, False), (1e-10, True), (1.0, True), (1, True), (2.5, True),
]


@pytest.mark.parametrize("scale, cauchy", LOSSES)
def test_a_bounded_variable_with_and_without_loss(scale, cauchy):
    x = J.Variable("x", 0.5)
    result, cost = solve([shifted(x, 3.0)], [x], {"x": (0.0, 2.0)}, cauchy_loss=scale)
    r2 = (result["x"] - 3.0) ** 2
    if cauchy:  # rho(s) = b log(1 + s / b), b the squared scale
        assert cost == pytest.approx(0.5 * scale ** 2 * math.log1p(r2 / scale ** 2), rel=1e-9)
    else:
        assert result["x"] == 2.0 and cost == 0.5
    if scale == 1.0:
        assert result["x"] == 2.0 and cost == pytest.approx(0.5 * math.log(2.0), rel=1e-12)


def test_bounds_are_matched_by_name():
    x, y = J.Variable("x", 0.5), J.Variable("y", 0.5)
    costs = [J.Function.Scalar([x, y], x - 3.0), J.Function.Scalar([x, y], y - 3.0)]
    seen = Recorder()
    result, cost = solve(costs, [x, y], {"x": (0.0, 2.0)}, validation_cb=seen)
    assert seen.seen[-1] == pytest.approx([2.0, 3.0], abs=1e-3)  # x is bounded, y is not
    assert result == pytest.approx({"x": 2.0, "y": 3.0}, abs=1e-3) and cost == pytest.approx(0.5, rel=1e-6)


def name_faults():
    """(variables, bounds by name, the name the error must give); x and x2
    are distinct variables named "x", w a vector variable."""
    x, x2, y, w = J.Variable("x", 0.5), J.Variable("x", 0.5), J.Variable("y", 0.5), J.Variable("w", [1.0, 2.0])
    return w, {
        "bounds of a name no variable has": ([x, y, w], {"z": (0.0, 1.0)}, "'z'"),
        "bounds of a name differing in case": ([x, y, w], {"X": (0.0, 1.0)}, "'X'"),
        "two variables of one name": ([x, w, x2], {}, "'x'"),
        "two variables of one name, bounded": ([x2, w, x], {"x": (0.0, 1.0)}, "'x'"),
        "one variable listed twice": ([x, w, x], {}, "'x'"),
    }


@pytest.mark.parametrize("form", ["scalar", "vector"])
@pytest.mark.parametrize("fault", list(name_faults()[1]))
def test_a_name_must_stand_for_one_variable_and_bounds_for_a_variable(form, fault):
    # Once merged, two variables of one name were fitted apart and reported
    # as one; bounds of a name that no variable has were dropped.
    w, faults = name_faults()
    variables, bounds, name = faults[fault]
    costs = [J.Function.Scalar([variables[0]], variables[0] - 3.0)]
    if form == "vector":
        bounds = {key: ([lo], [up]) for key, (lo, up) in bounds.items()}
    with pytest.raises(ValueError, match=name):
        (solve if form == "scalar" else vec_solve)(costs, variables, bounds)
    with pytest.raises(ValueError, match=name):  # also when there is nothing to fit
        (solve if form == "scalar" else vec_solve)([], variables, bounds)
    assert w.type() == 0  # refused before the scalar form made any variable scalar


@pytest.mark.parametrize("residual", [
    lambda v: v - [1.0, 2.0, 3.0],
    lambda v: J.Value([1.0, 2.0, 3.0]) - v,
    lambda v: v + J.Variable("t", [1.0, 2.0, 3.0]),
    lambda v: [1.0, 2.0, 3.0] + v,
], ids=["variable - constant", "constant node - variable", "variable + node", "constant + variable"])
def test_a_vector_variable_of_another_length_than_its_target_is_refused(residual):
    # A variable of one element against a target of three used to fit the
    # first element alone and report cost 0.
    v = J.Variable("v", [0.0])
    with pytest.raises(ValueError, match=r"\b1\b.*\b3\b|\b3\b.*\b1\b"):
        vec_solve([J.Function.Vector([v], residual(v))], [v])
    w = J.Variable("w", [0.0, 0.0, 0.0])
    result, cost = vec_solve([J.Function.Vector([w], w - [1.0, 2.0, 3.0])], [w])
    assert result["w"] == pytest.approx([1.0, 2.0, 3.0], abs=1e-6) and cost < 1e-12


def test_a_start_outside_its_bounds_starts_from_the_bound():
    x = J.Variable("x", 5.0)
    seen = Recorder()
    result, cost = solve([shifted(x, 1.0)], [x], {"x": (0.0, 2.0)}, validation_cb=seen)
    assert seen.seen[0] == [2.0]
    assert result["x"] == pytest.approx(1.0, abs=1e-6) and cost < 1e-12


def test_vector_form_bounds_each_element():
    s, v = J.Variable("s", 0.0), J.Variable("v", [0.0, 0.0])
    costs = [J.Function.Vector([s, v], v - [1.0, 2.0]), J.Function.Scalar([s, v], s - 4.0)]
    seen = Recorder()
    boundary = {"v": ([0.0, 0.0], [0.5, 5.0, 99.0]), "s": ([5.0], [6.0])}  # numbers past a block are ignored
    result, cost = vec_solve(costs, [s, v], boundary, validation_cb=seen)
    assert seen.seen[0] == [[5.0], [0.0, 0.0]]  # a scalar variable as a one-element list
    assert result == {"s": [5.0], "v": [0.5, pytest.approx(2.0, abs=1e-3)]}
    assert cost == pytest.approx(0.5 * (0.25 + 1.0), rel=1e-6)


# ---------------------------------------------------------------- the result and the variables


def test_result_keys_are_in_byte_order():
    names = ["b", "é", "a", "B"]
    variables = [J.Variable(name, 1.0) for name in names]
    costs = [J.Function.Scalar(variables, x - 2.0) for x in variables]
    assert list(solve(costs, variables)[0]) == ["B", "a", "b", "é"]
    assert list(vec_solve(costs, variables)[0]) == ["B", "a", "b", "é"]


def test_binding_is_by_position_not_by_name():
    a, b = J.Variable("a", 0.0), J.Variable("b", 0.0)
    costs = [J.Function.Scalar([a, b], a - 1.0), J.Function.Scalar([a, b], b - 5.0)]
    result, _ = solve(costs, [b, a])  # position 0, named "b", feeds argument a
    assert result == pytest.approx({"b": 1.0, "a": 5.0}, abs=1e-6)


def test_variables_keep_the_last_evaluation_not_the_solution():
    x, y = J.Variable("x", 0.5), J.Variable("y", -1.0)
    f = J.Function.Scalar([x, y], x * y - 3.0)
    result, cost = solve([f], [x, y], validation_cb=lambda values: False)  # stops after the first evaluation
    assert result == {"x": 0.5, "y": -1.0} and cost == 0.5 * 3.5 ** 2
    # The Jacobian evaluation seeded one lane per parameter.
    assert jet_parts(str(x.scalar())) == (0.5, [1.0, 0, 0, 0, 0, 0, 0])
    assert jet_parts(str(y.scalar())) == (-1.0, [0, 1.0, 0, 0, 0, 0, 0])
    x.eval(2.0)
    assert jet_parts(str(f.eval()))[0] == -5.0


def test_the_scalar_form_makes_vector_variables_scalar():
    v = J.Variable("v", 1.5)
    f = shifted(v, 3.0)  # built while v is scalar, so the body reads it as one
    v.eval([1.0, 2.0])
    assert v.type() == 0
    seen = Recorder()
    result, _ = solve([f], [v], validation_cb=seen)
    assert seen.seen[0] == [1.5] and v.type() == 1
    assert result["v"] == pytest.approx(3.0, abs=1e-6)


def test_without_costs_the_start_values_return_at_once():
    x, v = J.Variable("x", 0.5), J.Variable("v", [1.0, 2.0])
    assert solve([], [x], {"x": (0.0, 1.0)}) == ({"x": 0.5}, 0.0)
    assert vec_solve([], [x, v]) == ({"v": [1.0, 2.0], "x": [0.5]}, 0.0)
    assert solve([], []) == ({}, 0.0)


# ---------------------------------------------------------------- validation callables


class Stop(Exception):
    pass


def raise_stop(values):
    raise Stop("enough")


VALIDATION = [
    # name, callable, "stops" or "solves" or the exception
    ("None stops", lambda values: None, "stops"),
    ("False stops", lambda values: False, "stops"),
    ("numpy False stops", lambda values: np.False_, "stops"),
    ("0.0 stops", lambda values: 0.0, "stops"),
    ("1 continues", lambda values: 1, "solves"),
    ("numpy True continues", lambda values: np.True_, "solves"),
    ("its list is a copy", lambda values: values.__setitem__(0, 1e6) or True, "solves"),
    ("a str has no truth value", lambda values: "x", TypeError),
    ("a list has no truth value", lambda values: [1], TypeError),
    ("a raised error passes unchanged", raise_stop, Stop),
    ("a non-callable fails when called", 5, TypeError),
]


@pytest.mark.parametrize("callback, outcome", [c[1:] for c in VALIDATION], ids=[c[0] for c in VALIDATION])
@pytest.mark.parametrize("form", ["scalar", "vector"])
def test_validation_callables(form, callback, outcome):
    x = J.Variable("x", 0.5)
    calls = []

    def counted(values):
        calls.append(values)
        return callback(values)

    run = solve if form == "scalar" else vec_solve
    validation_cb = counted if callable(callback) else callback
    if not isinstance(outcome, str):
        with pytest.raises(outcome):
            run([shifted(x, 3.0)], [x], validation_cb=validation_cb)
        return
    result, cost = run([shifted(x, 3.0)], [x], validation_cb=validation_cb)
    value = result["x"] if form == "scalar" else result["x"][0]
    if outcome == "stops":
        assert len(calls) == 1 and value == 0.5 and cost == 0.5 * 2.5 ** 2
    else:
        assert len(calls) > 1 and value == pytest.approx(3.0, abs=1e-6) and cost < 1e-12


def test_a_raised_error_is_the_callable_own():
    x = J.Variable("x", 0.5)
    with pytest.raises(Stop, match="^enough$"):
        solve([shifted(x, 3.0)], [x], validation_cb=raise_stop)


# ---------------------------------------------------------------- callbacks that return the wrong type


def one_model():
    return [kestrune.Covariance.spherical(1.0, kestrune.Ellipsoid(3, 2, 1, 0, 0, 0))]


def transiogram_call(module, kernel):
    here = [0.0, 0.0, 0.0]
    t = module.Transiogram([[lambda u, v: 0.5, kernel]])
    return lambda: t(0, 1, here, [1.0, 0.0, 0.0])


def markov_chain_call(kernel):
    here = np.zeros(3)
    t = kestrune.transiogram.Transiogram([[kernel, kernel], [kernel, kernel]])
    return lambda: kestrune.markov_chain.simulation([here + 1.0], [here], [0], t,
                                                    kestrune.Ellipsoid(1, 1, 1, 0, 0, 0), knn=1)


def validation_call(run, result):
    x = J.Variable("x", 0.5)
    return lambda: run([J.Function.Scalar([x], x - 3.0)], [x], validation_cb=lambda values: result)


CALLBACK_RESULTS = {
    # entry point: (the call, what the error says)
    "CovarianceErrorFunction.Custom": (
        lambda: kestrune.CovarianceErrorFunction.Custom(lambda m, n: None)(one_model()),
        "python_callback must return a float, got NoneType"),
    "optimize_covariance, on its workers": (
        lambda: kestrune.optimize_covariance([one_model()] * 4, kestrune.CovarianceErrorFunction.Custom(
            lambda m, n: "low"), 5, 5, 3),
        "python_callback must return a float, got str"),
    "ceres.solve validation_cb": (validation_call(solve, "x"), "validation_cb must return a bool, got str"),
    "ceres.vec.solve validation_cb": (validation_call(vec_solve, [1]), "validation_cb must return a bool, got list"),
    "transiogram kernel": (transiogram_call(kestrune.transiogram, lambda u, v: "a"),
                           r"kernel_matrix\[0\]\[1\] must return a float, got str"),
    "transiogram.jet kernel": (transiogram_call(kestrune.transiogram.jet, lambda u, v: 1),
                               r"kernel_matrix\[0\]\[1\] must return a Jet or a float, got int"),
    "markov_chain.simulation through a kernel": (markov_chain_call(lambda u, v: None),
                                                 r"kernel_matrix\[\d\]\[\d\] must return a float, got NoneType"),
}


@pytest.mark.parametrize("entry", CALLBACK_RESULTS)
def test_a_callback_returning_the_wrong_type_is_named(entry):
    call, message = CALLBACK_RESULTS[entry]
    with pytest.raises(TypeError, match=f"^{message}$"):
        call()


# ---------------------------------------------------------------- iteration counts reaching Ceres


def scattered(n=40, seed=3):
    rng = np.random.default_rng(seed)
    locs = rng.random((n, 3)) * [30.0, 20.0, 4.0]
    return locs, np.sin(locs[:, 0] / 5.0) + 0.2 * rng.standard_normal(n)


def varmap_fit(n_iterations):
    lags = [np.array([1.0, 0.0, 0.0]), np.array([0.0, 2.0, 0.0]), np.array([0.0, 0.0, 3.0])]
    return kestrune.extract_covariance_from_varmap(lags, [0.3, 0.6, 0.8], [1.0, 1.0, 1.0], 1, "spherical", 1.0, 1.0,
                                                   1.0, 10.0, 10.0, 10.0, 1.0, n_iterations, 0.0, 0.0, 0.0, 10.0, 0,
                                                   n_threads=1, debug=False)


def kfold_fit(n_iterations):
    folds = kestrune.create_folds(*scattered(), 100.0, -1, 1)
    return kestrune.optimize_ellipsoid_using_kfold(folds, "spherical", 20.0, 20.0, 20.0, 0.0, 0.0, 5, 10, 2,
                                                   n_iterations=n_iterations, n_threads=1)


def local_fit(n_iterations):
    params = kestrune.EllipsoidLBFGSParameters(min_partition_size=5, max_partition_size=10, n_partitions=2,
                                               n_iterations=n_iterations, n_threads=1)
    return kestrune.optimize_local_ellipsoids_using_lbfgs(*scattered(), "spherical", 0, 0, 1.0, 40, 40, 20.0, params)


def projection_fit(n_iterations):
    rng = np.random.default_rng(2)
    source = list(rng.normal(size=60))
    target = list(np.exp(np.array(source) / 2.0))
    return kestrune.optimize_projection(source, target, "gaussian", 4, -1.0, 3.0, 0.05, 2.0, 0.0, 12.0, 2, 10, 20,
                                        0.0, n_iterations, n_threads=1)


def expression_fit(run):
    def fit(n_iterations):
        x = J.Variable("x", 0.5)
        return run([J.Function.Scalar([x], x - 3.0)], [x], n_iterations=n_iterations)
    return fit


ITERATION_COUNTS = {
    "ceres.solve": expression_fit(solve),
    "ceres.vec.solve": expression_fit(vec_solve),
    "extract_covariance_from_varmap": varmap_fit,
    "optimize_ellipsoid_using_kfold": kfold_fit,
    "EllipsoidLBFGSParameters": local_fit,
    "optimize_projection": projection_fit,
}


@pytest.mark.parametrize("entry", ITERATION_COUNTS)
def test_a_negative_iteration_count_is_refused_by_its_name(entry):
    fit = ITERATION_COUNTS[entry]
    with pytest.raises(ValueError, match=r"^n_iterations must not be negative, got -1$"):
        fit(-1)
    fit(0)  # no iteration: the start, as a result


# ---------------------------------------------------------------- costs that cannot be evaluated

NOT_FINITE = {
    # name: (the call, the cost the error names)
    "1/0 at the start": ("solve([f, J.Function.Scalar([x, z], J.Value(1.0) / z)], [x, z])", "costs[1]"),
    "0/0 at the start": ("solve([f, f, J.Function.Scalar([x, z], z / z)], [x, z])", "costs[2]"),
    "vector: a residual of 1/0": ("vec.solve([h, J.Function.Vector([v], J.Value([1.0, 2.0]) / 0.0)], [v])",
                                  "costs[1]"),
    "on four threads": ("solve([f] * 40 + [J.Function.Scalar([x, z], J.Value(1.0) / z)], [x, z], n_threads=4)",
                        "costs[40]"),
}

NOT_FINITE_SCRIPT = """
solve, vec = kestrune.ceres.solve, kestrune.ceres.vec
x, z = J.Variable('x', 0.5), J.Variable('z', 0.0)
f = J.Function.Scalar([x, z], x - 3.0)
v = J.Variable('v', [0.5, 0.5])
h = J.Function.Vector([v], v - [1.0, 2.0])
out = {}
for name, code in json.loads(sys.argv[1]).items():
    try:
        exec(code)
        out[name] = ['no error', '']
    except Exception as e:
        out[name] = [type(e).__name__, str(e)]
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def not_finite(run_python):
    return run_python(script(NOT_FINITE_SCRIPT), json.dumps({name: case[0] for name, case in NOT_FINITE.items()}))


@pytest.mark.parametrize("name", NOT_FINITE)
def test_a_cost_that_cannot_be_evaluated_is_named_and_nothing_is_printed(not_finite, name):
    assert not_finite.stderr == ""  # no Ceres log lines without debug
    kind, message = json.loads(not_finite.stdout)[name]
    cost = NOT_FINITE[name][1]
    assert kind == "RuntimeError"
    assert message == ("Residual and Jacobian evaluation failed. "
                       f"{cost} gave a residual or derivative that is not finite (NaN or infinity).")


# ---------------------------------------------------------------- starts that are not finite

NOT_FINITE_STARTS = {
    # name: (the call, the error)
    "a named variable at NaN": (lambda: solve1([J.Variable('x', math.nan)]), "the start of variable 'x' is nan"),
    "an unnamed variable at inf": (lambda: solve1([J.Variable('a', 0.5), J.Variable('', math.inf)]),
                                   "the start of variables[1] is inf"),
    "an element of a vector variable": (lambda: kestrune.ceres.vec.solve(
        [J.Function.Vector([v := J.Variable('v', [0.5, -math.inf])], v - [1.0, 2.0])], [v]),
        "the start of variable 'v', element 1 is -inf"),
}


def solve1(variables):
    return kestrune.ceres.solve([J.Function.Scalar(variables, variables[0] - 3.0)], variables)


@pytest.mark.parametrize("case", NOT_FINITE_STARTS)
def test_a_start_that_is_not_finite_is_refused_by_the_variable(case):
    call, error = NOT_FINITE_STARTS[case]
    with pytest.raises(ValueError, match="^" + re.escape(error + ": a fit starts from finite values") + "$"):
        call()


# ---------------------------------------------------------------- the Python face


def parameters(function):
    """(name, default text or None) of each parameter in a function's signature line."""
    signature = function.__doc__.strip().splitlines()[0]
    inner = signature[signature.index("(") + 1:signature.rindex(") -> ")]
    out = []
    for part in re.split(r", (?=\w+: )", inner):
        name, annotation = part.split(": ", 1)
        out.append((name, annotation.split(" = ")[1] if " = " in annotation else None))
    return out


def test_defaults():
    for function in (solve, vec_solve):
        assert parameters(function) == [
            ("costs", None), ("variables", None), ("boundary", "{}"), ("n_iterations", "1000"),
            ("cauchy_loss", "0.0"), ("n_threads", "0"), ("debug", "False"), ("validation_cb", "None")]
    x = J.Variable("x", 0.5)
    result, cost = solve([shifted(x, 3.0)], [x])
    assert result["x"] == pytest.approx(3.0, abs=1e-6)
    x = J.Variable("x", 0.5)
    assert solve(costs=[shifted(x, 3.0)], variables=[x], boundary={"x": (0, 1)}, n_iterations=50, cauchy_loss=0,
                 n_threads=1, debug=None, validation_cb=None)[0] == {"x": 1.0}


def type_errors():
    x = J.Variable("x", 0.5)
    f = shifted(x, 3.0)
    a = kestrune.ast.Variable("x", 0.5)
    return [
        ("ast nodes", lambda: solve([kestrune.ast.Function.Scalar([a], a)], [a])),
        ("three numbers", lambda: solve([f], [x], {"x": (0.0, 1.0, 2.0)})),
        ("a list of pairs", lambda: solve([f], [x], [("x", (0.0, 1.0))])),
        ("list bounds in the scalar form", lambda: solve([f], [x], {"x": ([0.0], [1.0])})),
        ("number bounds in the vector form", lambda: vec_solve([f], [x], {"x": (0.0, 1.0)})),
        ("a float n_iterations", lambda: solve([f], [x], n_iterations=10.0)),
        ("a float n_threads", lambda: vec_solve([f], [x], n_threads=1.0)),
        ("None in costs", lambda: solve([f, None], [x])),
        ("None in variables", lambda: vec_solve([f], [x, None])),
        ("a variable in costs", lambda: solve([x], [x])),
        ("a str for a list", lambda: solve("f", [x])),
    ]


@pytest.mark.parametrize("index", range(len(type_errors())), ids=[c[0] for c in type_errors()])
def test_arguments_that_do_not_convert(index):
    with pytest.raises(TypeError):
        type_errors()[index][1]()


# ---------------------------------------------------------------- in a subprocess


def script(body):
    """A child's code: the imports every script here uses, then body."""
    return "import json, math, sys\nimport kestrune\nJ = kestrune.jet.ast\n" + textwrap.dedent(body)


REFUSALS = {
    # name: (code whose call is refused, exception, text the message must hold)
    "lower above upper": ("solve([f], [x, w], {'x': (2.5, 1.0)})", "ValueError",
                          "'x': the lower bound 2.5 is not below the upper bound 1"),
    "equal bounds": ("solve([f], [x, w], {'x': (1.0, 1.0)})", "ValueError", "'x'"),
    "a NaN bound": ("solve([f], [x, w], {'x': (math.nan, 1.0)})", "ValueError", "'x'"),
    "negative n_iterations": ("solve([f], [x, w], n_iterations=-1)", "ValueError", "n_iterations"),
    "costs without variables": ("solve([f], [])", "ValueError", "variable"),
    "more arguments than variables": ("solve([g], [w])", "ValueError", "2 arguments"),
    "non-finite residuals at the start": ("solve([J.Function.Scalar([z], J.Value(1.0) / z)], [z])", "RuntimeError",
                                          "evaluation failed. costs[0] gave"),
    "vector: lower above upper": ("vec.solve([h], [v], {'v': ([0.0, 3.0], [1.0, 2.0])})", "ValueError",
                                  "'v', element 1: the lower bound 3 is not below the upper bound 2"),
    "vector: equal bounds of a scalar": ("vec.solve([f], [x], {'x': ([1.0], [1.0])})", "ValueError", "'x'"),
    "vector: short bound lists": ("vec.solve([h], [v], {'v': ([0.0], [1.0, 2.0])})", "ValueError", "'v'"),
    "vector: negative n_iterations": ("vec.solve([h], [v], n_iterations=-5)", "ValueError", "n_iterations"),
    "vector: costs without variables": ("vec.solve([h], [])", "ValueError", "variable"),
    "vector: more arguments than variables": ("vec.solve([g], [x])", "ValueError", "2 arguments"),
    "vector: an argument larger than its block": ("vec.solve([h], [J.Variable('u', [1.0])])", "ValueError", "'u'"),
    "vector: an empty vector variable": ("vec.solve([h], [J.Variable('e', [])])", "ValueError", "'e'"),
    "vector: a cost without residuals": ("vec.solve([J.Function.Vector([v], J.Value([]))], [v])", "ValueError",
                                         "residual"),
    "vector: a result longer than declared": ("vec.solve([longer, lengthen], [v])", "RuntimeError",
                                              "3 values where 2 residuals"),
}

REFUSAL_SCRIPT = """
solve, vec = kestrune.ceres.solve, kestrune.ceres.vec
x, y, z = J.Variable('x', 0.5), J.Variable('y', 0.5), J.Variable('z', 0.0)
f, g = J.Function.Scalar([x], x - 3.0), J.Function.Scalar([x, y], x * y)
v = J.Variable('v', [0.5, 0.5])
h = J.Function.Vector([v], v - [1.0, 2.0])
# u is two long when the first cost is built; building the second rebinds it
# to three values, and so does every evaluation of the second.
u = J.Variable('u', [0.0, 0.0])
longer = J.Function.Vector([v], u)
lengthen = J.Function.Vector([v], J.Function.Vector([u], u)([J.Value([1.0, 2.0, 3.0])]))
out = {}
for name, code in json.loads(sys.argv[1]).items():
    w = J.Variable('w', [1.0, 2.0])  # a vector variable that must stay one
    try:
        exec(code)
        out[name] = ['no error', '', w.type()]
    except Exception as e:
        out[name] = [type(e).__name__, str(e), w.type()]
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def refusals(run_python):
    out = run_python(script(REFUSAL_SCRIPT), json.dumps({name: case[0] for name, case in REFUSALS.items()}))
    return json.loads(out.stdout)


@pytest.mark.parametrize("name", REFUSALS)
def test_refusals_before_the_solver_runs(refusals, name):
    _, kind, text = REFUSALS[name]
    got_kind, message, w_type = refusals[name]
    assert got_kind == kind and text in message, (got_kind, message)
    assert w_type == 0  # no variable of a refused scalar solve became scalar


def test_a_cost_failing_on_solver_threads_is_raised_and_the_process_lives(run_python):
    out = run_python(script("""
        a, b = J.Variable('a', 0.5), J.Variable('b', 0.5)
        good = [J.Function.Scalar([a, b], a * float(i) + b - float(i)) for i in range(64)]
        # a scalar plus a constant vector is a node that fails when evaluated
        bad = [J.Function.Scalar([a, b], (a + [1.0, 2.0]) * 2.0) for i in range(16)]
        try:
            kestrune.ceres.solve(good[:24] + bad + good[24:], [a, b], n_threads=4)
        except RuntimeError as e:
            print('raised', e)
        print(kestrune.ceres.solve(good, [a, b], n_threads=4)[0])
    """))
    lines = out.stdout.splitlines()
    assert lines[0] == "raised Invalid lhs!!!"
    assert eval(lines[1]) == pytest.approx({"a": 1.0, "b": 0.0}, abs=1e-6)


DEEP_COSTS = textwrap.dedent("""
    import threading
    import kestrune
    J = kestrune.jet.ast

    def deep_costs():
        x = J.Variable("x", 0.5)
        residual = x - 3.0
        for _ in range(20_000):  # some 5 MiB of stack to evaluate, Jets being wide
            residual = residual * 1.0
        return [J.Function.Scalar([x], residual) for _ in range(64)], x

    def roomy(out):
        costs, x = deep_costs()
        out.append(kestrune.ceres.solve(costs, [x], n_threads=1)[0]["x"])  # on this thread's 64 MiB

    def cramped(out):
        costs, x = deep_costs()
        try:
            kestrune.ceres.solve(costs, [x], n_threads=4)  # on this thread's 1 MiB, and workers' too
            out.append("no error")
        except RecursionError:
            out.append("RecursionError")

    out = []
    for stack, work in ((64 << 20, roomy), (1 << 20, cramped)):
        threading.stack_size(stack)
        thread = threading.Thread(target=work, args=(out,))
        thread.start()
        thread.join()
    print(out)
""")


def test_a_cost_too_deep_for_its_thread_stack_is_raised_after_the_solve(run_python):
    # New threads get the stack limit as their stack: 1 MiB here, for any
    # worker that evaluates costs; the callers run on threads of their own,
    # one with 64 MiB and one with 1.
    def limit_stack():
        resource.setrlimit(resource.RLIMIT_STACK, (1 << 20, resource.getrlimit(resource.RLIMIT_STACK)[1]))

    out = run_python(DEEP_COSTS, timeout=300, preexec_fn=limit_stack)
    solved, deep = eval(out.stdout)
    assert solved == pytest.approx(3.0, abs=1e-6)
    assert deep == "RecursionError"


@pytest.mark.parametrize("debug", [False, True])
def test_debug_output(debug, run_python):
    out = run_python(script(f"""
        x = J.Variable('x', 0.5)
        kestrune.ceres.solve([J.Function.Scalar([x], x - 3.0)], [x], {{'x': (0.0, 2.0)}}, debug={debug})
        v = J.Variable('v', [0.5])
        kestrune.ceres.vec.solve([J.Function.Vector([v], v - [3.0])], [v], debug={debug})
    """))
    if not debug:
        assert out.stdout == "" and out.stderr == ""
        return
    assert re.search(r"^iter\s+cost\s+cost_change", out.stdout, flags=re.M)
    assert out.stderr.count("Solver Summary") == 2 and out.stderr.count("Termination:") == 2
    assert "iter " not in out.stderr and "Solver Summary" not in out.stdout
