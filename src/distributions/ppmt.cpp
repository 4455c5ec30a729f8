// The multivariate transform's construction and application. Each step maps
// every column through the knots of its own normal scores, read straight
// between them one way forward and the other way backward: no fit, so a step
// costs a sort per column and a few passes over the data, its maps are exact
// inverses, and nothing in them is decided by rounding. (The SVD rotation of
// data that are already white is: its axes turn by a change in the data's
// last bits divided by the small gaps between the singular values, so over
// tens of steps two builds from data that differ in their last bits part.)
// Only the rotation depends on the step's seed. Columns are rotated and mapped
// concurrently, each writing its own column, and an error of a worker reaches
// the caller after the loop.
#include "distributions/ppmt.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/checks.hpp"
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

// Targets and their probabilities for n values and at most B knots. The
// targets run from the normal score of probability 0.5/n to that of
// 1 - 0.5/n, evenly spaced in the probability of N(0, 2^2): dense in the body,
// where the columns bend, and still a few knots far out in the tails, which
// even spacing in the probability of N(0, 1) would leave with one knot each.
// Knots closer than kRowsPerGap rows' worth of probability to the last one
// kept, counted from each end inwards, are left out: a gap of a row or two is
// as narrow as the data's spacing happens to be there, and a map that steep
// would carry a change in the data's last bits (or a value just beyond the
// data) on from step to step, multiplied each time.
constexpr double kRowsPerGap = 5.0;

void gaussian_knots(std::size_t n, std::size_t bins, std::vector<double>& target, std::vector<double>& probability) {
  constexpr double kWidth = 2.0;
  const double p_end = 0.5 / static_cast<double>(n);
  const double z_end = -normal_quantile(p_end);
  const double q_lo = normal_cdf(-z_end / kWidth), q_hi = normal_cdf(z_end / kWidth);
  const auto knot = [&](std::size_t k) {
    if (k == 0) return -z_end;
    if (k == bins - 1) return z_end;
    return kWidth * normal_quantile(q_lo + (q_hi - q_lo) * static_cast<double>(k) / static_cast<double>(bins - 1));
  };
  // The knots are symmetric about 0: the lower half is chosen, the upper half
  // mirrors it.
  const double gap = kRowsPerGap / static_cast<double>(n);
  std::vector<double> lower{-z_end};
  std::vector<double> lower_probability{p_end};
  for (std::size_t k = 1; 2 * k < bins - 1; ++k) {
    const double t = knot(k);
    const double p = normal_cdf(t);
    if (p - lower_probability.back() >= gap) {
      lower.push_back(t);
      lower_probability.push_back(p);
    }
  }
  // The middle: the centre knot of an odd count, kept if far enough from the
  // last below it; two inner knots too close to their mirror images go.
  const bool centre = bins % 2 == 1 && 0.5 - lower_probability.back() >= gap;
  while (!centre && lower.size() > 1 && 1.0 - 2.0 * lower_probability.back() < gap) {
    lower.pop_back();
    lower_probability.pop_back();
  }
  target = lower;
  probability = lower_probability;
  if (centre) {
    target.push_back(0.0);
    probability.push_back(0.5);
  }
  for (std::size_t k = lower.size(); k-- > 0;) {
    target.push_back(-lower[k]);
    probability.push_back(1.0 - lower_probability[k]);
  }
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

// Population mean and standard deviation of n values, each term divided
// before it is added, in order; then the values standardised by them, in
// place. The sums run over the values divided by a power of two near their
// largest magnitude, so that squares neither overflow nor vanish: data of
// magnitude 1e300 or 1e-300 are standardised as data of magnitude 1 are.
// Division by a power of two is exact, so where nothing overflows or vanishes
// the moments are those of the plain sums, bit for bit.
void standardize(double* values, Eigen::Index n, double& mean, double& std_dev) {
  const double count = static_cast<double>(n);
  double largest = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) largest = std::max(largest, std::abs(values[i]));
  const double scale = largest > 0.0 ? std::ldexp(1.0, std::ilogb(largest)) : 1.0;
  double m = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) m += values[i] / scale / count;
  double var = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    const double deviation = values[i] / scale - m;
    var += deviation * deviation / count;
  }
  mean = m * scale;
  std_dev = std::sqrt(var) * scale;
  for (Eigen::Index i = 0; i < n; ++i) values[i] = (values[i] - mean) / std_dev;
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

