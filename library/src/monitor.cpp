#include <tavrel/monitor.hpp>

#include <algorithm>
#include <array>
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

  // The signals the tree reads; the synchroniser leaves every other one unsynchronised.
  const SignalSet read = formula->get_signal_identifiers();
  const SynchronizationStrategy strategy = read.size() > 1 ? synchronization_strategy_ : SynchronizationStrategy::None;
  result.monitor = StlMonitor<Y>(Synchronizer(strategy, read), std::move(root), std::move(specification), variables,
                                 algorithm_, semantics_);
  return result;
}

// ---------------------------------------------------------------------------------------------------------
// Running

template <class Y>
StlMonitor<Y>::StlMonitor(Synchronizer synchronizer, OperatorPtr<Y> root, std::string specification,
                          Variables variables, Algorithm algorithm, Semantics semantics)
    : synchronizer_(std::move(synchronizer)),
      root_(std::move(root)),
      specification_(std::move(specification)),
      variables_(std::move(variables)),
      algorithm_(algorithm),
      semantics_(semantics) {}

namespace {

bool earlier(const Step<double>* a, const Step<double>* b) { return a->timestamp < b->timestamp; }

// One past the ascending (non-decreasing) run of `order` that starts at `i`.
std::size_t run_end(const std::vector<const Step<double>*>& order, std::size_t i) {
  for (++i; i < order.size() && !earlier(order[i], order[i - 1]); ++i) {
  }
  return i;
}

// Orders the steps stably by timestamp: each pass merges neighbouring ascending runs pairwise, the left
// one first on equal timestamps, so the order is that of a stable sort and input already in order costs
// one scan. `buffer` is scratch.
void stable_order_by_time(std::vector<const Step<double>*>& order, std::vector<const Step<double>*>& buffer) {
  const std::size_t n = order.size();
  while (run_end(order, 0) < n) {
    buffer.resize(n);
    for (std::size_t a = 0; a < n;) {
      const std::size_t m = run_end(order, a);
      const std::size_t b = m < n ? run_end(order, m) : n;
      std::merge(order.begin() + static_cast<std::ptrdiff_t>(a), order.begin() + static_cast<std::ptrdiff_t>(m),
                 order.begin() + static_cast<std::ptrdiff_t>(m), order.begin() + static_cast<std::ptrdiff_t>(b),
                 buffer.begin() + static_cast<std::ptrdiff_t>(a), earlier);
      a = b;
    }
    order.swap(buffer);
  }
}

}  // namespace

template <class Y>
template <class Sink>
void StlMonitor<Y>::evaluate(const Step<double>& step, Sink& sink) {
  outputs_.clear();
  root_->update(step, outputs_);
  sink.append(step, outputs_.data(), outputs_.size());
}

template <class Y>
template <class Sink>
void StlMonitor<Y>::drain(Sink& sink) {
  while (synchronizer_.has_pending()) {
    // Taken off the queue before the update: a failing step is lost, the ones behind it wait.
    const Step<double> step = synchronizer_.pop_front();
    evaluate(step, sink);
  }
}

template <class Y>
template <class Sink>
void StlMonitor<Y>::run(const Step<double>& step, Sink& sink) {
  // Most steps need nothing synthesised before them and go straight to the tree; the others wait in the
  // queue behind the steps made for them.
  if (synchronizer_.admit(step)) evaluate(step, sink);
  else drain(sink);
}

namespace {

// A result's input fields: the step a call took in (a batch: its last, or the one it stopped at).
template <class Y>
void describe_input(MonitorOutput<Y>& result, const Step<double>& step) {
  result.input_signal = step.signal;
  result.input_timestamp = step.timestamp;
  result.input_value = step.value;
}

}  // namespace

// Flattened: the per-sample path, a few small steps around the root's update.
template <class Y>
[[gnu::flatten]] void StlMonitor<Y>::process_step(const Step<double>& step, MonitorOutput<Y>& result) {
  describe_input(result, step);
  result.evaluations.clear();
  run(step, result.evaluations);
}

