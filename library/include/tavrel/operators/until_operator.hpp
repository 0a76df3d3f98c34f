// Until: bounded until of two operands, φ U[a, b] ψ. The verdict for t is the maximum over the times k of
// [t + a, t + b] of min(ψ(k), minimum of φ from t to k).
//
// Each operand's outputs are cached in time order, one entry per time; the pending evaluation times are
// every time either operand has reported and that is not answered for good yet, so both caches start after
// the latest such answer. A time's value is a fold over the times from t on, in the order of the merged
// caches: a time one operand never reports counts as φ failing there (φ has no value, so the walk cannot
// pass it) or as a ψ that does not hold. The folds live in an UntilWindow that slides forward with the
// evaluation time, so answering costs amortised O(1) per time whatever the window length.
//
// A time is final once every signal the node reads has been delivered through t + max_lookahead
// (SignalProgress): by then both operands have reported everything up to t + b that they will ever report.
// The EvaluationVariant parameter chooses the answering pass; the values for what is not known yet come
// from ValueTraits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tavrel/core.hpp>
#include <tavrel/formula_definition.hpp>
#include <tavrel/operators/signal_progress.hpp>
#include <tavrel/operators/until_window.hpp>
#include <tavrel/ring_buffer.hpp>

namespace tavrel {

template <class Y, EvaluationVariant V>
class Until final : public StlOperatorAndSignalIdentifier<Y> {
 public:
  using Traits = ValueTraits<Y>;

  // Fails with "overflow when adding durations" when interval.end plus the larger operand lookahead does
  // not fit in a duration.
  Until(TimeInterval interval, OperatorPtr<Y> left, OperatorPtr<Y> right)
      : interval_(interval),
        left_lookahead_(left->get_max_lookahead()),
        right_lookahead_(right->get_max_lookahead()),
        max_lookahead_(interval.end.checked_add(std::max(left_lookahead_, right_lookahead_))),
        left_(std::move(left)),
        right_(std::move(right)) {}

  // A deep copy; the window is derived state and is rebuilt on the copy's first pass.
  Until(const Until& other)
      : interval_(other.interval_),
        left_lookahead_(other.left_lookahead_),
        right_lookahead_(other.right_lookahead_),
        max_lookahead_(other.max_lookahead_),
        left_(other.left_->clone()),
        right_(other.right_->clone()),
        left_cache_(other.left_cache_),
        right_cache_(other.right_cache_),
        left_last_ts_(other.left_last_ts_),
        right_last_ts_(other.right_last_ts_),
        closed_through_(other.closed_through_),
        signals_(other.signals_),
        progress_(other.progress_),
        held_(other.held_),
        held_side_(other.held_side_) {}
  Until& operator=(const Until&) = delete;

  OperatorPtr<Y> clone() const override { return std::make_unique<Until>(*this); }

  std::string to_string() const override {
    // Starting from a std::string, not a literal: GCC 12 warns falsely (-Wrestrict) on "(" + string.
    return std::string("(") + left_->to_string() + ") U[" + number_to_string(interval_.start.as_secs_f64()) +
           ", " + number_to_string(interval_.end.as_secs_f64()) + "] (" + right_->to_string() + ")";
  }

  SignalSet get_signal_identifiers() override {
    SignalSet signals = signals_.collect(*left_, *right_);
    progress_.track(signals_.left, SignalProgress::kLeft);
    progress_.track(signals_.right, SignalProgress::kRight);
    held_side_ = held_side(signals_);
    return signals;
  }

  void update(const Step<double>& step, std::vector<Step<Y>>& out) override {
    const std::uint8_t sides = progress_.note(step);
    // Over constants alone only a step later than every one before brings a time point.
    if (!progress_.reads_no_signal() || progress_.take_point(step.timestamp)) take_in(step, sides);
    evaluate(step.timestamp, out);
  }

  Duration get_max_lookahead() const override { return max_lookahead_; }

  // Read-only views for tests and diagnostics.
  const RingBuffer<Y>& left_cache() const { return left_cache_; }
  const RingBuffer<Y>& right_cache() const { return right_cache_; }
  const std::optional<Duration>& left_last_ts() const { return left_last_ts_; }
  const std::optional<Duration>& right_last_ts() const { return right_last_ts_; }
  std::vector<Duration> pending_times() const {
    std::vector<Duration> times;
    PendingCursor c;
    while (const std::optional<Merged> m = c.next(*this)) times.push_back(m->time);
    return times;
  }

 private:
  // ---------------------------------------------------------------------------------------------------
  // Intake

