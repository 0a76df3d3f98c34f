// Shared fixtures of the monitor tests: formula trees written as short builder calls.
#pragma once

#include <tavrel/formula_definition.hpp>

namespace tavrel::formulas {

// Builds a constant-threshold predicate on a named signal; lt is the less-than twin.
inline FormulaPtr gt(const char* s, double v) { return FormulaDefinition::make(GreaterThanF{Name(s), v}); }
inline FormulaPtr lt(const char* s, double v) { return FormulaDefinition::make(LessThanF{Name(s), v}); }
// The _var forms compare the signal against a named variable rather than a constant.
inline FormulaPtr gt_var(const char* s, const char* v) {
  return FormulaDefinition::make(GreaterThanVarF{Name(s), Name(v)});
}
inline FormulaPtr lt_var(const char* s, const char* v) {
  return FormulaDefinition::make(LessThanVarF{Name(s), Name(v)});
}
inline FormulaPtr true_() { return FormulaDefinition::make(TrueF{}); }
inline FormulaPtr false_() { return FormulaDefinition::make(FalseF{}); }
// Operands are moved into the new node, so the caller's pointers are left empty.
inline FormulaPtr and_(FormulaPtr a, FormulaPtr b) { return FormulaDefinition::make(AndF{std::move(a), std::move(b)}); }
inline FormulaPtr or_(FormulaPtr a, FormulaPtr b) { return FormulaDefinition::make(OrF{std::move(a), std::move(b)}); }
inline FormulaPtr not_(FormulaPtr a) { return FormulaDefinition::make(NotF{std::move(a)}); }
inline FormulaPtr implies(FormulaPtr a, FormulaPtr b) {
  return FormulaDefinition::make(ImpliesF{std::move(a), std::move(b)});
}
inline FormulaPtr eventually(TimeInterval i, FormulaPtr f) { return FormulaDefinition::make(EventuallyF{i, std::move(f)}); }
// The double overload takes window bounds in seconds; eventually(0, 2, f) gives the window from 0
// s to 2 s.
inline FormulaPtr eventually(double a, double b, FormulaPtr f) {
  return eventually({Duration::from_secs_f64(a), Duration::from_secs_f64(b)}, std::move(f));
}
inline FormulaPtr globally(TimeInterval i, FormulaPtr f) { return FormulaDefinition::make(GloballyF{i, std::move(f)}); }
// The same seconds-to-Duration shorthand as eventually.
inline FormulaPtr globally(double a, double b, FormulaPtr f) {
  return globally({Duration::from_secs_f64(a), Duration::from_secs_f64(b)}, std::move(f));
}
// Arguments follow the UntilF field order: left operand, interval, right operand.
inline FormulaPtr until(FormulaPtr l, TimeInterval i, FormulaPtr r) {
  return FormulaDefinition::make(UntilF{std::move(l), i, std::move(r)});
}
// The bounds a and b are seconds, as in the eventually and globally shorthands.
inline FormulaPtr until(FormulaPtr l, double a, double b, FormulaPtr r) {
  return until(std::move(l), {Duration::from_secs_f64(a), Duration::from_secs_f64(b)}, std::move(r));
}

}  // namespace tavrel::formulas
