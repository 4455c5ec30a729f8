"""The expression submodules ast (double) and jet.ast (Jet): nodes, their
evaluation and inspection, Function application, and the registration.

Every behaviour runs over both submodules. Results are read back through the
algebra's text forms: a Jet as "[a ; v0, ..., v6]" (six significant digits),
whose lanes must be zero unless a test says otherwise.
"""
import functools
import gc
import json
import os
import re
import sys
import textwrap

import numpy as np
import pytest

import kestrune
from oracles import is_jet, n_overloads, read

ALG = kestrune.algebra
CLASSES = sorted([
    "ScalarFunction", "TransFunction", "KernelFunction", "ExpressionPtr", "Expression", "VariablePtr", "Variable",
    "ValuePtr", "Value", "TransformationPtr", "Transformation", "KernelPtr", "Kernel", "FunctionPtr", "Function",
    "ScalarCost"])
NODE_CLASSES = ["Expression", "Variable", "Transformation", "Kernel", "Function"]


@pytest.fixture(params=["ast", "jet.ast"])
def m(request):
    return kestrune.ast if request.param == "ast" else kestrune.jet.ast



# ---------------------------------------------------------------- evaluation


class Err:
    def __init__(self, kind, text=None):
        self.kind, self.text = kind, text


INVALID_EVAL = Err(RuntimeError, "invalid eval call!!!")
EMPTY_MAP = Err(RuntimeError)


def scalar_application(m):
    x = m.Variable("x", 1.0)
    return m.Function.Scalar([x], x)([m.Value(2.0)])


def vector_application(m):
    y = m.Variable("y", [1.0])
    return m.Function.Vector([y], y)([m.Value([3.0, 4.0])])


EVAL_CASES = [
    # name, node, operation, result (number, list or Err), type() afterwards
    ("scalar Value", lambda m: m.Value(2.5), lambda n: n.eval(), 2.5, 1),
    ("scalar Value ignores its argument", lambda m: m.Value(2.5), lambda n: n.eval(5.0), 2.5, 1),
    ("scalar Value refuses eval_vector", lambda m: m.Value(2.5), lambda n: n.eval_vector(), INVALID_EVAL, 1),
    ("scalar Value refuses a vector", lambda m: m.Value(2.5), lambda n: n.eval([1.0]), INVALID_EVAL, 1),
    ("vector Value", lambda m: m.Value([1.0, 2.0]), lambda n: n.eval_vector(), [1.0, 2.0], 0),
    ("vector Value ignores its argument", lambda m: m.Value([1.0, 2.0]), lambda n: n.eval([7.0]), [1.0, 2.0], 0),
    ("vector Value refuses eval", lambda m: m.Value([1.0, 2.0]), lambda n: n.eval(), INVALID_EVAL, 0),
    ("vector Value refuses a scalar", lambda m: m.Value([1.0, 2.0]), lambda n: n.eval(5.0), INVALID_EVAL, 0),
    ("Variable stores a scalar", lambda m: m.Variable("x", 1.0), lambda n: (n.eval(3.0), n.eval())[1], 3.0, 1),
    ("scalar by keyword", lambda m: m.Variable("x", 1.0), lambda n: n.eval(scalar=4.0), 4.0, 1),
    ("vector Variable read by eval", lambda m: m.Variable("x", [1.0, 2.0]), lambda n: n.eval(), 0.0, 1),
    ("read back after eval keeps it scalar", lambda m: m.Variable("x", [1.0, 2.0]),
     lambda n: (n.eval(), n.eval_vector())[1], [1.0, 2.0], 1),
    ("scalar Variable read by eval_vector", lambda m: m.Variable("x", 1.0), lambda n: n.eval_vector(), [0.0], 1),
    ("Variable stores a vector", lambda m: m.Variable("x", 1.0), lambda n: (n.eval([5.0, 6.0]), n.eval_vector())[1],
     [5.0, 6.0], 0),
    ("vector by keyword", lambda m: m.Variable("x", 1.0), lambda n: n.eval(vector=[5.0]), [5.0], 0),
    ("numpy vector", lambda m: m.Variable("x", 1.0), lambda n: n.eval(np.array([1.5, 2.5])), [1.5, 2.5], 0),
    ("Function evaluates its body", lambda m: m.Function.Scalar([m.Variable("x", 2.0)], m.Variable("z", 6.0)),
     lambda n: n.eval(), 6.0, 1),
    ("Function passes its argument on", lambda m: m.Function.Vector([], m.Variable("z", [1.0])),
     lambda n: n.eval(7.0), 7.0, 1),
    ("vector Function", lambda m: m.Function.Scalar([], m.Variable("z", [1.0, 2.0])), lambda n: n.eval_vector(),
     [1.0, 2.0], 0),
    ("Function over a vector Value", lambda m: m.Function.Scalar([], m.Value([1.0])), lambda n: n.eval(),
     INVALID_EVAL, 0),
    ("scalar application", scalar_application, lambda n: n.eval(9.0), 2.0, 1),
    ("scalar application has no vector map", scalar_application, lambda n: n.eval_vector(), EMPTY_MAP, 1),
    ("vector application", vector_application, lambda n: n.eval_vector(), [3.0, 4.0], 0),
    ("vector application has no scalar map", vector_application, lambda n: n.eval(), EMPTY_MAP, 0),
]


