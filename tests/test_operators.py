"""Arithmetic on expression nodes, in ast (double) and jet.ast (Jet): what the
operator nodes compute against plain float arithmetic and closed forms, the
kind checks and the evaluation failures, the operands each submodule takes
and refuses, the overload chains, and long chains built in a loop.

Every behaviour runs over both submodules. Values are read through the
algebra's text forms (six significant digits), so the fixtures hold numbers
that print exactly; Jets made in Python are constants, so their lanes must
read zero (the lanes themselves are checked in tests/cpp/ast).
"""
import gc
import math
import os
import re
import textwrap
from fractions import Fraction

import numpy as np
import pytest

import kestrune
from oracles import JET, is_jet, read

ALG = kestrune.algebra
NODE_CLASSES = ["Expression", "Variable", "Transformation", "Kernel", "Function"]


@pytest.fixture(params=["ast", "jet.ast"])
def m(request):
    return kestrune.ast if request.param == "ast" else kestrune.jet.ast


def vec(m, values, name="v"):
    return m.Variable(name, [float(x) for x in values])


def value_of(m, node, nan_lanes=False):
    """The node's value in its own kind; with nan_lanes, a Jet's lanes must be
    NaN (those of a vector are not read)."""
    if node.type() == 0 and nan_lanes and is_jet(m):
        return [float(value) for value, _ in JET.findall(repr(node.eval_vector()))]
    return read(m, node.eval() if node.type() == 1 else node.eval_vector(), nan_lanes)


def scalar_class(m):
    return ALG.Jet if is_jet(m) else ALG.Real


def vector_class(m):
    return ALG.JetVector if is_jet(m) else ALG.RealVector


# ---------------------------------------------------------------- values


FORMULAS = [
    ("x * 2.0 - z", lambda x, y, z: x * 2.0 - z),
    ("2.0 * x + y", lambda x, y, z: 2.0 * x + y),
    ("1.5 + x * y", lambda x, y, z: 1.5 + x * y),
    ("(x + y) * (x - z) / 4.0", lambda x, y, z: (x + y) * (x - z) / 4.0),
    ("x / y - 0.25 + z", lambda x, y, z: x / y - 0.25 + z),
    ("x * x * x - y / z", lambda x, y, z: x * x * x - y / z),
    ("0.5 * (x + 3.0) * (y + z)", lambda x, y, z: 0.5 * (x + 3.0) * (y + z)),
]


@pytest.mark.parametrize("formula", [f for _, f in FORMULAS], ids=[n for n, _ in FORMULAS])
def test_formulas_follow_float_arithmetic_and_new_variable_values(m, formula):
    x, y, z = m.Variable("x", 0.0), m.Variable("y", 1.0), m.Variable("z", 1.0)
    node = formula(x, y, z)
    assert type(node) is m.Transformation
    for point in [(1.5, -2.0, 0.5), (3.0, 0.25, -4.0)]:
        for variable, v in zip((x, y, z), point):
            variable.eval(v)  # stores the new value; the node is not rebuilt
        want = formula(*point)
        assert read(m, node.eval()) == pytest.approx(want, rel=1e-5 if is_jet(m) else 0.0)
        assert read(m, node.eval(7.0)) == read(m, node.eval())


def test_a_node_counts_once_for_each_occurrence(m):
    x = m.Variable("x", 3.0)
    square = x * x
    assert read(m, square.eval()) == 9.0
    x.eval(-0.5)
    assert read(m, square.eval()) == 0.25


