// Projection<double>: the compiled template, the construction from a kernel
// name and the parallel map over a list.
#include "distributions/projection_impl.hpp"

#include "core/covariance.hpp"
#include "core/parallel.hpp"

namespace kestrune {

KESTRUNE_PROJECTION_TEMPLATES(template, double)

double kernel_reach(const std::function<double(const double&)>& kernel) { return detail::kernel_reach(kernel); }

Projection<double> make_projection(const std::vector<double>& parameters, const std::string& kernel) {
  const int n = static_cast<int>(parameters.size() / 3);
  return Projection<double>(n, parameters.data(), make_kernel(parse_cov_type(kernel)));
}

std::vector<double> project_forward_parallel(const Projection<double>& projection, const std::vector<double>& u,
                                             int n_threads) {
  std::vector<double> out(u.size(), 0.0);
  parallel_for(static_cast<std::int64_t>(u.size()), n_threads,
               [&](std::int64_t i) { out[i] = projection.forward(u[i]); });
  return out;
}

}  // namespace kestrune
