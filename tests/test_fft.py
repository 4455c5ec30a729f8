import ctypes

import numpy as np
import pytest

import kestrune as k
from oracles import box_corners

SpectralData1D = k.fft.SpectralData1D


def signal(n, seed=0):
    return list(np.random.default_rng(seed).normal(size=n))


# --- SpectralData1D -------------------------------------------------------------


@pytest.mark.parametrize("n", [1, 2, 5, 8, 17, 64])
def test_forward_equals_numpy_fft(n):
    x = signal(n, n)
    s = SpectralData1D.forward(x)
    want = np.fft.fft(x)
    real, imag = s.cartesian()
    magnitude, phase = s.polar()
    np.testing.assert_allclose(real, want.real, atol=1e-10)
    np.testing.assert_allclose(imag, want.imag, atol=1e-10)
    np.testing.assert_allclose(magnitude, np.abs(want), atol=1e-10)
    # Compare phases as unit vectors: atan2 of a near-zero imaginary part may
    # land on either side of pi.
    np.testing.assert_allclose(np.exp(1j * np.array(phase)), np.exp(1j * np.angle(want)), atol=1e-8)
    assert len(s) == n


@pytest.mark.parametrize("n", [1, 2, 3, 10, 33, 128])
def test_backward_of_forward_is_the_identity(n):
    x = signal(n, 100 + n)
    np.testing.assert_allclose(SpectralData1D.forward(x).backward(), x, atol=1e-12)


def test_parseval():
    x = np.array(signal(50, 3))
    magnitude, _ = SpectralData1D.forward(list(x)).polar()
    assert np.sum(np.square(magnitude)) / len(x) == pytest.approx(np.sum(x * x), rel=1e-12)


def test_small_spectrum_by_hand():
    s = SpectralData1D.forward([1, 2, 3, 4])
    assert s.cartesian() == ([10, -2, -2, -2], [0, 2, 0, -2])
    magnitude, phase = s.polar()
    assert (magnitude[0], phase[0]) == (10, 0)
    np.testing.assert_allclose(s.backward(), [1, 2, 3, 4])


@pytest.mark.parametrize("n", [4, 5, 0, 1])
def test_shift_puts_zero_frequency_in_the_middle(n):
    s = SpectralData1D(list(range(n)), [0.1 * i for i in range(n)])
    magnitude, phase = s.polar(shift=True)
    np.testing.assert_array_equal(magnitude, np.fft.fftshift(np.arange(n)))
    np.testing.assert_allclose(phase, np.fft.fftshift(0.1 * np.arange(n)))
    real, imag = s.cartesian(shift=True)
    np.testing.assert_allclose(real, np.fft.fftshift(s.cartesian()[0]))
    np.testing.assert_allclose(imag, np.fft.fftshift(s.cartesian()[1]))
    assert s.polar(True)[0] == magnitude  # positional form


def test_polar_constructor_fills_cartesian_form():
    magnitude, phase = [1.0, 2.0, 0.5], [0.0, np.pi / 2, -2.0]
    s = SpectralData1D(magnitude=magnitude, phase=phase)
    real, imag = s.cartesian()
    np.testing.assert_allclose(real, np.cos(phase) * np.array(magnitude))
    np.testing.assert_allclose(imag, np.sin(phase) * np.array(magnitude))
    assert s.polar() == (magnitude, phase)


def test_empty_signal():
    s = SpectralData1D.forward([])
    assert len(s) == 0
    assert s.backward() == []
    assert s.polar(shift=True) == ([], [])
    assert SpectralData1D([], []).backward() == []


def test_filter_frequencies_keeps_the_mean():
    x = signal(9, 4)
    s = SpectralData1D.forward(x)
    only_mean = s.filter_frequencies([0])
    np.testing.assert_allclose(only_mean.backward(), np.full(9, np.mean(x)), atol=1e-12)
    assert len(s.filter_frequencies([])) == 9
    # The original is untouched.
    np.testing.assert_allclose(s.backward(), x, atol=1e-12)


