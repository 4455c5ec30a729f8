// What Python cannot reach of the expression nodes: derivative lanes (Jets
// made in Python are constants), Kernel nodes (nothing in Python makes one),
// the makers of operator nodes and the refusal of empty pointers, which the
// bindings stop before they get here.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ast/ast.hpp"
#include "../test_helpers.hpp"

namespace kestrune {
namespace {

using test::error_text;

using A = ast_of<double>;
using J = ast_of<Jet>;

// A scalar map of the form x -> 2 x + 1 and a vector map that appends the
// length, so that results show what the node passed in.
A::ScalarMap affine() {
  return [](double x) { return 2.0 * x + 1.0; };
}
A::VectorMap with_length() {
  return [](const JetList<double>& v) {
    JetList<double> out(v);
    out.values.push_back(static_cast<double>(v.size()));
    return out;
  };
}

TEST(TransformationMakers, BuildNodesOfOneKindWithOneMap) {
  const auto s = make_scalar_transformation<double>(affine());
  EXPECT_EQ(s->object_type, node_kind::transformation);
  EXPECT_EQ(s->variable_type, value_kind::scalar);
  EXPECT_DOUBLE_EQ(s->eval(), 1.0);
  EXPECT_DOUBLE_EQ(s->eval(3.0), 7.0);
  EXPECT_THROW(s->eval_vector(), std::bad_function_call);
  EXPECT_EQ(s->variable_type, value_kind::scalar);

  const auto v = make_vector_transformation<double>(with_length());
  EXPECT_EQ(v->variable_type, value_kind::vector);
  EXPECT_EQ(v->eval_vector().values, (std::vector<double>{0.0, 0.0, 0.0, 3.0}));
  EXPECT_THROW(v->eval(), std::bad_function_call);
  EXPECT_EQ(v->variable_type, value_kind::vector);
  EXPECT_DOUBLE_EQ(*v->scalar_value, 0.0);
}

// The kernel sees two separate three-zero lists; every other operation
// throws, the forms taking an expression like their siblings, and nothing is
// written by a failure.
TEST(Kernel, EvaluatesAtZeroListsAndRefusesEveryOtherOperation) {
  A::Kernel k([](const JetList<double>& u, const JetList<double>& v) {
    return 10.0 * static_cast<double>(u.size()) + static_cast<double>(v.size()) + 0.5;
  });
  EXPECT_EQ(k.object_type, node_kind::kernel);
  EXPECT_DOUBLE_EQ(k.eval(), 33.5);
  A::Value other(4.0);
  EXPECT_EQ(error_text([&] { k.eval(2.0); }), "Invalid argument!!!");
  EXPECT_EQ(error_text([&] { k.eval(other); }), "Invalid argument!!!");
  EXPECT_EQ(error_text([&] { k.eval_vector(); }), "invalid call!!!\n");
  EXPECT_EQ(error_text([&] { k.eval_vector(JetList<double>(2)); }), "invalid call!!!\n");
  EXPECT_EQ(error_text([&] { k.eval_vector(other); }), "invalid call!!!\n");
  EXPECT_DOUBLE_EQ(*k.scalar_value, 33.5);
  EXPECT_EQ(k.vector_value->values, std::vector<double>{0.0});
}

// The operations at another expression, which no Python method reaches:
// the expression is evaluated in the operation's kind first, and a Function
// node's eval(e) leaves its kind as it was.
TEST(EvaluationAtAnExpression, EvaluatesItAndFollowsTheNodeRules) {
  A::Value three(3.0), list(JetList<double>(std::vector<double>{1.0, 2.0}));
  A::Variable x("x", 0.0);
  EXPECT_DOUBLE_EQ(x.eval(three), 3.0);
  EXPECT_EQ(x.eval_vector(list).values, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(x.variable_type, value_kind::vector);

  A::Transformation t(affine());
  EXPECT_DOUBLE_EQ(t.eval(three), 7.0);
  EXPECT_EQ(error_text([&] { t.eval(list); }), "invalid eval call!!!");

  const auto z = std::make_shared<A::Variable>("z", JetList<double>(std::vector<double>{5.0}));
  A::Function f({z}, z);
  ASSERT_EQ(f.variable_type, value_kind::vector);
  EXPECT_DOUBLE_EQ(f.eval(three), 3.0);
  EXPECT_EQ(f.variable_type, value_kind::vector);
  EXPECT_DOUBLE_EQ(*z->scalar_value, 3.0);
  EXPECT_EQ(z->variable_type, value_kind::scalar);
  // A vector value refuses before the body is reached.
  z->eval(8.0);
  EXPECT_EQ(error_text([&] { f.eval(list); }), "invalid eval call!!!");
  EXPECT_DOUBLE_EQ(*z->scalar_value, 8.0);
  EXPECT_EQ(f.eval_vector(list).values, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(f.variable_type, value_kind::vector);
}

TEST(Function, RefusesEmptyPointersAndSurplusExpressions) {
  const auto x = std::make_shared<A::Variable>("x", 1.0);
  EXPECT_EQ(error_text([&] { A::Function({x}, nullptr); }), "function body is empty");
  EXPECT_EQ(error_text([&] { A::Function({x, nullptr}, x); }), "function argument 1 is empty");
  const A::Function f({x}, x);
  const auto value = std::make_shared<A::Value>(2.0);
  EXPECT_EQ(error_text([&] { f({value, nullptr}); }), "function takes 1 argument, 2 given");
  EXPECT_EQ(error_text([&] { f({nullptr}); }), "expression 0 is empty");
  EXPECT_EQ(error_text([&] { f(JetList<double>(std::vector<double>{1.0, 2.0})); }),
            "function takes 1 argument, 2 given");
  EXPECT_DOUBLE_EQ(*x->scalar_value, 1.0);
}

// Lanes seeded on the inputs of an application reach the argument variables
// and the result unchanged.
TEST(JetApplication, CarriesTheLanesOfTheGivenJets) {
  const auto x = std::make_shared<J::Variable>("x", Jet(0.0));
  const auto y = std::make_shared<J::Variable>("y", Jet(0.0));
  const J::Function f({x, y}, y);
  const Jet a(1.5, 2), b(-2.0, 5);
  const Jet r = f(JetList<Jet>(std::vector<Jet>{a, b}))->eval();
  EXPECT_EQ(r.a, -2.0);
  EXPECT_EQ(r.v, b.v);
  EXPECT_EQ(x->scalar_value->v, a.v);
  EXPECT_EQ(x->scalar_value->a, 1.5);
}

// A scalar application of a vector body answers with the norm; its lanes are
// d|v| = (v . dv) / |v|, written out here from two seeded elements, and NaN
// for the zero vector.
TEST(JetApplication, ReducesAVectorBodyToTheNormWithItsDerivative) {
  const auto x = std::make_shared<J::Variable>("x", Jet(0.0));
  const J::Function f({x}, x);
  Jet p(3.0, 0), q(4.0, 1);
  p.v[3] = 0.5;
  q.v[3] = -2.0;
  const auto v = std::make_shared<J::Value>(JetList<Jet>(std::vector<Jet>{p, q}));
  const Jet r = f({v})->eval();
  EXPECT_DOUBLE_EQ(r.a, 5.0);
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(r.v[i], (3.0 * p.v[i] + 4.0 * q.v[i]) / 5.0, 1e-15) << i;
  EXPECT_EQ(x->variable_type, value_kind::vector);

  const auto zero = std::make_shared<J::Value>(JetList<Jet>(2));
  const Jet r0 = f({zero})->eval();
  EXPECT_EQ(r0.a, 0.0);
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(std::isnan(r0.v[i])) << i;
}

}  // namespace
}  // namespace kestrune
