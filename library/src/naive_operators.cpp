#include "naive_operators.hpp"

namespace tavrel {

template <class Y>
OperatorPtr<Y> make_naive_root(const FormulaDefinition&) {
  throw InternalError("not yet built");
}

template OperatorPtr<bool> make_naive_root<bool>(const FormulaDefinition&);
template OperatorPtr<double> make_naive_root<double>(const FormulaDefinition&);
template OperatorPtr<RobustnessInterval> make_naive_root<RobustnessInterval>(const FormulaDefinition&);

}  // namespace tavrel
