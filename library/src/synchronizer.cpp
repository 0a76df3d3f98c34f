#include <tavrel/synchronizer.hpp>

#include <algorithm>
#include <cassert>
#include <cstdio>

namespace tavrel {

std::string to_debug_string(SynchronizationStrategy s) {
  switch (s) {
    case SynchronizationStrategy::None: return "None";
    case SynchronizationStrategy::ZeroOrderHold: return "ZeroOrderHold";
    case SynchronizationStrategy::Linear: return "Linear";
  }
  return {};
}

Synchronizer::Synchronizer(SynchronizationStrategy strategy, const SignalSet& read) : strategy_(strategy) {
  if (strategy_ == SynchronizationStrategy::None) return;
  for (Name signal : read) add(signal, true);
  not_started_ = read.size();
}

Synchronizer::Entry& Synchronizer::add(Name signal, bool read) {
  const std::size_t i = entries_.size();
  entries_.push_back(Entry{Step<double>{signal, 0.0, Duration::zero()}, i, read, false});
  if (entries_.size() > kScannedEntries) {
    if (!index_) {
      index_ = std::make_unique<std::unordered_map<Name, std::size_t, NameHash>>();
      for (std::size_t j = 0; j < entries_.size(); ++j) index_->emplace(entries_[j].last.signal, j);
    } else {
      index_->emplace(signal, i);
    }
  }
  recent_ = i;
  return entries_[i];
}

bool Synchronizer::admit(const Step<double>& step) {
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

void Synchronizer::evaluate(Step<double> step) {
  if (admit(step)) output_queue_.push_back(step);
}

inline void Synchronizer::synchronise(Entry& entry, const Step<double>& step) {
  const std::size_t at = place_on_timeline(step.timestamp);
  if (entry.started) {
    // The previous step's time is on the time line (it is counted there), so the time points between
    // the two lie right before this step's: mostly none.
    std::size_t first = at;
    while (entry.last.timestamp < timeline_[first - 1].time) --first;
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

void Synchronizer::fill_in(const Step<double>& previous, const Step<double>& step, std::size_t first, std::size_t at) {
  assert(first > 0 && timeline_[first - 1].time == previous.timestamp && "the previous step's time is counted");
  for (std::size_t i = first; i < at; ++i) {
    const Duration t = timeline_[i].time;
    double value = previous.value;
    if (strategy_ == SynchronizationStrategy::Linear) {
      const double from = previous.timestamp.as_secs_f64();
      const double den = step.timestamp.as_secs_f64() - from;
      const double frac = den == 0.0 ? 0.0 : (t.as_secs_f64() - from) / den;
      value = previous.value + (step.value - previous.value) * frac;
    }
    output_queue_.push_back(Step<double>{step.signal, value, t});
  }
}

std::size_t Synchronizer::place_on_timeline(Duration t) {
  const std::size_t n = timeline_.size();
  if (n == 0 || timeline_.back().time < t) {
    timeline_.push_back(TimePoint{t, 0});
    return n;
  }
  if (timeline_.back().time == t) return n - 1;
  return place_between(t);
}

std::size_t Synchronizer::place_between(Duration t) {
  const auto at = std::lower_bound(timeline_.begin(), timeline_.end(), t,
                                   [](const TimePoint& p, Duration d) { return p.time < d; });
  const std::size_t i = static_cast<std::size_t>(at - timeline_.begin());
  if (!(timeline_[i].time == t)) timeline_.insert(i, TimePoint{t, 0});
  return i;
}

Synchronizer::Entry* Synchronizer::find(Name signal) noexcept {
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

std::size_t Synchronizer::lookup(Name signal) const noexcept {
  if (entries_.size() <= kScannedEntries) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].last.signal == signal) return i;
    }
    return kNotFound;
  }
  const auto it = index_->find(signal);
  return it == index_->end() ? kNotFound : it->second;
}

void Synchronizer::reject(const Step<double>& step, const Step<double>& last) const {
  // Written by the library itself: the warning must reach the process's standard error whatever the
  // embedding program does with its own streams.
  const std::string line = "Warning: Ignoring step for signal '" + step.signal.str() + "' at " +
                           duration_to_string(step.timestamp) +
                           ". Timestamp must be strictly increasing (last: " + duration_to_string(last.timestamp) +
                           ").\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Step<double> Synchronizer::pop_front() {
  if (output_queue_.empty()) throw InternalError("Synchronizer queue is empty");
  Step<double> front = output_queue_.front();
  output_queue_.pop_front();
  return front;
}

SortedTimes Synchronizer::timeline() const {
  SortedTimes times;
  for (const TimePoint& p : timeline_) times.insert(p.time);
  return times;
}

std::optional<Step<double>> Synchronizer::last_step(Name signal) const {
  const std::size_t i = lookup(signal);
  if (i == kNotFound || !entries_[i].started) return std::nullopt;
  return entries_[i].last;
}

}  // namespace tavrel
