// The one place where the JetMatrix operations over Jet are compiled: the
// dense LU runs over Jet arithmetic, so the inverse and the divisions carry
// derivatives.
#include "algebra/jet_matrix_impl.hpp"

namespace kestrune {

KESTRUNE_JET_MATRIX_TEMPLATES(template, Jet)

JetMatrix<Jet> jetmatrix_from_real_rows(const std::vector<std::vector<double>>& rows) {
  JetMatrix<Jet> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out.rows[i].reserve(rows[i].size());
    for (double x : rows[i]) out.rows[i].push_back(Jet(x));
  }
  return out;
}

}  // namespace kestrune
