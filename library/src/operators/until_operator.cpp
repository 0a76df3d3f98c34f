#include <tavrel/operators/until_operator.hpp>

namespace tavrel {

template <class Y>
OperatorPtr<Y> make_until(EvaluationVariant variant, TimeInterval interval, OperatorPtr<Y> left,
                          OperatorPtr<Y> right) {
  switch (variant) {
    case EvaluationVariant::Delayed:
      return std::make_unique<Until<Y, EvaluationVariant::Delayed>>(interval, std::move(left), std::move(right));
    case EvaluationVariant::Eager:
      return std::make_unique<Until<Y, EvaluationVariant::Eager>>(interval, std::move(left), std::move(right));
    case EvaluationVariant::Rosi:
      return std::make_unique<Until<Y, EvaluationVariant::Rosi>>(interval, std::move(left), std::move(right));
  }
  throw InternalError("unknown evaluation variant");
}

template OperatorPtr<bool> make_until<bool>(EvaluationVariant, TimeInterval, OperatorPtr<bool>, OperatorPtr<bool>);
template OperatorPtr<double> make_until<double>(EvaluationVariant, TimeInterval, OperatorPtr<double>, OperatorPtr<double>);
template OperatorPtr<RobustnessInterval> make_until<RobustnessInterval>(EvaluationVariant, TimeInterval, OperatorPtr<RobustnessInterval>, OperatorPtr<RobustnessInterval>);

}  // namespace tavrel
