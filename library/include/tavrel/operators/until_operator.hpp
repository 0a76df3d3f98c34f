// Until: bounded until of two operands, φ U[a, b] ψ. The verdict for t is the maximum over the times s of
// [t + a, t + b] of min(ψ(s), minimum of φ from t to s).
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include <tavrel/core.hpp>
#include <tavrel/formula_definition.hpp>
#include <tavrel/ring_buffer.hpp>

namespace tavrel {

// An ascending set of times kept in one vector, used for the pending evaluation times. Times leave from
// the front and new ones almost always arrive at the back, so both are cheap and a running node does
// not allocate.
class OrderedTimes {
 public:
  std::size_t size() const noexcept { return times_.size() - head_; }
  bool empty() const noexcept { return size() == 0; }
  Duration operator[](std::size_t i) const noexcept { return times_[head_ + i]; }
  Duration smallest() const noexcept { return empty() ? Duration::zero() : times_[head_]; }

  void insert(Duration t) {
    if (empty() || times_.back() < t) {
      times_.push_back(t);
      return;
    }
    const auto it = std::lower_bound(times_.begin() + static_cast<std::ptrdiff_t>(head_), times_.end(), t);
    if (*it == t) return;
    times_.insert(it, t);
  }

  // Index of the first time later than t (size() when there is none).
  std::size_t first_after(Duration t) const noexcept {
    const auto it = std::upper_bound(times_.begin() + static_cast<std::ptrdiff_t>(head_), times_.end(), t);
    return static_cast<std::size_t>(it - times_.begin()) - head_;
  }

  void clear() noexcept {
    times_.clear();
    head_ = 0;
  }

  // Removes every time earlier than t.
  void drop_before(Duration t) noexcept {
    std::size_t n = 0;
    while (n < size() && (*this)[n] < t) ++n;
    erase_front(n);
  }

