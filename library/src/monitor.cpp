#include <tavrel/monitor.hpp>

#include <algorithm>
#include <type_traits>
#include <utility>

#include <tavrel/naive_operators.hpp>
#include <tavrel/operators/atomic_operators.hpp>
#include <tavrel/operators/binary_operators.hpp>
#include <tavrel/operators/not_operator.hpp>
#include <tavrel/operators/unary_temporal_operators.hpp>
#include <tavrel/operators/until_operator.hpp>

namespace tavrel {

std::string to_debug_string(Semantics s) {
  switch (s) {
    case Semantics::RobustnessInterval: return "RobustnessInterval";
    case Semantics::DelayedQuantitative: return "DelayedQuantitative";
    case Semantics::DelayedQualitative: return "DelayedQualitative";
    case Semantics::EagerQualitative: return "EagerQualitative";
  }
  return {};
}

std::string to_debug_string(Algorithm a) {
  switch (a) {
    case Algorithm::Naive: return "Naive";
    case Algorithm::Incremental: return "Incremental";
  }
  return {};
}

EvaluationVariant evaluation_variant(Semantics s) noexcept {
  switch (s) {
    case Semantics::EagerQualitative: return EvaluationVariant::Eager;
    case Semantics::RobustnessInterval: return EvaluationVariant::Rosi;
    case Semantics::DelayedQuantitative:
    case Semantics::DelayedQualitative: break;
  }
  return EvaluationVariant::Delayed;
}

namespace {

// The depth of the operator tree a formula becomes: its nesting depth, plus one for the Not on the left
// side of every implication.
std::size_t operator_depth(const FormulaDefinition& formula) {
  std::size_t deepest = 0;
  std::vector<std::pair<const FormulaDefinition*, std::size_t>> todo{{&formula, 1}};
  while (!todo.empty()) {
    const auto [node, depth] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, depth);
    const FormulaChildren children = children_of(*node);
    const bool implies = std::holds_alternative<ImpliesF>(node->node);
    if (children.first) todo.emplace_back(children.first, depth + (implies ? 2 : 1));
    if (children.second) todo.emplace_back(children.second, depth + 1);
  }
  return deepest;
}

// The text the incremental tree prints: the formula's own text with every implication l → r written as
// the disjunction the builder makes of it, (¬(l)) v (r).
std::string incremental_text(const FormulaDefinition& formula) {
  FormulaPtr copy = formula.clone();
  std::vector<FormulaDefinition*> todo{copy.get()};
  while (!todo.empty()) {
    FormulaDefinition* node = todo.back();
    todo.pop_back();
    if (auto* implication = std::get_if<ImpliesF>(&node->node)) {
      FormulaPtr left = std::move(implication->left);
      FormulaPtr right = std::move(implication->right);
      node->node = OrF{FormulaDefinition::make(NotF{std::move(left)}), std::move(right)};
    }
    std::visit(
        [&todo](auto& n) {
          if constexpr (requires { n.left; }) {
            todo.push_back(n.left.get());
            todo.push_back(n.right.get());
          } else if constexpr (requires { n.child; }) {
            todo.push_back(n.child.get());
          }
        },
        node->node);
  }
  return copy->to_string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Building

template <class Y>
OperatorPtr<Y> build_incremental_operator(const FormulaDefinition& formula, Semantics semantics,
                                          const Variables& variables) {
  const EvaluationVariant variant = evaluation_variant(semantics);
  // Post-order walk: a node is assembled once its operands (left before right) are on `built`.
  struct Pending {
    const FormulaDefinition* node;
    bool operands_built;
  };
  std::vector<Pending> todo{{&formula, false}};
  std::vector<OperatorPtr<Y>> built;
  while (!todo.empty()) {
    const Pending current = todo.back();
    todo.pop_back();
    if (!current.operands_built) {
      const FormulaChildren children = children_of(*current.node);
      todo.push_back({current.node, true});
      if (children.second) todo.push_back({children.second, false});
      if (children.first) todo.push_back({children.first, false});
      continue;
    }
    auto take = [&built]() {
      OperatorPtr<Y> op = std::move(built.back());
      built.pop_back();
      return op;
    };
    OperatorPtr<Y> op = std::visit(
        [&](const auto& n) -> OperatorPtr<Y> {
          using N = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<N, GreaterThanF>) {
            return std::make_unique<Atomic<Y>>(Atomic<Y>::greater_than(n.signal, n.value));
          } else if constexpr (std::is_same_v<N, LessThanF>) {
            return std::make_unique<Atomic<Y>>(Atomic<Y>::less_than(n.signal, n.value));
          } else if constexpr (std::is_same_v<N, GreaterThanVarF>) {
            return std::make_unique<Atomic<Y>>(Atomic<Y>::greater_than_var(n.signal, n.variable, variables));
          } else if constexpr (std::is_same_v<N, LessThanVarF>) {
            return std::make_unique<Atomic<Y>>(Atomic<Y>::less_than_var(n.signal, n.variable, variables));
          } else if constexpr (std::is_same_v<N, TrueF>) {
            return std::make_unique<Atomic<Y>>(Atomic<Y>::true_());
          } else if constexpr (std::is_same_v<N, FalseF>) {
            return std::make_unique<Atomic<Y>>(Atomic<Y>::false_());
          } else if constexpr (std::is_same_v<N, NotF>) {
            return std::make_unique<Not<Y>>(take());
          } else if constexpr (std::is_same_v<N, AndF> || std::is_same_v<N, OrF> ||
                               std::is_same_v<N, ImpliesF>) {
            OperatorPtr<Y> right = take();
            OperatorPtr<Y> left = take();
            if constexpr (std::is_same_v<N, AndF>) return make_and<Y>(variant, std::move(left), std::move(right));
            else if constexpr (std::is_same_v<N, OrF>) return make_or<Y>(variant, std::move(left), std::move(right));
            else return make_or<Y>(variant, std::make_unique<Not<Y>>(std::move(left)), std::move(right));
          } else if constexpr (std::is_same_v<N, EventuallyF>) {
            return make_eventually<Y>(variant, n.interval, take());
          } else if constexpr (std::is_same_v<N, GloballyF>) {
            return make_globally<Y>(variant, n.interval, take());
          } else {
            static_assert(std::is_same_v<N, UntilF>);
            OperatorPtr<Y> right = take();
            OperatorPtr<Y> left = take();
            return make_until<Y>(variant, n.interval, std::move(left), std::move(right));
          }
        },
        current.node->node);
    built.push_back(std::move(op));
  }
  return std::move(built.back());
}

template <class Y>
BuildResult<Y> StlMonitorBuilder<Y>::build() {
  // The builder is consumed: its formula and its own handle on the table go, whatever the outcome.
  const FormulaPtr formula = std::move(formula_);
  const Variables variables = std::exchange(variables_, Variables());

  BuildResult<Y> result;
  if (!formula) {
    result.error = "Formula definition is required";
    return result;
  }
  if (algorithm_ == Algorithm::Naive &&
      (semantics_ == Semantics::RobustnessInterval || semantics_ == Semantics::EagerQualitative)) {
    result.error = "Naive algorithm does not support RoSI/Eaver evaluation";
    return result;
  }
  if (operator_depth(*formula) > MAX_FORMULA_NESTING_DEPTH) {
    result.error = "Formula nesting depth exceeds the limit of " + std::to_string(MAX_FORMULA_NESTING_DEPTH);
    return result;
  }

  OperatorPtr<Y> root;
  std::string specification;
  if (algorithm_ == Algorithm::Incremental) {
    root = build_incremental_operator<Y>(*formula, semantics_, variables);
    // Fills the routing sets of every And, Or and Until node.
    (void)root->get_signal_identifiers();
    specification = incremental_text(*formula);
  } else {
    root = make_naive_root<Y>(*formula);
    specification = formula->to_string();
  }

  const SynchronizationStrategy strategy =
      formula->get_signal_identifiers().size() > 1 ? synchronization_strategy_ : SynchronizationStrategy::None;
  result.monitor =
      StlMonitor<Y>(strategy, std::move(root), std::move(specification), variables, algorithm_, semantics_);
  return result;
}

// ---------------------------------------------------------------------------------------------------------
// Running

template <class Y>
StlMonitor<Y>::StlMonitor(SynchronizationStrategy strategy, OperatorPtr<Y> root, std::string specification,
                          Variables variables, Algorithm algorithm, Semantics semantics)
    : synchronizer_(strategy),
      root_(std::move(root)),
      specification_(std::move(specification)),
      variables_(std::move(variables)),
      algorithm_(algorithm),
      semantics_(semantics) {}

template <class Y>
void StlMonitor<Y>::drain(std::vector<SyncStepResult<Y>>& evaluations) {
  while (synchronizer_.has_pending()) {
    // Taken off the queue before the update: a failing step is lost, the ones behind it wait.
    const Step<double> step = synchronizer_.pop_front();
    std::vector<Step<Y>> outputs;
    root_->update(step, outputs);
    evaluations.push_back(SyncStepResult<Y>{step, std::move(outputs)});
  }
}

template <class Y>
MonitorOutput<Y> StlMonitor<Y>::process_step(const Step<double>& step) {
  MonitorOutput<Y> result;
  result.input_signal = step.signal;
  result.input_timestamp = step.timestamp;
  result.input_value = step.value;
  synchronizer_.evaluate(step);
  drain(result.evaluations);
  return result;
}

template <class Y>
MonitorOutput<Y> StlMonitor<Y>::update_batch(const StepBatch& steps) {
  std::size_t total = 0;
  for (const auto& entry : steps) total += entry.second.size();
  if (total == 0) throw InternalError("update_batch requires at least one step");

  std::vector<const Step<double>*> order;
  order.reserve(total);
  for (const auto& entry : steps)
    for (const Step<double>& s : entry.second) order.push_back(&s);
  std::stable_sort(order.begin(), order.end(),
                   [](const Step<double>* a, const Step<double>* b) { return a->timestamp < b->timestamp; });

  MonitorOutput<Y> result;
  const Step<double>& last = *order.back();
  result.input_signal = last.signal;
  result.input_timestamp = last.timestamp;
  result.input_value = last.value;
  for (const Step<double>* s : order) {
    synchronizer_.evaluate(*s);
    drain(result.evaluations);
  }
  return result;
}

template <class Y>
SignalSet StlMonitor<Y>::get_signal_identifiers() {
  return root_->get_signal_identifiers();
}

template <class Y>
Duration StlMonitor<Y>::get_temporal_depth() const {
  return root_->get_max_lookahead();
}

template <class Y>
std::string StlMonitor<Y>::to_string() const {
  std::string out = "STL Monitor Configuration:\n";
  out += "  Specification: " + specification_ + "\n";
  out += "  Algorithm: " + to_debug_string(algorithm_) + "\n";
  out += "  Semantics: " + to_debug_string(semantics_) + "\n";
  out += "  Synchronization: " + to_debug_string(synchronizer_.strategy()) + "\n";
  out += "  Temporal Depth: " + duration_to_string(root_->get_max_lookahead()) + "\n";
  if (!variables_.is_empty()) {
    out += "  Variables:\n";
    for (const auto& [name, value] : variables_.iter())
      out += "    $" + name.str() + " = " + number_to_string(value) + "\n";
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// Results

template <class Y>
std::vector<Step<Y>> MonitorOutput<Y>::verdicts() const {
  std::vector<Step<Y>> all;
  for (const SyncStepResult<Y>& e : evaluations)
    for (const Step<Y>& o : e.outputs) all.push_back(Step<Y>{input_signal, o.value, o.timestamp});
  std::stable_sort(all.begin(), all.end(),
                   [](const Step<Y>& a, const Step<Y>& b) { return a.timestamp < b.timestamp; });
  // Of the outputs for one time, the last one produced wins.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i + 1 < all.size() && all[i + 1].timestamp == all[i].timestamp) continue;
    all[kept++] = all[i];
  }
  all.resize(kept);
  return all;
}

template <class Y>
std::string MonitorOutput<Y>::to_string() const {
  const std::vector<Step<Y>> list = verdicts();
  if (list.empty()) return "No verdicts available";
  std::string out;
  for (const Step<Y>& v : list) {
    if (!out.empty()) out += "\n";
    out += "t=" + duration_to_string(v.timestamp) + ": " + tavrel::to_debug_string(v.value);
  }
  return out;
}

template <class Y>
std::string MonitorOutput<Y>::to_debug_string() const {
  return "MonitorOutput { input_signal: " + quote_name(input_signal.view()) +
         ", input_timestamp: " + duration_to_string(input_timestamp) +
         ", input_value: " + number_to_debug_string(input_value) +
         ", evaluations: " + tavrel::to_debug_string(evaluations) + " }";
}

template <class Y>
std::string SyncStepResult<Y>::to_debug_string() const {
  return "SyncStepResult { sync_step: " + tavrel::to_debug_string(sync_step) +
         ", outputs: " + tavrel::to_debug_string(outputs) + " }";
}

#define TAVREL_INSTANTIATE_MONITOR(Y)                                                                    \
  template struct SyncStepResult<Y>;                                                                     \
  template struct MonitorOutput<Y>;                                                                      \
  template class StlMonitorBuilder<Y>;                                                                   \
  template class StlMonitor<Y>;                                                                          \
  template OperatorPtr<Y> build_incremental_operator<Y>(const FormulaDefinition&, Semantics, const Variables&);

TAVREL_INSTANTIATE_MONITOR(bool)
TAVREL_INSTANTIATE_MONITOR(double)
TAVREL_INSTANTIATE_MONITOR(RobustnessInterval)

#undef TAVREL_INSTANTIATE_MONITOR

}  // namespace tavrel
