// How the factories turn the builder's run-time choice of an evaluation variant into a concrete operator
// type: each operator is a template over EvaluationVariant (delayed, eager, RoSI), and for_variant calls
// `make` with that choice as a compile-time constant.
#pragma once

#include <type_traits>

#include <tavrel/core.hpp>

namespace tavrel {

template <EvaluationVariant V>
using VariantConstant = std::integral_constant<EvaluationVariant, V>;

template <class Make>
auto for_variant(EvaluationVariant variant, Make&& make) {
  switch (variant) {
    case EvaluationVariant::Delayed: return make(VariantConstant<EvaluationVariant::Delayed>{});
    case EvaluationVariant::Eager: return make(VariantConstant<EvaluationVariant::Eager>{});
    case EvaluationVariant::Rosi: return make(VariantConstant<EvaluationVariant::Rosi>{});
  }
  throw InternalError("unknown evaluation variant");
}

}  // namespace tavrel