VECTOR_CASES = [
    # name, node, value (a list for a vector node)
    ("node times node is the dot product", lambda m: vec(m, [1, 2, 3]) * vec(m, [4, 5, 6]), 32.0),
    ("node times constant", lambda m: vec(m, [1, 2, 3]) * [4.0, 5.0, 6.0], 32.0),
    ("constant times node, reflected", lambda m: [4.0, 5.0, 6.0] * vec(m, [1, 2, 3]), 32.0),
    ("node with itself", lambda m: (lambda v: v * v)(vec(m, [1, 2])), 5.0),
    ("empty dot product", lambda m: vec(m, []) * vec(m, []), 0.0),
    ("scalar node times constant", lambda m: m.Variable("s", 2.0) * [1.0, 2.0], [2.0, 4.0]),
    ("sum of nodes", lambda m: vec(m, [1, 2]) + vec(m, [10, 20]), [11.0, 22.0]),
    ("node minus itself", lambda m: (lambda v: v - v)(vec(m, [1, 2])), [0.0, 0.0]),
    ("empty sum", lambda m: vec(m, []) + vec(m, []), []),
    ("plus constant", lambda m: vec(m, [1, 2]) + [0.5, 0.25], [1.5, 2.25]),
    ("constant plus node, reflected", lambda m: [0.5, 0.25] + vec(m, [1, 2]), [1.5, 2.25]),
    ("minus constant tuple", lambda m: vec(m, [1, 2]) - (0.5, 0.25), [0.5, 1.75]),
    ("plus empty constant", lambda m: vec(m, []) + [], []),
    ("times scalar", lambda m: vec(m, [1, -2]) * 2.5, [2.5, -5.0]),
    ("scalar times node, reflected", lambda m: 2.5 * vec(m, [1, -2]), [2.5, -5.0]),
    ("divided by scalar", lambda m: vec(m, [1, 2]) / 4.0, [0.25, 0.5]),
    ("quotient of proportional vectors", lambda m: vec(m, [2, 4, 6]) / vec(m, [1, 2, 3]), 2.0),
    ("quotient of vectors", lambda m: vec(m, [1, 2, 3]) / vec(m, [4, 5, 6]), 32.0 / 77.0),
    ("composite", lambda m: (vec(m, [1, 2]) * 2.0 + vec(m, [0.5, 0.5]) - [1.0, 1.0]) / 2.0, [0.75, 1.75]),
]


@pytest.mark.parametrize("build, want", [c[1:] for c in VECTOR_CASES], ids=[c[0] for c in VECTOR_CASES])
def test_vector_operations(m, build, want):
    node = build(m)
    assert node.type() == (0 if isinstance(want, list) else 1)
    assert value_of(m, node) == pytest.approx(want, rel=1e-5 if is_jet(m) else 1e-15)


def test_quotient_of_vectors_is_the_least_squares_factor(m):
    rng = np.random.default_rng(7)
    a, b = rng.integers(-8, 9, 5) / 4.0, rng.integers(1, 9, 5) / 4.0
    want = np.dot(a, b) / np.dot(b, b)
    assert value_of(m, vec(m, a) / vec(m, b)) == pytest.approx(want, rel=1e-5 if is_jet(m) else 1e-15)
    assert math.isnan(value_of(m, vec(m, [1, 2]) / vec(m, [0, 0]), nan_lanes=True))


# The vector operands of every operator that pairs elements, node with node
# and node with constant, the constant on either side: unequal lengths fail
# when the node is evaluated, naming both, whichever operand is the longer
# (numpy refuses the same shapes). Built from vector nodes of three classes.
PAIRING_OPERATORS = [
    ("node + node", lambda a, b: a + b),
    ("node - node", lambda a, b: a - b),
    ("node * node", lambda a, b: a * b),
    ("node / node", lambda a, b: a / b),
    ("node + constant", lambda a, b: a + b.vec()),
    ("constant + node", lambda a, b: read_list(b) + a),
    ("node - constant", lambda a, b: a - b.vec()),
    ("node * constant", lambda a, b: a * b.vec()),
    ("constant * node", lambda a, b: read_list(b) * a),
]
OPERAND_NODES = [
    ("variables", lambda m, values, name: vec(m, values, name)),
    ("values", lambda m, values, name: m.Value([float(x) for x in values])),
    ("transformations", lambda m, values, name: vec(m, values, name) * 1.0),
]
# The last two are long enough for a tree to be planned a block at a time
# (LONG below), which must give up and leave the failure to the node-by-node
# evaluation.
LENGTH_PAIRS = [(3, 2), (2, 3), (0, 1), (1, 0), (5000, 4999), (4999, 5000)]


def read_list(node):
    return [float(x) for x in read(node_module(node), node.vec())]


def node_module(node):
    return kestrune.jet.ast if isinstance(node, kestrune.jet.ast.Expression) else kestrune.ast


