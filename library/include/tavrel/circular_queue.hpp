// CircularQueue: the double-ended queue under every buffer the evaluators keep.
//
// Contract:
// - One growable circular array: push_back grows it by doubling, nothing shrinks it, so a running
//   operator stops allocating once its buffers have reached their working size.
// - operator[], front, back, pop_front, pop_back and the two inserts have the standard preconditions (an
//   index below size(), a non-empty queue, an insertion index at most size()); they are asserted, not
//   checked, as the operators' loops call them on every step. at() is the checked access: "Out of bounds
//   access".
// - Iterators are random access and stay valid until the queue grows or is cleared.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include <tavrel/core.hpp>

namespace tavrel {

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

  T& operator[](std::size_t i) {
    assert(i < size_ && "index below size()");
    return slots_[(head_ + i) & mask_];
  }
  const T& operator[](std::size_t i) const {
    assert(i < size_ && "index below size()");
    return slots_[(head_ + i) & mask_];
  }
  T& at(std::size_t i) {
    if (i >= size_) throw_out_of_bounds();
    return slots_[(head_ + i) & mask_];
  }
  const T& at(std::size_t i) const {
    if (i >= size_) throw_out_of_bounds();
    return slots_[(head_ + i) & mask_];
  }
  T& front() {
    assert(size_ != 0 && "front() of a non-empty queue");
    return slots_[head_];
  }
  const T& front() const {
    assert(size_ != 0 && "front() of a non-empty queue");
    return slots_[head_];
  }
  T& back() {
    assert(size_ != 0 && "back() of a non-empty queue");
    return (*this)[size_ - 1];
  }
  const T& back() const {
    assert(size_ != 0 && "back() of a non-empty queue");
    return (*this)[size_ - 1];
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  void push_back(const T& v) {
    if (size_ == capacity_) [[unlikely]] grow();
    slots_[(head_ + size_) & mask_] = v;
    ++size_;
  }
  void pop_back() noexcept {
    assert(size_ != 0 && "pop_back() of a non-empty queue");
    --size_;
  }
  // Removes the n oldest elements.
  void pop_front(std::size_t n = 1) noexcept {
    assert(n <= size_ && "pop_front() of at most size() elements");
    head_ = (head_ + n) & mask_;
    size_ -= n;
  }
  void clear() noexcept { head_ = size_ = 0; }
  // Inserts before position i (i == size() appends), shifting the later elements back by one.
  void insert(std::size_t i, const T& v) {
    assert(i <= size_ && "insertion index at most size()");
    push_back(v);
    for (std::size_t j = size_ - 1; j > i; --j) std::swap((*this)[j], (*this)[j - 1]);
  }
  // The same, moving the earlier elements one slot towards the front instead (into one taken before it):
  // costs i moves rather than size() - i, for an insertion near the front of a long queue.
  void insert_shifting_front(std::size_t i, const T& v) {
    assert(i <= size_ && "insertion index at most size()");
    if (size_ == capacity_) [[unlikely]] grow();
    head_ = (head_ + mask_) & mask_;  // one slot before the front
    ++size_;
    for (std::size_t j = 0; j < i; ++j) (*this)[j] = std::move((*this)[j + 1]);
    (*this)[i] = v;
  }

  friend bool operator==(const CircularQueue& a, const CircularQueue& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // Growing is rare: kept out of the callers' inlined paths.
  [[gnu::noinline]] void grow() {
    std::vector<T> bigger(slots_.empty() ? 8 : slots_.size() * 2);
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = (*this)[i];
    slots_.swap(bigger);
    capacity_ = slots_.size();
    mask_ = capacity_ - 1;
    head_ = 0;
  }
  [[noreturn]] static void throw_out_of_bounds() { throw InternalError("Out of bounds access"); }

  // The slots, their count and its mask kept apart, so that indexing reads no vector bounds.
  std::vector<T> slots_;      // size 0 or a power of two
  std::size_t capacity_ = 0;  // slots_.size()
  std::size_t mask_ = 0;      // capacity_ - 1 once there are slots
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tavrel
