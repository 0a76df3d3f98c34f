/*
 * Builds And and Or nodes for the operator tree the monitor builder assembles. make_and and
 * make_or differ only in the rule they pass to make_binary. The runtime evaluation variant selects
 * which BinaryOperator instantiation is built, and both operands are moved into it. The explicit
 * instantiations give the three verdict types.
 */
#include <tavrel/operators/binary_operators.hpp>

namespace tavrel {

namespace {

// v.value is used as a template argument, so it is a constant expression; each variant names a
// distinct BinaryOperator type, all returned through the same OperatorPtr.
template <class Y, class Rule>
OperatorPtr<Y> make_binary(EvaluationVariant variant, OperatorPtr<Y> left, OperatorPtr<Y> right) {
  return for_variant(variant, [&](auto v) -> OperatorPtr<Y> {
    return std::make_unique<BinaryOperator<Y, Rule, v.value>>(std::move(left), std::move(right));
  });
}

}  // namespace

template <class Y>
OperatorPtr<Y> make_and(EvaluationVariant variant, OperatorPtr<Y> left, OperatorPtr<Y> right) {
  return make_binary<Y, AndRule>(variant, std::move(left), std::move(right));
}

template <class Y>
OperatorPtr<Y> make_or(EvaluationVariant variant, OperatorPtr<Y> left, OperatorPtr<Y> right) {
  return make_binary<Y, OrRule>(variant, std::move(left), std::move(right));
}

// Templates defined here need an instantiation for each verdict type used elsewhere.
template OperatorPtr<bool> make_and<bool>(EvaluationVariant, OperatorPtr<bool>, OperatorPtr<bool>);
template OperatorPtr<double> make_and<double>(EvaluationVariant, OperatorPtr<double>, OperatorPtr<double>);
template OperatorPtr<RobustnessInterval> make_and<RobustnessInterval>(EvaluationVariant, OperatorPtr<RobustnessInterval>, OperatorPtr<RobustnessInterval>);
template OperatorPtr<bool> make_or<bool>(EvaluationVariant, OperatorPtr<bool>, OperatorPtr<bool>);
template OperatorPtr<double> make_or<double>(EvaluationVariant, OperatorPtr<double>, OperatorPtr<double>);
template OperatorPtr<RobustnessInterval> make_or<RobustnessInterval>(EvaluationVariant, OperatorPtr<RobustnessInterval>, OperatorPtr<RobustnessInterval>);

}  // namespace tavrel
