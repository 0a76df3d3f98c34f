// Eventually and Globally: bounded sliding-window extrema over their operand.
//
// One class template serves both operators, every value type and the three evaluation variants: the rule
// (EventuallyRule, GloballyRule) gives the direction of the fold, the EvaluationVariant parameter the
// intake and answering step, and ValueTraits everything that differs by value type. The operand's outputs
// are kept in a monotonic deque (`cache`, a RingBuffer); `eval_buffer` (SortedTimes) holds the evaluation
// times not yet answered. The window value of a time is the fold of the cached entries inside its window; a
// separate index (`WindowExtremum`) finds that fold without rescanning the window on every step.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tavrel/core.hpp>
#include <tavrel/formula_definition.hpp>
#include <tavrel/operators/evaluation_variant.hpp>
#include <tavrel/operators/signal_progress.hpp>
#include <tavrel/circular_queue.hpp>
#include <tavrel/ring_buffer.hpp>
#include <tavrel/sorted_times.hpp>

namespace tavrel {

// The eviction test: may the back entry at `evicted` leave the cache because a newer entry at `incoming`
// dominates it? Only the smallest pending time matters, as every later pending window starts later.
template <class Times>
bool is_lemire_eviction_safe(Duration evicted, Duration incoming, const TimeInterval& interval,
                             const Times& pending) {
  if (pending.empty()) return true;
  const Duration smallest = *std::begin(pending);
  // Every pending window that still reaches the evicted entry also reaches the incoming one.
  if (incoming.saturating_sub(interval.end) <= smallest) return true;
  // The evicted entry lies before every pending window.
  return evicted.saturating_sub(interval.start) < smallest;
}

namespace detail {

// Total order of the fold on one component: -0 below +0.
inline bool total_less(double a, double b) {
  return a < b || (a == b && std::signbit(a) && !std::signbit(b));
}
inline bool total_less(bool a, bool b) { return a < b; }

// a ≥ b in that order, false when either is NaN.
template <class C>
bool total_order_ge(C a, C b) {
  return a == a && b == b && !total_less(a, b);
}

// A value's lowest and highest component (the bounds of an interval, the value itself otherwise).
template <class Y>
auto lowest(const Y& v) {
  return ValueTraits<Y>::component(v, 0);
}
template <class Y>
auto highest(const Y& v) {
  return ValueTraits<Y>::component(v, ValueTraits<Y>::components - 1);
}

}  // namespace detail

// The direction of an operator: how windows fold, which entry dominates which, and its constants.
struct EventuallyRule {
  static constexpr const char* symbol = "F";
  template <class Y>
  static Y start() { return ValueTraits<Y>::false_value(); }
  template <class Y>
  static Y decisive() { return ValueTraits<Y>::true_value(); }
  template <class Y>
  static Y combine(const Y& a, const Y& b) { return ValueTraits<Y>::or_combine(a, b); }
  // The cache's eviction rule: can q replace p at the back of the deque? Compared in the fold's own order
  // (-0 below +0), so that evicting never changes a window's value; NaN neither dominates nor is dominated.
  template <class Y>
  static bool dominates(const Y& q, const Y& p) {
    return detail::total_order_ge(detail::lowest(q), detail::highest(p));
  }
  // The fold's own order on one component: combining p into q leaves q exactly.
  template <class C>
  static bool covers(C q, C p) {
    return !detail::total_less(q, p);
  }
  // An unfinished window can still rise.
  template <class Y>
  static Y open_window(const Y& v) { return ValueTraits<Y>::open_above(v); }
};

// Globally folds downwards: its order is Eventually's reversed.
struct GloballyRule {
  static constexpr const char* symbol = "G";
  template <class Y>
  static Y start() { return ValueTraits<Y>::true_value(); }
  template <class Y>
  static Y decisive() { return ValueTraits<Y>::false_value(); }
  template <class Y>
  static Y combine(const Y& a, const Y& b) { return ValueTraits<Y>::and_combine(a, b); }
  template <class Y>
  static bool dominates(const Y& q, const Y& p) { return EventuallyRule::dominates(p, q); }
  template <class C>
  static bool covers(C q, C p) { return EventuallyRule::covers(p, q); }
  // An unfinished window can still fall.
  template <class Y>
  static Y open_window(const Y& v) { return ValueTraits<Y>::open_below(v); }
};

// Finds the fold of the cached entries inside a window, [ws, we], without rescanning the window.
//
// Mostly every eviction the incoming entry calls for is made, so a cache of one-component values is itself
// a monotonic deque: in time order, free of NaN, each entry covering the next. A window's fold is then its
// first entry, found by a cursor that moves forward with the windows. Otherwise, while the cache is in time
// order, the entries inside successive windows form a range whose ends only
// move forward, so a sliding-window deque per component (`swept_`) over that range gives the fold at the
// front, each cache entry entering and leaving it once. The cache's own guarded eviction keeps this
// exact: an entry the cache drops was dominated by the incoming entry, and every pending window that
// still reaches the dropped entry reaches the incoming one too. Whatever breaks these conditions (an
// out-of-order operand output, a pending time inserted before the newest one, a refined entry, a window
// moving backwards, or an eviction the fold's own order would not make) rebuilds the deques from the
// cache at the next window; an out-of-order cache falls back to the plain scan from the front.
template <class Y, class Rule>
class WindowExtremum {
  using Traits = ValueTraits<Y>;
  using Component = typename Traits::Component;
  static constexpr std::size_t kComponents = Traits::components;

