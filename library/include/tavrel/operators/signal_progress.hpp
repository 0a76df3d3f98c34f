// SignalProgress: how far the data of a node's subtree has arrived.
//
// The synchroniser hands over the values of one time point in separate steps, and a signal's value at
// another signal's time point arrives only with that signal's own next sample. So the step a node is
// processing says nothing about the other signals its subtree reads: a time t is final for a node with
// lookahead L only once every one of those signals has been delivered through t + L. Per signal the
// monitor delivers strictly increasing timestamps, so "delivered through" is the timestamp of the most
// recent step of that signal that reached the node.
#pragma once

#include <optional>
#include <vector>

#include <tavrel/core.hpp>

namespace tavrel {

class SignalProgress {
 public:
  // Starts tracking the signals of `signals` not yet tracked; the set only grows, as routing sets do.
  void track(const SignalSet& signals) {
    for (Name n : signals) {
      bool known = false;
      for (const Entry& e : entries_) known = known || e.signal == n;
      if (!known) {
        entries_.push_back(Entry{n, Duration::zero(), false});
        ++unseen_;
      }
    }
  }

  // Whether the subtree reads any signal. One that reads none (constants only) has no data to wait for.
  bool tracks_signals() const noexcept { return !entries_.empty(); }

  void note(const Step<double>& step) noexcept {
    if (entries_.size() == 1) {  // the common subtree of one signal
      Entry& e = entries_.front();
      if (!(e.signal == step.signal)) return;
      e.seen = true;
      unseen_ = 0;
      e.latest = through_ = step.timestamp;
      return;
    }
    for (Entry& e : entries_) {
      if (!(e.signal == step.signal)) continue;
      if (!e.seen) {
        e.seen = true;
        --unseen_;
      }
      e.latest = step.timestamp;
      if (unseen_ == 0) {
        through_ = entries_.front().latest;
        for (const Entry& other : entries_) through_ = std::min(through_, other.latest);
      }
      return;
    }
  }

  // The time through which every tracked signal has been delivered: none while one of them has not
  // started. A subtree that reads no signal takes the time of the input step.
  std::optional<Duration> through(Duration input_ts) const noexcept {
    if (entries_.empty()) return input_ts;
    if (unseen_ != 0) return std::nullopt;
    return through_;
  }

 private:
  struct Entry {
    Name signal;
    Duration latest;
    bool seen;
  };
  std::vector<Entry> entries_;
  std::size_t unseen_ = 0;
  Duration through_;
};

// Whether t + lookahead ≤ through, without forming a sum that could overflow.
inline bool reaches(Duration t, Duration lookahead, const std::optional<Duration>& through) noexcept {
  return through && *through >= lookahead && t <= through->saturating_sub(lookahead);
}

}  // namespace tavrel
