// The dual number of the library's automatic differentiation: ceres::Jet over
// double with kJetLanes derivative lanes, named here once. Every template that
// runs on plain values and on Jets is compiled for exactly double and this
// Jet, and every ceres::DynamicAutoDiffCostFunction takes kJetLanes as its
// stride, because Ceres evaluates the functor with Jet<double, Stride>: the
// one Jet the functors are compiled for.
//
// How a template is compiled for both scalar types. A unit x lists what it
// instantiates once, in a macro KESTRUNE_X_TEMPLATES(PREFIX, T) at the end of
// x.hpp, which expands it as `extern template` for double and for Jet, so
// that no file including x.hpp instantiates anything. x.cpp expands it as
// `template` for double, beside the unit's plain code (in the bindings, whose
// x.cpp registers the rest of a submodule, x_real.cpp does); x_jet.cpp
// expands it for Jet, beside code that exists for Jets only, and holds
// nothing else. The definitions sit in x.hpp, or in x_impl.hpp (included by
// x.cpp and x_jet.cpp alone) where the files including x.hpp need not parse
// them. What a unit compiles for Jets alone goes in a second list,
// KESTRUNE_X_JET_TEMPLATES(PREFIX), expanded in x.hpp and x_jet.cpp. So the
// Jet instantiations, the slowest code to compile, each build in a
// translation unit of their own, in parallel with the rest, and a change to
// one rebuilds that file alone.
#pragma once

#include <ceres/jet.h>

namespace kestrune {

// The derivative lanes of a Jet, and so the parameters one pass of automatic
// differentiation covers; the Python "Jet" classes carry as many.
inline constexpr int kJetLanes = 7;

using Jet = ceres::Jet<double, kJetLanes>;

}  // namespace kestrune
