// The transiogram and markov_chain submodules of one scalar type: double in
// transiogram and markov_chain, Jet in their jet children, with the same
// names, argument names and order. The callable cells live here because only
// the bindings may call Python: each call goes through the bridge under the
// transiogram-kernel mutex. Each scalar type is compiled once, in
// categorical_real.cpp and categorical_jet.cpp.
#pragma once

#include "convert_eigen.hpp"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "algebra/jet_list.hpp"
#include "algebra/jet_matrix.hpp"
#include "ast/ast.hpp"
#include "callback_bridge.hpp"
#include "categorical/markov_chain.hpp"
#include "categorical/transiogram.hpp"
#include "core/ellipsoid.hpp"
#include "fit/cov_jet.hpp"
#include "node_arg.hpp"
#include "registration.hpp"

namespace kestrune {

namespace detail {

// A float, or anything Python turns into one (int, bool, __float__, __index__).
inline double kernel_result(const pybind11::object& result, const std::string& name, const double*) {
  return callback_result<double>(result, name, "a float");
}

// A Jet as it is, or a float (or float subclass) as a constant Jet. None
// is refused like any other object, not as an empty reference: pybind11
// would take that for a failed overload and call the kernels again.
inline Jet kernel_result(const pybind11::object& result, const std::string& name, const Jet*) {
  if (PyFloat_Check(result.ptr())) return Jet(PyFloat_AsDouble(result.ptr()));
  if (!result.is_none() && pybind11::isinstance<Jet>(result)) return result.cast<Jet>();
  throw pybind11::type_error(name + " must return a Jet or a float, got " + Py_TYPE(result.ptr())->tp_name);
}

// A cell that calls a Python object with fresh vector objects of u and v. The
// object stays alive as long as any copy of the cell; `name` is how an error
// speaks of it ("kernel_matrix[0][1]").
template <typename T>
typename AbstractTransiogram<T>::Cell python_cell(pybind11::object kernel, std::string name) {
  SharedPyObject held = share_python_object(std::move(kernel));
  return [held, name = std::move(name)](const JetList<T>& u, const JetList<T>& v) -> T {
    return with_python(transiogram_kernel_mutex(), [&]() -> T {
      // Copies moved into new objects: given u itself, pybind11 would hand
      // the kernel the caller's own Python object whenever u lives in one.
      const pybind11::object result = (*held)(JetList<T>(u), JetList<T>(v));
      const T value = kernel_result(result, name, static_cast<const T*>(nullptr));
      // A probability that is no number leaves a Markov chain without a
      // category to draw (an IndexError a step later): the kernel is named.
      if (std::isnan(value_of(value))) throw std::invalid_argument(name + " must return a probability, got nan");
      return value;
    });
  };
}

}  // namespace detail

template <typename T>
void _register_transiogram(pybind11::module_& m) {
  namespace py = pybind11;
  using Transiogram = AbstractTransiogram<T>;
  using Variable = typename ast_of<T>::Variable;
  using Expression = typename ast_of<T>::Expression;

  py::class_<std::shared_ptr<Transiogram>>(m, "TransiogramPtr", py::module_local());
  py::class_<Transiogram, std::shared_ptr<Transiogram>> transiogram(m, "Transiogram", py::module_local());

  transiogram.def(py::init([](const std::vector<std::vector<py::object>>& kernel_matrix) {
                    std::vector<typename Transiogram::Row> cells;
                    cells.reserve(kernel_matrix.size());
                    for (std::size_t i = 0; i < kernel_matrix.size(); ++i) {
                      auto& row = cells.emplace_back();
                      row.reserve(kernel_matrix[i].size());
                      for (std::size_t j = 0; j < kernel_matrix[i].size(); ++j)
                        row.push_back(detail::python_cell<T>(
                            kernel_matrix[i][j],
                            "kernel_matrix[" + std::to_string(i) + "][" + std::to_string(j) + "]"));
                    }
                    return std::make_shared<Transiogram>(std::move(cells));
                  }),
                  py::arg("kernel_matrix"));
  transiogram.def(py::init([](const NodeArg<Variable>& u, const NodeArg<Variable>& v,
                              const std::vector<std::vector<NodeArg<Expression>>>& kernels) {
                    std::vector<std::vector<std::shared_ptr<Expression>>> nodes;
                    nodes.reserve(kernels.size());
                    for (const auto& row : kernels) nodes.push_back(nodes_of(row));
                    return std::make_shared<Transiogram>(u.node, v.node, std::move(nodes));
                  }),
                  py::arg("u"), py::arg("v"), py::arg("kernels"));

  transiogram.def(
      "__call__",
      [](const Transiogram& t, int class_u, int class_v, const JetList<T>& u, const JetList<T>& v) -> T {
        return t.evaluate(class_u, class_v, u, v);
      },
      py::arg("class_u"), py::arg("class_v"), py::arg("u"), py::arg("v"));
  transiogram.def(
      "__call__",
      [](const Transiogram& t, int class_u, const JetList<T>& u, const JetList<T>& v) {
        return t.evaluate_row(class_u, u, v);
      },
      py::arg("class_u"), py::arg("u"), py::arg("v"));
  transiogram.def(
      "__call__", [](const Transiogram& t, const JetList<T>& u, const JetList<T>& v) { return t.evaluate_matrix(u, v); },
      py::arg("u"), py::arg("v"));
}

template <typename T>
void _register_markov(pybind11::module_& m) {
  namespace py = pybind11;
  using Transiogram = AbstractTransiogram<T>;
  using Simulation = markov_chain_simulation<T, int>;
  using Unconditional = typename Simulation::UnconditionalSampler;
  using Conditional = typename Simulation::ConditionalSampler;

  py::class_<std::shared_ptr<Unconditional>>(m, "UnconditionalSamplerPtr", py::module_local());
  py::class_<std::shared_ptr<Conditional>>(m, "ConditionalSamplerPtr", py::module_local());
  py::class_<Unconditional, std::shared_ptr<Unconditional>> unconditional(m, "UnconditionalSampler",
                                                                           py::module_local());
  py::class_<Conditional, std::shared_ptr<Conditional>> conditional(m, "ConditionalSampler", py::module_local());

  // The default samplers point at their transiogram without owning it; the
  // wrappers handed to Python also share its ownership, so that the
  // transiogram lives as long as a sampler that may read it.
  unconditional.def_static("Default", [](const NodeArg<Transiogram>& t) {
    std::shared_ptr<Transiogram> owner = t.node;
    std::shared_ptr<Unconditional> sampler = Simulation::create_default_unconditional_sampler(owner.get());
    return std::make_shared<Unconditional>(
        [owner, sampler](RNG& engine, const T& value) { return (*sampler)(engine, value); });
  });
  conditional.def_static("Default", [](const NodeArg<Transiogram>& t) {
    std::shared_ptr<Transiogram> owner = t.node;
    std::shared_ptr<Conditional> sampler = Simulation::create_default_conditional_sampler(owner.get());
    return std::make_shared<Conditional>(
        [owner, sampler](RNG& engine, const CategoryNeighbors& neighbors, const Vector3d& x, const T& value) {
          return (*sampler)(engine, neighbors, x, value);
        });
  });

  // n_previous belongs to the Python signature only: the path is drawn
  // without it, and the simulation never read it.
  m.def(
      "simulation",
      [](const Points& target_locs, const Points& data_locs, const std::vector<int>& data_values,
         const Transiogram& transiogram, const Ellipsoid& search_ani, double r, int knn, int /*n_previous*/,
         int seed) {
        return Simulation::run(target_locs, data_locs, data_values, transiogram, search_ani, r, knn, seed);
      },
      py::arg("target_locs"), py::arg("data_locs"), py::arg("data_values"), py::arg("transiogram"),
      py::arg("search_ani"), py::arg("r") = -1, py::arg("knn") = 32, py::arg("n_previous") = 32,
      py::arg("seed") = 141412);
}

#define KESTRUNE_CATEGORICAL_MODULE_TEMPLATES(PREFIX, T) \
  PREFIX void _register_transiogram<T>(pybind11::module_&); \
  PREFIX void _register_markov<T>(pybind11::module_&);

KESTRUNE_CATEGORICAL_MODULE_TEMPLATES(extern template, double)
KESTRUNE_CATEGORICAL_MODULE_TEMPLATES(extern template, Jet)

}  // namespace kestrune
