#include "operators/not_operator.hpp"