// Entry j of a standardised row z (z(i) its i-th value) rotated: the sum over
// i of rotation(i, j) z(i), in that order. Written out rather than left to
// Eigen, so that the construction, which rotates a column at a time, and
// forward, which rotates a row at a time, add the same terms in the same
// order and agree to the last bit.
template <class Row>
double rotated(const Eigen::MatrixXd& rotation, Eigen::Index j, Row&& z) {
  double sum = 0.0;
  for (Eigen::Index i = 0; i < rotation.rows(); ++i) sum += rotation(i, j) * z(i);
  return sum;
}

// The SVD leaves the sign of each singular vector open, and the column
// pivoting before it decides them by rounding when the columns' norms are
// equal (standardised columns): each axis of the rotation is turned so that
// its largest entry (the first of equal ones) is positive, the rows of its
// inverse alike, so that a change in the data's last bits cannot flip an axis.
void orient_axes(Eigen::MatrixXd& rotation, Eigen::MatrixXd& inverse) {
  for (Eigen::Index i = 0; i < rotation.cols(); ++i) {
    Eigen::Index largest = 0;
    rotation.col(i).cwiseAbs().maxCoeff(&largest);
    if (rotation(largest, i) < 0.0) {
      rotation.col(i) *= -1.0;
      inverse.row(i) *= -1.0;
    }
  }
}

}  // namespace

void PPMT::Step::rotate_in_place(Eigen::VectorXd& x, Eigen::VectorXd& y) const {
  const Eigen::Index d = dimension();
  for (Eigen::Index j = 0; j < d; ++j) x[j] = (x[j] - input_mean[j]) / input_std[j];
  for (Eigen::Index j = 0; j < d; ++j) y[j] = rotated(rotation, j, [&x](Eigen::Index i) { return x[i]; });
  x.swap(y);
}

void PPMT::Step::map_in_place(Eigen::VectorXd& x) const {
  const Eigen::Index d = dimension();
  for (Eigen::Index j = 0; j < d; ++j) x[j] = (isomorphisms[j].forward(x[j]) - output_mean[j]) / output_std[j];
}

