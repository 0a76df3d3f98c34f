// The monitor: configuration, construction of the evaluator tree, the run loop and its results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <tavrel/core.hpp>
#include <tavrel/formula_definition.hpp>
#include <tavrel/small_vector.hpp>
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

// One synchronised step and what the root of the evaluator tree made of it, as a value of its own (for
// building a result by hand: MonitorOutput::evaluations.push_back).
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

// One evaluation as a MonitorOutput holds it: a view of its synchronised step and of its outputs, valid
// while the MonitorOutput lives and is not changed.
template <class Y>
struct SyncStepRef {
  const Step<double>& sync_step;
  std::span<const Step<Y>> outputs;

  // The same text as SyncStepResult's.
  std::string to_debug_string() const;
};

// The evaluations of one monitor call, in evaluation order, stored compactly: the synchronised steps in
// one array, every output of the call in another, and where each evaluation's outputs end. A call of one
// or two evaluations with a few outputs fits inside the object; a larger one takes one heap block per
// array. Reads like a list of SyncStepResult: size, indexing, iteration, front and back give SyncStepRef
// views.
template <class Y>
class EvaluationList {
 public:
  using value_type = SyncStepRef<Y>;

  class const_iterator {
   public:
    // Dereferencing makes a view, so the iterator is a forward one for ranges and an input one before.
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = SyncStepRef<Y>;
    using difference_type = std::ptrdiff_t;
    using reference = SyncStepRef<Y>;

    const_iterator() = default;
    const_iterator(const EvaluationList* list, std::size_t i) : list_(list), i_(i) {}
    SyncStepRef<Y> operator*() const { return (*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator c = *this;
      ++i_;
      return c;
    }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

   private:
    const EvaluationList* list_ = nullptr;
    std::size_t i_ = 0;
  };

  std::size_t size() const noexcept { return steps_.size(); }
  bool empty() const noexcept { return steps_.empty(); }
  SyncStepRef<Y> operator[](std::size_t i) const noexcept {
    const std::size_t first = i == 0 ? 0 : ends_[i - 1];
    return {steps_[i], std::span<const Step<Y>>(outputs_.data() + first, ends_[i] - first)};
  }
  SyncStepRef<Y> front() const noexcept { return (*this)[0]; }
  SyncStepRef<Y> back() const noexcept { return (*this)[size() - 1]; }
  const_iterator begin() const noexcept { return {this, 0}; }
  const_iterator end() const noexcept { return {this, size()}; }

  // Every output of every evaluation, in evaluation order.
  std::span<const Step<Y>> all_outputs() const noexcept { return {outputs_.data(), outputs_.size()}; }

  void clear() noexcept {
    steps_.clear();
    ends_.clear();
    outputs_.clear();
  }
  // Room for `evaluations` evaluations with `outputs` outputs in all.
  void reserve(std::size_t evaluations, std::size_t outputs) {
    steps_.reserve(evaluations);
    ends_.reserve(evaluations);
    outputs_.reserve(outputs);
  }
  // The bytes held on the heap.
  std::size_t heap_bytes() const noexcept { return steps_.heap_bytes() + ends_.heap_bytes() + outputs_.heap_bytes(); }
  // The bytes its evaluations and outputs take.
  std::size_t used_bytes() const noexcept {
    return steps_.size() * sizeof(Step<double>) + ends_.size() * sizeof(std::size_t) +
           outputs_.size() * sizeof(Step<Y>);
  }
  void push_back(const SyncStepResult<Y>& e) { append(e.sync_step, e.outputs.data(), e.outputs.size()); }
  // Appends one evaluation: its synchronised step and the root's outputs for it.
  void append(const Step<double>& sync_step, const Step<Y>* outputs, std::size_t count) {
    outputs_.append(outputs, count);
    ends_.push_back(outputs_.size());
    steps_.push_back(sync_step);
  }
  // Replaces the contents by a copy of `other`'s, each array in one allocation of its exact size at most.
  void assign(const EvaluationList& other) {
    steps_.assign(other.steps_.data(), other.steps_.size());
    ends_.assign(other.ends_.data(), other.ends_.size());
    outputs_.assign(other.outputs_.data(), other.outputs_.size());
  }

