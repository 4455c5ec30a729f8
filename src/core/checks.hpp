// Argument checks shared by every entry point that takes lists from callers:
// corresponding lists must have equal lengths, and a mismatch names both.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrune {

template <typename A, typename B>
void require_same_length(const A& a, const B& b, const char* name_a, const char* name_b) {
  if (a.size() != b.size())
    throw std::invalid_argument(std::string(name_a) + " and " + name_b + " must have the same length, got " +
                                std::to_string(a.size()) + " and " + std::to_string(b.size()));
}

}  // namespace kestrune
