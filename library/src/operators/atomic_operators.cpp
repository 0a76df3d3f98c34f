#include "operators/atomic_operators.hpp"
