// Cross-check of the naive evaluator against the incremental operators: random formulas without variables
// over random signals sampled on a regular grid, under DelayedQuantitative and DelayedQualitative. For every
// time point both monitors answer, the verdicts must be the same.
//
// The two Until definitions differ on purpose: the incremental Until takes the left operand's minimum over
// [t, w], the witness w included, while the naive one takes it over [t + a, w). The naive monitor is
// therefore given every Until in the form that means the incremental one,
//   φ U[a, b] ψ  ->  G[0, a](φ) ∧ (φ U[a, b] (φ ∧ ψ)),
// which on a common grid is max over w of min(ψ(w), min of φ over [t, w]), the incremental definition.
//
// Where else the two may differ, and why the tests below keep clear of it:
// - The time points answered. The naive evaluator answers t = (step time - depth) whenever the buffer
//   decides it, also a t at which no sample lies (F[0, 1](x > 0) at 0 s with samples from 0.5 s on, or
//   every t when the depth falls between the grid points); the incremental operators answer only times
//   their operands report. The naive one never answers a time whose last step found a sample missing, and
//   answers a time again when a late-starting signal takes t back. Only times both answer are compared.
// - Zeros of opposite signs in one window: see SignedZeroInAWindow.
// - A temporal operator reached by another signal's step of the window's last time point before its own
//   operand has reported that time point: see TemporalOperatorOverAnotherSignalsStep. The random formulas
//   therefore read one signal, or combine a formula over x with one over y at the root, whose routing hands
//   each side only the steps of its own signal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <tavrel/monitor.hpp>
#include <tavrel/naive_operators.hpp>
#include "formula_test_support.hpp"

using namespace tavrel;
using namespace tavrel::formulas;

namespace {

Duration secs(double t) { return Duration::from_secs_f64(t); }


// The incremental meaning of every Until, written for the naive evaluator (see the top of the file).
FormulaPtr incremental_meaning(const FormulaDefinition& f) {
  return std::visit(
      [](const auto& n) -> FormulaPtr {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, AndF> || std::is_same_v<N, OrF> || std::is_same_v<N, ImpliesF>) {
          return FormulaDefinition::make(N{incremental_meaning(*n.left), incremental_meaning(*n.right)});
        } else if constexpr (std::is_same_v<N, NotF>) {
          return not_(incremental_meaning(*n.child));
        } else if constexpr (std::is_same_v<N, EventuallyF> || std::is_same_v<N, GloballyF>) {
          return FormulaDefinition::make(N{n.interval, incremental_meaning(*n.child)});
        } else if constexpr (std::is_same_v<N, UntilF>) {
          FormulaPtr phi = incremental_meaning(*n.left);
          FormulaPtr psi = incremental_meaning(*n.right);
          FormulaPtr prefix = FormulaDefinition::make(GloballyF{{Duration::zero(), n.interval.start}, phi->clone()});
          FormulaPtr witness = and_(phi->clone(), std::move(psi));
          return and_(std::move(prefix), FormulaDefinition::make(UntilF{std::move(phi), n.interval, std::move(witness)}));
        } else {
          return FormulaDefinition::make(N(n));
        }
      },
      f.node);
}

// A small fixed-seed generator; the mapping to values is our own, so every platform draws the same cases.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  template <class T, std::size_t N>
  T pick(const T (&items)[N]) {
    return items[below(static_cast<int>(N))];
  }

 private:
  std::uint64_t state_;
};

// Integer and fractional bounds; the grid below has a step of 0.5 s, so some bounds fall between samples.
const double bounds[] = {0, 0.25, 0.5, 1, 1.5};
const double thresholds[] = {-1, -0.5, 0, 0.5, 1};

