/*
 * Builds Eventually and Globally nodes for the operator tree. make_eventually and make_globally
 * differ only in the rule they pass to make_unary_temporal. The runtime evaluation variant selects
 * the UnaryTemporalOperator instantiation, which takes the interval and the moved operand. The
 * macro instantiates every rule and variant pair, plus both factories, for each of the three
 * verdict types.
 */
#include <tavrel/operators/unary_temporal_operators.hpp>

namespace tavrel {

namespace {
// v.value serves as a template argument, so it is a constant expression; the interval is copied
// and the operand moved into the built node.
template <class Y, class Rule>
OperatorPtr<Y> make_unary_temporal(EvaluationVariant variant, TimeInterval interval, OperatorPtr<Y> operand) {
  return for_variant(variant, [&](auto v) -> OperatorPtr<Y> {
    return std::make_unique<UnaryTemporalOperator<Y, Rule, v.value>>(interval, std::move(operand));
  });
}
}  // namespace

template <class Y>
OperatorPtr<Y> make_eventually(EvaluationVariant variant, TimeInterval interval, OperatorPtr<Y> operand) {
  return make_unary_temporal<Y, EventuallyRule>(variant, interval, std::move(operand));
}

template <class Y>
OperatorPtr<Y> make_globally(EvaluationVariant variant, TimeInterval interval, OperatorPtr<Y> operand) {
  return make_unary_temporal<Y, GloballyRule>(variant, interval, std::move(operand));
}

// Two rules times three variants: six class instantiations plus the two factories per verdict
// type.
#define TAVREL_UNARY_TEMPORAL_INSTANTIATE(Y)                                                        \
  template class UnaryTemporalOperator<Y, EventuallyRule, EvaluationVariant::Delayed>;              \
  template class UnaryTemporalOperator<Y, EventuallyRule, EvaluationVariant::Eager>;                \
  template class UnaryTemporalOperator<Y, EventuallyRule, EvaluationVariant::Rosi>;                 \
  template class UnaryTemporalOperator<Y, GloballyRule, EvaluationVariant::Delayed>;                \
  template class UnaryTemporalOperator<Y, GloballyRule, EvaluationVariant::Eager>;                  \
  template class UnaryTemporalOperator<Y, GloballyRule, EvaluationVariant::Rosi>;                   \
  template OperatorPtr<Y> make_eventually<Y>(EvaluationVariant, TimeInterval, OperatorPtr<Y>);      \
  template OperatorPtr<Y> make_globally<Y>(EvaluationVariant, TimeInterval, OperatorPtr<Y>);
TAVREL_UNARY_TEMPORAL_INSTANTIATE(bool)
TAVREL_UNARY_TEMPORAL_INSTANTIATE(double)
TAVREL_UNARY_TEMPORAL_INSTANTIATE(RobustnessInterval)
#undef TAVREL_UNARY_TEMPORAL_INSTANTIATE

}  // namespace tavrel
