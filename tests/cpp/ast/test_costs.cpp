// What Python cannot reach of the function wrappers and the cost objects:
// derivative lanes (Jets made in Python are constants), the functors as Ceres
// calls them, and how a functor fails: the exception kept for the solve, no
// residual written past the declared count, the mutex released.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "ast/ast.hpp"
#include "ast/cost.hpp"
#include "fit/least_squares.hpp"

namespace kestrune {
namespace {

using J = ast_of<Jet>;

Jet seeded(double value, int lane) {
  Jet x(value);
  x.v[lane] = 1.0;
  return x;
}

void expect_jet(const Jet& x, double value, const std::array<double, 7>& lanes) {
  EXPECT_DOUBLE_EQ(x.a, value);
  for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(x.v[i], lanes[i]) << "lane " << i;
}

// x * y - 3 over two scalar variables.
struct Product {
  std::shared_ptr<J::Variable> x = std::make_shared<J::Variable>("x", Jet(1.0));
  std::shared_ptr<J::Variable> y = std::make_shared<J::Variable>("y", Jet(1.0));
  std::shared_ptr<J::Function> f = std::make_shared<J::Function>(
      J::VariableList{x, y},
      make_scalar_transformation<Jet>([x = x, y = y](Jet) { return x->eval() * y->eval() - Jet(3.0); }));
};

// The vector variable v itself as the body.
struct Identity {
  std::shared_ptr<J::Variable> v =
      std::make_shared<J::Variable>("v", JetList<Jet>(std::vector<Jet>{Jet(1.0), Jet(2.0), Jet(3.0)}));
  std::shared_ptr<J::Function> f = std::make_shared<J::Function>(J::VariableList{v}, v);
};

TEST(Wrappers, SeededInputsReachTheArgumentsAndTheResult) {
  Product p;
  const Jet r = p.f->scalar_function()(JetList<Jet>(std::vector<Jet>{seeded(2.0, 0), seeded(5.0, 1)}));
  expect_jet(r, 7.0, {5, 2, 0, 0, 0, 0, 0});
  expect_jet(*p.x->scalar_value, 2.0, {1, 0, 0, 0, 0, 0, 0});
  expect_jet(*p.y->scalar_value, 5.0, {0, 1, 0, 0, 0, 0, 0});

  // Rows: only element 0 reaches a scalar argument, lanes included.
  const JetMatrix<Jet> rows(std::vector<std::vector<Jet>>{{seeded(3.0, 2), seeded(9.0, 3)}, {seeded(2.0, 4)}});
  expect_jet(p.f->kernel_function()(rows), 3.0, {0, 0, 2, 0, 3, 0, 0});
  const JetList<Jet> t = p.f->transformation_function()(rows);
  ASSERT_EQ(t.size(), 1u);
  expect_jet(t[0], 3.0, {0, 0, 2, 0, 3, 0, 0});
}

TEST(Wrappers, AVectorBodyReducedToItsNormCarriesTheNormLanes) {
  Identity id;
  const JetMatrix<Jet> row(std::vector<std::vector<Jet>>{{seeded(3.0, 0), seeded(4.0, 1)}});
  // d|v| = (v . dv) / |v|: the dot product's lanes (6, 8) over twice the norm.
  expect_jet(id.f->kernel_function()(row), 5.0, {0.6, 0.8, 0, 0, 0, 0, 0});
  const JetList<Jet> t = id.f->transformation_function()(row);
  ASSERT_EQ(t.size(), 2u);
  expect_jet(t[1], 4.0, {0, 1, 0, 0, 0, 0, 0});

  // The scalar function writes element 0 only: v = (2, 4), element 1 still
  // the Jet of the row above.
  const double norm = std::sqrt(20.0);
  expect_jet(id.f->scalar_function()(JetList<Jet>(std::vector<Jet>{seeded(2.0, 6)})), norm,
             {0, 4.0 / norm, 0, 0, 0, 0, 2.0 / norm});
  EXPECT_EQ(id.v->vector_value->size(), 2u);
}

TEST(ScalarCost, TheFunctorGivesValuesForDoublesAndPartialsForJets) {
  Product p;
  const AbstractScalarCost<Jet> cost(p.f);
  EXPECT_EQ(cost.n_args, 2);

  const double values[2] = {2.0, 5.0};
  const double* dparams[1] = {values};
  double r = 0.0;
  ASSERT_TRUE(cost(dparams, &r));
  EXPECT_DOUBLE_EQ(r, 7.0);
  expect_jet(*p.x->scalar_value, 2.0, {0, 0, 0, 0, 0, 0, 0});

  const Jet jets[2] = {seeded(2.0, 0), seeded(5.0, 1)};
  const Jet* jparams[1] = {jets};
  Jet jr;
  ASSERT_TRUE(cost(jparams, &jr));
  expect_jet(jr, 7.0, {5, 2, 0, 0, 0, 0, 0});
  // The arguments keep the seeds of that call.
  expect_jet(*p.y->scalar_value, 5.0, {0, 1, 0, 0, 0, 0, 0});
}

TEST(ScalarCost, AVectorArgumentTakesItsParameterInItsFirstElement) {
  Identity id;
  const AbstractScalarCost<Jet> cost(id.f);
  const Jet jets[1] = {seeded(-4.0, 0)};
  const Jet* params[1] = {jets};
  Jet r;
  ASSERT_TRUE(cost(params, &r));
  expect_jet(r, std::sqrt(29.0), {-4.0 / std::sqrt(29.0), 0, 0, 0, 0, 0, 0});
  EXPECT_DOUBLE_EQ((*id.v->vector_value)[2].a, 3.0);
}

// s * v over a scalar block and a block of two.
struct Scaled {
  std::shared_ptr<J::Variable> s = std::make_shared<J::Variable>("s", Jet(1.0));
  std::shared_ptr<J::Variable> v =
      std::make_shared<J::Variable>("v", JetList<Jet>(std::vector<Jet>{Jet(1.0), Jet(2.0)}));
  std::shared_ptr<J::Function> f = std::make_shared<J::Function>(
      J::VariableList{s, v},
      make_vector_transformation<Jet>([s = s, v = v](const JetList<Jet>&) { return v->eval_vector() * s->eval(); }));
};

TEST(VectorCost, BlocksGoToTheArgumentsAndResidualsCarryTheirLanes) {
  Scaled sc;
  const AbstractVectorCost<Jet> cost(sc.f);
  EXPECT_EQ(cost.block_sizes, (std::vector<int>{1, 2}));
  EXPECT_EQ(cost.residual_count, 2);
  // Construction evaluated the body and kept it as the function's value.
  EXPECT_DOUBLE_EQ((*sc.f->vector_value)[1].a, 2.0);

  const Jet s[1] = {seeded(3.0, 0)};
  const Jet v[2] = {seeded(4.0, 1), seeded(5.0, 2)};
  const Jet* params[2] = {s, v};
  std::array<Jet, 2> r;
  ASSERT_TRUE(cost(params, r.data()));
  expect_jet(r[0], 12.0, {4, 3, 0, 0, 0, 0, 0});
  expect_jet(r[1], 15.0, {5, 0, 3, 0, 0, 0, 0});
}

TEST(VectorCost, AResultOfAnotherLengthFailsAndWritesNoResidual) {
  Scaled sc;
  auto length = std::make_shared<std::size_t>(2);
  const auto f = std::make_shared<J::Function>(
      sc.f->args, make_vector_transformation<Jet>([length](const JetList<Jet>&) { return JetList<Jet>(*length); }));
  FirstError errors;
  const AbstractVectorCost<Jet> cost(f, nullptr, &errors);
  ASSERT_EQ(cost.residual_count, 2);
  *length = 3;

  const double s[1] = {1.0}, v[2] = {1.0, 1.0};
  const double* params[2] = {s, v};
  std::array<double, 3> r = {-1.0, -1.0, -1.0};
  EXPECT_FALSE(cost(params, r.data()));
  EXPECT_EQ(r, (std::array<double, 3>{-1.0, -1.0, -1.0}));
  EXPECT_TRUE(errors.failed());
  EXPECT_THROW(errors.rethrow(), std::runtime_error);
}

TEST(Costs, AfterAKeptErrorEveryEvaluationFailsAtOnceAndTheMutexIsFree) {
  auto calls = std::make_shared<int>(0);
  auto x = std::make_shared<J::Variable>("x", Jet(1.0));
  auto f = std::make_shared<J::Function>(J::VariableList{x}, make_scalar_transformation<Jet>([calls](Jet) -> Jet {
                                           ++*calls;
                                           throw std::domain_error("bad model");
                                         }));
  auto mutex = std::make_shared<std::mutex>();
  FirstError errors;
  const AbstractScalarCost<Jet> cost(f, mutex, &errors);
  const double values[1] = {1.0};
  const double* params[1] = {values};
  double r = 0.0;
  EXPECT_FALSE(cost(params, &r));
  EXPECT_FALSE(cost(params, &r));
  EXPECT_EQ(*calls, 1);
  EXPECT_THROW(errors.rethrow(), std::domain_error);
  ASSERT_TRUE(mutex->try_lock());
  mutex->unlock();

  // Without a place to keep it, the exception leaves the functor, and the
  // mutex is released all the same.
  const AbstractScalarCost<Jet> bare(f, mutex);
  EXPECT_THROW(bare(params, &r), std::domain_error);
  ASSERT_TRUE(mutex->try_lock());
  mutex->unlock();
}

}  // namespace
}  // namespace kestrune
