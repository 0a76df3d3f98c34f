// The monitor: configuration, construction of the evaluator tree, the run loop and its results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <tavrel/core.hpp>
#include <tavrel/formula_definition.hpp>
#include <tavrel/synchronizer.hpp>

namespace tavrel {

enum class Semantics : std::uint8_t {
  RobustnessInterval = 0,
  DelayedQuantitative = 1,
  DelayedQualitative = 2,
  EagerQualitative = 3,
};

enum class Algorithm : std::uint8_t { Naive = 0, Incremental = 1 };

// The variant names, unchanged: "RobustnessInterval", "Naive", ...
std::string to_debug_string(Semantics s);
std::string to_debug_string(Algorithm a);

// The evaluation variant the stateful operators take under a semantics.
EvaluationVariant evaluation_variant(Semantics s) noexcept;

// Evaluator trees recurse once per nesting level in their update, signal collection, copy and printing, so
// build refuses formulas deeper than this. At the limit the deepest trees (chains of And or Until, of either
// algorithm) need less than two thirds of a 1 MB stack in a sanitizer build. An implication counts two
// levels on its left side, which the incremental tree evaluates as Not under Or.
inline constexpr std::size_t MAX_FORMULA_NESTING_DEPTH = 1000;

// ---------------------------------------------------------------------------------------------------------
// Results

// One synchronised step and what the root of the evaluator tree made of it.
template <class Y>
struct SyncStepResult {
  Step<double> sync_step;
  std::vector<Step<Y>> outputs;

  // "SyncStepResult { sync_step: Step { ... }, outputs: [...] }"
  std::string to_debug_string() const;
};

template <class Y>
std::string to_debug_string(const SyncStepResult<Y>& r) {
  return r.to_debug_string();
}

// The result of one process_step or update_batch call.
template <class Y>
struct MonitorOutput {
  Name input_signal;
  Duration input_timestamp;
  double input_value = 0.0;
  std::vector<SyncStepResult<Y>> evaluations;

  // One step per distinct evaluation time, ascending; the last output for a time wins. Each carries
  // input_signal as its signal.
  std::vector<Step<Y>> verdicts() const;

  // Verdict lines "t={}: {}" joined by line feeds, or "No verdicts available".
  std::string to_string() const;
  // "MonitorOutput { input_signal: ..., input_timestamp: ..., input_value: ..., evaluations: [...] }"
  std::string to_debug_string() const;
};

template <class Y>
std::string to_debug_string(const MonitorOutput<Y>& o) {
  return o.to_debug_string();
}

// Input of update_batch: the steps of each signal.
using StepBatch = std::unordered_map<Name, std::vector<Step<double>>, NameHash>;

// ---------------------------------------------------------------------------------------------------------
// Monitor and builder

template <class Y>
class StlMonitor;

// Turns a formula into an incremental operator tree; the stateful nodes take the evaluation variant of
// `semantics`, variable comparisons hold a handle on `variables`. Implication becomes Or(Not(left), right).
// Walks the formula without recursion.
template <class Y>
OperatorPtr<Y> build_incremental_operator(const FormulaDefinition& formula, Semantics semantics,
                                          const Variables& variables);

// The result of StlMonitorBuilder::build: the monitor, or the text of the reason it was not built.
template <class Y>
struct BuildResult {
  std::optional<StlMonitor<Y>> monitor;
  std::string error;

  bool ok() const noexcept { return monitor.has_value(); }
};

template <class Y>
class StlMonitorBuilder {
 public:
  // Defaults: a fresh empty variables table, no formula, DelayedQuantitative, ZeroOrderHold, Incremental.
  StlMonitorBuilder() = default;

  StlMonitorBuilder& formula(FormulaPtr f) {
    formula_ = std::move(f);
    return *this;
  }
  StlMonitorBuilder& variables(Variables v) {
    variables_ = std::move(v);
    return *this;
  }
  StlMonitorBuilder& semantics(Semantics s) {
    semantics_ = s;
    return *this;
  }
  StlMonitorBuilder& algorithm(Algorithm a) {
    algorithm_ = a;
    return *this;
  }
  StlMonitorBuilder& synchronization_strategy(SynchronizationStrategy s) {
    synchronization_strategy_ = s;
    return *this;
  }

  // Consumes the builder's formula. Returns the error "Formula definition is required", "Naive algorithm
  // does not support RoSI/Eaver evaluation" or "Formula nesting depth exceeds the limit of {N}" (checked in
  // this order) instead of a monitor. Throws InternalError for failures while the tree is built (an
  // interval overflowing with its operand's lookahead, a variable comparison under Naive).
  BuildResult<Y> build();

 private:
  Variables variables_;
  FormulaPtr formula_;
  Semantics semantics_ = Semantics::DelayedQuantitative;
  SynchronizationStrategy synchronization_strategy_ = SynchronizationStrategy::ZeroOrderHold;
  Algorithm algorithm_ = Algorithm::Incremental;
};

template <class Y>
class StlMonitor {
 public:
  static StlMonitorBuilder<Y> builder() { return StlMonitorBuilder<Y>(); }

  StlMonitor(StlMonitor&&) = default;
  StlMonitor& operator=(StlMonitor&&) = default;
  StlMonitor(const StlMonitor&) = delete;
  StlMonitor& operator=(const StlMonitor&) = delete;
  ~StlMonitor() = default;

  // Synchronises one input step and evaluates every step the synchroniser releases. An InternalError
  // from the tree abandons the call: the failing step is lost, steps queued behind it stay queued and
  // are evaluated first by the next call.
  MonitorOutput<Y> process_step(const Step<double>& step);
  // All steps of the batch in stable timestamp order, as process_step would take them one by one.
  // Throws "update_batch requires at least one step" for an empty batch.
  MonitorOutput<Y> update_batch(const StepBatch& steps);

  // The signals the evaluator tree reads.
  SignalSet get_signal_identifiers();
  // The formula text of the evaluator tree (implications printed as their rewriting when incremental).
  const std::string& get_specification() const noexcept { return specification_; }
  Algorithm get_algorithm() const noexcept { return algorithm_; }
  Semantics get_semantics() const noexcept { return semantics_; }
  // The strategy in effect: None for a formula reading at most one signal.
  SynchronizationStrategy get_synchronization_strategy() const noexcept { return synchronizer_.strategy(); }
  Duration get_temporal_depth() const;
  const Variables& get_variables() const noexcept { return variables_; }

  const Synchronizer& synchronizer() const noexcept { return synchronizer_; }
  const StlOperatorAndSignalIdentifier<Y>& root() const noexcept { return *root_; }

  // The configuration block, starting "STL Monitor Configuration:\n" and ending with a line feed.
  std::string to_string() const;

 private:
  friend class StlMonitorBuilder<Y>;
  StlMonitor(SynchronizationStrategy strategy, OperatorPtr<Y> root, std::string specification, Variables variables,
             Algorithm algorithm, Semantics semantics);

  // Evaluates the queued steps front to back, appending to `evaluations`.
  void drain(std::vector<SyncStepResult<Y>>& evaluations);

  Synchronizer synchronizer_;
  OperatorPtr<Y> root_;
  // The tree's text, made from the formula without recursion: printing the tree itself takes a stack frame
  // per level, and the text never changes.
  std::string specification_;
  Variables variables_;
  Algorithm algorithm_;
  Semantics semantics_;
};

}  // namespace tavrel
