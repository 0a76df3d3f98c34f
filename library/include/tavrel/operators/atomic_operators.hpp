// Atomic: the leaves of an evaluator tree, comparisons of one signal against a constant or a variable,
// and the constants true and false.
#pragma once

#include <optional>

#include <tavrel/core.hpp>

namespace tavrel {

enum class AtomicKind { LessThan, GreaterThan, LessThanVar, GreaterThanVar, True, False };

template <class Y>
class Atomic final : public StlOperatorAndSignalIdentifier<Y> {
 public:
  using Traits = ValueTraits<Y>;

  // Constant comparisons keep `value_` as the threshold; the variable kinds below store 0.0 there
  // and instead read the threshold from `vars` on every update.
  static Atomic less_than(Name signal, double value) { return Atomic(AtomicKind::LessThan, signal, value); }
  static Atomic greater_than(Name signal, double value) { return Atomic(AtomicKind::GreaterThan, signal, value); }
  static Atomic less_than_var(Name signal, Name variable, Variables vars) {
    return Atomic(AtomicKind::LessThanVar, signal, 0.0, variable, std::move(vars));
  }
  static Atomic greater_than_var(Name signal, Name variable, Variables vars) {
    return Atomic(AtomicKind::GreaterThanVar, signal, 0.0, variable, std::move(vars));
  }
  // Constants carry an empty signal name, so `is_comparison` alone decides their routing and
  // `get_signal_identifiers` returns an empty set for them.
  static Atomic true_() { return Atomic(AtomicKind::True, Name(), 0.0); }
  static Atomic false_() { return Atomic(AtomicKind::False, Name(), 0.0); }

  AtomicKind kind() const { return kind_; }

  OperatorPtr<Y> clone() const override { return std::make_unique<Atomic>(*this); }

  std::string to_string() const override {
    switch (kind_) {
      case AtomicKind::LessThan: return signal_.str() + " < " + number_to_string(value_);
      case AtomicKind::GreaterThan: return signal_.str() + " > " + number_to_string(value_);
      case AtomicKind::LessThanVar: return signal_.str() + " < $" + variable_.str();
      case AtomicKind::GreaterThanVar: return signal_.str() + " > $" + variable_.str();
      case AtomicKind::True: return "True";
      case AtomicKind::False: return "False";
    }
    return {};
  }

  SignalSet get_signal_identifiers() override {
    SignalSet s;
    if (is_comparison()) s.insert(signal_);
    return s;
  }

  // Emits exactly one verdict per accepted step, stamped with the input's timestamp, so a constant
  // yields a value at every time any signal arrives.
  void update(const Step<double>& step, std::vector<Step<Y>>& out) override {
    // Constants react to every step; comparisons only to their own signal.
    if (!(step.signal == signal_) && is_comparison()) return;
    out.push_back(Step<Y>{Name::output(), value_of(step.value), step.timestamp});
  }

  // A verdict depends only on the sample at its own time, so a parent adds no delay for a leaf.
  Duration get_max_lookahead() const override { return Duration::zero(); }

  Atomic(const Atomic&) = default;

 private:
  // `vars` stays empty for every kind but the two variable comparisons; `read_variable` is reached
  // only from those kinds, so it finds `vars_` engaged.
  Atomic(AtomicKind kind, Name signal, double value, Name variable = Name(),
         std::optional<Variables> vars = std::nullopt)
      : kind_(kind), signal_(signal), value_(value), variable_(variable), vars_(std::move(vars)) {}

  bool is_comparison() const { return kind_ != AtomicKind::True && kind_ != AtomicKind::False; }

  // Maps the sample to a value of Y through the traits; for example, with `LessThan` and threshold
  // 3.0, sample 2.0 is passed as `less(2.0, 3.0)`.
  Y value_of(double x) const {
    switch (kind_) {
      case AtomicKind::LessThan: return Traits::less(x, value_);
      case AtomicKind::GreaterThan: return Traits::greater(x, value_);
      case AtomicKind::LessThanVar: return Traits::less(x, read_variable());
      case AtomicKind::GreaterThanVar: return Traits::greater(x, read_variable());
      case AtomicKind::True: return Traits::true_value();
      case AtomicKind::False: return Traits::false_value();
    }
    return Y{};
  }

  // The lookup happens per update, not at construction, so a missing variable surfaces as an
  // InternalError from `update`.
  double read_variable() const {
    auto v = vars_->get(variable_);
    if (!v) throw InternalError("Variable '" + variable_.str() + "' not found in context");
    return *v;
  }

  AtomicKind kind_;
  Name signal_;
  double value_;
  Name variable_;
  std::optional<Variables> vars_;
};

}  // namespace tavrel
