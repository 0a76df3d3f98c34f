// RingBuffer: the short history of steps that every stateful evaluator keeps, with its pruning rules.
#pragma once

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "core.hpp"

namespace tavrel {

struct SearchResult {
  bool found;         // a step with exactly the searched timestamp exists at `index`
  std::size_t index;  // otherwise the insertion index that keeps time order
};

// A double-ended queue over one growable circular array: once it has grown to the working size of an
// operator's window it never allocates again, however long the monitor runs.
template <class Y>
class RingBuffer {
 public:
  using value_type = Step<Y>;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Step<Y>;
    using difference_type = std::ptrdiff_t;
    using pointer = const Step<Y>*;
    using reference = const Step<Y>&;

    const_iterator() = default;
    const_iterator(const RingBuffer* b, std::size_t i) : b_(b), i_(i) {}
    reference operator*() const { return b_->slot(i_); }
    pointer operator->() const { return &b_->slot(i_); }
    reference operator[](difference_type n) const { return b_->slot(i_ + static_cast<std::size_t>(n)); }
    const_iterator& operator++() { ++i_; return *this; }
    const_iterator operator++(int) { auto c = *this; ++i_; return c; }
    const_iterator& operator--() { --i_; return *this; }
    const_iterator operator--(int) { auto c = *this; --i_; return c; }
    const_iterator& operator+=(difference_type n) { i_ += static_cast<std::size_t>(n); return *this; }
    const_iterator& operator-=(difference_type n) { i_ -= static_cast<std::size_t>(n); return *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.i_ <=> b.i_; }

   private:
    const RingBuffer* b_ = nullptr;
    std::size_t i_ = 0;
  };

  RingBuffer() = default;

  void push_back(const Step<Y>& step) {
    if (size_ == slots_.size()) grow();
    slots_[(head_ + size_) & mask()] = step;
    ++size_;
  }
  std::optional<Step<Y>> pop_front() {
    if (size_ == 0) return std::nullopt;
    Step<Y> s = slots_[head_];
    head_ = (head_ + 1) & mask();
    --size_;
    return s;
  }
  void pop_back() {
    if (size_ > 0) --size_;
  }
  const Step<Y>* front() const { return size_ == 0 ? nullptr : &slot(0); }
  const Step<Y>* back() const { return size_ == 0 ? nullptr : &slot(size_ - 1); }
  std::size_t len() const noexcept { return size_; }
  std::size_t size() const noexcept { return size_; }
  bool is_empty() const noexcept { return size_ == 0; }
  void clear() noexcept {
    head_ = 0;
    size_ = 0;
  }

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  const Step<Y>& at(std::size_t i) const {
    if (i >= size_) throw InternalError("Out of bounds access");
    return slot(i);
  }
  const Step<Y>& operator[](std::size_t i) const { return at(i); }
  Step<Y>& mut_at(std::size_t i) {
    if (i >= size_) throw InternalError("Out of bounds access");
    return slots_[(head_ + i) & mask()];
  }
  void replace(std::size_t i, const Step<Y>& step) { mut_at(i) = step; }
  void insert(std::size_t i, const Step<Y>& step) {
    if (i > size_) throw InternalError("Out of bounds access");
    push_back(step);
    // Move the new step from the back to position i.
    for (std::size_t j = size_ - 1; j > i; --j) {
      std::swap(slots_[(head_ + j) & mask()], slots_[(head_ + j - 1) & mask()]);
    }
  }

  // Binary search over the (time-ordered) steps.
  SearchResult search(Duration t) const {
    std::size_t lo = 0, hi = size_;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (slot(mid).timestamp < t) lo = mid + 1;
      else hi = mid;
    }
    return {lo < size_ && slot(lo).timestamp == t, lo};
  }

  // Drops front steps older than (newest timestamp ⊖ max_age); stops at the first step it keeps.
  void prune(Duration max_age) {
    if (size_ == 0) return;
    const Duration cut = back()->timestamp.saturating_sub(max_age);
    while (size_ > 0 && slots_[head_].timestamp < cut) {
      head_ = (head_ + 1) & mask();
      --size_;
    }
  }

 private:
  std::size_t mask() const noexcept { return slots_.size() - 1; }
  const Step<Y>& slot(std::size_t i) const { return slots_[(head_ + i) & mask()]; }

  void grow() {
    std::vector<Step<Y>> bigger(slots_.empty() ? 8 : slots_.size() * 2);
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = slot(i);
    slots_ = std::move(bigger);
    head_ = 0;
  }

  std::vector<Step<Y>> slots_;  // capacity is zero or a power of two
  std::size_t head_ = 0;
  std::size_t size_ = 0;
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
