// The registration function of each area, register_<area>_module, called by
// the module body (or by the group that hosts it) in a fixed order. Each takes
// the module (or a submodule) and adds its bindings.
#pragma once

#include <pybind11/pybind11.h>

namespace kestrune {

void register_geometry_module(pybind11::module_& m);
void register_covariance_module(pybind11::module_& m);
void register_grid_module(pybind11::module_& m);
void register_simulation_module(pybind11::module_& m);
void register_fim_module(pybind11::module_& m);
// The two module-level TBSIM overloads, right after the Fourier-integral group.
void register_tbsim_module(pybind11::module_& m);
void register_distribution_module(pybind11::module_& m);
void register_estimation_module(pybind11::module_& m);
void register_variogram_module(pybind11::module_& m);
void register_cross_validation_module(pybind11::module_& m);
void register_optimization_module(pybind11::module_& m);
// Projection, Isomorphism, IsomorphismParameters and their fits: the last
// entries of the optimisation group.
void register_projection_entries(pybind11::module_& m);
void register_fft_module(pybind11::module_& m);
// Random rotations, the SVD helpers and PPMT, after the fft submodule.
void register_ppmt_module(pybind11::module_& m);
// Creates the submodules jet and algebra, registers the algebra classes, then
// fills jet.ast and ast with the expression classes.
void register_algebra_module(pybind11::module_& m);
// Creates ceres and ceres.vec with the two forms of the expression solver,
// over the classes of jet.ast.
void register_ceres_module(pybind11::module_& m);
// Creates transiogram and markov_chain, each with its child jet, and fills
// them with _register_transiogram<T> and _register_markov<T> (double, then Jet).
void register_categorical_module(pybind11::module_& m);
template <typename T>
void _register_transiogram(pybind11::module_& m);
template <typename T>
void _register_markov(pybind11::module_& m);

// Areas with a binding file of their own whose entries take their place
// inside the geometry group (clustering first, Neighborhood among the
// geometry classes).
void register_clustering_module(pybind11::module_& m);
void register_neighborhood_module(pybind11::module_& m);

}  // namespace kestrune
