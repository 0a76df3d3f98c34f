// Overloaded: a set of lambdas as one visitor, for std::visit over the formula and operator variants.
// Dispatching by type rather than by the variant's index keeps working when the alternatives are reordered.
#pragma once

namespace tavrel {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace tavrel
