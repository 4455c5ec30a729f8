// The registration function of each group, called by the module body in a
// fixed order. Each takes the module (or a submodule) and adds its bindings.
#pragma once

#include <pybind11/pybind11.h>

namespace kestrune {

void register_geometry_module(pybind11::module_& m);
void register_covariance_module(pybind11::module_& m);
void register_grid_module(pybind11::module_& m);
void register_simulation_module(pybind11::module_& m);
void register_fim_module(pybind11::module_& m);
// The two module-level TBSIM overloads, right after the Fourier-integral group.
void register_tbsim_functions(pybind11::module_& m);
void register_distribution_module(pybind11::module_& m);
void register_estimation_module(pybind11::module_& m);
void register_fft_module(pybind11::module_& m);

// Row 1 of the geometry group: clustering by angular distance.
void register_clustering(pybind11::module_& m);

// Row 8 of the geometry group: the Neighborhood class.
void register_neighborhood_class(pybind11::module_& m);

}  // namespace kestrune
