// Per-step cost of Until over f64, delayed and RoSI, and over bool, eager, for growing windows and three
// input shapes.
// Usage: until_bench [max window samples] [time budget per case in seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <tavrel/operators/atomic_operators.hpp>
#include <tavrel/operators/until_operator.hpp>

#include "bench_support.hpp"

using namespace tavrel;

namespace {

using bench::Shape;
using bench::shape_name;

std::vector<double> make_input(Shape shape, std::size_t n) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  std::vector<double> xs(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (shape) {
      case Shape::Random: xs[i] = u(rng); break;
      case Shape::Increasing: xs[i] = static_cast<double>(i) * 1e-3; break;
      case Shape::Decreasing: xs[i] = -static_cast<double>(i) * 1e-3; break;
    }
  }
  return xs;
}

const char* variant_name(EvaluationVariant v) {
  switch (v) {
    case EvaluationVariant::Delayed: return "delayed";
    case EvaluationVariant::Eager: return "eager";
    case EvaluationVariant::Rosi: return "rosi";
  }
  return "";
}

// (x > -5) U[0, w - 1] (x > 5) with one sample per second: each window holds w samples.
template <class Y>
void run_case(EvaluationVariant variant, std::size_t window, Shape shape, double budget_s) {
  const Name x("x");
  auto op = make_until<Y>(variant, {Duration::zero(), Duration::from_secs(window - 1)},
                          std::make_unique<Atomic<Y>>(Atomic<Y>::greater_than(x, -5.0)),
                          std::make_unique<Atomic<Y>>(Atomic<Y>::greater_than(x, 5.0)));
  op->get_signal_identifiers();
  // Delayed steps cost amortised O(1), with an O(window) step once per window: measure whole windows.
  // RoSI reports every pending time on every step, so its steps cost O(window) each.
  const bool delayed = variant != EvaluationVariant::Rosi;
  const std::size_t warm_up = delayed ? 2 * window : window + 1;
  const std::size_t measured = delayed ? std::max<std::size_t>(200000, 2 * window)
                                       : std::max<std::size_t>(200, std::min<std::size_t>(200000, 20000000 / window));
  const std::vector<double> xs = make_input(shape, warm_up + measured);
  const std::string label = std::string(variant_name(variant)) + (std::is_same_v<Y, bool> ? " bool" : " f64");
  std::vector<Step<Y>> out;
  double checksum = 0;
  std::size_t i = 0;
  using Clock = std::chrono::steady_clock;
  const auto warm_start = Clock::now();
  // Warm up until the window is full, so every measured step works on a steady state.
  for (; i < warm_up; ++i) {
    out.clear();
    op->update({x, xs[i], Duration::from_secs(i)}, out);
    if (std::chrono::duration<double>(Clock::now() - warm_start).count() > budget_s) {
      std::printf("%-14s window %7zu  %-10s  skipped (warm-up over %.0f s budget)\n",
                  label.c_str(), window, shape_name(shape), budget_s);
      return;
    }
  }
  const auto start = Clock::now();
  std::size_t steps = 0, outputs = 0;
  for (; steps < measured; ++steps, ++i) {
    out.clear();
    op->update({x, xs[i], Duration::from_secs(i)}, out);
    outputs += out.size();
    if (!out.empty()) checksum += static_cast<double>(out.back().value);
    if ((steps & 63) == 63 && std::chrono::duration<double>(Clock::now() - start).count() > budget_s) {
      ++steps;
      break;
    }
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  std::printf("%-14s window %7zu  %-10s  %12.1f ns/step  (%zu steps, %.1f outputs/step, checksum %g)\n",
              label.c_str(), window, shape_name(shape),
              ns / static_cast<double>(steps), steps, static_cast<double>(outputs) / static_cast<double>(steps),
              checksum);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t max_window = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const double budget = argc > 2 ? std::strtod(argv[2], nullptr) : 30.0;
  const Shape shapes[] = {Shape::Random, Shape::Increasing, Shape::Decreasing};
  const std::size_t windows[] = {10, 100, 1000, 10000, 100000};
  for (EvaluationVariant v : {EvaluationVariant::Delayed, EvaluationVariant::Rosi})
    for (std::size_t w : windows)
      if (w <= max_window)
        for (Shape s : shapes) run_case<double>(v, w, s, budget);
  for (std::size_t w : windows)
    if (w <= max_window)
      for (Shape s : shapes) run_case<bool>(EvaluationVariant::Eager, w, s, budget);
  return 0;
}