FormulaPtr random_formula(Random& r, int depth, const char* signal) {
  if (depth <= 1 || r.below(6) == 0) {
    switch (r.below(8)) {
      case 0: return FormulaDefinition::make(TrueF{});
      case 1: return FormulaDefinition::make(FalseF{});
      case 2:
      case 3:
      case 4: return gt(signal, r.pick(thresholds));
      default: return lt(signal, r.pick(thresholds));
    }
  }
  auto interval = [&r](double& a, double& b) {
    a = r.pick(bounds);
    b = r.pick(bounds);
    // Mostly start <= end; now and then an empty interval.
    if (a > b && r.below(4) != 0) std::swap(a, b);
  };
  double a = 0, b = 0;
  switch (r.below(7)) {
    case 0: return not_(random_formula(r, depth - 1, signal));
    case 1: return and_(random_formula(r, depth - 1, signal), random_formula(r, depth - 1, signal));
    case 2: return or_(random_formula(r, depth - 1, signal), random_formula(r, depth - 1, signal));
    case 3: return implies(random_formula(r, depth - 1, signal), random_formula(r, depth - 1, signal));
    case 4: interval(a, b); return eventually(a, b, random_formula(r, depth - 1, signal));
    case 5: interval(a, b); return globally(a, b, random_formula(r, depth - 1, signal));
    default: {
      interval(a, b);
      FormulaPtr left = random_formula(r, depth - 1, signal);
      return until(std::move(left), a, b, random_formula(r, depth - 1, signal));
    }
  }
}

struct Sample {
  const char* signal;
  double value;
  double t;
};

// Every signal at every grid point, in a random order within the point; signals after the first can be
// shifted by `offset`, so that the synchroniser fills in their values at the other signals' times.
std::vector<Sample> random_signals(Random& r, int points, double step, const std::vector<const char*>& signals,
                                   double offset = 0) {
  const double values[] = {-1.5, -1, -0.5, 0, 0.5, 1, 1.5};
  std::vector<Sample> out;
  for (int i = 0; i < points; ++i) {
    const std::size_t first = static_cast<std::size_t>(r.below(static_cast<int>(signals.size())));
    for (std::size_t k = 0; k < signals.size(); ++k) {
      const std::size_t which = (first + k) % signals.size();
      out.push_back({signals[which], r.pick(values), i * step + (which == 0 ? 0 : offset)});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.t < b.t; });
  return out;
}

template <class Y>
std::map<Duration, std::vector<Y>> verdicts_of(FormulaPtr f, Algorithm algorithm, Semantics semantics,
                                               SynchronizationStrategy strategy, const std::vector<Sample>& input) {
  auto built = StlMonitor<Y>::builder()
                   .formula(std::move(f))
                   .algorithm(algorithm)
                   .semantics(semantics)
                   .synchronization_strategy(strategy)
                   .build();
  EXPECT_TRUE(built.ok()) << built.error;
  std::map<Duration, std::vector<Y>> out;
  if (!built.ok()) return out;
  for (const Sample& s : input) {
    for (const auto& e : built.monitor->process_step({Name(s.signal), s.value, secs(s.t)}).evaluations)
      for (const auto& o : e.outputs) out[o.timestamp].push_back(o.value);
  }
  return out;
}

// Zeros compare equal whatever their signs: see SignedZeroInAWindow below.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
bool same(bool a, bool b) { return a == b; }

std::string describe(const std::vector<Sample>& input) {
  std::string out;
  for (const Sample& s : input)
    out += std::string(s.signal) + "=" + number_to_string(s.value) + "@" + number_to_string(s.t) + " ";
  return out;
}

template <class Y>
std::string values_text(const std::vector<Y>& v) {
  return to_debug_string(v);
}

// Returns the number of time points both monitors answered.
template <class Y>
std::size_t compare_monitors(const FormulaDefinition& f, Semantics semantics, const std::vector<Sample>& input,
                             SynchronizationStrategy strategy = SynchronizationStrategy::ZeroOrderHold) {
  const auto naive = verdicts_of<Y>(incremental_meaning(f), Algorithm::Naive, semantics, strategy, input);
  const auto incremental = verdicts_of<Y>(f.clone(), Algorithm::Incremental, semantics, strategy, input);
  std::size_t compared = 0;
  for (const auto& [t, values] : naive) {
    EXPECT_EQ(values.size(), 1u) << "naive answered " << duration_to_string(t) << " " << values.size() << " times";
    const auto other = incremental.find(t);
    if (other == incremental.end()) continue;
    EXPECT_EQ(other->second.size(), 1u) << "incremental answered " << duration_to_string(t) << " "
                                        << other->second.size() << " times";
    ++compared;
    EXPECT_TRUE(same(values.back(), other->second.back()))
        << f.to_string() << " (" << to_debug_string(semantics) << ", " << to_debug_string(strategy) << ") at "
        << duration_to_string(t)
        << ": naive " << values_text(values) << ", incremental " << values_text(other->second)
        << "\n  input: " << describe(input);
  }
  return compared;
}

}  // namespace

