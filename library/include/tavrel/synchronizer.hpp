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
  // Under None, or for a signal the formula does not read: evaluate without the queue. The rejection test
  // and the record of the signal's last step; true when the step is accepted, which evaluate would then
  // have queued alone.
  bool admit(const Step<double>& step);

  // The queue the monitor drains, oldest first.
  bool has_pending() const noexcept { return !output_queue_.empty(); }
  // Removes and returns the oldest queued step; the queue must not be empty.
  Step<double> pop_front();
  const CircularQueue<Step<double>>& output_queue() const noexcept { return output_queue_; }

  SynchronizationStrategy strategy() const noexcept { return strategy_; }
  // The last accepted step of a signal, if any.
  std::optional<Step<double>> last_step(Name signal) const;
  // Ascending, without duplicates.
  const SortedTimes& timeline() const noexcept { return timeline_; }

 private:
  // The last accepted step of every signal seen, and an entry for each read signal from the start: a
  // short list searched in place, indexed by a hash map once it grows, with the entry found last tried
  // first (a stream of one signal finds it at once).
  // Under ZeroOrderHold and Linear a binary min-heap over the read signals' timestamps gives the most
  // lagging one's: a signal's timestamp only grows, so each step costs one sift down. A read signal that
  // has not started sits in it at time zero, before every time point, so that the time points it will
  // need stay on the time line until it appears.
  struct Entry {
    Step<double> last;
    std::size_t heap_index;  // kNotFound for a signal the formula does not read
    bool started;            // whether `last` holds an accepted step
  };
  static constexpr std::size_t kScannedEntries = 8;

  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
  // The index of the entry of `signal`, or kNotFound.
  std::size_t find_index(Name signal) const noexcept;
  Entry* find(Name signal) noexcept {
    const std::size_t i = find_index(signal);
    return i == kNotFound ? nullptr : &entries_[i];
  }
  // A new entry for `signal`, on the heap when the formula reads it.
  Entry& add(Name signal, bool read);
  void reject(const Step<double>& step, const Step<double>& last) const;
  void heap_sift_up(std::size_t i) noexcept;
  void heap_sift_down(std::size_t i) noexcept;
  Duration heap_key(std::size_t i) const noexcept { return entries_[heap_[i]].last.timestamp; }

  CircularQueue<Step<double>> output_queue_;
  std::vector<Entry> entries_;
  // Made once entries_ outgrows a scan; on the heap, as few monitors need it.
  std::unique_ptr<std::unordered_map<Name, std::size_t, NameHash>> index_;
  mutable std::size_t recent_ = 0;                         // the entry found last
  std::vector<std::size_t> heap_;                          // entry indices, smallest last timestamp first
  // Steps append at the back and pruning pops the front, so a running monitor allocates nothing per step.
  SortedTimes timeline_;
  SynchronizationStrategy strategy_;
};

}  // namespace tavrel
