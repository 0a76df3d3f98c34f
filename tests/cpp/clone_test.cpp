// A clone taken mid-stream must continue exactly as the original: every operator keeps derived state
// (window indexes, stretch summaries, cursors) that its copy has to carry or rebuild.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <tavrel/monitor.hpp>
#include "formula_test_support.hpp"

using namespace tavrel;
using namespace tavrel::formulas;

namespace {

// Builds random formulas over signals x and y, turns each into an incremental operator, feeds it a
// random prefix of steps, clones it, and checks that the clone and the original give the same
// output for the same suffix. feed turns outputs into text with a bar after each input step, so a
// change in timing shows up as well as a change in value. check_clones runs 150 trials for one
// semantics. All helpers draw from this one fixed-seed generator, so the same binary repeats the
// same formulas and inputs on every run.
std::mt19937_64 rng(20261215);

// Returns a value in 0..n-1, so n must be positive.
int pick(int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); }

FormulaPtr random_formula(int depth) {
  const char* signal = pick(2) == 0 ? "x" : "y";
  // Leaves compare a signal with an integer constant in -2..2. A branch also stops early one time
  // in four, so many trees are shallower than depth.
  if (depth == 0 || pick(4) == 0) {
    const double c = pick(5) - 2;
    return pick(2) == 0 ? gt(signal, c) : lt(signal, c);
  }
  // b adds a second bound to a, so b >= a and zero-width intervals occur: picks 2 and 0 give [1.0,
  // 1.0].
  const double bounds[] = {0.0, 0.5, 1.0, 2.0};
  const double a = bounds[pick(4)];
  const double b = a + bounds[pick(4)];
  // Case 6 falls to the default, so until is one of seven equally likely operators.
  switch (pick(7)) {
    case 0: return and_(random_formula(depth - 1), random_formula(depth - 1));
    case 1: return or_(random_formula(depth - 1), random_formula(depth - 1));
    case 2: return not_(random_formula(depth - 1));
    case 3: return implies(random_formula(depth - 1), random_formula(depth - 1));
    case 4: return eventually(a, b, random_formula(depth - 1));
    case 5: return globally(a, b, random_formula(depth - 1));
    default: return until(random_formula(depth - 1), a, b, random_formula(depth - 1));
  }
}

std::string text(bool v) { return v ? "T" : "F"; }
std::string text(double v) { return number_to_debug_string(v); }
std::string text(const RobustnessInterval& v) { return to_debug_string(v); }

template <class Y>
std::string feed(StlOperatorAndSignalIdentifier<Y>& op, const std::vector<Step<double>>& steps) {
  std::string out;
  std::vector<Step<Y>> outputs;
  for (const auto& s : steps) {
    // Cleared before each update so that each bar-delimited group holds only the outputs caused by
    // that step.
    outputs.clear();
    op.update(s, outputs);
    for (const auto& o : outputs) out += duration_to_string(o.timestamp) + ":" + text(o.value) + " ";
    out += "| ";
  }
  return out;
}

template <class Y>
void check_clones(Semantics semantics) {
  for (int c = 0; c < 150; ++c) {
    const FormulaPtr f = random_formula(3);
    OperatorPtr<Y> original = build_incremental_operator<Y>(*f, semantics, Variables());
    original->get_signal_identifiers();
    std::vector<Step<double>> prefix, suffix;
    // Each of the n time points (6 to 17) gives one x and one y step, 0.5 s apart. Time points
    // before cut go to the prefix. With n=8 and cut=3 the prefix covers 0 to 1.0 s and the suffix
    // covers 1.5 to 3.5 s. With cut 0 the clone is taken before any input.
    const int n = 6 + pick(12), cut = pick(n);
    for (int i = 0; i < n; ++i) {
      for (const char* s : {"x", "y"}) {
        Step<double> step{Name(s), static_cast<double>(pick(7) - 3), Duration::from_secs_f64(i * 0.5)};
        (i < cut ? prefix : suffix).push_back(step);
      }
    }
    feed(*original, prefix);
    // The clone is taken only after the prefix, so it must carry all the state the prefix built.
    OperatorPtr<Y> copy = original->clone();
    EXPECT_EQ(copy->to_string(), original->to_string());
    // The copy runs first. If it shared mutable state with the original, that state would already
    // be advanced when the original runs, and the traces would differ.
    const std::string from_copy = feed(*copy, suffix);
    EXPECT_EQ(from_copy, feed(*original, suffix)) << f->to_string() << " cut at " << cut;
  }
}

}  // namespace

TEST(Clone, ContinuesLikeTheOriginalDelayed) { check_clones<double>(Semantics::DelayedQuantitative); }
TEST(Clone, ContinuesLikeTheOriginalEager) { check_clones<bool>(Semantics::EagerQualitative); }
TEST(Clone, ContinuesLikeTheOriginalRosi) { check_clones<RobustnessInterval>(Semantics::RobustnessInterval); }
