// RingBuffer: the short history of steps that every stateful evaluator keeps, with its pruning rules.
#pragma once

#include <deque>
#include <optional>

#include "core.hpp"

namespace tavrel {

struct SearchResult {
  bool found;         // a step with exactly the searched timestamp exists at `index`
  std::size_t index;  // otherwise the insertion index that keeps time order
};

template <class Y>
class RingBuffer {
 public:
  using value_type = Step<Y>;
  using const_iterator = typename std::deque<Step<Y>>::const_iterator;

  RingBuffer() = default;

  void push_back(const Step<Y>& step) { steps_.push_back(step); }
  std::optional<Step<Y>> pop_front() {
    if (steps_.empty()) return std::nullopt;
    Step<Y> s = steps_.front();
    steps_.pop_front();
    return s;
  }
  void pop_back() { steps_.pop_back(); }
  const Step<Y>* front() const { return steps_.empty() ? nullptr : &steps_.front(); }
  const Step<Y>* back() const { return steps_.empty() ? nullptr : &steps_.back(); }
  std::size_t len() const noexcept { return steps_.size(); }
  std::size_t size() const noexcept { return steps_.size(); }
  bool is_empty() const noexcept { return steps_.empty(); }
  void clear() noexcept { steps_.clear(); }

  const_iterator begin() const { return steps_.begin(); }
  const_iterator end() const { return steps_.end(); }

  const Step<Y>& at(std::size_t i) const {
    if (i >= steps_.size()) throw InternalError("Out of bounds access");
    return steps_[i];
  }
  const Step<Y>& operator[](std::size_t i) const { return at(i); }
  Step<Y>& mut_at(std::size_t i) {
    if (i >= steps_.size()) throw InternalError("Out of bounds access");
    return steps_[i];
  }
  void replace(std::size_t i, const Step<Y>& step) { mut_at(i) = step; }
  void insert(std::size_t i, const Step<Y>& step) {
    if (i > steps_.size()) throw InternalError("Out of bounds access");
    steps_.insert(steps_.begin() + static_cast<std::ptrdiff_t>(i), step);
  }

  // Binary search over the (time-ordered) steps.
  SearchResult search(Duration t) const {
    std::size_t lo = 0, hi = steps_.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (steps_[mid].timestamp < t) lo = mid + 1;
      else hi = mid;
    }
    return {lo < steps_.size() && steps_[lo].timestamp == t, lo};
  }

  // Drops front steps older than (newest timestamp ⊖ max_age); stops at the first step it keeps.
  void prune(Duration max_age) {
    if (steps_.empty()) return;
    const Duration cut = steps_.back().timestamp.saturating_sub(max_age);
    while (!steps_.empty() && steps_.front().timestamp < cut) steps_.pop_front();
  }

 private:
  std::deque<Step<Y>> steps_;
};

// Prunes with cut = min(protected_time, newest ⊖ max_lookahead): steps an operator still needs (at or
// after the protected time, or within its lookahead of the newest step) always stay.
template <class Y>
void guarded_prune(RingBuffer<Y>& buffer, Duration max_lookahead, Duration protected_time) {
  const Step<Y>* back = buffer.back();
  if (back == nullptr) return;
  const Duration age = std::max(back->timestamp.saturating_sub(protected_time), max_lookahead);
  buffer.prune(age);
}

}  // namespace tavrel
