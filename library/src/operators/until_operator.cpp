/*
 * Builds an Until node whose type is chosen by the evaluation variant, with its interval and both
 * operands, for each of the three verdict types.
 */
#include <tavrel/operators/until_operator.hpp>
#include <tavrel/operators/evaluation_variant.hpp>

namespace tavrel {

template <class Y>
OperatorPtr<Y> make_until(EvaluationVariant variant, TimeInterval interval, OperatorPtr<Y> left,
                          OperatorPtr<Y> right) {
  // The runtime variant selects the Until instantiation; left and right are moved into it in that
  // order.
  return for_variant(variant, [&](auto v) -> OperatorPtr<Y> {
    return std::make_unique<Until<Y, v.value>>(interval, std::move(left), std::move(right));
  });
}

template OperatorPtr<bool> make_until<bool>(EvaluationVariant, TimeInterval, OperatorPtr<bool>, OperatorPtr<bool>);
template OperatorPtr<double> make_until<double>(EvaluationVariant, TimeInterval, OperatorPtr<double>, OperatorPtr<double>);
template OperatorPtr<RobustnessInterval> make_until<RobustnessInterval>(EvaluationVariant, TimeInterval, OperatorPtr<RobustnessInterval>, OperatorPtr<RobustnessInterval>);

}  // namespace tavrel
