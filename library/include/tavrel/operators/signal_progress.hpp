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

namespace tavrel {

class SignalProgress {
 public:
  // The operands of a binary node, as bits of what note() returns.
  static constexpr std::uint8_t kLeft = 1;
  static constexpr std::uint8_t kRight = 2;

  // Starts tracking the signals of `signals`, read by the operands `sides` (none for a unary node). The
  // set only grows, as routing sets do.
  void track(const SignalSet& signals, std::uint8_t sides = 0) {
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
  // started. A subtree that reads no signal takes the time of the input step.
  std::optional<Duration> through(Duration input_ts) const noexcept {
    if (entries_.empty()) return input_ts;
    if (unseen_ != 0) return std::nullopt;
    return entries_[heap_.front()].latest;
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
};

// The latest time t with t + lookahead ≤ through, if any. Taken once per pass, it makes "is t due" one
// comparison, and a time whose t + lookahead lies past the duration range is never due: no sample gets there.
[[gnu::always_inline]] inline std::optional<Duration> latest_reaching(const std::optional<Duration>& through,
                                                                       Duration lookahead) noexcept {
  if (!through || *through < lookahead) return std::nullopt;
  return through->sub_in_range(lookahead);
}

// Whether t + lookahead ≤ through, without forming a sum that could overflow.
inline bool reaches(Duration t, Duration lookahead, const std::optional<Duration>& through) noexcept {
  return through && *through >= lookahead && t <= through->saturating_sub(lookahead);
}

}  // namespace tavrel
