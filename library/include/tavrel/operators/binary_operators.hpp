// And and Or: conjunction and disjunction of two operands, paired by timestamp.
//
// One template serves both operators, every value type and every evaluation variant. The rule (AndRule,
// OrRule) gives the combination and the value that decides on its own; the variant gives the acceptance
// of operand outputs and the step that turns the two caches into verdicts (merge_delayed, merge_eager,
// walk_rosi, all pairing the caches by timestamp with pair_up). Everything else (routing, storing, pruning)
// is shared.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <tavrel/core.hpp>
#include <tavrel/formula_definition.hpp>
#include <tavrel/operators/evaluation_variant.hpp>
#include <tavrel/operators/signal_progress.hpp>
#include <tavrel/ring_buffer.hpp>

namespace tavrel {

struct AndRule {
  static constexpr const char* sign = " \xE2\x88\xA7 ";  // U+2227
  template <class Y>
  static Y combine(const Y& left, const Y& right) {
    return ValueTraits<Y>::and_combine(left, right);
  }
  template <class Y>
  static Y absorbing() {
    return ValueTraits<Y>::false_value();
  }
};

struct OrRule {
  static constexpr const char* sign = " v ";
  template <class Y>
  static Y combine(const Y& left, const Y& right) {
    return ValueTraits<Y>::or_combine(left, right);
  }
  template <class Y>
  static Y absorbing() {
    return ValueTraits<Y>::true_value();
  }
};

// What a node keeps between calls, apart from its operands and their routing sets.
template <class Y>
struct BinaryState {
  RingBuffer<Y> left_cache;
  RingBuffer<Y> right_cache;
  Duration max_lookahead;
  // Only the timestamps of the last steps are read: they set the pruning threshold.
  Step<Y> left_last{Name(), ValueTraits<Y>::initial(), Duration::zero()};
  Step<Y> right_last{Name(), ValueTraits<Y>::initial(), Duration::zero()};
  std::optional<Duration> last_eval_time;
  // RoSI: the time through which every signal had been delivered when the last call ended, so before the
  // step being taken in (none while a signal has not started).
  std::optional<Duration> settled_through;
};

template <class Y, class Rule, EvaluationVariant V>
class BinaryOperator final : public StlOperatorAndSignalIdentifier<Y> {
 public:
  // A given cache is used as it is and must hold its steps in strictly increasing time order.
  BinaryOperator(OperatorPtr<Y> left, OperatorPtr<Y> right, std::optional<RingBuffer<Y>> left_cache = std::nullopt,
                 std::optional<RingBuffer<Y>> right_cache = std::nullopt)
      : left_(std::move(left)), right_(std::move(right)) {
    const Duration left_lookahead = left_->get_max_lookahead();
    const Duration right_lookahead = right_->get_max_lookahead();
    state_.max_lookahead = std::max(left_lookahead, right_lookahead);
    if (left_cache) state_.left_cache = std::move(*left_cache);
    if (right_cache) state_.right_cache = std::move(*right_cache);
    stale_possible_ = left_cache || right_cache;
  }

  // A deep copy: the operands are cloned, the scratch lists start empty.
  BinaryOperator(const BinaryOperator& other)
      : left_(other.left_->clone()),
        right_(other.right_->clone()),
        state_(other.state_),
        signals_(other.signals_),
        progress_(other.progress_),
        held_(other.held_),
        held_side_(other.held_side_),
        stale_possible_(other.stale_possible_) {}
  BinaryOperator& operator=(const BinaryOperator&) = delete;

  OperatorPtr<Y> clone() const override { return std::make_unique<BinaryOperator>(*this); }

  std::string to_string() const override {
    // Starting from a std::string, not a literal: GCC 12 warns falsely (-Wrestrict) on "(" + string.
    return std::string("(") + left_->to_string() + ")" + Rule::sign + "(" + right_->to_string() + ")";
  }

