"""Function wrappers (ScalarFunction, TransFunction, KernelFunction) and the
ScalarCost class, in both expression submodules: numbers written into a
Function's arguments by position, the body evaluated once.

Jets made in Python are constants, so results in jet.ast must carry zero
lanes (the seeded lanes are checked in GoogleTest).
"""
import gc
import math

import numpy as np
import pytest

import kestrune
from oracles import is_jet, read


@pytest.fixture(params=["ast", "jet.ast"])
def m(request):
    return kestrune.ast if request.param == "ast" else kestrune.jet.ast


def product(m):
    x, y = m.Variable("x", 1.0), m.Variable("y", 1.0)
    return m.Function.Scalar([x, y], x * y), (x, y)


def vector_identity(m):
    v = m.Variable("v", [1.0, 2.0, 3.0])
    return m.Function.Scalar([v], v), (v,)


WRAPPER_CASES = [
    # name, function, wrapper, input, result, argument values afterwards
    ("scalar function", product, "ScalarFunction", [2.0, 3.0], 6.0, [2.0, 3.0]),
    ("kernel", product, "Kernel", [[2.0], [3.0]], 6.0, [2.0, 3.0]),
    ("transformation", product, "Transformation", [[2.0], [3.0]], [6.0], [2.0, 3.0]),
    ("kernel reads element 0 of a row", product, "Kernel", [[2.0, 9.0], [3.0]], 6.0, [2.0, 3.0]),
    ("transformation reads element 0 of a row", product, "Transformation", [[2.0, 9.0], [3.0]], [6.0], [2.0, 3.0]),
    ("numpy rows", product, "Kernel", np.array([[2.0, 9.0], [3.0, 0.0]]), 6.0, [2.0, 3.0]),
    ("a function of no argument takes no input", lambda m: (m.Function.Scalar([], m.Value(4.0)), ()),
     "ScalarFunction", [], 4.0, []),
    ("scalar function writes element 0 of a vector", vector_identity, "ScalarFunction", [5.0], math.sqrt(38.0),
     [[5.0, 2.0, 3.0]]),
    ("kernel replaces a vector by its row", vector_identity, "Kernel", [[3.0, 4.0]], 5.0, [[3.0, 4.0]]),
    ("transformation returns the vector", vector_identity, "Transformation", [[3.0, 4.0]], [3.0, 4.0], [[3.0, 4.0]]),
    ("transformation of an empty row", vector_identity, "Transformation", [[]], [], [[]]),
]


def digits(m):
    """Relative tolerance of a result read back: Jets print six significant digits."""
    return 1e-5 if is_jet(m) else 1e-15


def argument_values(m, args):
    return [read(m, a.scalar() if a.type() == 1 else a.vec()) for a in args]


@pytest.mark.parametrize("build, wrapper, given, want, after", [c[1:] for c in WRAPPER_CASES],
                         ids=[c[0] for c in WRAPPER_CASES])
def test_wrappers(m, build, wrapper, given, want, after):
    f, args = build(m)
    kinds = [a.type() for a in args]
    result = getattr(f, wrapper)()(given)
    assert read(m, result) == pytest.approx(want, rel=digits(m))
    assert argument_values(m, args) == after
    assert [a.type() for a in args] == kinds  # no wrapper changes an argument's kind


def test_results_are_new_objects_of_the_scalar_type(m):
    f, _ = product(m)
    scalar = kestrune.algebra.Jet if is_jet(m) else float
    vector = kestrune.algebra.JetVector if is_jet(m) else kestrune.algebra.RealVector
    assert type(f.ScalarFunction()([2.0, 3.0])) is scalar
    assert type(f.Kernel()([[2.0], [3.0]])) is scalar
    assert type(f.Transformation()([[2.0], [3.0]])) is vector


def test_transformation_keeps_the_kind_it_was_made_with(m):
    x, y = m.Variable("x", 1.0), m.Variable("y", 2.0)
    f = m.Function.Scalar([x], y)
    trans = f.Transformation()
    y.eval([3.0, 4.0])  # the body becomes a vector node
    assert read(m, f.ScalarFunction()([1.0])) == 5.0
    assert read(m, f.Kernel()([[1.0]])) == 5.0
    assert read(m, trans([[1.0]])) == [2.0]  # its scalar value, as a one-element list
    assert read(m, f.Transformation()([[1.0]])) == [2.0]  # the Function node is still a scalar node
    f.eval_vector()  # now it is a vector node
    assert read(m, f.Transformation()([[1.0]])) == [3.0, 4.0]
    assert read(m, trans([[1.0]])) == [2.0]


def test_wrappers_share_the_arguments_with_applications(m):
    f, (x, y) = product(m)
    g = m.Function.Scalar([y], x + y)
    f.ScalarFunction()([5.0, 2.0])
    assert read(m, g.ScalarFunction()([2.0])) == 7.0  # x as f's wrapper left it
    f([m.Value(1.0), y]).eval()  # an application binds x again (and y to itself)
    assert read(m, g.Kernel()([[3.0]])) == 4.0


