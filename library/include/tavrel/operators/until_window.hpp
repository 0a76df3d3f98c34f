// UntilWindow: the value of φ U[a, b] ψ for successive evaluation times without walking each window.
//
// The value for t is the maximum over the times k of [t + a, t + b] of min(ψ(k), minimum of φ from t to
// k). It splits into the minimum of φ over [t, t + a) and the best candidate over [t + a, t + b] with the
// running minimum started at t + a; both are folds over stretches of consecutive times that combine
// associatively (UntilStretch::then). Each part lives in a queue of stretches whose total costs amortised
// O(1) per push and pop (StretchQueue), so a sequence of ascending evaluation times whose windows only
// move forward costs amortised O(1) per time, whatever the window length.
//
// Values are taken with NaN read as +inf (ValueTraits::nan_as_top): the walk's minimum ignores NaN and its running minimum
// starts at +inf, so this changes no result and leaves a total order on which min and max distribute.
#pragma once

#include <optional>
#include <vector>

#include <tavrel/circular_queue.hpp>
#include <tavrel/core.hpp>

namespace tavrel {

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

// A FIFO of stretches, one per time, oldest first, with the combined summary of all of them: the two-stack
// queue laid out in one ring. The items at the front carry the summary of themselves and every later one
// up to a boundary; those behind it are summed up as they arrive. When the front part is used up, one
// backward pass gives the items behind the boundary their summaries and moves the boundary to the back.
// Push and pop are amortised O(1), and each item is written where it stays. The ring keeps its capacity,
// so a running node does not allocate.
template <class Y>
class StretchQueue {
 public:
  using Stretch = UntilStretch<Y>;

  void clear() noexcept {
    items_.clear();
    summarised_ = 0;
    back_total_ = Stretch{};
  }
  bool empty() const noexcept { return items_.empty(); }
  Duration front_time() const { return items_.front().time; }
  const Stretch& front_value() const { return items_.front().value; }

  void push_back(Duration time, const Stretch& value) {
    items_.push_back(Item{time, value, Stretch{}});
    back_total_ = Stretch::then(back_total_, value);
  }

  void pop_front() {
    if (summarised_ == 0) {
      Stretch suffix;
      for (std::size_t i = items_.size(); i-- > 0;) {
        suffix = Stretch::then(items_[i].value, suffix);
        items_[i].suffix = suffix;
      }
      summarised_ = items_.size();
      back_total_ = Stretch{};
    }
    items_.pop_front();
    --summarised_;
  }

  Stretch total() const {
    return summarised_ == 0 ? back_total_ : Stretch::then(items_.front().suffix, back_total_);
  }

 private:
  struct Item {
    Duration time;
    Stretch value;
    Stretch suffix;  // the first summarised_ items: this item and every later one before the boundary
  };
  CircularQueue<Item> items_;
  std::size_t summarised_ = 0;  // the items before the boundary
  Stretch back_total_;          // the items from the boundary on
};

template <class Y>
class UntilWindow {
 public:
  using Traits = ValueTraits<Y>;

  void clear() noexcept {
    before_.clear();
    inside_.clear();
    newest_.reset();
  }

  // The newest time taken in, if any.
  const std::optional<Duration>& newest() const noexcept { return newest_; }

  // Moves the window to evaluation time t (never earlier than the previous one): times before t leave,
  // times before t + start now only feed the minimum of φ.
  void slide(Duration t, Duration start) {
    while (!before_.empty() && before_.front_time() < t) before_.pop_front();
    while (!inside_.empty() && inside_.front_time() < t) inside_.pop_front();
    while (!inside_.empty() && inside_.front_time().saturating_sub(t) < start) {
      before_.push_back(inside_.front_time(), {inside_.front_value().left_min, Traits::false_value()});
      inside_.pop_front();
    }
  }

  // Takes in the next time k (later than every time taken in) with φ and ψ already read with NaN as +inf; t is the current
  // evaluation time.
  void push(Duration k, const Y& phi, const Y& psi, Duration t, Duration start) {
    if (k.saturating_sub(t) < start) before_.push_back(k, {phi, Traits::false_value()});
    else inside_.push_back(k, {phi, Traits::and_combine(psi, phi)});
    newest_ = k;
  }

  // The walk's value for the current time over the times taken in.
  Y value() const {
    if (inside_.empty()) return Traits::false_value();
    return Traits::and_combine(before_.total().left_min, inside_.total().best);
  }

  // The minimum of φ over every time taken in from the current time on.
  Y left_min() const { return Traits::and_combine(before_.total().left_min, inside_.total().left_min); }

 private:
  StretchQueue<Y> before_;  // times in [t, t + start)
  StretchQueue<Y> inside_;  // times from t + start on
  std::optional<Duration> newest_;
};

}  // namespace tavrel
