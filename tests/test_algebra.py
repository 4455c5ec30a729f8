"""The algebra submodule: Real/Jet scalars, vectors and matrices.

Vectors and matrices have no element access from Python; they are read back
through their text forms (six significant digits) and compared with numpy.
Jets built in Python are constants, so their lanes are checked for zero (or
NaN); derivative lanes proper are covered by the C++ tests.
"""
import math
import re

import numpy as np
import pytest

import kestrune
from oracles import JET, jet_parts, jet_values, n_overloads

A = kestrune.algebra


def real_list(text):
    """The elements of "[x,y,]"."""
    assert text.startswith("[") and text.endswith("]"), text
    return [float(x) for x in text[1:-1].split(",") if x]


def real_rows(text):
    """The rows of "[[x,y,],[z,],]"."""
    assert text.startswith("[") and text.endswith("]"), text
    return [real_list(row) for row in re.findall(r"\[[^\[\]]*\]", text[1:-1])]


def jet_matrix_rows(text):
    """Rows of a JetMatrix text, values only (lanes asserted zero)."""
    assert text.startswith("[") and text.endswith("]")
    rows = re.findall(r"\[((?:\[[^\[\]]*\],)*)\],", text[1:-1])
    return [jet_values(row) for row in rows]


def close(got, want):
    np.testing.assert_allclose(np.asarray(got, float), np.asarray(want, float), rtol=2e-5, atol=1e-5)


# ---------------------------------------------------------------- registration


def test_submodules_hold_the_six_classes():
    assert sorted(n for n in dir(A) if not n.startswith("_")) == [
        "Jet", "JetMatrix", "JetVector", "Real", "RealMatrix", "RealVector"]
    assert [n for n in dir(kestrune.jet) if not n.startswith("_")] == ["ast"]


@pytest.mark.parametrize(
    "method, count",
    [
        (A.RealVector.__init__, 4),
        (A.JetVector.__init__, 4),
        (A.RealMatrix.__init__, 3),
        (A.JetMatrix.__init__, 3),
        (A.RealVector.__mul__, 2),
        (A.JetMatrix.__mul__, 3),
        (A.RealMatrix.__truediv__, 3),
        (A.Jet.__add__, 1),
    ],
)
def test_overload_counts_include_duplicates(method, count):
    if count > 1:
        assert n_overloads(method) == count
    else:
        assert "Overloaded" not in method.__doc__


def test_jet_constructors_take_jets_in_one_overload_only():
    for cls, key in ((A.JetMatrix, "matrix: "), (A.JetVector, "vector: ")):
        entries = [line for line in cls.__init__.__doc__.splitlines() if re.match(r"\d+\. ", line)]
        assert all(key in e for e in entries)
        assert sum("Jet]" in e for e in entries) == 1


# ---------------------------------------------------------------- scalars


def test_real_methods_are_functions_of_floats():
    R = A.Real
    assert R.__add__(1.0, 2) == 3.0 and R.__radd__(1.0, 2.0) == 3.0
    assert R.__mul__(1.5, 2.0) == 3.0 and R.__rmul__(2, 2) == 4.0
    assert R.__sub__(1.0, 3.0) == -2.0 and R.__rsub__(1.0, 3.0) == 2.0
    assert R.__truediv__(1.0, 4.0) == 0.25 and R.__rtruediv__(4.0, 1.0) == 0.25
    assert R.__truediv__(1.0, 0.0) == math.inf
    assert R.__str__(1e6) == "1e+06" and R.__repr__(2.0 / 3.0) == "0.666667"


@pytest.mark.parametrize(
    "expr, value",
    [
        (lambda J: J(2.0) * J(3.0), 6.0),
        (lambda J: 1.0 / J(4.0), 0.25),
        (lambda J: J(2.0) + 1.0, 3.0),
        (lambda J: 1.0 + J(2.0), 3.0),
        (lambda J: 1.0 - J(2.0), -1.0),
        (lambda J: J(2.0) - J(0.5), 1.5),
        (lambda J: J(3.0) / 2.0, 1.5),
        (lambda J: J(value=1.5), 1.5),
    ],
)
def test_jet_arithmetic(expr, value):
    got, lanes = jet_parts(str(expr(A.Jet)))
    assert got == value and lanes == [0.0] * 7


