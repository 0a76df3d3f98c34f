// The C++ core alone, through the monitor's own API: process_step per step, and update_batch per sample
// at growing batch sizes, for one- and two-signal formulas; then the synchroniser with many signals.
// Every figure is the best of several runs in this one process, each on a fresh monitor.
//
// Build in Release and run: monitor_bench [repeat, default 5] [steps, default 1000000] [formula semantics
// [batch]]. With a formula label (G, G(F), "G and G", Until) and a semantics name, only that case runs, a
// steady loop for a profiler: process_step, or update_batch in batches of `batch` samples.
#include <algorithm>
#include <chrono>
#include <cmath>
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

struct Formula {
  const char* label;
  const char* text;
  bool two_signals;
};

const Formula kFormulas[] = {
    {"G", "G[0, 10](x > 0.5)", false},
    {"G(F)", "G[0, 10](F[0, 5](x > 0.5))", false},
    {"G and G", "G[0, 10](x > 0.5) && G[0, 10](y > 0.5)", true},
    {"Until", "(x > 0.2) U[0, 10] (y > 0.8)", true},
};

// One time step a second: x (and y) sampled at every whole second; values wave around the thresholds so
// that verdicts change.
std::vector<Step<double>> samples(bool two_signals, std::size_t time_steps) {
  const Name x("x"), y("y");
  std::vector<Step<double>> out;
  out.reserve(time_steps * (two_signals ? 2 : 1));
  for (std::size_t i = 0; i < time_steps; ++i) {
    const Duration t = Duration::from_secs(i);
    const double a = 0.3 * static_cast<double>(i);
    out.push_back({x, 0.5 + 0.4 * std::sin(a), t});
    if (two_signals) out.push_back({y, 0.5 + 0.4 * std::cos(a), t});
  }
  return out;
}

// Best of `repeat` runs of `run` (which returns the count it worked on, so the work is not optimised away).
template <class Run>
double best_of(int repeat, Run&& run) {
  double best = std::numeric_limits<double>::infinity();
  std::size_t sink = 0;
  for (int r = 0; r < repeat; ++r) {
    const double begin = now_ns();
    sink += run();
    best = std::min(best, now_ns() - begin);
  }
  if (sink == std::numeric_limits<std::size_t>::max()) std::puts("");
  return best;
}

template <class Y>
double process_step_ns(const Formula& f, Semantics semantics, const std::vector<Step<double>>& input, int repeat) {
  return best_of(repeat, [&] {
           StlMonitor<Y> m = build_monitor<Y>(f.text, semantics);
           std::size_t outputs = 0;
           for (const Step<double>& s : input) {
             const MonitorOutput<Y> out = m.process_step(s);
             for (const auto& e : out.evaluations) outputs += e.outputs.size();
           }
           return outputs;
         }) /
         static_cast<double>(input.size());
}

template <class Y>
double update_batch_ns(const Formula& f, Semantics semantics, const std::vector<Step<double>>& input,
                       std::size_t batch, int repeat) {
  // The batches are made before timing: as the Python layer hands them over, one list per signal.
  std::vector<StepBatch> batches;
  for (std::size_t i = 0; i < input.size(); i += batch) {
    StepBatch b;
    for (std::size_t j = i; j < std::min(input.size(), i + batch); ++j) b[input[j].signal].push_back(input[j]);
    batches.push_back(std::move(b));
  }
  return best_of(repeat, [&] {
           StlMonitor<Y> m = build_monitor<Y>(f.text, semantics);
           std::size_t outputs = 0;
           for (const StepBatch& b : batches) {
             const MonitorOutput<Y> out = m.update_batch(b);
             for (const auto& e : out.evaluations) outputs += e.outputs.size();
           }
           return outputs;
         }) /
         static_cast<double>(input.size());
}

struct SemanticsCase {
  const char* label;
  Semantics semantics;
};

const SemanticsCase kSemantics[] = {
    {"DelayedQualitative", Semantics::DelayedQualitative},
    {"EagerQualitative", Semantics::EagerQualitative},
    {"DelayedQuantitative", Semantics::DelayedQuantitative},
    {"Rosi", Semantics::RobustnessInterval},
};

