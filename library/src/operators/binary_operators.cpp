#include "operators/binary_operators.hpp"

namespace tavrel {

template <class Y>
OperatorPtr<Y> make_and(EvaluationVariant, OperatorPtr<Y>, OperatorPtr<Y>) {
  throw InternalError("not yet built");
}

template <class Y>
OperatorPtr<Y> make_or(EvaluationVariant, OperatorPtr<Y>, OperatorPtr<Y>) {
  throw InternalError("not yet built");
}

template OperatorPtr<bool> make_and<bool>(EvaluationVariant, OperatorPtr<bool>, OperatorPtr<bool>);
template OperatorPtr<double> make_and<double>(EvaluationVariant, OperatorPtr<double>, OperatorPtr<double>);
template OperatorPtr<RobustnessInterval> make_and<RobustnessInterval>(EvaluationVariant, OperatorPtr<RobustnessInterval>, OperatorPtr<RobustnessInterval>);
template OperatorPtr<bool> make_or<bool>(EvaluationVariant, OperatorPtr<bool>, OperatorPtr<bool>);
template OperatorPtr<double> make_or<double>(EvaluationVariant, OperatorPtr<double>, OperatorPtr<double>);
template OperatorPtr<RobustnessInterval> make_or<RobustnessInterval>(EvaluationVariant, OperatorPtr<RobustnessInterval>, OperatorPtr<RobustnessInterval>);

}  // namespace tavrel