def test_jet_text_and_division_by_zero():
    assert str(A.Jet(2.0)) == repr(A.Jet(2.0)) == "[2 ; 0, 0, 0, 0, 0, 0, 0]"
    value, lanes = jet_parts(str(A.Jet(1.0) / A.Jet(0.0)))
    assert value == math.inf and all(math.isnan(x) for x in lanes)


@pytest.mark.parametrize("bad", [2, "2", None, [1.0]])
def test_jet_operand_must_be_jet_or_float(bad):
    with pytest.raises(TypeError):
        A.Jet(1.0) + bad


# ---------------------------------------------------------------- vectors


# Lengths on both sides of one block of the dot product's partial sums.
@pytest.fixture(params=[0, 1, 4, 8, 9, 1003])
def pair(request):
    rng = np.random.default_rng(request.param)
    n = request.param
    return rng.normal(size=n), rng.normal(size=n)


def read_vector(v):
    return real_list(str(v)) if isinstance(v, A.RealVector) else jet_values(repr(v))


@pytest.mark.parametrize("cls", [A.RealVector, A.JetVector])
def test_vector_arithmetic_against_numpy(cls, pair):
    x, y = pair
    s = 1.75 if cls is A.RealVector else A.Jet(1.75)
    u, v = cls(x.tolist()), cls(y.tolist())
    close(read_vector(u + v), x + y)
    close(read_vector(u.__radd__(v)), x + y)
    close(read_vector(u - v), x - y)
    close(read_vector(u.__rsub__(v)), y - x)
    close(read_vector(u * s), x * 1.75)
    close(read_vector(u.__rmul__(s)), x * 1.75)  # a Jet on the left refuses a vector
    close(read_vector(u / s), x / 1.75)
    dot, norm = u * v, u.norm()
    if cls is A.JetVector:
        assert jet_parts(str(u.dot(v)))[1] == [0.0] * 7
        dot, norm = jet_parts(str(dot))[0], jet_parts(str(norm))[0]
    close(dot, x @ y)
    close(norm, np.linalg.norm(x))
    assert read_vector(cls(u)) == read_vector(u)


def dot_in_eight_sums(x, y):
    """The dot product's own order in Python floats (each product and sum rounded
    once): element i into sum i mod 8, the eight sums added in order."""
    sums = [0.0] * 8
    for i, (a, b) in enumerate(zip(x.tolist(), y.tolist())):
        sums[i % 8] += a * b
    total = 0.0
    for s in sums:
        total += s
    return total


# Every tail length around the blocks of eight, and longer lists, where
# another order of the additions or a fused multiply-add shows in the last
# bits; the longest, over 4 MB, are variables kept on huge pages.
@pytest.mark.parametrize("n", [*range(0, 25), 203, 1003, 600_003])
def test_real_dot_product_sums_in_its_fixed_order(n):
    rng = np.random.default_rng(100 + n)
    x, y = rng.normal(size=n), rng.normal(size=n)
    want = dot_in_eight_sums(x, y)
    assert A.RealVector(x.tolist()) * A.RealVector(y.tolist()) == want
    assert (kestrune.ast.Variable("x", x) * kestrune.ast.Variable("y", y)).eval() == want


def test_vector_worked_examples():
    V = A.RealVector
    assert V([3.0, 4.0]).norm() == 5.0
    assert V([1.0, 2.0]) * V([3.0, 4.0]) == 11.0 == V([1.0, 2.0]).dot(V([3.0, 4.0]))
    assert str(V([1.0, 2.0]) - V([0.5, 0.5])) == "[0.5,1.5,]"
    assert str([1.0, 1.0] - V([0.5, 2.0])) == "[0.5,-1,]"
    v = V([1.0, 2.0])
    assert str(2.0 * v) == str(v * 2.0) == str(v * 2) == "[2,4,]"
    assert str(v + [1.0, 2.0]) == "[2,4,]"
    assert str(V([1.0]) / 0.0) == "[inf,]"
    assert str(V([])) == repr(V([])) == "[]" and V([]).norm() == 0.0 and V([]) * V([]) == 0.0
    assert str(V([1.0, 0.5])) == repr(V([1.0, 0.5])) == "[1,0.5,]"


