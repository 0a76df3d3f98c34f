/*
 * Turns a formula definition into a tree of StlOperator nodes and evaluates it by brute force over
 * a buffer of recent samples. convert builds the tree and rejects variable comparisons, copy
 * deep-copies it for clone, and write prints it. evaluate recomputes a verdict at one time point
 * by choosing a function per node kind and rescanning the buffer for every window. StlFormula is
 * the streaming wrapper: update buffers each step and records each signal's latest timestamp in
 * latest_. It then evaluates the time point one lookahead depth behind the newest step, if every
 * window it needs is covered, and prunes old samples.
 */
#include <tavrel/naive_operators.hpp>
#include <tavrel/overloaded.hpp>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavrel {

namespace {

using Op = StlOperator;

// Children before the node that holds them, left before right. Recursion is bounded by the builder's
// nesting limit; the frames hold only pointers.
Op::Ptr convert(FormulaDefinition& f);

// Thrown from convert for GreaterThanVarF and LessThanVarF, so building over a definition with a
// variable comparison anywhere fails as a whole with InternalError and yields no partial tree.
[[noreturn]] void throw_variable_predicate() {
  throw InternalError(
      "Variable predicates are not supported in the naive algorithm. Use Algorithm::Incremental instead.");
}

// Shared by And, Or and Implies: Target is built from the two converted operands in left, right
// order.
template <class Target>
Op::Ptr convert_binary(FormulaDefinition& left, FormulaDefinition& right) {
  Op::Ptr l = convert(left);
  Op::Ptr r = convert(right);
  return Op::make(Target{std::move(l), std::move(r)});
}

// Shared by Eventually and Globally; N is the definition node, whose interval is copied unchanged
// into the operator.
template <class Target, class N>
Op::Ptr convert_window(N& n) {
  Op::Ptr c = convert(*n.child);
  return Op::make(Target{n.interval, std::move(c)});
}

Op::Ptr convert_not(FormulaDefinition& child) {
  Op::Ptr c = convert(child);
  return Op::make(Op::Not{std::move(c)});
}

// Until keeps its interval between the two operands, so it needs its own constructor call instead
// of convert_binary.
Op::Ptr convert_until(UntilF& n) {
  Op::Ptr l = convert(*n.left);
  Op::Ptr r = convert(*n.right);
  return Op::make(Op::Until{std::move(l), n.interval, std::move(r)});
}

// Comparison leaves keep their signal and threshold; every compound node recurses through the
// helpers above.
Op::Ptr convert(FormulaDefinition& f) {
  return std::visit(
      Overloaded{
          [](GreaterThanF& n) { return Op::make(Op::GreaterThan{n.signal, n.value}); },
          [](LessThanF& n) { return Op::make(Op::LessThan{n.signal, n.value}); },
          [](GreaterThanVarF&) -> Op::Ptr { throw_variable_predicate(); },
          [](LessThanVarF&) -> Op::Ptr { throw_variable_predicate(); },
          [](TrueF&) { return Op::make(Op::True{}); },
          [](FalseF&) { return Op::make(Op::False{}); },
          [](AndF& n) { return convert_binary<Op::And>(*n.left, *n.right); },
          [](OrF& n) { return convert_binary<Op::Or>(*n.left, *n.right); },
          [](NotF& n) { return convert_not(*n.child); },
          [](ImpliesF& n) { return convert_binary<Op::Implies>(*n.left, *n.right); },
          [](EventuallyF& n) { return convert_window<Op::Eventually>(n); },
          [](GloballyF& n) { return convert_window<Op::Globally>(n); },
          [](UntilF& n) { return convert_until(n); },
      },
      f.node);
}

// Deep copy used by StlOperator::clone: every node, leaf or not, is rebuilt with Op::make, so the
// copy shares no child with the source.
Op::Ptr copy(const Op& op);

template <class N>
Op::Ptr copy_binary(const N& n) {
  Op::Ptr l = copy(*n.left);
  Op::Ptr r = copy(*n.right);
  return Op::make(N{std::move(l), std::move(r)});
}

template <class N>
Op::Ptr copy_window(const N& n) {
  Op::Ptr c = copy(*n.child);
  return Op::make(N{n.interval, std::move(c)});
}

Op::Ptr copy_not(const Op& child) {
  Op::Ptr c = copy(child);
  return Op::make(Op::Not{std::move(c)});
}

Op::Ptr copy_until(const Op::Until& n) {
  Op::Ptr l = copy(*n.left);
  Op::Ptr r = copy(*n.right);
  return Op::make(Op::Until{std::move(l), n.interval, std::move(r)});
}

// The generic lambda catches every kind not listed; each listed kind owns children that are
// copied, not shared.
Op::Ptr copy(const Op& op) {
  return std::visit(
      Overloaded{
          [](const Op::Not& n) { return copy_not(*n.child); },
          [](const Op::And& n) { return copy_binary(n); },
          [](const Op::Or& n) { return copy_binary(n); },
          [](const Op::Implies& n) { return copy_binary(n); },
          [](const Op::Globally& n) { return copy_window(n); },
          [](const Op::Eventually& n) { return copy_window(n); },
          [](const Op::Until& n) { return copy_until(n); },
          [](const auto& leaf) { return Op::make(leaf); },  // comparisons and constants
      },
      op.node);
}

// Up to two children of a node in left, right order; unary nodes fill only first, leaves leave
// both null.
struct Operands {
  const Op* first = nullptr;
  const Op* second = nullptr;
};

// Until has left and right members, so it falls into the generic branch and yields both operands;
// comparisons and constants have neither and yield none.
Operands operands_of(const Op& op) {
  return std::visit(
      Overloaded{
          [](const Op::Not& n) { return Operands{n.child.get()}; },
          [](const Op::Globally& n) { return Operands{n.child.get()}; },
          [](const Op::Eventually& n) { return Operands{n.child.get()}; },
          [](const auto& n) {
            if constexpr (requires { n.left; }) return Operands{n.left.get(), n.right.get()};
            else return Operands{};
          },
      },
      op.node);
}

// The larger of the two operands' lookaheads; on a tie the left one is returned, which is the same
// value.
Duration deeper(const Op& a, const Op& b) {
  const Duration da = a.get_max_lookahead();
  const Duration db = b.get_max_lookahead();
  return da < db ? db : da;
}

void write_seconds(std::string& out, Duration d) { out += number_to_string(d.as_secs_f64()); }

void write(const Op& op, std::string& out);

// The sign strings passed in close the left group and open the right one, so each operand ends up
// inside its own parentheses.
void write_binary(const Op::Ptr& left, const char* sign, const Op::Ptr& right, std::string& out) {
  out += "(";
  write(*left, out);
  out += sign;
  write(*right, out);
  out += ")";
}

// Prints the name, the interval bounds in seconds in brackets, then the child in parentheses.
void write_window(const char* name, const TimeInterval& i, const Op::Ptr& child, std::string& out) {
  out += name;
  out += "[";
  write_seconds(out, i.start);
  out += ", ";
  write_seconds(out, i.end);
  out += "](";
  write(*child, out);
  out += ")";
}

// The comparison is printed bare, without parentheses; its callers add them.
void write_comparison(const Name& signal, const char* sign, double threshold, std::string& out) {
  out += signal.str();
  out += sign;
  out += number_to_string(threshold);
}

// Every compound node wraps its operands in parentheses, so the printed string keeps the tree's
// grouping with no precedence rules.
void write(const Op& op, std::string& out) {
  std::visit(Overloaded{
                 [&out](const Op::Not& n) {
                   out += "\xC2\xAC(";  // U+00AC
                   write(*n.child, out);
                   out += ")";
                 },
                 [&out](const Op::And& n) { write_binary(n.left, ") \xE2\x88\xA7 (", n.right, out); },  // U+2227
                 [&out](const Op::Or& n) { write_binary(n.left, ") v (", n.right, out); },
                 [&out](const Op::Implies& n) { write_binary(n.left, ") \xE2\x86\x92 (", n.right, out); },  // U+2192
                 [&out](const Op::Globally& n) { write_window("G", n.interval, n.child, out); },
                 [&out](const Op::Eventually& n) { write_window("F", n.interval, n.child, out); },
                 [&out](const Op::Until& n) {
                   // Until prints as (left) U[start, end] (right), with bounds in seconds as for
                   // windows.
                   out += "(";
                   write(*n.left, out);
                   out += ") U[";
                   write_seconds(out, n.interval.start);
                   out += ", ";
                   write_seconds(out, n.interval.end);
                   out += "] (";
                   write(*n.right, out);
                   out += ")";
                 },
                 [&out](const Op::True&) { out += "True"; },
                 [&out](const Op::False&) { out += "False"; },
                 [&out](const Op::GreaterThan& n) { write_comparison(n.signal, " > ", n.threshold, out); },
                 [&out](const Op::LessThan& n) { write_comparison(n.signal, " < ", n.threshold, out); },
             },
             op.node);
}

// ---------------------------------------------------------------------------------------------------------
// Evaluation at one time point

// The buffered samples, and the time through which every signal the formula reads has arrived (none while
// one of them has not started): a window reaching past it cannot be decided yet.
struct Samples {
  // Referenced, not copied: a Samples lives only for one evaluate call made from robustness_naive.
  const RingBuffer<double>& buffer;
  std::optional<Duration> through;
};

// The evaluation recurses once per nesting level. Each node kind has one function that writes its verdict
// through `out` and returns whether it was decided; std::visit only chooses that function, and the call is
// made after the visit has returned, so each level of the recursion holds evaluate and that function alone.
template <class Y>
bool evaluate(const Op& op, const Samples& samples, const Duration& t, Y& out);

// Only a sample of exactly this signal and time counts; nearby samples are never used.
template <class Y, class Node>
bool compare(const Op& op, const Samples& samples, const Duration& t, Y& out) {
  // std::get cannot fail here: evaluation_of chooses compare only for this Node kind.
  const Node& n = std::get<Node>(op.node);
  // Linear scan of the whole buffer per comparison; if several samples share this signal and time,
  // the first in buffer order decides.
  for (const Step<double>& s : samples.buffer) {
    if (s.signal == n.signal && s.timestamp == t) {
      if constexpr (std::is_same_v<Node, Op::GreaterThan>) out = ValueTraits<Y>::greater(s.value, n.threshold);
      else out = ValueTraits<Y>::less(s.value, n.threshold);
      return true;
    }
  }
  // No sample at exactly t leaves the verdict undecided, and that propagates up through every
  // enclosing node.
  return false;
}

template <class Y, bool Value>
bool constant(const Op&, const Samples&, const Duration&, Y& out) {
  // Constants are decided at every t, even on an empty buffer.
  out = Value ? ValueTraits<Y>::true_value() : ValueTraits<Y>::false_value();
  return true;
}

template <class Y>
bool negation(const Op& op, const Samples& samples, const Duration& t, Y& out) {
  // An undecided child leaves the negation undecided, and out is then not negated.
  if (!evaluate<Y>(*std::get<Op::Not>(op.node).child, samples, t, out)) return false;
  out = ValueTraits<Y>::negate(out);
  return true;
}

// And, Or and Implies. Both operands are always evaluated: a decisive left value does not excuse an
// undecided right one.
template <class Y, class Node>
bool binary(const Op& op, const Samples& samples, const Duration& t, Y& out) {
  using T = ValueTraits<Y>;
  const Node& n = std::get<Node>(op.node);
  // The left verdict is written straight into out, the right one into r.
  Y r{};
  const bool left_decided = evaluate<Y>(*n.left, samples, t, out);
  if (!evaluate<Y>(*n.right, samples, t, r) || !left_decided) return false;
  if constexpr (std::is_same_v<Node, Op::And>) out = T::and_combine(out, r);
  else if constexpr (std::is_same_v<Node, Op::Or>) out = T::or_combine(out, r);
  else out = T::or_combine(T::negate(out), r);
  return true;
}

// Steps [lo, hi] of the buffer: both bounds included, steps of any signal.
inline bool in_window(const Step<double>& s, const Duration& lo, const Duration& hi) {
  // E.g. lo 3 and hi 5 admit timestamps 3, 4 and 5, and nothing else.
  return !(s.timestamp < lo || hi < s.timestamp);
}

// The steps of one time point (one per signal) usually sit side by side in the buffer. Each would give the
// same value again, which min and max ignore, so a step repeating the time of the step just before it is
// not evaluated again: otherwise nested windows over several signals would cost the number of signals to
// the power of the nesting depth.
inline bool repeats_previous(const RingBuffer<double>& buffer, std::size_t i) {
  // Only the directly preceding step is compared: equal timestamps separated by a step of another
  // time are each evaluated.
  return i > 0 && buffer[i - 1].timestamp == buffer[i].timestamp;
}

inline bool window_complete(const Samples& samples, Duration hi) {
  // False while some signal has not arrived (through empty); otherwise complete once through ≥ hi.
  // E.g. through 6 completes hi 5 and hi 6 but not hi 7.
  return samples.through && !(*samples.through < hi);
}

// The bounds of [t + a, t + b]. No sample lies past the duration range: a window that starts there holds
// none (no lower bound), and one that ends there reaches every sample there is.
struct WindowBounds {
  std::optional<Duration> lo;
  Duration hi;
};
inline WindowBounds window_bounds(const Duration& t, const TimeInterval& interval) {
  // try_add yields nothing when t + start overflows, while end saturates at the largest duration.
  // E.g. t = 2 with [1, 3] gives lo 3, hi 5.
  return {t.try_add(interval.start), t.saturating_add(interval.end)};
}

// Globally and Eventually.
template <class Y, class Node>
bool window(const Op& op, const Samples& samples, const Duration& t, Y& out) {
  using T = ValueTraits<Y>;
  constexpr bool globally = std::is_same_v<Node, Op::Globally>;
  const Node& n = std::get<Node>(op.node);
  const auto [start, hi] = window_bounds(t, n.interval);
  if (!window_complete(samples, hi)) return false;
  // The identity of the combine: an empty window gives true for Globally and false for Eventually.
  out = globally ? T::true_value() : T::false_value();
  // An overflowed start means no sample can lie in the window, so the identity is the verdict.
  if (!start) return true;
  const Duration lo = *start;
  Y v{};
  const RingBuffer<double>& buffer = samples.buffer;
  // The child is evaluated only at buffered timestamps in [lo, hi], of any signal, each distinct
  // run once. E.g. G[1, 3] at t = 2 with steps at 2, 3, 3, 5, 6 evaluates the child at 3 and 5.
  for (std::size_t i = 0, size = buffer.size(); i < size; ++i) {
    if (!in_window(buffer[i], lo, hi) || repeats_previous(buffer, i)) continue;
    // One undecided child value makes the whole window undecided, even when earlier values already
    // fix the result.
    if (!evaluate<Y>(*n.child, samples, buffer[i].timestamp, v)) return false;
    out = globally ? T::and_combine(out, v) : T::or_combine(out, v);
  }
  return true;
}

// max over witnesses w in [t + a, t + b] of min(right(w), min of left over [t + a, w)): the left side's
// minimum starts at the window's start and leaves out the witness itself.
template <class Y>
bool until(const Op& op, const Samples& samples, const Duration& t, Y& out) {
  using T = ValueTraits<Y>;
  const Op::Until& n = std::get<Op::Until>(op.node);
  const auto [start, hi] = window_bounds(t, n.interval);
  if (!window_complete(samples, hi)) return false;
  // Or over no witnesses: false, also the verdict when the start overflowed.
  out = T::false_value();
  if (!start) return true;
  const Duration lo = *start;
  Y psi{};
  Y phi{};
  Y left{};
  const RingBuffer<double>& buffer = samples.buffer;
  for (std::size_t w = 0, size = buffer.size(); w < size; ++w) {
    if (!in_window(buffer[w], lo, hi) || repeats_previous(buffer, w)) continue;
    const Duration& witness = buffer[w].timestamp;
    // Right is evaluated before the left scan, but its decision is only checked after that scan.
    const bool right_decided = evaluate<Y>(*n.right, samples, witness, psi);
    // phi restarts at true for each witness, so a witness with no sample in [lo, w) counts with
    // the right value alone.
    phi = T::true_value();
    // A full buffer scan per witness. E.g. U[0, 2] at t = 0 with samples at 0, 1, 2: witness 0
    // gives right(0), witness 1 gives min(right(1), left(0)), witness 2 gives min(right(2),
    // left(0), left(1)).
    for (std::size_t u = 0; u < size; ++u) {
      // Keeps samples in [lo, witness): the witness's own time is left out of the left side.
      if (buffer[u].timestamp < lo || !(buffer[u].timestamp < witness) || repeats_previous(buffer, u)) continue;
      if (!evaluate<Y>(*n.left, samples, buffer[u].timestamp, left)) return false;
      phi = T::and_combine(phi, left);
    }
    if (!right_decided) return false;
    out = T::or_combine(out, T::and_combine(psi, phi));
  }
  return true;
}

// The signature shared by every per-kind evaluation function above.
template <class Y>
using Evaluation = bool (*)(const Op&, const Samples&, const Duration&, Y&);

template <class Y>
Evaluation<Y> evaluation_of(const Op& op) {
  // One instantiation for Y per node kind.
  return std::visit(Overloaded{
                        [](const Op::Not&) -> Evaluation<Y> { return &negation<Y>; },
                        [](const Op::And&) -> Evaluation<Y> { return &binary<Y, Op::And>; },
                        [](const Op::Or&) -> Evaluation<Y> { return &binary<Y, Op::Or>; },
                        [](const Op::Implies&) -> Evaluation<Y> { return &binary<Y, Op::Implies>; },
                        [](const Op::Globally&) -> Evaluation<Y> { return &window<Y, Op::Globally>; },
                        [](const Op::Eventually&) -> Evaluation<Y> { return &window<Y, Op::Eventually>; },
                        [](const Op::Until&) -> Evaluation<Y> { return &until<Y>; },
                        [](const Op::True&) -> Evaluation<Y> { return &constant<Y, true>; },
                        [](const Op::False&) -> Evaluation<Y> { return &constant<Y, false>; },
                        [](const Op::GreaterThan&) -> Evaluation<Y> { return &compare<Y, Op::GreaterThan>; },
                        [](const Op::LessThan&) -> Evaluation<Y> { return &compare<Y, Op::LessThan>; },
                    },
                    op.node);
}

template <class Y>
bool evaluate(const Op& op, const Samples& samples, const Duration& t, Y& out) {
  return evaluation_of<Y>(op)(op, samples, t, out);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// StlOperator

StlOperator::~StlOperator() {
  // Each child is moved into `detached` before the node holding it is destroyed, and nodes are
  // then destroyed one at a time from the back, so a deep tree is torn down with a heap vector
  // instead of one stack frame per level.
  std::vector<Ptr> detached;
  auto detach = [&detached](Node& n) {
    auto take = [&detached](Ptr& p) {
      if (p) detached.push_back(std::move(p));
    };
    if (auto* x = std::get_if<Not>(&n)) take(x->child);
    else if (auto* x = std::get_if<And>(&n)) take(x->left), take(x->right);
    else if (auto* x = std::get_if<Or>(&n)) take(x->left), take(x->right);
    else if (auto* x = std::get_if<Implies>(&n)) take(x->left), take(x->right);
    else if (auto* x = std::get_if<Until>(&n)) take(x->left), take(x->right);
    else if (auto* x = std::get_if<Globally>(&n)) take(x->child);
    else if (auto* x = std::get_if<Eventually>(&n)) take(x->child);
  };
  detach(node);
  while (!detached.empty()) {
    // last is destroyed at the end of this iteration, after detach has moved its children into
    // `detached`, so its own destructor finds nothing left to take.
    Ptr last = std::move(detached.back());
    detached.pop_back();
    detach(last->node);
  }
}

// copy builds a fresh tree; its root is moved out into the returned value.
StlOperator StlOperator::clone() const { return std::move(*copy(*this)); }

std::string StlOperator::to_string() const {
  std::string out;
  write(*this, out);
  return out;
}

// Interval starts do not count: a window never reaches past t + end.
Duration StlOperator::get_max_lookahead() const {
  // E.g. G[0, 5](F[1, 2](x > 0)) has lookahead 5 + 2 = 7, and (a) U[0, 3] (G[0, 4](b)) has 3 +
  // max(0, 4) = 7; leaves add zero.
  return std::visit(Overloaded{
                        [](const Not& n) { return n.child->get_max_lookahead(); },
                        [](const Globally& n) { return n.interval.end + n.child->get_max_lookahead(); },
                        [](const Eventually& n) { return n.interval.end + n.child->get_max_lookahead(); },
                        [](const Until& n) { return n.interval.end + deeper(*n.left, *n.right); },
                        [](const auto& n) {
                          if constexpr (requires { n.left; }) return deeper(*n.left, *n.right);  // And, Or, Implies
                          else return Duration::zero();
                        },
                    },
                    node);
}

// Signals come from comparisons only, so a formula of constants leaves the set unchanged.
void StlOperator::collect_signals(SignalSet& set) const {
  if (const auto* n = std::get_if<GreaterThan>(&node)) {
    set.insert(n->signal);
  } else if (const auto* n = std::get_if<LessThan>(&node)) {
    set.insert(n->signal);
  } else {
    const Operands o = operands_of(*this);
    if (o.first) o.first->collect_signals(set);
    if (o.second) o.second->collect_signals(set);
  }
}

template <class Y>
std::optional<Step<Y>> StlOperator::robustness_naive(const RingBuffer<double>& buffer, Duration t) const {
  // Treats the buffer as complete through its last step, whatever signal that step carries; an
  // empty buffer leaves every window undecided.
  const Step<double>* back = buffer.back();
  return robustness_naive<Y>(buffer, t, back ? std::optional<Duration>(back->timestamp) : std::nullopt);
}

template <class Y>
std::optional<Step<Y>> StlOperator::robustness_naive(const RingBuffer<double>& buffer, Duration t,
                                                     std::optional<Duration> complete_through) const {
  Y value{};
  // The output step carries Name::output() and the evaluated time t, not the time of the newest
  // sample.
  if (!evaluate<Y>(*this, Samples{buffer, complete_through}, t, value)) return std::nullopt;
  return Step<Y>{Name::output(), value, t};
}

// The templates are defined only in this file, so each verdict type used elsewhere needs an
// instantiation here.
template std::optional<Step<bool>> StlOperator::robustness_naive<bool>(const RingBuffer<double>&, Duration) const;
template std::optional<Step<bool>> StlOperator::robustness_naive<bool>(const RingBuffer<double>&, Duration,
                                                                      std::optional<Duration>) const;
template std::optional<Step<double>> StlOperator::robustness_naive<double>(const RingBuffer<double>&, Duration,
                                                                          std::optional<Duration>) const;
template std::optional<Step<RobustnessInterval>> StlOperator::robustness_naive<RobustnessInterval>(
    const RingBuffer<double>&, Duration, std::optional<Duration>) const;
template std::optional<Step<double>> StlOperator::robustness_naive<double>(const RingBuffer<double>&,
                                                                          Duration) const;
template std::optional<Step<RobustnessInterval>> StlOperator::robustness_naive<RobustnessInterval>(
    const RingBuffer<double>&, Duration) const;

// convert builds on the heap and the root is moved out into the returned value; throws
// InternalError for variable comparisons.
StlOperator build_naive_formula(FormulaDefinition definition) { return std::move(*convert(definition)); }

// ---------------------------------------------------------------------------------------------------------
// StlFormula

template <class Y>
OperatorPtr<Y> StlFormula<Y>::clone() const {
  // formula_ is deep-copied by StlOperator::clone and the buffer and bookkeeping are copied too,
  // so the clone resumes from the same state.
  auto copy = std::make_unique<StlFormula<Y>>(formula_.clone());
  copy->buffer_ = buffer_;
  copy->last_eval_time_ = last_eval_time_;
  copy->latest_ = latest_;
  return copy;
}

template <class Y>
StlFormula<Y>::StlFormula(StlOperator formula) : formula_(std::move(formula)) {
  SignalSet signals;
  formula_.collect_signals(signals);
  // One entry per collected signal, none seen yet; complete_through stays empty until each has had
  // a step.
  for (Name n : signals) latest_.emplace_back(n, std::nullopt);
}

template <class Y>
SignalSet StlFormula<Y>::get_signal_identifiers() {
  SignalSet set;
  formula_.collect_signals(set);
  return set;
}

template <class Y>
std::optional<Duration> StlFormula<Y>::complete_through() const {
  const Step<double>* back = buffer_.back();
  if (latest_.empty()) return back ? std::optional<Duration>(back->timestamp) : std::nullopt;  // constants only
  // The minimum of the per-signal latest timestamps. E.g. x at 10 and y at 8 give 8; any signal
  // not yet seen gives none.
  std::optional<Duration> through;
  for (const auto& [signal, latest] : latest_) {
    if (!latest) return std::nullopt;
    if (!through || *latest < *through) through = latest;
  }
  return through;
}

template <class Y>
void StlFormula<Y>::prune(Duration depth) {
  // Unlike complete_through, a signal not yet seen does not hold pruning back; only seen signals
  // count.
  std::optional<Duration> earliest;
  for (const auto& [signal, latest] : latest_) {
    if (latest && (!earliest || *latest < *earliest)) earliest = latest;
  }
  // No signal seen yet (a formula of constants): measure from the back step, as for one signal.
  const Step<double>* back = buffer_.back();
  if (!earliest && back != nullptr) earliest = back->timestamp;
  if (!earliest) return;
  // E.g. latest times 10 and 8 with depth 3 cut at 5; popping stops at the first front step at or
  // after 5.
  const Duration cut = earliest->saturating_sub(depth);
  while (!buffer_.empty() && buffer_.front()->timestamp < cut) buffer_.pop_front();
}

template <class Y>
void StlFormula<Y>::update(const Step<double>& step, std::vector<Step<Y>>& out) {
  // Buffered first, so the evaluation below already sees this step.
  buffer_.push_back(step);
  for (auto& [signal, latest] : latest_) {
    // Only the step's own signal advances; a step of a signal the formula does not read is
    // buffered but moves no entry.
    if (signal == step.signal) latest = step.timestamp;
  }
  // Recomputed on every step by walking the whole tree.
  const Duration depth = formula_.get_max_lookahead();
  // Before depth has elapsed no t ≥ 0 exists. E.g. depth 7: a step at 5 returns here, a step at 10
  // evaluates t = 3.
  if (step.timestamp < depth) return;
  const Duration t = step.timestamp.saturating_sub(depth);
  // Only equality is tested: an earlier time (a late-starting signal) is evaluated again.
  if (last_eval_time_ && *last_eval_time_ == t) return;
  // complete_through, not the newest step, bounds the windows, so a lagging signal keeps t
  // undecided.
  std::optional<Step<Y>> verdict = formula_.robustness_naive<Y>(buffer_, t, complete_through());
  // Pruning runs whether or not t was decided.
  prune(depth);
  // An undecided time keeps last_eval_time_, so a later step with the same timestamp retries it.
  if (!verdict) return;
  out.push_back(*verdict);
  last_eval_time_ = t;
}

// One class instantiation per verdict type.
template class StlFormula<bool>;
template class StlFormula<double>;
template class StlFormula<RobustnessInterval>;

template <class Y>
OperatorPtr<Y> make_naive_root(const FormulaDefinition& formula) {
  // The definition is const here, so a copy is handed to build_naive_formula, which takes its own
  // by value.
  return std::make_unique<StlFormula<Y>>(build_naive_formula(std::move(*formula.clone())));
}

template OperatorPtr<bool> make_naive_root<bool>(const FormulaDefinition&);
template OperatorPtr<double> make_naive_root<double>(const FormulaDefinition&);
template OperatorPtr<RobustnessInterval> make_naive_root<RobustnessInterval>(const FormulaDefinition&);

}  // namespace tavrel
