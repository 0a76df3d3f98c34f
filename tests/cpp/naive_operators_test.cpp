#include <tavrel/naive_operators.hpp>

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <tavrel/monitor.hpp>
#include "formula_test_support.hpp"
#include "stack_test_support.hpp"

using namespace tavrel;
using namespace tavrel::formulas;

namespace {

using RI = RobustnessInterval;
const double inf = std::numeric_limits<double>::infinity();
const double not_a_number = std::numeric_limits<double>::quiet_NaN();
const Duration max_duration = Duration::make(std::numeric_limits<std::uint64_t>::max(), 999'999'999);

Duration secs(double t) { return Duration::from_secs_f64(t); }
Step<double> in(const char* signal, double value, double t) { return {Name(signal), value, secs(t)}; }


StlOperator naive(const FormulaPtr& f) { return build_naive_formula(std::move(*f->clone())); }

template <class Y>
StlFormula<Y> root(const FormulaPtr& f) {
  return StlFormula<Y>(naive(f));
}

RingBuffer<double> buffer_of(const std::vector<Step<double>>& steps) {
  RingBuffer<double> b;
  for (const auto& s : steps) b.push_back(s);
  return b;
}

std::string times_of(const RingBuffer<double>& b) {
  std::string out;
  for (const auto& s : b) out += (out.empty() ? "" : ",") + number_to_string(s.timestamp.as_secs_f64());
  return out;
}

template <class Y>
std::string outputs_text(const std::vector<Step<Y>>& outputs) {
  std::string out;
  for (const auto& o : outputs) {
    if (o.signal != Name::output()) return "wrong signal " + o.signal.str();
    out += (out.empty() ? "" : " ") + to_debug_string(o.value) + "@" + duration_to_string(o.timestamp);
  }
  return out;
}

// Feeds the steps in order and returns every output as "value@time".
template <class Y>
std::string run(StlOperatorAndSignalIdentifier<Y>& r, const std::vector<Step<double>>& steps) {
  std::vector<Step<Y>> all;
  for (const auto& s : steps) r.update(s, all);
  return outputs_text(all);
}

using tavrel::test_support::on_small_stack;

const char* const variable_refusal =
    "Variable predicates are not supported in the naive algorithm. Use Algorithm::Incremental instead.";

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The tree

TEST(NaiveTree, TextForms) {
  struct Case {
    FormulaPtr formula;
    const char* text;
  };
  Case cases[] = {
      {eventually(0, 2.5, gt("x", 5.0)), "F[0, 2.5](x > 5)"},
      {implies(gt("x", 1), lt("y", 2)), "(x > 1) → (y < 2)"},
      {and_(not_(true_()), or_(false_(), lt("y", -0.5))), "(¬(True)) ∧ ((False) v (y < -0.5))"},
      {globally(1.5, 2, until(gt("a", 0), 0.1, 3, gt("b", 1e16))), "G[1.5, 2]((a > 0) U[0.1, 3] (b > 10000000000000000))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(naive(c.formula).to_string(), c.text);
    // The same text as the formula itself, implication arrow included.
    EXPECT_EQ(c.formula->to_string(), c.text);
    EXPECT_EQ(root<double>(c.formula).to_string(), c.text);
    EXPECT_EQ(naive(c.formula).clone().to_string(), c.text);
  }
}

TEST(NaiveTree, Depth) {
  struct Case {
    FormulaPtr formula;
    double depth;
  } cases[] = {
      {globally(2, 5, eventually(0, 1, gt("x", 0))), 6},
      {until(gt("x", 0), 1, 3, globally(0, 4, gt("y", 0))), 7},
      {until(globally(0, 4, gt("y", 0)), 1, 3, gt("x", 0)), 7},
      {true_(), 0},
      {false_(), 0},
      {lt("x", 0), 0},
      {and_(gt("x", 0), eventually(0, 2, gt("y", 0))), 2},
      {implies(eventually(0, 2.5, gt("y", 0)), gt("x", 0)), 2.5},
      {not_(or_(gt("x", 0), globally(3, 0.25, gt("y", 0)))), 0.25},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(naive(c.formula).get_max_lookahead(), secs(c.depth)) << c.formula->to_string();
    EXPECT_EQ(root<bool>(c.formula).get_max_lookahead(), secs(c.depth));
  }
}

TEST(NaiveTree, DepthOverflowFailsWhenAsked) {
  // Built without complaint; the depth overflows only when asked for, by the query or by an update.
  const FormulaPtr f = globally({Duration::zero(), max_duration}, eventually(0, 1, gt("x", 0)));
  StlFormula<double> r = root<double>(f);
  try {
    (void)r.get_max_lookahead();
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "overflow when adding durations");
  }
  std::vector<Step<double>> out = {Step<double>{Name("kept"), 1.0, secs(0)}};
  EXPECT_THROW(r.update(in("x", 1, 0), out), InternalError);
  EXPECT_EQ(out.size(), 1u);
}

TEST(NaiveTree, VariableComparisonsAreRefused) {
  FormulaPtr cases[] = {
      gt_var("x", "v"),
      lt_var("x", "v"),
      and_(gt("x", 0), not_(lt_var("y", "v"))),
      until(gt("x", 0), 0, 1, eventually(0, 2, globally(1, 3, implies(true_(), gt_var("x", "v"))))),
  };
  for (const auto& f : cases) {
    SCOPED_TRACE(f->to_string());
    try {
      (void)naive(f);
      ADD_FAILURE() << "built";
    } catch (const InternalError& e) {
      EXPECT_STREQ(e.what(), variable_refusal);
    }
    // Through the monitor builder: refused for the naive algorithm, built for the incremental one.
    auto build = [&](Algorithm a) {
      return StlMonitor<double>::builder().formula(f->clone()).algorithm(a).build();
    };
    try {
      (void)build(Algorithm::Naive);
      ADD_FAILURE() << "naive monitor built";
    } catch (const InternalError& e) {
      EXPECT_STREQ(e.what(), variable_refusal);
    }
    EXPECT_TRUE(build(Algorithm::Incremental).ok());
  }
}

TEST(NaiveTree, SignalCollection) {
  struct Case {
    FormulaPtr formula;
    std::vector<const char*> signals;
  } cases[] = {
      {and_(true_(), eventually(0, 1, not_(false_()))), {}},
      {or_(gt("x", 0), lt("x", 5)), {"x"}},
      {until(gt("a", 0), 0, 1, implies(lt("b", 0), globally(0, 1, gt("a", 3)))), {"a", "b"}},
  };
  for (const auto& c : cases) {
    SignalSet expected;
    for (const char* s : c.signals) expected.insert(Name(s));
    SignalSet collected;
    naive(c.formula).collect_signals(collected);
    EXPECT_EQ(collected, expected) << c.formula->to_string();
    EXPECT_EQ(root<bool>(c.formula).get_signal_identifiers(), expected);
  }
}

TEST(NaiveTree, DeepestFormulasFitOnASmallStack) {
  const std::size_t n = MAX_FORMULA_NESTING_DEPTH;
  auto chain = [](std::size_t levels, const std::function<FormulaPtr(FormulaPtr)>& wrap) {
    FormulaPtr f = gt("x", 0);
    for (std::size_t i = 1; i < levels; ++i) f = wrap(std::move(f));
    return and_(std::move(f), gt("y", 1));
  };
  // Two signals, so that every window holds two steps per time point.
  std::vector<std::pair<const char*, FormulaPtr>> deepest;
  deepest.emplace_back("not", chain(n - 1, not_));
  deepest.emplace_back("and", chain(n - 1, [](FormulaPtr f) { return and_(std::move(f), gt("y", 1)); }));
  // The implication's left side counts one level more.
  deepest.emplace_back("implies", chain(n - 2, [](FormulaPtr f) { return implies(gt("y", 1), std::move(f)); }));
  deepest.emplace_back("globally", chain(n - 1, [](FormulaPtr f) { return globally(0, 0, std::move(f)); }));
  deepest.emplace_back("until", chain(n - 1, [](FormulaPtr f) { return until(gt("y", 1), 0, 0, std::move(f)); }));
  // A window of two time points, so that each level evaluates its left side once.
  const TimeInterval tick{Duration::zero(), Duration::make(0, 1)};
  deepest.emplace_back("until left", chain(n - 1, [&](FormulaPtr f) {
    return FormulaDefinition::make(UntilF{std::move(f), tick, gt("y", 1)});
  }));
  // Building, updating, copying, printing, signal collection and tear-down at the limit on a 1 MB stack.
  on_small_stack(1 << 20, [&] {
    for (const auto& [name, f] : deepest) {
      SCOPED_TRACE(name);
      try {
        auto built =
            StlMonitor<double>::builder().formula(f->clone()).algorithm(Algorithm::Naive).build();
        ASSERT_TRUE(built.ok()) << built.error;
        StlMonitor<double>& m = *built.monitor;
        std::size_t verdicts = 0;
        for (Duration t : {Duration::zero(), tick.end, std::max(m.get_temporal_depth(), Duration::make(0, 2))})
          for (const char* s : {"x", "y"}) verdicts += m.process_step({Name(s), 2.0, t}).verdicts().size();
        EXPECT_GE(verdicts, 1u);
        EXPECT_EQ(m.get_signal_identifiers().size(), 2u);
        OperatorPtr<double> copy = m.root().clone();
        EXPECT_FALSE(copy->to_string().empty());
        copy.reset();
        EXPECT_FALSE(m.to_string().empty());
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  });
}

// ---------------------------------------------------------------------------------------------------------
// Evaluation at one time point

TEST(NaiveRobustness, ValueTypes) {
  // x = 3 and y = -2 at 1 s.
  const RingBuffer<double> b = buffer_of({in("x", 3, 1), in("y", -2, 1)});
  struct Case {
    FormulaPtr formula;
    double quantitative;
    bool qualitative;
  } cases[] = {
      {gt("x", 1), 2, true},
      {lt("x", 1), -2, false},
      {lt("y", 1), 3, true},
      {true_(), inf, true},
      {false_(), -inf, false},
      {not_(gt("x", 1)), -2, false},
      {and_(gt("x", 1), gt("y", -4)), 2, true},
      {and_(gt("x", 1), gt("y", 0)), -2, false},
      {or_(lt("x", 1), gt("y", 0)), -2, false},
      {or_(lt("x", 1), gt("y", -3)), 1, true},
      {implies(gt("x", 1), gt("y", 0)), -2, false},   // max(-2, -2)
      {implies(gt("x", 4), gt("y", 0)), 1, true},     // max(1, -2)
      {implies(false_(), gt("y", 0)), inf, true},
      {globally(0, 0, gt("x", 1)), 2, true},
      {eventually(0, 0, gt("x", 1)), 2, true},
      {until(gt("y", 0), 0, 0, gt("x", 1)), 2, true},  // no left sample before the witness
  };
  for (const auto& c : cases) {
    const StlOperator op = naive(c.formula);
    SCOPED_TRACE(op.to_string());
    const auto q = op.robustness_naive<double>(b, secs(1));
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->signal, Name::output());
    EXPECT_EQ(q->timestamp, secs(1));
    EXPECT_EQ(q->value, c.quantitative);
    const auto qual = op.robustness_naive<bool>(b, secs(1));
    ASSERT_TRUE(qual.has_value());
    EXPECT_EQ(qual->value, c.qualitative);
    const auto ri = op.robustness_naive<RI>(b, secs(1));
    ASSERT_TRUE(ri.has_value());
    EXPECT_EQ(ri->value.min, c.quantitative);
    EXPECT_EQ(ri->value.max, c.quantitative);
    // A comparison finds no sample at any other time, however close.
    if (!c.formula->get_signal_identifiers().empty())
      EXPECT_FALSE(op.robustness_naive<double>(b, Duration::make(1, 1)).has_value());
  }
}

TEST(NaiveRobustness, NanAndSignedZero) {
  const RingBuffer<double> b = buffer_of({in("x", not_a_number, 0), in("y", 2, 0), in("z", 0, 0)});
  auto at0 = [&](const FormulaPtr& f) { return naive(f).robustness_naive<double>(b, secs(0))->value; };
  EXPECT_TRUE(std::isnan(at0(gt("x", 1))));
  EXPECT_FALSE(naive(gt("x", 1)).robustness_naive<bool>(b, secs(0))->value);
  EXPECT_FALSE(naive(lt("x", 1)).robustness_naive<bool>(b, secs(0))->value);
  // A NaN operand gives way to the other one.
  EXPECT_EQ(at0(and_(gt("x", 1), lt("y", 5))), 3);
  EXPECT_EQ(at0(or_(lt("y", 5), gt("x", 1))), 3);
  EXPECT_EQ(at0(eventually(0, 0, gt("x", 1))), -inf);
  // -0 is the smaller zero: z > 0 gives +0, its negation -0.
  EXPECT_TRUE(std::signbit(at0(and_(gt("z", 0), not_(gt("z", 0))))));
  EXPECT_FALSE(std::signbit(at0(or_(not_(gt("z", 0)), gt("z", 0)))));
  const auto ri = naive(not_(gt("y", 1))).robustness_naive<RI>(b, secs(0))->value;
  EXPECT_EQ(ri.min, -1);
  EXPECT_EQ(ri.max, -1);
}

TEST(NaiveRobustness, UndecidedCases) {
  // x at 0 and 1 s, no y at all.
  const RingBuffer<double> b = buffer_of({in("x", 1, 0), in("x", 2, 1)});
  FormulaPtr cases[] = {
      gt("y", 0),
      and_(false_(), gt("y", 0)),  // a false left side does not excuse the right one
      or_(gt("y", 0), true_()),
      implies(false_(), gt("y", 0)),
      not_(gt("y", 0)),
      eventually(0, 1, or_(gt("x", 0), gt("y", 0))),
      until(gt("y", 0), 0, 1, gt("x", 0)),  // the left side at 0 s is read for the witness at 1 s
      until(gt("x", 0), 0, 1, gt("y", 0)),
      eventually(0, 2, gt("x", 0)),  // the window reaches past the newest sample
      globally(1.5, 1.5, true_()),
  };
  for (const auto& f : cases) {
    const StlOperator op = naive(f);
    EXPECT_FALSE(op.robustness_naive<bool>(b, secs(0)).has_value()) << op.to_string();
    EXPECT_FALSE(op.robustness_naive<double>(b, secs(0)).has_value()) << op.to_string();
  }
  EXPECT_TRUE(naive(true_()).robustness_naive<bool>(b, secs(0)).has_value());
  EXPECT_FALSE(naive(eventually(0, 0, true_())).robustness_naive<bool>(RingBuffer<double>(), secs(0)).has_value());
}

TEST(NaiveRobustness, Windows) {
  // Samples once per second; x = 1, -2, 3, -4 at 0..3 s, y = 5 at the same times.
  const RingBuffer<double> b = buffer_of({in("x", 1, 0), in("y", 5, 0), in("x", -2, 1), in("y", 5, 1),
                                          in("x", 3, 2), in("y", 5, 2), in("x", -4, 3), in("y", 5, 3)});
  struct Case {
    FormulaPtr formula;
    double t;
    double quantitative;
    bool qualitative;
  } cases[] = {
      {eventually(0, 2, gt("x", 0)), 0, 3, true},
      {globally(0, 2, gt("x", 0)), 0, -2, false},
      {globally(1, 3, lt("x", 4)), 0, 1, true},
      {eventually(1, 1, gt("x", 0)), 1, 3, true},
      // Windows between the samples hold nothing: the initial value.
      {eventually(0.5, 0.7, gt("x", 0)), 0, -inf, false},
      {globally(0.5, 0.7, gt("x", 0)), 1, inf, true},
      // A start after the end is an empty window too.
      {eventually(2, 1, gt("x", 0)), 0, -inf, false},
      // Both steps of a time point (x and y) are used; the result is that of one.
      {eventually(0, 3, gt("x", -10)), 0, 13, true},
      // Until: the left minimum runs over [t + a, w), w excluded.
      {until(gt("y", 0), 0, 3, gt("x", 2)), 0, 1, true},
      {until(gt("x", -3), 0, 3, gt("x", 2)), 0, 1, true},   // left over 0, 1 s: min(4, 1) = 1
      {until(gt("x", 0), 0, 3, gt("x", 2)), 0, -1, false},  // witness 0 s: -1; 2 s: min(1, min(1, -2))
      {until(gt("x", 0), 1, 3, gt("x", 2)), 0, -2, false},
      // The left minimum starts at t + a: x at 1 s (-2) plays no part for the witness at 2 s.
      {until(gt("x", 0), 2, 3, gt("x", 2)), 0, 1, true},
      {until(gt("x", 0), 1.5, 1.8, gt("x", 2)), 0, -inf, false},
  };
  for (const auto& c : cases) {
    const StlOperator op = naive(c.formula);
    SCOPED_TRACE(op.to_string() + " at " + std::to_string(c.t));
    const auto q = op.robustness_naive<double>(b, secs(c.t));
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->value, c.quantitative);
    const auto qual = op.robustness_naive<bool>(b, secs(c.t));
    ASSERT_TRUE(qual.has_value());
    EXPECT_EQ(qual->value, c.qualitative);
  }
}

// Windows that reach past the duration range. No sample lies there: a window start past it holds none,
// and a window end past it reaches every sample there is, complete only once data has come through the
// very last duration.
TEST(NaiveRobustness, WindowsPastTheDurationRange) {
  const RingBuffer<double> b = buffer_of({in("x", 1, 1), Step<double>{Name("x"), -2, max_duration}});
  const TimeInterval from_zero{Duration::zero(), max_duration};
  const TimeInterval at_max{max_duration, max_duration};
  struct Case {
    FormulaPtr formula;
    double t;
    Duration through;
    std::optional<double> value;
  } cases[] = {
      {eventually({max_duration, Duration::zero()}, gt("x", 0)), 1, secs(1), -inf},
      {globally(at_max, gt("x", 0)), 1, max_duration, inf},
      {until(gt("x", -5), at_max, gt("x", 0)), 1, max_duration, -inf},
      {eventually(from_zero, gt("x", 0)), 1, max_duration, 1},
      {globally(from_zero, gt("x", 0)), 1, max_duration, -2},
      {until(gt("x", -5), from_zero, gt("x", 0)), 1, max_duration, 1},
      {eventually(from_zero, gt("x", 0)), 1, secs(1), std::nullopt},  // later samples may still come
      {eventually(at_max, gt("x", 0)), 0, max_duration, -2},  // ends exactly at the last duration
  };
  for (const auto& c : cases) {
    const StlOperator op = naive(c.formula);
    SCOPED_TRACE(op.to_string() + " at " + std::to_string(c.t));
    const auto q = op.robustness_naive<double>(b, secs(c.t), c.through);
    ASSERT_EQ(q.has_value(), c.value.has_value());
    if (q) EXPECT_EQ(q->value, *c.value);
  }
}

// ---------------------------------------------------------------------------------------------------------
// The root: one time point per input step

TEST(NaiveFormula, WorkedExample) {
  const FormulaPtr f = eventually(0, 2, gt("x", 1));
  StlFormula<double> q = root<double>(f);
  struct Row {
    Step<double> input;
    const char* output;
    const char* buffer_after;
  } rows[] = {
      {in("x", 0.0, 0), "", "0"},
      {in("x", 3.0, 1), "", "0,1"},
      {in("x", 1.0, 2), "2.0@0ns", "0,1,2"},
      {in("x", 0.0, 3), "2.0@1s", "1,2,3"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(outputs_text(update_collect(q, row.input)), row.output);
    EXPECT_EQ(times_of(q.buffer()), row.buffer_after);
  }
  StlFormula<bool> b = root<bool>(f);
  EXPECT_EQ(run(b, {in("x", 0.0, 0), in("x", 3.0, 1), in("x", 1.0, 2), in("x", 0.0, 3)}), "true@0ns true@1s");
  StlFormula<RI> ri = root<RI>(f);
  EXPECT_EQ(run(ri, {in("x", 0.0, 0), in("x", 3.0, 1), in("x", 1.0, 2), in("x", 0.0, 3)}),
            "RobustnessInterval(2.0, 2.0)@0ns RobustnessInterval(2.0, 2.0)@1s");
}

TEST(NaiveFormula, EveryWindowEndsAtTheNewestStep) {
  // The evaluation time is the step's time minus the depth, so a window between the samples of a grid
  // still holds the step that made it due: F[0.5, 0.7] answers 0.3 s with x at 1 s.
  StlFormula<double> r = root<double>(eventually(0.5, 0.7, gt("x", 0)));
  EXPECT_EQ(run(r, {in("x", 4, 0), in("x", 2, 1), in("x", -1, 2)}), "2.0@300ms -1.0@1.3s");
}

TEST(NaiveFormula, DepthZeroAnswersEveryStepAtItsOwnTime) {
  StlFormula<double> r = root<double>(lt("x", 2));
  EXPECT_EQ(run(r, {in("x", 1, 0), in("x", 5, 0.5), in("x", 2, 3)}), "1.0@0ns -3.0@500ms 0.0@3s");
  EXPECT_EQ(times_of(r.buffer()), "3");
}

TEST(NaiveFormula, BelowTheDepthNothingIsEvaluatedOrPruned) {
  StlFormula<double> r = root<double>(globally(0, 3, gt("x", 0)));
  EXPECT_EQ(run(r, {in("x", 1, 0), in("x", 1, 1), in("x", 1, 2), in("y", 1, 2.5)}), "");
  EXPECT_EQ(times_of(r.buffer()), "0,1,2,2.5");
  EXPECT_FALSE(r.last_eval_time().has_value());
}

TEST(NaiveFormula, RetryOnlyWithTheSameTimestamp) {
  // (x > 0) ∧ (y > 0): the first step of a time point finds no sample of the other signal.
  StlFormula<double> r = root<double>(and_(gt("x", 0), gt("y", 0)));
  EXPECT_EQ(run(r, {in("x", 1, 0)}), "");
  EXPECT_FALSE(r.last_eval_time().has_value());
  EXPECT_EQ(run(r, {in("y", 3, 0)}), "1.0@0ns");
  EXPECT_EQ(r.last_eval_time(), secs(0));
  // y never comes for 1 s: x at 2 s moves on, and 1 s never gets a verdict.
  EXPECT_EQ(run(r, {in("x", 1, 1), in("x", 2, 2), in("y", 4, 2), in("y", 5, 1)}), "2.0@2s");
}

TEST(NaiveFormula, RepeatOfTheAnsweredTimeIsSkipped) {
  StlFormula<double> r = root<double>(eventually(0, 1, gt("x", 0)));
  EXPECT_EQ(run(r, {in("x", 1, 0), in("y", 1, 0), in("x", 2, 1)}), "2.0@0ns");
  // A second signal at 1 s: t = 0 s was answered, so no evaluation and no pruning.
  EXPECT_EQ(run(r, {in("y", 7, 1)}), "");
  EXPECT_EQ(times_of(r.buffer()), "0,0,1,1");
}

TEST(NaiveFormula, LateSignalAnswersAnEarlierTimeAgain) {
  // Only x is named, so the monitor does not synchronise; z starts late and takes t back to 0 s.
  auto built = StlMonitor<double>::builder()
                   .formula(eventually(0, 1, gt("x", 0)))
                   .algorithm(Algorithm::Naive)
                   .build();
  ASSERT_TRUE(built.ok());
  StlMonitor<double>& m = *built.monitor;
  std::string all;
  for (const auto& s : {in("x", 5, 0), in("x", -1, 1), in("x", -3, 2), in("z", 0, 1)})
    for (const auto& v : m.process_step(s).verdicts())
      all += (all.empty() ? "" : " ") + to_debug_string(v.value) + "@" + duration_to_string(v.timestamp);
  // The second answer for 0 s no longer sees x at 0 s, which was pruned.
  EXPECT_EQ(all, "5.0@0ns -1.0@1s -1.0@0ns");
}

TEST(NaiveFormula, UntilWitnessNeedsNoLeftSampleBeforeIt) {
  StlFormula<double> r = root<double>(until(gt("x", 0), 0, 2, gt("y", 0)));
  const double y[] = {1, -1, -1};
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(run(r, {in("x", -1, t)}), "") << t;
    EXPECT_EQ(run(r, {in("y", y[t], t)}), t == 2 ? "1.0@0ns" : "") << t;
  }
}

TEST(NaiveFormula, TwoSignalsThroughTheMonitor) {
  using S = SynchronizationStrategy;
  // x at 0, 1, 2 s; y at 0.5 and 1 s.
  const std::vector<Step<double>> input = {in("x", 1, 0), in("y", 2, 0.5), in("x", 3, 1), in("y", -4, 1),
                                           in("x", 5, 2)};
  struct Case {
    S strategy;
    const char* verdicts;
  } cases[] = {
      // The synchronised strategies fill x in at 0.5 s when x's step at 1 s arrives.
      {S::ZeroOrderHold, "1.0@500ms -4.0@1s"},
      {S::Linear, "2.0@500ms -4.0@1s"},
      {S::None, "-4.0@1s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_debug_string(c.strategy));
    auto built = StlMonitor<double>::builder()
                     .formula(and_(gt("x", 0), gt("y", 0)))
                     .algorithm(Algorithm::Naive)
                     .synchronization_strategy(c.strategy)
                     .build();
    ASSERT_TRUE(built.ok());
    StlMonitor<double>& m = *built.monitor;
    EXPECT_EQ(m.get_specification(), "(x > 0) ∧ (y > 0)");
    std::string all;
    for (const auto& s : input)
      for (const auto& v : m.process_step(s).verdicts())
        all += (all.empty() ? "" : " ") + to_debug_string(v.value) + "@" + duration_to_string(v.timestamp);
    EXPECT_EQ(all, c.verdicts);
  }
  // Unsynchronised signals sampled at different times never meet.
  auto built = StlMonitor<bool>::builder()
                   .formula(and_(gt("x", 0), gt("y", 0)))
                   .algorithm(Algorithm::Naive)
                   .semantics(Semantics::DelayedQualitative)
                   .synchronization_strategy(S::None)
                   .build();
  ASSERT_TRUE(built.ok());
  for (int t = 0; t < 5; ++t) {
    EXPECT_TRUE(built.monitor->process_step(in("x", 1, t)).verdicts().empty());
    EXPECT_TRUE(built.monitor->process_step(in("y", 1, t + 0.5)).verdicts().empty());
  }
}

TEST(NaiveFormula, CloneContinuesIndependently) {
  StlFormula<double> r = root<double>(globally(0, 1, gt("x", 0)));
  EXPECT_EQ(run(r, {in("x", 4, 0), in("x", 2, 1)}), "2.0@0ns");
  OperatorPtr<double> copy = r.clone();
  EXPECT_EQ(copy->to_string(), "G[0, 1](x > 0)");
  // The copy holds the buffer and the last answered time: the repeat at 1 s is skipped, 2 s answers 1 s.
  EXPECT_EQ(run(*copy, {in("y", 0, 1), in("x", 7, 2)}), "2.0@1s");
  EXPECT_EQ(times_of(r.buffer()), "0,1");
  EXPECT_EQ(run(r, {in("x", -1, 2)}), "-1.0@1s");
}