@pytest.mark.parametrize("lengths", LENGTH_PAIRS, ids=[f"{a}-{b}" for a, b in LENGTH_PAIRS])
@pytest.mark.parametrize("make", [c[1] for c in OPERAND_NODES], ids=[c[0] for c in OPERAND_NODES])
@pytest.mark.parametrize("op", [c[1] for c in PAIRING_OPERATORS], ids=[c[0] for c in PAIRING_OPERATORS])
def test_unequal_lengths_fail_at_evaluation_naming_both(m, op, make, lengths):
    a, b = (make(m, range(1, n + 1), name) for n, name in zip(lengths, "ab"))
    for node in (a, b):
        node.eval_vector()  # a transformation's cache now holds its value
    node = op(a, b)
    cached = node.vec() if node.type() == 0 else node.scalar()
    with pytest.raises(ValueError) as info:
        value_of(m, node)
    got = [int(n) for n in re.findall(r"\d+", str(info.value))]
    assert sorted(got[-2:]) == sorted(lengths), info.value
    assert read(m, node.vec() if node.type() == 0 else node.scalar()) == read(m, cached)


def test_lengths_are_checked_at_every_evaluation(m):
    a, b = vec(m, [1, 2], "a"), vec(m, [10, 20], "b")
    total = a + b
    assert read(m, total.eval_vector()) == [11.0, 22.0]
    b.eval([5.0])
    with pytest.raises(ValueError):
        total.eval_vector()
    assert read(m, total.vec()) == [11.0, 22.0]
    a.eval([1.0])
    assert read(m, total.eval_vector()) == [6.0]


def test_the_left_value_is_taken_before_the_right_operand_is_evaluated(m):
    # Applying f binds its argument v, the very node on the left: the left
    # value must be the one v held before the right operand ran.
    v = m.Variable("v", 1.0)
    f = m.Function.Scalar([v], v * 2.0)
    assert read(m, (v - f([m.Value(10.0)])).eval()) == 1.0 - 20.0
    w = vec(m, [1, 2], "w")
    g = m.Function.Vector([w], w * 2.0)
    assert read(m, (w - g([m.Value([10.0, 20.0])])).eval_vector()) == [-19.0, -38.0]
    w.eval([1.0, 2.0])
    assert read(m, (w * g([m.Value([10.0, 20.0])])).eval()) == 100.0
    w.eval([1.0, 2.0])
    assert read(m, (w + g([m.Value([10.0, 20.0])])).eval_vector()) == [21.0, 42.0]


@pytest.mark.parametrize("n", [1001, 5003])
def test_long_vector_graphs_agree_with_numpy(m, n):
    # Long enough for the dot product's partial sums (and, at 5003, for the
    # graph to go a block at a time); evaluated twice, with new values in
    # between, so that no cache answers for an old value.
    rng = np.random.default_rng(7)
    xs, ys, zs, c, w = (rng.normal(size=n) for _ in range(5))
    x, y, z = vec(m, xs, "x"), vec(m, ys, "y"), vec(m, zs, "z")
    g = ((x * 2.0 + y) - z * 0.5) / 3.0 + c.tolist()
    gw, gg = g * w.tolist(), g * g
    for _ in range(2):
        ref = ((xs * 2.0 + ys) - zs * 0.5) / 3.0 + c
        rel = 1e-5 if is_jet(m) else 1e-12  # a Jet's value prints with six digits
        np.testing.assert_allclose(read(m, g.eval_vector()), ref, rtol=1e-5, atol=1e-5)
        assert read(m, gw.eval()) == pytest.approx(ref @ w, rel=rel, abs=rel * np.abs(ref * w).sum())
        assert read(m, gg.eval()) == pytest.approx(ref @ ref, rel=rel)
        xs = xs[::-1].copy()
        x.eval(xs.tolist())


# ---------------------------------------------------------------- long lists, a block at a time

# Past the length from which a tree of element-wise nodes is evaluated a block
# of elements at a time (32 KB of doubles), and no multiple of a block.
LONG = 5003


def exact_difference(m, result, want):
    """The sum of squares of result - want, computed by the algebra's own
    vector arithmetic at full precision: 0 exactly when every element is the
    one numpy gives with the same operations in the same order, each correctly
    rounded."""
    difference = result - vector_class(m)([float(v) for v in want])
    return read(m, difference * difference)


