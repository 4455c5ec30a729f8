"""Transiograms of the transiogram (double) and transiogram.jet (Jet)
submodules: construction, the three calls, the order and number of kernel
calls, the conversion of kernel results, errors, and the kernel lock.

Results are read back through the algebra's text forms (six significant
digits), so the kernels here return values that print exactly; a Jet must
come back with all seven lanes zero.
"""
import re
import textwrap

import numpy as np
import pytest

import kestrune
from oracles import jet_parts, jet_values

ALG = kestrune.algebra


@pytest.fixture(params=["transiogram", "transiogram.jet"])
def tm(request):
    return kestrune.transiogram if request.param == "transiogram" else kestrune.transiogram.jet


def is_jet(tm):
    return tm is kestrune.transiogram.jet


def jet_value(text):
    value, lanes = jet_parts(text)
    assert lanes == [0.0] * 7, text
    return value


def read(result):
    """A float, a list or a list of rows from any result of a Transiogram."""
    if isinstance(result, float):
        return result
    if isinstance(result, ALG.Jet):
        return jet_value(str(result))
    text = repr(result)
    if isinstance(result, ALG.JetVector):
        return jet_values(text)
    if isinstance(result, ALG.RealVector):
        return [float(x) for x in text[1:-1].split(",") if x]
    if isinstance(result, ALG.JetMatrix):
        return [jet_values(row) for row in re.findall(r"\[((?:\[[^\[\]]*\],)*)\]", text[1:-1])]
    assert isinstance(result, ALG.RealMatrix), result
    return [[float(x) for x in row.split(",") if x] for row in re.findall(r"\[([^\[\]]*)\]", text[1:-1])]


def coords(vector):
    """The elements of a RealVector or JetVector, read back exactly enough."""
    return read(vector)


class Recorder:
    """Kernels that return fixed values and log (cell, u, v) for every call."""

    def __init__(self, values):
        self.calls = []
        self.matrix = [[self.kernel(a, b, value) for b, value in enumerate(row)] for a, row in enumerate(values)]

    def kernel(self, a, b, value):
        def k(u, v):
            self.calls.append(((a, b), coords(u), coords(v)))
            return value
        return k


U, V = [1.0, 2.0, 3.0], [0.5, 0.25, 4.0]


def test_one_cell_returns_the_kernel_value_in_the_scalar_type(tm):
    t = tm.Transiogram([[lambda u, v: 0.375]])
    result = t(0, 0, U, V)
    assert type(result) is (ALG.Jet if is_jet(tm) else float)
    assert read(result) == 0.375
    assert read(t(class_u=0, u=U, v=V)) == [0.375]
    assert read(t(u=U, v=V)) == [[0.375]]
    assert type(tm.Transiogram(kernel_matrix=[[abs]])) is tm.Transiogram


def test_ragged_matrix_keeps_its_shape_and_calls_cells_in_order(tm):
    rec = Recorder([[0.5], [0.25, 0.75]])
    t = tm.Transiogram(rec.matrix)
    assert read(t(1, U, V)) == [0.25, 0.75]
    assert [c[0] for c in rec.calls] == [(1, 0), (1, 1)]
    rec.calls.clear()
    assert read(t(0, U, V)) == [0.5]
    assert read(t(U, V)) == [[0.5], [0.25, 0.75]]
    assert [c[0] for c in rec.calls] == [(0, 0), (0, 0), (1, 0), (1, 1)]
    rec.calls.clear()
    assert read(t(1, 0, U, V)) == 0.25
    assert rec.calls == [((1, 0), U, V)]


def test_square_matrix_evaluates_row_by_row_each_cell_once(tm):
    rec = Recorder([[0.5, 0.5], [0.25, 0.75]])
    t = tm.Transiogram(rec.matrix)
    assert read(t(U, V)) == [[0.5, 0.5], [0.25, 0.75]]
    assert rec.calls == [((0, 0), U, V), ((0, 1), U, V), ((1, 0), U, V), ((1, 1), U, V)]


def test_same_callable_in_several_cells_runs_once_per_cell(tm):
    calls = []
    f = lambda u, v: calls.append(1) or 0.5  # noqa: E731
    t = tm.Transiogram([[f, f], [f, f]])
    t(U, V)
    assert len(calls) == 4
    t(1, U, V)
    assert len(calls) == 6


@pytest.mark.parametrize("u, v", [([], []), ([1.0], [2.0, 3.0, 4.0, 5.0]), (np.arange(5.0), [])])
def test_locations_of_any_length_reach_the_kernel_unchanged(tm, u, v):
    rec = Recorder([[0.5]])
    tm.Transiogram(rec.matrix)(0, 0, u, v)
    assert rec.calls == [((0, 0), list(u), list(v))]


