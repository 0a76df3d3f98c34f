/*
 * Checks how FormulaDefinition trees print, copy and report their signals. Each tree renders to
 * one canonical text, and a clone renders the same text while sharing no nodes with its source.
 * Signal collection returns each signal name once and leaves variable names out. A chain of 200000
 * Not nodes must still give its depth, clone, text and signal set without the test failing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <tavrel/formula_definition.hpp>

using namespace tavrel;

namespace {
// Builds a predicate comparing the named signal against the constant v; lt below is the same with
// less-than.
FormulaPtr gt(const char* s, double v) { return FormulaDefinition::make(GreaterThanF{Name(s), v}); }
FormulaPtr lt(const char* s, double v) { return FormulaDefinition::make(LessThanF{Name(s), v}); }
// Turns fractional seconds into a Duration, e.g. secs(3.5) for the until bound printed as 3.5.
Duration secs(double s) { return Duration::from_secs_f64(s); }
}  // namespace

TEST(FormulaDefinition, CanonicalText) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    FormulaPtr f;
    const char* text;
  };
  // The later cases pin number formatting: -0.0 prints as -0, infinity as inf, NaN as NaN, 1.5e-7
  // in full decimals, 1e-10 as 0, and 1e12 with all its digits and no exponent.
  Case cases[] = {
      {FormulaDefinition::make(AndF{gt("x", 1.0), FormulaDefinition::make(NotF{lt("y", 2.5)})}),
       "(x > 1) \xE2\x88\xA7 (\xC2\xAC(y < 2.5))"},
      {FormulaDefinition::make(EventuallyF{{secs(0), secs(10)}, gt("speed", 100.0)}), "F[0, 10](speed > 100)"},
      {FormulaDefinition::make(UntilF{FormulaDefinition::make(TrueF{}), {secs(1), secs(3.5)},
                                      FormulaDefinition::make(LessThanVarF{Name("x"), Name("limit")})}),
       "(True) U[1, 3.5] (x < $limit)"},
      {FormulaDefinition::make(ImpliesF{gt("a", 0.0), FormulaDefinition::make(
                                                          GloballyF{{secs(0), secs(2)}, gt("b", -1.0)})}),
       "(a > 0) \xE2\x86\x92 (G[0, 2](b > -1))"},
      {FormulaDefinition::make(OrF{FormulaDefinition::make(FalseF{}), gt("x", -0.0)}), "(False) v (x > -0)"},
      {FormulaDefinition::make(NotF{FormulaDefinition::make(TrueF{})}), "\xC2\xAC(True)"},
      {gt("x", inf), "x > inf"},
      {gt("x", std::nan("")), "x > NaN"},
      {FormulaDefinition::make(GloballyF{{secs(1.5e-7), secs(1e-10)}, gt("x", 0)}), "G[0.00000015, 0](x > 0)"},
      {FormulaDefinition::make(EventuallyF{{secs(0.1), secs(1e12)}, gt("x", 0)}), "F[0.1, 1000000000000](x > 0)"},
      {FormulaDefinition::make(GreaterThanVarF{Name("x"), Name("v")}), "x > $v"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.f->to_string(), c.text);
    // Each case is also printed through a clone, so cloning must keep every node kind and its
    // interval.
    auto copy = c.f->clone();
    EXPECT_EQ(copy->to_string(), c.text);
  }
}

TEST(FormulaDefinition, SignalIdentifiers) {
  auto none = FormulaDefinition::make(AndF{FormulaDefinition::make(TrueF{}), FormulaDefinition::make(FalseF{})});
  EXPECT_TRUE(none->get_signal_identifiers().empty());
  auto var = FormulaDefinition::make(GreaterThanVarF{Name("x"), Name("v")});
  EXPECT_EQ(var->get_signal_identifiers(), SignalSet{Name("x")});
  auto twice = FormulaDefinition::make(AndF{gt("x", 1.0), lt("x", 5.0)});
  EXPECT_EQ(twice->get_signal_identifiers(), SignalSet{Name("x")});
  // The braces give a default-constructed interval; only the signal set is checked here.
  auto two = FormulaDefinition::make(UntilF{gt("a", 1.0), {}, lt("b", 5.0)});
  EXPECT_EQ(two->get_signal_identifiers(), (SignalSet{Name("a"), Name("b")}));
}

TEST(FormulaDefinition, CopyIsIndependent) {
  auto f = FormulaDefinition::make(NotF{gt("x", 1.0)});
  auto copy = f->clone();
  // The original's child is replaced after cloning; the copy keeps the old text, so clone copies
  // the subtree rather than sharing it.
  std::get<NotF>(f->node).child = lt("y", 2.0);
  EXPECT_EQ(copy->to_string(), "\xC2\xAC(x > 1)");
  EXPECT_EQ(f->to_string(), "\xC2\xAC(y < 2)");
}

TEST(FormulaDefinition, DeepNestingDoesNotRecurse) {
  FormulaPtr f = gt("x", 0.0);
  for (int i = 0; i < 200000; ++i) f = FormulaDefinition::make(NotF{std::move(f)});
  // 200000 Not levels plus the leaf predicate give a depth of 200001.
  EXPECT_EQ(f->nesting_depth(), 200001u);
  auto copy = f->clone();
  const std::string text = copy->to_string();
  // Each Not level adds 4 bytes of text (a 2-byte prefix and its parentheses) around the 5-byte
  // leaf "x > 0".
  EXPECT_EQ(text.size(), 200000u * 4 + 5);
  // x is the only signal anywhere in the chain, so the set holds exactly one name.
  EXPECT_EQ(copy->get_signal_identifiers().size(), 1u);
}
