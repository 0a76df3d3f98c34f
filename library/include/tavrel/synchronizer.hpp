// Synchronizer: puts the samples of several signals onto common time points before they reach the
// evaluator tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <tavrel/core.hpp>
#include <tavrel/circular_queue.hpp>
#include <tavrel/sorted_times.hpp>

namespace tavrel {

enum class SynchronizationStrategy : std::uint8_t { None = 0, ZeroOrderHold = 1, Linear = 2 };

// "None", "ZeroOrderHold", "Linear".
std::string to_debug_string(SynchronizationStrategy s);

class Synchronizer {
 public:
  // `read`: the signals the formula reads. Only they are put on common time points: a step of any other
  // signal passes its own rejection test and is queued alone, as under None, since no node needs its
  // value elsewhere and its time points would only multiply the others' steps.
  Synchronizer(SynchronizationStrategy strategy, const SignalSet& read);

  // Rejects a step that does not move its signal forward in time (with a warning line on standard error);
  // otherwise queues the synthesised steps that give its signal a value at the time points other read
  // signals produced since its previous step, then the step itself.
  void evaluate(Step<double> step);
  // The same, without queueing a step that would wait for nothing: true when the step is accepted and
  // the queue is empty, nothing having been synthesised for it, so that the caller evaluates it at once.
  // False when it was rejected or queued behind the steps before it.
  inline bool admit(const Step<double>& step);

  // The queue the monitor drains, oldest first.
  bool has_pending() const noexcept { return !output_queue_.empty(); }
  // Removes and returns the oldest queued step; the queue must not be empty.
  Step<double> pop_front();
  const CircularQueue<Step<double>>& output_queue() const noexcept { return output_queue_; }

  SynchronizationStrategy strategy() const noexcept { return strategy_; }
  // The last accepted step of a signal, if any.
  std::optional<Step<double>> last_step(Name signal) const;
  // The time points kept for synthesis, ascending, without duplicates: a copy, made on each call.
  SortedTimes timeline() const;

 private:
  // The last accepted step of every signal seen, and an entry for each read signal from the start: a
  // short list searched in place, indexed by a hash map once it grows. The entry found last is tried
  // first, then the one found after it last time: one signal, or signals sampled in turn, find theirs at
  // once.
  struct Entry {
    Step<double> last;
    std::size_t next;  // the entry found after this one last time (at first the entry itself)
    bool read;         // whether the formula reads the signal (none counts as read under None)
    bool started;      // whether `last` holds an accepted step
  };
  static constexpr std::size_t kScannedEntries = 8;
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

  // A time point of the time line, with the number of read signals whose last step is there. The first
  // one counting a signal is the most lagging signal's, and a step moves its signal's count along, so no
  // step looks at the signals it is not.
  struct TimePoint {
    Duration time;
    std::uint32_t lagging;
  };

  // The entry of `signal`, or null.
  inline Entry* find(Name signal) noexcept;
  // The same without the hints: the index of the entry, or kNotFound.
  std::size_t lookup(Name signal) const noexcept;
  Entry& add(Name signal, bool read);
  void reject(const Step<double>& step, const Step<double>& last) const;
  // An accepted step of a read signal under ZeroOrderHold or Linear: queues its signal's values at the
  // time points in between, records it, and drops the time points no signal can still need.
  inline void synchronise(Entry& entry, const Step<double>& step);
  // Puts t on the time line (once) and returns its index. Mostly t is the latest time, or the latest
  // already (another signal's step at that time came first).
  inline std::size_t place_on_timeline(Duration t);
  // The same for a t before the latest time: a lagging signal's, between others'. The search costs the
  // logarithm of t's distance from the front, the insertion the smaller of its distances from the two
  // ends: little for the most lagging signal's step, which lies near the front.
  std::size_t place_between(Duration t);
  // Queues the values of the step's signal at the time points [first, at) of the time line, which lie
  // between its previous step and this one.
  void fill_in(const Step<double>& previous, const Step<double>& step, std::size_t first, std::size_t at);

  CircularQueue<Step<double>> output_queue_;
  std::vector<Entry> entries_;
  // Made once entries_ outgrows a scan; on the heap, as few monitors need it.
  std::unique_ptr<std::unordered_map<Name, std::size_t, NameHash>> index_;
  std::size_t recent_ = 0;  // the entry found last
  // Under ZeroOrderHold and Linear. Steps append at the back and pruning pops the front, so a running
  // monitor allocates nothing per step.
  CircularQueue<TimePoint> timeline_;
  std::size_t not_started_ = 0;  // read signals without a step yet
  SynchronizationStrategy strategy_;
};

// ---------------------------------------------------------------------------------------------------------
// A step's path, inline so that it folds into the monitor's loop: the library is built
// position-independent, where the compiler folds in no out-of-line function that another library could
// replace.

inline bool Synchronizer::admit(const Step<double>& step) {
  Entry* entry = find(step.signal);
  if (entry == nullptr) [[unlikely]] entry = &add(step.signal, false);
  if (entry->started && !(entry->last.timestamp < step.timestamp)) [[unlikely]] {
    reject(step, entry->last);
    return false;
  }
  // Only under ZeroOrderHold and Linear do signals count as read.
  if (entry->read) {
    synchronise(*entry, step);
  } else {
    entry->last = step;
    entry->started = true;
  }
  if (output_queue_.empty()) return true;
  output_queue_.push_back(step);
  return false;
}

inline Synchronizer::Entry* Synchronizer::find(Name signal) noexcept {
  if (entries_.empty()) return nullptr;
  Entry& previous = entries_[recent_];
  if (previous.last.signal == signal) return &previous;
  std::size_t i = previous.next;
  if (!(entries_[i].last.signal == signal)) {
    i = lookup(signal);
    if (i == kNotFound) return nullptr;
    previous.next = i;
  }
  recent_ = i;
  return &entries_[i];
}

inline void Synchronizer::synchronise(Entry& entry, const Step<double>& step) {
  const std::size_t at = place_on_timeline(step.timestamp);
  if (entry.started) {
    // The previous step's time is on the time line (it is counted there), so the time points between
    // the two lie right before this step's: mostly none.
    std::size_t first = at;
    while (first > 0 && entry.last.timestamp < timeline_[first - 1].time) --first;
    if (first != at) [[unlikely]] fill_in(entry.last, step, first, at);
    --timeline_[first - 1].lagging;  // the signal leaves its previous time point
  } else {
    // A first step synthesises nothing: the signal has no value before it.
    --not_started_;
  }
  ++timeline_[at].lagging;
  entry.last = step;
  entry.started = true;

  // Time points before the most lagging read signal's last step can no longer be filled in for anyone:
  // those before the first one that still counts a signal. While a read signal has not started nothing
  // goes, as it may still start before any of them. So a read signal that never starts keeps every time
  // point of the others (as the nodes waiting for it keep their operands' outputs).
  if (not_started_ == 0) {
    while (timeline_.front().lagging == 0) timeline_.pop_front();
  }
}

inline std::size_t Synchronizer::place_on_timeline(Duration t) {
  const std::size_t n = timeline_.size();
  if (n == 0 || timeline_.back().time < t) {
    timeline_.push_back(TimePoint{t, 0});
    return n;
  }
  if (timeline_.back().time == t) return n - 1;
  return place_between(t);
}

}  // namespace tavrel
