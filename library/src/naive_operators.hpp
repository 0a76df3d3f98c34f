// The naive evaluator: recomputes robustness from a buffer of recent samples.
#pragma once

#include "core.hpp"
#include "formula_definition.hpp"

namespace tavrel {

// The root the monitor builder installs for the naive algorithm: an StlFormula over the naive operator
// tree of `formula`, with an empty sample buffer. Throws InternalError for variable comparisons.
template <class Y>
OperatorPtr<Y> make_naive_root(const FormulaDefinition& formula);

}  // namespace tavrel
