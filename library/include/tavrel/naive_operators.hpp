// The naive evaluator: recomputes robustness from a buffer of recent samples instead of keeping
// incremental operator state. A reference for the incremental operators, not a fast path.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <tavrel/core.hpp>
#include <tavrel/formula_definition.hpp>
#include <tavrel/ring_buffer.hpp>

namespace tavrel {

// The formula as a plain owned tree, one variant per construct. There is no variable comparison: the
// naive evaluator cannot read the variables table. Implication stays itself (it is not rewritten).
class StlOperator {
 public:
  using Ptr = std::unique_ptr<StlOperator>;

  struct Not { Ptr child; };
  struct And { Ptr left, right; };
  struct Or { Ptr left, right; };
  struct Globally { TimeInterval interval; Ptr child; };
  struct Eventually { TimeInterval interval; Ptr child; };
  struct Until { Ptr left; TimeInterval interval; Ptr right; };
  struct Implies { Ptr left, right; };
  struct True {};
  struct False {};
  struct GreaterThan { Name signal; double threshold; };
  struct LessThan { Name signal; double threshold; };

  using Node = std::variant<Not, And, Or, Globally, Eventually, Until, Implies, True, False, GreaterThan, LessThan>;

  template <class V>
    requires(!std::is_same_v<std::decay_t<V>, StlOperator>)
  explicit StlOperator(V&& v) : node(std::forward<V>(v)) {}
  template <class V>
  static Ptr make(V&& v) { return std::make_unique<StlOperator>(std::forward<V>(v)); }

  StlOperator(StlOperator&&) = default;
  StlOperator& operator=(StlOperator&&) = default;
  StlOperator(const StlOperator&) = delete;
  StlOperator& operator=(const StlOperator&) = delete;
  // Takes the tree apart without recursion: deep trees would otherwise need a stack frame chain per level.
  ~StlOperator();

  StlOperator clone() const;
  std::string to_string() const;
  // The temporal depth: interval ends summed along the deepest path. Throws "overflow when adding
  // durations".
  Duration get_max_lookahead() const;
  // Inserts the signal of every comparison leaf, left subtree before right.
  void collect_signals(SignalSet& set) const;

  // The verdict at time t over the buffered samples, or nothing when the buffer cannot decide it (a
  // comparison finds no sample of its signal at exactly that time, or a window reaches past the newest
  // sample). Reads the buffer only.
  template <class Y>
  std::optional<Step<Y>> robustness_naive(const RingBuffer<double>& buffer, Duration t) const;
  // The same, with the time through which every signal has arrived in place of the back step's: with
  // several signals the back step says nothing about the others (none: a signal has not started).
  template <class Y>
  std::optional<Step<Y>> robustness_naive(const RingBuffer<double>& buffer, Duration t,
                                          std::optional<Duration> complete_through) const;

  Node node;
};

// Converts a formula tree; throws "Variable predicates are not supported in the naive algorithm. Use
// Algorithm::Incremental instead." for a comparison against a variable anywhere in it.
StlOperator build_naive_formula(FormulaDefinition definition);

// The naive root: the tree, every recent input step in arrival order, and the time of the last verdict.
// Each input step makes due the single time point (its timestamp minus the depth); an undecided time is
// retried only by a later step with that same timestamp.
template <class Y>
class StlFormula final : public StlOperatorAndSignalIdentifier<Y> {
 public:
  explicit StlFormula(StlOperator formula);

  OperatorPtr<Y> clone() const override;
  std::string to_string() const override { return formula_.to_string(); }
  SignalSet get_signal_identifiers() override;
  void update(const Step<double>& step, std::vector<Step<Y>>& out) override;
  Duration get_max_lookahead() const override { return formula_.get_max_lookahead(); }

  const RingBuffer<double>& buffer() const noexcept { return buffer_; }
  const std::optional<Duration>& last_eval_time() const noexcept { return last_eval_time_; }
  const StlOperator& formula() const noexcept { return formula_; }

 private:
  // Drops the steps no later evaluation can reach. Each signal's next step comes after its latest one and
  // evaluates its own timestamp minus the depth, so steps before the earliest latest timestamp of the
  // signals the formula reads, minus the depth, are never read again. (Measured from the back step alone,
  // a lagging signal's next evaluation would find the samples of its window gone.)
  void prune(Duration depth);
  // The time through which every signal the formula reads has arrived; the back step's time for a formula
  // of constants.
  std::optional<Duration> complete_through() const;

  RingBuffer<double> buffer_;
  std::optional<Duration> last_eval_time_;
  StlOperator formula_;
  // The latest timestamp of each signal the formula reads, once it has been seen.
  std::vector<std::pair<Name, std::optional<Duration>>> latest_;
};

// The root the monitor builder installs for the naive algorithm: an StlFormula over the naive operator
// tree of `formula`, with an empty sample buffer. Throws InternalError for variable comparisons.
template <class Y>
OperatorPtr<Y> make_naive_root(const FormulaDefinition& formula);

}  // namespace tavrel
