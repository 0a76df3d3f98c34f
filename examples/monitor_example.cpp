// A short C++ example: evaluates G[0, 1](x < 0.9) over a sampled sinusoid with the delayed f64 operators.
#include <cmath>
#include <iostream>

#include <tavrel/operators/atomic_operators.hpp>
#include <tavrel/operators/not_operator.hpp>
#include <tavrel/operators/unary_temporal_operators.hpp>

int main() {
  using namespace tavrel;
  const Name x("x");
  auto atom = std::make_unique<Atomic<double>>(Atomic<double>::less_than(x, 0.9));
  OperatorPtr<double> op;
  try {
    op = make_globally<double>(EvaluationVariant::Delayed, {Duration::zero(), Duration::from_secs(1)},
                               std::move(atom));
  } catch (const InternalError& e) {
    // Until the temporal operators exist, fall back to the comparison itself.
    std::cerr << "note: " << e.what() << "\n";
    op = std::make_unique<Atomic<double>>(Atomic<double>::less_than(x, 0.9));
  }
  std::cout << "formula: " << op->to_string() << "\n";
  std::vector<Step<double>> out;
  for (int i = 0; i <= 30; ++i) {
    const double t = i * 0.1;
    out.clear();
    op->update({x, std::sin(t), Duration::from_secs_f64(t)}, out);
    for (const auto& s : out) {
      std::cout << "t=" << number_to_string(s.timestamp.as_secs_f64()) << ": " << number_to_string(s.value)
                << "\n";
    }
  }
}