  struct Entry {
    std::uint64_t pos;  // absolute position in the cache: index + entries ever pruned from its front
    Duration timestamp;
    Component value;
  };

 public:
  // Takes in a cache handed over at construction.
  void adopt(const RingBuffer<Y>& cache) {
    for (std::size_t i = 1; i < cache.size(); ++i) {
      if (cache[i].timestamp < cache[i - 1].timestamp) descents_.push_back(i);
    }
    unordered_through_ = cache.size();
  }

  void invalidate() noexcept { valid_ = false; }

  void before_push_back(const RingBuffer<Y>& cache, const Step<Y>& q) {
    const Step<Y>* back = cache.back();
    const std::uint64_t pos = base_ + cache.size();
    if (back != nullptr && q.timestamp < back->timestamp) {
      descents_.push_back(pos);
      valid_ = false;
    }
    if constexpr (kComponents == 1) {
      const Component qv = Traits::component(q.value, 0);
      if (is_void(qv)) {
        unordered_through_ = pos + 1;  // not even alone at the front
      } else if (back != nullptr &&
                 !(back->timestamp < q.timestamp && Rule::covers(Traits::component(back->value, 0), qv))) {
        unordered_through_ = pos;
      }
    }
  }

  // The back entry leaves the cache because q dominates it.
  void before_pop_back(const RingBuffer<Y>& cache, const Step<Y>& q) {
    const std::uint64_t pos = base_ + cache.size() - 1;
    if (pos < cursor_) cursor_ = pos;
    if (!descents_.empty() && descents_.back() == pos) descents_.pop_back();
    if (!valid_ || pos >= consumed_end_) return;  // never swept: nothing depends on it
    consumed_end_ = pos;
    const Y& p = cache.back()->value;
    for (std::size_t i = 0; i < kComponents; ++i) {
      auto& swept = swept_[i];
      if (!swept.empty() && swept.back().pos == pos) swept.pop_back();
      // The deques may have dropped entries in favour of p; q must stand in for them.
      const Component pv = Traits::component(p, i), qv = Traits::component(q.value, i);
      if (is_void(pv)) continue;
      if (is_void(qv) || !Rule::covers(qv, pv)) valid_ = false;
    }
  }

