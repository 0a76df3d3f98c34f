/*
 * Exercises StlMonitor from construction to results. It checks builder defaults and errors, the
 * nesting-depth limit, and deepest monitors on a small stack. It also covers single steps and
 * batches under each synchronization strategy, the text forms of MonitorOutput, and end-to-end
 * runs that compare semantics and algorithms. Helpers in the anonymous namespaces build monitors
 * from a Config, feed steps while hiding stderr warnings, and print step lists as short strings
 * for comparison.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <tavrel/monitor.hpp>
#include "formula_test_support.hpp"
#include "stack_test_support.hpp"

using namespace tavrel;
using namespace tavrel::formulas;

namespace {

using RI = RobustnessInterval;
using S = SynchronizationStrategy;
// Used for unbounded robustness intervals and for infinite sample values in the text tests.
const double inf = std::numeric_limits<double>::infinity();

Duration secs(double t) { return Duration::from_secs_f64(t); }
// Makes an input step; the timestamp is given in seconds.
Step<double> in(const char* signal, double value, double t) { return {Name(signal), value, secs(t)}; }


// The defaults are the builder's own, as MonitorBuilder.Defaults checks, so Config{} leaves the
// configuration unchanged.
struct Config {
  Semantics semantics = Semantics::DelayedQuantitative;
  S strategy = S::ZeroOrderHold;
  Algorithm algorithm = Algorithm::Incremental;
};

// Sets the formula only when one is given, so the missing-formula error can be provoked. Fixed
// errors come back in the BuildResult, while failures inside the tree throw, as
// BuildFailuresInsideTheTreeAreInternalErrors shows.
template <class Y>
BuildResult<Y> try_build(FormulaPtr f, Config c = {}, std::optional<Variables> vars = std::nullopt) {
  auto b = StlMonitor<Y>::builder();
  if (f) b.formula(std::move(f));
  if (vars) b.variables(*vars);
  return b.semantics(c.semantics).synchronization_strategy(c.strategy).algorithm(c.algorithm).build();
}

// Throws std::runtime_error with the builder's message on failure, so tests that expect success
// need no checks of their own.
template <class Y>
StlMonitor<Y> build(FormulaPtr f, Config c = {}, std::optional<Variables> vars = std::nullopt) {
  auto r = try_build<Y>(std::move(f), c, vars);
  if (!r.ok()) throw std::runtime_error("build failed: " + r.error);
  return std::move(*r.monitor);
}

// Runs `steps` one call each, keeping stderr quiet; returns every raw output in order.
template <class Y>
std::vector<Step<Y>> feed(StlMonitor<Y>& m, const std::vector<Step<double>>& steps) {
  std::vector<Step<Y>> all;
  testing::internal::CaptureStderr();
  for (const auto& s : steps)
    for (const auto& e : m.process_step(s).evaluations) all.insert(all.end(), e.outputs.begin(), e.outputs.end());
  testing::internal::GetCapturedStderr();
  return all;
}

// Formats steps as "time:value" separated by spaces, e.g. "0ns:1.0 1s:1.0".
std::string show(const std::vector<Step<double>>& steps) {
  std::string s;
  for (const auto& st : steps) {
    if (!s.empty()) s += " ";
    s += duration_to_string(st.timestamp) + ":" + number_to_debug_string(st.value);
  }
  return s;
}

template <class Y>
std::vector<Step<double>> sync_steps(const MonitorOutput<Y>& o) {
  std::vector<Step<double>> v;
  for (const auto& e : o.evaluations) v.push_back(e.sync_step);
  return v;
}

// Formats steps as "signal@time", e.g. "x@2s x@3s".
std::string show_signals(const std::vector<Step<double>>& steps) {
  std::string s;
  for (const auto& st : steps) {
    if (!s.empty()) s += " ";
    s += st.signal.str() + "@" + duration_to_string(st.timestamp);
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Configuration and construction

TEST(MonitorBuilder, DebugNames) {
  // These names are the ones that appear in the monitor's configuration text.
  EXPECT_EQ(to_debug_string(Semantics::RobustnessInterval), "RobustnessInterval");
  EXPECT_EQ(to_debug_string(Semantics::DelayedQuantitative), "DelayedQuantitative");
  EXPECT_EQ(to_debug_string(Semantics::DelayedQualitative), "DelayedQualitative");
  EXPECT_EQ(to_debug_string(Semantics::EagerQualitative), "EagerQualitative");
  EXPECT_EQ(to_debug_string(Algorithm::Naive), "Naive");
  EXPECT_EQ(to_debug_string(Algorithm::Incremental), "Incremental");
}

TEST(MonitorBuilder, Defaults) {
  // Only the formula is set, so every other setting must come out as its default.
  auto r = StlMonitor<double>::builder().formula(and_(gt("x", 0), gt("y", 0))).build();
  ASSERT_TRUE(r.ok());
  const StlMonitor<double>& m = *r.monitor;
  EXPECT_EQ(m.get_semantics(), Semantics::DelayedQuantitative);
  EXPECT_EQ(m.get_algorithm(), Algorithm::Incremental);
  EXPECT_EQ(m.get_synchronization_strategy(), S::ZeroOrderHold);
  EXPECT_TRUE(m.get_variables().is_empty());
}

// A missing formula is reported even when the algorithm and semantics also conflict, so the
// formula check runs first.
TEST(MonitorBuilder, FixedErrors) {
  const char* no_formula = "Formula definition is required";
  const char* naive = "Naive algorithm does not support RoSI/Eaver evaluation";
  struct Case {
    bool with_formula;
    Algorithm algorithm;
    Semantics semantics;
    const char* error;
  } cases[] = {
      {false, Algorithm::Incremental, Semantics::DelayedQuantitative, no_formula},
      {false, Algorithm::Naive, Semantics::RobustnessInterval, no_formula},
      {false, Algorithm::Naive, Semantics::EagerQualitative, no_formula},
      {true, Algorithm::Naive, Semantics::RobustnessInterval, naive},
      {true, Algorithm::Naive, Semantics::EagerQualitative, naive},
  };
  for (const auto& c : cases) {
    // Each case passes no formula or a single-signal one, with strategy None.
    auto r = try_build<double>(c.with_formula ? gt("x", 1) : nullptr, {c.semantics, S::None, c.algorithm});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, c.error);
  }
}

// Naive is refused only for the RoSI and eager semantics; both delayed semantics build.
TEST(MonitorBuilder, NaiveWithDelayedSemanticsBuilds) {
  for (Semantics s : {Semantics::DelayedQuantitative, Semantics::DelayedQualitative}) {
    auto r = try_build<double>(gt("x", 1), {s, S::None, Algorithm::Naive});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.monitor->get_algorithm(), Algorithm::Naive);
  }
}

TEST(MonitorBuilder, BuildFailuresInsideTheTreeAreInternalErrors) {
  // An upper bound of the largest uint64 seconds plus the inner window's 1 s overflows while the
  // tree is built; this throws InternalError instead of returning a failed BuildResult.
  const Duration huge = Duration::from_secs(std::numeric_limits<std::uint64_t>::max());
  auto overflowing = FormulaDefinition::make(
      EventuallyF{{Duration::zero(), huge}, FormulaDefinition::make(EventuallyF{{secs(0), secs(1)}, gt("x", 0)})});
  try {
    try_build<double>(std::move(overflowing));
    FAIL() << "no error";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "overflow when adding durations");
  }
  try {
    // Variable predicates under Naive also throw instead of returning an error result.
    try_build<double>(gt_var("x", "v"), {Semantics::DelayedQuantitative, S::None, Algorithm::Naive});
    FAIL() << "no error";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(),
                 "Variable predicates are not supported in the naive algorithm. Use Algorithm::Incremental instead.");
  }
}

// In every case the requested strategy takes effect only when the formula reads at least two
// distinct signals. One signal, no signals, or the same signal twice leave None, and the
// configuration text shows the effective strategy.
TEST(MonitorBuilder, StrategyInEffect) {
  struct Case {
    std::function<FormulaPtr()> formula;
    S requested, effective;
  } cases[] = {
      {[] { return gt("x", 0); }, S::Linear, S::None},
      {[] { return and_(true_(), false_()); }, S::Linear, S::None},
      {[] { return and_(gt("x", 0), lt("x", 1)); }, S::ZeroOrderHold, S::None},
      {[] { return gt_var("x", "v"); }, S::Linear, S::None},
      {[] { return and_(gt("x", 0), lt("y", 1)); }, S::Linear, S::Linear},
      {[] { return and_(gt("x", 0), lt("y", 1)); }, S::ZeroOrderHold, S::ZeroOrderHold},
      {[] { return or_(gt("x", 0), lt("y", 1)); }, S::None, S::None},
  };
  for (const auto& c : cases) {
    auto m = build<double>(c.formula(), {Semantics::DelayedQuantitative, c.requested});
    EXPECT_EQ(m.get_synchronization_strategy(), c.effective) << m.get_specification();
    EXPECT_NE(m.to_string().find("  Synchronization: " + to_debug_string(c.effective) + "\n"), std::string::npos);
  }
}

TEST(MonitorBuilder, ImplicationIsRewritten) {
  // The implication is stored as Or of a negated left side, so the specification text shows that
  // rewritten form.
  auto m = build<double>(implies(gt("a", 1), gt("b", 2)));
  EXPECT_EQ(m.get_specification(), "(\xC2\xAC(a > 1)) v (b > 2)");
  // Temporal depth covers either side of the implication: 3 s from the left window and 4 s from
  // the right.
  auto deeper = build<double>(implies(eventually(0, 3, gt("a", 1)), gt("b", 2)));
  EXPECT_EQ(deeper.get_temporal_depth(), secs(3));
  auto right = build<double>(implies(gt("a", 1), globally(1, 4, gt("b", 2))));
  EXPECT_EQ(right.get_temporal_depth(), secs(4));
}

TEST(MonitorBuilder, SignalIdentifiers) {
  // The variable v is not a signal; only x and y are reported.
  auto m = build<double>(and_(gt_var("x", "v"), or_(true_(), lt("y", 1))));
  EXPECT_EQ(m.get_signal_identifiers(), (SignalSet{Name("x"), Name("y")}));
  EXPECT_TRUE(build<double>(or_(true_(), false_())).get_signal_identifiers().empty());
}

// Monitors built from the same Variables share one table, so later writes reach both monitors. a
// gives 3 - 1 = 2 at first; after v becomes 5 it gives 3 - 5 = -2, and b's x < v gives 5 - 3 = 2.
TEST(MonitorBuilder, MonitorsShareTheVariablesTable) {
  Variables vars;
  vars.set(Name("v"), 1.0);
  auto a = build<double>(gt_var("x", "v"), {}, vars);
  auto b = build<double>(lt_var("x", "v"), {}, vars);
  EXPECT_TRUE(a.get_variables().same_table(vars));
  EXPECT_EQ(feed(a, {in("x", 3.0, 0)})[0].value, 2.0);
  // A Variables built from the monitor's handle still writes the shared table, as the next two
  // checks show.
  Variables(a.get_variables()).set(Name("v"), 5.0);  // through the monitor's own handle
  EXPECT_EQ(feed(a, {in("x", 3.0, 1)})[0].value, -2.0);
  EXPECT_EQ(feed(b, {in("x", 3.0, 1)})[0].value, 2.0);
}

// ---------------------------------------------------------------------------------------------------------
// Depth limit

namespace {

// Depth counts the leaf, so not_chain(d) wraps d - 1 Not nodes and not_chain(1) is the bare
// predicate.
FormulaPtr not_chain(std::size_t depth) {
  FormulaPtr f = gt("x", 0);
  for (std::size_t i = 1; i < depth; ++i) f = not_(std::move(f));
  return f;
}

using tavrel::test_support::on_small_stack;

}  // namespace

TEST(MonitorBuilder, DepthLimit) {
  const std::string refused =
      "Formula nesting depth exceeds the limit of " + std::to_string(MAX_FORMULA_NESTING_DEPTH);
  // A chain exactly at the limit builds, and one level more is refused with the fixed message.
  EXPECT_TRUE(try_build<double>(not_chain(MAX_FORMULA_NESTING_DEPTH)).ok());
  EXPECT_EQ(try_build<double>(not_chain(MAX_FORMULA_NESTING_DEPTH + 1)).error, refused);
  // The fixed checks come first.
  EXPECT_EQ(try_build<double>(not_chain(MAX_FORMULA_NESTING_DEPTH + 1),
                              {Semantics::RobustnessInterval, S::None, Algorithm::Naive})
                .error,
            "Naive algorithm does not support RoSI/Eaver evaluation");
  // An implication's left side becomes Not under Or: one level more there.
  EXPECT_EQ(try_build<double>(implies(not_chain(MAX_FORMULA_NESTING_DEPTH - 1), true_())).error, refused);
  EXPECT_TRUE(try_build<double>(implies(true_(), not_chain(MAX_FORMULA_NESTING_DEPTH - 1))).ok());
  const Config naive{Semantics::DelayedQuantitative, S::None, Algorithm::Naive};
  // The naive algorithm enforces the same limit.
  EXPECT_TRUE(try_build<double>(not_chain(MAX_FORMULA_NESTING_DEPTH), naive).ok());
  EXPECT_EQ(try_build<double>(not_chain(MAX_FORMULA_NESTING_DEPTH + 1), naive).error, refused);
}

// Each operator shape is built right at the depth limit under each configuration and then driven
// through every whole-tree operation. Any of these operations that needed one stack frame per
// level would exhaust the small stack.
TEST(MonitorBuilder, DeepestMonitorsFitOnASmallStack) {
  auto chain = [](std::size_t levels, const std::function<FormulaPtr(FormulaPtr)>& wrap) {
    FormulaPtr f = gt("x", 0);
    for (std::size_t i = 1; i < levels; ++i) f = wrap(std::move(f));
    return f;
  };
  auto deepest = [&](std::size_t n) -> std::vector<std::pair<const char*, std::function<FormulaPtr()>>> {
    return {
        {"not", [=] { return chain(n, not_); }},
        {"and", [=] { return chain(n, [](FormulaPtr f) { return and_(std::move(f), gt("y", 1)); }); }},
        {"or", [=] { return chain(n, [](FormulaPtr f) { return or_(gt("y", 1), std::move(f)); }); }},
        {"implies", [=] { return chain(n / 2, [](FormulaPtr f) { return implies(std::move(f), gt("y", 1)); }); }},
        {"eventually", [=] { return chain(n, [](FormulaPtr f) { return eventually(0, 0, std::move(f)); }); }},
        {"globally", [=] { return chain(n, [](FormulaPtr f) { return globally(0, 0, std::move(f)); }); }},
        {"until", [=] { return chain(n, [](FormulaPtr f) { return until(std::move(f), 0, 0, gt("y", 1)); }); }},
        {"until right", [=] { return chain(n, [](FormulaPtr f) { return until(gt("y", 1), 0, 0, std::move(f)); }); }},
    };
  };
  // Naive is paired only with delayed quantitative, since it refuses the RoSI and eager semantics.
  const Config configs[] = {
      {Semantics::DelayedQuantitative, S::ZeroOrderHold, Algorithm::Incremental},
      {Semantics::EagerQualitative, S::ZeroOrderHold, Algorithm::Incremental},
      {Semantics::RobustnessInterval, S::ZeroOrderHold, Algorithm::Incremental},
      {Semantics::DelayedQuantitative, S::ZeroOrderHold, Algorithm::Naive},
  };
  // Building, updating, signal collection, copying, printing and tear-down at the limit on a 1 MB stack.
  on_small_stack(1 << 20, [&] {
    for (const Config& c : configs) {
      for (const auto& [name, make] : deepest(MAX_FORMULA_NESTING_DEPTH)) {
        SCOPED_TRACE(std::string(name) + " " + to_debug_string(c.semantics) + " " + to_debug_string(c.algorithm));
        try {
          auto r = try_build<double>(make(), c);
          ASSERT_TRUE(r.ok()) << r.error;
          StlMonitor<double>& m = *r.monitor;
          // x and y at both 0 s and 1 s give the tree at least one synchronised pair of values to
          // evaluate.
          m.process_step(in("x", 1.0, 0));
          m.process_step(in("y", 2.0, 0));
          m.process_step(in("x", 3.0, 1));
          m.process_step(in("y", 2.0, 1));
          EXPECT_FALSE(m.get_signal_identifiers().empty());
          // Cloning the root and dropping the clone at once exercises copy and tear-down on the
          // deep tree.
          OperatorPtr<double> copy = m.root().clone();
          copy.reset();
          EXPECT_FALSE(m.to_string().empty());
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
        }
      }
    }
  });
}

// ---------------------------------------------------------------------------------------------------------
// Run and results

TEST(MonitorRun, RejectedStepHasNoEvaluations) {
  // The second step repeats timestamp 2 s, so it is rejected.
  auto m = build<double>(gt("x", 0));
  m.process_step(in("x", 1.0, 2));
  testing::internal::CaptureStderr();
  const auto out = m.process_step(in("x", 7.0, 2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Ignoring step for signal 'x' at 2s. Timestamp must be strictly increasing (last: 2s).\n");
  // The output still records the rejected input, but it has no evaluations and no verdicts.
  EXPECT_EQ(out.input_signal, Name("x"));
  EXPECT_EQ(out.input_timestamp, secs(2));
  EXPECT_EQ(out.input_value, 7.0);
  EXPECT_TRUE(out.evaluations.empty());
  EXPECT_TRUE(out.verdicts().empty());
}

// For the last call (x = 3 at 2 s), ZeroOrderHold first synthesises x at 1 s holding 1.0, giving
// min(1, 4) = 1. Linear interpolates x between 1 at 0 s and 3 at 2 s, giving 2 at 1 s and min(2,
// 4) = 2. None synthesises nothing, so only the 0 s verdict min(1, 2) = 1 appears. No verdict
// exists at 2 s, because y has no step there yet.
TEST(MonitorRun, SynchronisedConjunction) {
  // x at 0 and 2 s, y at 0 and 1 s: x needs a value at 1 s to pair with y there.
  const std::vector<Step<double>> input = {in("x", 1.0, 0), in("y", 2.0, 0), in("y", 4.0, 1), in("x", 3.0, 2)};
  struct Case {
    S strategy;
    const char* last_call_steps;  // evaluations of the last call
    const char* verdicts;         // all outputs of the run
  } cases[] = {
      {S::ZeroOrderHold, "1s:1.0 2s:3.0", "0ns:1.0 1s:1.0"},
      {S::Linear, "1s:2.0 2s:3.0", "0ns:1.0 1s:2.0"},
      {S::None, "2s:3.0", "0ns:1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_debug_string(c.strategy));
    auto m = build<double>(and_(gt("x", 0), gt("y", 0)), {Semantics::DelayedQuantitative, c.strategy});
    std::vector<Step<double>> all;
    MonitorOutput<double> last;
    for (const auto& s : input) {
      // Only the last call's output is kept whole; the outputs of all calls are gathered
      // separately.
      last = m.process_step(s);
      for (const auto& e : last.evaluations) all.insert(all.end(), e.outputs.begin(), e.outputs.end());
    }
    EXPECT_EQ(show(sync_steps(last)), c.last_call_steps);
    EXPECT_EQ(show(all), c.verdicts);
    // The input step comes last, after the steps synthesised for it.
    EXPECT_EQ(last.evaluations.back().sync_step.timestamp, secs(2));
  }
}

// A signal the formula does not read is evaluated alone, as under None: it neither holds back the time line
// nor gives it time points, and its own steps are not multiplied by the others'.
TEST(MonitorRun, UnreadSignalsAreNotSynchronised) {
  for (S strategy : {S::ZeroOrderHold, S::Linear}) {
    SCOPED_TRACE(to_debug_string(strategy));
    // without sees only x and y, so it gives the verdicts m should give if z were never fed.
    auto m = build<double>(and_(gt("x", 0), gt("y", 0)), {Semantics::DelayedQuantitative, strategy});
    auto without = build<double>(and_(gt("x", 0), gt("y", 0)), {Semantics::DelayedQuantitative, strategy});
    // An unread signal yields exactly one evaluation of its own step.
    EXPECT_EQ(show_signals(sync_steps(m.process_step(in("z", 5.0, 0)))), "z@0ns");
    for (int i = 0; i < 1000; ++i) {
      for (const char* signal : {"x", "y"}) {
        const auto out = m.process_step(in(signal, 1.0 + i, i));
        ASSERT_EQ(out.evaluations.size(), 1u);
        ASSERT_EQ(show(out.verdicts()), show(without.process_step(in(signal, 1.0 + i, i)).verdicts()));
      }
      // Interleaved x and y steps keep the synchroniser's timeline at no more than two entries
      // over 1000 rounds.
      ASSERT_LE(m.synchronizer().timeline().size(), 2u);
    }
    // z at 2000 s is far ahead of x and y but does not advance their time line: x at 1000.5 s is
    // still accepted below.
    const auto z = m.process_step(in("z", 6.0, 2000));
    EXPECT_EQ(show_signals(sync_steps(z)), "z@2000s");
    // An evaluation for an unread signal produces no verdicts.
    EXPECT_TRUE(z.evaluations[0].outputs.empty());
    EXPECT_EQ(show_signals(sync_steps(m.process_step(in("x", 1.0, 1000.5)))), "x@1000.5s");

    // Many unread signals sampled twice each: one evaluation per accepted step.
    std::size_t evaluations = 0;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 300; ++i) {
        const std::string name = "u" + std::to_string(i);
        // 300 fresh signal names, each sampled twice at distinct increasing times, give 600
        // accepted steps.
        evaluations += m.process_step({Name(name), 0.0, secs(3000 + round * 1000 + i)}).evaluations.size();
      }
    }
    EXPECT_EQ(evaluations, 600u);
    EXPECT_LE(m.synchronizer().timeline().size(), 2u);
  }
}

TEST(MonitorRun, BatchIsProcessedInTimestampOrder) {
  // Default configuration: delayed quantitative with ZeroOrderHold.
  auto m = build<double>(and_(gt("a", 0), gt("b", 0)));
  StepBatch batch;
  // a's list is given out of time order (2 s, then 1 s); the batch still runs a at 1 s before a at
  // 2 s.
  batch[Name("a")] = {in("a", 1.0, 2), in("a", 2.0, 1)};
  batch[Name("b")] = {in("b", 5.0, 1)};
  const auto out = m.update_batch(batch);
  // The input fields describe the last step in time order: a = 1.0 at 2 s.
  EXPECT_EQ(out.input_signal, Name("a"));
  EXPECT_EQ(out.input_timestamp, secs(2));
  EXPECT_EQ(out.input_value, 1.0);
  const auto steps = sync_steps(out);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].timestamp, secs(1));
  EXPECT_EQ(steps[1].timestamp, secs(1));
  EXPECT_EQ(std::set<std::string>({steps[0].signal.str(), steps[1].signal.str()}),
            (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(show_signals({steps[2]}), "a@2s");
  // The only settled verdict is at 1 s: min(a = 2.0, b = 5.0) = 2.0.
  EXPECT_EQ(show(out.verdicts()), "1s:2.0");
}

// A batch in any collected order runs as its steps one by one in stable timestamp order: lists in time
// order (one run per signal), lists broken into a few runs, and so many runs that they are sorted first;
// equal timestamps across and within signals; the input fields describe the last step of that order.
TEST(MonitorRun, BatchRunsAsItsStableSortOneByOne) {
  // A fixed seed makes every trial repeat exactly.
  std::mt19937 rng(11);
  const char* names[] = {"a", "b", "c"};
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::vector<Step<double>> collected;
    // Each signal's list starts at a random index below count, so a list may be empty.
    const std::size_t count = 1 + rng() % 40;
    const bool ordered = trial % 2 == 0;  // each signal's list in time order
    for (const char* n : names) {
      double t = 0.5 * static_cast<double>(rng() % 4);
      for (std::size_t i = rng() % count; i < count; ++i) {
        collected.push_back(in(n, static_cast<double>(rng() % 5) - 2.0, t));
        // Ordered lists advance by 0, 0.5 or 1 s, which repeats timestamps; other lists jump
        // anywhere in 0 to 5.5 s.
        t = ordered ? t + 0.5 * static_cast<double>(rng() % 3) : 0.5 * static_cast<double>(rng() % 12);
      }
    }
    // A trial with no steps at all is skipped, because update_batch throws on an empty batch.
    if (collected.empty()) continue;
    std::vector<Step<double>> sorted = collected;
    // Stable sorting keeps the collected order among equal timestamps; this is the reference
    // order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Step<double>& x, const Step<double>& y) { return x.timestamp < y.timestamp; });
    for (SynchronizationStrategy strategy : {SynchronizationStrategy::ZeroOrderHold, SynchronizationStrategy::None}) {
      auto f = [] { return eventually(0, 1, and_(and_(gt("a", 0), gt("b", 0)), gt("c", 0))); };
      auto batched = build<double>(f(), {Semantics::DelayedQuantitative, strategy});
      auto single = build<double>(f(), {Semantics::DelayedQuantitative, strategy});
      testing::internal::CaptureStderr();
      MonitorOutput<double> out;
      // This overload fills out in place instead of returning a new result.
      batched.update_batch(collected, out);
      const std::string batch_warnings = testing::internal::GetCapturedStderr();
      testing::internal::CaptureStderr();
      std::vector<Step<double>> want_steps, want_outputs;
      for (const Step<double>& s : sorted) {
        const MonitorOutput<double> one = single.process_step(s);
        for (const auto& e : one.evaluations) {
          want_steps.push_back(e.sync_step);
          want_outputs.insert(want_outputs.end(), e.outputs.begin(), e.outputs.end());
        }
      }
      // The batch must print the same rejection warnings, in the same order, as the one-by-one
      // run.
      EXPECT_EQ(batch_warnings, testing::internal::GetCapturedStderr());
      EXPECT_EQ(show_signals(sync_steps(out)), show_signals(want_steps));
      EXPECT_EQ(show(sync_steps(out)), show(want_steps));
      const auto outputs = out.evaluations.all_outputs();
      EXPECT_EQ(show(std::vector<Step<double>>(outputs.begin(), outputs.end())), show(want_outputs));
      // The input fields come from the last step in stable sorted order, even if that step was
      // rejected.
      EXPECT_EQ(out.input_signal, sorted.back().signal);
      EXPECT_EQ(out.input_timestamp, sorted.back().timestamp);
      EXPECT_EQ(out.input_value, sorted.back().value);
    }
  }
}

TEST(MonitorRun, BatchWithRepeatedTimestampRejectsTheSecond) {
  // Both x steps are at 1 s, so the second is rejected and only the first is evaluated.
  auto m = build<double>(gt("x", 0));
  StepBatch batch;
  batch[Name("x")] = {in("x", 1.0, 1), in("x", 2.0, 1)};
  testing::internal::CaptureStderr();
  const auto out = m.update_batch(batch);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Ignoring step for signal 'x' at 1s. Timestamp must be strictly increasing (last: 1s).\n");
  ASSERT_EQ(out.evaluations.size(), 1u);
  EXPECT_EQ(out.evaluations[0].sync_step.value, 1.0);
  EXPECT_EQ(out.input_value, 2.0);  // the last step in sorted order, though rejected
}

TEST(MonitorRun, EmptyBatchIsAnInternalError) {
  auto m = build<double>(gt("x", 0));
  StepBatch empty_lists;
  empty_lists[Name("x")] = {};
  // A batch with no lists and a batch whose only list is empty both throw.
  for (const StepBatch& batch : {StepBatch{}, empty_lists}) {
    try {
      m.update_batch(batch);
      ADD_FAILURE() << "no error";
    } catch (const InternalError& e) {
      EXPECT_STREQ(e.what(), "update_batch requires at least one step");
    }
  }
}

TEST(MonitorRun, FailureKeepsTheRestOfTheQueue) {
  Variables vars;
  vars.set(Name("v"), 0.0);
  // Default ZeroOrderHold: an x step makes the monitor fill in x at each earlier y time, holding
  // x's last value.
  auto m = build<double>(and_(gt_var("x", "v"), gt("y", 0)), {}, vars);
  feed(m, {in("x", 1.0, 0), in("y", 1.0, 1), in("y", 1.0, 2), in("y", 1.0, 3)});
  // Removing v makes the next evaluation of x > $v throw.
  vars.remove("v");
  // x at 4 s queues x at 1, 2, 3 and 4 s; the first of them fails.
  try {
    m.process_step(in("x", 2.0, 4));
    FAIL() << "no error";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "Variable 'v' not found in context");
  }
  // The failed x at 1 s is gone from the queue; the steps behind it stay queued.
  EXPECT_EQ(show_signals({m.synchronizer().output_queue().begin(), m.synchronizer().output_queue().end()}),
            "x@2s x@3s x@4s");
  vars.set(Name("v"), 0.5);
  // With v = 0.5 the queued steps run before y at 5 s. At 2 s and 3 s the held x = 1 gives min(1 -
  // 0.5, 1) = 0.5. At 4 s x = 2 gives min(1.5, 1) = 1.0. No verdict appears at 1 s, because its
  // evaluation failed.
  const auto out = m.process_step(in("y", 1.0, 5));
  EXPECT_EQ(show_signals(sync_steps(out)), "x@2s x@3s x@4s y@4s y@5s");
  EXPECT_FALSE(m.synchronizer().has_pending());
  EXPECT_EQ(show(out.verdicts()), "2s:0.5 3s:0.5 4s:1.0");

  // In a batch the steps after the failing one are not processed.
  vars.remove("v");
  StepBatch batch;
  batch[Name("x")] = {in("x", 1.0, 6), in("x", 1.0, 7)};
  EXPECT_THROW(m.update_batch(batch), InternalError);
  // x at 6 s reached the synchroniser and failed there; x at 7 s never arrived, so 6 s stays x's
  // last step.
  EXPECT_EQ(m.synchronizer().last_step(Name("x"))->timestamp, secs(6));
  EXPECT_EQ(show_signals({m.synchronizer().output_queue().begin(), m.synchronizer().output_queue().end()}),
            "x@6s");
}

// A failing step abandons the batch, but the result still receives what the batch completed: every
// evaluation before the failure, with the failing step as its input fields. Both batch sizes: a small one,
// which reserves what the last small batch needed per step, and a large one.
TEST(MonitorRun, FailingBatchLeavesWhatItCompletedInTheResult) {
  for (const std::size_t n : {std::size_t{3}, std::size_t{5000}}) {
    // lim is never set, so the first evaluation that reads y > $lim throws.
    auto m = build<bool>(or_(gt("x", 0), gt_var("y", "lim")), {Semantics::EagerQualitative});
    std::vector<Step<double>> collected;
    for (std::size_t i = 0; i < n; ++i) collected.push_back(in("x", 1.0, static_cast<double>(i)));
    // The y step lands half a second after the last x step and is the first step that reads y, so
    // it is the one that fails.
    collected.push_back(in("y", 1.0, static_cast<double>(n) - 0.5));
    collected.push_back(in("x", 1.0, static_cast<double>(n)));
    MonitorOutput<bool> out;
    EXPECT_THROW(m.update_batch(collected, out), InternalError) << n;
    // All n x steps finished before the failure, and their evaluations are kept, with the last
    // verdict true at n - 1 s.
    EXPECT_EQ(out.evaluations.size(), n) << n;
    const auto verdicts = out.verdicts();
    ASSERT_EQ(verdicts.size(), n) << n;
    EXPECT_EQ(verdicts.back().timestamp, secs(static_cast<double>(n - 1))) << n;
    EXPECT_TRUE(verdicts.back().value) << n;
    // The input fields name the failing y step, not the x step after it.
    EXPECT_EQ(out.input_signal, Name("y")) << n;
    EXPECT_EQ(out.input_timestamp, secs(static_cast<double>(n) - 0.5)) << n;
    // The step after the failing one was not run.
    EXPECT_EQ(m.synchronizer().last_step(Name("x"))->timestamp, secs(static_cast<double>(n - 1))) << n;
  }
}

// A large batch sizes its result from its own steps, not from what an earlier batch produced per step.
TEST(MonitorRun, LargeBatchReservesForItsOwnOutputs) {
  using Y = RobustnessInterval;
  // Under RoSI, each dense step (0.01 s apart) re-reports refined intervals for the pending times
  // inside the 2 s window. That makes many outputs per step. The sparse steps are 10 s apart and
  // produce far fewer.
  auto m = build<Y>(eventually(0, 2, gt("x", 0)), {Semantics::RobustnessInterval});
  constexpr std::size_t kSteps = 5000;
  std::vector<Step<double>> dense, sparse;
  for (std::size_t i = 0; i < kSteps; ++i) {
    dense.push_back(in("x", 1.0, 0.01 * static_cast<double>(i)));
    sparse.push_back(in("x", 1.0, 100.0 + 10.0 * static_cast<double>(i)));
  }
  MonitorOutput<Y> out;
  m.update_batch(dense, out);
  ASSERT_GT(out.evaluations.all_outputs().size(), 16 * kSteps);  // every pending time, on every step
  MonitorOutput<Y> next;
  m.update_batch(sparse, next);
  const std::size_t outputs = next.evaluations.all_outputs().size();
  // This is the room the second batch itself needs: one sync step and one index per evaluation,
  // plus one Step<Y> per output.
  const std::size_t needed =
      next.evaluations.size() * (sizeof(Step<double>) + sizeof(std::size_t)) + outputs * sizeof(Step<Y>);
  // Growing by doubling may leave up to as much room again, and no batch starts below a step each.
  EXPECT_LE(next.evaluations.heap_bytes(), 2 * needed + kSteps * sizeof(Step<Y>)) << outputs;
}

// ---------------------------------------------------------------------------------------------------------
// Results and their text forms

namespace {

template <class Y>
MonitorOutput<Y> result(std::vector<std::vector<std::pair<double, Y>>> outputs_per_eval) {
  MonitorOutput<Y> o;
  o.input_signal = Name("x");
  o.input_timestamp = secs(1.5);
  o.input_value = 1.0;
  double t = 0;
  for (const auto& outs : outputs_per_eval) {
    SyncStepResult<Y> e{in("x", 1.0, t++), {}};
    for (const auto& [ts, v] : outs) e.outputs.push_back(Step<Y>{Name::output(), v, secs(ts)});
    o.evaluations.push_back(e);
  }
  return o;
}

}  // namespace

TEST(MonitorOutput, VerdictsAreOrderedAndLastWins) {
  // Per time, the output from the latest evaluation wins: time 0 gives 5.0 and then 4.0, so 4.0;
  // time 2 gives 1.0 and then 3.0, so 3.0. The merged list is sorted by time.
  const auto o = result<double>({{{2, 1.0}}, {{0, 5.0}, {2, 3.0}}, {}, {{1, -1.0}, {0, 4.0}}});
  const auto v = o.verdicts();
  EXPECT_EQ(show(v), "0ns:4.0 1s:-1.0 2s:3.0");
  // Verdicts carry the input signal's name, not the output signal name used in the raw outputs.
  for (const auto& s : v) EXPECT_EQ(s.signal, Name("x"));
  // Evaluations without outputs give no verdicts.
  EXPECT_TRUE(result<double>({{}, {}}).verdicts().empty());
}

TEST(MonitorOutput, DisplayForm) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {result<double>({}).to_string(), "No verdicts available"},
      {result<double>({{}, {}}).to_string(), "No verdicts available"},
      {result<double>({{{0, 0.5}}, {{1.5, -0.25}}}).to_string(), "t=0ns: 0.5\nt=1.5s: -0.25"},
      {result<double>({{{0.1, 5.0}, {2, 1e16}}, {{3, std::nan("")}, {4, -inf}}}).to_string(),
       "t=100ms: 5.0\nt=2s: 1e16\nt=3s: NaN\nt=4s: -inf"},
      {result<bool>({{{2, true}}}).to_string(), "t=2s: true"},
      {result<bool>({{{2, true}, {3, false}}}).to_string(), "t=2s: true\nt=3s: false"},
      {result<RI>({{{0.25, RI{-0.5, 2.0}}}}).to_string(), "t=250ms: RobustnessInterval(-0.5, 2.0)"},
      // A refined interval: one line, the later value.
      {result<RI>({{{0, RI{-inf, inf}}}, {{0, RI{-1.0, 1.0}}}}).to_string(), "t=0ns: RobustnessInterval(-1.0, 1.0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.want);
}

TEST(MonitorOutput, DebugForm) {
  EXPECT_EQ(result<double>({{{0, 0.5}}}).to_debug_string(),
            "MonitorOutput { input_signal: \"x\", input_timestamp: 1.5s, input_value: 1.0, evaluations: "
            "[SyncStepResult { sync_step: Step { signal: \"x\", value: 1.0, timestamp: 0ns }, outputs: [Step { "
            "signal: \"output\", value: 0.5, timestamp: 0ns }] }] }");
  EXPECT_EQ(result<bool>({}).to_debug_string(),
            "MonitorOutput { input_signal: \"x\", input_timestamp: 1.5s, input_value: 1.0, evaluations: [] }");
  // Nothing merged: both outputs for time 0 are shown, and an evaluation without outputs shows [].
  EXPECT_EQ(result<RI>({{{0, RI{-inf, inf}}, {0, RI{-1.0, 1.0}}}, {}}).to_debug_string(),
            "MonitorOutput { input_signal: \"x\", input_timestamp: 1.5s, input_value: 1.0, evaluations: "
            "[SyncStepResult { sync_step: Step { signal: \"x\", value: 1.0, timestamp: 0ns }, outputs: [Step { "
            "signal: \"output\", value: RobustnessInterval(-inf, inf), timestamp: 0ns }, Step { signal: "
            "\"output\", value: RobustnessInterval(-1.0, 1.0), timestamp: 0ns }] }, SyncStepResult { sync_step: "
            "Step { signal: \"x\", value: 1.0, timestamp: 1s }, outputs: [] }] }");
  // A default output with a name holding a quote and a newline: the debug form escapes both and
  // prints 0ns and 0.0 for the untouched fields.
  MonitorOutput<bool> odd;
  odd.input_signal = Name("a\"b\nc");
  EXPECT_EQ(odd.to_debug_string(),
            "MonitorOutput { input_signal: \"a\\\"b\\nc\", input_timestamp: 0ns, input_value: 0.0, evaluations: [] }");
}

TEST(MonitorText, ConfigurationBlock) {
  Variables vars;
  // The monitor holds the same variables table as vars, so later writes to vars change its text. A
  // single-signal formula reports Synchronization None, and G[0, 5] gives a temporal depth of 5 s.
  auto m = build<double>(globally(0, 5, gt("x", 0.5)), {}, vars);
  const std::string head =
      "STL Monitor Configuration:\n"
      "  Specification: G[0, 5](x > 0.5)\n"
      "  Algorithm: Incremental\n"
      "  Semantics: DelayedQuantitative\n"
      "  Synchronization: None\n"
      "  Temporal Depth: 5s\n";
  EXPECT_EQ(m.to_string(), head);
  vars.set(Name("threshold"), 2.0);
  // The Variables block appears only while the table holds at least one entry.
  EXPECT_EQ(m.to_string(), head + "  Variables:\n    $threshold = 2\n");
  vars.clear();
  vars.set(Name("q"), 0.25);
  EXPECT_EQ(m.to_string(), head + "  Variables:\n    $q = 0.25\n");
  vars.clear();
  EXPECT_EQ(m.to_string(), head);
}

TEST(MonitorText, ConfigurationLines) {
  struct Case {
    Config config;
    bool two_signals;
    const char* line;
  } cases[] = {
      {{Semantics::RobustnessInterval}, false, "  Semantics: RobustnessInterval\n"},
      {{Semantics::EagerQualitative}, false, "  Semantics: EagerQualitative\n"},
      {{Semantics::DelayedQualitative, S::None, Algorithm::Naive}, false, "  Algorithm: Naive\n"},
      {{Semantics::DelayedQuantitative, S::Linear}, true, "  Synchronization: Linear\n"},
      {{Semantics::DelayedQuantitative, S::Linear}, false, "  Synchronization: None\n"},
      {{Semantics::DelayedQuantitative, S::ZeroOrderHold}, true, "  Synchronization: ZeroOrderHold\n"},
  };
  for (const auto& c : cases) {
    // With two_signals false a requested Linear is reported as None, since one signal leaves
    // nothing to synchronise.
    auto m = build<bool>(c.two_signals ? and_(gt("x", 0), gt("y", 0)) : gt("x", 0), c.config);
    EXPECT_NE(m.to_string().find(c.line), std::string::npos) << m.to_string();
  }
}

// ---------------------------------------------------------------------------------------------------------
// End to end: every operator, every semantics, every strategy.

namespace {

// Draws sample values that never sit exactly on a formula's constant, so no robustness is zero.
struct Values {
  unsigned seed = 12345;
  double next() {
    // A linear congruential step whose multiplication wraps modulo 2^32 for unsigned arithmetic.
    seed = seed * 1103515245u + 12345u;
    // Values lie in 0.0001 to 0.9991 and sit 0.0001 above a multiple of 0.001. The formulas'
    // constants, such as 0.5, 0.2, 0.8 and 0.3, are multiples of 0.001, so no value equals one.
    return static_cast<double>((seed >> 8) % 1000) / 1000.0 + 0.0001;
  }
};

// Two named signals at different rates sharing some time points, one signal the formulas never read, and
// a repeated timestamp.
std::vector<Step<double>> mixed_input() {
  std::vector<Step<double>> steps;
  Values values;
  for (int i = 0; i < 60; ++i) {
    // Ticks are 0.25 s apart over 60 ticks, from 0 to 14.75 s.
    const double t = i * 0.25;
    if (i % 2 == 0) steps.push_back(in("x", values.next(), t));
    // y comes every third tick; on odd ticks it is shifted by 0.05 s, so it falls off x's time
    // points.
    if (i % 3 == 0) steps.push_back(in("y", values.next(), i % 2 == 0 ? t : t + 0.05));
    // z comes every fifth tick at +0.1 s, and no formula reads it.
    if (i % 5 == 0) steps.push_back(in("z", values.next(), t + 0.1));
    if (i == 20) steps.push_back(in("x", 0.9, t));  // rejected
  }
  return steps;
}

// Only x is named by the formulas it is used with; y steps fall between x's time points. Delayed nodes answer
// a time once the input reaches its window's end, so a step of another signal at the same timestamp would
// close a window before x's value there arrived.
std::vector<Step<double>> aligned_input() {
  std::vector<Step<double>> steps;
  Values values;
  for (int i = 0; i < 50; ++i) {
    // x every 0.25 s and y 0.1 s after each x, so the two never share a timestamp.
    steps.push_back(in("x", values.next(), i * 0.25));
    steps.push_back(in("y", values.next(), i * 0.25 + 0.1));
  }
  return steps;
}

// A formula for every operator, over the signals a and b (the same signal for single-signal runs).
std::vector<std::pair<const char*, std::function<FormulaPtr()>>> all_operator_formulas(const char* a = "x",
                                                                                        const char* b = "y") {
  // The true and false formulas are combined with a predicate so that each formula reads at least
  // one signal.
  return {
      {"gt", [=] { return gt(a, 0.5); }},
      {"lt", [=] { return lt(b, 0.2); }},
      {"gt_var", [=] { return gt_var(a, "v"); }},
      {"lt_var", [=] { return lt_var(b, "v"); }},
      {"true", [=] { return and_(true_(), gt(a, 0.5)); }},
      {"false", [=] { return or_(false_(), lt(b, 0.2)); }},
      {"and", [=] { return and_(gt(a, 0.5), lt(b, 0.8)); }},
      {"or", [=] { return or_(gt(a, 0.5), lt(b, 0.2)); }},
      {"not", [=] { return not_(and_(gt(a, 0.5), lt(b, 0.8))); }},
      {"implies", [=] { return implies(gt(a, 0.5), lt(b, 0.2)); }},
      {"eventually", [=] { return eventually(0, 2, gt(a, 0.5)); }},
      {"globally", [=] { return globally(1, 3, lt(b, 0.8)); }},
      {"until", [=] { return until(gt(a, 0.3), 0, 2, lt(b, 0.2)); }},
      {"nested", [=] { return globally(0, 2, implies(gt_var(a, "v"), eventually(0, 1, lt(b, 0.2)))); }},
      {"until_nested", [=] { return and_(until(gt(a, 0.3), 1, 2, not_(lt(b, 0.2))), true_()); }},
      {"temporal_pair", [=] { return or_(eventually(0.5, 1.5, gt(a, 0.5)), globally(0, 1, lt(b, 0.8))); }},
  };
}

// Selects by formula name: names containing "var", and exactly "nested". until_nested reads no
// variable and does not match.
bool reads_variables(const std::string& name) { return name.find("var") != std::string::npos || name == "nested"; }

template <class Y>
std::vector<Step<Y>> run_end_to_end(FormulaPtr f, Config c, const std::vector<Step<double>>& input) {
  Variables vars;
  // v = 0.5 serves every variable predicate in all_operator_formulas.
  vars.set(Name("v"), 0.5);
  auto m = build<Y>(std::move(f), c, vars);
  // The first half one step per call, the rest as one batch per signal.
  const std::size_t half = input.size() / 2;
  std::vector<Step<Y>> all = feed(m, {input.begin(), input.begin() + static_cast<std::ptrdiff_t>(half)});
  StepBatch batch;
  // Grouping the second half by signal drops cross-signal order; update_batch restores it by
  // timestamp, as the batch tests check.
  for (std::size_t i = half; i < input.size(); ++i) batch[input[i].signal].push_back(input[i]);
  testing::internal::CaptureStderr();
  for (const auto& e : m.update_batch(batch).evaluations) all.insert(all.end(), e.outputs.begin(), e.outputs.end());
  testing::internal::GetCapturedStderr();
  return all;
}

template <class Y>
void expect_strictly_increasing_times(const std::vector<Step<Y>>& outs) {
  // Strict increase also rules out a verdict repeated for the same time.
  for (std::size_t i = 1; i < outs.size(); ++i)
    EXPECT_LT(outs[i - 1].timestamp, outs[i].timestamp) << "output " << i;
}

struct AllSemantics {
  std::vector<Step<double>> quantitative;
  std::vector<Step<bool>> qualitative, eager;
  std::vector<Step<RI>> rosi;
};

// The formula is rebuilt for each run, because building consumes the FormulaPtr.
AllSemantics run_all_semantics(const std::function<FormulaPtr()>& make, S strategy,
                               const std::vector<Step<double>>& input) {
  return {run_end_to_end<double>(make(), {Semantics::DelayedQuantitative, strategy}, input),
          run_end_to_end<bool>(make(), {Semantics::DelayedQualitative, strategy}, input),
          run_end_to_end<bool>(make(), {Semantics::EagerQualitative, strategy}, input),
          run_end_to_end<RI>(make(), {Semantics::RobustnessInterval, strategy}, input)};
}

}  // namespace

// Unsynchronised and late time points reach the operators in documented but lossy ways, so this run checks
// only what holds for any stream: every configuration runs, delayed verdicts come once each in time order
// and at the same times for both value types, and eager verdicts come once each.
TEST(MonitorEndToEnd, EveryOperatorUnderEveryStrategy) {
  const auto input = mixed_input();
  for (const auto& [name, make] : all_operator_formulas()) {
    for (S strategy : {S::None, S::ZeroOrderHold, S::Linear}) {
      SCOPED_TRACE(std::string(name) + " under " + to_debug_string(strategy));
      try {
        const AllSemantics r = run_all_semantics(make, strategy, input);
        // Each pairing must produce more than five delayed verdicts from the 60-tick input.
        EXPECT_GT(r.quantitative.size(), 5u);
        expect_strictly_increasing_times(r.quantitative);
        expect_strictly_increasing_times(r.qualitative);
        // Delayed quantitative and qualitative runs must settle the same number of times, at the
        // same timestamps.
        ASSERT_EQ(r.qualitative.size(), r.quantitative.size());
        for (std::size_t i = 0; i < r.quantitative.size(); ++i)
          EXPECT_EQ(r.qualitative[i].timestamp, r.quantitative[i].timestamp);
        std::set<Duration> eager_times;
        // Eager verdicts are not required to be in time order, only unique per time.
        for (const auto& o : r.eager)
          EXPECT_TRUE(eager_times.insert(o.timestamp).second) << "answered twice: " << duration_to_string(o.timestamp);
        EXPECT_FALSE(r.rosi.empty());
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }
}

// Where every operand sees each time point once and in order, the four value/semantics pairings must agree:
// qualitative verdicts are the signs of the quantitative ones, eager verdicts match the delayed ones, and
// every RoSI interval reported for a time holds its final robustness.
TEST(MonitorEndToEnd, SemanticsAgreeOnOrderedInput) {
  const auto input = aligned_input();
  // Both operands read x, and only None is used, so every node sees each time point once and in
  // order.
  for (const auto& [name, make] : all_operator_formulas("x", "x")) {
    for (S strategy : {S::None}) {
      SCOPED_TRACE(name);
      try {
        const AllSemantics r = run_all_semantics(make, strategy, input);
        EXPECT_GT(r.quantitative.size(), 5u);
        ASSERT_EQ(r.qualitative.size(), r.quantitative.size());
        for (std::size_t i = 0; i < r.quantitative.size(); ++i) {
          EXPECT_EQ(r.qualitative[i].timestamp, r.quantitative[i].timestamp);
          // Qualitative is true exactly when robustness is positive; Values keeps robustness away
          // from zero.
          EXPECT_EQ(r.qualitative[i].value, r.quantitative[i].value > 0)
              << "at " << duration_to_string(r.quantitative[i].timestamp);
        }
        std::map<Duration, bool> eager_at;
        // emplace keeps the first eager verdict given for a time.
        for (const auto& o : r.eager) eager_at.emplace(o.timestamp, o.value);
        for (const auto& q : r.qualitative) {
          auto it = eager_at.find(q.timestamp);
          if (it == eager_at.end()) ADD_FAILURE() << "eager lacks " << duration_to_string(q.timestamp);
          else EXPECT_EQ(it->second, q.value) << "eager at " << duration_to_string(q.timestamp);
        }
        std::map<Duration, std::vector<RI>> rosi_at;
        // RoSI may report several refined intervals for one time; each must contain the final
        // robustness.
        for (const auto& o : r.rosi) rosi_at[o.timestamp].push_back(o.value);
        for (const auto& q : r.quantitative) {
          // operator[] gives an empty list for a time with no intervals, so such times check
          // nothing.
          for (const RI& i : rosi_at[q.timestamp])
            EXPECT_TRUE(i.min <= q.value && q.value <= i.max)
                << duration_to_string(q.timestamp) << ": " << q.value << " outside " << to_debug_string(i);
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }
}

TEST(MonitorEndToEnd, SpecificationIsTheTreeText) {
  for (const auto& [name, make] : all_operator_formulas()) {
    for (Semantics s : {Semantics::DelayedQuantitative, Semantics::EagerQualitative, Semantics::RobustnessInterval}) {
      try {
        auto m = build<double>(make(), {s});
        EXPECT_EQ(m.get_specification(), m.root().to_string()) << name;
      } catch (const std::exception& e) {
        ADD_FAILURE() << name << ": " << e.what();
      }
    }
    // Naive throws on variable predicates, so those formulas are built only for the incremental
    // algorithm.
    if (reads_variables(name)) continue;
    try {
      auto naive = build<double>(make(), {Semantics::DelayedQuantitative, S::None, Algorithm::Naive});
      EXPECT_EQ(naive.get_specification(), naive.root().to_string()) << name;
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << " (naive): " << e.what();
    }
  }
  // Under Naive the specification keeps the implication form instead of the Or-of-Not rewrite that
  // ImplicationIsRewritten shows for the default algorithm.
  EXPECT_EQ(build<double>(implies(gt("a", 1), gt("b", 2)), {Semantics::DelayedQuantitative, S::None, Algorithm::Naive})
                .get_specification(),
            "(a > 1) \xE2\x86\x92 (b > 2)");
}

TEST(MonitorEndToEnd, NaiveAgreesWithIncremental) {
  // The naive windows evaluate their operand at every buffered time point, so a second signal's time points
  // would leave them undecided: x alone.
  std::vector<Step<double>> input;
  // Only the x steps of aligned_input are kept.
  for (const auto& s : aligned_input())
    if (s.signal == Name("x")) input.push_back(s);
  for (const auto& [name, make] : all_operator_formulas("x", "x")) {
    // The naive until leaves the witness time's own left value out of the minimum, the incremental one
    // takes it in: their values differ by design.
    if (reads_variables(name) || std::string(name).find("until") != std::string::npos) continue;
    for (S strategy : {S::None}) {
      SCOPED_TRACE(name);
      try {
        const auto incremental = run_end_to_end<double>(make(), {Semantics::DelayedQuantitative, strategy}, input);
        const auto naive =
            run_end_to_end<double>(make(), {Semantics::DelayedQuantitative, strategy, Algorithm::Naive}, input);
        std::map<Duration, double> by_time;
        // Incremental verdicts are indexed by time; only times that both algorithms settle are
        // compared.
        for (const auto& o : incremental) by_time[o.timestamp] = o.value;
        std::size_t shared = 0;
        for (const auto& o : naive) {
          auto it = by_time.find(o.timestamp);
          if (it == by_time.end()) continue;
          ++shared;
          // Values are compared with ValueTraits<double>::equals, not plain ==.
          EXPECT_TRUE(ValueTraits<double>::equals(it->second, o.value))
              << duration_to_string(o.timestamp) << ": " << it->second << " vs naive " << o.value;
        }
        // At least one time must be settled by both algorithms, so the comparison is never empty.
        EXPECT_GT(shared, 0u);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }
}
