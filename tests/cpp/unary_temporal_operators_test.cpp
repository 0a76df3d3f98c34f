#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <random>
#include <set>

#include <tavrel/operators/atomic_operators.hpp>
#include <tavrel/operators/unary_temporal_operators.hpp>
#include "operator_test_support.hpp"

using namespace tavrel;
using namespace tavrel::test_support;

namespace {

const Duration kMax = Duration::from_secs(std::numeric_limits<std::uint64_t>::max());

Step<double> x(double v, double t) { return {Name("x"), v, secs(t)}; }
Step<double> y(double v, double t) { return {Name("y"), v, secs(t)}; }




enum class Op { F, G };

template <class Y>
OperatorPtr<Y> temporal(Op op, EvaluationVariant v, TimeInterval i, OperatorPtr<Y> operand) {
  return op == Op::F ? make_eventually<Y>(v, i, std::move(operand)) : make_globally<Y>(v, i, std::move(operand));
}

template <class Y>
OperatorPtr<Y> x_above(double c) {
  return std::make_unique<Atomic<Y>>(Atomic<Y>::greater_than(Name("x"), c));
}

// An operand that returns scripted outputs, one list per call, and can fail on a chosen call.
template <class Y>
class Scripted final : public StlOperatorAndSignalIdentifier<Y> {
 public:
  explicit Scripted(std::vector<std::vector<Step<Y>>> calls, Duration lookahead = {}, int fail_at = -1)
      : calls_(std::move(calls)), lookahead_(lookahead), fail_at_(fail_at) {}
  OperatorPtr<Y> clone() const override { return std::make_unique<Scripted>(*this); }
  std::string to_string() const override { return "s"; }
  SignalSet get_signal_identifiers() override { return {}; }
  void update(const Step<double>&, std::vector<Step<Y>>& out) override {
    const int call = next_++;
    if (call == fail_at_) throw InternalError("operand failed");
    if (call < static_cast<int>(calls_.size())) out.insert(out.end(), calls_[call].begin(), calls_[call].end());
  }
  Duration get_max_lookahead() const override { return lookahead_; }

