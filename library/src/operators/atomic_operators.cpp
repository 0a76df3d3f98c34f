#include <tavrel/operators/atomic_operators.hpp>
