/*
 * Tests the binary And and Or operators in their Delayed, Eager and Rosi variants. Operands are
 * either real comparison, Not and Until nodes or Scripted operands that report a fixed list per
 * call. With Scripted operands, a table can set exactly what each side reports and then check each
 * call's outputs, both caches and last_eval_time. run and show turn outputs into short strings
 * such as "1s:2.0". The last part builds random trees of Not, And and Or over random sample
 * streams. It checks the variants against each other and against per-time reference evaluations
 * computed from the samples alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <type_traits>
#include <string>
#include <vector>

#include <tavrel/operators/atomic_operators.hpp>
#include <tavrel/operators/binary_operators.hpp>
#include <tavrel/operators/not_operator.hpp>
#include <tavrel/operators/until_operator.hpp>
#include "operator_test_support.hpp"

using namespace tavrel;
using tavrel::test_support::constant;
using tavrel::test_support::gt;
using tavrel::test_support::lt;
using tavrel::test_support::Delayed;
using tavrel::test_support::Eager;
using tavrel::test_support::Rosi;

namespace {

using RI = RobustnessInterval;
const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

// Test times are seconds as doubles; 1.999999999 gives a time one nanosecond before 2 s.
Duration secs(double t) { return Duration::from_secs_f64(t); }
Step<double> in(const char* signal, double value, double t) { return {Name(signal), value, secs(t)}; }

// Short value texts, so that expected outputs read as "1s:2.0 2s:(1.0, 3.0)".
std::string show(bool v) { return v ? "true" : "false"; }
// Numbers print through number_to_debug_string, which the expected strings show as "2.0", "-inf"
// or "NaN".
std::string show(double v) { return number_to_debug_string(v); }
std::string show(const RI& v) { return "(" + number_to_debug_string(v.min) + ", " + number_to_debug_string(v.max) + ")"; }

template <class Y>
std::string show(const std::vector<Step<Y>>& steps) {
  std::string s;
  for (const auto& st : steps) {
    if (!s.empty()) s += " ";
    s += duration_to_string(st.timestamp) + ":" + show(st.value);
  }
  return s;
}

template <class Y>
std::string show(const RingBuffer<Y>& cache) {
  return show(std::vector<Step<Y>>(cache.begin(), cache.end()));
}

// Feeds the steps one call each and returns the outputs of every call.
template <class Y>
std::vector<std::string> run(StlOperatorAndSignalIdentifier<Y>& node, const std::vector<Step<double>>& steps) {
  // One string per call, so a silent call adds an empty string and each output's position shows
  // which step produced it; every output must carry the output signal name.
  std::vector<std::string> per_call;
  for (const auto& s : steps) {
    const auto out = update_collect(node, s);
    for (const auto& o : out) EXPECT_EQ(o.signal, Name::output());
    per_call.push_back(show(out));
  }
  return per_call;
}


template <class Y>
struct At {
  double t;
  Y v;
};
// The outer index is the call number and the inner list is what that call reports, in that order.
template <class Y>
using Script = std::vector<std::vector<At<Y>>>;

// An operand that reports a fixed list of outputs per call, whatever the step, so that a table can set
// exactly what each side reports. Counts its calls.
template <class Y>
class Scripted final : public StlOperatorAndSignalIdentifier<Y> {
 public:
  // The signals and lookahead are only what the operand claims to its node; update reads neither.
  explicit Scripted(Script<Y> script, SignalSet signals = {}, Duration lookahead = Duration::zero())
      : script_(std::move(script)), signals_(std::move(signals)), lookahead_(lookahead) {}

  // The copy shares the calls counter with the original, since the shared_ptr itself is copied.
  OperatorPtr<Y> clone() const override { return std::make_unique<Scripted>(*this); }
  std::string to_string() const override { return "scripted"; }
  SignalSet get_signal_identifiers() override { return signals_; }
  // The step is ignored: each call reports the next script line whatever signal or time the step
  // carries, and calls past the last line report nothing but are still counted.
  void update(const Step<double>&, std::vector<Step<Y>>& out) override {
    ++*calls;
    if (next_ >= script_.size()) return;
    for (const auto& a : script_[next_]) out.push_back({Name::output(), a.v, secs(a.t)});
    ++next_;
  }
  Duration get_max_lookahead() const override { return lookahead_; }

  // Held in a shared_ptr so a test can keep a handle to the count after the operand has been moved
  // into a node.
  std::shared_ptr<int> calls = std::make_shared<int>(0);

 private:
  Script<Y> script_;
  std::size_t next_ = 0;
  SignalSet signals_;
  Duration lookahead_;
};

// A node over two scripted operands, fed one call per script line.
template <class Y, class Rule, EvaluationVariant V>
struct ScriptedPair {
  // As many calls as the longer script has lines, so both scripts are used up.
  std::size_t calls;
  BinaryOperator<Y, Rule, V> node;

  ScriptedPair(Script<Y> left, Script<Y> right, Duration lookahead = Duration::zero())
      : calls(std::max(left.size(), right.size())),
        node(std::make_unique<Scripted<Y>>(std::move(left), SignalSet{}, lookahead),
             std::make_unique<Scripted<Y>>(std::move(right), SignalSet{}, lookahead)) {}

  std::vector<std::string> run_all() {
    std::vector<Step<double>> ticks;
    // The tick times play no part, since Scripted ignores steps; get_signal_identifiers is never
    // called here, so each tick reaches both operands.
    for (std::size_t i = 0; i < calls; ++i) ticks.push_back(in("tick", 0.0, static_cast<double>(i)));
    return run(node, ticks);
  }
};

using Strings = std::vector<std::string>;

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Structure shared by every variant

TEST(BinaryOperators, TextFormsForEveryVariant) {
  // The text form does not depend on the variant: And and Or print the same way for all three.
  for (auto variant : {EvaluationVariant::Delayed, EvaluationVariant::Eager, EvaluationVariant::Rosi}) {
    EXPECT_EQ(make_and<double>(variant, gt<double>("x", 1), lt<double>("y", 2))->to_string(),
              "(x > 1) \xE2\x88\xA7 (y < 2)");
    EXPECT_EQ(make_or<bool>(variant, gt<bool>("x", 1), lt<bool>("y", 2))->to_string(), "(x > 1) v (y < 2)");
    // An implication is built as the disjunction of the negated left side and the right side.
    auto implication = make_or<RI>(variant, std::make_unique<Not<RI>>(gt<RI>("x", 1)), lt<RI>("y", 2));
    EXPECT_EQ(implication->to_string(), "(\xC2\xAC(x > 1)) v (y < 2)");
  }
}

template <class T, class Y>
bool holds(const OperatorPtr<Y>& op) {
  return dynamic_cast<const T*>(op.get()) != nullptr;
}

TEST(BinaryOperators, FactoriesChooseTheVariant) {
  using E = EvaluationVariant;
  // t builds the true constant for the value type of its argument; the argument's value is unused.
  auto t = [](auto tag) { return constant<decltype(tag)>(true); };
  EXPECT_TRUE((holds<And<bool, Delayed>>(make_and<bool>(E::Delayed, t(false), t(false)))));
  EXPECT_TRUE((holds<And<double, Eager>>(make_and<double>(E::Eager, t(0.0), t(0.0)))));
  EXPECT_TRUE((holds<And<RI, Rosi>>(make_and<RI>(E::Rosi, t(RI{}), t(RI{})))));
  EXPECT_TRUE((holds<Or<bool, Eager>>(make_or<bool>(E::Eager, t(false), t(false)))));
  EXPECT_TRUE((holds<Or<double, Delayed>>(make_or<double>(E::Delayed, t(0.0), t(0.0)))));
  EXPECT_TRUE((holds<Or<RI, Rosi>>(make_or<RI>(E::Rosi, t(RI{}), t(RI{})))));
}

TEST(BinaryOperators, MaxLookaheadIsTheLargerOperands) {
  // Each operand is a Not given a duration; the node's lookahead is the larger of the two, 5 s, in
  // either order.
  auto delayed = [](double s) { return std::make_unique<Not<double>>(gt<double>("x", 0), secs(s)); };
  EXPECT_EQ((And<double, Delayed>(delayed(2), delayed(5)).get_max_lookahead()), secs(5));
  EXPECT_EQ((Or<double, Rosi>(delayed(5), delayed(2)).get_max_lookahead()), secs(5));
}

TEST(BinaryOperators, SignalSetsRouteSteps) {
  // Both sides read signals: a step of neither reaches no operand.
  auto left = std::make_unique<Scripted<double>>(Script<double>{{{1, 1.0}}}, SignalSet{Name("x")});
  auto right = std::make_unique<Scripted<double>>(Script<double>{{{1, 2.0}}}, SignalSet{Name("y")});
  // The counters are copied out before the operands move into the node.
  auto left_calls = left->calls, right_calls = right->calls;
  And<double, Delayed> node(std::move(left), std::move(right));
  EXPECT_EQ(node.get_signal_identifiers(), (SignalSet{Name("x"), Name("y")}));
  // The z step reaches neither side, the x step calls only the left operand, which caches 1s:1.0,
  // and the y step calls only the right, whose 1 s output pairs with it to give min(1.0, 2.0) =
  // 1.0.
  EXPECT_EQ(run<double>(node, {in("z", 0, 1), in("x", 0, 1), in("y", 0, 1)}), (Strings{"", "", "1s:1.0"}));
  EXPECT_EQ(*left_calls, 1);
  EXPECT_EQ(*right_calls, 1);

  // Never asked for its signals, a node hands every step to both operands.
  auto l2 = std::make_unique<Scripted<double>>(Script<double>{}, SignalSet{Name("x")});
  auto r2 = std::make_unique<Scripted<double>>(Script<double>{}, SignalSet{Name("y")});
  auto l2_calls = l2->calls, r2_calls = r2->calls;
  // This node is never asked for its signals, so both steps reach both operands and each is called
  // twice.
  Or<double, Eager> unasked(std::move(l2), std::move(r2));
  run<double>(unasked, {in("z", 0, 1), in("x", 0, 2)});
  EXPECT_EQ(*l2_calls, 2);
  EXPECT_EQ(*r2_calls, 2);
}

TEST(BinaryOperators, ConstantOperandSeesEveryStep) {
  And<double, Delayed> node(constant<double>(true), gt<double>("x", 0));
  EXPECT_EQ(node.get_signal_identifiers(), SignalSet{Name("x")});
  // The constant contributes no signal, so its routing set is empty and the node's set is just x.
  EXPECT_TRUE(node.left_signals().empty());
  EXPECT_EQ(node.right_signals(), SignalSet{Name("x")});
  // The constant takes the time point of y's step once x has been delivered through it.
  EXPECT_EQ(run<double>(node, {in("y", 1.0, 1)}), Strings{""});
  EXPECT_EQ(show(node.left_cache()), "");
  // Each x step pairs the constant's +inf with x - 0, so the And reports 2.0 at 1 s and -1.0 at 2
  // s.
  EXPECT_EQ(run<double>(node, {in("x", 2.0, 1), in("x", -1.0, 2)}), (Strings{"1s:2.0", "2s:-1.0"}));
}

TEST(BinaryOperators, CloneContinuesIndependently) {
  And<double, Delayed> node(gt<double>("x", 0), gt<double>("y", 0));
  node.get_signal_identifiers();
  // The left side caches 1s:2.0 before cloning, so the copy starts with that entry.
  run<double>(node, {in("x", 2.0, 1)});
  auto copy = node.clone();
  EXPECT_EQ(copy->to_string(), node.to_string());
  // The copy pairs y's 5.0 with the cached 2.0 and reports min = 2.0 at 1 s.
  EXPECT_EQ(run<double>(*copy, {in("y", 5.0, 1)}), Strings{"1s:2.0"});
  // The original still waits for its right operand, and kept its routing sets.
  EXPECT_EQ(show(node.left_cache()), "1s:2.0");
  // The original still holds 1s:2.0: z yields nothing, and y's -3.0 then pairs with it to give
  // -3.0, so the copy's progress left the original untouched.
  EXPECT_EQ(run<double>(node, {in("z", 1.0, 1), in("y", -3.0, 1)}), (Strings{"", "1s:-3.0"}));
}

TEST(BinaryOperators, GivenCachesAreTheStartingState) {
  RingBuffer<bool> left;
  left.push_back({Name::output(), true, secs(1)});
  left.push_back({Name::output(), true, secs(2)});
  // The left cache starts with true at 1 s and 2 s and the right with nothing; last_eval_time and
  // each side's last step start empty or default, as the next three checks show.
  And<bool, Delayed> node(constant<bool>(false), gt<bool>("x", 0), left, std::nullopt);
  node.get_signal_identifiers();
  EXPECT_FALSE(node.last_eval_time().has_value());
  EXPECT_EQ(node.left_last().timestamp, Duration::zero());
  EXPECT_EQ(node.right_last().value, false);
  // The cached true at 2 s is replaced by the constant's false at 2 s before pairing.
  EXPECT_EQ(run<bool>(node, {in("x", 1.0, 2)}), Strings{"2s:false"});
  // The 1 s entry is gone as well, as the right side never reported that time.
  EXPECT_TRUE(node.left_cache().empty());
}

TEST(BinaryOperators, CombineRules) {
  struct Case {
    // and_ is the expected And (Delayed) output and or_ the expected Or (Rosi) output for one
    // value a on the left and b on the right at 1 s.
    double a, b, and_, or_;
  } cases[] = {
      {nan_, 3.0, 3.0, 3.0}, {3.0, nan_, 3.0, 3.0},   {nan_, nan_, nan_, nan_}, {-0.0, 0.0, -0.0, 0.0},
      {0.0, -0.0, -0.0, 0.0}, {-inf, 1.0, -inf, 1.0}, {2.0, 5.0, 2.0, 5.0},
  };
  // A NaN side yields the other side's value under both rules, and two NaNs yield NaN. From a pair
  // of zeros in either order, And takes -0.0 and Or takes 0.0. Intervals combine end by end: And
  // of (1, 4) and (2, 3) is (1, 3), while Or is (2, 4).
  for (const auto& c : cases) {
    const std::string tag = show(c.a) + ", " + show(c.b);
    ScriptedPair<double, AndRule, Delayed> a({{{1, c.a}}}, {{{1, c.b}}});
    EXPECT_EQ(a.run_all(), Strings{"1s:" + show(c.and_)}) << tag;
    ScriptedPair<double, OrRule, Rosi> o({{{1, c.a}}}, {{{1, c.b}}});
    EXPECT_EQ(o.run_all(), Strings{"1s:" + show(c.or_)}) << tag;
  }
  ScriptedPair<RI, AndRule, Delayed> a({{{1, RI{1, 4}}}}, {{{1, RI{2, 3}}}});
  EXPECT_EQ(a.run_all(), Strings{"1s:(1.0, 3.0)"});
  ScriptedPair<RI, OrRule, Delayed> o({{{1, RI{1, 4}}}}, {{{1, RI{2, 3}}}});
  EXPECT_EQ(o.run_all(), Strings{"1s:(2.0, 4.0)"});
  ScriptedPair<bool, OrRule, Delayed> b({{{1, false}}, {{2, true}}}, {{{1, false}}, {{2, false}}});
  EXPECT_EQ(b.run_all(), (Strings{"1s:false", "2s:true"}));
}

// ---------------------------------------------------------------------------------------------------------
// Delayed

TEST(DelayedBinary, WaitsForBothSides) {
  And<double, Delayed> node(gt<double>("x", 0), gt<double>("y", 0));
  node.get_signal_identifiers();
  // An x step alone is cached on the left, and nothing is reported until y reports the same time.
  EXPECT_EQ(run<double>(node, {in("x", 2.0, 1)}), Strings{""});
  EXPECT_EQ(show(node.left_cache()), "1s:2.0");
  EXPECT_EQ(run<double>(node, {in("y", 5.0, 1)}), Strings{"1s:2.0"});
  // After a pair is answered, both caches are emptied, and the last evaluation time and each
  // side's last step move to 1 s.
  EXPECT_TRUE(node.left_cache().empty());
  EXPECT_TRUE(node.right_cache().empty());
  EXPECT_EQ(node.last_eval_time(), secs(1));
  EXPECT_EQ(node.left_last().timestamp, secs(1));
  EXPECT_EQ(node.right_last().timestamp, secs(1));
}

// Each line of a script is what that operand reports in one call.
TEST(DelayedBinary, MergeTable) {
  // name labels a failure, outputs holds one string per call, and the two cache strings are the
  // caches after the last call.
  struct Case {
    const char* name;
    Script<double> left, right;
    Strings outputs;
    const char* left_cache;
    const char* right_cache;
  } cases[] = {
      {"a time only one side reports is dropped", {{{1, 1.0}, {2, 2.0}}}, {{{2, 7.0}}}, {"2s:2.0"}, "", ""},
      {"the other side's unmatched time too", {{{2, 1.0}}}, {{{1, 9.0}, {2, 3.0}, {3, 4.0}}}, {"2s:1.0"}, "",
       "3s:4.0"},
      {"an output at the last verdict's time is dropped, a later one kept",
       {{{1, 1.0}}, {{1, 5.0}, {2, 6.0}}},
       {{{1, 3.0}}, {}},
       {"1s:1.0", ""},
       "2s:6.0",
       ""},
      {"a cached time reported again is replaced",
       {{{1, 1.0}}, {{1, 8.0}}},
       {{}, {{1, 9.0}}},
       {"", "1s:8.0"},
       "",
       ""},
      {"a late output is inserted in time order",
       {{{1, 1.0}, {3, 3.0}}, {{2, 2.0}}, {}},
       {{}, {}, {{1, 5.0}, {2, 5.0}, {3, 5.0}}},
       {"", "", "1s:1.0 2s:2.0 3s:3.0"},
       "",
       ""},
      {"nothing is pruned while one side has consumed nothing",
       {{{1, 1.0}, {2, 2.0}, {3, 3.0}}},
       {{}},
       {""},
       "1s:1.0 2s:2.0 3s:3.0",
       ""},
      {"outputs of several times in one call",
       {{{1, 1.0}}, {{2, 2.0}}, {{3, 3.0}}},
       {{}, {}, {{1, 0.0}, {2, 0.0}, {3, 0.0}}},
       {"", "", "1s:0.0 2s:0.0 3s:0.0"},
       "",
       ""},
  };
  // In the first row the left reports 1 s and 2 s at once and the right only 2 s, so 2 s is
  // answered as min(2.0, 7.0) = 2.0 and 1 s is dropped. In the fifth row the right's late 1, 2 and
  // 3 s pair with the left's cached times and come out in time order.
  for (const auto& c : cases) {
    ScriptedPair<double, AndRule, Delayed> p(c.left, c.right);
    EXPECT_EQ(p.run_all(), c.outputs) << c.name;
    EXPECT_EQ(show(p.node.left_cache()), c.left_cache) << c.name;
    EXPECT_EQ(show(p.node.right_cache()), c.right_cache) << c.name;
  }
}

// Pruning can only act on a time reported behind its side's last consumed one: here the left side reports 3
// after having consumed 5, with the right side past 6, so 3 leaves the cache and the right side's later 3
// finds no partner.
TEST(DelayedBinary, PruningDropsATimeReportedBehindItsSidesLastConsumed) {
  ScriptedPair<double, AndRule, Delayed> p({{{1, 1.0}}, {{5, 5.0}}, {{7, 7.0}}, {{3, 3.0}}, {}},
                                           {{{1, 1.0}}, {{6, 6.0}}, {}, {}, {{3, 3.0}, {7, 7.0}}});
  EXPECT_EQ(p.run_all(), (Strings{"1s:1.0", "", "", "", "7s:7.0"}));
  ScriptedPair<double, AndRule, Delayed> q({{{1, 1.0}}, {{5, 5.0}}, {{7, 7.0}}, {{3, 3.0}}},
                                           {{{1, 1.0}}, {{6, 6.0}}, {}, {}});
  q.run_all();
  // Without the final right call the left cache keeps only 7 s: 1 s and 5 s have been consumed and
  // 3 s was pruned.
  EXPECT_EQ(show(q.node.left_cache()), "7s:7.0");
}

// ---------------------------------------------------------------------------------------------------------
// Eager

TEST(EagerBinary, DecidesOnOneFalseOperand) {
  And<bool, Eager> node(gt<bool>("x", 0), gt<bool>("y", 0));
  node.get_signal_identifiers();
  // x = -1 makes x > 0 false, which alone decides the And at 1 s.
  EXPECT_EQ(run<bool>(node, {in("x", -1.0, 1)}), Strings{"1s:false"});
  EXPECT_EQ(node.last_eval_time(), secs(1));
  // The right operand's verdict for the answered time is rejected.
  EXPECT_EQ(run<bool>(node, {in("y", 3.0, 1)}), Strings{""});
  EXPECT_TRUE(node.right_cache().empty());

  And<bool, Eager> waits(gt<bool>("x", 0), gt<bool>("y", 0));
  waits.get_signal_identifiers();
  // With a true left verdict the And waits: nothing at x's step, then true once y reports 1 s.
  EXPECT_EQ(run<bool>(waits, {in("x", 2.0, 1), in("y", 3.0, 1)}), (Strings{"", "1s:true"}));
}

TEST(EagerBinary, MergeTable) {
  struct Case {
    const char* name;
    // is_and picks And, otherwise Or; the remaining fields are as in the delayed table.
    bool is_and;
    Script<bool> left, right;
    Strings outputs;
    const char* left_cache;
    const char* right_cache;
  } cases[] = {
      {"or: a lone true is answered at once", false, {{{1, true}}}, {{}}, {"1s:true"}, "", ""},
      {"or: a lone false waits", false, {{{1, false}}, {}}, {{}, {{1, false}}}, {"", "1s:false"}, "", ""},
      {"and: a lone false from the right side", true, {{}}, {{{1, false}}}, {"1s:false"}, "", ""},
      {"and: a false before a later cached partner is consumed without output",
       true,
       {{}, {{1, false}}},
       {{{2, true}}, {}},
       {"", ""},
       "",
       "2s:true"},
      {"a run of lone deciding values is answered up to the first that does not decide",
       true,
       {{{1, false}, {2, false}, {3, true}, {4, false}}},
       {{}},
       {"1s:false 2s:false"},
       "3s:true 4s:false",
       ""},
      {"a late partner for an early answered time is rejected",
       true,
       {{{1, false}}, {{2, true}}},
       {{}, {{1, true}, {2, true}}},
       {"1s:false", "2s:true"},
       "",
       ""},
      {"an equal-time pair still combines as in the delayed variant",
       false,
       {{{1, true}}},
       {{{1, false}}},
       {"1s:true"},
       "",
       ""},
  };
  // In the fifth row the left reports false at 1 and 2 s, true at 3 s and false at 4 s, with
  // nothing from the right. 1 s and 2 s are answered false, while 4 s is held behind 3 s, which
  // needs the right side, so answers stay in time order.
  for (const auto& c : cases) {
    Strings got;
    std::string lc, rc;
    // The And and Or variants are distinct types, so each gets its own branch.
    if (c.is_and) {
      ScriptedPair<bool, AndRule, Eager> p(c.left, c.right);
      got = p.run_all();
      lc = show(p.node.left_cache());
      rc = show(p.node.right_cache());
    } else {
      ScriptedPair<bool, OrRule, Eager> p(c.left, c.right);
      got = p.run_all();
      lc = show(p.node.left_cache());
      rc = show(p.node.right_cache());
    }
    EXPECT_EQ(got, c.outputs) << c.name;
    EXPECT_EQ(lc, c.left_cache) << c.name;
    EXPECT_EQ(rc, c.right_cache) << c.name;
  }
}

TEST(EagerBinary, DecidingValuesOfTheNumericTypes) {
  // For numbers -inf decides an And, so the left's -inf at 1 s is answered while NaN at 2 s stays
  // cached.
  ScriptedPair<double, AndRule, Eager> f({{{1, -inf}}, {{2, nan_}}}, {});
  EXPECT_EQ(f.run_all(), (Strings{"1s:-inf", ""}));
  EXPECT_EQ(show(f.node.left_cache()), "2s:NaN");
  // For an Or, +inf at 1 s is answered, and -inf at 2 s is not.
  ScriptedPair<double, OrRule, Eager> fo({{{1, inf}, {2, -inf}}}, {});
  EXPECT_EQ(fo.run_all(), Strings{"1s:inf"});

  // For intervals (-inf, -inf) decides an And while (-inf, 5) stays cached; for an Or (inf, inf)
  // decides and (5, inf) does not.
  ScriptedPair<RI, AndRule, Eager> ri({{{1, RI{-inf, -inf}}}, {{2, RI{-inf, 5}}}}, {});
  EXPECT_EQ(ri.run_all(), (Strings{"1s:(-inf, -inf)", ""}));
  EXPECT_EQ(show(ri.node.left_cache()), "2s:(-inf, 5.0)");
  ScriptedPair<RI, OrRule, Eager> rio({}, {{{1, RI{inf, inf}}, {2, RI{5, inf}}}});
  EXPECT_EQ(rio.run_all(), Strings{"1s:(inf, inf)"});
}

// ---------------------------------------------------------------------------------------------------------
// RoSI

TEST(RosiBinary, ReportsEveryPairedTimeAgain) {
  And<RI, Rosi> node(gt<RI>("x", 0), gt<RI>("y", 0));
  node.get_signal_identifiers();
  // Each call reports every time both caches hold. The second call answers 1 s with min(2, 5) = 2,
  // the third reports 1 s again, and the fourth adds 2 s with min(3, 4) = 3.
  EXPECT_EQ(run<RI>(node, {in("x", 2.0, 1), in("y", 5.0, 1), in("x", 3.0, 2), in("y", 4.0, 2)}),
            (Strings{"", "1s:(2.0, 2.0)", "1s:(2.0, 2.0)", "1s:(2.0, 2.0) 2s:(3.0, 3.0)"}));
  EXPECT_EQ(show(node.left_cache()), "2s:(3.0, 3.0)");
  EXPECT_EQ(show(node.right_cache()), "2s:(4.0, 4.0)");
  // last_eval_time stays at 1 s while both 1 s and 2 s remain cached.
  EXPECT_EQ(node.last_eval_time(), secs(1));
  // A step that reaches neither operand still reports what both caches hold.
  EXPECT_EQ(run<RI>(node, {in("z", 0.0, 3)}), Strings{"2s:(3.0, 3.0)"});
  // 1 s has now left the caches and the last evaluation time moved on to 2 s.
  EXPECT_EQ(node.last_eval_time(), secs(2));
}

TEST(RosiBinary, WalkTable) {
  struct Case {
    const char* name;
    Script<RI> left, right;
    Strings outputs;
    const char* left_cache;
    const char* right_cache;
    double last_eval_time;  // -1: none
  } cases[] = {
      {"a refined time changes the next report",
       {{{1, RI{0, 4}}}, {{1, RI{1, 2}}}},
       {{{1, RI{3, 3}}}, {}},
       {"1s:(0.0, 3.0)", "1s:(1.0, 2.0)"},
       "1s:(1.0, 2.0)",
       "1s:(3.0, 3.0)",
       1},
      {"nothing is reported while one cache is empty", {{{1, RI{0, 4}}}}, {{}}, {""}, "1s:(0.0, 4.0)", "", -1},
      {"the earliest reported time stays when a call reports nothing",
       {{{1, RI{0, 0}}}, {{3, RI{0, 0}}}, {}},
       {{{1, RI{5, 5}}}, {{2, RI{0, 0}}, {4, RI{0, 0}}}, {}},
       {"1s:(0.0, 0.0)", "1s:(0.0, 0.0)", ""},
       "3s:(0.0, 0.0)",
       "2s:(0.0, 0.0) 4s:(0.0, 0.0)",
       1},
      {"unpaired times still advance the pruning threshold",
       {{{1, RI{0, 0}}, {3, RI{0, 0}}}, {{5, RI{0, 0}}}},
       {{{2, RI{0, 0}}, {4, RI{0, 0}}}, {{6, RI{0, 0}}}},
       {"", ""},
       "5s:(0.0, 0.0)",
       "4s:(0.0, 0.0) 6s:(0.0, 0.0)",
       -1},
      {"an output at the earliest reported time refines it, an earlier one is dropped",
       {{{1, RI{0, 0}}, {2, RI{0, 5}}}, {{1, RI{7, 7}}}, {{2, RI{8, 8}}}},
       {{{2, RI{1, 1}}}, {{1, RI{9, 9}}}, {}},
       {"2s:(0.0, 1.0)", "2s:(0.0, 1.0)", "2s:(1.0, 1.0)"},
       "2s:(8.0, 8.0)",
       "2s:(1.0, 1.0)",
       2},
  };
  // In the last row, call 1 pairs 2 s as the And of (0, 5) and (1, 1), which is (0, 1), and 2 s
  // becomes the earliest reported time. Call 2's outputs at 1 s fall before it and are dropped, so
  // 2 s is reported unchanged. Call 3 refines the left's 2 s to (8, 8), giving (1, 1).
  for (const auto& c : cases) {
    ScriptedPair<RI, AndRule, Rosi> p(c.left, c.right);
    EXPECT_EQ(p.run_all(), c.outputs) << c.name;
    EXPECT_EQ(show(p.node.left_cache()), c.left_cache) << c.name;
    EXPECT_EQ(show(p.node.right_cache()), c.right_cache) << c.name;
    // A negative expected value means no last evaluation time.
    if (c.last_eval_time < 0) EXPECT_FALSE(p.node.last_eval_time().has_value()) << c.name;
    else EXPECT_EQ(p.node.last_eval_time(), secs(c.last_eval_time)) << c.name;
  }
}

TEST(RosiBinary, PruningKeepsTheLookaheadWindow) {
  // Lookahead 2 s, everything paired up to 5 s: the threshold is 3 s and the step at 3 s stays.
  Script<bool> each_second = {{{1, true}, {2, true}, {3, true}, {4, true}, {5, true}}, {}};
  ScriptedPair<bool, AndRule, Rosi> p(each_second, each_second, secs(2));
  // Call 2 adds nothing, but walks the caches again and reports what pruning left: 3, 4 and 5 s.
  EXPECT_EQ(p.run_all(), (Strings{"1s:true 2s:true 3s:true 4s:true 5s:true", "3s:true 4s:true 5s:true"}));
  EXPECT_EQ(show(p.node.left_cache()), "3s:true 4s:true 5s:true");
  EXPECT_EQ(p.node.last_eval_time(), secs(3));
}

TEST(RosiBinary, AcceptsExactlyFromTheEarliestReportedTime) {
  // 1.999999999 s is one nanosecond before the earliest reported time.
  ScriptedPair<double, AndRule, Rosi> p({{{2, 1.0}}, {}}, {{{2, 3.0}}, {{1.999999999, -5.0}, {2, -4.0}}});
  // The right's -5.0 at 1.999999999 s is dropped, while -4.0 at exactly 2 s refines that time to
  // min(1.0, -4.0) = -4.0.
  EXPECT_EQ(p.run_all(), (Strings{"2s:1.0", "2s:-4.0"}));
  EXPECT_EQ(show(p.node.right_cache()), "2s:-4.0");
}

TEST(RosiBinary, TakesInATimeItsOperandCompletesInTheStepThatBringsItsLastData) {
  // Issue 21: ((y > 0) U[0, 0] (x > 0)) ∧ (z > 0), the steps as the synchroniser delivers them. The And
  // reports 2 s first; the Until reports 1 s for the first time, complete, in the step that brings x
  // through 1 s, and the And takes it in then, as the delayed And answers it.
  const std::vector<Step<double>> steps = {in("z", 0, 1), in("x", 0, 0), in("y", 0, 2), in("z", 0, 2),
                                           in("x", 0, 1)};
  And<RI, Rosi> rosi(std::make_unique<Until<RI, Rosi>>(TimeInterval{secs(0), secs(0)}, gt<RI>("y", 0),
                                                       gt<RI>("x", 0)),
                     gt<RI>("z", 0));
  rosi.get_signal_identifiers();
  // The Rosi And reports 2 s from the fourth step on, and adds the 1 s interval (-inf, -inf) in
  // the fifth; the delayed And answers only 1 s, with -inf, in that same fifth step.
  EXPECT_EQ(run<RI>(rosi, steps), (Strings{"", "", "", "2s:(-inf, 0.0)", "1s:(-inf, -inf) 2s:(-inf, 0.0)"}));
  And<double, Delayed> delayed(std::make_unique<Until<double, Delayed>>(TimeInterval{secs(0), secs(0)},
                                                                       gt<double>("y", 0), gt<double>("x", 0)),
                               gt<double>("z", 0));
  delayed.get_signal_identifiers();
  EXPECT_EQ(run<double>(delayed, steps), (Strings{"", "", "", "", "1s:-inf"}));
}

TEST(RosiBinary, TakesInTheLastReportOfATimeBehindTheEarliestReported) {
  // Scripted: the And has reported 2 s when the left side first reports 1 s, in the step that brings x,
  // and with it every signal, through 1 s. That report is taken in: the step itself does not yet count.
  And<double, Rosi> node(
      std::make_unique<Scripted<double>>(Script<double>{{{2, 5.0}}, {{1, 3.0}, {2, 5.0}}}, SignalSet{Name("x")}),
      std::make_unique<Scripted<double>>(Script<double>{{{1, 7.0}}, {{2, 7.0}}}, SignalSet{Name("z")}));
  node.get_signal_identifiers();
  // Calls 1 and 2 go to the right (z), calls 3 and 4 to the left (x). In call 3 the left's 2 s
  // pairs with the right's cached 2 s, giving min(5, 7) = 5. In call 4 its first 1 s report pairs
  // with the right's 1 s, giving min(3, 7) = 3.
  EXPECT_EQ(run<double>(node, {in("z", 0, 1), in("z", 0, 2), in("x", 0, 0), in("x", 0, 1)}),
            (Strings{"", "", "2s:5.0", "1s:3.0 2s:5.0"}));
}

// ---------------------------------------------------------------------------------------------------------
// Operand failures

TEST(BinaryOperators, FailingOperandLeavesTheStoredOutputs) {
  const Name limit("limit");
  // after_failure_left is the left cache after the failed call; recovered is what the call after
  // the variable's return reports.
  struct Case {
    EvaluationVariant variant;
    const char* after_failure_left;
    const char* recovered;
  } cases[] = {
      {EvaluationVariant::Delayed, "2s:inf", "3s:2.0"},
      {EvaluationVariant::Eager, "2s:inf", "3s:2.0"},
      // RoSI keeps the paired time 1 s and reports it again on recovery.
      {EvaluationVariant::Rosi, "1s:inf 2s:inf", "1s:4.0 3s:2.0"},
  };
  for (const auto& c : cases) {
    Variables vars;
    vars.set(limit, 1.0);
    auto node = make_and<double>(c.variant, constant<double>(true),
                                 std::make_unique<Atomic<double>>(Atomic<double>::greater_than_var(Name("x"), limit, vars)));
    node->get_signal_identifiers();
    // The constant's +inf pairs with x - limit = 5 - 1 = 4 at 1 s.
    EXPECT_EQ(show(update_collect(*node, in("x", 5.0, 1))), "1s:4.0");
    vars.remove("limit");
    // out already holds one entry; after the throw it must still hold exactly that entry.
    std::vector<Step<double>> out{{Name::output(), 99.0, secs(0)}};
    try {
      node->update(in("x", 5.0, 2), out);
      ADD_FAILURE() << "no error";
    } catch (const InternalError& e) {
      EXPECT_STREQ(e.what(), "Variable 'limit' not found in context");
    }
    EXPECT_EQ(show(out), "0ns:99.0");
    // The left operand's output stays cached; nothing was merged, pruned or answered.
    auto* typed_delayed = dynamic_cast<And<double, Delayed>*>(node.get());
    auto* typed_eager = dynamic_cast<And<double, Eager>*>(node.get());
    auto* typed_rosi = dynamic_cast<And<double, Rosi>*>(node.get());
    std::string left_cache;
    std::optional<Duration> last;
    if (typed_delayed) left_cache = show(typed_delayed->left_cache()), last = typed_delayed->last_eval_time();
    if (typed_eager) left_cache = show(typed_eager->left_cache()), last = typed_eager->last_eval_time();
    if (typed_rosi) left_cache = show(typed_rosi->left_cache()), last = typed_rosi->last_eval_time();
    EXPECT_EQ(left_cache, c.after_failure_left);
    EXPECT_EQ(last, secs(1));
    // With limit 3 the step at 3 s gives 5 - 3 = 2; the 2 s time, cached only on the left, is not
    // reported.
    vars.set(limit, 3.0);
    EXPECT_EQ(show(update_collect(*node, in("x", 5.0, 3))), c.recovered);
  }
}

TEST(BinaryOperators, FailingLeftOperandStoresNothing) {
  Variables vars;
  // v is unset at the first step, so the left comparison throws.
  Or<bool, Delayed> node(std::make_unique<Atomic<bool>>(Atomic<bool>::less_than_var(Name("x"), Name("v"), vars)),
                              constant<bool>(true));
  EXPECT_THROW(update_collect<bool>(node, in("x", 1.0, 1)), InternalError);
  // Neither cache holds anything after the throw, not even a constant's output.
  EXPECT_TRUE(node.left_cache().empty());
  EXPECT_TRUE(node.right_cache().empty());
  vars.set(Name("v"), 2.0);
  // With v = 2, x = 1 < 2 is true, and true Or true gives true at 2 s.
  EXPECT_EQ(run<bool>(node, {in("x", 1.0, 2)}), Strings{"2s:true"});
}

// ---------------------------------------------------------------------------------------------------------
// Randomised cross-checks over random trees of Not, And and Or and random sample streams

namespace {

// A leaf whose verdict for a time is refined as later samples of its signal arrive: a stand-in for a
// temporal operand with lookahead. With intervals it reports every pending time on every own sample,
// narrowing towards the sample value and reaching it once the input is `lookahead` past the time; with
// numbers it reports only that final value.
template <class Y>
class Refining final : public StlOperatorAndSignalIdentifier<Y> {
 public:
  Refining(Name signal, Duration lookahead) : signal_(signal), lookahead_(lookahead) {}
  OperatorPtr<Y> clone() const override { return std::make_unique<Refining>(*this); }
  std::string to_string() const override { return "refining " + signal_.str(); }
  SignalSet get_signal_identifiers() override { return {signal_}; }
  Duration get_max_lookahead() const override { return lookahead_; }

  // Steps of other signals are ignored. With lookahead 2 s, a sample of 0.5 at 1 s first reports
  // (-1.5, 2.5). A step at 2 s narrows it to (0.5 - 1, 0.5 + 1) = (-0.5, 1.5). The step at 3 s
  // reaches 1 s + 2 s, reports the point (0.5, 0.5) and retires the sample. Numbers see only that
  // final 0.5.
  void update(const Step<double>& step, std::vector<Step<Y>>& out) override {
    if (!(step.signal == signal_)) return;
    pending_.push_back(step);
    std::size_t finished = 0;
    for (const auto& p : pending_) {
      const bool final = step.timestamp >= p.timestamp + lookahead_;
      finished += final;
      if constexpr (std::is_same_v<Y, RI>) {
        const double w = final ? 0.0 : (p.timestamp + lookahead_).saturating_sub(step.timestamp).as_secs_f64();
        out.push_back({Name::output(), RI{p.value - w, p.value + w}, p.timestamp});
      } else if (final) {
        out.push_back({Name::output(), p.value, p.timestamp});
      }
    }
    // With steps in time order, as random_stream makes them, the finished samples form a prefix of
    // pending_, so erasing the first finished entries removes exactly those.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(finished));
  }

 private:
  Name signal_;
  Duration lookahead_;
  std::vector<Step<double>> pending_;
};

// One leaf of a random tree: a comparison of a signal with c, a constant, or a Refining operand on
// one signal.
struct Leaf {
  enum Kind { Greater, Less, True, False, Refine } kind;
  const char* signal;
  double c;          // comparison constant
  double lookahead;  // seconds, Refine only
};

struct Shape {
  // An Atom uses leaf, a Negation uses a, and a Conjunction or Disjunction uses a and b.
  enum Kind { Atom, Negation, Conjunction, Disjunction } kind;
  Leaf leaf;
  std::shared_ptr<Shape> a, b;
};

using Samples = std::map<std::string, double>;  // the samples of one time point, by signal

std::shared_ptr<Shape> random_shape(std::mt19937& rng, int depth, bool binary, const std::vector<Leaf>& leaves) {
  auto s = std::make_shared<Shape>();
  // With binary set the pick is 2 or 3, an And or an Or. Otherwise it is 0 to 4 when depth > 0,
  // and at depth 0 the node is an atom. 0 is an atom and 1 a negation; 2 and 4 give a conjunction
  // and 3 a disjunction, so conjunctions are drawn twice as often.
  const int pick = binary ? 2 + static_cast<int>(rng() % 2) : static_cast<int>(rng() % (depth > 0 ? 5 : 1));
  if (pick == 0 || depth == 0) {
    s->kind = Shape::Atom;
    s->leaf = leaves[rng() % leaves.size()];
  } else if (pick == 1) {
    s->kind = Shape::Negation;
    s->a = random_shape(rng, depth - 1, false, leaves);
  } else {
    s->kind = pick % 2 == 0 ? Shape::Conjunction : Shape::Disjunction;
    s->a = random_shape(rng, depth - 1, false, leaves);
    s->b = random_shape(rng, depth - 1, false, leaves);
  }
  return s;
}

template <class Y>
OperatorPtr<Y> build(const Shape& s, EvaluationVariant variant) {
  // Mirrors the shape as an operator tree, with every And and Or built for the same variant.
  switch (s.kind) {
    case Shape::Negation: return std::make_unique<Not<Y>>(build<Y>(*s.a, variant));
    case Shape::Conjunction: return make_and<Y>(variant, build<Y>(*s.a, variant), build<Y>(*s.b, variant));
    case Shape::Disjunction: return make_or<Y>(variant, build<Y>(*s.a, variant), build<Y>(*s.b, variant));
    case Shape::Atom: break;
  }
  const Leaf& l = s.leaf;
  switch (l.kind) {
    case Leaf::Greater: return gt<Y>(l.signal, l.c);
    case Leaf::Less: return lt<Y>(l.signal, l.c);
    case Leaf::True: return constant<Y>(true);
    case Leaf::False: return constant<Y>(false);
    case Leaf::Refine:
      if constexpr (!std::is_same_v<Y, bool>) return std::make_unique<Refining<Y>>(Name(l.signal), secs(l.lookahead));
      break;
  }
  return nullptr;
}

// The verdict of a time point from its samples alone: absent when it depends on a signal not sampled then.
std::optional<bool> verdict_of(const Shape& s, const Samples& at) {
  if (s.kind == Shape::Atom) {
    const Leaf& l = s.leaf;
    if (l.kind == Leaf::True || l.kind == Leaf::False) return l.kind == Leaf::True;
    auto it = at.find(l.signal);
    if (it == at.end()) return std::nullopt;
    return l.kind == Leaf::Greater ? it->second > l.c : it->second < l.c;
  }
  // A decisive side settles the node even when the other side is absent: a conjunction with a
  // false side is false; otherwise both sides must be known.
  const auto a = verdict_of(*s.a, at);
  if (s.kind == Shape::Negation) return a ? std::optional<bool>(!*a) : std::nullopt;
  const auto b = verdict_of(*s.b, at);
  const bool decisive = s.kind == Shape::Disjunction;  // true decides a disjunction, false a conjunction
  if (a == decisive || b == decisive) return decisive;
  if (a && b) return !decisive;
  return std::nullopt;
}

// The robustness of a time point from its samples alone. It is absent when any leaf's signal was
// not sampled then: unlike verdict_of, nothing short-circuits.
std::optional<double> robustness_of(const Shape& s, const Samples& at) {
  if (s.kind == Shape::Atom) {
    const Leaf& l = s.leaf;
    if (l.kind == Leaf::True) return inf;
    if (l.kind == Leaf::False) return -inf;
    auto it = at.find(l.signal);
    if (it == at.end()) return std::nullopt;
    if (l.kind == Leaf::Greater) return it->second - l.c;
    if (l.kind == Leaf::Less) return l.c - it->second;
    // A Refine leaf's robustness is its raw sample, the point a Refining operand finally reports.
    return it->second;
  }
  const auto a = robustness_of(*s.a, at);
  if (s.kind == Shape::Negation) return a ? std::optional<double>(-*a) : std::nullopt;
  const auto b = robustness_of(*s.b, at);
  if (!a || !b) return std::nullopt;
  // A conjunction takes the minimum and a disjunction the maximum, through minimum_number and
  // maximum_number.
  return s.kind == Shape::Conjunction ? minimum_number(*a, *b) : maximum_number(*a, *b);
}

// A time-ordered stream: at each whole second a random subset of the signals, in random order. "w" is
// read by no formula.
std::vector<Step<double>> random_stream(std::mt19937& rng, std::map<Duration, Samples>& samples, bool with_nan) {
  static const char* const signals[] = {"x", "y", "z", "w"};
  // With with_nan the value 3.0 is replaced by NaN.
  const double values[] = {-1.5, -0.5, 0.0, 0.5, 1.0, 2.0, with_nan ? nan_ : 3.0};
  std::vector<Step<double>> steps;
  // Between 2 and 13 time points, at 1 s, 2 s and onwards.
  const int times = 2 + static_cast<int>(rng() % 12);
  for (int t = 1; t <= times; ++t) {
    std::vector<const char*> now;
    for (const char* s : signals)
      if (rng() % 100 < 60) now.push_back(s);
    // Each signal is sampled with chance 60 in 100, and the order within a time point is shuffled.
    std::shuffle(now.begin(), now.end(), rng);
    for (const char* s : now) {
      const double v = values[rng() % std::size(values)];
      steps.push_back(in(s, v, t));
      // The same values are recorded by time and signal for the reference functions.
      samples[secs(t)][s] = v;
    }
  }
  return steps;
}

// Every output of a run, in report order.
template <class Y>
std::vector<Step<Y>> outputs_of(StlOperatorAndSignalIdentifier<Y>& root, const std::vector<Step<double>>& steps,
                                std::vector<std::size_t>* call_ends = nullptr) {
  // All calls append to one vector; call_ends, if given, receives its size after each call so the
  // outputs can be split by call.
  std::vector<Step<Y>> all;
  for (const auto& s : steps) {
    root.update(s, all);
    if (call_ends) call_ends->push_back(all.size());
  }
  return all;
}

// Comparisons on x, y and z plus the two constants; none has lookahead.
const std::vector<Leaf> comparison_leaves = {
    {Leaf::Greater, "x", 0.0, 0}, {Leaf::Less, "y", 0.5, 0}, {Leaf::Greater, "z", -1.0, 0},
    {Leaf::True, "", 0, 0},       {Leaf::False, "", 0, 0},
};

}  // namespace

TEST(BinaryCrossCheck, EagerAnswersWhatDelayedAnswersAndDecidesEarlyOnlySoundly) {
  // A fixed seed makes each failing case reproducible from its number.
  std::mt19937 rng(20261215);
  for (int n = 0; n < 400; ++n) {
    const auto shape = random_shape(rng, 3, true, comparison_leaves);
    std::map<Duration, Samples> samples;
    const auto steps = random_stream(rng, samples, true);
    auto delayed = build<bool>(*shape, EvaluationVariant::Delayed);
    auto eager = build<bool>(*shape, EvaluationVariant::Eager);
    if (n % 4 != 0) {  // the monitor always asks; an unasked tree routes every step to every operand
      delayed->get_signal_identifiers();
      eager->get_signal_identifiers();
    }
    const std::string tag = "case " + std::to_string(n) + ": " + delayed->to_string();
    const auto d = outputs_of(*delayed, steps);
    // Below, both variants must report each time at most once and in strictly increasing time.
    const auto e = outputs_of(*eager, steps);

    // Each time at most once, in time order.
    for (const auto* outs : {&d, &e})
      for (std::size_t i = 1; i < outs->size(); ++i)
        ASSERT_LT((*outs)[i - 1].timestamp, (*outs)[i].timestamp) << tag;

    // Delayed: exactly the times at which every compared signal was sampled, with their verdict.
    std::map<Duration, bool> delayed_at;
    for (const auto& o : d) delayed_at[o.timestamp] = o.value;
    for (const auto& [t, at] : samples) {
      // A time is complete when every leaf's signal was sampled then, which is when robustness_of
      // has a value; only complete times may be answered, each with the reference verdict.
      const bool complete = robustness_of(*shape, at).has_value();
      ASSERT_EQ(delayed_at.count(t), complete ? 1u : 0u) << tag << " at " << duration_to_string(t);
      if (complete) EXPECT_EQ(delayed_at[t], verdict_of(*shape, at).value()) << tag;
    }

    // Eager: every delayed verdict, and early ones only where the sampled operands decide.
    std::map<Duration, bool> eager_at;
    // Eager must answer each delayed time with the same verdict, and any time it answers must be
    // settled by that time's samples alone, per verdict_of.
    for (const auto& o : e) eager_at[o.timestamp] = o.value;
    for (const auto& [t, v] : delayed_at) {
      ASSERT_EQ(eager_at.count(t), 1u) << tag << " at " << duration_to_string(t);
      EXPECT_EQ(eager_at[t], v) << tag;
    }
    for (const auto& [t, v] : eager_at) {
      const auto decided = verdict_of(*shape, samples[t]);
      ASSERT_TRUE(decided.has_value()) << tag << " at " << duration_to_string(t);
      EXPECT_EQ(v, *decided) << tag << " at " << duration_to_string(t);
    }
  }
}

TEST(BinaryCrossCheck, RosiPointIntervalsMatchDelayedRobustness) {
  std::mt19937 rng(7);
  // With comparison leaves nothing needs lookahead, so each Rosi report must be the point interval
  // of the delayed robustness at that time, and the reported times must be exactly the delayed
  // ones.
  for (int n = 0; n < 300; ++n) {
    const auto shape = random_shape(rng, 3, true, comparison_leaves);
    std::map<Duration, Samples> samples;
    const auto steps = random_stream(rng, samples, true);
    auto delayed = build<double>(*shape, EvaluationVariant::Delayed);
    auto rosi = build<RI>(*shape, EvaluationVariant::Rosi);
    delayed->get_signal_identifiers();
    rosi->get_signal_identifiers();
    const std::string tag = "case " + std::to_string(n) + ": " + rosi->to_string();
    std::map<Duration, double> delayed_at;
    for (const auto& o : outputs_of(*delayed, steps)) delayed_at[o.timestamp] = o.value;
    std::set<Duration> reported;
    for (const auto& o : outputs_of(*rosi, steps)) {
      ASSERT_EQ(delayed_at.count(o.timestamp), 1u) << tag << " at " << duration_to_string(o.timestamp);
      const double d = delayed_at[o.timestamp];
      EXPECT_TRUE(ValueTraits<RI>::equals(o.value, RI{d, d})) << tag << ": " << show(o.value) << " vs " << show(d);
      reported.insert(o.timestamp);
    }
    // Every reported time is also a delayed time, so equal counts mean the two sets match.
    EXPECT_EQ(reported.size(), delayed_at.size()) << tag;
  }
}

TEST(BinaryCrossCheck, RosiIntervalsContainTheRobustnessAndNarrowToIt) {
  std::mt19937 rng(99);
  for (int n = 0; n < 400; ++n) {
    std::vector<Leaf> leaves = {{Leaf::True, "", 0, 0}, {Leaf::False, "", 0, 0}};
    // One Refining leaf per signal, with a lookahead of 0 to 3 s.
    for (const char* s : {"x", "y", "z"}) leaves.push_back({Leaf::Refine, s, 0, static_cast<double>(rng() % 4)});
    // Refining leaves are drawn more often than the constants.
    leaves.insert(leaves.end(), leaves.begin() + 2, leaves.end());
    const auto shape = random_shape(rng, 3, true, leaves);
    std::map<Duration, Samples> samples;
    // No NaN here, so containment and narrowing compare ordinary numbers.
    const auto steps = random_stream(rng, samples, false);
    auto delayed = build<double>(*shape, EvaluationVariant::Delayed);
    auto rosi = build<RI>(*shape, EvaluationVariant::Rosi);
    delayed->get_signal_identifiers();
    rosi->get_signal_identifiers();
    std::string tag = "case " + std::to_string(n) + ": " + rosi->to_string() + " lookaheads";
    // The tag lists each leaf's lookahead, with the constants showing 0.
    for (const auto& l : leaves) tag += " " + std::to_string(static_cast<int>(l.lookahead));

    std::map<Duration, double> delayed_at;
    for (const auto& o : outputs_of(*delayed, steps)) {
      delayed_at[o.timestamp] = o.value;
      // The delayed variant reports only final values, each equal to the reference robustness.
      EXPECT_EQ(o.value, robustness_of(*shape, samples[o.timestamp]).value()) << tag;
    }

    std::vector<std::size_t> call_ends;
    const auto r = outputs_of(*rosi, steps, &call_ends);
    std::map<Duration, RI> latest;
    std::size_t begin = 0;
    // call_ends splits the Rosi outputs call by call.
    for (std::size_t end : call_ends) {
      for (std::size_t i = begin; i < end; ++i) {
        const auto& o = r[i];
        const std::string at = tag + " at " + duration_to_string(o.timestamp);
        // Within one call times strictly increase; across calls a time may be reported again.
        if (i > begin) ASSERT_LT(r[i - 1].timestamp, o.timestamp) << at;
        const auto truth = robustness_of(*shape, samples[o.timestamp]);
        ASSERT_TRUE(truth.has_value()) << at;
        // Each interval must contain its time's final robustness.
        EXPECT_LE(o.value.min, *truth) << at << " " << show(o.value);
        EXPECT_GE(o.value.max, *truth) << at << " " << show(o.value);
        // A later report of a time may only narrow the previous one: its lower end may not fall
        // and its upper end may not rise.
        if (auto prev = latest.find(o.timestamp); prev != latest.end()) {
          EXPECT_GE(o.value.min, prev->second.min) << at << " widened " << show(prev->second) << " to " << show(o.value);
          EXPECT_LE(o.value.max, prev->second.max) << at << " widened " << show(prev->second) << " to " << show(o.value);
        }
        latest[o.timestamp] = o.value;
      }
      begin = end;
    }
    // A time that got its final verdict was last reported as that point.
    for (const auto& [t, d] : delayed_at) {
      // Every delayed time must have been reported by Rosi, and its latest interval must be the
      // point of the delayed value.
      ASSERT_EQ(latest.count(t), 1u) << tag << " at " << duration_to_string(t);
      EXPECT_TRUE(ValueTraits<RI>::equals(latest[t], RI{d, d}))
          << tag << " at " << duration_to_string(t) << ": " << show(latest[t]) << " vs " << show(d);
    }
  }
}
