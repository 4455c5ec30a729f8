// FFT arrays and transforms over FFTW3's double-precision interface. A plan
// FFTW cannot make is reported as std::runtime_error, never executed, and
// leaves the output as it was; a transform of zero points plans nothing.
#include "simulation/fft.hpp"

#include <climits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace kestrune::fft {

namespace {

struct Shape {
  std::int64_t dim0, dim1, dim2;

  std::string text() const {
    return "(" + std::to_string(dim0) + ", " + std::to_string(dim1) + ", " + std::to_string(dim2) + ")";
  }
};

[[noreturn]] void cannot_plan(const Shape& shape) {
  throw std::runtime_error("FFTW cannot plan a transform of extents " + shape.text());
}

// FFTW takes extents as ints; one it cannot take is reported like a plan it
// cannot create.
void require_plannable(const Shape& shape) {
  for (std::int64_t e : {shape.dim0, shape.dim1, shape.dim2})
    if (e < 0 || e > INT_MAX) cannot_plan(shape);
}

std::int64_t extents_above_one(std::int64_t dim0, std::int64_t dim1, std::int64_t dim2) {
  return (dim0 > 1) + (dim1 > 1) + (dim2 > 1);
}

std::int64_t wrap(std::int64_t index, std::int64_t extent) { return index < 0 ? (index + extent) % extent : index; }

struct FftwFree {
  void operator()(fftw_complex* p) const { fftw_free(p); }
};
using ComplexBuffer = std::unique_ptr<fftw_complex[], FftwFree>;

ComplexBuffer allocate_complex(std::int64_t n) {
  auto* p = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(n)));
  if (p == nullptr) throw std::bad_alloc();
  return ComplexBuffer(p);
}

// Below this many real values a transform runs on one thread: there the
// threads' start-up costs about as much as the work, and far more on a busy
// machine.
constexpr std::int64_t kThreadedMinValues = std::int64_t{1} << 18;

// Below this many values (32 MB) a batch runs on one thread. A batch forks
// its threads and joins them once, and on a busy machine the join waits until
// every thread has had a core: the variogram map of 63^3 cells, batches of
// 0.8 to 2.7 million values and a few milliseconds each, was no faster on
// eight threads than on one at a load of 20 on 8 cores, and its first call
// 20 to 60 ms slower.
constexpr std::int64_t kThreadedBatchMinValues = std::int64_t{1} << 22;

// The threads a transform of `values` values is planned with: the planner
// count, or one where threads would only slow it down. Besides transforms
// below `min_values`, that is a real transform whose halved (last) extent is
// odd and above 1: FFTW's estimated plans for it loop over the rows on one
// thread and spread each row's short transform over the threads, waking them
// once per row, which made them 20 to 100 times slower than one thread (FFTW
// 3.3.10); with an even halved extent the threads split the rows and gain 3
// to 4 times on 8 cores.
int planning_threads(std::int64_t values, std::int64_t min_values, std::int64_t halved_extent, int planner) {
  if (planner <= 1 || values < min_values) return 1;
  if (halved_extent > 1 && halved_extent % 2 == 1) return 1;
  return planner;
}

// Plans under the FFT mutex unless the caller already holds it, executes
// outside it and destroys the plan under it again. The planner count is
// lowered for this plan alone when planning_threads says so and set back
// before the mutex is released, so that it keeps the value last set. Returns
// false, having executed nothing, when FFTW cannot make the plan.
template <typename MakePlan>
bool run_once(MakePlan make_plan, const FftLock* held, std::int64_t values, std::int64_t min_values,
              std::int64_t halved_extent) {
  fftw_plan plan;
  {
    std::unique_lock<std::mutex> lock(fft_mutex(), std::defer_lock);
    if (held == nullptr) lock.lock();
    const int planner = fft_n_threads_locked();
    const int threads = planning_threads(values, min_values, halved_extent, planner);
    if (threads != planner) fftw_plan_with_nthreads(threads);
    plan = make_plan();
    if (threads != planner) fftw_plan_with_nthreads(planner);
  }
  if (plan == nullptr) return false;
  fftw_execute(plan);
  std::unique_lock<std::mutex> lock(fft_mutex(), std::defer_lock);
  if (held == nullptr) lock.lock();
  fftw_destroy_plan(plan);
  return true;
}