template <class Y>
MonitorOutput<Y> StlMonitor<Y>::process_step(const Step<double>& step) {
  MonitorOutput<Y> result;
  process_step(step, result);
  return result;
}

template <class Y>
typename StlMonitor<Y>::BatchBuffers& StlMonitor<Y>::batch_buffers() {
  if (!batch_) batch_ = std::make_unique<BatchBuffers>();
  return *batch_;
}

namespace {

// Appends the ascending runs of `steps` (timestamps never decreasing within one) to `runs`, in order.
void add_ascending_runs(std::span<const Step<double>> steps, std::vector<std::span<const Step<double>>>& runs) {
  std::size_t begin = 0;
  for (std::size_t i = 1; i < steps.size(); ++i) {
    if (steps[i].timestamp < steps[i - 1].timestamp) {
      runs.push_back(steps.subspan(begin, i - begin));
      begin = i;
    }
  }
  if (begin < steps.size()) runs.push_back(steps.subspan(begin));
}

// The first of the runs' steps in stable timestamp order: the earliest first step, the earlier run's on
// equal timestamps.
const Step<double>& first_in_time_order(const std::vector<std::span<const Step<double>>>& runs) {
  const Step<double>* first = &runs.front().front();
  for (const auto& r : runs) {
    if (r.front().timestamp < first->timestamp) first = &r.front();
  }
  return *first;
}

}  // namespace

template <class Y>
void StlMonitor<Y>::run_in_time_order(EvaluationList<Y>& sink, const Step<double>*& current) {
  BatchBuffers& buffers = *batch_;
  // A batch of a few runs (a list per signal, mostly) is merged as it is run: the earliest next step of
  // the runs goes first, the earlier run's on equal timestamps, which is the order of a stable sort.
  constexpr std::size_t kMergedRuns = 8;
  const std::size_t count = buffers.runs.size();
  if (count <= kMergedRuns) {
    std::array<const Step<double>*, kMergedRuns> next{}, end{};
    for (std::size_t r = 0; r < count; ++r) {
      next[r] = buffers.runs[r].data();
      end[r] = next[r] + buffers.runs[r].size();
    }
    for (;;) {
      const Step<double>* earliest = nullptr;
      std::size_t from = 0;
      for (std::size_t r = 0; r < count; ++r) {
        if (next[r] != end[r] && (earliest == nullptr || next[r]->timestamp < earliest->timestamp)) {
          earliest = next[r];
          from = r;
        }
      }
      if (earliest == nullptr) return;
      ++next[from];
      current = earliest;
      run(*current, sink);
    }
  }
  std::vector<const Step<double>*>& order = buffers.order;
  order.clear();
  for (const StepRun& r : buffers.runs)
    for (const Step<double>& s : r) order.push_back(&s);
  stable_order_by_time(order, buffers.merge_buffer);
  for (const Step<double>* s : order) {
    current = s;
    run(*s, sink);
  }
}

template <class Y>
void StlMonitor<Y>::run_batch_into(std::size_t steps, MonitorOutput<Y>& result) {
  // A small batch reserves the room the last small one needed per step, so that a stream of them takes
  // each result array in one block (or a block a released result left); a large one starts at one
  // evaluation and one output per step and grows by doubling.
  constexpr std::size_t kSmallBatch = 4096;
  BatchBuffers& buffers = *batch_;
  const bool small = steps <= kSmallBatch;
  // Whole ones per step, at least one, but not past twice what the last one made and one per step: a
  // short batch that made many at once (a long window closing) does not size a longer one in proportion.
  const auto room = [&](std::size_t made) {
    if (!small || buffers.last_steps == 0) return steps;
    const std::size_t per_step = std::max<std::size_t>(1, (made + buffers.last_steps - 1) / buffers.last_steps);
    return std::min(steps * per_step, 2 * made + steps);
  };
  EvaluationList<Y>& sink = result.evaluations;
  // The step being run, and the last one once all have run.
  const Step<double>* current = nullptr;
  try {
    sink.clear();
    sink.reserve(room(buffers.last_evaluations), room(buffers.last_outputs));
    run_in_time_order(sink, current);
  } catch (...) {
    // The evaluations completed before the error are verdicts the tree will not give again: they stay in
    // the result, whose input fields describe the step the batch stopped at.
    describe_input(result, current != nullptr ? *current : first_in_time_order(buffers.runs));
    buffers.runs.clear();
    throw;
  }
  buffers.runs.clear();
  describe_input(result, *current);
  if (small) {
    buffers.last_steps = steps;
    buffers.last_evaluations = sink.size();
    buffers.last_outputs = sink.all_outputs().size();
  }
  // A batch sparser than the one before keeps no more than twice the room it needs and a step each.
  if (sink.heap_bytes() > 2 * sink.used_bytes() + steps * sizeof(Step<Y>)) {
    EvaluationList<Y> exact;
    exact.assign(sink);
    sink = std::move(exact);
  }
}

