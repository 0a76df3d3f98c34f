#include "operators/until_operator.hpp"

namespace tavrel {

template <class Y>
OperatorPtr<Y> make_until(EvaluationVariant, TimeInterval, OperatorPtr<Y>, OperatorPtr<Y>) {
  throw InternalError("not yet built");
}

template OperatorPtr<bool> make_until<bool>(EvaluationVariant, TimeInterval, OperatorPtr<bool>, OperatorPtr<bool>);
template OperatorPtr<double> make_until<double>(EvaluationVariant, TimeInterval, OperatorPtr<double>, OperatorPtr<double>);
template OperatorPtr<RobustnessInterval> make_until<RobustnessInterval>(EvaluationVariant, TimeInterval, OperatorPtr<RobustnessInterval>, OperatorPtr<RobustnessInterval>);

}  // namespace tavrel