def long_lists(seed, count):
    rng = np.random.default_rng(seed)
    return [rng.normal(size=LONG) for _ in range(count)]


def numpy_quotient(m):
    """numpy's a / d as the submodule's nodes compute it: a Jet divided by a
    Jet is multiplied by its reciprocal (ceres' rule)."""
    return (lambda a, d: a * (1.0 / d)) if is_jet(m) else (lambda a, d: a / d)


def node_quotient(a, d):
    return a / d


LONG_FORMULAS = [
    ("((x*2 + y) - z*0.5)/3 + c", lambda x, y, z, c, div: div((x * 2.0 + y) - z * 0.5, 3.0) + c),
    ("x - x + y, x on both sides", lambda x, y, z, c, div: x - x + y),
    ("s - s*0.5 + z, s = x + y shared", lambda x, y, z, c, div: (lambda s: s - s * 0.5 + z)(x + y)),
    ("c + x - c, constants", lambda x, y, z, c, div: (c + x) - c),
    ("z/4 - y*3 + x", lambda x, y, z, c, div: div(z, 4.0) - y * 3.0 + x),
]


@pytest.mark.parametrize("make", [c[1] for c in OPERAND_NODES], ids=[c[0] for c in OPERAND_NODES])
@pytest.mark.parametrize("formula", [f for _, f in LONG_FORMULAS], ids=[n for n, _ in LONG_FORMULAS])
def test_long_graphs_give_the_values_of_the_same_float_operations(m, formula, make):
    xs, ys, zs, c = long_lists(11, 4)
    x, y, z = (make(m, v, name) for v, name in zip((xs, ys, zs), "xyz"))
    node = formula(x, y, z, c.tolist(), node_quotient)
    want = formula(xs, ys, zs, c, numpy_quotient(m))
    assert exact_difference(m, node.eval_vector(), want) == 0.0
    assert exact_difference(m, node.vec(), want) == 0.0
    assert exact_difference(m, node.eval([1.0, 2.0, 3.0]), want) == 0.0  # the list given is not used


def test_nodes_held_elsewhere_keep_their_values_after_a_long_evaluation(m):
    # doubled and total are held here, and doubled by a second tree too: the
    # evaluation of total must leave in each the value it computed for it.
    xs, ys = long_lists(12, 2)
    x, y = vec(m, xs, "x"), vec(m, ys, "y")
    doubled = x * 2.0
    total = (doubled + y) * 0.25
    other = doubled - y
    results = []
    for scale in (1.0, -3.0):
        x.eval((xs * scale).tolist())
        results.append(total.eval_vector())
        assert exact_difference(m, results[-1], (xs * scale * 2.0 + ys) * 0.25) == 0.0
        assert exact_difference(m, doubled.vec(), xs * scale * 2.0) == 0.0
        assert exact_difference(m, total.vec(), (xs * scale * 2.0 + ys) * 0.25) == 0.0
    # A result is a copy: the later evaluation left the first one as it was.
    assert exact_difference(m, results[0], (xs * 2.0 + ys) * 0.25) == 0.0
    assert exact_difference(m, other.eval_vector(), xs * -3.0 * 2.0 - ys) == 0.0


def test_a_long_graph_over_an_application_takes_each_value_when_it_is_read(m):
    # The application binds w, which both sides read: the left value is the
    # one w held before the right operand ran, the right one reads w after.
    ws, vs = long_lists(13, 2)
    w = vec(m, ws, "w")
    g = m.Function.Vector([w], w * 2.0)
    left = w * 1.0
    node = left - (g([m.Value(vs.tolist())]) + left) * 1.0
    assert exact_difference(m, node.eval_vector(), ws * 1.0 - (vs * 2.0 + vs * 1.0) * 1.0) == 0.0


def test_a_long_chain_taller_than_a_planned_tree_sums_in_order(m):
    xs, ys = long_lists(14, 2)
    x, y = vec(m, xs, "x"), vec(m, ys, "y")
    s, want = x, xs
    for k in range(60):
        s, want = s + y * float(k), want + ys * float(k)
    assert exact_difference(m, s.eval_vector(), want) == 0.0
    assert exact_difference(m, (s - x).eval_vector(), want - xs) == 0.0


