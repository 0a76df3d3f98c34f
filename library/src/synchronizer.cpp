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

void Synchronizer::evaluate(Step<double> step) {
  if (admit(step)) output_queue_.push_back(step);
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

std::size_t Synchronizer::place_between(Duration t) {
  // Mostly t belongs just after the front: pruning keeps the front at the most lagging read signal's last
  // time, and the points between it and that signal's next step are the ones it is given values at. So
  // the search runs from the front with a doubling stride, and the insertion moves the points on the
  // shorter side of t, mostly those before it: the search costs the logarithm of t's distance from the
  // front, the insertion at most that distance, and neither the length of the time line, which grows
  // with the lag (a signal sent after another one).
  const std::size_t n = timeline_.size();
  std::size_t lo = 0;  // every point before lo is earlier than t
  std::size_t hi = 1;
  while (hi < n && timeline_[hi].time < t) {
    lo = hi + 1;
    hi = 2 * hi + 1;
  }
  const auto begin = timeline_.begin();
  const auto at = std::lower_bound(begin + static_cast<std::ptrdiff_t>(lo),
                                   begin + static_cast<std::ptrdiff_t>(std::min(hi + 1, n)), t,
                                   [](const TimePoint& p, Duration d) { return p.time < d; });
  const std::size_t i = static_cast<std::size_t>(at - begin);
  if (timeline_[i].time == t) return i;
  if (i < n - i) timeline_.insert_shifting_front(i, TimePoint{t, 0});
  else timeline_.insert(i, TimePoint{t, 0});
  return i;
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
