// The multivariate transform's construction and application. Inside a step the
// seeds are fixed (121515 for the tables, the settings' seed for every fit);
// only the rotation depends on the step's seed. The Gaussian reference table
// is the same in every step, so the construction draws it once. Columns are
// fitted concurrently, each fit on one solver thread (as every fit inside a
// parallel region), so that a seed gives one transform; a step's mutex
// serialises the write-back of a mapped column, and an error of a worker
// reaches the caller after the loop.
#include "distributions/ppmt.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/console.hpp"
#include "core/parallel.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "distributions/distribution.hpp"
#include "distributions/rotations.hpp"

namespace kestrune {

namespace {

constexpr int kTableSize = 200000;
constexpr int kTableSeed = 121515;

std::string shape_text(Eigen::Index rows, Eigen::Index cols) {
  return std::to_string(rows) + " x " + std::to_string(cols);
}

void require_columns(Eigen::Index cols, Eigen::Index d) {
  if (cols != d)
    throw std::invalid_argument("the transform takes samples of " + std::to_string(d) + " values, got " +
                                std::to_string(cols));
}

// Population mean and standard deviation of every column, each term divided
// before it is added, rows in order.
void column_moments(const Eigen::MatrixXd& X, int n_threads, Eigen::VectorXd& mean, Eigen::VectorXd& std_dev) {
  const Eigen::Index n = X.rows();
  const double count = static_cast<double>(n);
  mean.resize(X.cols());
  std_dev.resize(X.cols());
  parallel_for(X.cols(), n_threads, [&](std::int64_t j) {
    double m = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) m += X(i, j) / count;
    double var = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) var += (X(i, j) - m) * (X(i, j) - m) / count;
    mean[j] = m;
    std_dev[j] = std::sqrt(var);
  });
}

void standardize_rows(Eigen::MatrixXd& X, const Eigen::VectorXd& mean, const Eigen::VectorXd& std_dev,
                      int n_threads) {
  parallel_for(X.rows(), n_threads, [&](std::int64_t i) {
    for (Eigen::Index j = 0; j < X.cols(); ++j) X(i, j) = (X(i, j) - mean[j]) / std_dev[j];
  });
}

// Every row of X through `apply` (a row and a workspace, both of d values).
template <class Apply>
void map_rows(Eigen::MatrixXd& X, int n_threads, Apply&& apply) {
  const Eigen::Index d = X.cols();
  struct Rows {
    Eigen::VectorXd x, y;
  };
  parallel_for(
      X.rows(), n_threads, [d] { return Rows{Eigen::VectorXd(d), Eigen::VectorXd(d)}; },
      [&](Rows& rows, std::int64_t i) {
        rows.x = X.row(i).transpose();
        apply(rows.x, rows.y);
        X.row(i) = rows.x.transpose();
      });
}

}  // namespace

void PPMT::Step::forward_in_place(Eigen::VectorXd& x, Eigen::VectorXd& y) const {
  const Eigen::Index d = dimension();
  for (Eigen::Index j = 0; j < d; ++j) x[j] = (x[j] - input_mean[j]) / input_std[j];
  y.noalias() = rotation.transpose() * x;
  for (Eigen::Index j = 0; j < d; ++j) {
    y[j] = isomorphisms[j].forward(y[j]);
    y[j] = (y[j] - output_mean[j]) / output_std[j];
  }
  x.swap(y);
}

void PPMT::Step::backward_in_place(Eigen::VectorXd& x, Eigen::VectorXd& y) const {
  const Eigen::Index d = dimension();
  for (Eigen::Index j = 0; j < d; ++j) {
    x[j] = output_std[j] * x[j] + output_mean[j];
    x[j] = isomorphisms[j].backward(x[j]);
  }
  y.noalias() = inverse_rotation.transpose() * x;
  for (Eigen::Index j = 0; j < d; ++j) y[j] = input_std[j] * y[j] + input_mean[j];
  x.swap(y);
}

Eigen::VectorXd PPMT::Step::forward(const Eigen::VectorXd& x) const {
  require_columns(x.size(), dimension());
  Eigen::VectorXd out = x, work(x.size());
  forward_in_place(out, work);
  return out;
}

Eigen::VectorXd PPMT::Step::backward(const Eigen::VectorXd& y) const {
  require_columns(y.size(), dimension());
  Eigen::VectorXd out = y, work(y.size());
  backward_in_place(out, work);
  return out;
}