def test_a_shared_operand_takes_new_values_at_every_evaluation(m):
    # g is met twice in one evaluation of g * g; a later evaluation after x
    # changed must compute it afresh, not answer with the earlier list.
    x = vec(m, [1, 2], "x")
    g = x * 2.0 + x
    gg = g * g
    assert read(m, gg.eval()) == 45.0
    x.eval([2.0, 0.0])
    assert read(m, gg.eval()) == 36.0
    assert read(m, g.vec()) == [6.0, 0.0]
    assert read(m, (g - g).eval_vector()) == [0.0, 0.0]


def test_a_rebinding_deep_in_the_right_operand_leaves_the_left_value_alone(m):
    # The application sits below the right operand, which evaluates the left
    # node again after w was rebound: the left value is still the one
    # computed before, [1, 2], not the [10, 20] that its node holds by then.
    w = vec(m, [1, 2], "w")
    g = m.Function.Vector([w], w * 2.0)
    left = w * 1.0
    right = (g([m.Value([10.0, 20.0])]) + left) * 1.0
    assert read(m, (left - right).eval_vector()) == [1.0 - 30.0, 2.0 - 60.0]
    w.eval([1.0, 2.0])
    assert read(m, (left * right).eval()) == 1.0 * 30.0 + 2.0 * 60.0


def test_kinds_are_fixed_when_the_node_is_built(m):
    v = vec(m, [1, 2])
    doubled = v * 2.0
    v.eval()  # reading v as a scalar makes it a scalar node
    assert v.type() == 1
    assert read(m, doubled.eval_vector()) == [2.0, 4.0]


def test_division_by_zero_follows_ieee(m):
    x, zero = m.Variable("x", 1.0), m.Variable("z", 0.0)
    assert value_of(m, x / zero, nan_lanes=True) == math.inf
    assert math.isnan(value_of(m, zero / zero, nan_lanes=True))
    assert value_of(m, vec(m, [1, -1]) / 0.0, nan_lanes=True) == [math.inf, -math.inf]


# ---------------------------------------------------------------- failures


def scalar(m):
    return m.Variable("s", 3.0)


def vector(m):
    return m.Value([1.0, 2.0])


CONSTRUCTION_ERRORS = [
    ("scalar times vector node", lambda m: scalar(m) * vector(m), "Invalid variable types"),
    ("vector times scalar node", lambda m: vector(m) * scalar(m), "Invalid variable types"),
    ("vector minus scalar node", lambda m: vector(m) - scalar(m), "Invalid variable types"),
    ("scalar plus vector node", lambda m: scalar(m) + vector(m), "Invalid variable types"),
    ("vector over scalar node", lambda m: vector(m) / scalar(m), "Invalid variable types"),
    ("vector plus number", lambda m: vector(m) + 2.0, "Invalid rhs!!!"),
    ("number plus vector", lambda m: 2.0 + vector(m), "Invalid rhs!!!"),
]


@pytest.mark.parametrize("build, text", [c[1:] for c in CONSTRUCTION_ERRORS], ids=[c[0] for c in CONSTRUCTION_ERRORS])
def test_construction_errors(m, build, text):
    with pytest.raises(RuntimeError, match=f"^{re.escape(text)}$"):
        build(m)


EVALUATION_ERRORS = [
    # name, node; its vector evaluation fails with the text, its scalar one
    # calls the empty map
    ("vector minus number", lambda m: vector(m) - 2.0, "Invalid rhs!!!"),
    ("scalar plus constant vector", lambda m: scalar(m) + [1.0, 2.0], "Invalid lhs!!!"),
    ("constant vector plus scalar, reflected", lambda m: [1.0, 2.0] + scalar(m), "Invalid lhs!!!"),
    ("scalar minus constant vector", lambda m: scalar(m) - [1.0, 2.0], "Invalid rhs!!!"),
    ("through an enclosing node", lambda m: (scalar(m) + [1.0, 2.0]) * 2.0, "Invalid lhs!!!"),
]


