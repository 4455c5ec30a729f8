// What Python cannot reach of the operators on expression nodes: derivative
// lanes (Jets made in Python are constants), checked for every operator form
// against central differences of the same graph over double, against the
// product and quotient rules and against the worked example with a constant
// that carries a lane; the refusal of a kind other than scalar or vector; and
// the release of a chain far deeper than a recursive release could take.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ast/operators.hpp"
#include "../test_helpers.hpp"

namespace kestrune {
namespace {

using test::error_text;

template <typename T>
using Node = std::shared_ptr<typename ast_of<T>::Expression>;
template <typename T>
using Result = std::shared_ptr<typename ast_of<T>::Transformation>;

// The operators with their template arguments spelled out, as the bindings
// call them.
template <typename T, typename R>
Result<T> mul(const Node<T>& a, const R& r) {
  return kestrune::operator*<T, JetList<T>, JetList<JetList<T>>>(a, r);
}
template <typename T, typename R>
Result<T> sub(const Node<T>& a, const R& r) {
  return kestrune::operator-<T, JetList<T>, JetList<JetList<T>>>(a, r);
}
template <typename T, typename R>
Result<T> add(const Node<T>& a, const R& r) {
  return kestrune::operator+<T, JetList<T>, JetList<JetList<T>>>(a, r);
}
template <typename T, typename R>
Result<T> div(const Node<T>& a, const R& r) {
  return kestrune::operator/<T, JetList<T>, JetList<JetList<T>>>(a, r);
}

// Seven inputs, one per lane: scalar variables p and q, vector variables a
// and b of two elements each, and a constant whose lane makes its own
// derivative show (the scalar c, or the first element of the vector w).
constexpr std::array<double, 7> kPoint = {1.5, -0.75, 0.5, 2.0, -1.25, 3.0, 0.8};

template <typename T>
struct Inputs {
  Node<T> p, q, a, b;
  T c;
  JetList<T> w;
};

template <typename T>
Inputs<T> make_inputs(const std::array<T, 7>& u) {
  using A = ast_of<T>;
  return {std::make_shared<typename A::Variable>("p", u[0]), std::make_shared<typename A::Variable>("q", u[1]),
          std::make_shared<typename A::Variable>("a", JetList<T>(std::vector<T>{u[2], u[3]})),
          std::make_shared<typename A::Variable>("b", JetList<T>(std::vector<T>{u[4], u[5]})), u[6],
          JetList<T>(std::vector<T>{u[6], T(-0.5)})};
}

struct Form {
  const char* name;
  // Builds the node over double or Jet from the same inputs.
  std::function<Result<double>(const Inputs<double>&)> real;
  std::function<Result<Jet>(const Inputs<Jet>&)> jet;
};

void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

// EXPR names the scalar type T.
#define FORM(NAME, EXPR)                                   \
  Form {                                                   \
    NAME,                                                  \
        [](const Inputs<double>& in) {                     \
          using T = double;                                \
          return EXPR;                                     \
        },                                                 \
        [](const Inputs<Jet>& in) {                        \
          using T = Jet;                                   \
          return EXPR;                                     \
        }                                                  \
  }

const std::vector<Form>& forms() {
  static const std::vector<Form> all = {
      FORM("scalar times node", mul<T>(in.p, in.q)),
      FORM("scalar times itself", mul<T>(in.p, in.p)),
      FORM("scalar minus node", sub<T>(in.p, in.q)),
      FORM("scalar plus node", add<T>(in.p, in.q)),
      FORM("scalar over node", div<T>(in.p, in.q)),
      FORM("scalar times constant", mul<T>(in.p, in.c)),
      FORM("scalar minus constant", sub<T>(in.p, in.c)),
      FORM("scalar plus constant", add<T>(in.p, in.c)),
      FORM("scalar over constant", div<T>(in.p, in.c)),
      FORM("scalar times constant vector", mul<T>(in.p, in.w)),
      FORM("dot product of nodes", mul<T>(in.a, in.b)),
      FORM("dot product with a constant vector", mul<T>(in.a, in.w)),
      FORM("vector times constant", mul<T>(in.a, in.c)),
      FORM("vector minus node", sub<T>(in.a, in.b)),
      FORM("vector minus constant vector", sub<T>(in.a, in.w)),
      FORM("vector plus node", add<T>(in.a, in.b)),
      FORM("vector plus constant vector", add<T>(in.a, in.w)),
      FORM("quotient of vectors", div<T>(in.a, in.b)),
      FORM("vector over constant", div<T>(in.a, in.c)),
      FORM("composite", sub<T>(mul<T>(add<T>(in.a, in.b), in.c), in.a)),
      FORM("composite to a scalar", sub<T>(div<T>(mul<T>(sub<T>(in.a, in.w), in.b), in.q), mul<T>(in.p, in.p))),
  };
  return all;
}

template <typename T>
std::vector<T> evaluate(const Result<T>& node) {
  if (node->variable_type == value_kind::scalar) return {node->eval()};
  return node->eval_vector().values;
}

std::vector<double> real_values(const Form& form, const std::array<double, 7>& u) {
  return evaluate<double>(form.real(make_inputs<double>(u)));
}

class OperatorLanes : public ::testing::TestWithParam<Form> {};

// Input k carries lane k; every lane of every element of the result must be
// the central difference of the double graph in input k.
TEST_P(OperatorLanes, MatchCentralDifferences) {
  const Form& form = GetParam();
  std::array<Jet, 7> seeded;
  for (int k = 0; k < 7; ++k) seeded[k] = Jet(kPoint[k], k);
  const std::vector<Jet> jets = evaluate<Jet>(form.jet(make_inputs<Jet>(seeded)));
  const std::vector<double> values = real_values(form, kPoint);
  ASSERT_EQ(jets.size(), values.size());
  const double h = 1e-6;
  for (int k = 0; k < 7; ++k) {
    std::array<double, 7> up = kPoint, down = kPoint;
    up[k] += h;
    down[k] -= h;
    const std::vector<double> f_up = real_values(form, up), f_down = real_values(form, down);
    for (std::size_t i = 0; i < jets.size(); ++i) {
      EXPECT_DOUBLE_EQ(jets[i].a, values[i]) << form.name << ", element " << i;
      const double slope = (f_up[i] - f_down[i]) / (2.0 * h);
      EXPECT_NEAR(jets[i].v[k], slope, 1e-7 * (1.0 + std::abs(slope))) << form.name << ", element " << i
                                                                         << ", lane " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, OperatorLanes, ::testing::ValuesIn(forms()),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// The product and quotient rules written out, for nodes and for the dot
// product: d(pq) = q dp + p dq, d(p/q) = dp/q - p dq/q^2, d(a.b) = b.da + a.db.
TEST(OperatorLanes, FollowTheProductAndQuotientRules) {
  std::array<Jet, 7> seeded;
  for (int k = 0; k < 7; ++k) seeded[k] = Jet(kPoint[k], k);
  const Inputs<Jet> in = make_inputs<Jet>(seeded);
  const double p = kPoint[0], q = kPoint[1];
  const Jet product = mul<Jet>(in.p, in.q)->eval();
  EXPECT_DOUBLE_EQ(product.v[0], q);
  EXPECT_DOUBLE_EQ(product.v[1], p);
  const Jet quotient = div<Jet>(in.p, in.q)->eval();
  EXPECT_DOUBLE_EQ(quotient.v[0], 1.0 / q);
  EXPECT_DOUBLE_EQ(quotient.v[1], -p / (q * q));
  const Jet dot = mul<Jet>(in.a, in.b)->eval();
  for (int i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(dot.v[2 + i], kPoint[4 + i]);
    EXPECT_DOUBLE_EQ(dot.v[4 + i], kPoint[2 + i]);
  }
  for (const Jet& j : {product, quotient})
    for (int k = 2; k < 7; ++k) EXPECT_EQ(j.v[k], 0.0);
}

// A node of value 3 without lanes times the constant of value 2 with lane 0
// gives 6 with lane 3; divided by it, 1.5 with lane -0.75.
TEST(OperatorLanes, ConstantLanesEnterTheResult) {
  const Node<Jet> x = std::make_shared<ast_of<Jet>::Value>(Jet(3.0));
  const Jet c(2.0, 0);
  const Jet product = mul<Jet>(x, c)->eval();
  EXPECT_EQ(product.a, 6.0);
  EXPECT_EQ(product.v[0], 3.0);
  const Jet quotient = div<Jet>(x, c)->eval();
  EXPECT_EQ(quotient.a, 1.5);
  EXPECT_EQ(quotient.v[0], -0.75);
  for (int k = 1; k < 7; ++k) EXPECT_EQ(product.v[k] + quotient.v[k], 0.0);
}

TEST(OperatorLanes, EmptyDotProductIsTheZeroJet) {
  const Node<Jet> e = std::make_shared<ast_of<Jet>::Value>(JetList<Jet>());
  const Jet dot = mul<Jet>(e, e)->eval();
  EXPECT_EQ(dot.a, 0.0);
  EXPECT_EQ(dot.v, Jet().v);
}

// The Python classes never carry another kind, so only here can one be set.
TEST(OperatorConstruction, RefusesKindsOtherThanScalarAndVector) {
  const auto x = std::make_shared<ast_of<double>::Variable>("x", 1.0);
  const auto y = std::make_shared<ast_of<double>::Variable>("y", 1.0);
  x->variable_type = 7;
  const Node<double> a = x, b = y;
  for (const auto& build : std::vector<std::function<void()>>{
           [&] { mul<double>(a, b); }, [&] { mul<double>(b, a); }, [&] { add<double>(a, 2.0); },
           [&] { sub<double>(a, JetList<double>(2)); }, [&] { div<double>(a, 2.0); }, [&] { div<double>(b, a); }})
    EXPECT_EQ(error_text(build), "Invalid variable types");
  EXPECT_EQ(error_text(throw_invalid_rhs), "Invalid rhs!!!");
  EXPECT_EQ(error_text(throw_invalid_lhs), "Invalid lhs!!!");
}

// The result's other slots run the same map, whatever they are given.
TEST(OperatorEvaluation, EverySlotOfAKindGivesTheSameValue) {
  using A = ast_of<double>;
  const Node<double> x = std::make_shared<A::Variable>("x", 2.0), y = std::make_shared<A::Variable>("y", 5.0);
  const auto product = mul<double>(x, y);
  A::Value other(-4.0);
  EXPECT_EQ(product->eval(), 10.0);
  EXPECT_EQ(product->eval(7.0), 10.0);
  EXPECT_EQ(product->eval(other), 10.0);
  const Node<double> v = std::make_shared<A::Variable>("v", JetList<double>(std::vector<double>{1.0, 2.0}));
  const auto scaled = mul<double>(v, 3.0);
  A::Value list(JetList<double>(std::vector<double>{9.0}));
  for (const auto& got : {scaled->eval_vector(), scaled->eval_vector(JetList<double>(5)), scaled->eval_vector(list)})
    EXPECT_EQ(got.values, (std::vector<double>{3.0, 6.0}));
}

// Lists long enough for the tree to be evaluated a block at a time, their
// elements carrying lanes: every element of the result, value and lanes, is
// what the same Jet operations give it one element at a time, whether an
// intermediate is kept (held here as well) or only computed in passing.
TEST(OperatorEvaluation, LongListsGetTheArithmeticOfEachElementWithItsLanes) {
  using A = ast_of<Jet>;
  const std::size_t n = 3001;
  std::vector<Jet> xs(n), ys(n), cs(n);
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = Jet(std::sin(0.1 * static_cast<double>(i)), static_cast<int>(i % kJetLanes));
    ys[i] = Jet(std::cos(0.3 * static_cast<double>(i)), static_cast<int>((i + 3) % kJetLanes));
    cs[i] = Jet(0.01 * static_cast<double>(i), static_cast<int>((i + 5) % kJetLanes));
  }
  const Node<Jet> x = std::make_shared<A::Variable>("x", JetList<Jet>(xs));
  const Node<Jet> y = std::make_shared<A::Variable>("y", JetList<Jet>(ys));
  const Node<Jet> doubled = mul<Jet>(x, Jet(2.0));
  const Node<Jet> sum = add<Jet>(doubled, y);
  const auto g = add<Jet>(div<Jet>(sub<Jet>(sum, mul<Jet>(y, Jet(0.5))), Jet(3.0)), JetList<Jet>(cs));
  const JetList<Jet>& got = g->eval_vector();
  ASSERT_EQ(got.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    const Jet twice = xs[i] * Jet(2.0);
    const Jet want = ((twice + ys[i]) - ys[i] * Jet(0.5)) / Jet(3.0) + cs[i];
    ASSERT_EQ(got[i].a, want.a) << i;
    ASSERT_EQ(got[i].v, want.v) << i;
    ASSERT_EQ((*doubled->vector_value)[i].v, twice.v) << i;
  }
}

// A million nodes, each holding the previous one: released one by one through
// nested destructors this would take hundreds of megabytes of stack.
TEST(OperatorRelease, AChainOfAMillionNodesIsReleasedWithoutRecursing) {
  using A = ast_of<Jet>;
  const Node<Jet> x = std::make_shared<A::Variable>("x", Jet(1.0));
  Node<Jet> sum = x;
  for (int i = 0; i < 1000000; ++i) sum = add<Jet>(sum, x);
  EXPECT_EQ(x.use_count(), 1000002);
  sum.reset();
  EXPECT_EQ(x.use_count(), 1);
}

}  // namespace
}  // namespace kestrune