TEST(NaiveDifferential, RandomFormulasAgreeWithTheIncrementalOperators) {
  Random r(20261215);
  std::size_t compared = 0;
  for (int i = 0; i < 300; ++i) {
    const FormulaPtr f = random_formula(r, 1 + r.below(4), "x");
    const std::vector<Sample> input = random_signals(r, 12 + r.below(8), 0.5, {"x"});
    SCOPED_TRACE("case " + std::to_string(i) + ": " + f->to_string());
    compared += compare_monitors<double>(*f, Semantics::DelayedQuantitative, input);
    compared += compare_monitors<bool>(*f, Semantics::DelayedQualitative, input);
    if (HasFailure()) break;  // the first mismatch is the one to read
  }
  // Enough time points were answered by both to make the comparison mean something.
  EXPECT_GT(compared, 3000u);
}

// Two synchronised signals: a conjunction, disjunction or implication of a formula over x and one over y,
// so that the naive evaluator works on a buffer holding both signals and answers each time point only
// once the second signal's step has arrived. Each temporal operator stays inside one side: the root routes
// every step to the side that reads its signal (see TemporalOperatorOverAnotherSignalsStep below for why).
TEST(NaiveDifferential, TwoSignalsCombinedAgreeWithTheIncrementalOperators) {
  Random r(7);
  std::size_t compared = 0;
  for (int i = 0; i < 150; ++i) {
    auto side = [&r](const char* signal) {
      for (;;) {
        FormulaPtr f = random_formula(r, 1 + r.below(3), signal);
        if (!f->get_signal_identifiers().empty()) return f;
      }
    };
    FormulaPtr x = side("x");
    FormulaPtr y = side("y");
    if (r.below(2) == 0) std::swap(x, y);
    FormulaPtr f;
    switch (r.below(3)) {
      case 0: f = and_(std::move(x), std::move(y)); break;
      case 1: f = or_(std::move(x), std::move(y)); break;
      default: f = implies(std::move(x), std::move(y)); break;
    }
    if (r.below(4) == 0) f = not_(std::move(f));
    // On one grid, or with y between the samples of x (filled in by the synchroniser).
    const std::vector<Sample> input = random_signals(r, 12 + r.below(8), 0.5, {"x", "y"}, r.below(2) * 0.25);
    const auto strategy = r.below(2) == 0 ? SynchronizationStrategy::ZeroOrderHold : SynchronizationStrategy::Linear;
    SCOPED_TRACE("case " + std::to_string(i) + ": " + f->to_string());
    compared += compare_monitors<double>(*f, Semantics::DelayedQuantitative, input, strategy);
    compared += compare_monitors<bool>(*f, Semantics::DelayedQualitative, input, strategy);
    if (HasFailure()) break;
  }
  EXPECT_GT(compared, 1500u);
}

// ---------------------------------------------------------------------------------------------------------
// Where the two may differ

namespace {

// Every output of a DelayedQuantitative monitor over the samples, as "value@time", in output order.
std::string answers(FormulaPtr f, Algorithm algorithm, const std::vector<Sample>& input) {
  std::string out;
  for (const auto& [t, values] : verdicts_of<double>(std::move(f), algorithm, Semantics::DelayedQuantitative,
                                                     SynchronizationStrategy::ZeroOrderHold, input))
    for (double v : values) out += (out.empty() ? "" : " ") + number_to_string(v) + "@" + duration_to_string(t);
  return out;
}

}  // namespace