def test_every_call_gets_fresh_vector_objects(tm):
    seen = []
    t = tm.Transiogram([[lambda u, v: seen.append((u, v)) or 0.5] * 3])
    vec = ALG.JetVector if is_jet(tm) else ALG.RealVector
    u, v = vec(U), vec(V)
    t(0, u, v)
    objects = [x for pair in seen for x in pair]
    assert len({id(x) for x in objects}) == 6 and all(x is not u and x is not v for x in objects)
    assert all(type(x) is vec for x in objects)


def test_out_of_range_indices_raise_index_error_before_any_call(tm):
    rec = Recorder([[0.5], [0.25, 0.75]])
    t = tm.Transiogram(rec.matrix)
    for call in [(2, U, V), (-1, U, V), (0, 1, U, V), (1, 2, U, V), (2, 0, U, V), (-1, 0, U, V), (0, -1, U, V)]:
        with pytest.raises(IndexError):
            t(*call)
    empty = tm.Transiogram([])
    assert read(empty(U, V)) == []
    with pytest.raises(IndexError):
        empty(0, U, V)
    with pytest.raises(IndexError):
        empty(0, 0, U, V)
    assert rec.calls == []


class Float:
    def __float__(self):
        return 0.75


class Index:
    def __index__(self):
        return 3


@pytest.mark.parametrize("result, want", [
    (1, 1.0), (True, 1.0), (np.float64(0.5), 0.5), (np.int32(2), 2.0), (Float(), 0.75), (Index(), 3.0),
    ("a", None), (None, None), ([0.5], None)])
def test_real_kernel_results_convert_like_floats(result, want):
    calls = []
    t = kestrune.transiogram.Transiogram([[lambda u, v: calls.append(1) or result]])
    if want is None:
        with pytest.raises(TypeError, match=r"^kernel_matrix\[0\]\[0\] must return a float, got ") as info:
            t(0, 0, U, V)
        assert str(info.value).endswith(type(result).__name__)
    else:
        assert t(0, 0, U, V) == want
    assert calls == [1]


@pytest.mark.parametrize("result, want", [
    (0.5, 0.5), (np.float64(0.25), 0.25), (ALG.Jet(2.0), 2.0),
    (1, None), (True, None), ("a", None), (None, None), (ALG.RealVector([1.0]), None)])
def test_jet_kernel_results_are_jets_or_floats(result, want):
    calls = []
    t = kestrune.transiogram.jet.Transiogram([[lambda u, v: calls.append(1) or result]])
    if want is None:
        # None too: one call, the TypeError, never a retried overload.
        with pytest.raises(TypeError, match=r"^kernel_matrix\[0\]\[0\] must return a Jet or a float, got ") as info:
            t(0, 0, U, V)
        assert str(info.value).endswith(type(result).__name__)
    else:
        assert read(t(0, 0, U, V)) == want
    assert calls == [1]


def test_raising_kernel_stops_the_evaluation_and_frees_the_lock(tm):
    calls = []

    def bad(u, v):
        calls.append("bad")
        raise ValueError("kernel says no")

    t = tm.Transiogram([[lambda u, v: calls.append("first") or 0.5, bad, lambda u, v: calls.append("after") or 0.5]])
    with pytest.raises(ValueError, match="kernel says no"):
        t(U, V)
    assert calls == ["first", "bad"]
    with pytest.raises(TypeError):
        tm.Transiogram([[3.0]])(0, 0, U, V)  # not callable: Python's own error
    assert read(tm.Transiogram([[lambda u, v: 0.5]])(0, 0, U, V)) == 0.5


@pytest.mark.parametrize("make", [
    lambda tm: tm.Transiogram("ab"),
    lambda tm: tm.Transiogram(["ab"]),
    lambda tm: tm.Transiogram(3),
    lambda tm: tm.Transiogram([[abs]])(0.0, 0, U, V),
    lambda tm: tm.Transiogram([[abs]])(0, 2**31, U, V),
    lambda tm: tm.Transiogram([[abs]])(0, 0, None, V),
    lambda tm: tm.Transiogram([[abs]])(0, U, ["x"]),
    lambda tm: tm.Transiogram([[abs]])(U),
    lambda tm: tm.TransiogramPtr(),
    lambda tm: tm.Transiogram(None, None, [[]]),
], ids=["str", "list of str", "int", "float index", "index beyond int32", "None location", "bad location",
        "one location", "Ptr", "None nodes"])
def test_refused_arguments_raise_type_error(tm, make):
    with pytest.raises(TypeError):
        make(tm)


