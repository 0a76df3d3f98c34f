// SortedTimes: an ordered set of durations, kept as a sorted CircularQueue.
//
// Contract:
// - Ascending, no duplicates. Times almost always arrive later than every time held and leave from the
//   front, so both of those are constant time; a time inserted anywhere else shifts the later ones.
// - Indexing and iteration as in CircularQueue (operator[] unchecked, at() checked); lookups are binary
//   searches.
// - Serves the pending evaluation times of Eventually and Globally and the synchroniser's timeline.
#pragma once

#include <algorithm>
#include <cstddef>

#include <tavrel/circular_queue.hpp>
#include <tavrel/core.hpp>

namespace tavrel {

class SortedTimes {
 public:
  using value_type = Duration;
  using const_iterator = CircularQueue<Duration>::const_iterator;

  bool empty() const noexcept { return times_.empty(); }
  std::size_t size() const noexcept { return times_.size(); }
  Duration operator[](std::size_t i) const { return times_[i]; }
  Duration at(std::size_t i) const { return times_.at(i); }
  Duration front() const { return times_.front(); }
  Duration back() const { return times_.back(); }
  const_iterator begin() const { return times_.begin(); }
  const_iterator end() const { return times_.end(); }

  // The index of the first time not before t (size() when every time is earlier).
  std::size_t lower_bound(Duration t) const {
    return static_cast<std::size_t>(std::lower_bound(begin(), end(), t) - begin());
  }
  bool contains(Duration t) const {
    const std::size_t i = lower_bound(t);
    return i < size() && times_[i] == t;
  }

  // Adds t unless present. Returns whether t is now the latest time (appended, or already the back).
  bool insert(Duration t) {
    if (times_.empty() || times_.back() < t) {
      times_.push_back(t);
      return true;
    }
    const std::size_t i = lower_bound(t);
    if (times_[i] == t) return i + 1 == times_.size();
    times_.insert(i, t);
    return false;
  }

  // Removes the n earliest times.
  void pop_front(std::size_t n = 1) noexcept { times_.pop_front(n); }
  // Removes every time before t.
  void erase_before(Duration t) { times_.pop_front(lower_bound(t)); }
  void clear() noexcept { times_.clear(); }

  friend bool operator==(const SortedTimes&, const SortedTimes&) = default;

 private:
  CircularQueue<Duration> times_;
};

}  // namespace tavrel
