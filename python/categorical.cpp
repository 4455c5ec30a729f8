// The categorical group: transiogram with its child jet, then markov_chain
// with its child jet, whose functions take the Transiogram classes.
#include "convert.hpp"

#include "algebra/jet_list.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace kestrune {

void register_categorical_module(py::module_& m) {
  py::module_ transiogram = m.def_submodule("transiogram");
  _register_transiogram<double>(transiogram);
  py::module_ transiogram_jet = transiogram.def_submodule("jet");
  _register_transiogram<Jet>(transiogram_jet);
  py::module_ markov_chain = m.def_submodule("markov_chain");
  _register_markov<double>(markov_chain);
  py::module_ markov_chain_jet = markov_chain.def_submodule("jet");
  _register_markov<Jet>(markov_chain_jet);
}

}  // namespace kestrune