  // `sides`: the operands that read the step's signal.
  void take_in(const Step<double>& step, std::uint8_t sides) {
    left_out_.clear();
    right_out_.clear();
    if (sides & SignalProgress::kLeft) feed(*left_, SignalProgress::kLeft, step, sides, left_out_);
    if (sides & SignalProgress::kRight) {
      try {
        feed(*right_, SignalProgress::kRight, step, sides, right_out_);
      } catch (...) {
        // The left operand has consumed the step already; dropping its outputs would lose them for good.
        store_side(left_out_, left_cache_, left_last_ts_);
        throw;
      }
    }
    store_side(right_out_, right_cache_, right_last_ts_);
    store_side(left_out_, left_cache_, left_last_ts_);
  }

  // An operand of constants alone beside one that reads signals takes the time points held for it.
  void feed(StlOperatorAndSignalIdentifier<Y>& operand, std::uint8_t side, const Step<double>& step,
            std::uint8_t sides, std::vector<Step<Y>>& outputs) {
    if (side == held_side_) [[unlikely]] {
      feed_held(operand, side, step, sides, outputs);
      return;
    }
    operand.update(step, outputs);
  }

  // Out of line: most formulas have no constants beside signals, and their steps should not pay for it.
  [[gnu::noinline]] void feed_held(StlOperatorAndSignalIdentifier<Y>& operand, std::uint8_t side,
                                   const Step<double>& step, std::uint8_t sides, std::vector<Step<Y>>& outputs) {
    held_.feed(step, (sides & ~side) != 0, progress_.through(step.timestamp),
               [&](const Step<double>& point) { operand.update(point, outputs); });
  }

  void store_side(const std::vector<Step<Y>>& outputs, RingBuffer<Y>& cache, std::optional<Duration>& last_ts) {
    if (outputs.empty()) return;
    if (!last_ts || *last_ts < outputs.back().timestamp) last_ts = outputs.back().timestamp;
    for (const Step<Y>& q : outputs) store(cache, q);
  }

  void store(RingBuffer<Y>& cache, const Step<Y>& q) {
    // A time answered for good is never opened again; no later window reaches back to it.
    if (closed_through_ && q.timestamp <= *closed_through_) return;
    const Step<Y>* back = cache.back();
    if (back == nullptr || back->timestamp < q.timestamp) {
      cache.push_back(q);
    } else {
      const SearchResult at = cache.search(q.timestamp);
      if (at.found) {
        // A refinement (RoSI), or a constant operand reporting a time again for another signal's step.
        if (Traits::equals(cache[at.index].value, q.value)) return;
        cache.replace(at.index, q);
      } else {
        cache.insert(at.index, q);
      }
    }
    // The window folds settled times only, which take no new reports; anything else (refined values, or
    // reports that reach behind them) is folded afresh.
    if (window_.newest() && q.timestamp <= *window_.newest()) window_.clear();
  }

  // ---------------------------------------------------------------------------------------------------
  // Walking the merged caches

  // One time of the merged caches, with the entries each operand reported for it (null where none).
  struct Merged {
    Duration time;
    const Step<Y>* left;
    const Step<Y>* right;
  };

  // Walks the union of both caches' times in ascending order: the pending times.
  struct PendingCursor {
    std::size_t left = 0;
    std::size_t right = 0;

    std::optional<Merged> next(const Until& u) { return take(u, nullptr); }
    // The next time only if it is not later than `limit`; the cursor stays put otherwise.
    std::optional<Merged> next_through(const Until& u, Duration limit) { return take(u, &limit); }

   private:
    std::optional<Merged> take(const Until& u, const Duration* limit) {
      const Step<Y>* l = left < u.left_cache_.size() ? &u.left_cache_[left] : nullptr;
      const Step<Y>* r = right < u.right_cache_.size() ? &u.right_cache_[right] : nullptr;
      if (l != nullptr && r != nullptr) {
        if (l->timestamp < r->timestamp) r = nullptr;
        else if (r->timestamp < l->timestamp) l = nullptr;
      } else if (l == nullptr && r == nullptr) {
        return std::nullopt;
      }
      const Duration t = l != nullptr ? l->timestamp : r->timestamp;
      if (limit != nullptr && *limit < t) return std::nullopt;
      left += l != nullptr;
      right += r != nullptr;
      return Merged{t, l, r};
    }
  };

  // Whether an operand with the given lookahead has reported every time up to k that it ever will: it has
  // reported k or a later time, or every signal has been delivered beyond k plus its lookahead.
  static bool settled(Duration k, const std::optional<Duration>& last_ts, Duration lookahead,
                      const std::optional<Duration>& through) {
    return (last_ts && k <= *last_ts) || reaches(k, lookahead, through);
  }