def test_real_and_jet_classes_are_distinct():
    real, jet = kestrune.transiogram.Transiogram([[abs]]), kestrune.transiogram.jet.Transiogram([[abs]])
    e = kestrune.Ellipsoid(1, 1, 1, 0, 0, 0)
    with pytest.raises(TypeError):
        kestrune.markov_chain.jet.simulation([], [], [], real, e)
    with pytest.raises(TypeError):
        kestrune.markov_chain.simulation([], [], [], jet, e)


# ---------------------------------------------------------------- expression cells


@pytest.fixture
def nodes(tm):
    return kestrune.jet.ast if is_jet(tm) else kestrune.ast


def test_expression_cells_take_the_nodes_of_the_matching_submodule(tm, nodes):
    u, v = nodes.Variable("u", 0.0), nodes.Variable("v", 0.0)
    s = nodes.Variable("s", 0.0)
    norm = nodes.Function.Scalar([s], s)  # applied to a vector: its norm
    t = tm.Transiogram(u, v, [[norm([u]), norm([v])], [nodes.Value(0.25)]])
    assert read(t(0, [3.0, 4.0, 0.0], [0.0, 6.0, 8.0])) == [5.0, 10.0]
    assert read(t(1, 0, U, V)) == 0.25
    assert read(t([0.0, 0.0, 2.0], [1.0])) == [[2.0, 1.0], [0.25]]
    # The cells leave u and v vector variables holding the last locations.
    assert u.type() == 0 and v.type() == 0
    assert read(u.vec()) == [0.0, 0.0, 2.0] and read(v.vec()) == [1.0]
    other = kestrune.ast if is_jet(tm) else kestrune.jet.ast
    with pytest.raises(TypeError):
        tm.Transiogram(other.Variable("u", 0.0), other.Variable("v", 0.0), [[other.Value(0.5)]])
    with pytest.raises(TypeError):
        tm.Transiogram(u, v, [[None]])


def test_expression_cell_errors_pass_through(tm, nodes):
    u, v = nodes.Variable("u", 0.0), nodes.Variable("v", 0.0)
    t = tm.Transiogram(u=u, v=v, kernels=[[nodes.Value([1.0, 2.0])]])  # a vector where a scalar is due
    with pytest.raises(RuntimeError, match="invalid eval call!!!"):
        t(0, 0, U, V)


# ---------------------------------------------------------------- the kernel lock

def run_isolated(run_python, body, suffix=""):
    """Runs body in a fresh interpreter, `tm` being the submodule: a deadlock
    there fails the test by its timeout."""
    code = "\n".join([
        "import sys, threading",
        "import kestrune",
        f"tm = kestrune.transiogram{suffix}",
        textwrap.dedent(body),
        "print('done')"])
    out = run_python(code, timeout=60)
    assert out.stdout.strip().endswith("done")
    return out.stdout


@pytest.mark.parametrize("suffix", ["", ".jet"])
def test_kernel_evaluating_a_transiogram_does_not_deadlock(suffix, run_python):
    run_isolated(run_python, """
        inner = tm.Transiogram([[lambda u, v: 0.25]])
        outer = tm.Transiogram([[lambda u, v: inner(0, 0, u, v) * 2.0]])
        depth = [0]
        def again(u, v):
            depth[0] += 1
            return 0.5 if depth[0] > 1 else itself(0, 0, u, v) + 0.25
        itself = tm.Transiogram([[again]])
        print(outer(0, 0, [1.0], [2.0]), itself(0, 0, [1.0], [2.0]))
        # Through a simulation whose one target has a datum: the default
        # conditional sampler calls inner's kernel on the same thread.
        e = kestrune.Ellipsoid(1, 1, 1, 0, 0, 0)
        simulate = kestrune.markov_chain{suffix}.simulation
        chain = tm.Transiogram([[lambda u, v: float(simulate([[0.0, 0.0, 0.0]], [[1.0, 0.0, 0.0]], [0], inner, e)[0])]])
        print(chain(0, 0, [1.0], [2.0]))
    """.replace("{suffix}", suffix), suffix)


def test_kernels_on_several_threads_run_one_at_a_time(run_python):
    out = run_isolated(run_python, """
        import time
        running, overlaps = [0], [0]
        def kernel(u, v):
            running[0] += 1
            overlaps[0] += running[0] > 1
            time.sleep(0.001)  # lets the interpreter switch threads inside a kernel
            running[0] -= 1
            return 0.5
        ts = [tm.Transiogram([[kernel, kernel]]), kestrune.transiogram.jet.Transiogram([[kernel]])]
        def work(t):
            for _ in range(50):
                t([1.0], [2.0])
        threads = [threading.Thread(target=work, args=(ts[i % 2],)) for i in range(4)]
        for th in threads: th.start()
        for th in threads: th.join()
        print("overlaps", overlaps[0])
    """)
    assert "overlaps 0" in out
