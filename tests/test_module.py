import ctypes
import os

import numpy as np
import pytest

import kestrune as k


def hardware():
    return max(1, os.cpu_count() or 1)


def thread_rule(request_, h):
    """The thread-count rule in closed form: 0 means every hardware thread, a
    positive request is capped at the hardware count, a negative one leaves
    that many threads free, and at least one thread always runs."""
    if request_ == 0:
        return h
    return min(request_, h) if request_ > 0 else max(1, h + request_)


# Requests as functions of the hardware count h, so that every branch and
# both ends of each are reached on any machine.
REQUESTS = {
    "zero": lambda h: 0,
    "one": lambda h: 1,
    "two": lambda h: 2,
    "all": lambda h: h,
    "one more than all": lambda h: h + 1,
    "huge": lambda h: 10**6,
    "all but one": lambda h: -1,
    "all but two": lambda h: -2,
    "one left": lambda h: 1 - h,
    "none left": lambda h: -h,
    "fewer than none left": lambda h: -h - 1,
    "very negative": lambda h: -10**6,
}


@pytest.mark.parametrize("name", REQUESTS)
def test_thread_count_rule(name):
    h = hardware()
    request_ = REQUESTS[name](h)
    assert k.check_n_threads(request_) == thread_rule(request_, h)
    assert k.check_n_threads(n_threads=request_) == thread_rule(request_, h)


def test_thread_count_default_is_every_hardware_thread():
    assert k.check_n_threads() == hardware()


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
    h = hardware()
    if name is None:
        request_, call = 0, lambda: k.set_fft_n_threads()
    else:
        request_ = REQUESTS[name](h)
        call = lambda: k.set_fft_n_threads(n_threads=request_)
    want = thread_rule(request_, h)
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
    with pytest.raises(TypeError):
        e.forward(np.zeros((4, 2)))


def test_exception_translation_length_error_is_value_error():
    with pytest.raises(ValueError):
        k.generate_random_sphere(-3)
