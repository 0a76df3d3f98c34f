#include <tavrel/ring_buffer.hpp>