  // Feeds the window every time after the newest one it holds, up to `edge`. A time the left operand
  // does not report fails φ there; a missing right value is the constant false once the right operand
  // is settled there, and the value type's unknown otherwise (RoSI reports such windows as provisional).
  void feed_window(Duration t, Duration edge, const std::optional<Duration>& through) {
    if (window_.newest() && edge < *window_.newest()) window_.clear();  // never on the monitor's input
    PendingCursor c;
    if (window_.newest()) {
      // Resume after the last entry taken in; positions count from the first entry ever cached.
      c.left = static_cast<std::size_t>(std::max(fed_left_, left_dropped_) - left_dropped_);
      c.right = static_cast<std::size_t>(std::max(fed_right_, right_dropped_) - right_dropped_);
    } else {
      c.left = left_cache_.search(t).index;
      c.right = right_cache_.search(t).index;
    }
    while (const std::optional<Merged> next = c.next_through(*this, edge)) {
      const Merged& m = *next;
      const Y phi = m.left != nullptr ? Traits::nan_as_top(m.left->value) : Traits::false_value();
      Y psi;
      if (m.right != nullptr) psi = Traits::nan_as_top(m.right->value);
      else if (settled(m.time, right_last_ts_, right_lookahead_, through)) psi = Traits::false_value();
      else psi = Traits::nan_as_top(Traits::not_yet_known());
      window_.push(m.time, phi, psi, t, interval_.start);
    }
    fed_left_ = left_dropped_ + c.left;
    fed_right_ = right_dropped_ + c.right;
  }

  Y window_value(Duration t, Duration edge, const std::optional<Duration>& through) {
    window_.slide(t, interval_.start);
    if (edge >= t) feed_window(t, edge, through);
    return window_.value();
  }

  // Drops every cached entry at or before the latest time answered for good.
  void close_through(Duration t) {
    closed_through_ = t;
    for (; !left_cache_.empty() && left_cache_.front()->timestamp <= t; ++left_dropped_) left_cache_.pop_front();
    for (; !right_cache_.empty() && right_cache_.front()->timestamp <= t; ++right_dropped_) right_cache_.pop_front();
  }

  // The operands recurse down the tree from take_in; the pass runs after they have returned. Kept out of
  // line, so that its locals do not sit in every level's frame of that recursion; the passes, its only
  // callees of any size, are folded into it.
  [[gnu::noinline]] void evaluate(Duration input_ts, std::vector<Step<Y>>& out) {
    const std::size_t first = out.size();
    try {
      if constexpr (V == EvaluationVariant::Rosi) rosi_pass(input_ts, out);
      else answer_pass(input_ts, out);
    } catch (...) {
      // A failure (out of memory) abandons the call without outputs; the intake stays, nothing is removed.
      out.resize(first);
      window_.clear();
      throw;
    }
  }

  // ---------------------------------------------------------------------------------------------------
  // Delayed and eager

  // The times up to which both operands have reported all they will: the window folds only such times,
  // so its contents never change once taken in.
  std::optional<Duration> settled_edge(const std::optional<Duration>& through) const {
    // An operand that has reported a time reports nothing earlier afterwards. One that reads no signal may
    // have reported nothing near the data's edge, but it is settled as far as every signal has arrived,
    // less its own lookahead: it takes each time point once the signals have all been delivered through
    // it (HeldTimePoints), and answers a time once they have been delivered through it plus its lookahead.
    const bool known = progress_.tracks_signals();
    const std::optional<Duration> left =
        known && signals_.left.empty() ? latest_reaching(through, left_lookahead_) : left_last_ts_;
    const std::optional<Duration> right =
        known && signals_.right.empty() ? latest_reaching(through, right_lookahead_) : right_last_ts_;
    std::optional<Duration> edge;
    if (left && right) edge = std::min(*left, *right);
    const std::optional<Duration> by_data =
        latest_reaching(through, std::max(left_lookahead_, right_lookahead_));
    if (by_data && (!edge || *edge < *by_data)) edge = by_data;
    return edge;
  }

