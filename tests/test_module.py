import os
import subprocess
import sys

import numpy as np
import pytest

import kestrune as k


def hardware():
    return max(1, os.cpu_count() or 1)


@pytest.mark.parametrize(
    "request_, expected",
    [
        (0, lambda h: h),
        (1, lambda h: 1),
        (None, lambda h: h),  # the default
        (10**6, lambda h: h),
        (-1, lambda h: max(1, h - 1)),
        (-10**6, lambda h: 1),
    ],
)
def test_thread_count_rule(request_, expected):
    got = k.check_n_threads() if request_ is None else k.check_n_threads(request_)
    assert got == expected(hardware())


def test_thread_count_rule_full_table():
    h = hardware()
    for n in range(-2 * h - 1, 2 * h + 2):
        if n == 0:
            want = h
        elif n > 0:
            want = min(n, h)
        else:
            want = max(1, h + n)
        assert k.check_n_threads(n_threads=n) == want


@pytest.mark.parametrize("bad", [2.0, "2", None])
def test_thread_functions_refuse_non_ints(bad):
    with pytest.raises(TypeError):
        k.check_n_threads(bad)
    with pytest.raises(TypeError):
        k.set_fft_n_threads(bad)


def test_set_fft_n_threads_returns_none():
    assert k.set_fft_n_threads() is None
    assert k.set_fft_n_threads(n_threads=1) is None
    assert k.set_fft_n_threads(-1) is None


def test_module_has_no_docstring_and_local_classes():
    assert k.__doc__ is None
    assert k.Ellipsoid.__module__ == "kestrune"


def test_function_classes_have_no_constructor():
    with pytest.raises(TypeError, match=r"EllipsoidInfo: No constructor defined!$"):
        k.EllipsoidInfo(1, 2, 3, 0, 0, 0)


def test_import_in_fresh_interpreter():
    out = subprocess.run(
        [sys.executable, "-c", "import kestrune; print(kestrune.check_n_threads(1))"],
        capture_output=True, text=True, check=True,
    )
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
