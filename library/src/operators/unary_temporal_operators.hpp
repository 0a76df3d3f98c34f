// Eventually and Globally: bounded sliding-window extrema over their operand.
#pragma once

#include "core.hpp"
#include "formula_definition.hpp"
#include "ring_buffer.hpp"

namespace tavrel {

// Factories used by the monitor builder: the concrete type is chosen by the evaluation variant.
template <class Y>
OperatorPtr<Y> make_eventually(EvaluationVariant variant, TimeInterval interval, OperatorPtr<Y> operand);
template <class Y>
OperatorPtr<Y> make_globally(EvaluationVariant variant, TimeInterval interval, OperatorPtr<Y> operand);

}  // namespace tavrel
