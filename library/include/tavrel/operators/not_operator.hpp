// Not: negates its operand's verdicts one for one, at the same times.
#pragma once

#include <tavrel/core.hpp>

namespace tavrel {

template <class Y>
class Not final : public StlOperatorAndSignalIdentifier<Y> {
 public:
  // Takes its lookahead from the operand, since update answers at exactly the operand's times and
  // adds no delay.
  explicit Not(OperatorPtr<Y> operand)
      : operand_(std::move(operand)), max_lookahead_(operand_->get_max_lookahead()) {}
  Not(OperatorPtr<Y> operand, Duration max_lookahead)
      : operand_(std::move(operand)), max_lookahead_(max_lookahead) {}

  // The clone keeps this node's stored lookahead rather than recomputing it from the cloned
  // operand.
  OperatorPtr<Y> clone() const override { return std::make_unique<Not>(operand_->clone(), max_lookahead_); }
  std::string to_string() const override { return "\xC2\xAC(" + operand_->to_string() + ")"; }
  SignalSet get_signal_identifiers() override { return operand_->get_signal_identifiers(); }

  void update(const Step<double>& step, std::vector<Step<Y>>& out) override {
    // Entries already in `out` before this call belong to the caller, so only those from `first`
    // onwards are rewritten.
    const std::size_t first = out.size();
    operand_->update(step, out);
    // Negate in place: the operand's list is the result.
    for (std::size_t i = first; i < out.size(); ++i) {
      // Each output is relabelled as this node's output, whatever signal name the operand gave it.
      out[i].signal = Name::output();
      out[i].value = ValueTraits<Y>::negate(out[i].value);
    }
  }

  Duration get_max_lookahead() const override { return max_lookahead_; }

  const StlOperatorAndSignalIdentifier<Y>& operand() const { return *operand_; }

 private:
  OperatorPtr<Y> operand_;
  Duration max_lookahead_;
};

}  // namespace tavrel
