// RingBuffer: the short history of steps that every stateful evaluator keeps, with its pruning rules.
#pragma once

#include <algorithm>
#include <cassert>
#include <iterator>
#include <optional>
#include <vector>

#include <tavrel/core.hpp>

namespace tavrel {

struct SearchResult {
  bool found;         // a step with exactly the searched timestamp exists at `index`
  std::size_t index;  // otherwise the insertion index that keeps time order
};

// A double-ended queue over one growable circular array: it grows by doubling and never shrinks, so a
// running operator stops allocating once its windows have reached their working size.
template <class T>
class CircularQueue {
 public:
  using value_type = T;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const_iterator(const CircularQueue* q, std::size_t i) : q_(q), i_(i) {}
    reference operator*() const { return (*q_)[i_]; }
    pointer operator->() const { return &(*q_)[i_]; }
    reference operator[](difference_type n) const { return (*q_)[i_ + static_cast<std::size_t>(n)]; }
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
    const CircularQueue* q_ = nullptr;
    std::size_t i_ = 0;
  };

  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }
  // Unchecked: callers index below size().
  T& operator[](std::size_t i) { return slots_[(head_ + i) & mask_]; }
  const T& operator[](std::size_t i) const { return slots_[(head_ + i) & mask_]; }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  void push_back(const T& v) {
    if (size_ == capacity_) [[unlikely]] grow();
    slots_[(head_ + size_) & mask_] = v;
    ++size_;
  }
  void pop_back() noexcept { --size_; }
  void pop_front(std::size_t n = 1) noexcept {
    head_ = (head_ + n) & mask_;
    size_ -= n;
  }
  void clear() noexcept { head_ = size_ = 0; }
  friend bool operator==(const CircularQueue& a, const CircularQueue& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  // Inserts before position i (i == size() appends), shifting the later elements back by one.
  void insert(std::size_t i, const T& v) {
    push_back(v);
    for (std::size_t j = size_ - 1; j > i; --j) std::swap((*this)[j], (*this)[j - 1]);
  }

 private:
  [[gnu::noinline]] void grow() {
    std::vector<T> bigger(slots_.empty() ? 8 : slots_.size() * 2);
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = (*this)[i];
    slots_.swap(bigger);
    capacity_ = slots_.size();
    mask_ = capacity_ - 1;
    head_ = 0;
  }

  // The slots, their count and its mask kept apart, so that indexing reads no vector bounds.
  std::vector<T> slots_;      // size 0 or a power of two
  std::size_t capacity_ = 0;  // slots_.size()
  std::size_t mask_ = 0;      // capacity_ - 1 once there are slots
  std::size_t head_ = 0;
  std::size_t size_ = 0;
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
  const Step<Y>* front() const { return steps_.empty() ? nullptr : &steps_.front(); }
  const Step<Y>* back() const { return steps_.empty() ? nullptr : &steps_.back(); }
  std::size_t len() const noexcept { return steps_.size(); }
  std::size_t size() const noexcept { return steps_.size(); }
  bool is_empty() const noexcept { return steps_.empty(); }
  void clear() noexcept { steps_.clear(); }

  const_iterator begin() const { return steps_.begin(); }
  const_iterator end() const { return steps_.end(); }

  // Checked: "Out of bounds access" beyond the length.
  const Step<Y>& at(std::size_t i) const {
    if (i >= steps_.size()) throw InternalError("Out of bounds access");
    return steps_[i];
  }
  // Unchecked, for the operators' loops, which index below len() only.
  const Step<Y>& operator[](std::size_t i) const {
    assert(i < steps_.size() && "index below len()");
    return steps_[i];
  }
  Step<Y>& mut_at(std::size_t i) {
    if (i >= steps_.size()) throw InternalError("Out of bounds access");
    return steps_[i];
  }
  void replace(std::size_t i, const Step<Y>& step) { mut_at(i) = step; }
  void insert(std::size_t i, const Step<Y>& step) {
    if (i > steps_.size()) throw InternalError("Out of bounds access");
    steps_.insert(i, step);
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
  CircularQueue<Step<Y>> steps_;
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
