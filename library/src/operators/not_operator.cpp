#include <tavrel/operators/not_operator.hpp>
