// SignalProgress: which signals a node's subtree reads, which operand reads each, and how far the data of
// each has arrived.
//
// The synchroniser hands over the values of one time point in separate steps, and a signal's value at
// another signal's time point arrives only with that signal's own next sample. So the step a node is
// processing says nothing about the other signals its subtree reads: a time t is final for a node with
// lookahead L only once every one of those signals has been delivered through t + L. Per signal the
// monitor delivers strictly increasing timestamps, so "delivered through" is the timestamp of the most
// recent step of that signal that reached the node.
//
// One lookup per step serves a node's routing and its progress: note() records the step and returns the
// operands that read its signal. The latest timestamps form a binary min-heap, so the time through which
// every signal has arrived is at its top and a step costs O(log k) for a subtree of k signals; a signal's
// entry is found by a scan while there are few and through a hash index beyond that.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tavrel/core.hpp>
#include <tavrel/sorted_times.hpp>

namespace tavrel {

class SignalProgress {
 public:
  // The operands of a binary node, as bits of what note() returns.
  static constexpr std::uint8_t kLeft = 1;
  static constexpr std::uint8_t kRight = 2;

  // Starts tracking the signals of `signals`, read by the operands `sides` (none for a unary node). The
  // set only grows, as routing sets do.
  void track(const SignalSet& signals, std::uint8_t sides = 0) {
    reads_none_ = entries_.empty() && signals.empty();
    if (!signals.empty()) open_sides_ = static_cast<std::uint8_t>(open_sides_ & ~sides);
    for (Name n : signals) {
      if (const std::size_t i = find(n); i != kNotFound) {
        entries_[i].sides |= sides;
        continue;
      }
      const auto i = static_cast<std::uint32_t>(entries_.size());
      entries_.push_back(Entry{n, Duration::zero(), static_cast<std::uint32_t>(heap_.size()), sides, false});
      heap_.push_back(i);  // zero: the top already holds a time no later
      ++unseen_;
      if (entries_.size() > kScanned) {
        if (index_.empty()) {
          for (std::uint32_t j = 0; j < entries_.size(); ++j) index_.emplace(entries_[j].signal, j);
        } else {
          index_.emplace(n, i);
        }
      }
    }
  }

  // Whether the subtree reads any signal. One that reads none (constants only) has no data to wait for.
  bool tracks_signals() const noexcept { return !entries_.empty(); }
  // Whether the subtree is known to read no signal: its node has been asked for its signals (a node never
  // asked tracks nothing but may read anything).
  bool reads_no_signal() const noexcept { return reads_none_; }

  // Records that the step's signal has been delivered through its timestamp, and returns the operands to
  // hand the step to: those that read its signal, and an operand that reads no signal at all (constants
  // only, or never asked) takes every step.
  std::uint8_t note(const Step<double>& step) noexcept {
    const std::size_t i = find(step.signal);
    if (i == kNotFound) return open_sides_;
    Entry& e = entries_[i];
    if (!e.seen) {
      e.seen = true;
      --unseen_;
    }
    const bool later = e.latest <= step.timestamp;
    e.latest = step.timestamp;
    if (heap_.size() > 1) {
      if (later) sift_down(e.heap_pos);
      else sift_up(e.heap_pos);  // only a caller feeding a node directly goes back in time
    }
    return sides_of(i);
  }

  // The operands to hand the step to, as note() returns them, for a node that does not ask for progress.
  std::uint8_t route(const Step<double>& step) const noexcept {
    return sides_of(find(step.signal));
  }

  // The time through which every tracked signal has been delivered: none while one of them has not
  // started. A subtree that reads no signal takes the latest time point it took (take_point), or the
  // time of the input step.
  std::optional<Duration> through(Duration input_ts) const noexcept {
    if (entries_.empty()) return latest_point_ ? *latest_point_ : input_ts;
    if (unseen_ != 0) return std::nullopt;
    return entries_[heap_.front()].latest;
  }

  // For a subtree known to read no signal: whether a step at t brings it a time point, which it then records.
  // Its temporal operators fold over the time points inside their windows, and a point placed among times
  // already answered would change what they answered, so only one later than every point before counts.
  // Beside an operand that reads signals, the parent hands it only such points (HeldTimePoints); this
  // keeps a formula of constants alone, fed steps of any signals in any order, to the same rule.
  bool take_point(Duration t) noexcept {
    if (latest_point_ && t <= *latest_point_) return false;
    latest_point_ = t;
    return true;
  }

 private:
  struct Entry {
    Name signal;
    Duration latest;
    std::uint32_t heap_pos;
    std::uint8_t sides;
    bool seen;
  };
  static constexpr std::size_t kScanned = 8;
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