@pytest.mark.parametrize("name, build, op, want, kind", EVAL_CASES, ids=[c[0] for c in EVAL_CASES])
def test_evaluation(m, name, build, op, want, kind):
    node = build(m)
    if isinstance(want, Err):
        with pytest.raises(want.kind) as info:
            op(node)
        if want.text is not None:
            assert str(info.value) == want.text
    else:
        assert read(m, op(node)) == want
    assert node.type() == kind


def test_methods_of_expression_run_the_node_own_operation(m):
    x = m.Variable("x", [1.5])
    assert read(m, m.Expression.eval(x)) == 0.0 and x.type() == 1
    assert read(m, m.Expression.eval(x, 2.5)) == read(m, x.eval()) == 2.5
    with pytest.raises(RuntimeError, match="^invalid eval call!!!$"):
        m.Expression.eval_vector(m.Value(1.0))


def test_results_are_copies_of_the_caches(m):
    x = m.Variable("x", [1.0, 2.0])
    before = x.eval_vector()
    assert read(m, x.eval([5.0])) == [5.0]
    assert read(m, before) == [1.0, 2.0]
    assert read(m, x.eval_vector()) == [5.0]


def test_ints_convert_to_floats_but_not_to_jets(m):
    if is_jet(m):
        for call in (lambda: m.Variable("x", 1), lambda: m.Value(2), lambda: m.Value(1.0).eval(2)):
            with pytest.raises(TypeError):
                call()
        assert read(m, m.Variable("x", 1.0).eval(ALG.Jet(2.0))) == 2.0
    else:
        assert read(m, m.Variable("x", 1).eval()) == 1.0
        assert read(m, m.Variable("x", 1.0).eval(2)) == 2.0
        with pytest.raises(TypeError):
            m.Variable("x", 1.0).eval(ALG.Jet(2.0))


@pytest.mark.parametrize("call", [
    lambda m, n: n.eval(None),
    lambda m, n: n.eval(m.Value(1.0)),
    lambda m, n: n.eval(other=1.0),
    lambda m, n: n.eval_vector(1.0),
    lambda m, n: n.eval([[1.0]]),
    lambda m, n: m.Value(None),
    lambda m, n: m.Variable("x", None),
])
def test_refused_arguments(m, call):
    with pytest.raises(TypeError):
        call(m, m.Variable("x", 1.0))


# ---------------------------------------------------------------- inspection


INSPECT_CASES = [
    # name, node, (type, variable_type_name, object_type_name, scalar(), vec())
    ("scalar Value", lambda m: m.Value(2.5), (1, "scalar", "value", 2.5, [0.0])),
    ("vector Value", lambda m: m.Value([1.0, 2.0]), (0, "vector", "value", 0.0, [1.0, 2.0])),
    ("scalar Variable", lambda m: m.Variable("x", -1.0), (1, "scalar", "variable", -1.0, [0.0])),
    ("vector Variable", lambda m: m.Variable("x", [3.0]), (0, "vector", "variable", 0.0, [3.0])),
    ("empty vector Value", lambda m: m.Value([]), (0, "vector", "value", 0.0, [])),
    ("unevaluated application", scalar_application, (1, "scalar", "transformation", 0.0, [0.0])),
    ("evaluated application", lambda m: (lambda t: (t.eval(), t)[1])(scalar_application(m)),
     (1, "scalar", "transformation", 2.0, [0.0])),
    ("vector Function", lambda m: m.Function.Scalar([], m.Value([1.0, 2.0])),
     (0, "vector", "function", 0.0, [0.0])),
    ("evaluated vector Function", lambda m: (lambda f: (f.eval_vector(), f)[1])(
        m.Function.Scalar([], m.Value([1.0, 2.0]))), (0, "vector", "function", 0.0, [1.0, 2.0])),
]