  void before_replace(std::size_t index) {
    if (base_ + index < consumed_end_) valid_ = false;
    unordered_through_ = std::max(unordered_through_, base_ + index + 1);
  }

  // An entry is inserted before position `index`, in time order: later positions shift by one.
  void before_insert(std::size_t index) {
    const std::uint64_t pos = base_ + index;
    for (std::size_t i = 0; i < descents_.size(); ++i) {
      if (descents_[i] >= pos) ++descents_[i];
    }
    valid_ = false;
    unordered_through_ = std::numeric_limits<std::uint64_t>::max();
    cursor_ = 0;
  }

  void after_pop_front(std::size_t removed) {
    base_ += removed;
    while (!descents_.empty() && descents_.front() <= base_) descents_.pop_front();
  }

  Y value(const RingBuffer<Y>& cache, Duration ws, Duration we) {
    // An interval's bounds are ordered each on its own, so only a one-component fold takes its first entry.
    if constexpr (kComponents == 1) {
      if (unordered_through_ <= base_) return first_inside(cache, ws, we);
    }
    if (!descents_.empty()) return scan(cache, ws, we);
    if (!valid_ || ws < last_ws_ || we < last_we_) restart(cache, ws);
    sweep(cache, ws, we);
    const Y start = Rule::template start<Y>();
    std::array<Component, kComponents> components;
    for (std::size_t i = 0; i < kComponents; ++i) {
      components[i] = swept_[i].empty() ? Traits::component(start, i) : swept_[i].front().value;
    }
    return Traits::from_components(components.data());
  }

  // The fold as a plain scan from the front: skip the entries before ws, then combine up to the first
  // entry after we.
  static Y scan(const RingBuffer<Y>& cache, Duration ws, Duration we) {
    Y v = Rule::template start<Y>();
    auto it = cache.begin();
    const auto end = cache.end();
    while (it != end && it->timestamp < ws) ++it;
    for (; it != end && !(we < it->timestamp); ++it) v = Rule::template combine<Y>(v, it->value);
    return v;
  }

 private:
  // A NaN component never changes a fold.
  static bool is_void(Component v) { return v != v; }

  // The fold of a window over a monotonic cache: its first entry, or the fold's start when it holds none.
  Y first_inside(const RingBuffer<Y>& cache, Duration ws, Duration we) {
    valid_ = false;  // the swept deques are not kept meanwhile
    std::size_t i;
    if (ws < cursor_ws_) {
      i = cache.search(ws).index;
    } else {
      i = cursor_ < base_ ? 0 : std::min(static_cast<std::size_t>(cursor_ - base_), cache.size());
      while (i < cache.size() && cache[i].timestamp < ws) ++i;
    }
    cursor_ = base_ + i;
    cursor_ws_ = ws;
    if (i < cache.size() && !(we < cache[i].timestamp)) return cache[i].value;
    return Rule::template start<Y>();
  }

  void restart(const RingBuffer<Y>& cache, Duration ws) {
    for (auto& swept : swept_) swept.clear();
    consumed_end_ = base_ + cache.search(ws).index;
    valid_ = true;
  }

  void sweep(const RingBuffer<Y>& cache, Duration ws, Duration we) {
    std::size_t i = consumed_end_ < base_ ? 0 : static_cast<std::size_t>(consumed_end_ - base_);
    for (; i < cache.size(); ++i) {
      const Step<Y>& e = cache[i];
      if (we < e.timestamp) break;
      if (e.timestamp < ws) continue;
      for (std::size_t c = 0; c < kComponents; ++c) {
        const Component v = Traits::component(e.value, c);
        if (is_void(v)) continue;  // NaN never changes a fold
        auto& swept = swept_[c];
        while (!swept.empty() && Rule::covers(v, swept.back().value)) swept.pop_back();
        swept.push_back(Entry{base_ + i, e.timestamp, v});
      }
    }
    consumed_end_ = base_ + i;
    for (auto& swept : swept_) {
      while (!swept.empty() && (swept.front().pos < base_ || swept.front().timestamp < ws)) swept.pop_front();
    }
    last_ws_ = ws;
    last_we_ = we;
  }

