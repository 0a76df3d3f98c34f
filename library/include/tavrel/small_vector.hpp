// SmallVector: a growable array of trivially copyable values with room for N of them inside the object, so
// that a short list (the one or two evaluations and few verdicts of one monitor call) costs no heap
// allocation. Past N it moves to one heap block, grown by doubling; `assign` sizes that block exactly.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace tavrel {

template <class T, std::size_t N>
class SmallVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "values are moved by copying their bytes");
  static_assert(N > 0);

 public:
  using value_type = T;
  using const_iterator = const T*;
  using iterator = T*;

  SmallVector() noexcept = default;
  SmallVector(const SmallVector& other) { assign(other.data(), other.size()); }
  SmallVector(SmallVector&& other) noexcept { take(other); }
  SmallVector& operator=(const SmallVector& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  SmallVector& operator=(SmallVector&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~SmallVector() { release(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T* data() noexcept { return heap_ != nullptr ? heap_ : inline_data(); }
  const T* data() const noexcept { return heap_ != nullptr ? heap_ : inline_data(); }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size_; }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + size_; }
  const T& operator[](std::size_t i) const noexcept {
    assert(i < size_ && "index below size()");
    return data()[i];
  }
  T& operator[](std::size_t i) noexcept {
    assert(i < size_ && "index below size()");
    return data()[i];
  }
  const T& back() const noexcept { return (*this)[size_ - 1]; }
  T& back() noexcept { return (*this)[size_ - 1]; }

  void clear() noexcept { size_ = 0; }

  void push_back(const T& v) {
    if (size_ == capacity_) grow(size_ + 1);
    std::memcpy(static_cast<void*>(data() + size_), &v, sizeof(T));
    ++size_;
  }

  // Appends `count` values; `first` must not point into this vector.
  void append(const T* first, std::size_t count) {
    if (count == 0) return;
    if (count > capacity_ - size_) grow(size_ + count);
    std::memcpy(static_cast<void*>(data() + size_), first, count * sizeof(T));
    size_ += count;
  }

  // Replaces the contents by `count` values, in one heap block of exactly that size when they do not fit
  // inside.
  void assign(const T* first, std::size_t count) {
    size_ = 0;
    if (count > capacity_) {
      T* block = allocate(count);
      release();
      heap_ = block;
      capacity_ = count;
    }
    if (count != 0) std::memcpy(static_cast<void*>(data()), first, count * sizeof(T));
    size_ = count;
  }

 private:
  T* inline_data() noexcept { return std::launder(reinterpret_cast<T*>(inline_)); }
  const T* inline_data() const noexcept { return std::launder(reinterpret_cast<const T*>(inline_)); }

  static T* allocate(std::size_t count) { return static_cast<T*>(::operator new(count * sizeof(T))); }

  void grow(std::size_t needed) {
    std::size_t capacity = capacity_ * 2;
    if (capacity < needed) capacity = needed;
    T* block = allocate(capacity);
    if (size_ != 0) std::memcpy(static_cast<void*>(block), data(), size_ * sizeof(T));
    release();
    heap_ = block;
    capacity_ = capacity;
  }

  void release() noexcept {
    if (heap_ != nullptr) ::operator delete(heap_);
    heap_ = nullptr;
    capacity_ = N;
  }

  void take(SmallVector& other) noexcept {
    size_ = other.size_;
    if (other.heap_ != nullptr) {
      heap_ = std::exchange(other.heap_, nullptr);
      capacity_ = std::exchange(other.capacity_, N);
    } else if (size_ != 0) {
      std::memcpy(static_cast<void*>(inline_data()), other.inline_data(), size_ * sizeof(T));
    }
    other.size_ = 0;
  }

  T* heap_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
  alignas(T) unsigned char inline_[N * sizeof(T)];
};

}  // namespace tavrel
