// The synchroniser's share of a step: process_step on a formula whose tree costs little (comparisons under
// one And), for the ways the samples of several signals meet. ns per sample, best of several runs in this
// one process, each on a fresh monitor.
//
// Build in Release and run: synchronizer_bench [repeat, default 5] [samples, default 1000000] [pattern]
// With a pattern name only that pattern runs: a steady loop for a profiler. "lag" and "lag2" run the lag
// rows, with a fifth argument at that lag only.
//
// The lag rows feed one recorded signal after another: y (and z) at 0 s, x at 1 .. n-1 s (not timed), then
// y at i + 0.5 s for each i below n (timed; with z, z at i + 0.25 s before it): ns per lagging sample, for
// n = 10^4 and 10^5. A cost that grows with the lag shows as a higher figure for the longer feed.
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

// The timed loop, kept out of line so that a profiler can count it alone (callgrind --toggle-collect=*feed*).
[[gnu::noinline]] std::size_t feed(StlMonitor<double>& m, const std::vector<Step<double>>& input) {
  MonitorOutput<double> out;
  std::size_t evaluations = 0;
  for (const Step<double>& s : input) {
    m.process_step(s, out);
    evaluations += out.evaluations.size();
  }
  return evaluations;
}

// Best of `repeat` runs, each on a fresh monitor of `formula` fed `lead` untimed first: ns per step of `input`.
double process_step_ns(const char* formula, const std::vector<Step<double>>& lead,
                       const std::vector<Step<double>>& input, int repeat) {
  double best = std::numeric_limits<double>::infinity();
  std::size_t evaluations = 0;
  for (int r = 0; r < repeat; ++r) {
    StlMonitor<double> m = build_monitor<double>(formula, Semantics::DelayedQuantitative);
    MonitorOutput<double> out;
    for (const Step<double>& s : lead) m.process_step(s, out);  // here, so that a profiler of feed skips it
    const double begin = now_ns();
    evaluations += feed(m, input);
    best = std::min(best, now_ns() - begin);
  }
  if (evaluations == std::numeric_limits<std::size_t>::max()) std::puts("");
  return best / static_cast<double>(input.size());
}

// The lag rows: ns per lagging sample after `lag` seconds of x. With `two`, z lags with y (each 0.25 s
// behind the other), so that each of them takes the other's points as well as x's.
double lagging_ns(std::size_t lag, bool two, int repeat) {
  std::vector<Step<double>> lead{{Name("y"), 1.0, Duration::zero()}};
  if (two) lead.push_back({Name("z"), 1.0, Duration::zero()});
  std::vector<Step<double>> lagging;
  for (std::size_t i = 1; i < lag; ++i) lead.push_back({Name("x"), 1.0, Duration::from_secs(i)});
  for (std::size_t i = 0; i < lag; ++i) {
    const double t = static_cast<double>(i);
    if (two) lagging.push_back({Name("z"), 1.0, Duration::from_secs_f64(t + 0.25)});
    lagging.push_back({Name("y"), 1.0, Duration::from_secs_f64(t + 0.5)});
  }
  return process_step_ns(two ? "((x > 0) && (y > 0)) && (z > 0)" : "(x > 0) && (y > 0)", lead, lagging, repeat);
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
    std::printf("  %-12s %8.1f\n", p.label, process_step_ns(p.formula, {}, input, repeat));
  }
  if (only.empty() || only == "lag" || only == "lag2") {
    // With "lag" or "lag2" and a fifth argument, that lag only.
    std::vector<std::size_t> lags{10'000, 100'000};
    if (argc > 4) lags = {std::strtoull(argv[4], nullptr, 10)};
    if (only.empty()) std::printf("lagging samples, ns per lagging sample; best of %d\n", repeat);
    for (bool two : {false, true}) {
      if (only == (two ? "lag" : "lag2")) continue;
      for (std::size_t lag : lags) {
        std::printf("  %-7s %-6zu %8.1f\n", two ? "y, z" : "y", lag, lagging_ns(lag, two, repeat));
      }
    }
  }
  return 0;
}