  std::array<CircularQueue<Entry>, kComponents> swept_;
  CircularQueue<std::uint64_t> descents_;  // positions p with cache[p] earlier than cache[p - 1]
  std::uint64_t base_ = 0;          // entries ever pruned from the cache's front
  std::uint64_t consumed_end_ = 0;  // entries before this position have been swept
  // Every adjacent pair of cache entries out of time or fold order ends at or before this position, and
  // every NaN entry lies before it: once the entries before it are pruned, the cache is a monotonic deque.
  std::uint64_t unordered_through_ = 0;
  // The cache entries before the cursor lie before cursor_ws_ (pops from the back move it down, an insert
  // resets it).
  std::uint64_t cursor_ = 0;
  Duration cursor_ws_;
  Duration last_ws_, last_we_;
  bool valid_ = false;
};

// Eventually (Rule = EventuallyRule) and Globally (Rule = GloballyRule) in one evaluation variant.
template <class Y, class Rule, EvaluationVariant V>
class UnaryTemporalOperator final : public StlOperatorAndSignalIdentifier<Y> {
 public:
  // Fails with "overflow when adding durations" when interval.end plus the operand's lookahead does not
  // fit in a duration.
  UnaryTemporalOperator(TimeInterval interval, OperatorPtr<Y> operand,
                        std::optional<RingBuffer<Y>> cache = std::nullopt,
                        std::optional<std::set<Duration>> pending = std::nullopt)
      : interval_(interval),
        operand_(std::move(operand)),
        max_lookahead_(interval.end.checked_add(operand_->get_max_lookahead())),
        in_range_below_secs_(std::numeric_limits<std::uint64_t>::max() - std::max(max_lookahead_, interval.start).secs),
        cache_(cache ? std::move(*cache) : RingBuffer<Y>()) {
    if (pending) {
      for (Duration t : *pending) eval_buffer_.insert(t);
    }
    window_.adopt(cache_);
  }

  UnaryTemporalOperator(const UnaryTemporalOperator& other)
      : interval_(other.interval_),
        operand_(other.operand_->clone()),
        max_lookahead_(other.max_lookahead_),
        in_range_below_secs_(other.in_range_below_secs_),
        cache_(other.cache_),
        eval_buffer_(other.eval_buffer_),
        window_(other.window_),
        progress_(other.progress_),
        closed_through_(other.closed_through_) {}

  OperatorPtr<Y> clone() const override { return std::make_unique<UnaryTemporalOperator>(*this); }

  std::string to_string() const override {
    return std::string(Rule::symbol) + "[" + number_to_string(interval_.start.as_secs_f64()) + ", " +
           number_to_string(interval_.end.as_secs_f64()) + "](" + operand_->to_string() + ")";
  }

  SignalSet get_signal_identifiers() override {
    SignalSet signals = operand_->get_signal_identifiers();
    progress_.track(signals);
    return signals;
  }

  // Flattened: the helpers below are small steps of one loop, and calls between them cost more than
  // their bodies.
  [[gnu::flatten]] void update(const Step<double>& step, std::vector<Step<Y>>& out) override {
    progress_.note(step);
    // Over constants alone only a step later than every one before brings a time point.
    if (!progress_.reads_no_signal() || progress_.take_point(step.timestamp)) {
      operand_out_.clear();
      operand_->update(step, operand_out_);
      for (const Step<Y>& q : operand_out_) {
        // A time answered for good is never opened again; later windows do not reach back to it.
        if (closed_through_ && q.timestamp <= *closed_through_) continue;
        if constexpr (V == EvaluationVariant::Rosi) take_in_refinement(q);
        else take_in(q);
      }
    }
    // A failure (out of memory) abandons the call without outputs; the cache and pending times keep the
    // intake.
    const std::size_t first = out.size();
    std::size_t answered = 0;
    try {
      if constexpr (V == EvaluationVariant::Rosi) answered = report_pending(step.timestamp, out);
      else answered = answer_prefix(progress_.through(step.timestamp), out);
    } catch (...) {
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
      throw;
    }
    prune();
    if (answered != 0) closed_through_ = eval_buffer_[answered - 1];
    eval_buffer_.pop_front(answered);
  }