def test_jet_vector_texts_and_norms():
    J = A.JetVector
    assert repr(J([1.0])) == "[[1 ; 0, 0, 0, 0, 0, 0, 0],]"
    assert str(J([1.0, 2.0])) == "[[1 ; 0, 0, 0, 0, 0, 0, 0][2 ; 0, 0, 0, 0, 0, 0, 0]]"
    assert str(J([])) == repr(J([])) == "[]"
    value, lanes = jet_parts(str(J([1.0, 2.0]).norm()))
    assert value == pytest.approx(math.sqrt(5.0), rel=1e-5) and lanes == [0.0] * 7
    for zero in (J([0.0]), J([])):
        value, lanes = jet_parts(str(zero.norm()))
        assert value == 0.0 and all(math.isnan(x) for x in lanes)
    assert jet_parts(str(J([]).dot(J([])))) == (0.0, [0.0] * 7)


def test_vector_conversions():
    V, J = A.RealVector, A.JetVector
    assert jet_values(str(J([A.Jet(1.0), 2.0]))) == [1.0, 2.0]
    assert jet_values(str(J([1, 2]))) == [1.0, 2.0]
    assert real_list(str(V(np.array([1.0, 2.0])) + np.array([0.5, 0.5]))) == [1.5, 2.5]
    assert jet_values(str(J([1.0]) * 2.0)) == [2.0] and jet_values(str(J([1.0]) / 2.0)) == [0.5]
    for bad in (lambda: V([1.0, 2.0]) + [1, 2], lambda: J([1.0]) * 2, lambda: J([1.0]) / 2,
                lambda: V([1.0]) + None, lambda: V("ab")):
        with pytest.raises(TypeError):
            bad()


# ---------------------------------------------------------------- matrices


def read_matrix(m):
    return real_rows(str(m)) if isinstance(m, A.RealMatrix) else jet_matrix_rows(str(m))


@pytest.fixture(params=[1, 2, 3])
def square(request):
    rng = np.random.default_rng(10 + request.param)
    n = request.param
    a = rng.normal(size=(n, n)) + n * np.eye(n)
    b = rng.normal(size=(2, n))
    return a, b, rng.normal(size=n)


@pytest.mark.parametrize("kind", ["Real", "Jet"])
def test_matrix_algebra_against_numpy(kind, square):
    a, b, v = square
    M, V = getattr(A, kind + "Matrix"), getattr(A, kind + "Vector")
    s = 2.5 if kind == "Real" else A.Jet(2.5)
    ma, mb, vv = M(a.tolist()), M(b.tolist()), V(v.tolist())
    close(read_matrix(mb * ma), b @ a)
    close(read_matrix(ma.__rmul__(ma)), a @ a)
    close(read_vector(ma * vv), a @ v)
    close(read_matrix(ma * s), a * 2.5)
    close(read_matrix(ma.__rmul__(s)), a * 2.5)
    close(read_matrix(ma / s), a / 2.5)
    close(read_matrix(ma.inverse()), np.linalg.inv(a))
    close(read_matrix(mb / ma), b @ np.linalg.inv(a))
    close(read_matrix(ma / vv), np.linalg.solve(a, v)[:, None])
    close(read_matrix(ma + ma), 2 * a)
    close(read_matrix(ma - M((2 * a).tolist())), -a)
    norm = ma.norm()
    if kind == "Jet":
        norm, lanes = jet_parts(str(norm))
        assert lanes == [0.0] * 7
    close(norm, np.linalg.norm(a))


