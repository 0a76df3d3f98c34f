#include "operators/unary_temporal_operators.hpp"

namespace tavrel {

template <class Y>
OperatorPtr<Y> make_eventually(EvaluationVariant, TimeInterval, OperatorPtr<Y>) {
  throw InternalError("not yet built");
}

template <class Y>
OperatorPtr<Y> make_globally(EvaluationVariant, TimeInterval, OperatorPtr<Y>) {
  throw InternalError("not yet built");
}

template OperatorPtr<bool> make_eventually<bool>(EvaluationVariant, TimeInterval, OperatorPtr<bool>);
template OperatorPtr<double> make_eventually<double>(EvaluationVariant, TimeInterval, OperatorPtr<double>);
template OperatorPtr<RobustnessInterval> make_eventually<RobustnessInterval>(EvaluationVariant, TimeInterval, OperatorPtr<RobustnessInterval>);
template OperatorPtr<bool> make_globally<bool>(EvaluationVariant, TimeInterval, OperatorPtr<bool>);
template OperatorPtr<double> make_globally<double>(EvaluationVariant, TimeInterval, OperatorPtr<double>);
template OperatorPtr<RobustnessInterval> make_globally<RobustnessInterval>(EvaluationVariant, TimeInterval, OperatorPtr<RobustnessInterval>);

}  // namespace tavrel