  // Answers pending times in ascending order while they are due (every signal delivered through
  // t + max_lookahead) or, eager only, decided by the times both operands have settled: φ has failed
  // there, or a candidate is already the constant true. Stops at the first other one.
  [[gnu::always_inline]] void answer_pass(Duration input_ts, std::vector<Step<Y>>& out) {
    const std::optional<Duration> through = progress_.through(input_ts);
    // Taken at the first time that can be answered: most steps answer none.
    std::optional<Duration> edge;
    bool edge_taken = false;
    std::optional<Duration> answered;
    PendingCursor c;
    while (const std::optional<Merged> pending = c.next(*this)) {
      const Duration t = pending->time;
      // Tested per time, as a pass seldom visits more than one or two. A time whose due time lies past the
      // duration range is never due: no sample gets there.
      const std::optional<Duration> due_at = t.try_add(max_lookahead_);
      const bool due = through && due_at && *due_at <= *through;
      if constexpr (V == EvaluationVariant::Delayed) {
        if (!due) break;
      }
      if (!edge_taken) {
        edge = settled_edge(through);
        edge_taken = true;
      }
      if (!edge) break;
      // A window ending past the range reaches every sample there is.
      const Duration window_end = due_at ? t.add_in_range(interval_.end) : t.saturating_add(interval_.end);
      const Y value = window_value(t, std::min(window_end, *edge), through);
      if constexpr (V == EvaluationVariant::Eager) {
        const bool decided = window_.newest() && *window_.newest() >= t &&
                             Traits::equals(window_.left_min(), Traits::false_value());
        if (!due && !decided && !Traits::equals(value, Traits::true_value())) break;
      }
      out.push_back(Step<Y>{Name::output(), value, t});
      answered = t;
    }
    if (answered) close_through(*answered);
  }

  // ---------------------------------------------------------------------------------------------------
  // RoSI

  // Reports every pending time whose walk takes a time (the left operand has reported it or a later time),
  // in ascending order: complete ones (every signal delivered through t + max_lookahead) with their value
  // and for the last time, the others as provisional values.
  [[gnu::always_inline]] void rosi_pass(Duration input_ts, std::vector<Step<Y>>& out) {
    const bool both_reported = left_last_ts_ && right_last_ts_;
    const std::optional<Duration> through = progress_.through(input_ts);
    const std::optional<Duration> latest_complete = latest_reaching(through, max_lookahead_);
    window_.clear();  // refined values: every pass folds afresh
    std::optional<Duration> complete_through;
    PendingCursor c;
    while (const std::optional<Merged> pending = c.next(*this)) {
      const Duration t = pending->time;
      const bool complete = latest_complete && t <= *latest_complete;
      const Duration window_end = t.saturating_add(interval_.end);  // past the range: every sample there is
      // A provisional walk needs both operands to have reported, and the left one to have reached t;
      // otherwise the pass ends. A complete time is answered anyway: what an operand has not reported by
      // then it never reports, and φ failing or ψ not holding there is the time's value.
      if (!complete && (!both_reported || *left_last_ts_ < t)) break;
      Y value = window_value(t, window_end, through);
      // An incomplete window can still rise to anything: only its lower bound is known.
      if (!complete) value = Traits::open_above(value);
      out.push_back(Step<Y>{Name::output(), value, t});
      if (complete) complete_through = t;  // completeness grows with t: the complete times are a prefix
    }
    if (complete_through) close_through(*complete_through);
  }

  // ---------------------------------------------------------------------------------------------------
  // State

  TimeInterval interval_;
  Duration left_lookahead_;
  Duration right_lookahead_;
  Duration max_lookahead_;
  OperatorPtr<Y> left_;
  OperatorPtr<Y> right_;
  RingBuffer<Y> left_cache_;   // left outputs after closed_through_, one per time, ascending
  RingBuffer<Y> right_cache_;  // the same for the right operand
  std::optional<Duration> left_last_ts_;   // the latest time the left operand has reported
  std::optional<Duration> right_last_ts_;  // the same for the right operand
  std::optional<Duration> closed_through_;  // the latest time answered for good
  OperandSignals signals_;
  SignalProgress progress_;
  HeldTimePoints held_;
  std::uint8_t held_side_ = 0;  // the operand that reads no signal beside one that does (held_side)
  UntilWindow<Y> window_;
  // Entries ever dropped from each cache's front, and the positions (in the same count) of the next
  // entries the window takes in: valid while the window holds a time.
  std::uint64_t left_dropped_ = 0, right_dropped_ = 0;
  std::uint64_t fed_left_ = 0, fed_right_ = 0;
  // Scratch lists for the operands' outputs, reused on every step.
  std::vector<Step<Y>> left_out_;
  std::vector<Step<Y>> right_out_;
};

// Factories used by the monitor builder: the concrete type is chosen by the evaluation variant.
template <class Y>
OperatorPtr<Y> make_until(EvaluationVariant variant, TimeInterval interval, OperatorPtr<Y> left,
                          OperatorPtr<Y> right);

}  // namespace tavrel
