// The cost objects over ceres::Jet<double, 7> with the functors Ceres calls:
// doubles for residuals alone, Jets for Jacobians.
#include "ast/cost_impl.hpp"

namespace kestrune {

template struct AbstractScalarCost<Jet>;
template bool AbstractScalarCost<Jet>::operator()(const double* const*, double*) const;
template bool AbstractScalarCost<Jet>::operator()(const Jet* const*, Jet*) const;
template struct AbstractVectorCost<Jet>;
template bool AbstractVectorCost<Jet>::operator()(const double* const*, double*) const;
template bool AbstractVectorCost<Jet>::operator()(const Jet* const*, Jet*) const;

}  // namespace kestrune