  SignalSet get_signal_identifiers() override {
    SignalSet signals = signals_.collect(*left_, *right_);
    progress_.track(signals_.left, SignalProgress::kLeft);
    progress_.track(signals_.right, SignalProgress::kRight);
    held_side_ = held_side(signals_);
    return signals;
  }

  void update(const Step<double>& step, std::vector<Step<Y>>& out) override {
    // Only refined (RoSI) values and an operand of constants beside signals ask how far the data has arrived.
    std::uint8_t sides;
    if constexpr (V == EvaluationVariant::Rosi) sides = progress_.note(step);
    else if (held_side_ != 0) [[unlikely]] sides = note_out_of_line(step);
    else sides = progress_.route(step);
    // Operands write into the scratch lists only, so a failing operand leaves `out` untouched; outputs the
    // left side already stored stay cached when the right side fails.
    if (sides & SignalProgress::kLeft) {
      feed(SignalProgress::kLeft, *left_, left_outputs_, state_.left_cache, state_.left_last, step, sides);
    }
    if (sides & SignalProgress::kRight) {
      feed(SignalProgress::kRight, *right_, right_outputs_, state_.right_cache, state_.right_last, step, sides);
    }

    const std::size_t first = out.size();
    if constexpr (V == EvaluationVariant::Delayed) merge_delayed(out);
    else if constexpr (V == EvaluationVariant::Eager) merge_eager(out);
    else walk_rosi(out);
    if (V == EvaluationVariant::Rosi || stale_possible_) prune(step.timestamp);
    finish(out, first);
  }

  Duration get_max_lookahead() const override { return state_.max_lookahead; }

  const RingBuffer<Y>& left_cache() const { return state_.left_cache; }
  const RingBuffer<Y>& right_cache() const { return state_.right_cache; }
  const Step<Y>& left_last() const { return state_.left_last; }
  const Step<Y>& right_last() const { return state_.right_last; }
  const std::optional<Duration>& last_eval_time() const { return state_.last_eval_time; }
  const SignalSet& left_signals() const { return signals_.left; }
  const SignalSet& right_signals() const { return signals_.right; }

 private:
  // `last`: the side's last consumed step. An operand of constants alone beside one that reads signals
  // takes the time points held for it instead of the step.
  void feed(std::uint8_t side, StlOperatorAndSignalIdentifier<Y>& operand, std::vector<Step<Y>>& outputs,
            RingBuffer<Y>& cache, const Step<Y>& last, const Step<double>& step, std::uint8_t sides) {
    if (side == held_side_) [[unlikely]] {
      feed_held(side, operand, outputs, cache, last, step, sides);
      return;
    }
    take(operand, outputs, cache, last, step);
  }

  // Out of line, as feed_held.
  [[gnu::noinline]] std::uint8_t note_out_of_line(const Step<double>& step) { return progress_.note(step); }

  // Out of line: most formulas have no constants beside signals, and their steps should not pay for it.
  [[gnu::noinline]] void feed_held(std::uint8_t side, StlOperatorAndSignalIdentifier<Y>& operand,
                                   std::vector<Step<Y>>& outputs, RingBuffer<Y>& cache, const Step<Y>& last,
                                   const Step<double>& step, std::uint8_t sides) {
    held_.feed(step, (sides & ~side) != 0, progress_.through(step.timestamp),
               [&](const Step<double>& point) { take(operand, outputs, cache, last, point); });
  }

  void take(StlOperatorAndSignalIdentifier<Y>& operand, std::vector<Step<Y>>& outputs, RingBuffer<Y>& cache,
            const Step<Y>& last, const Step<double>& step) {
    outputs.clear();
    operand.update(step, outputs);
    for (const Step<Y>& u : outputs) {
      // A side's cache holds no time before its last consumed one, so none before the pruning threshold,
      // until its operand reports out of time order.
      if (u.timestamp < last.timestamp) stale_possible_ = true;
      store(cache, u);
    }
  }