def test_matrix_worked_examples():
    M, V = A.RealMatrix, A.RealVector
    assert str(M([[1.0, 2.0], [3.0]]) + M([[10.0, 20.0], [30.0]])) == "[[11,22,],[33,],]"
    assert str(M([[5.0, 6.0, 7.0]]) - M([[1.0, 2.0, 3.0]])) == "[[4,4,4,],]"
    assert str(M([[1.0, 2.0]]).__rsub__(M([[5.0, 6.0]]))) == "[[4,4,],]"
    m = M([[1.0, 2.0], [3.0, 4.0]])
    assert str(m * M([[5.0], [6.0]])) == "[[17,],[39,],]"
    assert str(m * V([5.0, 6.0])) == "[17,39,]" and isinstance(m * V([5.0, 6.0]), V)
    d = M([[2.0, 0.0], [0.0, 4.0]])
    assert str(d.inverse()) == "[[0.5,0,],[0,0.25,],]"
    assert str(d / V([2.0, 4.0])) == "[[1,],[1,],]"
    assert str(M([[4.0, 8.0]]) / d) == "[[2,2,],]"
    assert M([[3.0], [4.0]]).norm() == 5.0
    assert M([[1.0, 2.0], [2.0]]).norm() == 3.0
    assert M([[]]).norm() == 0.0
    assert str(M([[1.0, 2.5], [3.0]])) == repr(M([[1.0, 2.5], [3.0]])) == "[[1,2.5,],[3,],]"
    assert str(M([[1.0, 2.0]]) * 3) == "[[3,6,],]" and str(M([[3.0, 6.0]]) / 3) == "[[1,2,],]"


def test_short_rows_are_zero_padded_in_dense_operations():
    rows = [[1.0, 2.0, 3.0], [4.0], [5.0, 6.0]]
    dense = np.array([[1.0, 2.0, 3.0], [4.0, 0.0, 0.0], [5.0, 6.0, 0.0]])
    m = A.RealMatrix(rows)
    close(real_rows(str(m * A.RealMatrix(np.eye(3)))), dense)
    close(real_list(str(m * [1.0, 1.0, 1.0])), dense.sum(axis=1))
    close(real_rows(str(m.inverse())), np.linalg.inv(dense))
    assert str(m + m) == "[[2,4,6,],[8,],[10,12,],]"  # sums keep the ragged rows


def test_jet_matrix_texts_lanes_and_zero_norm():
    J = A.JetMatrix
    assert str(J([[2.0]])) == repr(J([[2.0]])) == "[[[2 ; 0, 0, 0, 0, 0, 0, 0],],]"
    assert jet_parts(str(J([[3.0], [4.0]]).norm())) == (5.0, [0.0] * 7)
    value, lanes = jet_parts(str(J([[0.0, 0.0]]).norm()))
    assert value == 0.0 and all(math.isnan(x) for x in lanes)
    # Lanes given in Jets survive construction: a Jet with NaN lanes keeps them.
    nan_lanes = A.Jet(1.0) / A.Jet(0.0)
    texts = [m.group(0) for m in JET.finditer(str(J([[nan_lanes, 2.0]])))]
    assert all(math.isnan(x) for x in jet_parts(texts[0])[1]) and jet_parts(texts[1]) == (2.0, [0.0] * 7)
    assert jet_matrix_rows(str(J([[1.0]]) * 2.0)) == [[2.0]]
    with pytest.raises(TypeError):
        J([[1.0]]) * 2


def test_matrix_conversions():
    M = A.RealMatrix
    row = M([[1.0, 2.0]])
    assert str(row * [[1.0], [1.0]]) == "[[3,],]"
    assert str(row * [1.0, 1.0]) == "[3,]" and str(row * np.array([1.0, 1.0])) == "[3,]"
    assert str(row * np.array([[1.0], [1.0]])) == "[[3,],]"
    assert str(M([[1, 2]])) == "[[1,2,],]" and str(M(np.ones((1, 2), np.int64))) == "[[1,1,],]"
    assert str([[1.0], [2.0]] - M([[5.0], [5.0]])) == "[[-4,],[-3,],]"
    assert str([1.0, 2.0] * M([[1.0, 0.0], [0.0, 1.0]])) == "[1,2,]"
    for bad in ([[1, 1]], np.ones((2, 1), np.int64), np.ones((2, 1), np.float32), None):
        with pytest.raises(TypeError):
            row * bad


