// And and Or: conjunction and disjunction of two operands, paired by timestamp.
#pragma once

#include "core.hpp"
#include "formula_definition.hpp"
#include "ring_buffer.hpp"

namespace tavrel {

// Factories used by the monitor builder: the concrete type is chosen by the evaluation variant.
template <class Y>
OperatorPtr<Y> make_and(EvaluationVariant variant, OperatorPtr<Y> left, OperatorPtr<Y> right);
template <class Y>
OperatorPtr<Y> make_or(EvaluationVariant variant, OperatorPtr<Y> left, OperatorPtr<Y> right);

}  // namespace tavrel