@pytest.mark.parametrize("name, build, want", INSPECT_CASES, ids=[c[0] for c in INSPECT_CASES])
def test_inspection_reads_without_evaluating(m, name, build, want):
    node = build(m)
    got = (node.type(), node.variable_type_name(), node.object_type_name(), read(m, node.scalar()),
           read(m, node.vec()))
    assert got == want
    assert node.type() == want[0]


def test_variable_type_follows_evaluation(m):
    x = m.Variable("x", [1.0, 2.0])
    assert (x.type(), x.type_name()) == (0, "vector")
    x.eval()
    assert (x.type(), x.type_name(), x.variable_type_name()) == (1, "scalar", "scalar")


PRINT_SCRIPT = r"""
import kestrune
a, j = kestrune.ast, kestrune.jet.ast
a.Value(2.5).print()
a.Variable("x", [1.0, 2.0]).print()
a.Value(1234567.0).print()
a.Value([]).print()
j.Value(1.5).print()
j.Value([1.5]).print()
a.Function.Scalar([], a.Value(-0.125)).print()
"""

PRINTED = (
    "type = value variable_type = scalar value = 2.5\n"
    "type = variable variable_type = vector value = [1, 2, ]"
    "type = value variable_type = scalar value = 1.23457e+06\n"
    "type = value variable_type = vector value = []"
    "type = value variable_type = scalar value = [1.5 ; 0, 0, 0, 0, 0, 0, 0]\n"
    "type = value variable_type = vector value = [[1.5 ; 0, 0, 0, 0, 0, 0, 0], ]"
    "type = function variable_type = scalar value = 0\n"
)


def test_print_writes_to_the_cpp_standard_output(run_python):
    # std::cout is block-buffered apart from Python's sys.stdout: read it
    # whole from a process of its own.
    assert run_python(PRINT_SCRIPT).stdout == PRINTED


# ---------------------------------------------------------------- Function


def test_scalar_and_vector_build_the_same_function(m):
    x = m.Variable("x", 1.0)
    assert isinstance(m.Function.__dict__["Scalar"], staticmethod)
    for make in (m.Function.Scalar, m.Function.Vector):
        f = make(args=[x], l=x)
        assert isinstance(f, m.Function) and f.type() == 1
        assert read(m, f([m.Value(3.0)]).eval()) == 3.0
    assert m.Function.Scalar([x], m.Value([1.0])).type() == m.Function.Vector([x], m.Value([1.0])).type() == 0


def test_scalar_application_reduces_a_vector_body_to_its_norm(m):
    x = m.Variable("x", 1.0)
    f = m.Function.Scalar([x], x)
    t, empty = f([m.Value([3.0, 4.0])]), f([m.Value([])])
    assert t.type() == 1 and x.type() == 1
    assert read(m, t.eval()) == 5.0
    assert x.type() == 0 and read(m, x.vec()) == [3.0, 4.0]
    # The empty vector: norm 0, and for Jets the algebra's NaN lanes.
    assert read(m, empty.eval(), nan_lanes=is_jet(m)) == 0.0


def test_vector_application_of_a_scalar_body_gives_one_element(m):
    y = m.Variable("y", [1.0, 2.0])
    t = m.Function.Vector([y], y)([m.Value(5.0)])
    assert read(m, t.eval_vector()) == [5.0]
    assert y.type() == 1 and read(m, y.scalar()) == 5.0


