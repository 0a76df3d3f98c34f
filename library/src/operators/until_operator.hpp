// Until: bounded until of two operands.
#pragma once

#include "core.hpp"
#include "formula_definition.hpp"
#include "ring_buffer.hpp"

namespace tavrel {

// Factories used by the monitor builder: the concrete type is chosen by the evaluation variant.
template <class Y>
OperatorPtr<Y> make_until(EvaluationVariant variant, TimeInterval interval, OperatorPtr<Y> left,
                          OperatorPtr<Y> right);

}  // namespace tavrel