 private:
  SmallVector<Step<double>, 2> steps_;
  SmallVector<std::size_t, 2> ends_;  // ends_[i]: one past the last output of evaluation i
  SmallVector<Step<Y>, 4> outputs_;
};

// The result of one process_step or update_batch call.
template <class Y>
struct MonitorOutput {
  Name input_signal;
  Duration input_timestamp;
  double input_value = 0.0;
  EvaluationList<Y> evaluations;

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
  // The same into `result`, whose previous contents are replaced: a caller that already holds a result
  // object (the Python layer) saves moving one. Once the monitor is warm this allocates nothing unless
  // the call's outputs outgrow the room inside the result. When the call fails, `result` still holds the
  // evaluations made before the error (queued steps drained ahead of the failing one).
  void process_step(const Step<double>& step, MonitorOutput<Y>& result);
  // All steps of the batch in stable timestamp order, as process_step would take them one by one.
  // Throws "update_batch requires at least one step" for an empty batch. An error while a step is run
  // abandons the batch as it abandons process_step; the later steps are not run.
  MonitorOutput<Y> update_batch(const StepBatch& steps);
  // The same for a batch already collected into one list (every step of the map's entries, an entry's
  // list in order), into `result`. Input in timestamp order, or a few lists in timestamp order each (one
  // per signal), is merged as it is run, not sorted.
  // When a step fails, `result` still receives what the batch completed before the error propagates:
  // every evaluation made before it, with the failing step as the input fields (the batch's first step
  // in timestamp order if the error came before any step ran).
  void update_batch(std::span<const Step<double>> collected, MonitorOutput<Y>& result);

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
  StlMonitor(Synchronizer synchronizer, OperatorPtr<Y> root, std::string specification, Variables variables,
             Algorithm algorithm, Semantics semantics);

  // Passes one input step through the synchroniser and evaluates every step it releases, appending the
  // evaluations to `sink`.
  template <class Sink>
  void run(const Step<double>& step, Sink& sink);
  // Evaluates the queued steps front to back.
  template <class Sink>
  void drain(Sink& sink);
  template <class Sink>
  void evaluate(const Step<double>& step, Sink& sink);
  // The batch's steps as ascending runs (timestamps never decreasing within one), in collected order.
  using StepRun = std::span<const Step<double>>;
  // Runs the steps of batch_->runs in stable timestamp order into `sink`, `current` pointing to the step
  // being run.
  void run_in_time_order(EvaluationList<Y>& sink, const Step<double>*& current);
  // Runs the batch of `steps` input steps in batch_->runs straight into `result`. On an error `result`
  // keeps the evaluations completed and describes the step being run (the first in timestamp order when
  // none was), and the error goes on.
  void run_batch_into(std::size_t steps, MonitorOutput<Y>& result);

  Synchronizer synchronizer_;
  OperatorPtr<Y> root_;
  // The tree's text, made from the formula without recursion: printing the tree itself takes a stack frame
  // per level, and the text never changes.
  std::string specification_;
  Variables variables_;
  Algorithm algorithm_;
  Semantics semantics_;
  // Reused on every step, so that a warm monitor allocates nothing per step.
  std::vector<Step<Y>> outputs_;
  // The buffers batches reuse, made by the first batch: on the heap, so that a monitor stays small (it is
  // moved through several frames while it is built).
  struct BatchBuffers {
    std::vector<StepRun> runs;
    std::vector<const Step<double>*> order;
    std::vector<const Step<double>*> merge_buffer;
    // What the last small batch took in and made: the room the next one reserves in its result.
    std::size_t last_steps = 0;
    std::size_t last_evaluations = 0;
    std::size_t last_outputs = 0;
  };
  BatchBuffers& batch_buffers();
  std::unique_ptr<BatchBuffers> batch_;
};

}  // namespace tavrel
