// The k-fold ellipsoid fit: standardised fold values, partition blocks drawn
// fold by fold from one engine, the regularisation block, bounds and the one
// least-squares set-up. Partitions that Ceres could not take (no targets) or
// that cannot be drawn (a fold too small) are dealt with before the solver.
#include "optimisation/kfold_fit_impl.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <tuple>

#include "core/canonical_axes.hpp"
#include "core/checks.hpp"
#include "core/console.hpp"
#include "fit/cov_jet.hpp"
#include "core/covariance.hpp"
#include "core/random.hpp"
#include "fit/regularization.hpp"
#include "core/threads.hpp"
#include "optimisation/cross_validation.hpp"

namespace kestrune {

// Fits one set of sill, ranges and angles so that a random part of each fold predicts the rest of
// it. The input is checked first, the fold values are pooled for one mean and deviation, and each
// partition with targets becomes a residual block on the same array x. With a regularisation block
// added if wanted, one solve updates x in place and the ellipsoid is built from it. The blocks
// share x and the error slot, so both must outlive the solve.
KESTRUNE_KFOLD_FIT_TEMPLATES(template, double)

namespace {

void require_positive_range(double r, const char* name) {
  // The range bounds scale with it and the regularisation divides by it.
  if (!(r > 0.0) || !std::isfinite(r))
    throw std::invalid_argument(std::string(name) + " must be a positive number, got " + std::to_string(r));
}

}  // namespace

void ellipsoid_lbfgs_parameters::check() const {
  if (min_partition_size < 0 || min_partition_size >= max_partition_size)
    throw std::invalid_argument("partition sizes need 0 <= min_partition_size < max_partition_size, got " +
                                std::to_string(min_partition_size) + " and " + std::to_string(max_partition_size));
  require_term_weight(regularization_const, "regularization_const");
  require_cauchy_loss(cauchy_loss, cauchy_loss >= 1e-10);
}

Ellipsoid optimize_ellipsoid_using_kfold(const std::vector<Fold>& folds, const std::string& cov_type, double r1_max,
                                         double r2_max, double r3_max, const ellipsoid_lbfgs_parameters& p,
                                         double* final_cost) {
  const int n_used = check_n_threads(p.n_threads);
  // Partitions index both lists with the same shuffled position, so a shorter value list would be
  // read past its end.
  for (const auto& [locs, values] : folds) require_same_length(values, locs, "fold values", "fold locations");
  // One NaN value or coordinate would poison every residual of the fit.
  require_finite_folds(folds, "folds", true);
  require_positive_range(r1_max, "r1_max");
  require_positive_range(r2_max, "r2_max");
  require_positive_range(r3_max, "r3_max");
  p.check();
  const Covariance::Type type = parse_cov_type(cov_type);

  // Every value of every fold standardised together.
  std::vector<double> all;
  for (const Fold& fold : folds) all.insert(all.end(), std::get<1>(fold).begin(), std::get<1>(fold).end());
  // Without a single value these defaults stay, and the fit can rest only on the regularisation
  // block.
  double mean = 0.0, sd = 1.0;
  if (!all.empty()) {
    std::tie(std::ignore, mean, sd) = standardize_values(all);
    if (!(sd > 0.0) || !std::isfinite(sd) || !std::isfinite(mean))
      throw std::invalid_argument("the fold values must be finite and not all equal (standard deviation " +
                                  std::to_string(sd) + ")");
  }

  // The start lies inside the bounds below: with r1_max = 100 the first range begins at 50 and may
  // move between 0.1 and 100.
  double x[kStructureParameters] = {1.0, r1_max / 2.0, r2_max / 2.0, r3_max / 2.0, 0.0, 0.0, 0.0};
  constexpr double inf = std::numeric_limits<double>::infinity();
  LeastSquaresProblem problem;
  problem.add_parameter_block(x, kStructureParameters,
                              {1e-4, 0.001 * r1_max, 0.001 * r2_max, 0.001 * r3_max, -inf, -inf, -inf},
                              {1.0001, r1_max, r2_max, r3_max, inf, inf, inf});

  FirstError errors;
  RNG engine = make_engine(p.seed);
  // check() has made the difference positive, so the modulus is never zero. The upper size is
  // exclusive: with 15 and 30, a raw draw of 47 gives 47 % 15 = 2, so 17 points, and 29 is the
  // most possible.
  const std::uint32_t spread = static_cast<std::uint32_t>(p.max_partition_size - p.min_partition_size);
  for (std::size_t f = 0; f < folds.size(); ++f) {
    const Points& locs = std::get<0>(folds[f]);
    const std::vector<double>& values = std::get<1>(folds[f]);
    const std::int64_t n = static_cast<std::int64_t>(locs.size());
    for (int partition = 0; partition < p.n_partitions; ++partition) {
      std::int64_t sample = p.min_partition_size + static_cast<std::int64_t>(raw_draw(engine) % spread);
      // A fold of 20 points with a drawn 25 uses 18 as data and leaves 2 targets; a fold of one
      // point gets -1 and is refused below.
      if (sample > n) sample = n - 2;
      if (sample < 0)
        throw std::invalid_argument("fold " + std::to_string(f) + " has " + std::to_string(n) +
                                    " points, too few for a partition sample");
      std::vector<std::size_t> order(static_cast<std::size_t>(n));
      std::iota(order.begin(), order.end(), std::size_t{0});
      // The shuffle comes before the skip below, so a skipped partition still takes its draws from
      // the engine.
      shuffle(order, engine);
      // A sample of the whole fold leaves nothing to estimate.
      if (sample == n) continue;

      auto* term = new KfoldOptimization{static_cast<int>(type), {}, {}, {}, {}, &errors};
      for (std::int64_t i = 0; i < n; ++i) {
        const std::size_t at = order[static_cast<std::size_t>(i)];
        const double z = (values[at] - mean) / sd;
        // The first entries of the shuffled order are data and the rest targets, so no entry helps
        // to estimate itself.
        if (i < sample) {
          term->data_values.push_back(z);
          term->data_locs.push_back(locs[at]);
        } else {
          term->target_values.push_back(z);
          term->target_locs.push_back(locs[at]);
        }
      }
      auto* cost = new ceres::DynamicAutoDiffCostFunction<KfoldOptimization, kJetLanes>(term);
      cost->AddParameterBlock(kStructureParameters);
      cost->SetNumResiduals(term->n_residuals());
      // Ceres applies the loss to a block's whole squared norm, so it damps a partition as a unit,
      // not single targets.
      problem.add_residual_block(cost, p.cauchy_loss >= 1e-10 ? new ceres::CauchyLoss(p.cauchy_loss) : nullptr,
                                 {x});
    }
  }
  if (p.regularization_const > 0.0) {
    auto* cost = new ceres::DynamicAutoDiffCostFunction<Regularization, kJetLanes>(
        new Regularization{static_cast<int>(type), r1_max, r2_max, r3_max, p.regularization_const, 1});
    cost->AddParameterBlock(kStructureParameters);
    cost->SetNumResiduals(4);
    problem.add_residual_block(cost, nullptr, {x});
  }
  // An empty fold list, n_partitions of 0 or less, or samples that each took their whole fold lead
  // here.
  if (problem.n_residual_blocks() == 0)
    throw std::invalid_argument("nothing to fit: no partition block and regularization_const is not positive");

  const ceres::Solver::Summary summary = problem.solve({p.n_iterations, n_used, p.debug}, &errors);
  if (p.debug) print_err(Flush::no, summary.FullReport());
  // Ceres' cost is half the sum of squared residuals after any loss, the regularisation included.
  if (final_cost != nullptr) *final_cost = summary.final_cost;
  // The fitted sill x[0] is dropped: only ranges and angles shape the ellipsoid.
  return Ellipsoid(sort_matrix3d(anisotropy_matrix<double>(x[1], x[2], x[3], x[4], x[5], x[6]), true));
}

}  // namespace kestrune
