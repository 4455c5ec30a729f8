// standardize_values has no Python face of its own (the ensembles call it),
// so its population statistics are pinned here against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "optimisation/cross_validation.hpp"

namespace kestrune {
namespace {

TEST(StandardizeValues, PopulationMeanAndDeviation) {
  // Mean 5, squared deviations 9, 1, 1, 1, 0, 0, 4, 16: population variance 4.
  const auto [z, mean, sd] = standardize_values({2, 4, 4, 4, 5, 5, 7, 9});
  EXPECT_DOUBLE_EQ(mean, 5.0);
  EXPECT_DOUBLE_EQ(sd, 2.0);
  const std::vector<double> expected{-1.5, -0.5, -0.5, -0.5, 0.0, 0.0, 1.0, 2.0};
  ASSERT_EQ(z.size(), expected.size());
  for (std::size_t i = 0; i < z.size(); ++i) EXPECT_DOUBLE_EQ(z[i], expected[i]);
}

TEST(StandardizeValues, EmptyListGivesNaNStatistics) {
  const auto [z, mean, sd] = standardize_values({});
  EXPECT_TRUE(z.empty());
  EXPECT_TRUE(std::isnan(mean));
  EXPECT_TRUE(std::isnan(sd));
}

TEST(StandardizeValues, ConstantValuesAreNotFinite) {
  const auto [z, mean, sd] = standardize_values({3.0, 3.0});
  EXPECT_DOUBLE_EQ(mean, 3.0);
  EXPECT_EQ(sd, 0.0);
  EXPECT_TRUE(std::isnan(z[0]));
}

}  // namespace
}  // namespace kestrune