  // Delayed and eager: outputs for times not answered yet. RoSI: from the earliest time still reported on,
  // which may still be refined.
  bool accepts(Duration t) const {
    const std::optional<Duration>& last = state_.last_eval_time;
    if constexpr (V == EvaluationVariant::Rosi) return !last || t >= *last || refinable(t);
    else return !last || t > *last;
  }

  void store(RingBuffer<Y>& cache, const Step<Y>& u) {
    const Step<Y>* back = cache.back();
    // Delayed and eager caches hold only times after the last answered one (a pairing consumes every
    // entry up to the time it answers), so an output after the newest cached time is accepted.
    const bool after_cached = back != nullptr && V != EvaluationVariant::Rosi && back->timestamp < u.timestamp;
    if (!after_cached && !accepts(u.timestamp)) return;
    if (back == nullptr || back->timestamp < u.timestamp) {  // the usual case: operands report in time order
      cache.push_back(u);
      return;
    }
    const SearchResult at = cache.search(u.timestamp);
    if (at.found) cache.replace(at.index, u);
    else cache.insert(at.index, u);
  }

  // Refined (RoSI) values of a time its operands have not settled yet: with a lagging signal an operand can
  // report a time for the first time behind newer ones, also before the earliest time still reported.
  bool refinable(Duration t) const {
    if (!progress_.tracks_signals()) return false;
    // Judged by the data delivered before this step: an operand reports t complete in the step that brings
    // every signal through t + its lookahead, and that report must still be taken in.
    return !reaches(t, state_.max_lookahead, state_.settled_through);
  }

  // Pairs the two caches by timestamp from the front while both have entries left, appending the combined
  // verdict of every time both hold and recording each side's last consumed step; a time only one side
  // holds is passed over. Returns how many entries of each side it consumed.
  std::pair<std::size_t, std::size_t> pair_up(std::vector<Step<Y>>& out) {
    const RingBuffer<Y>& lc = state_.left_cache;
    const RingBuffer<Y>& rc = state_.right_cache;
    std::size_t i = 0, j = 0;
    const Step<Y>* left_last = nullptr;
    const Step<Y>* right_last = nullptr;
    while (i < lc.size() && j < rc.size()) {
      const Step<Y>& l = lc[i];
      const Step<Y>& r = rc[j];
      if (l.timestamp == r.timestamp) {
        out.push_back(Step<Y>{Name::output(), Rule::combine(l.value, r.value), l.timestamp});
        left_last = &l;
        right_last = &r;
        ++i;
        ++j;
      } else if (l.timestamp < r.timestamp) {
        left_last = &l;
        ++i;
      } else {
        right_last = &r;
        ++j;
      }
    }
    if (left_last != nullptr) state_.left_last = *left_last;
    if (right_last != nullptr) state_.right_last = *right_last;
    return {i, j};
  }

  // Delayed: final verdicts, each time once, when both operands have reported it. The paired entries leave
  // both caches, until one is empty; a time only one side reports is dropped.
  void merge_delayed(std::vector<Step<Y>>& out) {
    const auto [left, right] = pair_up(out);
    if (left != 0) state_.left_cache.drop_front(left);
    if (right != 0) state_.right_cache.drop_front(right);
  }

  // Eager: the delayed verdicts, plus an early one whenever a lone operand output decides the time by itself.
  void merge_eager(std::vector<Step<Y>>& out) {
    merge_delayed(out);
    // One side is waiting alone: only a deciding value may be answered without its partner, and only
    // from an operand that reads a signal. One that reads none (a constant) has no data of its own: it
    // takes its time points from whichever samples reach it, in the order they arrive, so a late-starting
    // or lagging signal brings it earlier times after later ones. Answered alone, a later time would shut
    // out the earlier ones, which the delayed semantics answers; paired, it is answered with them.
    const bool left_waits = !state_.left_cache.empty();
    if (progress_.tracks_signals() && (left_waits ? signals_.left : signals_.right).empty()) return;
    RingBuffer<Y>& cache = left_waits ? state_.left_cache : state_.right_cache;
    const Y decisive = Rule::template absorbing<Y>();
    for (const Step<Y>* front = cache.front(); front != nullptr && ValueTraits<Y>::equals(front->value, decisive);
         front = cache.front()) {
      out.push_back(Step<Y>{Name::output(), decisive, front->timestamp});
      (left_waits ? state_.left_last : state_.right_last) = *front;
      cache.pop_front();
    }
  }