@pytest.mark.parametrize("build, text", [c[1:] for c in EVALUATION_ERRORS], ids=[c[0] for c in EVALUATION_ERRORS])
def test_nodes_that_fail_when_evaluated(m, build, text):
    node = build(m)
    assert type(node) is m.Transformation and node.type() == 0
    with pytest.raises(RuntimeError, match=f"^{re.escape(text)}$"):
        node.eval_vector()
    with pytest.raises(RuntimeError, match="function"):
        node.eval()
    assert read(m, node.vec()) == [0.0]


# ---------------------------------------------------------------- operands


def constants_of(m):
    """Operands that each submodule takes as the number 2 (the second pass for
    all but a float, a float subclass and, in jet.ast, a Jet)."""
    class Float(float):
        pass

    common = [2.0, Float(2.0), np.float64(2.0)]
    if is_jet(m):
        return common + [ALG.Jet(2.0), ALG.Jet(2)]
    return common + [2, np.int64(2), np.float32(2.0), np.array(2.0), Fraction(2)]


def test_scalar_operands_that_are_taken(m):
    x = m.Variable("x", 1.5)
    for c in constants_of(m):
        nodes = [x + c, x * c, x - c, x / c]
        if not isinstance(c, ALG.Jet):  # a Jet on the left refuses a node
            nodes += [c + x, c * x]
        assert all(type(node) is m.Transformation for node in nodes)
        assert [read(m, n.eval()) for n in nodes] == [3.5, 3.0, -0.5, 0.75, 3.5, 3.0][:len(nodes)], c
    if not is_jet(m):
        assert read(m, (x * True).eval()) == 1.5


def test_vector_operands_that_are_taken(m):
    v = vec(m, [1, 2])
    for c in ([0.5, 0.25], (0.5, 0.25), np.array([0.5, 0.25]), vector_class(m)([0.5, 0.25])):
        assert [read(m, n.eval_vector()) for n in (v + c, v - c)] == [[1.5, 2.25], [0.5, 1.75]], c
        assert read(m, (v * c).eval()) == 1.0
        if isinstance(c, (list, tuple)):  # the others' own methods answer first
            assert read(m, (c + v).eval_vector()) == [1.5, 2.25] and read(m, (c * v).eval()) == 1.0


def test_a_constant_is_copied_into_the_node(m):
    values = [0.5, 0.25]
    constant = vector_class(m)(values)
    v = vec(m, [1, 2])
    total = v + values
    values[0] = 100.0
    assert read(m, total.eval_vector()) == [1.5, 2.25]
    assert read(m, (v + constant).eval_vector()) == [1.5, 2.25]


def refused(m):
    """Operations that no record accepts, whatever the submodule."""
    other = kestrune.jet.ast if not is_jet(m) else kestrune.ast
    cases = [
        ("node + None", lambda x: x + None),
        ("None + node", lambda x: None + x),
        ("node * None", lambda x: x * None),
        ("None * node", lambda x: None * x),
        ("node - None", lambda x: x - None),
        ("node / None", lambda x: x / None),
        ("node * str", lambda x: x * "a"),
        ("node + str", lambda x: x + "ab"),
        ("node + dict", lambda x: x + {}),
        ("node / list", lambda x: x / [1.0, 2.0]),
        ("node / array", lambda x: x / np.array([1.0, 2.0])),
        ("node / vector", lambda x: x / vector_class(m)([1.0, 2.0])),
        ("number - node", lambda x: 2.0 - x),
        ("number / node", lambda x: 2.0 / x),
        ("- node", lambda x: -x),
        ("node + list of ints", lambda x: x + [1, 2]),
        ("node + list with an int", lambda x: x + [1.0, 2]),
        ("node + int64 array", lambda x: x + np.array([1, 2])),
        ("node + float32 array", lambda x: x + np.array([1.0, 2.0], dtype=np.float32)),
        ("node + three-column array", lambda x: x + np.ones((2, 3))),
        ("node + Real", lambda x: x + ALG.Real(2.0)),
        ("Real + node", lambda x: ALG.Real(2.0) + x),
        ("RealVector + node", lambda x: ALG.RealVector([1.0]) + x),
        ("RealVector * node", lambda x: ALG.RealVector([1.0]) * x),
        ("Jet * node", lambda x: ALG.Jet(2.0) * x),
        ("JetVector + node", lambda x: ALG.JetVector([1.0]) + x),
        ("node + other submodule's node", lambda x: x + other.Variable("y", 1.0)),
        ("other submodule's node * node", lambda x: other.Variable("y", 1.0) * x),
    ]
    if is_jet(m):
        cases += [
            ("node + int", lambda x: x + 2),
            ("int * node", lambda x: 2 * x),
            ("node * bool", lambda x: x * True),
            ("node * int64", lambda x: x * np.int64(2)),
            ("node * float32", lambda x: x * np.float32(2.0)),
            ("node + Fraction", lambda x: x + Fraction(1, 2)),
            ("node + RealVector", lambda x: x + ALG.RealVector([1.0])),
            ("node + list of Jets", lambda x: x + [ALG.Jet(1.0)]),
        ]
    else:
        cases += [
            ("node + int beyond double", lambda x: x + 2 ** 1100),
            ("node + Jet", lambda x: x + ALG.Jet(2.0)),
            ("node + JetVector", lambda x: x + ALG.JetVector([1.0])),
        ]
    return cases


