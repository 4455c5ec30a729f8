// AbstractTransiogram<T>: a matrix of kernels k[a][b](u, v), the transition
// from category a at u to category b at v, over double and over Jet (so that
// derivatives pass through it). A cell is any callable of the two locations:
// an expression over two shared location variables (built here) or a Python
// callable (built by the bindings, which alone may call Python). Rows may
// differ in length; nothing makes the matrix square. Compiled once per scalar
// type, in transiogram.cpp and transiogram_jet.cpp.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "algebra/jet_list.hpp"
#include "algebra/jet_matrix.hpp"
#include "ast/ast.hpp"

namespace kestrune {

template <typename T>
struct AbstractTransiogram {
  using Cell = std::function<T(const JetList<T>&, const JetList<T>&)>;
  using Row = std::vector<Cell>;
  using Variable = typename ast_of<T>::Variable;
  using Expression = typename ast_of<T>::Expression;

  AbstractTransiogram() = default;
  explicit AbstractTransiogram(std::vector<Row> cells) : kernels(std::move(cells)) {}
  // Cell [i][j] writes its two locations into u and v (shared by every cell)
  // and evaluates kernels[i][j]. Empty nodes are refused (std::invalid_argument).
  AbstractTransiogram(std::shared_ptr<Variable> u, std::shared_ptr<Variable> v,
                      std::vector<std::vector<std::shared_ptr<Expression>>> expressions);

  // The evaluations call each cell they need exactly once, in row order, and
  // stop at the first that throws. A class index outside the matrix throws
  // std::out_of_range before any cell runs.
  T evaluate(int class_u, int class_v, const JetList<T>& u, const JetList<T>& v) const;
  JetList<T> evaluate_row(int class_u, const JetList<T>& u, const JetList<T>& v) const;
  JetMatrix<T> evaluate_matrix(const JetList<T>& u, const JetList<T>& v) const;

  // The number of categories is kernels.size().
  std::vector<Row> kernels;

 private:
  const Row& row(int class_u) const;
};

template <typename T>
AbstractTransiogram<T>::AbstractTransiogram(std::shared_ptr<Variable> u, std::shared_ptr<Variable> v,
                                            std::vector<std::vector<std::shared_ptr<Expression>>> expressions) {
  if (!u || !v) throw std::invalid_argument("transiogram: the location variables must not be empty");
  kernels.reserve(expressions.size());
  for (const auto& expression_row : expressions) {
    Row& cells = kernels.emplace_back();
    cells.reserve(expression_row.size());
    for (const auto& kernel : expression_row) {
      if (!kernel) throw std::invalid_argument("transiogram: a kernel expression must not be empty");
      cells.emplace_back([kernel, u, v](const JetList<T>& at_u, const JetList<T>& at_v) -> T {
        *u->vector_value = at_u;
        u->variable_type = value_kind::vector;
        *v->vector_value = at_v;
        v->variable_type = value_kind::vector;
        return kernel->eval();
      });
    }
  }
}

template <typename T>
const typename AbstractTransiogram<T>::Row& AbstractTransiogram<T>::row(int class_u) const {
  if (class_u < 0 || static_cast<std::size_t>(class_u) >= kernels.size())
    throw std::out_of_range("transiogram: class_u " + std::to_string(class_u) + " is outside rows 0 to " +
                            std::to_string(static_cast<long long>(kernels.size()) - 1));
  return kernels[static_cast<std::size_t>(class_u)];
}

template <typename T>
T AbstractTransiogram<T>::evaluate(int class_u, int class_v, const JetList<T>& u, const JetList<T>& v) const {
  const Row& cells = row(class_u);
  if (class_v < 0 || static_cast<std::size_t>(class_v) >= cells.size())
    throw std::out_of_range("transiogram: class_v " + std::to_string(class_v) + " is outside cells 0 to " +
                            std::to_string(static_cast<long long>(cells.size()) - 1) + " of row " +
                            std::to_string(class_u));
  return cells[static_cast<std::size_t>(class_v)](u, v);
}

template <typename T>
JetList<T> AbstractTransiogram<T>::evaluate_row(int class_u, const JetList<T>& u, const JetList<T>& v) const {
  const Row& cells = row(class_u);
  std::vector<T> values;
  values.reserve(cells.size());
  for (const Cell& cell : cells) values.push_back(cell(u, v));
  return JetList<T>(std::move(values));
}

template <typename T>
JetMatrix<T> AbstractTransiogram<T>::evaluate_matrix(const JetList<T>& u, const JetList<T>& v) const {
  std::vector<std::vector<T>> rows;
  rows.reserve(kernels.size());
  for (const Row& cells : kernels) {
    std::vector<T>& values = rows.emplace_back();
    values.reserve(cells.size());
    for (const Cell& cell : cells) values.push_back(cell(u, v));
  }
  return jetmatrix_from_rows(rows);
}

#define KESTRUNE_TRANSIOGRAM_TEMPLATES(PREFIX, T) PREFIX struct AbstractTransiogram<T>;

KESTRUNE_TRANSIOGRAM_TEMPLATES(extern template, double)
KESTRUNE_TRANSIOGRAM_TEMPLATES(extern template, Jet)

}  // namespace kestrune