template <class Y>
void StlMonitor<Y>::update_batch(std::span<const Step<double>> collected, MonitorOutput<Y>& result) {
  if (collected.empty()) throw InternalError("update_batch requires at least one step");
  BatchBuffers& buffers = batch_buffers();
  buffers.runs.clear();
  add_ascending_runs(collected, buffers.runs);
  run_batch_into(collected.size(), result);
}

template <class Y>
MonitorOutput<Y> StlMonitor<Y>::update_batch(const StepBatch& steps) {
  std::size_t total = 0;
  for (const auto& entry : steps) total += entry.second.size();
  if (total == 0) throw InternalError("update_batch requires at least one step");
  BatchBuffers& buffers = batch_buffers();
  buffers.runs.clear();
  for (const auto& entry : steps) add_ascending_runs(entry.second, buffers.runs);
  MonitorOutput<Y> result;
  run_batch_into(total, result);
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
  const std::span<const Step<Y>> outputs = evaluations.all_outputs();
  all.reserve(outputs.size());
  bool ascending = true;
  for (const Step<Y>& o : outputs) {
    ascending = ascending && (all.empty() || !(o.timestamp < all.back().timestamp));
    all.push_back(Step<Y>{input_signal, o.value, o.timestamp});
  }
  if (!ascending) {
    std::stable_sort(all.begin(), all.end(),
                     [](const Step<Y>& a, const Step<Y>& b) { return a.timestamp < b.timestamp; });
  }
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
  const std::string list = debug_list(evaluations, [](const SyncStepRef<Y>& e) { return e.to_debug_string(); });
  return "MonitorOutput { input_signal: " + quote_name(input_signal.view()) +
         ", input_timestamp: " + duration_to_string(input_timestamp) +
         ", input_value: " + number_to_debug_string(input_value) + ", evaluations: " + list + " }";
}

namespace {

template <class Y>
std::string sync_step_text(const Step<double>& sync_step, std::span<const Step<Y>> outputs) {
  const std::string list = debug_list(outputs, [](const Step<Y>& o) { return tavrel::to_debug_string(o); });
  return "SyncStepResult { sync_step: " + tavrel::to_debug_string(sync_step) + ", outputs: " + list + " }";
}

}  // namespace

template <class Y>
std::string SyncStepResult<Y>::to_debug_string() const {
  return sync_step_text<Y>(sync_step, outputs);
}

template <class Y>
std::string SyncStepRef<Y>::to_debug_string() const {
  return sync_step_text<Y>(sync_step, outputs);
}

#define TAVREL_INSTANTIATE_MONITOR(Y)                                                                    \
  template struct SyncStepResult<Y>;                                                                     \
  template struct SyncStepRef<Y>;                                                                        \
  template struct MonitorOutput<Y>;                                                                      \
  template class StlMonitorBuilder<Y>;                                                                   \
  template class StlMonitor<Y>;                                                                          \
  template OperatorPtr<Y> build_incremental_operator<Y>(const FormulaDefinition&, Semantics, const Variables&);

TAVREL_INSTANTIATE_MONITOR(bool)
TAVREL_INSTANTIATE_MONITOR(double)
TAVREL_INSTANTIATE_MONITOR(RobustnessInterval)

#undef TAVREL_INSTANTIATE_MONITOR

}  // namespace tavrel
