// Per-time-step cost of a delayed Until through the monitor, for the ways its operands can report: one
// signal; two signals, x fed before y at each time point; a constant left operand over a conjunction of
// two signals (the constant reports at every step of either signal); and a right operand whose signal
// arrives half a window late. Each shape is run at windows of 10, 100 and 1000 samples; the last column
// is the cost at 1000 over the cost at 10 (1 means independent of the window).
// Usage: until_shapes_bench [time steps per case]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <tavrel/monitor.hpp>
#include <tavrel/parser.hpp>

using namespace tavrel;

namespace {

struct Shape {
  const char* name;
  const char* formula;  // "{}" stands for the window end
  bool two_signals;
  bool late_right;  // y's samples arrive window / 2 time points after x's
};

double run(const Shape& shape, std::size_t window, std::size_t steps) {
  std::string text = shape.formula;
  text.replace(text.find("{}"), 2, std::to_string(window));
  ParseResult parsed = parse_stl(text);
  BuildResult<double> built = StlMonitor<double>::builder()
                                  .formula(std::move(std::get<FormulaPtr>(parsed)))
                                  .semantics(Semantics::DelayedQuantitative)
                                  .build();
  StlMonitor<double>& monitor = *built.monitor;
  const Name x("x"), y("y");
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  std::deque<Step<double>> late;
  const std::size_t lag = shape.late_right ? window / 2 : 0;
  double checksum = 0;
  auto feed = [&](const Step<double>& s) {
    const MonitorOutput<double> out = monitor.process_step(s);
    for (const auto& e : out.evaluations)
      if (!e.outputs.empty()) checksum += e.outputs.back().value;
  };
  auto one_time_point = [&](std::size_t i) {
    const Duration t = Duration::from_secs(i);
    feed({x, u(rng), t});
    if (!shape.two_signals) return;
    late.push_back({y, u(rng), t});
    if (late.size() > lag) {
      feed(late.front());
      late.pop_front();
    }
  };
  const std::size_t warm_up = 3 * window;
  for (std::size_t i = 0; i < warm_up; ++i) one_time_point(i);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = warm_up; i < warm_up + steps; ++i) one_time_point(i);
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  if (checksum == 12345.678) std::printf("!");  // keeps the outputs alive
  return ns / static_cast<double>(steps);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t steps = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  const Shape shapes[] = {
      {"one signal", "(x > -5) U[0, {}] (x > 5)", false, false},
      {"two signals, x first", "(x > -5) U[0, {}] (y > 5)", true, false},
      {"true U (x && y)", "true U[0, {}] ((x > 5) && (y > 5))", true, false},
      {"right half a window late", "(x > -5) U[0, {}] (y > 5)", true, true},
  };
  std::printf("%-26s %12s %12s %12s %8s   (ns per time step)\n", "shape", "W = 10", "W = 100", "W = 1000",
              "ratio");
  for (const Shape& shape : shapes) {
    double best[3] = {1e300, 1e300, 1e300};
    const std::size_t windows[3] = {10, 100, 1000};
    for (int round = 0; round < 3; ++round)
      for (int w = 0; w < 3; ++w) best[w] = std::min(best[w], run(shape, windows[w], steps));
    std::printf("%-26s %12.0f %12.0f %12.0f %8.2f\n", shape.name, best[0], best[1], best[2], best[2] / best[0]);
  }
  return 0;
}