def test_filter_frequencies_matches_a_masked_numpy_inverse():
    x = signal(16, 5)
    kept = [0, 2, 3, 3]  # a repeated index is harmless
    mask = np.zeros(16)
    mask[[0, 2, 3]] = 1
    filtered = SpectralData1D.forward(x).filter_frequencies(frequencies=kept)
    # The real inverse reads frequencies 0 to n/2 and mirrors them.
    want = np.fft.irfft((np.fft.fft(x) * mask)[: 16 // 2 + 1], 16)
    np.testing.assert_allclose(filtered.backward(), want, atol=1e-12)
    # A frequency above n/2 does not change the inverse.
    with_high = SpectralData1D.forward(x).filter_frequencies([0, 2, 3, 12])
    np.testing.assert_allclose(with_high.backward(), want, atol=1e-12)


def moving_average(m, w):
    n = len(m)
    return np.array([np.mean(m[max(0, i - w): min(n - 1, i + w) + 1]) for i in range(n)])


@pytest.mark.parametrize("w", [0, 1, 3, 20])
def test_smoothing_is_a_rescaled_moving_average_keeping_total_magnitude(w):
    s = SpectralData1D.forward(signal(15, 6))
    magnitude, phase = s.polar()
    smooth = s.smooth_frequencies(w)
    got_magnitude, got_phase = smooth.polar()
    average = moving_average(np.array(magnitude), w)
    np.testing.assert_allclose(got_magnitude, average * sum(magnitude) / average.sum(), rtol=1e-12)
    assert sum(got_magnitude) == pytest.approx(sum(magnitude), rel=1e-12)
    assert got_phase == phase
    np.testing.assert_allclose(smooth.cartesian()[0], np.cos(phase) * np.array(got_magnitude), atol=1e-12)
    if w == 0:
        np.testing.assert_allclose(got_magnitude, magnitude, rtol=1e-12)
    if w >= 14:
        np.testing.assert_allclose(got_magnitude, np.full(15, np.mean(magnitude)), rtol=1e-12)


def test_smoothing_all_zero_magnitudes_gives_nan():
    assert all(np.isnan(SpectralData1D([0.0] * 4, [0.0] * 4).smooth_frequencies(1).polar()[0]))


@pytest.mark.parametrize(
    "call, error, match",
    [
        (lambda: SpectralData1D([1.0, 2.0], [0.0]), ValueError, "2 and 1"),
        (lambda: SpectralData1D([1.0], [0.0, 1.0]), ValueError, "1 and 2"),
        (lambda: SpectralData1D.forward([1, 2, 3]).filter_frequencies([3]), IndexError, "3"),
        (lambda: SpectralData1D.forward([1, 2, 3]).filter_frequencies([0, -1]), IndexError, "-1"),
        (lambda: SpectralData1D.forward([]).filter_frequencies([0]), IndexError, "0"),
        (lambda: SpectralData1D.forward([1, 2, 3]).smooth_frequencies(-1), ValueError, "-1"),
        (lambda: SpectralData1D.forward([1.0, "a"]), TypeError, None),
    ],
)
def test_spectrum_errors(call, error, match):
    with pytest.raises(error, match=match):
        call()


def test_spectral_class_lives_in_the_fft_submodule():
    assert SpectralData1D.__module__ == "kestrune.fft"
    assert k.fft.__doc__ is None


# --- project_to_line / project_back_to_source -----------------------------------

X4, D4 = [0, 1, 2, 3], [10, 20, 30, 40]


def test_project_to_line_with_no_window_takes_the_next_sample():
    positions, values = k.fft.project_to_line(X4, D4, 1, 2, 4, 0)
    assert positions == [0, 0.75, 1.5, 2.25]
    assert values == pytest.approx([10, 20, 30, 40], rel=1e-15)  # w d / w of one sample: within an ulp


def test_project_to_line_is_independent_of_input_order():
    positions, values = k.fft.project_to_line(
        x=[3, 0, 2, 1], data=[40, 10, 30, 20], b=1, power_a=2, n_points=4, window_size=1)
    assert positions == [0, 0.75, 1.5, 2.25]
    np.testing.assert_allclose(values, [11.4458, 17.6926, 25.2112, 32.9134], atol=1e-4)


@pytest.mark.parametrize("window_size", [0, 2, 2**31 - 1])
@pytest.mark.parametrize("power_a", [0.5, 2.0])
def test_project_to_line_of_constant_data_is_the_constant(window_size, power_a):
    x = list(np.random.default_rng(7).uniform(-5, 5, size=40))
    positions, values = k.fft.project_to_line(x, [3.25] * 40, 0.7, power_a, 25, window_size)
    assert len(positions) == 25
    np.testing.assert_allclose(values, 3.25, rtol=1e-14)
    np.testing.assert_allclose(np.diff(positions), (max(x) - min(x)) / 25, rtol=1e-9)


def test_project_to_line_edge_cases():
    assert k.fft.project_to_line(X4, D4, 1, 2, 4, -1)[1] == [0, 0, 0, 0]
    assert k.fft.project_to_line(X4, D4, 1, 2, 0, 3) == ([], [])


def test_project_back_to_source_window_ends_at_first_sample_beyond():
    np.testing.assert_allclose(k.fft.project_back_to_source([0.5], X4, D4, 1, 1, 2), [15.9507], atol=1e-4)
    np.testing.assert_allclose(
        k.fft.project_back_to_source(target_x=[0.5], source_x=[0, 1, 3], source_data=[10, 20, 40], dr=1, b=1,
                                     power_a=2),
        [15.0309], atol=1e-4)
    assert k.fft.project_back_to_source([], X4, D4, 1, 1, 2) == []


def window_mean(xs, ds, lo, hi, centre, b, spacing, power_a):
    w = np.exp(-((np.abs(xs[lo:hi + 1] - centre) * b / spacing) ** power_a))
    return np.sum(w * ds[lo:hi + 1]) / w.sum() if w.sum() > 0 else 0.0


def project_to_line_oracle(x, data, b, power_a, n_points, window_size):
    order = np.argsort(x, kind="stable")  # equal positions keep their input order
    xs, ds = x[order], data[order]
    step = (xs[-1] - xs[0]) / n_points
    positions = np.arange(n_points) * step + xs[0]
    values = []
    for e in positions:
        first = np.searchsorted(xs, e)
        lo, hi = max(first - window_size, 0), min(first + window_size, len(xs) - 1)
        values.append(window_mean(xs, ds, lo, hi, e, b, step, power_a))
    return positions, np.array(values)


def project_back_oracle(target_x, x, data, dr, b, power_a):
    order = np.argsort(x, kind="stable")
    xs, ds = x[order], data[order]
    return [window_mean(xs, ds, np.searchsorted(xs, c - dr), min(np.searchsorted(xs, c + dr), len(xs) - 1), c, b,
                        dr, power_a) for c in target_x]


@pytest.mark.parametrize("b, power_a, window_size", [(1.0, 2.0, 0), (0.4, 1.0, 3), (2.5, 0.5, 10)])
def test_projections_match_a_numpy_replica(b, power_a, window_size):
    rng = np.random.default_rng(window_size)
    # Unsorted positions with ties (rounded to 0.1), so that the window is a
    # range of the stably sorted samples, not of the input order.
    x = np.round(rng.uniform(-3.0, 7.0, 120), 1)
    data = rng.normal(size=120)
    positions, values = k.fft.project_to_line(list(x), list(data), b, power_a, 37, window_size)
    want_positions, want_values = project_to_line_oracle(x, data, b, power_a, 37, window_size)
    np.testing.assert_allclose(positions, want_positions, rtol=1e-14)
    np.testing.assert_allclose(values, want_values, rtol=1e-11, atol=1e-14)
    # Targets inside, at, between and beyond the sources; dr below and above the tie spacing.
    targets = np.concatenate([rng.uniform(-5.0, 9.0, 40), x[:5], [-100.0, 100.0]])
    for dr in (0.05, 0.7):
        got = k.fft.project_back_to_source(list(targets), list(x), list(data), dr, b, power_a)
        np.testing.assert_allclose(got, project_back_oracle(targets, x, data, dr, b, power_a), rtol=1e-11,
                                   atol=1e-14)


def test_project_back_of_project_to_line_recovers_a_smooth_signal():
    x = np.sort(np.random.default_rng(11).uniform(0, 10, size=400))
    data = np.sin(x)
    positions, values = k.fft.project_to_line(list(x), list(data), 1.0, 2.0, 200, 1)
    step = positions[1] - positions[0]
    back = k.fft.project_back_to_source(list(x), positions, values, step, 1.0, 2.0)
    # Windows are one-sided at the ends of the line, which stops one step short of max(x).
    inside = (x > positions[0] + 3 * step) & (x < positions[-1] - 3 * step)
    # A window starts at the first sample at or after its centre, so it leans
    # by up to one sample spacing (0.025 on average here) times the slope.
    np.testing.assert_allclose(np.array(back)[inside], data[inside], atol=0.05)


def test_nan_positions_do_not_break_the_sort():
    x = [0.0, float("nan"), 1.0, 2.0, float("nan"), 3.0]
    positions, values = k.fft.project_to_line(x, [1.0] * 6, 1, 2, 4, 1)
    assert len(values) == 4
    back = k.fft.project_back_to_source([0.5, 2.5], x, [1.0] * 6, 1, 1, 2)
    assert len(back) == 2


@pytest.mark.parametrize(
    "call, error, match",
    [
        (lambda: k.fft.project_to_line(X4, D4, 1, 2, -1, 1), ValueError, "n_points"),
        (lambda: k.fft.project_to_line([], [], 1, 2, 4, 1), ValueError, "at least one"),
        (lambda: k.fft.project_to_line([2, 2, 2], [1, 2, 3], 1, 2, 4, 1), ValueError, "more than one position"),
        (lambda: k.fft.project_to_line([5], [1], 1, 2, 4, 1), ValueError, "more than one position"),
        (lambda: k.fft.project_to_line(X4, D4[:3], 1, 2, 4, 1), ValueError, "4 and 3"),
        (lambda: k.fft.project_back_to_source([0.5], X4, D4, 0, 1, 2), ValueError, "dr"),
        (lambda: k.fft.project_back_to_source([0.5], [], [], 1, 1, 2), ValueError, "at least one"),
        (lambda: k.fft.project_back_to_source([0.5], X4, D4[:2], 1, 1, 2), ValueError, "4 and 2"),
        (lambda: k.fft.project_to_line(X4, D4, 1, 2, 4.0, 1), TypeError, None),
    ],
)
def test_projection_errors(call, error, match):
    with pytest.raises(error, match=match):
        call()


# --- FFT threads --------------------------------------------------------------------


@pytest.fixture
def fft_planner_threads():
    """FFTW's planner thread count, read in the very library the module uses (a
    process loads a shared library once); the import-time setting is restored
    afterwards."""
    fftw = ctypes.CDLL("libfftw3_threads.so.3")
    fftw.fftw_planner_nthreads.restype = ctypes.c_int
    yield fftw.fftw_planner_nthreads
    k.set_fft_n_threads()


def variogram_map_of_a_cube(n):
    rng = np.random.default_rng(n)
    points = rng.uniform(0.0, n, (2000, 3))
    return k.compute_variogram([np.zeros(3), np.full(3, float(n))], points, list(rng.normal(size=2000)), n, n, n,
                               2, 4, 1.0)


# Transforms planned on fewer threads than the planner count (small ones, odd
# halved extents) and on all of it.
TRANSFORMS = {
    "small odd spectrum": lambda: SpectralData1D.forward(signal(999, 1)).backward(),
    "large even spectrum": lambda: SpectralData1D.forward(signal(400_000, 2)).backward(),
    "small variogram map": lambda: variogram_map_of_a_cube(5),
    "large variogram map": lambda: variogram_map_of_a_cube(34),
}


@pytest.mark.parametrize("transform", TRANSFORMS.values(), ids=TRANSFORMS.keys())
def test_transforms_leave_the_planner_thread_count_as_set(fft_planner_threads, transform):
    k.set_fft_n_threads(3)
    transform()
    assert fft_planner_threads() == k.check_n_threads(3)


@pytest.mark.parametrize("counts", [(17, 17, 17), (65, 65, 65), (64, 64, 64)], ids=["small", "odd", "even"])
def test_fourier_integral_construction_leaves_its_thread_count(fft_planner_threads, counts):
    cov = k.Covariance.spherical(1.0, k.Ellipsoid(10, 10, 10, 90, 0, 0))
    k.FIM(box_corners((0, 0, 0), (40, 40, 20)), cov, 1, *counts, n_threads=3)
    assert fft_planner_threads() == k.check_n_threads(3)