def test_application_binds_by_position(m):
    x, y = m.Variable("x", 1.0), m.Variable("y", 2.0)
    f = m.Function.Scalar([x, y], x - y)
    assert read(m, f([m.Value(7.0), m.Value(3.0)]).eval()) == 4.0
    assert (read(m, x.scalar()), read(m, y.scalar())) == (7.0, 3.0)
    # A function of no argument applies to no expression: the body as it is.
    assert read(m, m.Function.Scalar([], x)([]).eval()) == 7.0
    # Expression 1 reads argument 0 through an application of its own, and
    # sees the value just bound to it.
    z = m.Variable("z", 0.0)
    reads_x = m.Function.Scalar([z], z)([x])
    assert read(m, f([m.Value(5.0), reads_x]).eval()) == 0.0
    assert read(m, y.scalar()) == 5.0


@pytest.mark.parametrize("initial", [4.0, [4.0, 5.0]])
def test_an_argument_bound_to_itself_keeps_its_value(m, initial):
    x = m.Variable("x", initial)
    f = m.Function.Vector([x], x)
    t = f([x])
    got = t.eval() if isinstance(initial, float) else t.eval_vector()
    assert read(m, got) == initial
    assert read(m, x.scalar() if isinstance(initial, float) else x.vec()) == initial


@pytest.mark.parametrize("values", [
    lambda m: [1.0, 2.0],
    lambda m: np.array([1.0, 2.0]),
    lambda m: (ALG.JetVector if is_jet(m) else ALG.RealVector)([1.0, 2.0]),
])
def test_application_to_plain_values_builds_scalar_values(m, values):
    x, y = m.Variable("x", [0.0]), m.Variable("y", 0.0)
    t = m.Function.Scalar([x, y], y)(values(m))
    assert isinstance(t, m.Transformation)
    assert read(m, t.eval()) == 2.0
    assert (x.type(), read(m, x.scalar())) == (1, 1.0)


def test_the_kind_of_an_application_is_fixed_when_built(m):
    x = m.Variable("x", 1.0)
    f = m.Function.Scalar([x], x)
    scalar = f([x])
    f.eval_vector()  # the Function node turns vector; its body does not
    vector = f([x])
    assert (scalar.type(), vector.type()) == (1, 0)
    # The vector application of a scalar body answers with one element.
    assert read(m, vector.eval_vector()) == [1.0]


def test_an_application_outlives_its_function(m):
    x = m.Variable("x", 1.0)
    f = m.Function.Scalar([x], x)
    t = f([m.Value(3.0)])
    del f
    gc.collect()
    assert read(m, t.eval()) == 3.0
    assert read(m, x.scalar()) == 3.0


APPLIED_TO = {
    "nodes": lambda m, values: [m.Value(v) for v in values],
    "floats": lambda m, values: values,
    "a vector": lambda m, values: (ALG.JetVector if is_jet(m) else ALG.RealVector)(values),
}


@pytest.mark.parametrize("n_args, given", [(1, 2), (0, 1), (2, 1), (2, 0), (1, 0), (3, 2)])
@pytest.mark.parametrize("form", APPLIED_TO)
def test_application_takes_one_expression_per_argument(m, form, n_args, given):
    # Fewer expressions would leave arguments with what an earlier evaluation
    # wrote in them; more would have no argument to go to.
    args = [m.Variable(f"a{i}", 1.0) for i in range(n_args)]
    f = m.Function.Scalar(args, args[0] * 2.0 if args else m.Value(1.0))
    with pytest.raises(ValueError, match=rf"^function takes {n_args} arguments?, {given} given$"):
        f(APPLIED_TO[form](m, [float(i + 5) for i in range(given)]))
    assert [(a.type(), read(m, a.scalar())) for a in args] == [(1, 1.0)] * n_args


def test_an_application_never_answers_from_an_earlier_binding(m):
    x = m.Variable("x", 0.0)
    f = m.Function.Scalar([x], x + 1.0)
    assert read(m, f(APPLIED_TO["a vector"](m, [2.0])).eval()) == 3.0
    with pytest.raises(ValueError, match=r"^function takes 1 argument, 0 given$"):
        f(APPLIED_TO["a vector"](m, []))  # would answer 3.0, from x = 2


@pytest.mark.parametrize("call", [
    lambda m, x: m.Function.Scalar([x], None),
    lambda m, x: m.Function.Vector([None], x),
    lambda m, x: m.Function.Scalar([x, None], x),
    lambda m, x: m.Function.Scalar(None, x),
    lambda m, x: m.Function.Scalar([m.Value(1.0)], x),
    lambda m, x: m.Function.Scalar([x], x)([None]),
    lambda m, x: m.Function.Scalar([x], x)([m.Value(1.0), None]),
    lambda m, x: m.Function.Scalar([x], x)(None),
    lambda m, x: m.Function.Scalar([x], x)([[1.0], [2.0]]),
])
def test_none_and_other_non_nodes_are_refused(m, call):
    with pytest.raises(TypeError):
        call(m, m.Variable("x", 1.0))