def test_a_wrapper_outlives_its_function(m):
    f, (x, y) = product(m)
    wrappers = f.ScalarFunction(), f.Transformation(), f.Kernel()
    del f, x, y
    gc.collect()
    assert read(m, wrappers[0]([2.0, 5.0])) == 10.0
    assert read(m, wrappers[1]([[3.0], [5.0]])) == [15.0]
    assert read(m, wrappers[2]([[1.0], [1.0]])) == 1.0


REFUSALS = [
    # name, function, wrapper, input: refused before the first write
    ("fewer values than arguments", product, "ScalarFunction", [7.0]),
    ("no value for two arguments", product, "ScalarFunction", []),
    ("fewer rows than arguments", product, "Kernel", [[7.0]]),
    ("fewer rows than arguments, transformation", product, "Transformation", [[7.0]]),
    ("no row for two arguments", product, "Kernel", []),
    ("more values than arguments", product, "ScalarFunction", [7.0, 7.0, 7.0]),
    ("more rows than arguments", product, "Kernel", [[7.0], [7.0], [7.0]]),
    ("more rows than arguments, transformation", product, "Transformation", [[7.0], [7.0], [7.0]]),
    ("an empty row for a scalar argument", product, "Kernel", [[7.0], []]),
    ("an empty row for a scalar argument, transformation", product, "Transformation", [[7.0], []]),
    ("an empty vector under ScalarFunction", lambda m: (lambda v, x: (m.Function.Scalar([x, v], x), (x, v)))(
        m.Variable("v", []), m.Variable("x", 1.0)), "ScalarFunction", [7.0, 7.0]),
]


@pytest.mark.parametrize("build, wrapper, given", [c[1:] for c in REFUSALS], ids=[c[0] for c in REFUSALS])
def test_refusals_write_nothing(m, build, wrapper, given):
    f, args = build(m)
    before = argument_values(m, args)
    with pytest.raises(ValueError):
        getattr(f, wrapper)()(given)
    assert argument_values(m, args) == before


# Each form as a function of plain numbers, one per argument.
NUMERIC_FORMS = {
    "ScalarFunction": lambda m, f: f.ScalarFunction(),
    "Kernel": lambda m, f: (lambda call: lambda values: call([[v] for v in values]))(f.Kernel()),
    "Transformation": lambda m, f: (lambda call: lambda values: call([[v] for v in values]))(f.Transformation()),
    "ScalarCost": lambda m, f: m.ScalarCost(f),
}


@pytest.mark.parametrize("form", NUMERIC_FORMS)
def test_fewer_inputs_never_answer_from_an_earlier_call(m, form):
    # x * y: [3, 7] gives 21; [2] alone would give 14, with y = 7 left over.
    f, (x, y) = product(m)
    call = NUMERIC_FORMS[form](m, f)
    result = read(m, call([3.0, 7.0]))
    assert result == ([21.0] if form == "Transformation" else 21.0)
    for given in ([2.0], []):
        with pytest.raises(ValueError, match=rf"^function takes 2 arguments, {len(given)} given$"):
            call(given)
    assert argument_values(m, (x, y)) == [3.0, 7.0]


def test_wrappers_refuse_other_inputs(m):
    f, _ = product(m)
    for call in (lambda: f.ScalarFunction()([[1.0]]), lambda: f.Kernel()([1.0, 2.0]),
                 lambda: f.Transformation()(None), lambda: f.ScalarFunction()(x=[1.0])):
        with pytest.raises(TypeError):
            call()


# ---------------------------------------------------------------- ScalarCost


def test_scalar_cost_evaluates_its_function(m):
    f, (x, y) = product(m)
    cost = m.ScalarCost(f)
    result = cost([2.0, 4.0])
    assert type(result) is (kestrune.algebra.Jet if is_jet(m) else float)
    assert read(m, result) == 8.0
    assert argument_values(m, (x, y)) == [2.0, 4.0]
    assert read(m, m.ScalarCost(cost=f)(args=np.array([3.0, 5.0]))) == 15.0


def test_scalar_cost_of_a_vector_body_is_its_norm(m):
    f, (v,) = vector_identity(m)
    assert read(m, m.ScalarCost(f)([-4.0])) == pytest.approx(math.sqrt(29.0), rel=digits(m))
    assert argument_values(m, (v,)) == [[-4.0, 2.0, 3.0]]


def test_scalar_cost_refusals(m):
    f, _ = product(m)
    with pytest.raises(TypeError):
        m.ScalarCost(None)
    with pytest.raises(TypeError):
        m.ScalarCost(m.Variable("x", 1.0))
    other = kestrune.ast if is_jet(m) else kestrune.jet.ast
    with pytest.raises(TypeError):
        m.ScalarCost(other.Function.Scalar([], other.Value(1.0)))
    with pytest.raises(ValueError):
        m.ScalarCost(f)([1.0, 2.0, 3.0])