  // RoSI: provisional verdicts. Every time both caches hold is reported again on every call, with the
  // current values, until pruning retires it; nothing is removed here.
  void walk_rosi(std::vector<Step<Y>>& out) { pair_up(out); }

  // Delayed and eager: drops verdicts for times an earlier call answered and records the latest answered
  // time. RoSI: records the earliest time still being reported. The merge leaves last_eval_time alone.
  void finish(std::vector<Step<Y>>& out, std::size_t first) {
    if (out.size() == first) return;
    if constexpr (V == EvaluationVariant::Rosi) {
      state_.last_eval_time = out[first].timestamp;
    } else {
      // The verdicts of one call come in increasing time order (both caches are), so stale ones lead.
      if (const std::optional<Duration>& answered_before = state_.last_eval_time) {
        const auto begin = out.begin() + static_cast<std::ptrdiff_t>(first);
        auto fresh = begin;
        while (fresh != out.end() && fresh->timestamp <= *answered_before) ++fresh;
        out.erase(begin, fresh);
      }
      if (out.size() > first) state_.last_eval_time = out.back().timestamp;
    }
  }

  // Keeps every step a later pairing may still need: those at or after the earlier of the two last
  // consumed times (less the lookahead), and those within the lookahead of their side's newest step.
  // Refined (RoSI) values also keep every time whose operands may still refine it: until each signal of
  // the subtree has been delivered through it plus the lookahead, since a lagging signal can hold back
  // one side's values for times the other side has long passed.
  void prune(Duration input_ts) {
    Duration protected_time =
        std::min(state_.left_last.timestamp, state_.right_last.timestamp).saturating_sub(state_.max_lookahead);
    if constexpr (V == EvaluationVariant::Rosi) {
      if (progress_.tracks_signals()) {
        const std::optional<Duration> through = progress_.through(input_ts);
        protected_time = std::min(protected_time, through ? through->saturating_sub(state_.max_lookahead)
                                                          : Duration::zero());
        state_.settled_through = through;
      }
    }
    guarded_prune(state_.left_cache, state_.max_lookahead, protected_time);
    guarded_prune(state_.right_cache, state_.max_lookahead, protected_time);
  }

  OperatorPtr<Y> left_;
  OperatorPtr<Y> right_;
  BinaryState<Y> state_;
  OperandSignals signals_;
  SignalProgress progress_;
  HeldTimePoints held_;
  std::uint8_t held_side_ = 0;  // the operand that reads no signal beside one that does (held_side)
  std::vector<Step<Y>> left_outputs_;
  std::vector<Step<Y>> right_outputs_;
  // Delayed and eager: whether a cache may hold a time before its side's last consumed one, the only kind
  // of entry pruning can remove (see feed). Once set it stays.
  bool stale_possible_ = false;
};

template <class Y, EvaluationVariant V>
using And = BinaryOperator<Y, AndRule, V>;
template <class Y, EvaluationVariant V>
using Or = BinaryOperator<Y, OrRule, V>;

// Factories used by the monitor builder: the concrete type is chosen by the evaluation variant.
template <class Y>
OperatorPtr<Y> make_and(EvaluationVariant variant, OperatorPtr<Y> left, OperatorPtr<Y> right);
template <class Y>
OperatorPtr<Y> make_or(EvaluationVariant variant, OperatorPtr<Y> left, OperatorPtr<Y> right);

}  // namespace tavrel