Eigen::MatrixXd PPMT::Step::forward(const Eigen::MatrixXd& X, int n_threads) const {
  require_columns(X.cols(), dimension());
  Eigen::MatrixXd out = X;
  map_rows(out, n_threads, [this](Eigen::VectorXd& x, Eigen::VectorXd& y) { forward_in_place(x, y); });
  return out;
}

Eigen::MatrixXd PPMT::Step::backward(const Eigen::MatrixXd& Y, int n_threads) const {
  require_columns(Y.cols(), dimension());
  Eigen::MatrixXd out = Y;
  map_rows(out, n_threads, [this](Eigen::VectorXd& x, Eigen::VectorXd& y) { backward_in_place(x, y); });
  return out;
}

Eigen::MatrixXd build_step(PPMT::Step& step, const Eigen::MatrixXd& X, double p,
                           const IsomorphismParameters& iso_params, int n_threads, int seed, double min_v,
                           double max_v, double extrapolation_tol, int n_bins, const SampledTable& reference) {
  const Eigen::Index n = X.rows();
  const Eigen::Index d = X.cols();
  const int threads = check_n_threads(n_threads);
  const double tol = extrapolation_tol;
  RNG engine = make_engine(seed);

  column_moments(X, threads, step.input_mean, step.input_std);
  Eigen::MatrixXd Z = X;
  standardize_rows(Z, step.input_mean, step.input_std, threads);

  // The first step passes p = -1, below any draw: the SVD rotation.
  const double u = uniform01(engine);
  if (p < u) {
    auto rotations = compute_optimum_rotation(Z, false);
    step.rotation = std::move(std::get<0>(rotations));
    step.inverse_rotation = std::move(std::get<1>(rotations));
  } else {
    step.rotation = create_random_rotation(static_cast<int>(d), min_v, max_v, engine);
    step.inverse_rotation = step.rotation.transpose();
  }
  Eigen::MatrixXd Y = Z * step.rotation;

  // Target knots: the reference quantiles at (k + 1) / (B + 3), the two ends
  // pushed out by tol times their spread.
  const std::size_t bins = static_cast<std::size_t>(n_bins);
  const double h = 1.0 / (n_bins + 3);
  std::vector<double> target(bins);
  for (std::size_t k = 0; k < bins; ++k) target[k] = reference.value((k + 1) * h);
  {
    const auto [lo, hi] = std::minmax_element(target.begin(), target.end());
    const double t_lo = *lo, t_hi = *hi;
    target.front() = t_lo - (t_hi - t_lo) * tol;
    target.back() = t_hi + (t_hi - t_lo) * tol;
  }
  std::sort(target.begin(), target.end());

  step.isomorphisms.assign(static_cast<std::size_t>(d), Isomorphism());
  const int column_threads = static_cast<int>(std::min<Eigen::Index>(d, threads));
  std::mutex mutex;
  parallel_for(d, column_threads, [&](std::int64_t j) {
    const std::string dimension = "dimension " + std::to_string(j + 1) + "/" + std::to_string(d);
    print_err(Flush::no, "optimizing isomorphism for ", dimension);
    const std::vector<double> v(Y.col(j).data(), Y.col(j).data() + n);
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const double v_lo = *lo, v_hi = *hi;
    const SampledTable table = summarize_samples(data_distribution(v, {}), kTableSize, kTableSeed);
    // Source knots: the column's own quantiles inside, its extremes pushed
    // out by tol times its range at the ends.
    std::vector<double> source(bins);
    source.front() = v_lo - (v_hi - v_lo) * tol;
    source.back() = v_hi + (v_hi - v_lo) * tol;
    for (std::size_t k = 1; k + 1 < bins; ++k) source[k] = table.value((k + 1) * h);
    std::sort(source.begin(), source.end());

    Isomorphism iso;
    try {
      iso = optimize_isomorphism(source, target, iso_params);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(dimension + ": " + e.what());
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(dimension + ": " + e.what());
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      const std::vector<double> mapped = project_forward_parallel(iso.forward_proj, v, column_threads);
      for (Eigen::Index i = 0; i < n; ++i) Y(i, j) = mapped[i];
    }
    step.isomorphisms[j] = std::move(iso);
  });

  column_moments(Y, column_threads, step.output_mean, step.output_std);
  for (Eigen::Index j = 0; j < d; ++j) {
    const std::string dimension = "dimension " + std::to_string(j + 1) + "/" + std::to_string(d);
    if (!(std::isfinite(step.output_mean[j]) && std::isfinite(step.output_std[j])))
      throw std::runtime_error(dimension + ": not finite after its isomorphism");
    if (step.output_std[j] == 0.0) throw std::runtime_error(dimension + ": constant after its isomorphism");
  }
  standardize_rows(Y, step.output_mean, step.output_std, column_threads);
  return Y;
}

