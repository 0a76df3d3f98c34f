// Shared by the benchmarks: the three input shapes the operator cases run on; a monitor built from formula
// text, and a clock, for the cases run through the monitor's API.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <variant>

#include <tavrel/monitor.hpp>
#include <tavrel/parser.hpp>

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

// A monitor of `text` with ZeroOrderHold synchronisation; a text it refuses ends the benchmark.
template <class Y>
StlMonitor<Y> build_monitor(const char* text, Semantics semantics) {
  ParseResult parsed = parse_stl(text);
  BuildResult<Y> built = StlMonitor<Y>::builder()
                             .formula(std::move(std::get<FormulaPtr>(parsed)))
                             .semantics(semantics)
                             .synchronization_strategy(SynchronizationStrategy::ZeroOrderHold)
                             .build();
  if (!built.ok()) {
    std::fprintf(stderr, "%s\n", built.error.c_str());
    std::exit(1);
  }
  return std::move(*built.monitor);
}

inline double now_ns() {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace tavrel::bench
