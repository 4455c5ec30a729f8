// The variogram-map fit: weights, start values, bounds and blocks of the one
// least-squares set-up, then the fitted block turned into Covariance
// structures. Points that cannot be fitted (non-finite) are left out before
// anything reaches Ceres, and a call that would leave Ceres nothing to fit is
// refused, since Ceres would abort the process or return the start values.
#include "variography/varfit_impl.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/canonical_axes.hpp"
#include "core/checks.hpp"
#include "core/console.hpp"
#include "fit/cov_jet.hpp"
#include "fit/regularization.hpp"
#include "core/threads.hpp"

namespace kestrune {

KESTRUNE_VARFIT_TEMPLATES(template, double)

namespace {

// Points per residual block when no robust loss is used: enough to share
// Ceres' work per block and the model's construction, few enough that a block
// stays in the cache.
constexpr std::size_t kPointsPerBlock = 128;

void require_ranges(double min_r, double max_r, const char* min_name, const char* max_name) {
  // The lag weights and the regularisation divide by the maximum.
  if (!(max_r > 0.0) || !std::isfinite(max_r))
    throw std::invalid_argument(std::string(max_name) + " must be a positive number, got " + std::to_string(max_r));
  if (!(min_r <= max_r))
    throw std::invalid_argument(std::string(min_name) + " must not exceed " + max_name + ", got " +
                                std::to_string(min_r) + " and " + std::to_string(max_r));
}

bool finite(const Vector3d& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

void VarfitSettings::check() const {
  if (n_structures < 1)
    throw std::invalid_argument("n_structures must be 1 or more, got " + std::to_string(n_structures));
  if (!(total_sill > 0.0) || !std::isfinite(total_sill))
    throw std::invalid_argument("total_sill must be a positive number, got " + std::to_string(total_sill));
  require_ranges(min_r1, max_r1, "min_r1", "max_r1");
  require_ranges(min_r2, max_r2, "min_r2", "max_r2");
  require_ranges(min_r3, max_r3, "min_r3", "max_r3");
  // A NaN exponent makes every lag weight NaN, and a NaN threshold leaves
  // every point in (an infinite one does so on purpose).
  require_finite_setting(b, "b");
  require_not_nan(threshold, "threshold");
  require_cauchy_loss(cauchy_loss, cauchy_loss >= 1e-10);
  require_term_weight(regularization_const, "regularization_const");
}

std::vector<Covariance> extract_covariance_from_varmap(const Points& lags, const std::vector<double>& variogram,
                                                       const std::vector<double>& weight, const std::string& cov_kernel,
                                                       const VarfitSettings& p) {
  require_same_length(variogram, lags, "variogram", "lags");
  require_same_length(weight, lags, "weight", "lags");
  p.check();
  const Covariance::Type type = parse_cov_type(cov_kernel);
  const int n_used = check_n_threads(p.n_threads);
  const int n = p.n_structures;

  // Lag weights, normalised over every usable point, left-out ones included.
  const double longest = std::sqrt(p.max_r1 * p.max_r1 + p.max_r2 * p.max_r2 + p.max_r3 * p.max_r3);
  const std::size_t n_points = lags.size();
  std::vector<double> w(n_points, 0.0);
  std::vector<bool> usable(n_points, false);
  double total_weight = 0.0;
  double n_usable = 0.0;
  std::size_t n_above_threshold = 0;
  for (std::size_t i = 0; i < n_points; ++i) {
    if (!finite(lags[i]) || !std::isfinite(variogram[i]) || !std::isfinite(weight[i])) continue;
    usable[i] = true;
    n_usable += 1.0;
    const double g = std::pow(1.0 / (lags[i].norm() / (longest / 3.0) + 1e-4), p.b);
    // A finite b can still overflow the weight of a lag (about 10000^b at
    // lag 0); the normalised weights would then all be NaN.
    if (!std::isfinite(g))
      throw std::invalid_argument("b = " + number_text(p.b) + " gives lags[" + std::to_string(i) +
                                  "] an infinite weight (1 / (|lag| / (R / 3) + 1e-4))^b");
    w[i] = g * weight[i];
    total_weight += w[i];
    if (variogram[i] > p.total_sill * p.threshold) {
      w[i] = 0.0;
      ++n_above_threshold;
    }
  }
  // Every point the fit could use is above the threshold: say so by name
  // rather than that nothing keeps a weight.
  if (n_usable > 0.0 && n_above_threshold == static_cast<std::size_t>(n_usable) && !(p.regularization_const > 0.0))
    throw std::invalid_argument("threshold = " + number_text(p.threshold) +
                                " leaves out every variogram point: none is at or below total_sill x threshold = " +
                                number_text(p.total_sill * p.threshold));

  std::vector<double> x(kStructureParameters * static_cast<std::size_t>(n) + 1, 0.0);
  std::vector<double> lower(x.size()), upper(x.size());
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (int k = 0; k < n; ++k) {
    double* s = &x[kStructureParameters * k];
    s[0] = 1.0 / n;
    s[1] = (p.min_r1 + p.max_r1) / 2.0;
    s[2] = (p.min_r2 + p.max_r2) / 2.0;
    s[3] = (p.min_r3 + p.max_r3) / 2.0;
    const double lo[kStructureParameters] = {1e-4, p.min_r1, p.min_r2, p.min_r3, -inf, -inf, -inf};
    const double hi[kStructureParameters] = {1.0, p.max_r1, p.max_r2, p.max_r3, inf, inf, inf};
    for (int j = 0; j < kStructureParameters; ++j) {
      lower[kStructureParameters * k + j] = lo[j];
      upper[kStructureParameters * k + j] = hi[j];
    }
  }
  // The nugget starts with a structure's sill, all shares equal. Only the
  // shares x_k / S enter the model, so its slope along a sill is proportional
  // to the nugget: from a nugget near 0 (Ceres projects a start below the
  // floor onto it) Levenberg-Marquardt, which damps each coordinate by its own
  // curvature, steps the sills by about 1 / nugget, onto their floor, and ends
  // near a pure nugget where the ranges and angles have almost no slope left.
  x.back() = 1.0 / n;
  lower.back() = 1e-4;
  upper.back() = 1.0;

  FirstError errors;
  LeastSquaresProblem problem;
  const int size = static_cast<int>(x.size());
  problem.add_parameter_block(x.data(), size, lower, upper);
  // A robust loss applies to a residual block's squared norm, so with one
  // every point is a block of its own. Without, the points go in runs of
  // kPointsPerBlock, in order: the residuals and Jacobian rows are the same,
  // the model is built once per run, and Ceres' work per block is shared.
  const bool robust = p.cauchy_loss >= 1e-10;
  const std::size_t per_block = robust ? 1 : kPointsPerBlock;
  std::unique_ptr<VarfitOptimization> run;
  auto add_run = [&] {
    if (!run) return;
    const int n_residuals = run->n_residuals();
    auto* cost = new ceres::DynamicAutoDiffCostFunction<VarfitOptimization, kJetLanes>(run.release());
    cost->AddParameterBlock(size);
    cost->SetNumResiduals(n_residuals);
    problem.add_residual_block(cost, robust ? new ceres::CauchyLoss(p.cauchy_loss) : nullptr, {x.data()});
  };
  for (std::size_t i = 0; i < n_points; ++i) {
    if (!usable[i]) continue;
    const double block_weight = n_usable * (w[i] / total_weight);
    // Weights that do not sum to a positive number give no finite share.
    if (!(block_weight >= 1e-30) || !std::isfinite(block_weight)) continue;
    if (!run) run.reset(new VarfitOptimization{static_cast<int>(type), n, {}, {}, {}, &errors});
    run->lags.push_back(lags[i]);
    run->gammas.push_back(variogram[i] / p.total_sill);
    run->weights.push_back(block_weight);
    if (run->lags.size() == per_block) add_run();
  }
  add_run();
  if (p.regularization_const > 0.0) {
    auto* cost = new ceres::DynamicAutoDiffCostFunction<Regularization, kJetLanes>(
        new Regularization{static_cast<int>(type), p.max_r1, p.max_r2, p.max_r3, p.regularization_const / n, n});
    cost->AddParameterBlock(size);
    cost->SetNumResiduals(4 * n);
    problem.add_residual_block(cost, nullptr, {x.data()});
  }
  if (problem.n_residual_blocks() == 0)
    throw std::invalid_argument("nothing to fit: no variogram point keeps a positive weight and "
                                "regularization_const is not positive");

  const ceres::Solver::Summary summary = problem.solve({p.n_iterations, n_used, p.debug}, &errors);
  if (p.debug) print_err(Flush::no, summary.FullReport());

  double total = x.back();
  for (int k = 0; k < n; ++k) total += x[kStructureParameters * k];
  std::vector<Covariance> result;
  result.reserve(static_cast<std::size_t>(n) + 1);
  for (int k = 0; k < n; ++k) {
    const double* s = &x[kStructureParameters * k];
    const Matrix3d m = anisotropy_matrix<double>(s[1], s[2], s[3], s[4], s[5], s[6]);
    result.emplace_back(type, p.total_sill * s[0] / total, Ellipsoid(sort_matrix3d(m, true)), make_kernel(type));
  }
  const double nugget = p.total_sill * x.back() / total;
  if (nugget > 0.0) result.push_back(Covariance::nugget(nugget));
  return result;
}

}  // namespace kestrune
