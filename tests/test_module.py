import ctypes
import json
import os

import numpy as np
import pytest

import kestrune as k


def omp_cap(value):
    """The first entry of an OMP_NUM_THREADS value when it is a positive
    integer ("4", "4,2"), else None: OpenMP's own reading of the variable."""
    first = (value or "").split(",")[0].strip()
    return int(first) if first.isdigit() and int(first) > 0 else None


def available_threads(cores, omp_value):
    """Every thread a process may use: its cores, capped by OMP_NUM_THREADS."""
    cap = omp_cap(omp_value)
    return min(cores, cap) if cap else cores


def process_cores():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else max(1, os.cpu_count() or 1)


def hardware_threads():
    """The machine's hardware threads, whatever this process may use."""
    return max(1, os.cpu_count() or 1)


# The library reads OMP_NUM_THREADS once, when it is imported (as the OpenMP
# runtime does); a test run may change the environment later (a Dask cluster
# sets the variable in its parent process), so the oracle keeps the value of
# that moment too.
OMP_AT_IMPORT = os.environ.get("OMP_NUM_THREADS")


def available():
    return available_threads(process_cores(), OMP_AT_IMPORT)


def thread_rule(request_, a, h):
    """The thread-count rule in closed form, a being the threads the process
    may use (its mask, capped by OMP_NUM_THREADS) and h the hardware's: 0
    means all of the former, a negative request leaves that many of them
    free, a positive one is capped at the hardware count alone, and at least
    one thread always runs."""
    if request_ == 0:
        return a
    return min(request_, h) if request_ > 0 else max(1, a + request_)


# Requests as functions of the available count a and the hardware count h, so
# that every branch and both ends of each are reached on any machine.
REQUESTS = {
    "zero": lambda a, h: 0,
    "one": lambda a, h: 1,
    "two": lambda a, h: 2,
    "all available": lambda a, h: a,
    "one more than available": lambda a, h: a + 1,
    "all": lambda a, h: h,
    "one more than all": lambda a, h: h + 1,
    "huge": lambda a, h: 10**6,
    "all but one": lambda a, h: -1,
    "all but two": lambda a, h: -2,
    "one left": lambda a, h: 1 - a,
    "none left": lambda a, h: -a,
    "fewer than none left": lambda a, h: -a - 1,
    "very negative": lambda a, h: -10**6,
}


@pytest.mark.parametrize("name", REQUESTS)
def test_thread_count_rule(name):
    a, h = available(), hardware_threads()
    request_ = REQUESTS[name](a, h)
    assert k.check_n_threads(request_) == thread_rule(request_, a, h)
    assert k.check_n_threads(n_threads=request_) == thread_rule(request_, a, h)


def test_thread_count_default_is_every_available_thread():
    assert k.check_n_threads() == available()


# Sets the affinity mask of the interpreter's main thread before or after the
# import, then reports its cores, the thread counts of the requests and the
# FFT planner's thread count (None when no FFTW library is mapped).
THREADS_CHILD = r"""
import ctypes, json, os, sys
config = json.loads(sys.argv[1])
if config["mask"] is not None and config["when"] == "before":
    os.sched_setaffinity(0, config["mask"])
import kestrune as k
if config["mask"] is not None and config["when"] == "after":
    os.sched_setaffinity(0, config["mask"])

def planner_threads():
    # The module's own handle finds FFTW's symbols in the library it was
    # linked with, whatever its file name on this system.
    fftw = ctypes.CDLL(k.__file__)
    if not hasattr(fftw, "fftw_planner_nthreads"):
        return None
    fftw.fftw_planner_nthreads.restype = ctypes.c_int
    return fftw.fftw_planner_nthreads()

print(json.dumps({"cores": len(os.sched_getaffinity(0)), "planner": planner_threads(),
                  "counts": [k.check_n_threads(n) for n in config["requests"]]}))
"""

needs_affinity = pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no CPU affinity masks here")


def threads_in_child(run_python, mask_size=None, when="before", omp=None, requests=(0,)):
    mask = sorted(os.sched_getaffinity(0))[:mask_size] if mask_size else None
    out = run_python(THREADS_CHILD, json.dumps({"mask": mask, "when": when, "requests": list(requests)}),
                     env={"OMP_NUM_THREADS": omp})
    return json.loads(out.stdout)


@needs_affinity
@pytest.mark.parametrize("mask_size, when, omp", [
    (1, "before", None),
    (2, "before", None),
    # The mask is read at each call: one set after the import counts too.
    (2, "after", None),
    (None, None, "2"),
    # A list gives the count of the outer level, the first entry.
    (None, None, "3,2"),
    (None, None, " 2 "),
    # A cap above the cores the mask allows does not raise the count.
    (2, "before", "64"),
    (3, "after", "2"),
    # Values that are not a positive count are ignored.
    (None, None, "0"),
    (None, None, "-4"),
    (None, None, "four"),
    (None, None, "2x"),
    (None, None, ""),
])
def test_all_threads_are_those_the_process_may_use(run_python, mask_size, when, omp):
    requests = [0, 1, 2, 3, hardware_threads(), 64, -1, -2, -64]
    child = threads_in_child(run_python, mask_size, when, omp, requests)
    a = available_threads(child["cores"], omp)
    if mask_size:
        assert child["cores"] == min(mask_size, process_cores())
    assert child["counts"] == [thread_rule(n, a, hardware_threads()) for n in requests]


@needs_affinity
@pytest.mark.parametrize("mask_size, omp", [(1, None), (None, "2"), (3, "2")])
def test_fft_planner_threads_at_import_follow_the_rule(run_python, mask_size, omp):
    child = threads_in_child(run_python, mask_size, "before", omp)
    if child["planner"] is None:
        pytest.skip("the FFT library is not an FFTW mapped into the process")
    assert child["planner"] == child["counts"][0] == available_threads(child["cores"], omp)