def test_refused_operands_raise_type_error_and_leave_the_node(m):
    for name, op in refused(m):
        for x in (m.Variable("x", 1.0), vec(m, [1, 2])):
            with pytest.raises(TypeError):
                op(x)
            assert x.object_type_name() == "variable", name


@pytest.mark.parametrize("cls", NODE_CLASSES + ["Value"])
@pytest.mark.parametrize("name", ["__add__", "__radd__", "__mul__", "__rmul__", "__sub__", "__truediv__"])
def test_none_is_refused_as_operand_and_as_self(m, cls, name):
    # Refused by every record, in both passes: the call ends in the listing of
    # the chain, not in a failure inside one record.
    method = getattr(getattr(m, cls), name)
    y = m.Variable("y", 1.0)
    calls = [(None, y), (None, None)]
    # No operation makes a Kernel node.
    self = {"Variable": y, "Transformation": y * 1.0, "Function": m.Function.Scalar([y], y)}.get(cls, m.Value(1.0))
    if cls != "Kernel":
        calls.append((self, None))
        assert type(method(self, y)) is m.Transformation
    for args in calls:
        with pytest.raises(TypeError, match=r"(?m)^ *1\. \(self: "):  # the listed signatures
            method(*args)


def test_a_zero_dimensional_array_is_a_number_in_ast_and_no_operand_in_jet_ast(m):
    x = m.Variable("x", 1.5)
    if is_jet(m):
        # No overload takes it; it used to stop the dispatch with "len() of unsized object".
        with pytest.raises(TypeError, match=r"(?m)^ *1\. \(self: ") as info:
            x + np.array(2.0)
        assert "len()" not in str(info.value)
    else:
        assert read(m, (x + np.array(2.0)).eval()) == 3.5


def test_reflected_methods_keep_self_on_the_left(m):
    # The length error names the left operand first: self's length, here 3.
    a, b = vec(m, [1, 2, 3], "a"), vec(m, [4, 5], "b")
    for node in (a.__rmul__(b), a.__radd__(b), a.__radd__([1.0, 1.0]), a.__rmul__([1.0, 1.0])):
        with pytest.raises(ValueError, match=r"got 3 and 2$"):
            value_of(m, node)
    assert read(m, a.__radd__([1.0, 1.0, 1.0]).eval_vector()) == [2.0, 3.0, 4.0]


def test_results_are_new_nodes_sharing_their_operands(m):
    x, y = m.Variable("x", 1.0), m.Variable("y", 2.0)
    t = x * 3.0
    r1, r2 = x + t, x + t
    assert r1 is not r2 and type(r1) is type(r2) is m.Transformation
    assert type(x) is m.Variable and read(m, x.eval()) == 1.0
    old = y
    y += 1.0
    assert y is not old and read(m, old.eval()) == 2.0 and read(m, y.eval()) == 3.0
    del x, t
    gc.collect()
    assert read(m, r1.eval()) == 4.0


# ---------------------------------------------------------------- overload chains


def pair_runs(cls):
    """The operand classes of the registrar runs on cls, in order: for each X
    and then each Y, the pair (X, Y) on X and then (Y, X) on Y."""
    runs = []
    for x in NODE_CLASSES:
        for y in NODE_CLASSES:
            runs += [b for a, b in ((x, y), (y, x)) if a == cls]
    return runs


