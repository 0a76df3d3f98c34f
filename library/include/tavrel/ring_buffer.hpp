// RingBuffer: the short history of steps that every stateful evaluator keeps, with its pruning rules.
//
// Contract:
// - Front = oldest step, back = newest. The operators keep their buffers in time order (search relies on
//   it); the naive evaluator keeps arrival order, and pruning works from the front either way.
// - front() and back() are pointers, null when the buffer is empty; pop_front() returns the step, if any;
//   pop_back() on an empty buffer does nothing.
// - operator[] is unchecked (an index below size()); at(), replace() and insert() check their index and
//   fail with "Out of bounds access".
// - It grows as needed (CircularQueue) and shrinks only by popping and pruning.
#pragma once

#include <algorithm>
#include <optional>

#include <tavrel/circular_queue.hpp>
#include <tavrel/core.hpp>

namespace tavrel {

struct SearchResult {
  bool found;         // a step with exactly the searched timestamp exists at `index`
  std::size_t index;  // otherwise the insertion index that keeps time order
};

// The history of steps an operator keeps, in time order (front = oldest), with the pruning rules.
template <class Y>
class RingBuffer {
 public:
  using value_type = Step<Y>;
  using const_iterator = typename CircularQueue<Step<Y>>::const_iterator;

  RingBuffer() = default;

  void push_back(const Step<Y>& step) { steps_.push_back(step); }
  std::optional<Step<Y>> pop_front() {
    if (steps_.empty()) return std::nullopt;
    Step<Y> s = steps_.front();
    steps_.pop_front();
    return s;
  }
  void pop_back() {
    if (!steps_.empty()) steps_.pop_back();
  }
  // Removes the n oldest steps; n must not exceed size().
  void drop_front(std::size_t n) noexcept { steps_.pop_front(n); }
  const Step<Y>* front() const { return steps_.empty() ? nullptr : &steps_.front(); }
  const Step<Y>* back() const { return steps_.empty() ? nullptr : &steps_.back(); }
  std::size_t size() const noexcept { return steps_.size(); }
  bool empty() const noexcept { return steps_.empty(); }
  void clear() noexcept { steps_.clear(); }

  const_iterator begin() const { return steps_.begin(); }
  const_iterator end() const { return steps_.end(); }

  const Step<Y>& operator[](std::size_t i) const { return steps_[i]; }
  const Step<Y>& at(std::size_t i) const { return steps_.at(i); }
  void replace(std::size_t i, const Step<Y>& step) { steps_.at(i) = step; }
  void insert(std::size_t i, const Step<Y>& step) {
    if (i > steps_.size()) throw InternalError("Out of bounds access");
    steps_.insert(i, step);
  }

  // Binary search over the (time-ordered) steps.
  SearchResult search(Duration t) const {
    const auto it =
        std::lower_bound(begin(), end(), t, [](const Step<Y>& s, Duration d) { return s.timestamp < d; });
    const auto index = static_cast<std::size_t>(it - begin());
    return {it != end() && it->timestamp == t, index};
  }

  // Drops front steps older than (newest timestamp ⊖ max_age); stops at the first step it keeps.
  void prune(Duration max_age) {
    if (steps_.empty()) return;
    const Duration cut = steps_.back().timestamp.saturating_sub(max_age);
    while (!steps_.empty() && steps_.front().timestamp < cut) steps_.pop_front();
  }

 private:
  CircularQueue<Step<Y>> steps_;
};

// Prunes with cut = min(protected_time, newest ⊖ max_lookahead): steps an operator still needs (at or
// after the protected time, or within its lookahead of the newest step) always stay.
// Inline: every stateful operator calls it on every step, and it usually returns at its first test.
template <class Y>
[[gnu::always_inline]] inline void guarded_prune(RingBuffer<Y>& buffer, Duration max_lookahead,
                                                 Duration protected_time) {
  // The cut is never later than the protected time: a buffer that starts there keeps every step.
  const Step<Y>* front = buffer.front();
  if (front == nullptr || !(front->timestamp < protected_time)) return;
  const Step<Y>* back = buffer.back();
  const Duration age = std::max(back->timestamp.saturating_sub(protected_time), max_lookahead);
  buffer.prune(age);
}

}  // namespace tavrel