# Work whose results depend on the thread count, asked for three threads
# explicitly, in a process under a mask of fewer cores or OMP_NUM_THREADS=1
# (a container, a Dask worker).
COUNTED_WORK_CHILD = r"""
import json, os, sys
config = json.loads(sys.argv[1])
if config["mask"] is not None:
    os.sched_setaffinity(0, config["mask"])
import test_processes as work
print(json.dumps({name: work.run(name).tolist() for name in config["work"]}))
"""


@needs_affinity
@pytest.mark.parametrize("mask_size, omp", [(1, None), (None, "1"), (2, "1")])
def test_a_count_given_is_not_cut_by_the_mask_or_the_variable(run_python, mask_size, omp):
    import test_processes as work

    names = ["cross_validation", "fim"]  # both on n_threads=3
    mask = sorted(os.sched_getaffinity(0))[:mask_size] if mask_size else None
    out = run_python(COUNTED_WORK_CHILD, json.dumps({"mask": mask, "work": names}), env={"OMP_NUM_THREADS": omp})
    child = json.loads(out.stdout)
    for name in names:
        np.testing.assert_array_equal(np.array(child[name]), work.run(name), err_msg=name)


@pytest.mark.parametrize("limit", ["1", "2"])
def test_results_follow_the_count_asked_not_the_threads_the_runtime_grants(run_python, limit):
    # OMP_THREAD_LIMIT makes the OpenMP runtime grant fewer threads than a
    # loop asks for; the work is still cut as the count asked for says.
    import test_processes as work

    names = ["cross_validation", "fim"]  # both on n_threads=3
    out = run_python(COUNTED_WORK_CHILD, json.dumps({"mask": None, "work": names}), env={"OMP_THREAD_LIMIT": limit})
    child = json.loads(out.stdout)
    for name in names:
        np.testing.assert_array_equal(np.array(child[name]), work.run(name), err_msg=name)


@pytest.mark.parametrize("bad", [2.0, "2", None])
def test_thread_functions_refuse_non_ints(bad):
    with pytest.raises(TypeError):
        k.check_n_threads(bad)
    with pytest.raises(TypeError):
        k.set_fft_n_threads(bad)


@pytest.fixture
def fft_planner_threads():
    """Reads and sets FFTW's planner thread count in the very library the
    module uses: the symbols are looked up through the extension module's
    own handle, which searches the libraries it was linked with, whatever
    their file names on this system. The import-time setting is restored
    afterwards."""
    fftw = ctypes.CDLL(k.__file__)
    fftw.fftw_planner_nthreads.restype = ctypes.c_int
    fftw.fftw_plan_with_nthreads.argtypes = [ctypes.c_int]
    yield fftw
    k.set_fft_n_threads()


@pytest.mark.parametrize("name", [None, "one", "all but one", "huge", "very negative"])
def test_set_fft_n_threads_sets_the_planner_thread_count(fft_planner_threads, name):
    a, h = available(), hardware_threads()
    if name is None:
        request_, call = 0, lambda: k.set_fft_n_threads()
    else:
        request_ = REQUESTS[name](a, h)
        call = lambda: k.set_fft_n_threads(n_threads=request_)
    want = thread_rule(request_, a, h)
    # Start from another count so that the call has to change it.
    fft_planner_threads.fftw_plan_with_nthreads(want + 1)
    assert call() is None
    assert fft_planner_threads.fftw_planner_nthreads() == want


def test_module_has_no_docstring_and_local_classes():
    assert k.__doc__ is None
    assert k.Ellipsoid.__module__ == "kestrune"


def test_function_classes_have_no_constructor():
    with pytest.raises(TypeError, match=r"EllipsoidInfo: No constructor defined!$"):
        k.EllipsoidInfo(1, 2, 3, 0, 0, 0)


def test_import_in_fresh_interpreter(run_python):
    out = run_python("import kestrune; print(kestrune.check_n_threads(1))")
    assert out.stdout.strip() == "1"


def test_none_for_a_bound_class_is_a_type_error_listing_signatures():
    e = k.Ellipsoid(1, 1, 1, 90, 0, 0)
    with pytest.raises(TypeError, match="supported"):
        e.forward(None)
    with pytest.raises(TypeError, match="ellipsoid_info"):
        k.Ellipsoid(None)


def test_point_array_equals_point_list():
    rng = np.random.default_rng(0)
    pts = rng.normal(size=(50, 3))
    e = k.Ellipsoid(10, 5, 2, 30, 20, 10)
    from_array = e.forward(pts)
    from_list = e.forward([p for p in pts])
    from_tuple = e.forward(tuple(tuple(p) for p in pts))
    assert isinstance(from_array, list) and len(from_array) == 50
    np.testing.assert_array_equal(np.array(from_array), np.array(from_list))
    np.testing.assert_array_equal(np.array(from_array), np.array(from_tuple))
    # A non-contiguous view reads the right rows.
    np.testing.assert_array_equal(np.array(e.forward(pts[::2])), np.array(from_list[::2]))
    # Integer arrays convert.
    ints = np.arange(12).reshape(4, 3)
    np.testing.assert_allclose(np.array(e.forward(ints)), ints @ e.matrix().T)


def test_point_list_refuses_strings_and_bad_shapes():
    e = k.Ellipsoid(1, 1, 1, 90, 0, 0)
    with pytest.raises(TypeError):
        e.forward("abc")
    with pytest.raises(ValueError, match=r"^locs .*\(4, 2\)"):
        e.forward(np.zeros((4, 2)))


def test_exception_translation_length_error_is_value_error():
    with pytest.raises(ValueError):
        k.generate_random_sphere(-3)
