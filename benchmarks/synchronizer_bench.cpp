// The synchroniser's share of a step: process_step on a formula whose tree costs little (comparisons under
// one And), for the ways the samples of several signals meet. ns per sample, best of several runs in this
// one process, each on a fresh monitor.
//
// Build in Release and run: synchronizer_bench [repeat, default 5] [samples, default 1000000] [pattern]
// With a pattern name only that pattern runs: a steady loop for a profiler.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <tavrel/monitor.hpp>
#include <tavrel/parser.hpp>

#include "bench_support.hpp"

using namespace tavrel;
using tavrel::bench::build_monitor;
using tavrel::bench::now_ns;

namespace {

struct Pattern {
  const char* label;
  const char* formula;
  // The samples of time step i, each (signal, offset in seconds from i).
  std::vector<std::pair<const char*, double>> per_step;
};

const Pattern kPatterns[] = {
    {"one", "x > 0.5", {{"x", 0.0}}},
    {"equal", "(x > 0.5) && (y > 0.5)", {{"x", 0.0}, {"y", 0.0}}},
    {"staggered", "(x > 0.5) && (y > 0.5)", {{"x", 0.0}, {"y", 0.5}}},
    {"equal3", "((x > 0.5) && (y > 0.5)) && (z > 0.5)", {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}}},
    {"staggered3", "((x > 0.5) && (y > 0.5)) && (z > 0.5)", {{"x", 0.0}, {"y", 0.25}, {"z", 0.5}}},
    {"slow y", "(x > 0.5) && (y > 0.5)", {{"x", 0.0}, {"x", 0.25}, {"x", 0.5}, {"x", 0.75}, {"y", 0.75}}},
    {"unread", "(x > 0.5) && (y > 0.5)", {{"x", 0.0}, {"y", 0.0}, {"w", 0.5}}},
};

std::vector<Step<double>> samples(const Pattern& p, std::size_t count) {
  std::vector<Step<double>> out;
  out.reserve(count);
  for (std::size_t i = 0; out.size() < count; ++i) {
    for (const auto& [signal, offset] : p.per_step) {
      const double value = 0.5 + 0.4 * static_cast<double>((i * 7 + out.size()) % 5) / 4.0 - 0.2;
      out.push_back({Name(signal), value, Duration::from_secs_f64(static_cast<double>(i) + offset)});
    }
  }
  out.resize(count);
  return out;
}

double process_step_ns(const Pattern& p, const std::vector<Step<double>>& input, int repeat) {
  double best = std::numeric_limits<double>::infinity();
  std::size_t evaluations = 0;
  for (int r = 0; r < repeat; ++r) {
    StlMonitor<double> m = build_monitor<double>(p.formula, Semantics::DelayedQuantitative);
    MonitorOutput<double> out;
    const double begin = now_ns();
    for (const Step<double>& s : input) {
      m.process_step(s, out);
      evaluations += out.evaluations.size();
    }
    best = std::min(best, now_ns() - begin);
  }
  if (evaluations == std::numeric_limits<std::size_t>::max()) std::puts("");
  return best / static_cast<double>(input.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int repeat = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::size_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1'000'000;
  const std::string only = argc > 3 ? argv[3] : "";
  if (only.empty()) std::printf("process_step, ns per sample; best of %d\n", repeat);
  for (const Pattern& p : kPatterns) {
    if (!only.empty() && only != p.label) continue;
    const std::vector<Step<double>> input = samples(p, count);
    std::printf("  %-12s %8.1f\n", p.label, process_step_ns(p, input, repeat));
  }
  return 0;
}
