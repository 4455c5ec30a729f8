// Text forms of the algebra values, as a default-configured output stream
// writes them (six significant digits): a Jet as "[a ; v0, ..., v6]", a list
// as "[" elements "]" and a matrix as "[" rows "]", each element or row
// followed by "," except the elements of a Jet list's plain text form.
#pragma once

#include <sstream>
#include <string>

#include "algebra/jet_list.hpp"
#include "algebra/jet_matrix.hpp"

namespace kestrune {

inline void write_scalar(std::ostream& os, double x) { os << x; }

inline void write_scalar(std::ostream& os, const Jet& x) {
  os << "[" << x.a << " ; ";
  for (int i = 0; i < kJetLanes; ++i) os << (i ? ", " : "") << x.v[i];
  os << "]";
}

template <typename T>
std::string scalar_text(const T& x) {
  std::ostringstream os;
  write_scalar(os, x);
  return os.str();
}

template <typename T>
std::string list_text(const JetList<T>& list, bool comma_after_each) {
  std::ostringstream os;
  os << "[";
  for (const T& x : list.values) {
    write_scalar(os, x);
    if (comma_after_each) os << ",";
  }
  os << "]";
  return os.str();
}

template <typename T>
std::string matrix_text(const JetMatrix<T>& matrix) {
  std::ostringstream os;
  os << "[";
  for (const auto& row : matrix.rows) {
    os << "[";
    for (const T& x : row) {
      write_scalar(os, x);
      os << ",";
    }
    os << "],";
  }
  os << "]";
  return os.str();
}

}  // namespace kestrune
