// optimize_projection and the double form of its cost functor. The inputs are
// checked before anything is drawn: Ceres aborts the process on some misuses
// (bounds on a block no residual introduced) and an infinite weight makes
// every residual NaN, which it would report as a fit of the initial nodes.
#include "distributions/projection_fit_impl.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/checks.hpp"
#include "core/console.hpp"
#include "core/random.hpp"

namespace kestrune {

KESTRUNE_PROJECTION_FIT_TEMPLATES(template, double)

namespace {

void require_finite(const std::vector<double>& values, const char* name) {
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!std::isfinite(values[i]))
      throw std::invalid_argument(std::string(name) + " values must be finite, got " + std::to_string(values[i]) +
                                  " at index " + std::to_string(i));
}

// Equal values have no spread to scale the errors by. Decided exactly: a
// running mean of equal values need not come back to them, and the variance
// around it is then a rounding error instead of 0.
void require_not_constant(const std::vector<double>& values, const char* name) {
  if (std::all_of(values.begin(), values.end(), [&](double v) { return v == values.front(); }))
    throw std::invalid_argument(std::string(name) + " values are all equal (" + std::to_string(values.front()) +
                                "): the fit scales its errors by their spread");
}

// Lowers, within its bounds, the scale of the node nearest to each source
// value that no node reaches at the start. Ceres starts from the parameters
// clipped into their bounds, and so does this check.
std::vector<double> clipped_start(const std::vector<double>& parameters, const std::vector<double>& lower,
                                  const std::vector<double>& upper) {
  std::vector<double> start(parameters.size());
  for (std::size_t i = 0; i < parameters.size(); ++i) start[i] = std::clamp(parameters[i], lower[i], upper[i]);
  return start;
}

Projection<double> projection_of(const std::vector<double>& parameters, int kernel) {
  const int n_nodes = static_cast<int>(parameters.size() / 3);
  return Projection<double>(n_nodes, parameters.data(),
                            create_cov_kernel<double>(static_cast<Covariance::Type>(kernel)));
}

void reach_every_source(std::vector<double>& parameters, const std::vector<double>& lower,
                        const std::vector<double>& upper, const std::vector<double>& source, int kernel) {
  Projection<double> projection = projection_of(clipped_start(parameters, lower, upper), kernel);
  const double reach = kernel_reach(projection.kernel);
  if (!(reach > 0.0 && reach < std::numeric_limits<double>::infinity())) return;
  for (double x : source) {
    if (std::isfinite(projection.kernel_average(x))) continue;
    std::size_t nearest = 0;
    for (std::size_t k = 1; k < projection.centers.size(); ++k)
      if (std::abs(x - projection.centers[k]) < std::abs(x - projection.centers[nearest])) nearest = k;
    // Half the kernel's reach away: inside it, and not at its edge, where the
    // first step of the fit could leave the value out again.
    const double wanted = 0.5 * reach / std::abs(x - projection.centers[nearest]);
    double& beta = projection.betas[nearest];
    beta = std::max(lower[3 * nearest + 1], std::min(beta, wanted));
    parameters[3 * nearest + 1] = beta;
  }
}

// A start scale at which no node's kernel reaches a value a block samples
// leaves that value to the projection's continuation, whose derivatives can
// be infinite: Ceres would then fail at its first evaluation ("Residual and
// Jacobian evaluation failed"). Such a block is evaluated here as Ceres will
// (at `start`, the parameters clipped into their bounds), and the failure
// named by the scale bounds the nodes start from, still as a failed fit. Blocks whose values are all
// reached are not evaluated twice.
void require_start_evaluates(ceres::CostFunction& cost, std::vector<double>& start, const ProjectionFitSettings& s,
                             double unreached) {
  const std::size_t n_residuals = static_cast<std::size_t>(cost.num_residuals());
  std::vector<double> residuals(n_residuals), jacobian(n_residuals * start.size());
  double* parameters[] = {start.data()};
  double* jacobians[] = {jacobian.data()};
  const bool evaluated = cost.Evaluate(parameters, residuals.data(), jacobians);
  const auto finite = [](const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
  };
  if (evaluated && finite(residuals) && finite(jacobian)) return;
  // A failed fit, as Ceres would have reported it, with what to change.
  throw std::runtime_error("Residual and Jacobian evaluation failed at the start: min_beta = " +
                           number_text(s.min_beta) + " and max_beta = " + number_text(s.max_beta) +
                           " start the nodes at the scale " + number_text(0.5 * (s.min_beta + s.max_beta)) +
                           ", at which no node reaches the sampled value " + number_text(unreached) +
                           ": give a max_beta whose nodes reach the data");
}

void require_bounds(const char* lower_name, double lower, const char* upper_name, double upper) {
  if (std::isnan(lower) || std::isnan(upper) || lower > upper)
    throw std::invalid_argument(std::string(lower_name) + " and " + upper_name +
                                " must be numbers with the lower not above the upper, got " + std::to_string(lower) +
                                " and " + std::to_string(upper));
}

}  // namespace

