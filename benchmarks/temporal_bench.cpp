// Per-step cost of Eventually and Globally over a comparison, for growing windows and three input shapes.
// The delayed f64 variant should cost the same per step whatever the window; the RoSI variant reports
// every pending time on every step, so its cost per step follows the window and its cost per reported
// time should not.
//
// Build in Release and run: temporal_bench [max window, default 100000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <tavrel/operators/atomic_operators.hpp>
#include <tavrel/operators/unary_temporal_operators.hpp>

#include "bench_support.hpp"

using namespace tavrel;

namespace {

using bench::Shape;
using bench::shape_name;

struct Input {
  std::vector<double> random_values;
  double value(Shape s, std::size_t i) const {
    switch (s) {
      case Shape::Random: return random_values[i & (random_values.size() - 1)];
      case Shape::Increasing: return static_cast<double>(i);
      case Shape::Decreasing: return -static_cast<double>(i);
    }
    return 0.0;
  }
};

// One sample a millisecond; a window of n samples spans n - 1 milliseconds.
Duration at_ms(std::size_t i) { return Duration::from_nanos_raw(static_cast<std::uint64_t>(i) * 1'000'000); }

template <class Y>
OperatorPtr<Y> build(bool globally, EvaluationVariant variant, std::size_t window) {
  auto operand = std::make_unique<Atomic<Y>>(Atomic<Y>::greater_than(Name("x"), 0.0));
  const TimeInterval interval{Duration::zero(), at_ms(window - 1)};
  return globally ? make_globally<Y>(variant, interval, std::move(operand))
                  : make_eventually<Y>(variant, interval, std::move(operand));
}

// A RoSI node in the state that feeding samples 0 .. window - 1 leaves: every sample time pending and
// the cache their monotonic deque (in that state every eviction passes the eviction test). Filling it by
// feeding would cost window^2 / 2 reports.
template <class Rule>
OperatorPtr<RobustnessInterval> prefilled_rosi(std::size_t window, Shape shape, const Input& input) {
  RingBuffer<RobustnessInterval> cache;
  std::set<Duration> pending;
  for (std::size_t i = 0; i < window; ++i) {
    const double v = input.value(shape, i);
    const Step<RobustnessInterval> q{Name::output(), {v, v}, at_ms(i)};
    while (!cache.empty() && Rule::dominates(q.value, cache.back()->value)) cache.pop_back();
    cache.push_back(q);
    pending.insert(q.timestamp);
  }
  auto operand = std::make_unique<Atomic<RobustnessInterval>>(Atomic<RobustnessInterval>::greater_than(Name("x"), 0.0));
  return std::make_unique<UnaryTemporalOperator<RobustnessInterval, Rule, EvaluationVariant::Rosi>>(
      TimeInterval{Duration::zero(), at_ms(window - 1)}, std::move(operand), std::move(cache), std::move(pending));
}

template <class Y>
void measure(const char* label, bool globally, EvaluationVariant variant, std::size_t window, Shape shape,
             std::size_t steps, const Input& input) {
  OperatorPtr<Y> op;
  std::size_t i = 0;
  if constexpr (std::is_same_v<Y, RobustnessInterval>) {
    op = globally ? prefilled_rosi<GloballyRule>(window, shape, input) : prefilled_rosi<EventuallyRule>(window, shape, input);
    i = window;
  } else {
    op = build<Y>(globally, variant, window);
  }
  std::vector<Step<Y>> out;
  const Name x("x");
  // Fill the window first so that every measured step sees its steady state.
  for (const std::size_t filled = i + (i == 0 ? window : 0) + 10; i < filled; ++i) {
    out.clear();
    op->update(Step<double>{x, input.value(shape, i), at_ms(i)}, out);
  }
  std::size_t reported = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (const std::size_t end = i + steps; i < end; ++i) {
    out.clear();
    op->update(Step<double>{x, input.value(shape, i), at_ms(i)}, out);
    reported += out.size();
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
  std::printf("%s %-13s window %6zu  %-10s %12.1f ns/step  %8.2f ns/reported time\n", globally ? "G" : "F", label,
              window, shape_name(shape), ns / static_cast<double>(steps), ns / static_cast<double>(reported));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t max_window = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  Input input;
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  input.random_values.resize(1 << 16);
  for (auto& v : input.random_values) v = uniform(rng);

  const Shape shapes[] = {Shape::Random, Shape::Increasing, Shape::Decreasing};
  for (std::size_t window = 10; window <= max_window; window *= 10) {
    for (bool globally : {true, false}) {
      for (Shape shape : shapes) {
        measure<double>("delayed f64", globally, EvaluationVariant::Delayed, window, shape, 1'000'000, input);
      }
    }
  }
  for (std::size_t window = 10; window <= max_window; window *= 10) {
    for (bool globally : {true, false}) {
      for (Shape shape : shapes) {
        // Each RoSI step reports about `window` times: keep the reported total near 2e7.
        const std::size_t steps = std::max<std::size_t>(20, 20'000'000 / window);
        measure<RobustnessInterval>("rosi interval", globally, EvaluationVariant::Rosi, window, shape, steps, input);
      }
    }
  }
  return 0;
}