PPMT::PPMT(const Eigen::MatrixXd& data, int n_steps, double prob_random_rotation,
           const IsomorphismParameters& iso_params, int n_threads, int seed, double min_v, double max_v,
           double extrapolation_tol, int n_bins) {
  const Eigen::Index n = data.rows(), d = data.cols();
  if (n < 2) throw std::invalid_argument("PPMT needs at least 2 rows, got " + shape_text(n, d));
  if (d < 1) throw std::invalid_argument("PPMT needs at least one column, got " + shape_text(n, d));
  if (n < d)
    throw std::invalid_argument("PPMT needs at least as many rows as columns, got " + shape_text(n, d));
  if (n_bins < 2) throw std::invalid_argument("n_bins must be at least 2, got " + std::to_string(n_bins));
  for (Eigen::Index j = 0; j < d; ++j) {
    for (Eigen::Index i = 0; i < n; ++i)
      if (!std::isfinite(data(i, j)))
        throw std::invalid_argument("the data must be finite, got " + std::to_string(data(i, j)) + " at (" +
                                    std::to_string(i) + ", " + std::to_string(j) + ")");
    if (data.col(j).minCoeff() == data.col(j).maxCoeff())
      throw std::invalid_argument("column " + std::to_string(j) + " of the data is constant");
  }

  const int threads = check_n_threads(n_threads);
  RNG master = make_engine(seed);
  Eigen::MatrixXd X = data;
  std::optional<SampledTable> reference;
  if (n_steps > 0) reference.emplace(summarize_samples(gaussian_distribution(0.0, 1.0), kTableSize, kTableSeed));
  for (int i = 0; i < n_steps; ++i) {
    print_err(Flush::no, "Step ", i);
    auto step = std::make_shared<Step>();
    const int step_seed = draw_seed(master);
    try {
      X = build_step(*step, X, i == 0 ? -1.0 : prob_random_rotation, iso_params, threads, step_seed, min_v, max_v,
                     extrapolation_tol, n_bins, *reference);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("step " + std::to_string(i) + ", " + e.what());
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("step " + std::to_string(i) + ", " + e.what());
    }
    steps.push_back(std::move(step));
  }
}

Eigen::MatrixXd PPMT::forward(const Eigen::MatrixXd& data, int n_threads) const {
  Eigen::MatrixXd out = data;
  if (steps.empty()) return out;
  require_columns(data.cols(), steps.front()->dimension());
  map_rows(out, n_threads, [this](Eigen::VectorXd& x, Eigen::VectorXd& y) {
    for (const auto& step : steps) step->forward_in_place(x, y);
  });
  return out;
}

Eigen::MatrixXd PPMT::backward(const Eigen::MatrixXd& data, int n_threads) const {
  Eigen::MatrixXd out = data;
  if (steps.empty()) return out;
  require_columns(data.cols(), steps.front()->dimension());
  map_rows(out, n_threads, [this](Eigen::VectorXd& x, Eigen::VectorXd& y) {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) (*step)->backward_in_place(x, y);
  });
  return out;
}

Eigen::VectorXd PPMT::forward(const Eigen::VectorXd& u) const {
  Eigen::VectorXd out = u;
  if (steps.empty()) return out;
  require_columns(u.size(), steps.front()->dimension());
  Eigen::VectorXd work(u.size());
  for (const auto& step : steps) step->forward_in_place(out, work);
  return out;
}

Eigen::VectorXd PPMT::backward(const Eigen::VectorXd& u) const {
  Eigen::VectorXd out = u;
  if (steps.empty()) return out;
  require_columns(u.size(), steps.front()->dimension());
  Eigen::VectorXd work(u.size());
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) (*step)->backward_in_place(out, work);
  return out;
}

}  // namespace kestrune