 private:
  std::vector<std::vector<Step<Y>>> calls_;
  Duration lookahead_;
  int fail_at_;
  int next_ = 0;
};

template <class Y>
Step<Y> out_at(double t, Y v) {
  return {Name::output(), v, secs(t)};
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const InternalError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Structure and the eviction test

TEST(UnaryTemporal, EvictionTest) {
  struct Case {
    double evicted, incoming, a, b;
    std::set<Duration> pending;
    bool safe;
  } cases[] = {
      {0, 1, 0, 2, {}, true},
      {0, 1, 0, 2, {secs(0)}, true},           // 1 ⊖ 2 = 0 ≤ 0
      {0, 2, 0, 1, {secs(0)}, false},          // 1 > 0, and 0 ⊖ 0 = 0 is not < 0
      {0, 2, 0, 1, {secs(1), secs(5)}, true},  // 2 ⊖ 1 = 1 ≤ 1: non-strict
      {1, 5, 1, 2, {secs(1)}, true},           // 1 ⊖ 1 = 0 < 1
      {2, 5, 1, 2, {secs(1)}, false},          // 2 ⊖ 1 = 1 is not < 1: strict
      {0, 0, 5, 5, {secs(0)}, true},           // saturating: 0 ⊖ 5 = 0 ≤ 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_lemire_eviction_safe(secs(c.evicted), secs(c.incoming), iv(c.a, c.b), c.pending), c.safe)
        << c.evicted << " " << c.incoming;
  }
}

TEST(UnaryTemporal, TextLookaheadSignalsAndClone) {
  auto f = make_eventually<double>(Delayed, iv(0, 2.5), x_above<double>(3));
  EXPECT_EQ(f->to_string(), "F[0, 2.5](x > 3)");
  auto g = make_globally<bool>(Rosi, {Duration::make(0, 500'000'000), Duration::from_secs(3)}, x_above<bool>(3));
  EXPECT_EQ(g->to_string(), "G[0.5, 3](x > 3)");
  EXPECT_EQ(g->get_signal_identifiers(), SignalSet{Name("x")});
  EXPECT_EQ(g->get_max_lookahead(), secs(3));
  auto nested = make_globally<double>(Eager, iv(1, 2), make_eventually<double>(Delayed, iv(0, 4), x_above<double>(0)));
  EXPECT_EQ(nested->get_max_lookahead(), secs(6));  // the start never counts

  // A clone continues from the same state and shares nothing with the original.
  update_collect(*f, x(5, 0));
  auto copy = f->clone();
  EXPECT_EQ(text(update_collect(*copy, x(1, 3))), "0:2");
  EXPECT_EQ(text(update_collect(*f, x(9, 1))), "");
  EXPECT_EQ(text(update_collect(*f, x(0, 4))), "0:6 1:6");
}

TEST(UnaryTemporal, ConstructionOverflow) {
  for (auto v : {Delayed, Eager, Rosi}) {
    auto operand = std::make_unique<Scripted<double>>(std::vector<std::vector<Step<double>>>{}, kMax);
    EXPECT_EQ(error_of([&] { make_globally<double>(v, iv(0, 1), std::move(operand)); }),
              "overflow when adding durations");
  }
  // The largest lookahead that fits is accepted.
  EXPECT_EQ(make_eventually<bool>(Delayed, {secs(1), kMax}, x_above<bool>(0))->get_max_lookahead(), kMax);
}

// ---------------------------------------------------------------------------------------------------------
// Delayed variant

TEST(UnaryTemporal, DelayedExamples) {
  struct Case {
    Op op;
    TimeInterval interval;
    std::vector<Step<double>> steps;
    std::vector<std::string> f64, boolean, interval_values;
  };
  const Case cases[] = {
      // At 1 s the entry of 0 s is evicted (1 ⊖ 2 = 0 ≤ 0).
      {Op::F, iv(0, 2), {x(1, 0), x(3, 1), x(2, 2), x(0, 3)},
       {"", "", "0:3", "1:3"}, {"", "", "0:T", "1:T"}, {"", "", "0:(3,3)", "1:(3,3)"}},
      {Op::G, iv(0, 2), {x(1, 0), x(3, 1), x(2, 2), x(0, 3)},
       {"", "", "0:1", "1:0"}, {"", "", "0:T", "1:F"}, {"", "", "0:(1,1)", "1:(0,0)"}},
      // The dominated entry of 0 s is protected while t = 0 s is pending.
      {Op::F, iv(0, 1), {x(5, 0), x(9, 2), x(1, 3)},
       {"", "0:5", "2:9"}, {"", "0:T", "2:T"}, {"", "0:(5,5)", "2:(9,9)"}},
      {Op::G, iv(0, 1), {x(9, 0), x(5, 2), x(7, 3)},
       {"", "0:9", "2:5"}, {"", "0:T", "2:T"}, {"", "0:(9,9)", "2:(5,5)"}},
      // Windows without entries.
      {Op::F, iv(1, 2), {x(1, 0), x(1, 5)}, {"", "0:-inf"}, {"", "0:F"}, {"", "0:(-inf,-inf)"}},
      {Op::G, iv(1, 2), {x(1, 0), x(1, 5)}, {"", "0:inf"}, {"", "0:T"}, {"", "0:(inf,inf)"}},
      {Op::F, iv(2, 1), {x(1, 0), x(2, 1), x(3, 2)}, {"", "0:-inf", "1:-inf"}, {"", "0:F", "1:F"},
       {"", "0:(-inf,-inf)", "1:(-inf,-inf)"}},
      {Op::G, iv(2, 1), {x(1, 0), x(2, 1), x(3, 2)}, {"", "0:inf", "1:inf"}, {"", "0:T", "1:T"},
       {"", "0:(inf,inf)", "1:(inf,inf)"}},
      // NaN values are skipped; a window of NaN only keeps the start value.
      {Op::F, iv(0, 1), {x(nan_, 0), x(nan_, 1), x(2, 2), x(nan_, 3)},
       {"", "0:-inf", "1:2", "2:2"}, {"", "0:F", "1:T", "2:T"}, {"", "0:(-inf,-inf)", "1:(2,2)", "2:(2,2)"}},
      {Op::G, iv(0, 1), {x(nan_, 0), x(nan_, 1), x(2, 2), x(nan_, 3)},
       {"", "0:inf", "1:2", "2:2"}, {"", "0:F", "1:F", "2:F"}, {"", "0:(inf,inf)", "1:(2,2)", "2:(2,2)"}},
      // A step the operand ignores still answers what has become due, several times at once.
      {Op::F, iv(0, 2), {x(1, 0), x(4, 1), y(0, 7)}, {"", "", "0:4 1:4"}, {"", "", "0:T 1:T"},
       {"", "", "0:(4,4) 1:(4,4)"}},
      // With [0, 0] every output is answered by the call that delivered it.
      {Op::G, iv(0, 0), {x(1, 0), x(-2, 1)}, {"0:1", "1:-2"}, {"0:T", "1:F"}, {"0:(1,1)", "1:(-2,-2)"}},
      // A window ending between samples (a non-suffix window of the cache).
      {Op::F, iv(0, 1.5), {x(3, 0), x(1, 1), x(2, 2), x(5, 3), x(0, 4)},
       {"", "", "0:3", "1:2", "2:5"}, {"", "", "0:T", "1:T", "2:T"}, {"", "", "0:(3,3)", "1:(2,2)", "2:(5,5)"}},
  };
  for (const auto& c : cases) {
    auto f = temporal<double>(c.op, Delayed, c.interval, x_above<double>(0));
    auto b = temporal<bool>(c.op, Delayed, c.interval, x_above<bool>(0));
    auto r = temporal<RI>(c.op, Delayed, c.interval, x_above<RI>(0));
    EXPECT_EQ(run(*f, c.steps), c.f64) << f->to_string();
    EXPECT_EQ(run(*b, c.steps), c.boolean) << b->to_string();
    EXPECT_EQ(run(*r, c.steps), c.interval_values) << r->to_string();
  }
}

TEST(UnaryTemporal, DelayedCacheEvictionAndPruning) {
  Eventually<double, Delayed> f(iv(0, 1), x_above<double>(0));
  update_collect(f, x(5, 0));
  update_collect(f, x(9, 2));
  EXPECT_EQ(f.cache().size(), 2u);  // the entry of 0 s is dominated but protected
  update_collect(f, x(1, 3));
  ASSERT_EQ(f.cache().size(), 2u);  // pruning passed 0 s (B = 2 s); 1 does not dominate 9
  EXPECT_EQ(f.cache().front()->timestamp, secs(2));

  // A strictly falling signal keeps its whole window, and no more.
  Eventually<double, Delayed> falling(iv(0, 3), x_above<double>(0));
  for (int i = 0; i < 20; ++i) update_collect(falling, x(-i, i));
  EXPECT_EQ(falling.cache().size(), 4u);
}

TEST(UnaryTemporal, DelayedRepeatedTimestampAndGivenState) {
  // Two outputs for one time: one pending time, both entries combined.
  std::vector<std::vector<Step<double>>> calls = {{out_at(0, 1.0)}, {out_at(0, 7.0)}, {}};
  Eventually<double, Delayed> f(iv(0, 1), std::make_unique<Scripted<double>>(calls));
  EXPECT_EQ(run(f, {x(0, 0), x(0, 0.5), x(0, 1)}), (std::vector<std::string>{"", "", "0:7"}));
  EXPECT_EQ(f.cache().size(), 1u);  // 7 ≥ 1 evicted the first entry

  std::vector<std::vector<Step<double>>> higher = {{out_at(0, 1.0)}, {out_at(0, 5.0)}, {}};
  Globally<double, Delayed> g(iv(0, 1), std::make_unique<Scripted<double>>(higher));
  EXPECT_EQ(run(g, {x(0, 0), x(0, 0.5), x(0, 1)}), (std::vector<std::string>{"", "", "0:1"}));
  EXPECT_EQ(g.cache().size(), 2u);

  // A node built with a cache and pending times continues from them.
  RingBuffer<double> cache;
  cache.push_back(out_at(1, 4.0));
  cache.push_back(out_at(2, 3.0));
  Eventually<double, Delayed> given(iv(0, 1), x_above<double>(0), cache, std::set<Duration>{secs(1), secs(2)});
  EXPECT_EQ(run(given, {x(0, 3)}), (std::vector<std::string>{"1:4 2:3"}));
}

// The eviction rule orders -0 below +0, as the fold does: a later -0 does not evict an earlier +0 from an
// Eventually window (nor a later +0 an earlier -0 from a Globally window), so the window reports the sign
// the fold picks.
TEST(UnaryTemporal, DelayedSignedZeroFollowsTheFold) {
  struct Case {
    double first, second;
    const char* eventually;
    const char* globally;
  } cases[] = {{0.0, -0.0, "0:0", "0:-0"}, {-0.0, 0.0, "0:0", "0:-0"}};
  for (const auto& c : cases) {
    std::vector<std::vector<Step<double>>> calls = {{out_at(0, c.first)}, {out_at(1, c.second)}};
    Eventually<double, Delayed> f(iv(0, 1), std::make_unique<Scripted<double>>(calls));
    EXPECT_EQ(run(f, {x(0, 0), x(0, 1)}), (std::vector<std::string>{"", c.eventually}));
    Globally<double, Delayed> g(iv(0, 1), std::make_unique<Scripted<double>>(calls));
    EXPECT_EQ(run(g, {x(0, 0), x(0, 1)}), (std::vector<std::string>{"", c.globally}));
  }
}

// An operand output older than cached ones leaves the cache out of order; windows are then read by the
// plain scan from the front: skip what lies before the window, combine up to the first entry after it.
TEST(UnaryTemporal, DelayedOutOfOrderOperand) {
  std::vector<std::vector<Step<double>>> calls = {{out_at(1, 1.0)}, {out_at(5, 9.0)}, {out_at(2, 8.0)}, {}, {}};
  Eventually<double, Delayed> f(iv(0, 3), std::make_unique<Scripted<double>>(calls));
  // At 4 s: t = 1 s combines 1 and stops at the entry of 5 s, before the out-of-order 8 of 2 s.
  // At 5 s: t = 2 s skips the entry of 1 s and combines 9 and 8.
  EXPECT_EQ(run(f, {x(0, 1), x(0, 2), x(0, 3), x(0, 4), x(0, 5)}),
            (std::vector<std::string>{"", "", "", "1:1", "2:9"}));
}

// ---------------------------------------------------------------------------------------------------------
// Eager variant

TEST(UnaryTemporal, EagerExamples) {
  struct Case {
    Op op;
    TimeInterval interval;
    std::vector<Step<double>> steps;
    std::vector<std::string> boolean;
  };
  const Case cases[] = {
      {Op::F, iv(0, 5), {x(-1, 0), x(2, 1)}, {"", "0:T 1:T"}},
      {Op::G, iv(0, 5), {x(2, 0), x(-1, 1)}, {"", "0:F 1:F"}},
      {Op::F, iv(0, 5), {x(-1, 0), x(-1, 1), x(-1, 2), x(-1, 3), x(-1, 4), x(-1, 5), x(-1, 6), x(-1, 7)},
       {"", "", "", "", "", "0:F", "1:F", "2:F"}},
      // t = 0 s is due; 1 s and 2 s are decided by the true of 2 s.
      {Op::F, iv(0, 2), {x(-1, 0), x(-1, 1), x(2, 2)}, {"", "", "0:T 1:T 2:T"}},
  };
  for (const auto& c : cases) {
    auto b = temporal<bool>(c.op, Eager, c.interval, x_above<bool>(0));
    EXPECT_EQ(run(*b, c.steps), c.boolean) << b->to_string();
  }
}

TEST(UnaryTemporal, EagerNumericValues) {
  // The protected entry of 0 s answers t = 0 s as the delayed variant does; 9 is not decisive.
  auto f = make_eventually<double>(Eager, iv(0, 1), x_above<double>(0));
  EXPECT_EQ(run(*f, {x(5, 0), x(9, 2), x(1, 3)}), (std::vector<std::string>{"", "0:5", "2:9"}));

  // +inf decides every pending window holding it.
  auto g = make_eventually<double>(Eager, iv(0, 5), x_above<double>(0));
  EXPECT_EQ(run(*g, {x(1, 0), x(2, 1), x(inf, 2), x(3, 3)}),
            (std::vector<std::string>{"", "", "0:inf 1:inf 2:inf", ""}));
  auto h = make_globally<RI>(Eager, iv(0, 5), x_above<RI>(0));
  EXPECT_EQ(run(*h, {x(1, 0), x(-inf, 1)}), (std::vector<std::string>{"", "0:(-inf,-inf) 1:(-inf,-inf)"}));

  // ... unless an earlier time, neither due nor decided, stops the walk (operand lookahead 10 s).
  std::vector<std::vector<Step<double>>> calls = {{out_at(0, 1.0)}, {out_at(2, inf)}, {}};
  Eventually<double, Eager> e(iv(0, 1), std::make_unique<Scripted<double>>(calls, secs(10)));
  EXPECT_EQ(run(e, {x(0, 0), x(0, 2), x(0, 11)}), (std::vector<std::string>{"", "", "0:1 2:inf"}));
}

// ---------------------------------------------------------------------------------------------------------
// RoSI variant

TEST(UnaryTemporal, RosiExamples) {
  const std::vector<Step<double>> steps = {x(1, 0), x(3, 1), x(2, 2), x(0, 3)};
  auto f = make_eventually<RI>(Rosi, iv(0, 2), x_above<RI>(0));
  EXPECT_EQ(run(*f, steps), (std::vector<std::string>{
                                "0:(1,inf)",
                                "0:(3,inf) 1:(3,inf)",
                                "0:(3,3) 1:(3,inf) 2:(2,inf)",
                                "1:(3,3) 2:(2,inf) 3:(0,inf)",
                            }));
  auto g = make_globally<RI>(Rosi, iv(0, 2), x_above<RI>(0));
  EXPECT_EQ(run(*g, steps), (std::vector<std::string>{
                                "0:(-inf,1)",
                                "0:(-inf,1) 1:(-inf,3)",
                                "0:(1,1) 1:(-inf,2) 2:(-inf,2)",
                                "1:(0,0) 2:(-inf,0) 3:(-inf,0)",
                            }));
  auto plain = make_eventually<double>(Rosi, iv(0, 2), x_above<double>(0));
  EXPECT_EQ(run(*plain, steps), (std::vector<std::string>{"0:1", "0:3 1:3", "0:3 1:3 2:2", "1:3 2:2 3:0"}));
  auto verdicts = make_globally<bool>(Rosi, iv(0, 2), x_above<bool>(0));
  EXPECT_EQ(run(*verdicts, steps), (std::vector<std::string>{"0:T", "0:T 1:T", "0:T 1:T 2:T", "1:F 2:F 3:F"}));

  // Empty windows: open while incomplete, the constant once complete.
  auto empty_f = make_eventually<RI>(Rosi, iv(1, 2), x_above<RI>(0));
  EXPECT_EQ(run(*empty_f, {x(1, 0), x(1, 5)}), (std::vector<std::string>{"0:(-inf,inf)", "0:(-inf,-inf) 5:(-inf,inf)"}));
  auto empty_g = make_globally<RI>(Rosi, iv(1, 2), x_above<RI>(0));
  EXPECT_EQ(run(*empty_g, {x(1, 0), x(1, 5)}), (std::vector<std::string>{"0:(-inf,inf)", "0:(inf,inf) 5:(-inf,inf)"}));

  // Completeness follows the newest cached entry, not the input: another signal completes nothing.
  auto waits = make_eventually<RI>(Rosi, iv(0, 1), x_above<RI>(0));
  EXPECT_EQ(run(*waits, {x(4, 0), y(0, 9), x(2, 1)}), (std::vector<std::string>{"0:(4,inf)", "0:(4,inf)", "0:(4,4) 1:(2,inf)"}));
}

TEST(UnaryTemporal, RosiRefinement) {
  std::vector<std::vector<Step<RI>>> calls = {
      {out_at<RI>(0, {-1, 4})},
      {out_at<RI>(0, {0, 2}), out_at<RI>(1, {1, 5})},
      {out_at<RI>(1, {2, 3}), out_at<RI>(2, {0.5, 0.5})},
  };
  Eventually<RI, Rosi> f(iv(0, 1), std::make_unique<Scripted<RI>>(calls));
  EXPECT_EQ(run(f, {x(0, 0), x(0, 1), x(0, 2)}),
            (std::vector<std::string>{"0:(-1,inf)", "0:(1,5) 1:(1,inf)", "1:(2,3) 2:(0.5,inf)"}));

  // Overlapping intervals stay side by side; a lower bound reaching the upper bounds evicts them.
  std::vector<std::vector<Step<RI>>> overlap = {
      {out_at<RI>(0, {1, 3}), out_at<RI>(1, {2, 4})},
      {out_at<RI>(3, {4, 6})},
  };
  Eventually<RI, Rosi> e(iv(0, 5), std::make_unique<Scripted<RI>>(overlap));
  EXPECT_EQ(text(update_collect(e, x(0, 0))), "0:(2,inf) 1:(2,inf)");
  EXPECT_EQ(e.cache().size(), 2u);
  EXPECT_EQ(text(update_collect(e, x(0, 1))), "0:(4,inf) 1:(4,inf) 3:(4,inf)");
  EXPECT_EQ(e.cache().size(), 1u);
  std::vector<std::vector<Step<RI>>> low = {{out_at<RI>(0, {1, 3})}, {out_at<RI>(1, {0, 1})}};
  Globally<RI, Rosi> g(iv(0, 5), std::make_unique<Scripted<RI>>(low));
  update_collect(g, x(0, 0));
  EXPECT_EQ(text(update_collect(g, x(0, 1))), "0:(-inf,1) 1:(-inf,1)");
  EXPECT_EQ(g.cache().size(), 1u);  // 1 ≤ 1: the upper bound fell to the lower bound

  // An output older than the newest entry and not cached becomes pending, read from what is cached.
  std::vector<std::vector<Step<RI>>> late = {{out_at<RI>(0, {1, 1}), out_at<RI>(2, {5, 5})}, {out_at<RI>(1, {7, 7})}};
  Eventually<RI, Rosi> l(iv(0, 1), std::make_unique<Scripted<RI>>(late));
  EXPECT_EQ(run(l, {x(0, 0), x(0, 1)}), (std::vector<std::string>{"0:(1,1) 2:(5,inf)", "1:(5,5) 2:(5,inf)"}));
}

// ---------------------------------------------------------------------------------------------------------
// Failures

// Windows that reach past the duration range, for times near its top. No sample lies there: a window end
// past the range reaches every sample there is, a window start past it holds none, and a time whose due
// time lies past it is never due, so only eager answers it (once decided) and RoSI keeps it open.
TEST(UnaryTemporal, WindowsPastTheDurationRange) {
  const Duration b = below_top(100);  // t + b fits up to t = 100 s: exactly the top
  const std::vector<Step<double>> samples = {
      x(-1, 0), x(2, 100), {Name("x"), -3, below_top(50)}, {Name("x"), 4, below_top(0)}};
  struct Case {
    Op op;
    TimeInterval interval;
    EvaluationVariant v;  // Delayed over f64, Eager over bool, RoSI over intervals
    std::vector<std::string> calls;
  } cases[] = {
      {Op::F, {Duration::zero(), b}, Delayed, {"", "", "0:2", "100:4"}},
      {Op::F, {Duration::zero(), b}, Eager, {"", "0:T 100:T", "", "top-50:T top:T"}},
      {Op::F, {Duration::zero(), b}, Rosi,
       {"0:(-1,inf)", "0:(2,inf) 100:(2,inf)", "0:(2,2) 100:(2,inf) top-50:(-3,inf)",
        "100:(4,4) top-50:(4,inf) top:(4,inf)"}},
      {Op::G, {Duration::zero(), b}, Delayed, {"", "", "0:-1", "100:-3"}},
      {Op::G, {Duration::zero(), b}, Eager, {"0:F", "", "100:F top-50:F", ""}},
      {Op::G, {Duration::zero(), b}, Rosi,
       {"0:(-inf,-1)", "0:(-inf,-1) 100:(-inf,2)", "0:(-1,-1) 100:(-inf,-3) top-50:(-inf,-3)",
        "100:(-3,-3) top-50:(-inf,-3) top:(-inf,4)"}},
      // From 100 s on the window starts at the top or past it.
      {Op::F, {b, b}, Delayed, {"", "", "0:-inf", "100:4"}},
      {Op::F, {b, b}, Eager, {"", "", "0:F", "100:T"}},
      {Op::F, {b, b}, Rosi,
       {"0:(-inf,inf)", "0:(-inf,inf) 100:(-inf,inf)", "0:(-inf,-inf) 100:(-inf,inf) top-50:(-inf,inf)",
        "100:(4,4) top-50:(-inf,inf) top:(-inf,inf)"}},
      // A start past the end: no lookahead, every window empty, every time due at once.
      {Op::G, {b, Duration::zero()}, Delayed, {"0:inf", "100:inf", "top-50:inf", "top:inf"}},
      {Op::G, {b, Duration::zero()}, Eager, {"0:T", "100:T", "top-50:T", "top:T"}},
      {Op::G, {b, Duration::zero()}, Rosi, {"0:(inf,inf)", "100:(inf,inf)", "top-50:(inf,inf)", "top:(inf,inf)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op == Op::F ? "F" : "G") + " " + std::to_string(static_cast<int>(c.v)) + " [" +
                 time_near_top(c.interval.start) + ", " + time_near_top(c.interval.end) + "]");
    if (c.v == Delayed) {
      EXPECT_EQ(run_near_top(*temporal<double>(c.op, c.v, c.interval, x_above<double>(0)), samples), c.calls);
    } else if (c.v == Eager) {
      EXPECT_EQ(run_near_top(*temporal<bool>(c.op, c.v, c.interval, x_above<bool>(0)), samples), c.calls);
    } else {
      EXPECT_EQ(run_near_top(*temporal<RI>(c.op, c.v, c.interval, x_above<RI>(0)), samples), c.calls);
    }
  }
}

// An operand failure abandons the call before the node changes; afterwards the node goes on as if the
// failed step had never been fed.
template <class Y>
void check_operand_failure(Op op, EvaluationVariant v) {
  Variables vars;
  vars.set(Name("limit"), 0.0);
  auto make = [&] {
    return temporal<Y>(op, v, iv(0, 2),
                       std::make_unique<Atomic<Y>>(Atomic<Y>::greater_than_var(Name("x"), Name("limit"), vars)));
  };
  auto failing = make();
  auto reference = make();
  const std::vector<Step<double>> steps = {x(1, 0), x(4, 1), x(-2, 2), x(3, 3), x(0, 4), x(5, 5), y(0, 9)};
  const Step<Y> sentinel = {Name::output(), Y{}, secs(0)};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i == 2) {
      vars.remove("limit");
      std::vector<Step<Y>> out = {sentinel};
      EXPECT_EQ(error_of([&] { failing->update(steps[i], out); }), "Variable 'limit' not found in context");
      EXPECT_EQ(out.size(), 1u);
      vars.set(Name("limit"), 0.0);
      continue;
    }
    EXPECT_EQ(text(update_collect(*failing, steps[i])), text(update_collect(*reference, steps[i])))
        << failing->to_string() << " at step " << i;
  }
}

TEST(UnaryTemporal, OperandFailureMidCall) {
  for (auto op : {Op::F, Op::G}) {
    for (auto v : {Delayed, Eager, Rosi}) {
      check_operand_failure<double>(op, v);
      check_operand_failure<bool>(op, v);
      check_operand_failure<RI>(op, v);
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// Randomized cross-checks

namespace {

// The operator as its definition reads: every window folded by a scan from the front of the cache.
template <class Y, class Rule, EvaluationVariant V>
struct Definition {
  TimeInterval interval;
  Duration lookahead;
  std::deque<Step<Y>> cache;
  std::set<Duration> pending;
  std::optional<Duration> closed;  // the latest time answered for good: later outputs for it are ignored

  Y window(Duration t) const {
    const Duration ws = t + interval.start, we = t + interval.end;
    Y v = Rule::template start<Y>();
    auto it = cache.begin();
    while (it != cache.end() && it->timestamp < ws) ++it;
    for (; it != cache.end() && it->timestamp <= we; ++it) v = Rule::template combine<Y>(v, it->value);
    return v;
  }

  std::vector<Step<Y>> update(const std::vector<Step<Y>>& outs, Duration now) {
    for (const auto& q : outs) {
      if (closed && q.timestamp <= *closed) continue;
      pending.insert(q.timestamp);
      if constexpr (V == Rosi) {
        auto it = std::lower_bound(cache.begin(), cache.end(), q.timestamp,
                                   [](const Step<Y>& s, Duration t) { return s.timestamp < t; });
        if (it != cache.end() && it->timestamp == q.timestamp) {
          *it = q;
          continue;
        }
        if (!cache.empty() && q.timestamp < cache.back().timestamp) continue;
      }
      while (!cache.empty() && Rule::dominates(q.value, cache.back().value) &&
             is_lemire_eviction_safe(cache.back().timestamp, q.timestamp, interval, pending)) {
        cache.pop_back();
      }
      cache.push_back(q);
    }
    const Duration newest = cache.empty() ? Duration::zero() : cache.back().timestamp;
    std::vector<Step<Y>> res;
    std::vector<Duration> done;
    for (Duration t : pending) {
      const Y v = window(t);
      if constexpr (V == Rosi) {
        const bool complete = t + lookahead <= newest;
        Y shown = v;
        if constexpr (std::is_same_v<Y, RI>) shown = complete ? v : Rule::open_window(v);
        res.push_back({Name::output(), shown, t});
        if (complete) done.push_back(t);
      } else {
        const bool due = t + lookahead <= now;
        if (!due && !(V == Eager && ValueTraits<Y>::equals(v, Rule::template decisive<Y>()))) break;
        res.push_back({Name::output(), v, t});
        done.push_back(t);
      }
    }
    if (!cache.empty()) {
      const Duration b = pending.empty() ? Duration::zero() : *pending.begin();
      const Duration cut = std::min(b, newest.saturating_sub(lookahead));
      while (!cache.empty() && cache.front().timestamp < cut) cache.pop_front();
    }
    for (Duration t : done) pending.erase(t);
    if (!done.empty()) closed = done.back();
    return res;
  }
};

template <class Y>
Y random_value(std::mt19937_64& rng) {
  static const double pool[] = {-2, -1, -0.0, 0, 1, 2, 3, nan_, inf, -inf};
  auto pick = [&] { return pool[rng() % std::size(pool)]; };
  if constexpr (std::is_same_v<Y, bool>) return rng() % 2 == 0;
  else if constexpr (std::is_same_v<Y, double>) return pick();
  else return RI{pick(), pick()};  // bounds in either order
}

// Random operand outputs: mostly in time order with repeats, sometimes older than before; a RoSI operand
// re-sends recent times (ascending) before new ones.
template <class Y, class Rule, EvaluationVariant V>
void check_against_definition(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const std::uint64_t a = rng() % 4, b = rng() % 5, lookahead = rng() % 3;
  std::vector<std::vector<Step<Y>>> calls;
  std::vector<Duration> nows;
  std::uint64_t newest = 0, now = 0;
  for (int call = 0; call < 300; ++call) {
    std::vector<Step<Y>> outs;
    const int count = static_cast<int>(rng() % 4);
    if (V == Rosi) {
      for (std::uint64_t t = newest >= 3 ? newest - 3 : 0; t < newest; ++t) {
        if (rng() % 2 == 0) outs.push_back({Name::output(), random_value<Y>(rng), Duration::from_secs(t)});
      }
    }
    for (int i = 0; i < count; ++i) {
      std::uint64_t t = newest + rng() % 3;
      if (V != Rosi && rng() % 20 == 0 && newest > 4) t = newest - 1 - rng() % 4;
      newest = std::max(newest, t);
      outs.push_back({Name::output(), random_value<Y>(rng), Duration::from_secs(t)});
    }
    now = std::max(now, newest + (rng() % 2 == 0 ? lookahead : 0)) + rng() % 2;
    calls.push_back(outs);
    nows.push_back(Duration::from_secs(now));
  }
  const TimeInterval interval = {Duration::from_secs(a), Duration::from_secs(b)};
  UnaryTemporalOperator<Y, Rule, V> op(interval,
                                       std::make_unique<Scripted<Y>>(calls, Duration::from_secs(lookahead)));
  Definition<Y, Rule, V> def{interval, Duration::from_secs(b + lookahead), {}, {}};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto expected = text(def.update(calls[i], nows[i]));
    ASSERT_EQ(text(update_collect(op, {Name("x"), 0.0, nows[i]})), expected)
        << "seed " << seed << " call " << i << " interval [" << a << ", " << b << "] lookahead " << lookahead;
  }
}

template <class Y>
void check_all_against_definition(std::uint64_t seed) {
  check_against_definition<Y, EventuallyRule, Delayed>(seed);
  check_against_definition<Y, GloballyRule, Delayed>(seed);
  check_against_definition<Y, EventuallyRule, Eager>(seed);
  check_against_definition<Y, GloballyRule, Eager>(seed);
  check_against_definition<Y, EventuallyRule, Rosi>(seed);
  check_against_definition<Y, GloballyRule, Rosi>(seed);
}

// A synchronised input stream: x samples (NaN and infinities included) mixed with steps of another
// signal, at strictly increasing times in milliseconds.
std::vector<Step<double>> random_stream(std::mt19937_64& rng, int length, bool with_nan) {
  static const double pool[] = {-3, -1, 0, 1, 2, 5, inf, -inf};
  std::vector<Step<double>> steps;
  std::uint64_t ms = rng() % 3;
  for (int i = 0; i < length; ++i) {
    const Duration t = Duration::from_nanos_raw(ms * 1'000'000);
    double v = pool[rng() % std::size(pool)];
    if (with_nan && rng() % 6 == 0) v = nan_;
    steps.push_back({Name(rng() % 5 == 0 ? "y" : "x"), v, t});
    ms += 1 + rng() % (rng() % 10 == 0 ? 40 : 4);
  }
  return steps;
}

TimeInterval random_interval(std::mt19937_64& rng) {
  auto ms = [](std::uint64_t v) { return Duration::from_nanos_raw(v * 1'000'000); };
  const std::uint64_t a = rng() % 12, b = a + rng() % 30;
  if (rng() % 10 == 0) return {ms(b), ms(a)};  // start after end
  return {ms(a), ms(b)};
}

// Per time: the values reported for it, in order.
template <class Y>
std::map<Duration, std::vector<Y>> answers(StlOperatorAndSignalIdentifier<Y>& op, const std::vector<Step<double>>& steps) {
  std::map<Duration, std::vector<Y>> by_time;
  for (const auto& s : steps) {
    for (const auto& o : update_collect(op, s)) by_time[o.timestamp].push_back(o.value);
  }
  return by_time;
}

template <class Y>
void check_eager_matches_delayed(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto steps = random_stream(rng, 400, false);
  const TimeInterval interval = random_interval(rng);
  for (auto op : {Op::F, Op::G}) {
    auto delayed = temporal<Y>(op, Delayed, interval, x_above<Y>(0.5));
    auto eager = temporal<Y>(op, Eager, interval, x_above<Y>(0.5));
    const auto d = answers(*delayed, steps);
    const auto e = answers(*eager, steps);
    for (const auto& [t, values] : e) {
      ASSERT_EQ(values.size(), 1u) << "seed " << seed << " t " << duration_to_string(t);
      auto it = d.find(t);
      if (it != d.end()) {
        EXPECT_EQ(text(values[0]), text(it->second[0])) << "seed " << seed;
      }
    }
    for (const auto& [t, values] : d) EXPECT_TRUE(e.count(t)) << "seed " << seed << " t " << duration_to_string(t);
  }
}

}  // namespace

TEST(UnaryTemporal, WindowIndexMatchesDefinition) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    check_all_against_definition<double>(seed);
    check_all_against_definition<bool>(seed);
    check_all_against_definition<RI>(seed);
  }
}

TEST(UnaryTemporal, EagerMatchesDelayed) {
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    check_eager_matches_delayed<bool>(seed);
    check_eager_matches_delayed<double>(seed);
    check_eager_matches_delayed<RI>(seed);
  }
}

// Delayed f64 against the window recomputed from every sample: each x time is answered once, in order,
// as soon as it is due, with the extremum of the samples inside its window.
TEST(UnaryTemporal, DelayedMatchesNaiveWindow) {
  for (std::uint64_t seed = 1; seed <= 100; ++seed) {
    std::mt19937_64 rng(seed);
    const auto steps = random_stream(rng, 500, true);
    const TimeInterval interval = random_interval(rng);
    for (auto op : {Op::F, Op::G}) {
      auto node = temporal<double>(op, Delayed, interval, x_above<double>(0));
      std::vector<Step<double>> samples;
      std::size_t answered = 0;  // samples answered so far, in time order
      for (const auto& s : steps) {
        if (s.signal == Name("x")) samples.push_back(s);
        for (const auto& o : update_collect(*node, s)) {
          ASSERT_LT(answered, samples.size());
          ASSERT_EQ(o.timestamp, samples[answered].timestamp) << "seed " << seed;
          ++answered;
          double expected = op == Op::F ? -inf : inf;
          for (const auto& sample : samples) {
            if (sample.timestamp < o.timestamp + interval.start || o.timestamp + interval.end < sample.timestamp) continue;
            expected = op == Op::F ? maximum_number(expected, sample.value) : minimum_number(expected, sample.value);
          }
          ASSERT_EQ(text(o.value), text(expected)) << "seed " << seed << " t " << duration_to_string(o.timestamp);
        }
        // Everything due has been answered.
        if (answered < samples.size() && samples[answered].timestamp + interval.end <= s.timestamp) {
          FAIL() << "seed " << seed << ": due time " << duration_to_string(samples[answered].timestamp) << " unanswered";
        }
      }
    }
  }
}

// RoSI intervals enclose the delayed robustness, never widen, and end as that point once complete.
TEST(UnaryTemporal, RosiEnclosesDelayedRobustness) {
  for (std::uint64_t seed = 1; seed <= 100; ++seed) {
    std::mt19937_64 rng(seed);
    const auto steps = random_stream(rng, 400, true);
    const TimeInterval interval = random_interval(rng);
    for (auto op : {Op::F, Op::G}) {
      auto delayed = temporal<double>(op, Delayed, interval, x_above<double>(0));
      auto rosi = temporal<RI>(op, Rosi, interval, x_above<RI>(0));
      const auto final_values = answers(*delayed, steps);
      std::map<Duration, RI> last;
      std::set<Duration> completed;
      for (const auto& s : steps) {
        const auto outs = update_collect(*rosi, s);
        const Duration newest_x = s.signal == Name("x") ? s.timestamp : Duration::zero();
        for (const auto& o : outs) {
          const Duration t = o.timestamp;
          ASSERT_FALSE(completed.count(t)) << "seed " << seed << ": reported after completion";
          if (auto prev = last.find(t); prev != last.end()) {
            EXPECT_GE(o.value.min, prev->second.min) << "seed " << seed;
            EXPECT_LE(o.value.max, prev->second.max) << "seed " << seed;
          }
          last[t] = o.value;
          if (auto d = final_values.find(t); d != final_values.end()) {
            const double r = d->second[0];
            EXPECT_TRUE(o.value.min <= r && r <= o.value.max) << "seed " << seed << " " << text(o.value) << " " << r;
          }
          if (t + interval.end <= newest_x && s.signal == Name("x")) {
            completed.insert(t);
            ASSERT_TRUE(final_values.count(t)) << "seed " << seed;
            EXPECT_EQ(text(o.value), text(RI{final_values.at(t)[0], final_values.at(t)[0]})) << "seed " << seed;
          }
        }
      }
    }
  }
}
