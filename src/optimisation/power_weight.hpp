// x^power, the weight of an inverse distance in the cross-validation and in
// the ensembles of local models. The usual powers 3, 2 and 1 are exact
// products (chosen when the power lies within 1e-6 of them, tested in that
// order), so that a power read back from text weighs like the integer.
#pragma once

#include <cmath>

namespace kestrune {

class InverseDistanceWeight {
 public:
  explicit InverseDistanceWeight(double power) : power_(power) {
    if (std::abs(power - 3.0) < 1e-6) exact_ = 3;
    else if (std::abs(power - 2.0) < 1e-6) exact_ = 2;
    else if (std::abs(power - 1.0) < 1e-6) exact_ = 1;
  }

  double operator()(double x) const {
    switch (exact_) {
      case 3: return x * x * x;
      case 2: return x * x;
      case 1: return x;
      default: return std::pow(x, power_);
    }
  }

 private:
  double power_;
  int exact_ = 0;
};

}  // namespace kestrune