void PPMT::Step::forward_in_place(Eigen::VectorXd& x, Eigen::VectorXd& y) const {
  rotate_in_place(x, y);
  map_in_place(x);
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

Eigen::MatrixXd build_step(PPMT::Step& step, const Eigen::MatrixXd& X, double p, int n_threads, int seed,
                           double min_v, double max_v, double extrapolation_tol, int n_bins) {
  const Eigen::Index n = X.rows();
  const Eigen::Index d = X.cols();
  const int threads = check_n_threads(n_threads);
  RNG engine = make_engine(seed);

  // A step passes through one parallel region, over the columns, where the
  // sorting is: on a busy machine every region waits for its slowest thread,
  // which costs more than the few passes of standardising the columns.
  Eigen::MatrixXd Z = X;
  step.input_mean.resize(d);
  step.input_std.resize(d);
  for (Eigen::Index j = 0; j < d; ++j) standardize(Z.col(j).data(), n, step.input_mean[j], step.input_std[j]);

  // The first step passes p = -1, below any draw: the SVD rotation.
  const double u = uniform01(engine);
  if (p < u) {
    auto rotations = compute_optimum_rotation(Z, false);
    step.rotation = std::move(std::get<0>(rotations));
    step.inverse_rotation = std::move(std::get<1>(rotations));
    orient_axes(step.rotation, step.inverse_rotation);
  } else {
    step.rotation = create_random_rotation(static_cast<int>(d), min_v, max_v, engine);
    step.inverse_rotation = step.rotation.transpose();
  }

  // The same knots for every column: their targets run from the normal score
  // of a column's smallest value to that of its largest (probabilities 0.5/n
  // and 1 - 0.5/n), so that the map covers the whole column and its tails
  // come back Gaussian, and the sources are the column's quantiles at the
  // targets' probabilities, its extremes at the ends.
  const std::size_t bins = static_cast<std::size_t>(n_bins);
  std::vector<double> target, probability;
  gaussian_knots(static_cast<std::size_t>(n), bins, target, probability);

  // Each column is rotated and mapped as forward rotates and maps it, so that
  // the step's output is forward of its input bit for bit: every row of the
  // data lies inside the knots it was built from at every later step, where
  // backward inverts forward, rather than a rounding beyond them, where a
  // steep end would carry the difference on from step to step.
  Eigen::MatrixXd Y(n, d);
  const int column_threads = static_cast<int>(std::min<Eigen::Index>(d, threads));
  step.isomorphisms.assign(static_cast<std::size_t>(d), Isomorphism());
  step.output_mean.resize(d);
  step.output_std.resize(d);
  // The SVD rotation scales each axis by the inverse of its singular value.
  // Where the data's columns are linearly dependent, the last singular value
  // is what rounding left of zero, and its axis would carry rounding noise,
  // scaled up to the spread of data, into a map: an axis scaled 1e12 times
  // more than the least scaled one is refused (its singular value keeps at
  // most four of a double's sixteen digits). A random rotation scales every
  // axis by 1.
  const Eigen::VectorXd scale = step.rotation.colwise().norm();
  const double least_scale = scale.minCoeff();
  parallel_for(d, column_threads, [&](std::int64_t j) {
    const std::string dimension = "dimension " + std::to_string(j + 1) + "/" + std::to_string(d);
    print_err(Flush::no, "optimizing isomorphism for ", dimension);
    double* column = Y.col(j).data();
    for (Eigen::Index r = 0; r < n; ++r)
      column[r] = rotated(step.rotation, j, [&Z, r](Eigen::Index i) { return Z(r, i); });
    std::vector<double> sorted(column, column + n);
    std::sort(sorted.begin(), sorted.end());
    if (sorted.front() == sorted.back() || !(scale[j] <= 1e12 * least_scale))
      throw std::invalid_argument(dimension + ": the data's columns are linearly dependent (after the rotation "
                                  "this column holds only what rounding left of them)");
    // Quantiles at rising probabilities never fall, but the rounding of an
    // interpolation may overshoot the next value by a unit in the last place.
    std::vector<double> source(target.size());
    for (std::size_t k = 0; k < source.size(); ++k) {
      source[k] = empirical_quantile(sorted, probability[k]);
      if (k > 0) source[k] = std::max(source[k], source[k - 1]);
    }
    Isomorphism iso = knot_isomorphism(source, target, extrapolation_tol);
    for (Eigen::Index i = 0; i < n; ++i) column[i] = iso.forward(column[i]);
    standardize(column, n, step.output_mean[j], step.output_std[j]);
    step.isomorphisms[j] = std::move(iso);
  });
  return Y;
}

PPMT::PPMT(const Eigen::MatrixXd& data, int n_steps, double prob_random_rotation, int n_threads, int seed,
           double min_v, double max_v, double extrapolation_tol, int n_bins) {
  const Eigen::Index n = data.rows(), d = data.cols();
  // 0 steps is the identity.
  require_not_negative(n_steps, "n_steps");
  if (!(prob_random_rotation >= 0.0 && prob_random_rotation <= 1.0))
    throw std::invalid_argument("prob_random_rotation must lie in [0, 1], got " + number_text(prob_random_rotation));
  require_finite_setting(min_v, "min_v");
  require_finite_setting(max_v, "max_v");
  if (min_v > max_v)
    throw std::invalid_argument("min_v must not exceed max_v, got min_v " + number_text(min_v) + " and max_v " +
                                number_text(max_v));
  require_count_at_least(n_bins, 2, "n_bins");
  if (!(extrapolation_tol >= 0.0))
    throw std::invalid_argument("extrapolation_tol must be at least 0, got " + std::to_string(extrapolation_tol));
  if (n < 2) throw std::invalid_argument("PPMT needs at least 2 rows, got " + shape_text(n, d));
  if (d < 1) throw std::invalid_argument("PPMT needs at least one column, got " + shape_text(n, d));
  if (n < d)
    throw std::invalid_argument("PPMT needs at least as many rows as columns, got " + shape_text(n, d));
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
      X = build_step(*step, X, i == 0 ? -1.0 : prob_random_rotation, threads, step_seed, min_v, max_v,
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