# ---------------------------------------------------------------- refused inputs

V, M = A.RealVector, A.RealMatrix


@pytest.mark.parametrize(
    "call, words",
    [
        (lambda: V([1.0, 2.0, 3.0]) + V([1.0, 2.0]), ["3", "2"]),
        (lambda: V([1.0, 2.0]) - V([1.0]), ["2", "1"]),
        (lambda: V([1.0]).__rsub__(V([1.0, 2.0])), ["2", "1"]),
        (lambda: V([1.0, 2.0]).__radd__(V([1.0])), ["2", "1"]),
        (lambda: V([1.0]) * V([1.0, 2.0]), ["1", "2"]),
        (lambda: V([1.0]).dot(V([1.0, 2.0])), ["1", "2"]),
        (lambda: A.JetVector([1.0, 2.0]) - A.JetVector([]), ["2", "0"]),
        (lambda: A.JetVector([]).dot(A.JetVector([1.0])), ["0", "1"]),
        (lambda: M([[1.0, 2.0]]) * M([[1.0, 2.0]]), ["2 columns", "1 row"]),
        (lambda: M([[1.0, 2.0]]) * V([1.0]), ["2 columns", "1 element"]),
        (lambda: M([[1.0, 2.0]]).inverse(), ["1 row", "2 columns"]),
        (lambda: M([[1.0]]) / M([[1.0, 2.0]]), ["1 row", "2 columns"]),
        (lambda: M([[1.0, 2.0]]) / M([[1.0]]), ["2 columns", "1 row"]),
        (lambda: M([[1.0, 2.0]]) / V([1.0]), ["1 row", "2 columns"]),
        (lambda: M([[1.0]]) / V([1.0, 2.0]), ["2 elements", "1 row"]),
        (lambda: M([[1.0], [2.0, 3.0]]).norm(), ["row 1", "2 elements", "1 of the first"]),
        (lambda: M([[1.0], [2.0, 3.0]]) * V([1.0]), ["row 1"]),
        (lambda: M([[1.0]]) * M([[1.0], [2.0, 3.0]]), ["row 1"]),
        (lambda: A.JetMatrix([[1.0, 2.0]]).inverse(), ["1 row", "2 columns"]),
    ],
)
def test_mismatched_lengths_and_shapes_raise_value_error(call, words):
    with pytest.raises(ValueError) as info:
        call()
    for w in words:
        assert w in str(info.value)


# Every element-wise operator, both ways round, on operands of unequal length:
# numpy refuses these shapes (no broadcast gives (2,) + (3,), nor a dot product
# of (1,) and (0,)), and so must the algebra instead of cutting or padding.
VECTOR_OPERATORS = [
    ("a + b", lambda a, b: a + b),
    ("a.__radd__(b)", lambda a, b: a.__radd__(b)),
    ("a - b", lambda a, b: a - b),
    ("a.__rsub__(b)", lambda a, b: a.__rsub__(b)),
    ("a * b", lambda a, b: a * b),
    ("a.__rmul__(b)", lambda a, b: a.__rmul__(b)),
    ("a.dot(b)", lambda a, b: a.dot(b)),
    ("list + a", lambda a, b: list_of(b) + a),
    ("list - a", lambda a, b: list_of(b) - a),
    ("list * a", lambda a, b: list_of(b) * a),
]
LENGTH_PAIRS = [(2, 3), (3, 2), (0, 1), (1, 0), (1, 3), (3, 1)]


def list_of(v):
    return read_vector(v)


@pytest.mark.parametrize("kind", ["Real", "Jet"])
@pytest.mark.parametrize("lengths", LENGTH_PAIRS, ids=[f"{a}-{b}" for a, b in LENGTH_PAIRS])
@pytest.mark.parametrize("op", [f for _, f in VECTOR_OPERATORS], ids=[n for n, _ in VECTOR_OPERATORS])
def test_vectors_of_unequal_length_are_refused_naming_both(kind, lengths, op):
    cls = getattr(A, kind + "Vector")
    a, b = (cls([float(i + 1) for i in range(n)]) for n in lengths)
    with pytest.raises(ValueError) as info:
        op(a, b)
    got = [int(n) for n in re.findall(r"\d+", str(info.value))]
    assert sorted(got[-2:]) == sorted(lengths), info.value
    assert read_vector(a) == [float(i + 1) for i in range(lengths[0])]  # operands unchanged


