/*
 * Checks the atomic comparisons and the Not operator for three value types: double robustness,
 * bool verdicts and RobustnessInterval bounds. Each test feeds single steps through update_collect
 * and compares the reported signal, timestamp and value with a worked expectation. The cases cover
 * a sample equal to the threshold, NaN and infinite samples, the constants, thresholds read from a
 * shared Variables context at each step, the error raised once that variable is gone, the text
 * forms, and the sign of zero under negation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <tavrel/operators/atomic_operators.hpp>
#include <tavrel/operators/not_operator.hpp>

using namespace tavrel;

namespace {
const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();
// Times are fractional seconds, so step("x", 3.0, 1.5) is a sample of x at 1.5 s.
Step<double> step(const char* sig, double v, double t) { return {Name(sig), v, Duration::from_secs_f64(t)}; }

template <class Y>
std::vector<Step<Y>> feed(StlOperatorAndSignalIdentifier<Y>& op, const Step<double>& s) {
  // Returns only what this one call reported; an empty vector means the step produced nothing.
  return update_collect(op, s);
}
}  // namespace

TEST(Atomic, RobustnessAndVerdicts) {
  // Each row gives the robustness and verdict expected from one sample. For x = 3 against 5,
  // less-than yields 5 - 3 = 2 and greater-than yields 3 - 5 = -2. A sample equal to the constant
  // yields 0 and a false verdict for both strict comparisons. A NaN sample, and inf compared with
  // inf (inf - inf), yield NaN robustness and a false verdict.
  struct Case {
    AtomicKind kind;
    double constant, x;
    double robustness;
    bool verdict;
  } cases[] = {
      {AtomicKind::LessThan, 5.0, 5.0, 0.0, false},     {AtomicKind::GreaterThan, 5.0, 5.0, 0.0, false},
      {AtomicKind::LessThan, 5.0, 3.0, 2.0, true},      {AtomicKind::GreaterThan, 5.0, 3.0, -2.0, false},
      {AtomicKind::LessThan, 5.0, nan_, nan_, false},   {AtomicKind::GreaterThan, 5.0, nan_, nan_, false},
      {AtomicKind::GreaterThan, inf, inf, nan_, false},
  };
  for (const auto& c : cases) {
    const Name x("x");
    // The tag's type picks the value type, so one row builds the same comparison as a number, a
    // verdict and an interval operator.
    auto make = [&](auto tag) {
      using Y = decltype(tag);
      return c.kind == AtomicKind::LessThan ? Atomic<Y>::less_than(x, c.constant)
                                            : Atomic<Y>::greater_than(x, c.constant);
    };
    auto f = make(0.0);
    auto b = make(false);
    auto ri = make(RobustnessInterval{});
    const auto s = step("x", c.x, 1.5);
    auto fo = feed<double>(f, s);
    ASSERT_EQ(fo.size(), 1u);
    EXPECT_EQ(fo[0].signal, Name::output());
    EXPECT_EQ(fo[0].timestamp, s.timestamp);
    // Compared through ValueTraits<double>::equals, which the NaN rows need, since NaN is never ==
    // to itself.
    EXPECT_TRUE(ValueTraits<double>::equals(fo[0].value, c.robustness)) << fo[0].value;
    auto ro = feed<RobustnessInterval>(ri, s);
    // The interval form is the point interval whose two ends both equal the numeric robustness.
    EXPECT_TRUE(ValueTraits<RobustnessInterval>::equals(ro[0].value, {c.robustness, c.robustness}));
    EXPECT_EQ(feed<bool>(b, s)[0].value, c.verdict);
  }
}

TEST(Atomic, ConstantsAndFiltering) {
  auto t = Atomic<double>::true_();
  auto fb = Atomic<bool>::false_();
  auto ri = Atomic<RobustnessInterval>::true_();
  // A constant answers a step of any signal: true reports +inf, as the number and as the
  // interval's lower end.
  EXPECT_EQ(feed<double>(t, step("anything", 1.0, 0))[0].value, inf);
  EXPECT_EQ(feed<bool>(fb, step("y", 1.0, 0))[0].value, false);
  EXPECT_EQ(feed<RobustnessInterval>(ri, step("z", 1.0, 0))[0].value.min, inf);
  EXPECT_TRUE(t.get_signal_identifiers().empty());
  EXPECT_EQ(t.to_string(), "True");
  EXPECT_EQ(fb.to_string(), "False");

  Variables vars;
  auto v = Atomic<double>::greater_than_var(Name("x"), Name("limit"), vars);
  // Another signal never reads the (missing) variable.
  EXPECT_TRUE(feed<double>(v, step("y", 1.0, 0)).empty());
  // The threshold's variable name does not enter the signal set; only x does.
  EXPECT_EQ(v.get_signal_identifiers(), SignalSet{Name("x")});
  EXPECT_EQ(v.to_string(), "x > $limit");
  EXPECT_EQ(Atomic<double>::less_than(Name("x"), -0.5).to_string(), "x < -0.5");
  EXPECT_EQ(Atomic<double>::greater_than(Name("x"), 5.0).to_string(), "x > 5");
  EXPECT_EQ(v.get_max_lookahead(), Duration::zero());
}

TEST(Atomic, VariablesAreReadAtEachStep) {
  Variables vars;
  auto a = Atomic<double>::greater_than_var(Name("x"), Name("limit"), vars);
  auto b = Atomic<bool>::less_than_var(Name("x"), Name("limit"), vars);
  // The clone reads the same Variables object, so setting limit to 4 afterwards makes it report 3
  // - 4 = -1.
  auto copy = a.clone();
  vars.set(Name("limit"), 1.0);
  EXPECT_EQ(feed<double>(a, step("x", 3.0, 0))[0].value, 2.0);
  EXPECT_EQ(feed<bool>(b, step("x", 0.5, 0))[0].value, true);
  vars.set(Name("limit"), 4.0);
  EXPECT_EQ(feed<double>(*copy, step("x", 3.0, 1))[0].value, -1.0);
  // Once the variable is removed, update throws InternalError and, as the last check shows,
  // appends nothing to out.
  vars.remove("limit");
  std::vector<Step<double>> out;
  try {
    a.update(step("x", 3.0, 2), out);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "Variable 'limit' not found in context");
  }
  EXPECT_TRUE(out.empty());
}

TEST(Not, NegatesPerValueType) {
  auto x = Name("x");
  Not<double> nf(std::make_unique<Atomic<double>>(Atomic<double>::greater_than(x, 0.0)));
  EXPECT_EQ(feed<double>(nf, step("x", 2.5, 0))[0].value, -2.5);
  // At x = 0 the atomic robustness is +0.0, and its negation is negative zero, printed as "-0.0".
  const double z = feed<double>(nf, step("x", 0.0, 0))[0].value;
  EXPECT_EQ(number_to_debug_string(z), "-0.0");
  EXPECT_TRUE(feed<double>(nf, step("y", 1.0, 0)).empty());

  Not<RobustnessInterval> ni(std::make_unique<Atomic<RobustnessInterval>>(Atomic<RobustnessInterval>::true_()));
  // Negating the true constant's interval (inf, inf) gives (-inf, -inf).
  const auto iv = feed<RobustnessInterval>(ni, step("x", 0.0, 0))[0].value;
  EXPECT_EQ(iv.min, -inf);
  EXPECT_EQ(iv.max, -inf);

  // A double negation of true reports true again, and each level wraps its operand in parentheses
  // in the text form.
  Not<bool> nn(std::make_unique<Not<bool>>(std::make_unique<Atomic<bool>>(Atomic<bool>::true_())));
  EXPECT_EQ(nn.to_string(), "\xC2\xAC(\xC2\xAC(True))");
  EXPECT_EQ(feed<bool>(nn, step("x", 0.0, 0))[0].value, true);
  auto c = nn.clone();
  EXPECT_EQ(c->to_string(), nn.to_string());
  EXPECT_EQ(Not<double>(std::make_unique<Atomic<double>>(Atomic<double>::greater_than(x, 5))).to_string(),
            "\xC2\xAC(x > 5)");
}

TEST(Not, DoubleNegationRestoresSignExactly) {
  Not<double> nn(std::make_unique<Not<double>>(
      std::make_unique<Atomic<double>>(Atomic<double>::greater_than(Name("x"), 0.0))));
  // For x > 0 the atomic robustness is v - 0.0, and two negations must return exactly that. For v
  // = -0.0, -0.0 - 0.0 is -0.0, and its sign bit must survive both negations.
  for (double v : {0.0, -0.0, 1.5, -inf}) {
    const double r = feed<double>(nn, step("x", v, 0))[0].value;
    EXPECT_EQ(std::signbit(r), std::signbit(v - 0.0));
    EXPECT_EQ(r, v - 0.0);
  }
}