  std::size_t find(Name signal) const noexcept {
    if (entries_.size() <= kScanned) {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].signal == signal) return i;
      }
      return kNotFound;
    }
    const auto it = index_.find(signal);
    return it == index_.end() ? kNotFound : it->second;
  }

  // The operands that take a step of entry `i` (kNotFound: a signal no operand reads).
  std::uint8_t sides_of(std::size_t i) const noexcept {
    return static_cast<std::uint8_t>(i == kNotFound ? open_sides_ : entries_[i].sides | open_sides_);
  }

  Duration key(std::size_t pos) const noexcept { return entries_[heap_[pos]].latest; }
  void swap_heap(std::size_t a, std::size_t b) noexcept {
    std::swap(heap_[a], heap_[b]);
    entries_[heap_[a]].heap_pos = static_cast<std::uint32_t>(a);
    entries_[heap_[b]].heap_pos = static_cast<std::uint32_t>(b);
  }
  void sift_down(std::size_t pos) noexcept {
    for (;;) {
      std::size_t smallest = pos;
      const std::size_t l = 2 * pos + 1, r = l + 1;
      if (l < heap_.size() && key(l) < key(smallest)) smallest = l;
      if (r < heap_.size() && key(r) < key(smallest)) smallest = r;
      if (smallest == pos) return;
      swap_heap(pos, smallest);
      pos = smallest;
    }
  }
  void sift_up(std::size_t pos) noexcept {
    while (pos > 0 && key(pos) < key((pos - 1) / 2)) {
      swap_heap(pos, (pos - 1) / 2);
      pos = (pos - 1) / 2;
    }
  }

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> heap_;  // entry indices, the earliest latest timestamp first
  std::unordered_map<Name, std::uint32_t, NameHash> index_;  // filled once entries_ outgrows a scan
  std::size_t unseen_ = 0;
  std::uint8_t open_sides_ = kLeft | kRight;  // the operands that read no signal
  bool reads_none_ = false;                   // asked (track), and no signal
  std::optional<Duration> latest_point_;      // see take_point
};

// The time points an operand that reads no signal (constants only) takes beside one that reads signals,
// which the parent (And, Or, Until) holds back for it. A constant takes its time points from the steps that
// reach it, of any signal, and its temporal operators fold over the points inside their windows, so the
// points must reach it complete and in time order. The synchroniser delivers each signal in time order, but
// a lagging or late-starting signal brings new points earlier than the others' latest ones. So a point goes
// on once every signal the other operand reads has been delivered through it: none of them can then bring
// an earlier new one (a signal's next sample is later than its last, and a value filled in for it sits on
// a point another signal has brought already). A step of a signal the other operand does not read makes a
// point only if it comes before those signals have all passed its time.
class HeldTimePoints {
 public:
  // Holds the step's time point, then hands on, in time order, every held point that all of those signals
  // have been delivered through, each as a step of its own to `take`. `read`: whether the step's signal is
  // one the other operand reads; `through`: the time through which all of those have been delivered, this
  // step included (SignalProgress::through).
  template <class Take>
  void feed(const Step<double>& step, bool read, const std::optional<Duration>& through, Take&& take) {
    hold(step.timestamp, read, through);
    while (through && !held_.empty() && held_.front() <= *through) {
      const Duration t = held_.front();
      held_.pop_front();
      released_ = t;
      take(Step<double>{Name(), 0.0, t});  // constants read nothing of a step but its time
    }
  }

 private:
  void hold(Duration t, bool read, const std::optional<Duration>& through) {
    if (released_ && t <= *released_) return;  // handed on already, or too late to be among them
    if (!read && through && t <= *through) return;
    held_.insert(t);
  }

  SortedTimes held_;
  std::optional<Duration> released_;  // the latest point handed on
};

// The operand (SignalProgress::kLeft or kRight) of a binary node whose time points the node holds back
// (HeldTimePoints): one that reads no signal beside one that does. Zero for any other pair.
inline std::uint8_t held_side(const OperandSignals& signals) noexcept {
  if (signals.left.empty() == signals.right.empty()) return 0;
  return signals.left.empty() ? SignalProgress::kLeft : SignalProgress::kRight;
}

// The latest time t with t + lookahead ≤ through, if any. Taken once per pass, it makes "is t due" one
// comparison, and a time whose t + lookahead lies past the duration range is never due: no sample gets there.
[[gnu::always_inline]] inline std::optional<Duration> latest_reaching(const std::optional<Duration>& through,
                                                                       Duration lookahead) noexcept {
  if (!through || *through < lookahead) return std::nullopt;
  return through->sub_in_range(lookahead);
}

// Whether t + lookahead ≤ through, without forming a sum that could overflow.
inline bool reaches(Duration t, Duration lookahead, const std::optional<Duration>& through) noexcept {
  const std::optional<Duration> latest = latest_reaching(through, lookahead);
  return latest && t <= *latest;
}

}  // namespace tavrel
