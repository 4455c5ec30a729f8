// The multivariate transform's construction and application. Inside a step the
// fits share the settings' seed; only the rotation depends on the step's seed,
// and the knots are the columns' own quantiles and normal scores. Columns are
// fitted concurrently, each fit on one solver thread (as every fit inside a
// parallel region), so that a seed gives one transform; a step's mutex
// serialises the write-back of a mapped column, and an error of a worker
// reaches the caller after the loop.
#include "distributions/ppmt.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/console.hpp"
#include "core/parallel.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "distributions/rotations.hpp"

namespace kestrune {

namespace {

// The standard normal distribution function and its inverse. The quantile
// starts from Acklam's rational approximation (relative error 1.2e-9) and
// takes one Halley step on the distribution function, which brings it to
// rounding.
double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

double normal_quantile(double p) {
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                             1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                             6.680131188771972e+01,  -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                             -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static const double e[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                             3.754408661907416e+00};
  const double low = 0.02425;
  double x;
  if (p < low) {
    const double q = std::sqrt(-2.0 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((e[0] * q + e[1]) * q + e[2]) * q + e[3]) * q + 1.0);
  } else if (p <= 1.0 - low) {
    const double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
  } else {
    const double q = std::sqrt(-2.0 * std::log(1.0 - p));
    x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((e[0] * q + e[1]) * q + e[2]) * q + e[3]) * q + 1.0);
  }
  const double error = normal_cdf(x) - p;
  const double u = error * std::sqrt(2.0 * 3.14159265358979323846) * std::exp(0.5 * x * x);
  return x - u / (1.0 + 0.5 * x * u);
}

// Targets and their probabilities for n values and B knots. The targets run
// from the normal score of probability 0.5/n to that of 1 - 0.5/n, evenly
// spaced in the probability of N(0, 2^2): dense in the body, where the
// columns bend, and still a few knots far out in the tails, which even
// spacing in the probability of N(0, 1) would leave with one knot each.
void gaussian_knots(std::size_t n, std::size_t bins, std::vector<double>& target, std::vector<double>& probability) {
  constexpr double kWidth = 2.0;
  const double p_end = 0.5 / static_cast<double>(n);
  const double z_end = -normal_quantile(p_end);
  const double q_lo = normal_cdf(-z_end / kWidth), q_hi = normal_cdf(z_end / kWidth);
  target.resize(bins);
  probability.resize(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    const double q = q_lo + (q_hi - q_lo) * static_cast<double>(k) / static_cast<double>(bins - 1);
    target[k] = kWidth * normal_quantile(q);
    probability[k] = normal_cdf(target[k]);
  }
  target.front() = -z_end;
  target.back() = z_end;
  probability.front() = p_end;
  probability.back() = 1.0 - p_end;
}

// The quantile of sorted values at probability p, the i-th value (from 0)
// taken at probability (i + 0.5) / n and straight lines between: the
// smallest value at 0.5/n, the largest at 1 - 0.5/n.
double empirical_quantile(const std::vector<double>& sorted, double p) {
  const double n = static_cast<double>(sorted.size());
  const double position = std::clamp(p * n - 0.5, 0.0, n - 1.0);
  const std::size_t i = static_cast<std::size_t>(position);
  if (i + 1 >= sorted.size()) return sorted.back();
  const double w = position - static_cast<double>(i);
  return sorted[i] + w * (sorted[i + 1] - sorted[i]);
}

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
                           double max_v, double extrapolation_tol, int n_bins) {
  const Eigen::Index n = X.rows();
  const Eigen::Index d = X.cols();
  const int threads = check_n_threads(n_threads);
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

  // The same knots for every column: their targets run from the normal score
  // of a column's smallest value to that of its largest (probabilities 0.5/n
  // and 1 - 0.5/n), so that the fit covers the whole column and its tails
  // come back Gaussian, and the sources are the column's quantiles at the
  // targets' probabilities, its extremes at the ends.
  const std::size_t bins = static_cast<std::size_t>(n_bins);
  std::vector<double> target, probability;
  gaussian_knots(static_cast<std::size_t>(n), bins, target, probability);

  step.isomorphisms.assign(static_cast<std::size_t>(d), Isomorphism());
  const int column_threads = static_cast<int>(std::min<Eigen::Index>(d, threads));
  std::mutex mutex;
  parallel_for(d, column_threads, [&](std::int64_t j) {
    const std::string dimension = "dimension " + std::to_string(j + 1) + "/" + std::to_string(d);
    print_err(Flush::no, "optimizing isomorphism for ", dimension);
    std::vector<double> v(Y.col(j).data(), Y.col(j).data() + n);
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> source(bins);
    for (std::size_t k = 0; k < bins; ++k) source[k] = empirical_quantile(sorted, probability[k]);

    Isomorphism iso;
    try {
      iso = optimize_isomorphism(source, target, iso_params);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(dimension + ": " + e.what());
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(dimension + ": " + e.what());
    }
    tabulate_rising(iso, source);
    continue_beyond_knots(iso, source, target, extrapolation_tol);
    {
      std::lock_guard<std::mutex> lock(mutex);
      const std::vector<double> mapped = iso.forward(v, column_threads);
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
  if (!(extrapolation_tol >= 0.0))
    throw std::invalid_argument("extrapolation_tol must be at least 0, got " + std::to_string(extrapolation_tol));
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
  for (int i = 0; i < n_steps; ++i) {
    print_err(Flush::no, "Step ", i);
    auto step = std::make_shared<Step>();
    const int step_seed = draw_seed(master);
    try {
      X = build_step(*step, X, i == 0 ? -1.0 : prob_random_rotation, iso_params, threads, step_seed, min_v, max_v,
                     extrapolation_tol, n_bins);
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
