#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>

#include <tavrel/operators/atomic_operators.hpp>
#include <tavrel/operators/until_operator.hpp>
#include "operator_test_support.hpp"

using namespace tavrel;
using namespace tavrel::test_support;

namespace {






// A scripted operand: `report` decides what each input step makes it output.
template <class Y>
class FakeOperand final : public StlOperatorAndSignalIdentifier<Y> {
 public:
  using Report = std::function<void(const Step<double>&, std::vector<Step<Y>>&)>;
  FakeOperand(Report report, Duration lookahead, std::string name = "fake")
      : report_(std::move(report)), lookahead_(lookahead), name_(std::move(name)) {}
  OperatorPtr<Y> clone() const override { return std::make_unique<FakeOperand>(*this); }
  std::string to_string() const override { return name_; }
  SignalSet get_signal_identifiers() override { return SignalSet{Name("x")}; }
  void update(const Step<double>& step, std::vector<Step<Y>>& out) override { report_(step, out); }
  Duration get_max_lookahead() const override { return lookahead_; }

 private:
  Report report_;
  Duration lookahead_;
  std::string name_;
};

// Stands in for G[0, w](x > c) over samples one second apart: reports time t once x has reached t + w.
template <class Y>
OperatorPtr<Y> lagging_globally(double w, double c) {
  auto samples = std::make_shared<std::vector<Step<double>>>();
  auto report = [samples, w, c](const Step<double>& s, std::vector<Step<Y>>& out) {
    if (!(s.signal == Name("x"))) return;
    samples->push_back(s);
    while (!samples->empty() && samples->front().timestamp.checked_add(secs(w)) <= s.timestamp) {
      const Duration t = samples->front().timestamp;
      Y v = ValueTraits<Y>::true_value();
      for (const auto& q : *samples)
        if (q.timestamp <= t.checked_add(secs(w)))
          v = ValueTraits<Y>::and_combine(v, ValueTraits<Y>::from_robustness(q.value - c));
      out.push_back({Name::output(), v, t});
      samples->erase(samples->begin());
    }
  };
  return std::make_unique<FakeOperand<Y>>(report, secs(w), "G[0, " + number_to_string(w) + "](x > " +
                                                              number_to_string(c) + ")");
}

template <class Y>
OperatorPtr<Y> fixed_lookahead(double lookahead) {
  return std::make_unique<FakeOperand<Y>>(
      [](const Step<double>& s, std::vector<Step<Y>>& out) {
        out.push_back({Name::output(), ValueTraits<Y>::true_value(), s.timestamp});
      },
      secs(lookahead));
}

struct Sample {
  double x;
  double t;
};

// Feeds samples of x and returns each step's outputs in text form.
template <class Y>
std::vector<std::string> feed(StlOperatorAndSignalIdentifier<Y>& op, const std::vector<Sample>& samples,
                              const char* signal = "x") {
  std::vector<std::string> per_step;
  for (const auto& s : samples) per_step.push_back(text(update_collect(op, {Name(signal), s.x, secs(s.t)})));
  return per_step;
}

struct SignalSample {
  const char* signal;
  double x;
  double t;
};

template <class Y>
std::vector<std::string> feed_signals(StlOperatorAndSignalIdentifier<Y>& op,
                                      const std::vector<SignalSample>& samples) {
  std::vector<std::string> per_step;
  for (const auto& s : samples) per_step.push_back(text(update_collect(op, {Name(s.signal), s.x, secs(s.t)})));
  return per_step;
}

template <class Y, EvaluationVariant V>
Until<Y, V> until(TimeInterval i, OperatorPtr<Y> l, OperatorPtr<Y> r) {
  return Until<Y, V>(i, std::move(l), std::move(r));
}

const std::vector<Sample> kWorked = {{1, 0}, {3, 1}, {-1, 2}, {4, 3}};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Structure

TEST(Until, DisplayLookaheadAndSignals) {
  auto u = until<double, Delayed>(iv(0, 2.5), gt<double>("x", 1), lt<double>("y", 2));
  EXPECT_EQ(u.to_string(), "(x > 1) U[0, 2.5] (y < 2)");
  EXPECT_EQ(u.get_signal_identifiers(), (SignalSet{Name("x"), Name("y")}));
  EXPECT_EQ(u.get_max_lookahead(), secs(2.5));

  auto deep = until<bool, Eager>(iv(0, 1), fixed_lookahead<bool>(2), fixed_lookahead<bool>(5));
  EXPECT_EQ(deep.get_max_lookahead(), secs(6));

  auto made = make_until<RI>(Rosi, iv(1, 2), gt<RI>("x", 0), gt<RI>("x", 2));
  EXPECT_EQ(made->to_string(), "(x > 0) U[1, 2] (x > 2)");
  EXPECT_EQ(made->get_max_lookahead(), secs(2));
  EXPECT_NE((dynamic_cast<Until<RI, Rosi>*>(made.get())), nullptr);
  auto eager = make_until<bool>(Eager, iv(0, 1), gt<bool>("x", 0), gt<bool>("x", 0));
  EXPECT_NE((dynamic_cast<Until<bool, Eager>*>(eager.get())), nullptr);
}

TEST(Until, CloneContinuesIndependently) {
  auto u = until<double, Delayed>(iv(0, 1), gt<double>("x", 0), gt<double>("x", 2));
  u.get_signal_identifiers();
  feed(u, {{1, 0}, {3, 1}});
  auto copy = u.clone();
  EXPECT_EQ(feed(u, {{-1, 2}, {4, 3}}), (std::vector<std::string>{"1:1", "2:-1"}));
  EXPECT_EQ(feed(*copy, {{-1, 2}, {4, 3}}), (std::vector<std::string>{"1:1", "2:-1"}));
  // The copy routes as the original did: a y step reaches neither operand and, x being the only signal
  // read, makes nothing final.
  EXPECT_EQ(text(update_collect(*copy, {Name("y"), 9, secs(10)})), "");
  EXPECT_EQ(text(update_collect(*copy, {Name("x"), 9, secs(10)})), "3:2");
}

// ---------------------------------------------------------------------------------------------------------
// Delayed

TEST(UntilDelayed, WorkedExamples) {
  auto u01 = until<double, Delayed>(iv(0, 1), gt<double>("x", 0), gt<double>("x", 2));
  EXPECT_EQ(feed(u01, kWorked), (std::vector<std::string>{"", "0:1", "1:1", "2:-1"}));
  // Answered times leave both caches: what remains is the pending 3 s.
  EXPECT_EQ(u01.left_cache().front()->timestamp, secs(3));
  EXPECT_EQ(u01.right_cache().front()->timestamp, secs(3));

  auto u12 = until<double, Delayed>(iv(1, 2), gt<double>("x", 0), gt<double>("x", 2));
  EXPECT_EQ(feed(u12, kWorked), (std::vector<std::string>{"", "", "0:1", "1:-1"}));
}

TEST(UntilDelayed, EmptyWindowGivesFalsePerValueType) {
  // [2, 1] and sparse samples under [2, 5]: no walked time ever reaches the window.
  const std::vector<Sample> dense = {{1, 0}, {3, 1}, {3, 2}, {3, 3}};
  auto f = until<double, Delayed>(iv(2, 1), gt<double>("x", 0), gt<double>("x", 2));
  EXPECT_EQ(feed(f, dense), (std::vector<std::string>{"", "0:-inf", "1:-inf", "2:-inf"}));
  auto b = until<bool, Delayed>(iv(2, 1), gt<bool>("x", 0), gt<bool>("x", 2));
  EXPECT_EQ(feed(b, dense), (std::vector<std::string>{"", "0:F", "1:F", "2:F"}));
  auto r = until<RI, Delayed>(iv(2, 1), gt<RI>("x", 0), gt<RI>("x", 2));
  EXPECT_EQ(feed(r, dense), (std::vector<std::string>{"", "0:(-inf,-inf)", "1:(-inf,-inf)", "2:(-inf,-inf)"}));

  auto sparse = until<double, Delayed>(iv(2, 5), gt<double>("x", 0), gt<double>("x", 2));
  EXPECT_EQ(feed(sparse, {{5, 0}, {5, 10}, {5, 20}}), (std::vector<std::string>{"", "0:-inf", "10:-inf"}));
}

TEST(UntilDelayed, LaggingRightOperandPairsSameTimePoints) {
  // ψ = G[0, 2](x > 0) reports t at t + 2: the right cache lags and is pruned later than the left.
  auto u = until<double, Delayed>(iv(0, 1), lt<double>("x", 5), lagging_globally<double>(2, 0));
  EXPECT_EQ(u.get_max_lookahead(), secs(3));
  const auto outs = feed(u, {{-1, 0}, {1, 1}, {6, 2}, {1, 3}, {2, 4}, {3, 5}, {4, 6}});
  // 0 s: max(min(ψ(0)=-1, 6), min(ψ(1)=1, 4)) = 1; 1 s: min(ψ(1)=1, 4) = 1 vs min(ψ(2)=1, -1) → 1.
  // 2 s: max(min(1, -1), min(ψ(3)=1, -1)) = -1; 3 s: max(min(1, 4), min(ψ(4)=2, 3)) = 2.
  EXPECT_EQ(outs, (std::vector<std::string>{"", "", "", "0:1", "1:1", "2:-1", "3:2"}));
}

TEST(UntilDelayed, WaitsForBothCachesAndTheLeftOperand) {
  // Right reads y, left reads x: while the right cache is empty nothing is answered or pruned.
  auto u = until<double, Delayed>(iv(0, 0), gt<double>("x", 0), gt<double>("y", 0));
  u.get_signal_identifiers();
  EXPECT_EQ(feed(u, {{1, 0}, {2, 1}}, "x"), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(u.left_cache().size(), 2u);
  // y at 1 s: y has no value at 0 s, so ψ never holds there: -inf.
  EXPECT_EQ(feed(u, {{5, 1}}, "y"), (std::vector<std::string>{"0:-inf 1:2"}));
  // 2 s waits until x has been delivered there too; a step of a signal neither side reads changes nothing.
  EXPECT_EQ(feed(u, {{-4, 2}}, "y"), (std::vector<std::string>{""}));
  EXPECT_EQ(feed(u, {{0, 3}}, "z"), (std::vector<std::string>{""}));
  EXPECT_EQ(feed(u, {{3, 2}}, "x"), (std::vector<std::string>{"2:-4"}));
  EXPECT_EQ(u.pending_times().size(), 0u);
}

TEST(UntilDelayed, LateStartingSignal) {
  // y starts at 3 s after x was seen at 5 s. φ has no value at 3 s: false, not a wait for ever; 5 s is
  // later than the input and ends the pass until the input reaches it.
  auto u = until<bool, Delayed>(iv(0, 0), gt<bool>("x", 0), gt<bool>("y", 0));
  u.get_signal_identifiers();
  EXPECT_EQ(feed_signals<bool>(u, {{"x", 1, 5}, {"y", 1, 3}, {"y", 1, 5}}),
            (std::vector<std::string>{"", "3:F", "5:T"}));

  // An operand that reports out of time order: pairing still finds the entries of each time.
  auto v = until<bool, Delayed>(iv(0, 1), gt<bool>("x", 0), gt<bool>("x", 2));
  EXPECT_EQ(feed(v, {{1, 5}, {3, 3}, {1, 7}}), (std::vector<std::string>{"", "", "3:T 5:F"}));
  auto e = until<bool, Eager>(iv(0, 1), gt<bool>("x", 0), gt<bool>("x", 2));
  EXPECT_EQ(feed(e, {{1, 5}, {3, 3}, {1, 7}}), (std::vector<std::string>{"", "3:T", "5:F"}));
}

// ---------------------------------------------------------------------------------------------------------
// Eager

TEST(UntilEager, WorkedExample) {
  auto u = until<bool, Eager>(iv(0, 2), gt<bool>("x", 0), gt<bool>("x", 2));
  EXPECT_EQ(feed(u, {{1, 0}, {3, 1}, {-1, 2}, {-1, 3}, {5, 4}}),
            (std::vector<std::string>{"", "0:T 1:T", "2:F", "3:F", "4:T"}));
}

TEST(UntilEager, EdgeCasesPerValueType) {
  // φ true and ψ false everywhere: nothing early, each time false when due.
  auto never = until<bool, Eager>(iv(0, 1), constant<bool>(true), constant<bool>(false));
  EXPECT_EQ(feed(never, {{0, 0}, {0, 1}, {0, 2}}), (std::vector<std::string>{"", "0:F", "1:F"}));

  // A failing φ before the window (start 1 s) decides t with false.
  auto before = until<bool, Eager>(iv(1, 3), gt<bool>("x", 0), gt<bool>("x", 2));
  EXPECT_EQ(feed(before, {{-1, 0}, {5, 1}}), (std::vector<std::string>{"0:F", ""}));

  // f64: +inf candidate answers at once; -inf left answers with the best candidate before it.
  auto sat = until<double, Eager>(iv(0, 5), constant<double>(true), constant<double>(true));
  EXPECT_EQ(feed(sat, {{0, 0}, {0, 1}}), (std::vector<std::string>{"0:inf", "1:inf"}));
  auto fail = until<double, Eager>(iv(0, 5), gt<double>("x", 0), gt<double>("x", 2));
  EXPECT_EQ(feed(fail, {{3, 0}, {-inf, 1}, {7, 2}}), (std::vector<std::string>{"", "0:1 1:-inf", ""}));

  // Intervals: (-inf, 3) is neither failed nor satisfied; only (-inf, -inf) decides.
  auto ri = until<RI, Eager>(iv(0, 5), std::make_unique<FakeOperand<RI>>(
                                           [](const Step<double>& s, std::vector<Step<RI>>& out) {
                                             out.push_back({Name::output(), RI{-inf, s.value}, s.timestamp});
                                           },
                                           Duration::zero()),
                             constant<RI>(false));
  EXPECT_EQ(feed(ri, {{3, 0}, {-inf, 1}}), (std::vector<std::string>{"", "0:(-inf,-inf) 1:(-inf,-inf)"}));

  // 0 s (value 5) is not answered and stops the pass, although 1 s is satisfied early: φ is +inf from
  // 1 s on and ψ, lagging 2 s, holds from 1 s on. Times ψ has not reported yet are not satisfied by φ
  // alone: ψ may still fail there.
  auto stop = until<double, Eager>(iv(0, 2), gt<double>("x", 0), lagging_globally<double>(2, 0));
  EXPECT_EQ(feed(stop, {{5, 0}, {inf, 1}, {inf, 2}, {inf, 3}, {inf, 4}}),
            (std::vector<std::string>{"", "", "", "", "0:5 1:inf 2:inf"}));
}

TEST(UntilEager, WaitsForTheLaggingRightOperandBeforeDeciding) {
  // (x < 5) U[0, 2] (G[0, 2](x > 0)): φ fails at 2 s before ψ has reported 1 s, where it holds.
  const std::vector<Sample> x = {{-1, 0}, {1, 1}, {6, 2}, {1, 3}, {1, 4}};
  auto delayed = until<bool, Delayed>(iv(0, 2), lt<bool>("x", 5), lagging_globally<bool>(2, 0));
  auto eager = until<bool, Eager>(iv(0, 2), lt<bool>("x", 5), lagging_globally<bool>(2, 0));
  EXPECT_EQ(feed(delayed, x), (std::vector<std::string>{"", "", "", "", "0:T"}));
  // Deciding 0 s at 2 s (φ fails there) would have answered false.
  EXPECT_EQ(feed(eager, x), (std::vector<std::string>{"", "", "", "0:T 1:T", "2:F"}));
}

TEST(UntilEager, LeftOperandThatSkipsATimeEndsTheWalk) {
  // φ never reports 1 s (it reads x, whose 1 s sample is missing); ψ reads y. φ has no value at 1 s, so
  // 0 s cannot reach ψ at 2 s, and 1 s itself is false rather than blocking every later pass.
  auto u = until<bool, Eager>(iv(0, 2), gt<bool>("x", 0), gt<bool>("y", 0));
  u.get_signal_identifiers();
  EXPECT_EQ(feed_signals<bool>(u, {{"x", 1, 0}, {"y", -1, 0}, {"y", -1, 1}, {"x", 1, 2}, {"y", 1, 2}, {"x", 1, 3},
                                   {"y", 1, 3}}),
            (std::vector<std::string>{"", "", "", "0:F 1:F", "2:T", "", "3:T"}));
}

// ---------------------------------------------------------------------------------------------------------
// RoSI

TEST(UntilRosi, WorkedExampleAndItsCopies) {
  auto r = until<RI, Rosi>(iv(0, 1), gt<RI>("x", 0), gt<RI>("x", 2));
  EXPECT_EQ(feed(r, kWorked), (std::vector<std::string>{"0:(-1,inf)", "0:(1,1) 1:(1,inf)", "1:(1,1) 2:(-3,inf)",
                                                       "2:(-1,-1) 3:(2,inf)"}));
  auto f = until<double, Rosi>(iv(0, 1), gt<double>("x", 0), gt<double>("x", 2));
  EXPECT_EQ(feed(f, kWorked), (std::vector<std::string>{"0:-1", "0:1 1:1", "1:1 2:-3", "2:-1 3:2"}));
  auto b = until<bool, Rosi>(iv(0, 1), gt<bool>("x", 0), gt<bool>("x", 2));
  EXPECT_EQ(feed(b, kWorked), (std::vector<std::string>{"0:F", "0:T 1:T", "1:T 2:F", "2:F 3:T"}));
}

TEST(UntilRosi, RefinementReplacesTheCachedEntry) {
  // ψ reports 0 s as (-1, +inf), then as (0, +inf): one entry, the second value.
  auto refine = [](const Step<double>& s, std::vector<Step<RI>>& out) {
    out.push_back({Name::output(), RI{s.value, inf}, Duration::zero()});
  };
  auto r = until<RI, Rosi>(iv(0, 1), constant<RI>(true),
                           std::make_unique<FakeOperand<RI>>(refine, secs(1)));
  EXPECT_EQ(feed(r, {{-1, 0}, {0, 1}}), (std::vector<std::string>{"0:(-1,inf)", "0:(0,inf) 1:(-inf,inf)"}));
  EXPECT_EQ(r.right_cache().size(), 1u);
  EXPECT_EQ(r.right_cache().front()->value.min, 0);
  // Complete at 2 s with ψ's value there; ψ never reports 1 s.
  EXPECT_EQ(feed(r, {{3, 2}}), (std::vector<std::string>{"0:(3,inf) 1:(-inf,inf) 2:(-inf,inf)"}));
  // 0 s was complete: a new report for it is ignored. 1 s completes with ψ known never to hold there.
  EXPECT_EQ(r.pending_times().front(), secs(1));
  EXPECT_EQ(feed(r, {{4, 3}}), (std::vector<std::string>{"1:(-inf,-inf) 2:(-inf,inf) 3:(-inf,inf)"}));
  EXPECT_EQ(r.pending_times().front(), secs(2));
}

TEST(UntilRosi, RefinementThatChangesOnlyTheSignOfZeroReplacesTheEntry) {
  // Issue 21: ψ reports 0 s as (-0, +inf), then (-0, +0), then (+0, +0). The last value equals the one
  // before as numbers, yet replaces it: the complete time carries it exactly.
  auto refine = [](const Step<double>& s, std::vector<Step<RI>>& out) {
    const RI values[] = {{-0.0, inf}, {-0.0, 0.0}, {0.0, 0.0}};
    out.push_back({Name::output(), values[static_cast<std::size_t>(s.value)], Duration::zero()});
  };
  auto r = until<RI, Rosi>(iv(0, 0), constant<RI>(true), std::make_unique<FakeOperand<RI>>(refine, secs(2)));
  EXPECT_EQ(feed(r, {{0, 0}, {1, 1}}), (std::vector<std::string>{"0:(-0,inf)", "0:(-0,inf) 1:(-inf,inf)"}));
  ASSERT_EQ(r.right_cache().size(), 1u);
  EXPECT_TRUE(std::signbit(r.right_cache().front()->value.max) == false);
  EXPECT_TRUE(std::signbit(r.right_cache().front()->value.min));
  EXPECT_EQ(feed(r, {{2, 2}}), (std::vector<std::string>{"0:(0,0) 1:(-inf,inf) 2:(-inf,inf)"}));
}

TEST(UntilRosi, EdgeCases) {
  // [2, 1]: open until complete, then (-inf, -inf) once.
  auto empty = until<RI, Rosi>(iv(2, 1), gt<RI>("x", 0), gt<RI>("x", 2));
  EXPECT_EQ(feed(empty, {{1, 0}, {1, 1}}), (std::vector<std::string>{"0:(-inf,inf)", "0:(-inf,-inf) 1:(-inf,inf)"}));

  // NaN operand values never reach the walk's value: the running minimum starts at +inf and ignores them.
  auto nanop = until<RI, Rosi>(iv(0, 1), gt<RI>("x", 0), gt<RI>("x", 0));
  EXPECT_EQ(feed(nanop, {{nan_, 0}, {nan_, 1}}), (std::vector<std::string>{"0:(inf,inf)", "0:(inf,inf) 1:(inf,inf)"}));

  // A step no operand reads completes nothing: x has not been delivered that far.
  auto late = until<RI, Rosi>(iv(0, 1), gt<RI>("x", 0), gt<RI>("x", 2));
  late.get_signal_identifiers();
  EXPECT_EQ(feed(late, {{3, 5}, {4, 6}}), (std::vector<std::string>{"5:(1,inf)", "5:(2,2) 6:(2,inf)"}));
  EXPECT_EQ(text(update_collect(late, {Name("z"), 0, secs(9)})), "6:(2,inf)");
  EXPECT_EQ(late.pending_times().size(), 1u);
}

// ---------------------------------------------------------------------------------------------------------
// Failures

TEST(Until, ConstructionOverflow) {
  const Duration max_secs = Duration::from_secs(std::numeric_limits<std::uint64_t>::max());
  try {
    Until<double, Delayed>({Duration::zero(), max_secs}, fixed_lookahead<double>(1), gt<double>("x", 0));
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "overflow when adding durations");
  }
}

// (x > -10) U (x > 0) with windows that reach past the duration range, for times near its top. No sample
// lies there: a window end past the range reaches every sample there is, a window start past it holds
// none, and a time whose due time lies past it is never due, so only eager answers it (once decided) and
// RoSI keeps it open.
TEST(Until, WindowsPastTheDurationRange) {
  const Duration b = below_top(100);  // t + b fits up to t = 100 s: exactly the top
  const std::vector<Step<double>> samples = {{Name("x"), -1, secs(0)},
                                             {Name("x"), 2, secs(100)},
                                             {Name("x"), -3, below_top(50)},
                                             {Name("x"), 6, below_top(0)}};
  struct Case {
    TimeInterval interval;
    EvaluationVariant v;  // Delayed over f64, Eager over bool, RoSI over intervals
    std::vector<std::string> calls;
  } cases[] = {
      {{Duration::zero(), b}, Delayed, {"", "", "0:2", "100:6"}},
      {{Duration::zero(), b}, Eager, {"", "0:T 100:T", "", "top-50:T top:T"}},
      {{Duration::zero(), b}, Rosi,
       {"0:(-1,inf)", "0:(2,inf) 100:(2,inf)", "0:(2,2) 100:(2,inf) top-50:(-3,inf)",
        "100:(6,6) top-50:(6,inf) top:(6,inf)"}},
      // From 100 s on the window starts at the top or past it.
      {{b, b}, Delayed, {"", "", "0:-inf", "100:6"}},
      {{b, b}, Eager, {"", "", "0:F", "100:T"}},
      {{b, b}, Rosi,
       {"0:(-inf,inf)", "0:(-inf,inf) 100:(-inf,inf)", "0:(-inf,-inf) 100:(-inf,inf) top-50:(-inf,inf)",
        "100:(6,6) top-50:(-inf,inf) top:(-inf,inf)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.v)) + " [" + time_near_top(c.interval.start) + ", " +
                 time_near_top(c.interval.end) + "]");
    if (c.v == Delayed) {
      auto u = until<double, Delayed>(c.interval, gt<double>("x", -10), gt<double>("x", 0));
      EXPECT_EQ(run_near_top(u, samples), c.calls);
    } else if (c.v == Eager) {
      auto u = until<bool, Eager>(c.interval, gt<bool>("x", -10), gt<bool>("x", 0));
      EXPECT_EQ(run_near_top(u, samples), c.calls);
    } else {
      auto u = until<RI, Rosi>(c.interval, gt<RI>("x", -10), gt<RI>("x", 0));
      EXPECT_EQ(run_near_top(u, samples), c.calls);
    }
  }
}

// A right operand that fails once (missing variable) and recovers: every time whose window does not reach
// the lost step gets the verdict of a node that never failed.
template <class Y, EvaluationVariant V>
void check_recovery_from_right_failure() {
  const double end = 2;
  const std::size_t lost = 6;
  auto make = [&](Variables vars) {
    return Until<Y, V>(iv(0, end), lagging_globally<Y>(1, -3),
                       std::make_unique<Atomic<Y>>(Atomic<Y>::greater_than_var(Name("x"), Name("lim"), vars)));
  };
  Variables steady_vars, failing_vars;
  steady_vars.set(Name("lim"), 1.0);
  failing_vars.set(Name("lim"), 1.0);
  auto steady = make(steady_vars);
  auto failing = make(failing_vars);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> value(-4, 4);
  std::map<double, std::string> want, got;  // the last report per time
  for (std::size_t i = 0; i < 20; ++i) {
    const Step<double> s{Name("x"), static_cast<double>(value(rng)), secs(static_cast<double>(i))};
    for (const auto& o : update_collect(steady, s)) want[o.timestamp.as_secs_f64()] = text(o.value);
    if (i == lost) failing_vars.remove("lim");
    try {
      for (const auto& o : update_collect(failing, s)) got[o.timestamp.as_secs_f64()] = text(o.value);
      EXPECT_NE(i, lost);
    } catch (const InternalError& e) {
      EXPECT_EQ(i, lost);
      EXPECT_STREQ(e.what(), "Variable 'lim' not found in context");
      failing_vars.set(Name("lim"), 1.0);
    }
  }
  std::size_t compared = 0;
  for (const auto& [t, v] : want) {
    if (t <= lost && t + end >= lost) continue;
    ++compared;
    EXPECT_EQ(got[t], v) << "t = " << t;
  }
  EXPECT_GE(compared, 12u);
}

TEST(Until, RecoversFromAFailingRightOperand) {
  check_recovery_from_right_failure<double, Delayed>();
  check_recovery_from_right_failure<bool, Eager>();
  check_recovery_from_right_failure<RI, Rosi>();
}

// ---------------------------------------------------------------------------------------------------------
// Cross-checks on random signals

namespace {

struct RandomCase {
  TimeInterval interval;
  double left_c, right_c;
  bool left_less, right_less;
  std::vector<Sample> samples;
};

RandomCase random_case(std::mt19937& rng) {
  std::uniform_int_distribution<int> bound(0, 4), value(-3, 3), gap(1, 3), coin(0, 1);
  RandomCase c;
  const double a = bound(rng) * 0.5, b = bound(rng) * 0.5 + (coin(rng) ? a : 0);  // sometimes a > b
  c.interval = iv(a, b);
  c.left_c = value(rng);
  c.right_c = value(rng);
  c.left_less = coin(rng);
  c.right_less = coin(rng);
  double t = 0;
  for (int i = 0; i < 30; ++i) {
    c.samples.push_back({static_cast<double>(value(rng)), t});
    t += gap(rng) * 0.5;
  }
  return c;
}

template <class Y>
OperatorPtr<Y> atomic(bool less, double c) {
  return less ? lt<Y>("x", c) : gt<Y>("x", c);
}

// Every time's verdicts, with the call index of each report.
template <class Y>
std::map<double, std::vector<std::pair<std::size_t, Y>>> reports(StlOperatorAndSignalIdentifier<Y>& op,
                                                                 const std::vector<Sample>& samples) {
  std::map<double, std::vector<std::pair<std::size_t, Y>>> by_time;
  for (std::size_t i = 0; i < samples.size(); ++i)
    for (const auto& o : update_collect(op, {Name("x"), samples[i].x, secs(samples[i].t)}))
      by_time[o.timestamp.as_secs_f64()].push_back({i, o.value});
  return by_time;
}

template <class Y>
void check_eager_against_delayed(const RandomCase& c, bool lagging_right) {
  auto right = [&]() { return lagging_right ? lagging_globally<Y>(1, c.right_c) : atomic<Y>(c.right_less, c.right_c); };
  auto delayed = until<Y, Delayed>(c.interval, atomic<Y>(c.left_less, c.left_c), right());
  auto eager = until<Y, Eager>(c.interval, atomic<Y>(c.left_less, c.left_c), right());
  const auto want = reports(delayed, c.samples);
  const auto got = reports(eager, c.samples);
  for (const auto& [t, r] : got) ASSERT_EQ(r.size(), 1u) << "answered twice, t = " << t;
  for (const auto& [t, r] : want) {
    ASSERT_EQ(r.size(), 1u);
    auto it = got.find(t);
    ASSERT_NE(it, got.end()) << "t = " << t;
    EXPECT_TRUE(ValueTraits<Y>::equals(it->second[0].second, r[0].second)) << "t = " << t;
    EXPECT_LE(it->second[0].first, r[0].first);
  }
}

}  // namespace

TEST(UntilEager, AgreesWithDelayedOnRandomSignals) {
  std::mt19937 rng(20240611);
  for (int n = 0; n < 300; ++n) {
    const RandomCase c = random_case(rng);
    check_eager_against_delayed<bool>(c, false);
    check_eager_against_delayed<double>(c, false);
    check_eager_against_delayed<RI>(c, false);
    check_eager_against_delayed<bool>(c, true);
  }
}

TEST(UntilRosi, IntervalsBracketTheDelayedRobustness) {
  std::mt19937 rng(99);
  for (int n = 0; n < 300; ++n) {
    const RandomCase c = random_case(rng);
    auto delayed = until<double, Delayed>(c.interval, atomic<double>(c.left_less, c.left_c),
                                          atomic<double>(c.right_less, c.right_c));
    auto rosi = until<RI, Rosi>(c.interval, atomic<RI>(c.left_less, c.left_c), atomic<RI>(c.right_less, c.right_c));
    const auto want = reports(delayed, c.samples);
    const auto got = reports(rosi, c.samples);
    for (const auto& [t, r] : got) {
      auto final_value = want.find(t);
      for (std::size_t i = 0; i < r.size(); ++i) {
        const RI v = r[i].second;
        if (final_value != want.end()) {
          const double f = final_value->second[0].second;
          EXPECT_LE(v.min, f) << "t = " << t;
          EXPECT_GE(v.max, f) << "t = " << t;
        }
        if (i > 0) {  // nested
          EXPECT_GE(v.min, r[i - 1].second.min);
          EXPECT_LE(v.max, r[i - 1].second.max);
        }
      }
      // The last report, in the call that answers the delayed node, is the point robustness.
      if (final_value != want.end()) {
        EXPECT_EQ(r.back().first, final_value->second[0].first) << "t = " << t;
        EXPECT_EQ(r.back().second.min, final_value->second[0].second);
        EXPECT_EQ(r.back().second.max, final_value->second[0].second);
      } else {
        EXPECT_EQ(r.back().second.max, inf);
      }
    }
    EXPECT_EQ(got.size(), want.size() + rosi.pending_times().size());
  }
}

// A model of the three passes, written as plainly as possible for operands that both report every sample
// at once (so both have reported up to the input): each call's outputs must match it exactly, for every
// value type and variant, on samples with NaN, infinities and signed zeros.
template <class Y, EvaluationVariant V>
std::vector<std::vector<Step<Y>>> model(const std::vector<Sample>& samples, double a, double b,
                                        const std::vector<Y>& phi, const std::vector<Y>& psi) {
  using T = ValueTraits<Y>;
  std::vector<std::vector<Step<Y>>> calls;
  std::size_t first_pending = 0;
  for (std::size_t m = 0; m < samples.size(); ++m) {
    std::vector<Step<Y>> outs;
    std::size_t answered = first_pending;
    for (std::size_t j = first_pending; j <= m; ++j) {
      const double t = samples[j].t, limit = std::min(t + b, samples[m].t);
      Y running = T::true_value(), best = T::false_value();
      bool decided = false;
      for (std::size_t i = j; i <= m && samples[i].t <= limit; ++i) {
        running = T::and_combine(running, phi[i]);
        if (V == Eager && T::equals(running, T::false_value())) {
          decided = true;
          break;
        }
        if (samples[i].t - t >= a) best = T::or_combine(best, T::and_combine(psi[i], running));
      }
      const bool due = t + b <= samples[m].t;
      if (V == Delayed && !due) break;
      if (V == Eager && !due && !decided && !T::equals(best, T::true_value())) break;
      Y value = best;
      if constexpr (std::is_same_v<Y, RI>)
        if (V == Rosi && !due) value = RI{maximum_number(best.min, -inf), inf};
      outs.push_back({Name::output(), value, secs(t)});
      if (V != Rosi || due) answered = j + 1;  // RoSI goes on, and forgets only complete times
    }
    first_pending = answered;
    calls.push_back(outs);
  }
  return calls;
}

template <class Y, EvaluationVariant V>
void check_against_model(std::mt19937& rng) {
  const double values[] = {-2, -1, -0.0, 0.0, 1, 2, nan_, inf, -inf};
  const double thresholds[] = {0, 1, -1, inf};
  std::uniform_int_distribution<int> pick_value(0, 8), pick_threshold(0, 3), bound(0, 3), gap(1, 2), coin(0, 1);
  const double a = bound(rng), b = bound(rng) + (coin(rng) ? a : 0);
  const bool left_less = coin(rng), right_less = coin(rng);
  const double lc = thresholds[pick_threshold(rng)], rc = thresholds[pick_threshold(rng)];
  std::vector<Sample> samples;
  for (double t = 0; samples.size() < 25; t += gap(rng)) samples.push_back({values[pick_value(rng)], t});
  auto left = atomic<Y>(left_less, lc), right = atomic<Y>(right_less, rc);
  std::vector<Y> phi, psi;
  for (const auto& s : samples) {
    phi.push_back(update_collect(*left, {Name("x"), s.x, secs(s.t)})[0].value);
    psi.push_back(update_collect(*right, {Name("x"), s.x, secs(s.t)})[0].value);
  }
  const auto want = model<Y, V>(samples, a, b, phi, psi);
  auto u = until<Y, V>(iv(a, b), std::move(left), std::move(right));
  auto same = [](const Y& x, const Y& y) {
    if constexpr (std::is_same_v<Y, double>) return ValueTraits<double>::equals(x, y) && std::signbit(x) == std::signbit(y);
    else if constexpr (std::is_same_v<Y, RI>)
      return ValueTraits<RI>::equals(x, y) && std::signbit(x.min) == std::signbit(y.min) &&
             std::signbit(x.max) == std::signbit(y.max);
    else return x == y;
  };
  for (std::size_t m = 0; m < samples.size(); ++m) {
    const auto got = update_collect(u, {Name("x"), samples[m].x, secs(samples[m].t)});
    ASSERT_EQ(got.size(), want[m].size()) << "call " << m << ": " << text(got) << " vs " << text(want[m]);
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].timestamp, want[m][k].timestamp);
      EXPECT_TRUE(same(got[k].value, want[m][k].value)) << "call " << m << ": " << text(got) << " vs " << text(want[m]);
    }
  }
}

TEST(Until, MatchesAPlainModelOfEachPass) {
  std::mt19937 rng(5);
  for (int n = 0; n < 300; ++n) {
    check_against_model<double, Delayed>(rng);
    check_against_model<double, Eager>(rng);
    check_against_model<double, Rosi>(rng);
    check_against_model<bool, Delayed>(rng);
    check_against_model<bool, Eager>(rng);
    check_against_model<bool, Rosi>(rng);
    check_against_model<RI, Delayed>(rng);
    check_against_model<RI, Eager>(rng);
    check_against_model<RI, Rosi>(rng);
  }
}
