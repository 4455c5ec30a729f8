// Length checks of corresponding lists (points and their values, points and
// their identifiers), done once before any loop so that a mismatch is a
// ValueError in Python rather than a read past the end of a list.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace kestrune {

// Throws std::invalid_argument "<a_name> has <n> elements but <b_name> has <m>"
// unless both lists have the same length.
template <class A, class B>
void require_same_length(const A& a, const B& b, const char* a_name, const char* b_name) {
  if (a.size() == b.size()) return;
  throw std::invalid_argument(std::string(a_name) + " has " + std::to_string(a.size()) + " elements but " + b_name +
                              " has " + std::to_string(b.size()));
}

}  // namespace kestrune
