// The Python classes of simulator generators and factories, registered by the
// simulators group, and the hooks through which each simulation method adds
// its static makers to them from its own binding file.
#pragma once

#include <pybind11/pybind11.h>

#include "simulation/simulators.hpp"

namespace kestrune {

using GeneratorClass = pybind11::class_<SimulatorGenerator>;
using FactoryClass = pybind11::class_<SimulatorFactory>;

// fim.cpp
void register_fim_generator_makers(GeneratorClass& cls);
void register_fim_factory_makers(FactoryClass& cls);
// tbsim.cpp
void register_tbsim_generator_makers(GeneratorClass& cls);
void register_tbsim_factory_makers(FactoryClass& cls);
// ensemble.cpp: SimulatorGenerator.Ensemble, and the module-level
// unconditional_ensemble_simulation that closes the group.
void register_ensemble_generator_makers(GeneratorClass& cls);
void register_ensemble_simulation_functions(pybind11::module_& m);

}  // namespace kestrune
