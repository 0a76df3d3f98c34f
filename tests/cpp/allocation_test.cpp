// A warm monitor allocates nothing per step: every global operator new of this program is counted, and a
// stretch of process_step calls on a monitor that has reached its working size must not add to the count;
// a batch may take its result arrays (at most one block each) and nothing per step.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <tavrel/monitor.hpp>
#include <tavrel/parser.hpp>

namespace {
std::atomic<std::size_t> g_allocations{0};

void* counted(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace tavrel;

// Interval ends are kept short for the interval semantics, which reports every pending time on every call:
// its verdicts then fit in the room a result has inside.
struct Case {
  const char* formula;
  bool two_signals;
};
const Case kCases[] = {
    {"G[0, 10](x > 0.5)", false},
    {"G[0, 10](F[0, 5](x > 0.5))", false},
    {"G[0, 10](x > 0.5) && G[0, 5](y < 0.8)", true},
    {"(x > 0.2) U[0, 10] (y > 0.8)", true},
};
const Semantics kSemantics[] = {Semantics::DelayedQualitative, Semantics::EagerQualitative,
                                Semantics::DelayedQuantitative, Semantics::RobustnessInterval};

// One time step a second, values waving around the thresholds; y shares x's time points.
std::vector<Step<double>> stream(bool two_signals, std::size_t from, std::size_t count) {
  const Name x("x"), y("y");
  std::vector<Step<double>> out;
  for (std::size_t i = from; i < from + count; ++i) {
    const double a = 0.7 * static_cast<double>(i);
    out.push_back({x, 0.5 + 0.4 * std::sin(a), Duration::from_secs(i)});
    if (two_signals) out.push_back({y, 0.5 + 0.4 * std::cos(a), Duration::from_secs(i)});
  }
  return out;
}

template <class Y>
StlMonitor<Y> build(const char* text, Semantics semantics, SynchronizationStrategy strategy) {
  ParseResult parsed = parse_stl(text);
  BuildResult<Y> built = StlMonitor<Y>::builder()
                             .formula(std::move(std::get<FormulaPtr>(parsed)))
                             .semantics(semantics)
                             .synchronization_strategy(strategy)
                             .build();
  return std::move(*built.monitor);
}

template <class Run>
void with_value_type(Semantics s, Run&& run) {
  switch (s) {
    case Semantics::DelayedQualitative:
    case Semantics::EagerQualitative: run(bool{}); break;
    case Semantics::DelayedQuantitative: run(double{}); break;
    case Semantics::RobustnessInterval: run(RobustnessInterval{}); break;
  }
}

std::string label(const Case& c, Semantics s, SynchronizationStrategy strategy) {
  return std::string(c.formula) + " / " + to_debug_string(s) + " / " + to_debug_string(strategy);
}

const SynchronizationStrategy kStrategies[] = {SynchronizationStrategy::None, SynchronizationStrategy::ZeroOrderHold,
                                               SynchronizationStrategy::Linear};

TEST(Allocation, WarmProcessStepAllocatesNothing) {
  for (const Case& c : kCases) {
    for (const Semantics s : kSemantics) {
      for (const SynchronizationStrategy strategy : kStrategies) {
        with_value_type(s, [&](auto y) {
          using Y = decltype(y);
          StlMonitor<Y> m = build<Y>(c.formula, s, strategy);
          const std::vector<Step<double>> warm = stream(c.two_signals, 0, 200);
          const std::vector<Step<double>> measured = stream(c.two_signals, 200, 500);
          std::size_t outputs = 0;
          for (const Step<double>& step : warm) (void)m.process_step(step);
          const std::size_t before = g_allocations.load();
          for (const Step<double>& step : measured) {
            const MonitorOutput<Y> out = m.process_step(step);
            outputs += out.evaluations.all_outputs().size();
          }
          const std::size_t allocations = g_allocations.load() - before;
          EXPECT_EQ(allocations, 0u) << label(c, s, strategy);
          EXPECT_GT(outputs, 0u) << label(c, s, strategy);
        });
      }
    }
  }
}

// A batch takes at most one block for each of its result arrays, whatever its size; the monitor's own
// buffers have grown to the batch size during the warm-up.
TEST(Allocation, WarmUpdateBatchAllocatesPerCallNotPerStep) {
  constexpr std::size_t kBatchSteps = 256;
  constexpr std::size_t kResultArrays = 3;
  for (const Case& c : kCases) {
    for (const Semantics s : kSemantics) {
      with_value_type(s, [&](auto y) {
        using Y = decltype(y);
        StlMonitor<Y> m = build<Y>(c.formula, s, SynchronizationStrategy::ZeroOrderHold);
        std::vector<std::vector<Step<double>>> lists;
        std::vector<StepBatch> maps;
        for (std::size_t b = 0; b < 8; ++b) {
          lists.push_back(stream(c.two_signals, b * kBatchSteps, kBatchSteps));
          StepBatch map;
          for (const Step<double>& step : stream(c.two_signals, (8 + b) * kBatchSteps, kBatchSteps)) {
            map[step.signal].push_back(step);
          }
          maps.push_back(std::move(map));
        }
        MonitorOutput<Y> out;
        for (std::size_t b = 0; b < 4; ++b) m.update_batch(lists[b], out);
        std::size_t before = g_allocations.load();
        for (std::size_t b = 4; b < 8; ++b) {
          MonitorOutput<Y> fresh;
          m.update_batch(lists[b], fresh);
        }
        EXPECT_LE(g_allocations.load() - before, 4 * kResultArrays) << label(c, s, SynchronizationStrategy::ZeroOrderHold);
        for (std::size_t b = 0; b < 4; ++b) (void)m.update_batch(maps[b]);
        before = g_allocations.load();
        for (std::size_t b = 4; b < 8; ++b) (void)m.update_batch(maps[b]);
        EXPECT_LE(g_allocations.load() - before, 4 * kResultArrays) << label(c, s, SynchronizationStrategy::ZeroOrderHold);
      });
    }
  }
}

}  // namespace