TEST(NaiveDifferential, UntilDefinitionsDiffer) {
  // x = -1 throughout, y = 1 at 0 s only. The naive witness at 0 s needs no left sample before it; the
  // incremental one includes the witness time in the left side's minimum.
  const std::vector<Sample> input = {{"x", -1, 0}, {"y", 1, 0}, {"x", -1, 1}, {"y", -1, 1}, {"x", -1, 2}, {"y", -1, 2}};
  auto f = [] { return until(gt("x", 0), 0, 2, gt("y", 0)); };
  EXPECT_EQ(answers(f(), Algorithm::Naive, input), "1@0ns");
  EXPECT_EQ(answers(f(), Algorithm::Incremental, input), "-1@0ns");
  EXPECT_EQ(answers(incremental_meaning(*f()), Algorithm::Naive, input), "-1@0ns");
}

// With several signals the values of one time point reach the tree in separate steps. Both evaluators
// answer t only once every signal has been delivered through t + the lookahead: the step of x at 1 s does
// not close the window of 0 s before y's step at 1 s has reached the operand.
TEST(NaiveDifferential, TemporalOperatorOverAnotherSignalsStep) {
  const std::vector<Sample> input = {{"x", 1, 0}, {"y", 1, 0}, {"x", 9, 1}, {"y", 9, 1}};
  // Both operands at 1 s are 9, so the window [0 s, 1 s] holds 9.
  for (Algorithm algorithm : {Algorithm::Naive, Algorithm::Incremental}) {
    EXPECT_EQ(answers(eventually(0, 1, and_(gt("x", 0), gt("y", 0))), algorithm, input), "9@0ns");
    EXPECT_EQ(answers(until(gt("x", -10), 0, 1, gt("y", 0)), algorithm, input), "9@0ns");
  }
}

// A signal whose samples arrive late: the naive window waits until every signal has arrived through its
// end (not only until the newest step), and keeps the samples a lagging signal's next evaluation reads.
TEST(NaiveDifferential, LaggingSignal) {
  // y's step at 1 s arrives before x's at 0.5 s: F[0.5, 0.5](x > 0) at 0 s is not an empty window. The
  // naive evaluator then finds no y sample at 0.5 s inside F[0, 1](y > 0) and leaves 0 s undecided.
  const std::vector<Sample> early_y = {{"y", 0, 0}, {"y", 0, 1}, {"x", 0, 0}, {"x", 0, 0.5}, {"x", 0, 1}};
  auto windows = [] { return and_(eventually(0, 1, gt("y", 0)), eventually(0.5, 0.5, gt("x", 0))); };
  EXPECT_EQ(answers(windows(), Algorithm::Naive, early_y), "");
  EXPECT_EQ(answers(windows(), Algorithm::Incremental, early_y), "0@0ns");
  // x runs ahead to 1 s before y's values at 0.5 s and 1 s are filled in: the samples of 0 s stay.
  const std::vector<Sample> late_y = {{"y", 0, 0}, {"x", 0, 0}, {"x", -1, 0.5}, {"x", 0, 1}, {"y", 0, 1}};
  for (Algorithm algorithm : {Algorithm::Naive, Algorithm::Incremental})
    EXPECT_EQ(answers(eventually(0, 0.5, and_(gt("x", 0), gt("y", 0))), algorithm, late_y), "0@0ns 0@500ms");
}

// max(+0, -0) is +0 and min(-0, +0) is -0 in every combination, in both evaluators: the incremental
// window evicts an entry only when the fold's own order (-0 below +0) says the newer one covers it.
TEST(NaiveDifferential, SignedZeroInAWindow) {
  const std::vector<Sample> rising = {{"x", 0.0, 0}, {"x", -0.0, 1}, {"x", 5, 2}};
  const std::vector<Sample> falling = {{"x", -0.0, 0}, {"x", 0.0, 1}, {"x", 5, 2}};
  for (Algorithm algorithm : {Algorithm::Naive, Algorithm::Incremental}) {
    EXPECT_EQ(answers(eventually(0, 1, gt("x", 0)), algorithm, rising), "0@0ns 5@1s");
    EXPECT_EQ(answers(globally(0, 1, gt("x", 0)), algorithm, falling), "-0@0ns 0@1s");
  }
}
