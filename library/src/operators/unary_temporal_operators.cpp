#include <tavrel/operators/unary_temporal_operators.hpp>

namespace tavrel {

namespace {
template <class Y, class Rule>
OperatorPtr<Y> make_unary_temporal(EvaluationVariant variant, TimeInterval interval, OperatorPtr<Y> operand) {
  switch (variant) {
    case EvaluationVariant::Delayed:
      return std::make_unique<UnaryTemporalOperator<Y, Rule, DelayedVariant>>(interval, std::move(operand));
    case EvaluationVariant::Eager:
      return std::make_unique<UnaryTemporalOperator<Y, Rule, EagerVariant>>(interval, std::move(operand));
    case EvaluationVariant::Rosi:
      return std::make_unique<UnaryTemporalOperator<Y, Rule, RosiVariant>>(interval, std::move(operand));
  }
  throw InternalError("unknown evaluation variant");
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

#define TAVREL_UNARY_TEMPORAL_INSTANTIATE(Y)                                                          \
  template class UnaryTemporalOperator<Y, EventuallyRule, DelayedVariant>;                            \
  template class UnaryTemporalOperator<Y, EventuallyRule, EagerVariant>;                              \
  template class UnaryTemporalOperator<Y, EventuallyRule, RosiVariant>;                               \
  template class UnaryTemporalOperator<Y, GloballyRule, DelayedVariant>;                              \
  template class UnaryTemporalOperator<Y, GloballyRule, EagerVariant>;                                \
  template class UnaryTemporalOperator<Y, GloballyRule, RosiVariant>;                                 \
  template OperatorPtr<Y> make_eventually<Y>(EvaluationVariant, TimeInterval, OperatorPtr<Y>);        \
  template OperatorPtr<Y> make_globally<Y>(EvaluationVariant, TimeInterval, OperatorPtr<Y>);
TAVREL_UNARY_TEMPORAL_INSTANTIATE(bool)
TAVREL_UNARY_TEMPORAL_INSTANTIATE(double)
TAVREL_UNARY_TEMPORAL_INSTANTIATE(RobustnessInterval)
#undef TAVREL_UNARY_TEMPORAL_INSTANTIATE

}  // namespace tavrel