// Complex-to-real inverse over the first `rank` extents of shape.
void inverse(double* output, complex_array& spectrum, std::int64_t rank, Shape shape, const FftLock* held) {
  if (rank < 1 || rank > 3) return;
  if (rank < 3) shape.dim2 = 1;
  if (rank < 2) shape.dim1 = 1;
  require_plannable(shape);
  const std::int64_t last = rank == 1 ? shape.dim0 : rank == 2 ? shape.dim1 : shape.dim2;
  const std::int64_t points = shape.dim0 * shape.dim1 * shape.dim2;
  if (points == 0) return;
  const std::int64_t needed = points / last * (last / 2 + 1);
  if (spectrum.size() < needed)
    throw std::invalid_argument("the spectrum holds " + std::to_string(spectrum.size()) +
                                " values but the inverse transform of extents " + shape.text() + " reads " +
                                std::to_string(needed));
  const int n0 = static_cast<int>(shape.dim0), n1 = static_cast<int>(shape.dim1),
            n2 = static_cast<int>(shape.dim2);
  fftw_complex* in = spectrum.data;
  const bool ran = run_once(
      [&] {
        if (rank == 1) return fftw_plan_dft_c2r_1d(n0, in, output, PLANNER_FLAGS);
        if (rank == 2) return fftw_plan_dft_c2r_2d(n0, n1, in, output, PLANNER_FLAGS);
        return fftw_plan_dft_c2r_3d(n0, n1, n2, in, output, PLANNER_FLAGS);
      },
      held, points, kThreadedMinValues, last);
  if (!ran) cannot_plan(shape);
}

void forward(complex_array& target, const double* input, const Shape& shape, const FftLock* held) {
  require_plannable(shape);
  const std::int64_t half = shape.dim2 == 0 ? 0 : shape.dim2 / 2 + 1;
  const std::int64_t m = shape.dim0 * shape.dim1 * half;
  ComplexBuffer buffer;
  if (m > 0) {
    buffer = allocate_complex(m);
    // Out-of-place real-to-complex transforms preserve their input (FFTW's
    // default for this kind), so the const_cast writes nothing.
    double* in = const_cast<double*>(input);
    fftw_complex* out = buffer.get();
    const int n0 = static_cast<int>(shape.dim0), n1 = static_cast<int>(shape.dim1),
              n2 = static_cast<int>(shape.dim2);
    const bool ran = run_once([&] { return fftw_plan_dft_r2c_3d(n0, n1, n2, in, out, PLANNER_FLAGS); }, held,
                              shape.dim0 * shape.dim1 * shape.dim2, kThreadedMinValues, shape.dim2);
    if (!ran) cannot_plan(shape);
  }
  if (target.data != nullptr) fftw_free(target.data);
  target.data = buffer.release();
  target.rank = 3;
  target.n_values = m;
  target.dim0 = shape.dim0;
  target.dim1 = shape.dim1;
  target.dim2 = half;
}

// FFTW's loops of a batch, the strides of its input and output in complex
// values times `in` and `out` (2 where FFTW counts them in doubles).
std::vector<fftw_iodim64> batch_loops(const std::vector<Loop>& loops, std::int64_t in, std::int64_t out) {
  std::vector<fftw_iodim64> dims;
  dims.reserve(loops.size());
  for (const Loop& loop : loops) dims.push_back({loop.count, loop.stride * in, loop.stride * out});
  return dims;
}

// The transforms a batch runs, 0 when a count is not positive.
std::int64_t batch_size(std::int64_t n, const std::vector<Loop>& loops) {
  std::int64_t size = n > 0 ? 1 : 0;
  for (const Loop& loop : loops) size *= loop.count > 0 ? loop.count : 0;
  return size;
}

[[noreturn]] void cannot_plan_batch(std::int64_t n, std::int64_t transforms) {
  throw std::runtime_error("FFTW cannot plan a batch of " + std::to_string(transforms) +
                           " transforms of extent " + std::to_string(n));
}

}  // namespace

array::array(std::vector<double> values, std::int64_t dim0, std::int64_t dim1, std::int64_t dim2)
    : dim0(dim0),
      dim1(dim1),
      dim2(dim2),
      rank(extents_above_one(dim0, dim1, dim2)),
      size(dim0 * dim1 * dim2),
      data(nullptr),
      storage(std::move(values)) {
  if (static_cast<std::int64_t>(storage.size()) != size)
    throw std::invalid_argument("values holds " + std::to_string(storage.size()) + " values but extents " +
                                Shape{dim0, dim1, dim2}.text() + " need " + std::to_string(size));
  data = storage.data();
}

array::array(double* buffer, std::int64_t dim0, std::int64_t dim1, std::int64_t dim2)
    : dim0(dim0),
      dim1(dim1),
      dim2(dim2),
      rank(extents_above_one(dim0, dim1, dim2)),
      size(dim0 * dim1 * dim2),
      data(buffer) {}

array::array(std::int64_t dim0, std::int64_t dim1, std::int64_t dim2, double value)
    : dim0(dim0),
      dim1(dim1),
      dim2(dim2),
      rank(3),
      size(dim0 * dim1 * dim2),
      data(nullptr),
      storage(static_cast<std::size_t>(size), value) {
  data = storage.data();
}