  Duration get_max_lookahead() const override { return max_lookahead_; }

  const RingBuffer<Y>& cache() const { return cache_; }

 private:
  void add_pending(Duration t) {
    if (!eval_buffer_.insert(t)) window_.invalidate();
  }

  // Drops the back entries q dominates, as far as the pending windows allow, then appends q.
  void evict_and_append(const Step<Y>& q) {
    for (const Step<Y>* p = cache_.back();
         p != nullptr && Rule::dominates(q.value, p->value) &&
         is_lemire_eviction_safe(p->timestamp, q.timestamp, interval_, eval_buffer_);
         p = cache_.back()) {
      window_.before_pop_back(cache_, q);
      cache_.pop_back();
    }
    window_.before_push_back(cache_, q);
    cache_.push_back(q);
  }

  // Delayed and eager intake: every operand output is cached.
  void take_in(const Step<Y>& q) {
    add_pending(q.timestamp);
    evict_and_append(q);
  }

  // RoSI intake: an output for a cached time refines that entry; one older than the newest entry and not
  // cached (evicted already) only keeps its time pending. Over signals, a time reported for the first
  // time behind newer ones (an Until reporting a lagging signal's time point late) takes its place in the
  // cache.
  void take_in_refinement(const Step<Y>& q) {
    const bool first_report = progress_.tracks_signals() && !eval_buffer_.contains(q.timestamp);
    add_pending(q.timestamp);
    const SearchResult found = cache_.search(q.timestamp);
    if (found.found) {
      window_.before_replace(found.index);
      cache_.replace(found.index, q);
    } else if (cache_.empty() || cache_.back()->timestamp < q.timestamp) {
      evict_and_append(q);
    } else if (first_report) {
      window_.before_insert(found.index);
      cache_.insert(found.index, q);
    }
  }

  // The fold of the cached entries in [t + start, t + end]. The common case tests the seconds only.
  Y window_value(Duration t) {
    if (t.secs < in_range_below_secs_) [[likely]] {
      return window_.value(cache_, t.add_in_range(interval_.start), t.add_in_range(interval_.end));
    }
    return window_value_past_range(t);
  }
  // No sample lies past the duration range: a window that starts there holds none, and one that ends there
  // reaches every sample there is.
  [[gnu::cold, gnu::noinline]] Y window_value_past_range(Duration t) {
    const std::optional<Duration> window_start = t.try_add(interval_.start);
    if (!window_start) return Rule::template start<Y>();
    return window_.value(cache_, *window_start, t.saturating_add(interval_.end));
  }

  // Delayed and eager: answers pending times in ascending order while they are due (every signal of the
  // subtree has been delivered through t + max_lookahead) or, eager only, decided; stops at the first
  // other one. A time that is neither is not folded.
  std::size_t answer_prefix(const std::optional<Duration>& through, std::vector<Step<Y>>& out) {
    const std::optional<Duration> due_through = latest_reaching(through, max_lookahead_);
    std::size_t answered = 0;
    for (; answered < eval_buffer_.size(); ++answered) {
      const Duration t = eval_buffer_[answered];
      const bool due = due_through && t <= *due_through;
      if constexpr (V == EvaluationVariant::Eager) {
        const Y v = window_value(t);
        if (!due && !ValueTraits<Y>::equals(v, Rule::template decisive<Y>())) break;
        out.push_back(Step<Y>{Name::output(), v, t});
      } else {
        if (!due) break;
        out.push_back(Step<Y>{Name::output(), window_value(t), t});
      }
    }
    return answered;
  }