void ProjectionFitSettings::check() const {
  require_count_at_least(n_centers, 1, "n_centers");
  if (n_centers > std::numeric_limits<int>::max() / 3)
    throw std::invalid_argument("n_centers is too large: " + std::to_string(n_centers));
  require_count_at_least(n_partitions, 1, "n_partitions");
  require_count_at_least(min_partition_size, 0, "min_partition_size");
  require_count_at_least(max_partition_size, min_partition_size, "max_partition_size");
  require_bounds("min_weight", min_weight, "max_weight", max_weight);
  require_bounds("min_beta", min_beta, "max_beta", max_beta);
  require_bounds("min_center", min_center, "max_center", max_center);
  // Every node starts at the scale (min_beta + max_beta) / 2, which must be a
  // number; a negative scale turns the kernel of a distance into a growing
  // function of it. Infinite weight and centre bounds mean no bound.
  require_finite_at_least(min_beta, 0.0, "min_beta");
  require_finite_setting(max_beta, "max_beta");
  require_finite_setting(0.5 * (min_beta + max_beta), "(min_beta + max_beta) / 2");
  require_cauchy_loss(cauchy_loss, cauchy_loss > 0.0);
}

Projection<double> optimize_projection(const std::vector<double>& source, const std::vector<double>& target,
                                       const ProjectionFitSettings& s, FitStart start) {
  s.check();
  require_count_at_least(static_cast<long long>(source.size()), 2, "the number of source values");
  require_same_length(source, target, "source", "target");
  require_finite(source, "source");
  require_finite(target, "target");
  require_not_constant(source, "source");

  const std::size_t n = source.size();
  // Each term divided before it is added, in index order.
  double mean = 0.0;
  for (double x : source) mean += x / static_cast<double>(n);
  double var = 0.0;
  for (double x : source) var += (x - mean) * (x - mean) / static_cast<double>(n);
  const double weight = 1.0 / std::sqrt(var);
  if (!(std::isfinite(weight) && weight > 0.0))
    throw std::invalid_argument("the source values must have a finite, non-zero variance, got " +
                                std::to_string(var));

  RNG engine = make_engine(s.seed);
  const int size = 3 * s.n_centers;
  std::vector<double> parameters(static_cast<std::size_t>(size));
  for (int k = 0; k < s.n_centers; ++k) {
    const std::size_t j = raw_draw(engine) % n;
    parameters[3 * k] = source[j];
    parameters[3 * k + 1] = (s.min_beta + s.max_beta) * 0.5;
    parameters[3 * k + 2] = target[j];
  }
  std::vector<double> lower(parameters.size()), upper(parameters.size());
  for (int k = 0; k < s.n_centers; ++k) {
    lower[3 * k] = s.min_center;
    upper[3 * k] = s.max_center;
    lower[3 * k + 1] = s.min_beta;
    upper[3 * k + 1] = s.max_beta;
    lower[3 * k + 2] = s.min_weight;
    upper[3 * k + 2] = s.max_weight;
  }
  if (start == FitStart::reaching) reach_every_source(parameters, lower, upper, source, s.kernel);

  std::vector<double> start_values = clipped_start(parameters, lower, upper);
  const Projection<double> at_start = projection_of(start_values, s.kernel);

  LeastSquaresProblem problem;
  FirstError errors;
  problem.add_parameter_block(parameters.data(), size, lower, upper);
  // In 64 bits: max - min + 1 overflows an int when the sizes span its range.
  const std::uint64_t span =
      static_cast<std::uint64_t>(s.max_partition_size) - static_cast<std::uint64_t>(s.min_partition_size) + 1;
  for (int p = 0; p < s.n_partitions; ++p) {
    std::uint64_t count = raw_draw(engine) % span + 1 + static_cast<std::uint64_t>(s.min_partition_size);
    if (count >= n) count = n - 1;
    std::vector<double> xs, ys;
    xs.reserve(count);
    ys.reserve(count);
    for (std::uint64_t s = 0; s < count; ++s) {
      const std::size_t j = raw_draw(engine) % n;
      xs.push_back(source[j]);
      ys.push_back(target[j]);
    }
    const auto unreached = std::find_if(xs.begin(), xs.end(),
                                        [&](double x) { return !std::isfinite(at_start.kernel_average(x)); });
    const bool all_reached = unreached == xs.end();
    const double first_unreached = all_reached ? 0.0 : *unreached;
    auto* cost = new ceres::DynamicAutoDiffCostFunction<ProjectionResidual, kJetLanes>(
        new ProjectionResidual(weight, std::move(xs), std::move(ys), s.n_centers, s.kernel, &errors));
    cost->AddParameterBlock(size);
    cost->SetNumResiduals(static_cast<int>(count) + 1);
    if (!all_reached) {
      std::unique_ptr<ceres::CostFunction> owned(cost);
      require_start_evaluates(*owned, start_values, s, first_unreached);
      owned.release();
    }
    ceres::LossFunction* loss = s.cauchy_loss > 0.0 ? new ceres::CauchyLoss(s.cauchy_loss) : nullptr;
    problem.add_residual_block(cost, loss, {parameters.data()});
  }

  const ceres::Solver::Summary summary = problem.solve({s.n_iterations, s.n_threads, s.debug}, &errors);
  if (s.debug) print_out(Flush::yes, summary.FullReport());
  return projection_of(parameters, s.kernel);
}

}  // namespace kestrune