# ---------------------------------------------------------------- registration


def test_both_submodules_hold_the_sixteen_classes():
    for m in (kestrune.ast, kestrune.jet.ast):
        assert sorted(n for n in dir(m) if not n.startswith("_")) == CLASSES
    assert kestrune.ast.Variable is not kestrune.jet.ast.Variable


def test_node_classes_derive_from_expression(m):
    x = m.Variable("x", 1.0)
    f = m.Function.Scalar([x], x)
    for node in (x, m.Value(1.0), f, f([x])):
        assert isinstance(node, m.Expression)
    for name in ("Variable", "Value", "Transformation", "Kernel", "Function"):
        assert issubclass(getattr(m, name), m.Expression)
    for name in ("ExpressionPtr", "VariablePtr", "ScalarFunction", "TransFunction", "KernelFunction", "ScalarCost"):
        assert not issubclass(getattr(m, name), m.Expression)


@pytest.mark.parametrize("name", [
    "Expression", "Transformation", "Kernel", "Function", "ScalarFunction", "TransFunction", "KernelFunction",
    "ExpressionPtr", "VariablePtr", "ValuePtr", "TransformationPtr", "KernelPtr", "FunctionPtr"])
def test_classes_without_a_constructor(m, name):
    with pytest.raises(TypeError):
        getattr(m, name)()


def test_nodes_of_one_submodule_are_refused_by_the_other():
    a, j = kestrune.ast, kestrune.jet.ast
    for mine, other in ((a, j), (j, a)):
        x = other.Variable("x", 1.0)
        with pytest.raises(TypeError):
            mine.Function.Scalar([x], x)
        with pytest.raises(TypeError):
            mine.Function.Scalar([], mine.Value(1.0))([x])
        with pytest.raises(TypeError):
            mine.Expression.eval(x)


@pytest.mark.parametrize("cls", NODE_CLASSES)
def test_overload_listings_count_the_duplicates(m, cls):
    c = getattr(m, cls)
    assert "eval" in c.__dict__ and "eval_vector" in c.__dict__
    assert n_overloads(c.eval) == 6
    assert n_overloads(c.eval_vector) == 2
    parameters = re.findall(r"^\d+\. eval\(self: [\w.]+(?:, (\w+): [\w.]+)?\)", c.eval.__doc__, flags=re.M)
    assert parameters == ["", "scalar", "vector"] * 2


def test_other_listings(m):
    assert n_overloads(m.Variable.__init__) == 3
    assert n_overloads(m.Value.__init__) == 2
    assert n_overloads(m.Function.__call__) == 3
    assert "eval" not in m.Value.__dict__ and "eval_vector" not in m.Value.__dict__
    with pytest.raises(TypeError) as info:
        m.Value(1.0).eval("x")
        assert len(re.findall(r"^ *\d+\. ", str(info.value), flags=re.M)) == 6


# ---------------------------------------------------------------- trees too deep for the stack