  // Removes the n smallest times.
  void erase_front(std::size_t n) noexcept {
    head_ += n;
    if (head_ == times_.size()) {
      times_.clear();
      head_ = 0;
    } else if (head_ >= 64 && head_ * 2 >= times_.size()) {
      // Compact once the dead prefix outweighs the live part: amortised constant cost per time.
      times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

 private:
  std::vector<Duration> times_;
  std::size_t head_ = 0;
};

// A stretch of consecutive walked times, summarised so that stretches combine: the minimum of φ over it,
// and the best candidate max over its times s of min(ψ(s), minimum of φ from the stretch's start to s).
// Values are taken with NaN read as +inf (see Until::lift): on that total order min and max distribute,
// which makes `then` associative and the summaries exact.
template <class Y>
struct UntilStretch {
  Y left_min = ValueTraits<Y>::true_value();
  Y best = ValueTraits<Y>::false_value();

  static UntilStretch then(const UntilStretch& earlier, const UntilStretch& later) {
    using T = ValueTraits<Y>;
    return {T::and_combine(earlier.left_min, later.left_min),
            T::or_combine(earlier.best, T::and_combine(earlier.left_min, later.best))};
  }
};

// A queue of stretches, one per walked time, oldest first, whose combined summary costs amortised O(1)
// per push and pop (two stacks: the front one keeps suffix summaries). Vectors keep their capacity, so a
// running node does not allocate.
template <class Y>
class StretchQueue {
 public:
  using Stretch = UntilStretch<Y>;

  void clear() noexcept {
    front_.clear();
    back_.clear();
    back_total_ = Stretch{};
  }
  bool empty() const noexcept { return front_.empty() && back_.empty(); }
  Duration front_time() const { return front_.empty() ? back_.front().time : front_.back().time; }
  const Stretch& front_value() const { return front_.empty() ? back_.front().value : front_.back().value; }

  void push_back(Duration time, const Stretch& value) {
    back_.push_back({time, value, value});
    back_total_ = Stretch::then(back_total_, value);
  }

  void pop_front() {
    if (front_.empty()) {
      Stretch suffix;
      for (std::size_t i = back_.size(); i-- > 0;) {
        suffix = Stretch::then(back_[i].value, suffix);
        front_.push_back({back_[i].time, back_[i].value, suffix});
      }
      back_.clear();
      back_total_ = Stretch{};
    }
    front_.pop_back();
  }

  Stretch total() const {
    return front_.empty() ? back_total_ : Stretch::then(front_.back().suffix, back_total_);
  }

 private:
  struct Item {
    Duration time;
    Stretch value;
    Stretch suffix;  // front stack: this item and every newer one below it
  };
  std::vector<Item> front_;  // back() is the oldest
  std::vector<Item> back_;   // in push order
  Stretch back_total_;
};

template <class Y, EvaluationVariant V>
class Until final : public StlOperatorAndSignalIdentifier<Y> {
 public:
  using Traits = ValueTraits<Y>;

  Until(TimeInterval interval, OperatorPtr<Y> left, OperatorPtr<Y> right,
        std::optional<RingBuffer<Y>> left_cache = std::nullopt,
        std::optional<RingBuffer<Y>> right_cache = std::nullopt)
      : interval_(interval),
        max_lookahead_(combined_lookahead(interval, *left, *right)),
        left_(std::move(left)),
        right_(std::move(right)),
        left_cache_(left_cache ? std::move(*left_cache) : RingBuffer<Y>()),
        right_cache_(right_cache ? std::move(*right_cache) : RingBuffer<Y>()),
        left_inversions_(count_inversions(left_cache_)),
        right_inversions_(count_inversions(right_cache_)) {}

  OperatorPtr<Y> clone() const override {
    auto copy = std::make_unique<Until>(interval_, left_->clone(), right_->clone(), left_cache_, right_cache_);
    copy->left_last_ts_ = left_last_ts_;
    copy->right_last_ts_ = right_last_ts_;
    copy->eval_buffer_ = eval_buffer_;
    copy->signals_ = signals_;
    return copy;
  }

  std::string to_string() const override {
    // Starting from a std::string, not a literal: GCC 12 warns falsely (-Wrestrict) on "(" + string.
    return std::string("(") + left_->to_string() + ") U[" + number_to_string(interval_.start.as_secs_f64()) +
           ", " + number_to_string(interval_.end.as_secs_f64()) + "] (" + right_->to_string() + ")";
  }

  SignalSet get_signal_identifiers() override { return signals_.collect(*left_, *right_); }

  void update(const Step<double>& step, std::vector<Step<Y>>& out) override {
    take_in(step);
    if (left_cache_.is_empty() || right_cache_.is_empty()) return;
    const std::size_t entry_size = out.size();
    try {
      if constexpr (V == EvaluationVariant::Delayed) delayed_pass(step.timestamp, out);
      else if constexpr (V == EvaluationVariant::Eager) eager_pass(step.timestamp, out);
      else rosi_pass(step.timestamp, out);
    } catch (...) {
      out.resize(entry_size);
      throw;
    }
  }

  Duration get_max_lookahead() const override { return max_lookahead_; }

  // Read-only views for tests and diagnostics.
  const RingBuffer<Y>& left_cache() const { return left_cache_; }
  const RingBuffer<Y>& right_cache() const { return right_cache_; }
  const OrderedTimes& pending_times() const { return eval_buffer_; }
  Duration left_last_ts() const { return left_last_ts_; }
  Duration right_last_ts() const { return right_last_ts_; }

 private:
  static Duration combined_lookahead(TimeInterval interval, const StlOperatorAndSignalIdentifier<Y>& left,
                                     const StlOperatorAndSignalIdentifier<Y>& right) {
    const Duration l = left.get_max_lookahead();
    const Duration r = right.get_max_lookahead();
    return interval.end.checked_add(std::max(l, r));
  }

  // The value at a walked time the right operand has not reported: it leaves the running minimum as the
  // candidate for f64, makes it false for bool, and keeps only its upper bound for intervals.
  static Y missing_right() {
    if constexpr (std::is_same_v<Y, double>) return __builtin_nan("");
    else if constexpr (std::is_same_v<Y, bool>) return false;
    else return RobustnessInterval{-__builtin_inf(), __builtin_inf()};
  }

  // ---------------------------------------------------------------------------------------------------
  // Intake

  void take_in(const Step<double>& step) {
    left_out_.clear();
    right_out_.clear();
    if (OperandSignals::routes(signals_.left, step.signal)) left_->update(step, left_out_);
    if (OperandSignals::routes(signals_.right, step.signal)) {
      try {
        right_->update(step, right_out_);
      } catch (...) {
        // The left operand has consumed the step already; dropping its outputs here would lose them for
        // good and shift every later pairing.
        store_side(left_out_, left_cache_, left_last_ts_, left_inversions_);
        throw;
      }
    }
    store_side(right_out_, right_cache_, right_last_ts_, right_inversions_);
    store_side(left_out_, left_cache_, left_last_ts_, left_inversions_);
  }

  void store_side(const std::vector<Step<Y>>& outputs, RingBuffer<Y>& cache, Duration& last_ts,
                  std::size_t& inversions) {
    if (outputs.empty()) return;
    last_ts = std::max(last_ts, outputs.back().timestamp);
    for (const Step<Y>& q : outputs) {
      // A report at or before the newest summarised time changes what the stretch queues hold.
      if (pulled_upto_ && q.timestamp <= *pulled_upto_) reset_stretches();
      eval_buffer_.insert(q.timestamp);
      if constexpr (V == EvaluationVariant::Rosi) {
        // A re-reported time refines its cached value.
        const SearchResult found = cache.search(q.timestamp);
        if (found.found) cache.replace(found.index, q);
        else cache.insert(found.index, q);
        if (inversions != 0) inversions = count_inversions(cache);
      } else {
        if (!cache.is_empty() && cache.back()->timestamp >= q.timestamp) ++inversions;
        cache.push_back(q);
      }
    }
  }

  // Adjacent pairs out of strict time order. Zero on every cache of synchronised operands; the walk
  // pairs by merging only then.
  static std::size_t count_inversions(const RingBuffer<Y>& cache) {
    std::size_t n = 0;
    for (std::size_t i = 1; i < cache.len(); ++i) n += cache[i - 1].timestamp >= cache[i].timestamp;
    return n;
  }

  // ---------------------------------------------------------------------------------------------------
  // The walk for one pending time

  struct WalkResult {
    bool took_time = false;  // false: the left operand has not reported t yet, t has no value now
    bool decided = false;    // eager only: the running minimum failed with both sides known up to there
    Y value{};
  };

  // Per cache: the first position at or after the pending time being walked. Pending times are walked
  // in ascending order, so within a pass these only move forward.
  struct WalkStarts {
    std::size_t left = 0;
    std::size_t right = 0;
  };

  struct Entry {
    const Step<Y>* step = nullptr;  // the entry of the walked time, if the operand reported it
    bool passed = false;            // the operand has reported a later time instead
  };

  static void advance_to(const RingBuffer<Y>& cache, std::size_t& pos, Duration t) {
    while (pos < cache.len() && cache[pos].timestamp < t) ++pos;
  }

  // The entry with timestamp k. On a time-ordered cache this is a merge step from `cursor`; a cache
  // that holds a step out of time order (a late-starting signal) is searched from the walk start.
  static Entry entry_at(const RingBuffer<Y>& cache, bool ordered, std::size_t start, std::size_t& cursor,
                        Duration k) {
    Entry e;
    if (ordered) {
      advance_to(cache, cursor, k);
      if (cursor == cache.len()) return e;
      if (cache[cursor].timestamp == k) e.step = &cache[cursor++];
      else e.passed = true;
      return e;
    }
    for (std::size_t i = start; i < cache.len(); ++i) {
      if (cache[i].timestamp == k) {
        e.step = &cache[i];
        e.passed = false;
        return e;
      }
      e.passed = e.passed || cache[i].timestamp > k;
    }
    return e;
  }

  // Walks the pending times from index `first` (time t) up to `limit`. Each walked time is paired with
  // the cache entries of the same timestamp, so that a time one operand never reported cannot shift
  // the pairing of the times after it.
  WalkResult walk(std::size_t first, Duration limit, WalkStarts& starts) const {
    const Duration t = eval_buffer_[first];
    const bool left_ordered = left_inversions_ == 0;
    const bool right_ordered = right_inversions_ == 0;
    // Pruning keeps a lookahead's worth of entries before t: on an ordered cache, search for the start.
    if (left_ordered) starts.left = std::max(starts.left, left_cache_.search(t).index);
    else advance_to(left_cache_, starts.left, t);
    if (right_ordered) starts.right = std::max(starts.right, right_cache_.search(t).index);
    else advance_to(right_cache_, starts.right, t);
    [[maybe_unused]] const Duration both_last = std::min(left_last_ts_, right_last_ts_);
    std::size_t li = starts.left;
    std::size_t ri = starts.right;
    Y running = Traits::true_value();
    Y best = Traits::false_value();
    WalkResult result;
    for (std::size_t i = first; i < eval_buffer_.size(); ++i) {
      const Duration k = eval_buffer_[i];
      if (k > limit) break;
      const Entry left = entry_at(left_cache_, left_ordered, starts.left, li, k);
      if (left.step == nullptr && !left.passed) break;  // the left operand has not got this far yet
      result.took_time = true;
      if (left.step == nullptr) {
        // The left operand went past k without reporting it: φ has no value there, which ends the walk
        // as a failing φ would.
        if constexpr (V == EvaluationVariant::Eager) result.decided = both_last >= k;
        break;
      }
      running = Traits::and_combine(running, left.step->value);
      if constexpr (V == EvaluationVariant::Eager) {
        // Decide only once the right operand has reported every time up to k: an earlier right value
        // may still raise a candidate, and a late report for t would make t pending again.
        if (Traits::equals(running, Traits::false_value()) && both_last >= k) {
          result.decided = true;
          break;
        }
      }
      if (k.saturating_sub(t) < interval_.start) continue;  // before the window: φ only
      const Entry right = entry_at(right_cache_, right_ordered, starts.right, ri, k);
      const Y right_value = right.step != nullptr ? right.step->value : missing_right();
      best = Traits::or_combine(best, Traits::and_combine(right_value, running));
    }
    result.value = best;
    return result;
  }

  // ---------------------------------------------------------------------------------------------------
  // The same walk values without walking: on time-ordered caches every pass keeps the walked times in
  // two stretch queues, those before the window start of t and those in its window, and combines their
  // summaries. A time then costs amortised O(1) instead of a walk over its window.

  // NaN read as +inf: the walk's minimum ignores NaN and its running minimum starts at +inf, so this
  // changes no result and leaves a total order on which the stretches combine exactly.
  static Y lift(Y v) {
    if constexpr (std::is_same_v<Y, double>) return v != v ? __builtin_inf() : v;
    else if constexpr (std::is_same_v<Y, RobustnessInterval>) return {lift_bound(v.min), lift_bound(v.max)};
    else return v;
  }
  static double lift_bound(double v) { return v != v ? __builtin_inf() : v; }

  bool caches_ordered() const { return left_inversions_ == 0 && right_inversions_ == 0; }

  void reset_stretches() {
    before_window_.clear();
    in_window_.clear();
    low_failures_.clear();
    high_failures_.clear();
    pulled_upto_.reset();
    stretches_for_ = Duration::zero();
  }

  // Whether the walk for t takes its first time, on ordered caches.
  bool walk_takes_time(Duration t, Duration limit) const {
    return t <= limit && left_cache_.back()->timestamp >= t;
  }

  // The walk's value for the pending time at index `first`, walking up to `walk_end` (at most the limit
  // and the newest left entry). Queries come in ascending t; anything else starts afresh.
  Y stretch_value(std::size_t first, Duration walk_end) {
    const Duration t = eval_buffer_[first];
    if (pulled_upto_ && (t < stretches_for_ || walk_end < *pulled_upto_)) reset_stretches();
    stretches_for_ = t;
    while (!before_window_.empty() && before_window_.front_time() < t) before_window_.pop_front();
    while (!in_window_.empty() && in_window_.front_time() < t) in_window_.pop_front();
    // Times the window start has passed now only feed the minimum of φ.
    while (!in_window_.empty() && in_window_.front_time().saturating_sub(t) < interval_.start) {
      before_window_.push_back(in_window_.front_time(), {in_window_.front_value().left_min, Traits::false_value()});
      in_window_.pop_front();
    }
    std::size_t i = pulled_upto_ ? std::max(first, eval_buffer_.first_after(*pulled_upto_)) : first;
    if (i < eval_buffer_.size() && eval_buffer_[i] <= walk_end) {
      std::size_t li = left_cache_.search(eval_buffer_[i]).index;
      std::size_t ri = right_cache_.search(eval_buffer_[i]).index;
      for (; i < eval_buffer_.size(); ++i) {
        const Duration k = eval_buffer_[i];
        if (k > walk_end) break;
        advance_to(left_cache_, li, k);
        // A time the left operand went past without reporting it fails φ, as in the walk.
        const Y phi = li < left_cache_.len() && left_cache_[li].timestamp == k ? lift(left_cache_[li].value)
                                                                               : Traits::false_value();
        if (k.saturating_sub(t) < interval_.start) {
          before_window_.push_back(k, {phi, Traits::false_value()});
        } else {
          advance_to(right_cache_, ri, k);
          const Y psi = ri < right_cache_.len() && right_cache_[ri].timestamp == k ? lift(right_cache_[ri].value)
                                                                                   : lift(missing_right());
          in_window_.push_back(k, {phi, Traits::and_combine(psi, phi)});
        }
        if constexpr (V == EvaluationVariant::Eager) note_failure(k, phi);
        pulled_upto_ = k;
      }
    }
    if (in_window_.empty()) return Traits::false_value();
    return Traits::and_combine(before_window_.total().left_min, in_window_.total().best);
  }

  // Eager: the summarised times at which φ reaches the constant false, per bound for intervals. The
  // running minimum from t fails at the first time by which both bounds have reached it.
  void note_failure(Duration k, const Y& phi) {
    if constexpr (std::is_same_v<Y, RobustnessInterval>) {
      if (phi.min == -__builtin_inf()) low_failures_.insert(k);
      if (phi.max == -__builtin_inf()) high_failures_.insert(k);
    } else if (Traits::equals(phi, Traits::false_value())) {
      low_failures_.insert(k);
    }
  }

  std::optional<Duration> first_failure(Duration t) {
    low_failures_.drop_before(t);
    if (low_failures_.empty()) return std::nullopt;
    if constexpr (std::is_same_v<Y, RobustnessInterval>) {
      high_failures_.drop_before(t);
      if (high_failures_.empty()) return std::nullopt;
      return std::max(low_failures_[0], high_failures_[0]);
    }
    return low_failures_[0];
  }

  Duration limit_for(Duration t, Duration input_ts) const {
    return std::min(t.checked_add(interval_.end), input_ts);
  }

  // B of the pruning rule: the earliest time still needed, zero (prune nothing) when none is pending.
  void prune_caches() {
    const Duration protected_time = eval_buffer_.smallest();
    guarded_prune(left_cache_, max_lookahead_, protected_time);
    guarded_prune(right_cache_, max_lookahead_, protected_time);
    // Disorder is rare and short-lived: recount until it has been pruned away.
    if (left_inversions_ != 0) left_inversions_ = count_inversions(left_cache_);
    if (right_inversions_ != 0) right_inversions_ = count_inversions(right_cache_);
  }

  // ---------------------------------------------------------------------------------------------------
  // The three variants

  void delayed_pass(Duration input_ts, std::vector<Step<Y>>& out) {
    const bool ordered = caches_ordered();
    if (!ordered) reset_stretches();
    WalkStarts starts;
    std::size_t answered = 0;
    for (; answered < eval_buffer_.size(); ++answered) {
      const Duration t = eval_buffer_[answered];
      const Duration limit = limit_for(t, input_ts);
      if (ordered) {
        // Only a due time needs its value.
        if (!walk_takes_time(t, limit)) break;
        if (t.checked_add(max_lookahead_) > input_ts) break;
        const Y value = stretch_value(answered, std::min(limit, left_cache_.back()->timestamp));
        out.push_back(Step<Y>{Name::output(), value, t});
        continue;
      }
      const WalkResult r = walk(answered, limit, starts);
      if (!r.took_time) break;
      if (t.checked_add(max_lookahead_) > input_ts) break;
      out.push_back(Step<Y>{Name::output(), r.value, t});
    }
    prune_caches();
    eval_buffer_.erase_front(answered);
  }

  void eager_pass(Duration input_ts, std::vector<Step<Y>>& out) {
    const bool ordered = caches_ordered();
    if (!ordered) reset_stretches();
    const Duration both_last = std::min(left_last_ts_, right_last_ts_);
    WalkStarts starts;
    std::size_t answered = 0;
    for (; answered < eval_buffer_.size(); ++answered) {
      const Duration t = eval_buffer_[answered];
      const Duration limit = limit_for(t, input_ts);
      WalkResult r;
      if (ordered) {
        if (!walk_takes_time(t, limit)) break;
        r.value = stretch_value(answered, std::min(limit, left_cache_.back()->timestamp));
        // The walk would end, decided, at the failure when both operands have reported up to it; the
        // times after it add only false candidates, so the value is the same.
        const std::optional<Duration> failure = first_failure(t);
        r.decided = failure && *failure <= both_last;
      } else {
        r = walk(answered, limit, starts);
        if (!r.took_time) break;
      }
      const bool due = t.checked_add(max_lookahead_) <= input_ts;
      if (!due && !r.decided && !Traits::equals(r.value, Traits::true_value())) break;
      out.push_back(Step<Y>{Name::output(), r.value, t});
    }
    prune_caches();
    eval_buffer_.erase_front(answered);
  }

  void rosi_pass(Duration input_ts, std::vector<Step<Y>>& out) {
    const bool ordered = caches_ordered();
    if (!ordered) reset_stretches();
    WalkStarts starts;
    std::size_t complete = 0;
    for (std::size_t i = 0; i < eval_buffer_.size(); ++i) {
      const Duration t = eval_buffer_[i];
      const Duration limit = limit_for(t, input_ts);
      Y value;
      if (ordered) {
        if (!walk_takes_time(t, limit)) break;
        value = stretch_value(i, std::min(limit, left_cache_.back()->timestamp));
      } else {
        const WalkResult r = walk(i, limit, starts);
        if (!r.took_time) break;
        value = r.value;
      }
      const bool is_complete = t.checked_add(max_lookahead_) <= input_ts;
      if constexpr (std::is_same_v<Y, RobustnessInterval>) {
        // An incomplete window can still rise to anything: only its lower bound is known.
        if (!is_complete) value = RobustnessInterval{maximum_number(value.min, -__builtin_inf()), __builtin_inf()};
      }
      out.push_back(Step<Y>{Name::output(), value, t});
      // Completeness grows with t, so the complete times are a prefix of the pending ones.
      if (is_complete) complete = i + 1;
    }
    prune_caches();
    eval_buffer_.erase_front(complete);
  }

  // ---------------------------------------------------------------------------------------------------
  // State

  TimeInterval interval_;
  Duration max_lookahead_;
  OperatorPtr<Y> left_;
  OperatorPtr<Y> right_;
  RingBuffer<Y> left_cache_;
  RingBuffer<Y> right_cache_;
  std::size_t left_inversions_;
  std::size_t right_inversions_;
  Duration left_last_ts_;
  Duration right_last_ts_;
  OrderedTimes eval_buffer_;
  OperandSignals signals_;
  // Summaries of the walked times of the latest queried time (see stretch_value).
  StretchQueue<Y> before_window_;
  StretchQueue<Y> in_window_;
  std::optional<Duration> pulled_upto_;
  Duration stretches_for_;
  OrderedTimes low_failures_;
  OrderedTimes high_failures_;
  // Scratch lists for the operands' outputs, reused on every step.
  std::vector<Step<Y>> left_out_;
  std::vector<Step<Y>> right_out_;
};

// Factories used by the monitor builder: the concrete type is chosen by the evaluation variant.
template <class Y>
OperatorPtr<Y> make_until(EvaluationVariant variant, TimeInterval interval, OperatorPtr<Y> left,
                          OperatorPtr<Y> right);

}  // namespace tavrel
