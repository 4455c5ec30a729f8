// The kernel names a Python caller may give. The core's name parser maps any
// text it does not know to the nugget code, which suits the names the library
// makes itself but would turn a caller's slip ("Spherical", "sph", "") into a
// nugget model without a word; every binding that takes a kernel name passes
// it through this check first.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrune {

// `name` itself when it is one of the five kernel names; otherwise
// std::invalid_argument (ValueError) naming the argument and listing them.
inline const std::string& checked_kernel_name(const std::string& name, const char* argument) {
  static const char* const kKernelNames[] = {"spherical", "gaussian", "exponential", "idw", "nugget"};
  for (const char* known : kKernelNames)
    if (name == known) return name;
  throw std::invalid_argument(std::string(argument) +
                              " must be one of \"spherical\", \"gaussian\", \"exponential\", \"idw\", \"nugget\", "
                              "got \"" +
                              name + "\"");
}

}  // namespace kestrune
