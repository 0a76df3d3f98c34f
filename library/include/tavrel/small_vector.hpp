// SmallVector: a growable array of trivially copyable values with room for N of them inside the object, so
// that a short list (the one or two evaluations and few verdicts of one monitor call) costs no heap
// allocation. Past N it moves to one heap block, grown by doubling; `assign` sizes that block exactly.
// Released blocks of moderate size are kept per thread for the next vector that outgrows its room
// (SpareBlocks): a stream of results one after the other, each released before the next is made (as a
// caller's loop does), then reuses the same blocks instead of allocating per call.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace tavrel {

namespace detail {

// A few heap blocks released on this thread, kept for reuse. Blocks larger than kMaxBytes (a big batch's
// results) go back to the allocator at once. The kept blocks are freed when the thread ends; a vector
// released after that (during the thread's own tear-down) frees its block directly.
struct SpareBlock {
  void* block = nullptr;
  std::size_t bytes = 0;
};
enum class SpareState : unsigned char { Unused, Live, Ended };

// The state and the slots are trivially destructible, so they can be read at any time of the thread's
// life, also after the reaper has run.
inline thread_local SpareState spare_state = SpareState::Unused;
inline thread_local SpareBlock spare_blocks[4];

struct SpareReaper {
  bool armed = false;
  ~SpareReaper() {
    for (SpareBlock& s : spare_blocks) ::operator delete(std::exchange(s.block, nullptr));
    spare_state = SpareState::Ended;
  }
};
inline thread_local SpareReaper spare_reaper;

struct SpareBlocks {
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 10;

  // A kept block of at least `bytes`, its size stored in `bytes`; null when none fits.
  static void* take(std::size_t& bytes) noexcept {
    if (spare_state != SpareState::Live) return nullptr;
    SpareBlock* best = nullptr;
    for (SpareBlock& s : spare_blocks) {
      if (s.block != nullptr && s.bytes >= bytes && (best == nullptr || s.bytes < best->bytes)) best = &s;
    }
    if (best == nullptr) return nullptr;
    bytes = best->bytes;
    return std::exchange(best->block, nullptr);
  }

  // Keeps the block or frees it; the smallest kept block makes room for a larger one.
  static void give(void* block, std::size_t bytes) noexcept {
    if (spare_state == SpareState::Unused) {
      spare_reaper.armed = true;  // constructs the reaper, whose destructor then runs when the thread ends
      spare_state = SpareState::Live;
    }
    if (spare_state != SpareState::Live || bytes > kMaxBytes) {
      ::operator delete(block);
      return;
    }
    SpareBlock* smallest = &spare_blocks[0];
    for (SpareBlock& s : spare_blocks) {
      if (s.block == nullptr) {
        smallest = &s;
        break;
      }
      if (s.bytes < smallest->bytes) smallest = &s;
    }
    if (smallest->block != nullptr && smallest->bytes >= bytes) {
      ::operator delete(block);
      return;
    }
    ::operator delete(smallest->block);
    *smallest = SpareBlock{block, bytes};
  }
};

}  // namespace detail

template <class T, std::size_t N>
class SmallVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "values are moved by copying their bytes");
  static_assert(N > 0);

 public:
  using value_type = T;
  using const_iterator = const T*;
  using iterator = T*;

  SmallVector() noexcept : data_(inline_data()) {}
  SmallVector(const SmallVector& other) : data_(inline_data()) { assign(other.data(), other.size()); }
  SmallVector(SmallVector&& other) noexcept : data_(inline_data()) { take(other); }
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
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T& operator[](std::size_t i) const noexcept {
    assert(i < size_ && "index below size()");
    return data_[i];
  }
  T& operator[](std::size_t i) noexcept {
    assert(i < size_ && "index below size()");
    return data_[i];
  }
  const T& back() const noexcept { return (*this)[size_ - 1]; }
  T& back() noexcept { return (*this)[size_ - 1]; }

  void clear() noexcept { size_ = 0; }
  // Room for `count` values without growing again.
  void reserve(std::size_t count) {
    if (count > capacity_) grow_exactly(count);
  }
  // The bytes of the heap block, if any.
  std::size_t heap_bytes() const noexcept { return on_heap() ? capacity_ * sizeof(T) : 0; }

  void push_back(const T& v) {
    if (size_ == capacity_) [[unlikely]] grow(size_ + 1);
    std::memcpy(static_cast<void*>(data_ + size_), &v, sizeof(T));
    ++size_;
  }

  // Appends `count` values; `first` must not point into this vector.
  void append(const T* first, std::size_t count) {
    if (count <= 1) {  // the usual case of one step's outputs: no call to memcpy
      if (count == 1) push_back(*first);
      return;
    }
    if (count > capacity_ - size_) grow(size_ + count);
    std::memcpy(static_cast<void*>(data_ + size_), first, count * sizeof(T));
    size_ += count;
  }

  // Replaces the contents by `count` values, in one heap block of exactly that size when they do not fit
  // inside.
  void assign(const T* first, std::size_t count) {
    size_ = 0;
    if (count > capacity_) {
      std::size_t capacity = count;
      T* block = allocate(capacity);
      release();
      data_ = block;
      capacity_ = capacity;
    }
    if (count != 0) std::memcpy(static_cast<void*>(data_), first, count * sizeof(T));
    size_ = count;
  }

 private:
  T* inline_data() noexcept { return std::launder(reinterpret_cast<T*>(inline_)); }
  bool on_heap() const noexcept { return data_ != reinterpret_cast<const T*>(inline_); }

  // A block for at least `count` values; `count` becomes what it holds.
  static T* allocate(std::size_t& count) {
    std::size_t bytes = count * sizeof(T);
    if (void* spare = detail::SpareBlocks::take(bytes)) {
      count = bytes / sizeof(T);
      return static_cast<T*>(spare);
    }
    return static_cast<T*>(::operator new(bytes));
  }

  [[gnu::noinline]] void grow(std::size_t needed) {
    std::size_t capacity = capacity_ * 2;
    if (capacity < needed) capacity = needed;
    grow_exactly(capacity);
  }

  void grow_exactly(std::size_t capacity) {
    T* block = allocate(capacity);
    if (size_ != 0) std::memcpy(static_cast<void*>(block), data_, size_ * sizeof(T));
    release();
    data_ = block;
    capacity_ = capacity;
  }

  // Gives the heap block back, if any; the vector then uses its inside room again.
  void release() noexcept {
    if (on_heap()) detail::SpareBlocks::give(data_, capacity_ * sizeof(T));
    data_ = inline_data();
    capacity_ = N;
  }

  void take(SmallVector& other) noexcept {
    size_ = other.size_;
    if (other.on_heap()) {
      data_ = other.data_;
      capacity_ = other.capacity_;
      other.data_ = other.inline_data();
      other.capacity_ = N;
    } else if (size_ != 0) {
      std::memcpy(static_cast<void*>(data_), other.data_, size_ * sizeof(T));
    }
    other.size_ = 0;
  }

  T* data_;  // inline_ or the heap block
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
  alignas(T) unsigned char inline_[N * sizeof(T)];
};

}  // namespace tavrel
