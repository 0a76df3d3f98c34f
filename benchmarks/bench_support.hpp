// Shared by the operator benchmarks: the three input shapes every case is run on.
#pragma once

namespace tavrel::bench {

enum class Shape { Random, Increasing, Decreasing };

inline const char* shape_name(Shape s) {
  switch (s) {
    case Shape::Random: return "random";
    case Shape::Increasing: return "increasing";
    case Shape::Decreasing: return "decreasing";
  }
  return "";
}

}  // namespace tavrel::bench
