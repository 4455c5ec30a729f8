// The one place where the JetList arithmetic over Jet is compiled, with the
// list of constant Jets made from plain values.
#include "algebra/jet_list.hpp"

namespace kestrune {

KESTRUNE_JET_LIST_TEMPLATES(template, Jet)

JetList<Jet> jetlist_from_real_values(const std::vector<double>& values) {
  JetList<Jet> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out.values[i] = Jet(values[i]);
  return out;
}

}  // namespace kestrune