array::array(std::int64_t n, double value)
    : dim0(n), dim1(1), dim2(1), rank(1), size(n), data(nullptr), storage(static_cast<std::size_t>(n), value) {
  data = storage.data();
}

double& array::at(std::int64_t i, std::int64_t j, std::int64_t k) {
  return data[(wrap(i, dim0) * dim1 + wrap(j, dim1)) * dim2 + wrap(k, dim2)];
}

double& array::at(std::int64_t i) { return data[wrap(i, dim0)]; }

void array::backward_from(complex_array& spectrum) { inverse(data, spectrum, rank, {dim0, dim1, dim2}, nullptr); }

void array::backward_from(complex_array& spectrum, const FftLock& held) {
  inverse(data, spectrum, rank, {dim0, dim1, dim2}, &held);
}

complex_array::complex_array() : n_values(0), rank(1), dim0(1), dim1(1), dim2(1), data(nullptr) {}

complex_array::complex_array(std::int64_t n) : n_values(n), rank(1), dim0(n), dim1(1), dim2(1), data(nullptr) {
  if (n < 0) throw std::length_error("a complex array cannot hold " + std::to_string(n) + " values");
  if (n > 0) data = allocate_complex(n).release();
}

complex_array::~complex_array() {
  if (data != nullptr) fftw_free(data);
}

fftw_complex& complex_array::at(std::int64_t i, std::int64_t j, std::int64_t k) {
  return data[(wrap(i, dim0) * dim1 + wrap(j, dim1)) * dim2 + wrap(k, dim2)];
}

fftw_complex& complex_array::at(std::int64_t i) { return data[wrap(i, dim0)]; }

void complex_array::from_real(const double* input, std::int64_t dim0, std::int64_t dim1, std::int64_t dim2) {
  forward(*this, input, {dim0, dim1, dim2}, nullptr);
}

void complex_array::from_real(const double* input, std::int64_t dim0, std::int64_t dim1, std::int64_t dim2,
                              const FftLock& held) {
  forward(*this, input, {dim0, dim1, dim2}, &held);
}

void backward_3d(double* output, complex_array& spectrum, std::int64_t dim0, std::int64_t dim1,
                 std::int64_t dim2) {
  inverse(output, spectrum, 3, {dim0, dim1, dim2}, nullptr);
}

void backward_3d(double* output, complex_array& spectrum, std::int64_t dim0, std::int64_t dim1, std::int64_t dim2,
                 const FftLock& held) {
  inverse(output, spectrum, 3, {dim0, dim1, dim2}, &held);
}

void transform_lines(fftw_complex* data, std::int64_t n, std::int64_t stride, const std::vector<Loop>& loops,
                     int sign) {
  const std::int64_t transforms = batch_size(n, loops);
  if (transforms == 0) return;
  const fftw_iodim64 line{n, stride, stride};
  const std::vector<fftw_iodim64> dims = batch_loops(loops, 1, 1);
  const int rank = static_cast<int>(dims.size());
  // Threads split the lines among them: the halved-extent rule, which is
  // about FFTW's multi-dimensional real plans, does not apply.
  const bool ran = run_once(
      [&] { return fftw_plan_guru64_dft(1, &line, rank, dims.data(), data, data, sign, PLANNER_FLAGS); }, nullptr,
      2 * n * transforms, kThreadedBatchMinValues, 0);
  if (!ran) cannot_plan_batch(n, transforms);
}

void transform_rows(fftw_complex* data, std::int64_t n, const std::vector<Loop>& loops, int sign) {
  const std::int64_t transforms = batch_size(n, loops);
  if (transforms == 0) return;
  auto* real = reinterpret_cast<double*>(data);
  const fftw_iodim64 row{n, 1, 1};
  const bool forward = sign == FFTW_FORWARD;
  // A row's stride counts doubles on its real side.
  const std::vector<fftw_iodim64> dims = forward ? batch_loops(loops, 2, 1) : batch_loops(loops, 1, 2);
  const int rank = static_cast<int>(dims.size());
  // Threads split the rows among them, whatever the parity of their halved
  // extent: only the size rule applies.
  const bool ran = run_once(
      [&] {
        return forward ? fftw_plan_guru64_dft_r2c(1, &row, rank, dims.data(), real, data, PLANNER_FLAGS)
                       : fftw_plan_guru64_dft_c2r(1, &row, rank, dims.data(), data, real, PLANNER_FLAGS);
      },
      nullptr, n * transforms, kThreadedBatchMinValues, 0);
  if (!ran) cannot_plan_batch(n, transforms);
}

}  // namespace kestrune::fft