template <class Run>
void for_semantics(Semantics s, Run&& run) {
  switch (s) {
    case Semantics::DelayedQualitative:
    case Semantics::EagerQualitative: run(bool{}); break;
    case Semantics::DelayedQuantitative: run(double{}); break;
    case Semantics::RobustnessInterval: run(RobustnessInterval{}); break;
  }
}

// Three rounds in which each of `signals` signals takes one sample, all of a round at the same time (so
// nothing is synthesised): the synchroniser's own cost per step, under ZeroOrderHold and under None.
double many_signals_seconds(std::size_t signals, SynchronizationStrategy strategy) {
  std::vector<Name> names;
  for (std::size_t i = 0; i < signals; ++i) names.emplace_back("s" + std::to_string(i));
  ParseResult parsed = parse_stl("G[0, 1](s0 > 0.5) && (s1 < 0.5)");
  BuildResult<double> built = StlMonitor<double>::builder()
                                  .formula(std::move(std::get<FormulaPtr>(parsed)))
                                  .synchronization_strategy(strategy)
                                  .build();
  StlMonitor<double>& m = *built.monitor;
  const double begin = now_ns();
  for (std::uint64_t round = 0; round < 3; ++round) {
    for (const Name n : names) (void)m.process_step({n, 0.25 * static_cast<double>(round), Duration::from_secs(round)});
  }
  return (now_ns() - begin) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeat = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::size_t steps = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1'000'000;
  const std::size_t batch_sizes[] = {1, 10, 1'000, 100'000, 3'000'000};
  if (argc > 4) {
    for (const Formula& f : kFormulas) {
      for (const SemanticsCase& s : kSemantics) {
        if (std::string(argv[3]) != f.label || std::string(argv[4]) != s.label) continue;
        const std::vector<Step<double>> input = samples(f.two_signals, f.two_signals ? steps / 2 : steps);
        const std::size_t batch = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 0;
        for_semantics(s.semantics, [&](auto y) {
          using Y = decltype(y);
          const double ns = batch != 0 ? update_batch_ns<Y>(f, s.semantics, input, batch, repeat)
                                       : process_step_ns<Y>(f, s.semantics, input, repeat);
          std::printf("%s %s %.1f ns\n", f.label, s.label, ns);
        });
      }
    }
    return 0;
  }

  std::printf("process_step, ns per sample (per time step for two signals: twice that); best of %d\n", repeat);
  for (const Formula& f : kFormulas) {
    const std::vector<Step<double>> input = samples(f.two_signals, f.two_signals ? steps / 2 : steps);
    for (const SemanticsCase& s : kSemantics) {
      for_semantics(s.semantics, [&](auto y) {
        using Y = decltype(y);
        std::printf("  %-8s %-20s %8.1f\n", f.label, s.label, process_step_ns<Y>(f, s.semantics, input, repeat));
      });
    }
  }

  std::printf("\nupdate_batch, ns per sample at batch sizes");
  for (std::size_t b : batch_sizes) std::printf(" %zu", b);
  std::printf("; best of %d\n", repeat);
  for (const Formula& f : kFormulas) {
    for (const SemanticsCase& s : kSemantics) {
      if (s.semantics != Semantics::DelayedQuantitative && s.semantics != Semantics::RobustnessInterval) continue;
      std::printf("  %-8s %-20s", f.label, s.label);
      for (std::size_t b : batch_sizes) {
        const std::size_t samples_needed = std::max(steps, b);
        const std::vector<Step<double>> input =
            samples(f.two_signals, f.two_signals ? samples_needed / 2 : samples_needed);
        for_semantics(s.semantics, [&](auto y) {
          using Y = decltype(y);
          std::printf(" %8.1f", update_batch_ns<Y>(f, s.semantics, input, b, repeat));
        });
      }
      std::printf("\n");
    }
  }

  std::printf("\nsynchroniser: 10,000 signals, three rounds of one sample each, seconds\n");
  std::printf("  ZeroOrderHold %8.3f\n", many_signals_seconds(10'000, SynchronizationStrategy::ZeroOrderHold));
  std::printf("  None          %8.3f\n", many_signals_seconds(10'000, SynchronizationStrategy::None));
  return 0;
}