  // RoSI: reports every pending time, complete ones with their window value and for the last time;
  // returns how many were complete. A window is complete once every signal of the subtree has been
  // delivered through t + max_lookahead; over constants alone, once the newest cached entry has.
  std::size_t report_pending(Duration input_ts, std::vector<Step<Y>>& out) {
    const Step<Y>* newest_step = cache_.back();
    const Duration newest = newest_step != nullptr ? newest_step->timestamp : Duration::zero();
    const std::optional<Duration> complete_through =
        latest_reaching(progress_.tracks_signals() ? progress_.through(input_ts) : newest, max_lookahead_);
    std::size_t complete = 0;
    for (std::size_t i = 0; i < eval_buffer_.size(); ++i) {
      const Duration t = eval_buffer_[i];
      const Y v = window_value(t);
      const bool is_complete = complete_through && t <= *complete_through;
      if (is_complete) ++complete;
      out.push_back(Step<Y>{Name::output(), is_complete ? v : Rule::open_window(v), t});
    }
    return complete;
  }

  // Keeps what the smallest pending time (answered ones still counted) and the lookahead still need.
  void prune() {
    if (cache_.empty()) return;
    const Duration protected_time = eval_buffer_.empty() ? Duration::zero() : eval_buffer_.front();
    const std::size_t before = cache_.size();
    guarded_prune(cache_, max_lookahead_, protected_time);
    if (cache_.size() != before) window_.after_pop_front(before - cache_.size());
  }

  TimeInterval interval_;
  OperatorPtr<Y> operand_;
  Duration max_lookahead_;
  // A time of fewer seconds has both window bounds in the duration range, whatever the nanoseconds carry.
  std::uint64_t in_range_below_secs_;
  RingBuffer<Y> cache_;
  SortedTimes eval_buffer_;  // pending evaluation times
  WindowExtremum<Y, Rule> window_;
  SignalProgress progress_;
  std::optional<Duration> closed_through_;  // the latest time answered for good
  std::vector<Step<Y>> operand_out_;        // scratch, reused on every update
};

template <class Y, EvaluationVariant V>
using Eventually = UnaryTemporalOperator<Y, EventuallyRule, V>;
template <class Y, EvaluationVariant V>
using Globally = UnaryTemporalOperator<Y, GloballyRule, V>;

// Factories used by the monitor builder: the concrete type is chosen by the evaluation variant.
template <class Y>
OperatorPtr<Y> make_eventually(EvaluationVariant variant, TimeInterval interval, OperatorPtr<Y> operand);
template <class Y>
OperatorPtr<Y> make_globally(EvaluationVariant variant, TimeInterval interval, OperatorPtr<Y> operand);

#define TAVREL_UNARY_TEMPORAL_EXTERN(Y)                                                             \
  extern template class UnaryTemporalOperator<Y, EventuallyRule, EvaluationVariant::Delayed>;       \
  extern template class UnaryTemporalOperator<Y, EventuallyRule, EvaluationVariant::Eager>;         \
  extern template class UnaryTemporalOperator<Y, EventuallyRule, EvaluationVariant::Rosi>;          \
  extern template class UnaryTemporalOperator<Y, GloballyRule, EvaluationVariant::Delayed>;         \
  extern template class UnaryTemporalOperator<Y, GloballyRule, EvaluationVariant::Eager>;           \
  extern template class UnaryTemporalOperator<Y, GloballyRule, EvaluationVariant::Rosi>;
TAVREL_UNARY_TEMPORAL_EXTERN(bool)
TAVREL_UNARY_TEMPORAL_EXTERN(double)
TAVREL_UNARY_TEMPORAL_EXTERN(RobustnessInterval)
#undef TAVREL_UNARY_TEMPORAL_EXTERN

}  // namespace tavrel