def operand_types(method):
    return re.findall(r"^\d+\. \w+\(self: [\w.]+, arg0: ([\w.]+)\) -> [\w.]+$", method.__doc__, flags=re.M)


@pytest.mark.parametrize("cls", NODE_CLASSES)
def test_overload_chains_follow_the_pair_order(m, cls):
    prefix = "kestrune.jet.ast." if is_jet(m) else "kestrune.ast."
    s, v = ("kestrune.algebra.Jet", "kestrune.algebra.JetVector") if is_jet(m) else \
        ("float", "kestrune.algebra.RealVector")
    c = getattr(m, cls)
    runs = pair_runs(cls)
    assert len(runs) == 10
    for name in ["__add__", "__radd__", "__mul__", "__rmul__", "__sub__"]:
        assert operand_types(getattr(c, name)) == [t for b in runs for t in (prefix + b, s, v)], name
    assert operand_types(c.__truediv__) == [t for b in runs for t in (prefix + b, s)]
    assert f"__mul__(self: {prefix}{cls}, arg0: {s}) -> {prefix}Transformation" in c.__mul__.__doc__


def test_value_uses_the_methods_of_expression(m):
    for name in ["__add__", "__radd__", "__mul__", "__rmul__", "__sub__", "__truediv__"]:
        assert getattr(m.Value, name) is getattr(m.Expression, name)
        assert getattr(m.Kernel, name) is not getattr(m.Expression, name)
    for cls in NODE_CLASSES + ["Value"]:
        for name in ["__rsub__", "__rtruediv__", "__neg__", "__pos__", "__iadd__", "__imul__", "__pow__"]:
            assert not hasattr(getattr(m, cls), name), (cls, name)


def test_the_type_error_lists_the_whole_chain(m):
    with pytest.raises(TypeError) as info:
        m.Value(1.0).__truediv__([1.0])
    listed = re.findall(r"^ *\d+\. \(self: ([\w.]+), ", str(info.value), flags=re.M)
    assert len(listed) == 20 and set(listed) == {m.Expression.__module__ + ".Expression"}
    with pytest.raises(TypeError) as info:
        m.Variable("x", 1.0) * "a"
    assert len(re.findall(r"^ *\d+\. ", str(info.value), flags=re.M)) == 30


# ---------------------------------------------------------------- long chains


LONG_SUM = textwrap.dedent("""
    import gc, sys, threading
    import kestrune

    def work(name, terms, what):
        m = kestrune.jet.ast if name == "jet.ast" else kestrune.ast
        x = m.Variable("x", 0.5)
        s = x
        for _ in range(terms - 1):
            s = s + x
        print(s.eval() if what == "eval" else "built")
        del s
        gc.collect()
        print("released", flush=True)

    name, terms, what, stack = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    threading.stack_size(stack)
    worker = threading.Thread(target=work, args=(name, terms, what))
    worker.start()
    worker.join()
""")

# The usual stack of a thread; code built with AddressSanitizer (loaded
# through LD_PRELOAD by scripts/sanitize.sh) has frames several times larger.
STACK = 8 << 20
if "libasan" in os.environ.get("LD_PRELOAD", ""):
    STACK *= 8


def run_chain(run_python, m, terms, what):
    name = "jet.ast" if is_jet(m) else "ast"
    return run_python(LONG_SUM, name, str(terms), what, str(STACK), timeout=300)


def test_a_sum_of_ten_thousand_terms_evaluates_and_is_released(m, run_python):
    run = run_chain(run_python, m, 10_000, "eval")
    value, released = run.stdout.split("\n")[:2]
    assert (value == "[5000 ; 0, 0, 0, 0, 0, 0, 0]" if is_jet(m) else float(value) == 5000.0), value
    assert released == "released"


def test_a_chain_too_deep_to_release_recursively_is_released(m, run_python):
    # Freed node by node through nested destructors, a chain this long would
    # need far more stack than the thread has.
    run = run_chain(run_python, m, 300_000, "build")
    assert run.stdout.split("\n")[:2] == ["built", "released"]
