#include "ring_buffer.hpp"