def ragged(rows):
    return [[float(i + 1) for i in range(n)] for n in rows]


# Shapes as row lengths; each pair is one that numpy would not add (or that has
# no numpy form, the ragged rows) and each was once answered with the overlap.
MATRIX_PAIRS = [
    ("2x2 with 1x1", [2, 2], [1], ["2 rows and 2 columns", "1 row and 1 column"]),
    ("1x1 with 2x2", [1], [2, 2], ["1 row and 1 column", "2 rows and 2 columns"]),
    ("1x3 with 1x2", [3], [2], ["1 row and 3 columns", "1 row and 2 columns"]),
    ("2x1 with 1x2", [1, 1], [2], ["2 rows and 1 column", "1 row and 2 columns"]),
    ("ragged with full", [2, 1], [2, 2], ["2 rows of 2 and 1 elements", "2 rows and 2 columns"]),
    ("no rows with 1x1", [], [1], ["0 rows and 0 columns", "1 row and 1 column"]),
    ("1x1 with no rows", [1], [], ["1 row and 1 column", "0 rows and 0 columns"]),
]
MATRIX_OPERATORS = [
    ("a + b", lambda a, b: a + b),
    ("a.__radd__(b)", lambda a, b: a.__radd__(b)),
    ("a - b", lambda a, b: a - b),
    ("a.__rsub__(b)", lambda a, b: a.__rsub__(b)),
]


@pytest.mark.parametrize("kind", ["Real", "Jet"])
@pytest.mark.parametrize("rows_a, rows_b, words", [c[1:] for c in MATRIX_PAIRS], ids=[c[0] for c in MATRIX_PAIRS])
@pytest.mark.parametrize("op", [f for _, f in MATRIX_OPERATORS], ids=[n for n, _ in MATRIX_OPERATORS])
def test_matrices_of_other_shapes_are_refused_naming_both(kind, rows_a, rows_b, words, op):
    cls = getattr(A, kind + "Matrix")
    a, b = cls(ragged(rows_a)), cls(ragged(rows_b))
    with pytest.raises(ValueError) as info:
        op(a, b)
    for w in words:
        assert w in str(info.value), info.value


@pytest.mark.parametrize("kind", ["Real", "Jet"])
def test_scalars_still_scale_vectors_and_matrices_of_any_size(kind):
    V, M = getattr(A, kind + "Vector"), getattr(A, kind + "Matrix")
    s = 2.0 if kind == "Real" else A.Jet(2.0)
    for n in (0, 1, 3):
        x = np.arange(1.0, n + 1)
        close(read_vector(V(x.tolist()) * s), 2.0 * x)
        close(read_vector(V(x.tolist()) / s), x / 2.0)
    assert read_matrix(M(ragged([3, 1])) * s) == [[2.0, 4.0, 6.0], [2.0]]


@pytest.mark.parametrize("cls", [A.RealMatrix, A.JetMatrix])
def test_matrix_without_rows(cls):
    empty, one = cls([]), cls([[1.0]])
    vec = getattr(A, cls.__name__.replace("Matrix", "Vector"))([1.0])
    for call in (empty.norm, empty.inverse, lambda: empty * one, lambda: one * empty, lambda: empty * vec,
                 lambda: empty / one, lambda: one / empty, lambda: empty / vec):
        with pytest.raises(IndexError, match="^invalid vector subscript$"):
            call()
    assert str(empty) == "[]" and str(empty + empty) == "[]" and str(empty - empty) == "[]"


def test_singular_matrix_is_not_detected():
    inv = real_rows(str(M([[1.0, 2.0], [2.0, 4.0]]).inverse()))
    assert not np.all(np.isfinite(inv))