DEEP_TREES = textwrap.dedent("""
    import gc, json, sys, threading
    import numpy as np
    import kestrune

    def entries(name, terms):
        jet = name == "jet.ast"
        m = kestrune.jet.ast if jet else kestrune.ast
        tm = kestrune.transiogram.jet if jet else kestrune.transiogram
        mc = kestrune.markov_chain.jet if jet else kestrune.markov_chain
        u, v, x = m.Variable("u", [1.0, 0.0, 0.0]), m.Variable("v", [0.0, 1.0, 0.0]), m.Variable("x", 0.5)
        s = u * v  # reads the two locations of a transiogram cell
        for _ in range(terms):
            s = s + x
        w = m.Variable("w", [1.0, 2.0])
        vs = w
        for _ in range(terms):
            vs = vs + w
        step = m.Function.Scalar([x], x + 1.0)
        applied = x
        for _ in range(terms):
            applied = step([applied])
        nested = x
        for _ in range(terms):
            nested = m.Function.Scalar([x], nested)
        f = m.Function.Scalar([x], s)
        t = tm.Transiogram(u, v, [[s, s], [s, s]])
        here = np.zeros(3)
        calls = {
            "eval()": lambda: s.eval(),
            "eval(scalar)": lambda: s.eval(2.0),
            "eval_vector()": lambda: vs.eval_vector(),
            "eval(vector)": lambda: vs.eval([1.0, 2.0]),
            "nested applications": lambda: applied.eval(),
            "application to a deep expression": lambda: step([s]).eval(),
            "function node": lambda: f.eval(),
            "nested function nodes": lambda: nested.eval(),
            "ScalarFunction": lambda: f.ScalarFunction()([1.0]),
            "Kernel": lambda: f.Kernel()([[1.0]]),
            "Transformation": lambda: f.Transformation()([[1.0]]),
            "ScalarCost": lambda: m.ScalarCost(f)([1.0]),
            "transiogram": lambda: t(0, 1, [0.0, 0.0, 0.0], [1.0, 0.0, 0.0]),
            "markov chain": lambda: mc.simulation([here + 1.0], [here], [0], t, kestrune.Ellipsoid(1, 1, 1, 0, 0, 0),
                                                  knn=1),
        }
        if jet:
            calls["ceres.solve"] = lambda: kestrune.ceres.solve([f], [x], n_threads=1)
            calls["ceres.vec.solve"] = lambda: kestrune.ceres.vec.solve([f], [x], n_threads=1)
        return calls

    def work(name, terms, out):
        for what, call in entries(name, terms).items():
            try:
                call()
                out[what] = "no error"
            except Exception as e:
                out[what] = type(e).__name__
        gc.collect()
        out["released"] = True

    name, terms, stack = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    threading.stack_size(stack)
    out = {}
    worker = threading.Thread(target=work, args=(name, terms, out))
    worker.start()
    worker.join()
    print(json.dumps(out))
""")

# The usual stack of a thread, and one a fraction of it; code built with
# AddressSanitizer (loaded through LD_PRELOAD by scripts/sanitize.sh) has
# frames several times larger.
STACKS = [8 << 20, 1 << 20]
if "libasan" in os.environ.get("LD_PRELOAD", ""):
    STACKS = [8 * s for s in STACKS]
DEEP_ENTRIES = ["eval()", "eval(scalar)", "eval_vector()", "eval(vector)", "nested applications",
                "application to a deep expression", "function node", "ScalarFunction", "Kernel", "Transformation",
                "ScalarCost", "transiogram", "markov chain", "ceres.solve", "ceres.vec.solve"]


@pytest.fixture(scope="module")
def deep_tree_outcomes(run_python):
    """What each entry did with a tree of 300,000 levels, one child
    interpreter per submodule and stack size: each level costs tens to
    hundreds of bytes of stack, far more than a thread has, so without a
    guard the child dies of the overflow."""
    @functools.lru_cache(maxsize=None)
    def outcomes(name, stack):
        return json.loads(run_python(DEEP_TREES, name, "300000", str(stack), timeout=600).stdout)

    return outcomes


DEEP_CASES = [(name, stack, entry) for name in ("ast", "jet.ast") for stack in STACKS for entry in DEEP_ENTRIES
              if name == "jet.ast" or not entry.startswith("ceres")]  # the solver takes jet.ast nodes


@pytest.mark.parametrize("name, stack", [(name, stack) for name in ("ast", "jet.ast") for stack in STACKS])
def test_nested_function_nodes_evaluate_or_raise_and_are_released(deep_tree_outcomes, name, stack):
    # Each level of a Function over a Function costs little stack, so the
    # thread may hold the whole chain; freeing it node by node would not.
    outcomes = deep_tree_outcomes(name, stack)
    assert outcomes["nested function nodes"] in ("no error", "RecursionError")
    assert outcomes["released"]


@pytest.mark.parametrize("name, stack, entry", DEEP_CASES,
                         ids=[f"{name}-{stack >> 20}MiB-{entry}" for name, stack, entry in DEEP_CASES])
def test_a_tree_too_deep_for_the_stack_raises_recursion_error(deep_tree_outcomes, name, stack, entry):
    outcomes = deep_tree_outcomes(name, stack)
    assert outcomes[entry] == "RecursionError"
    assert outcomes["released"]
