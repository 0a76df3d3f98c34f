#include <tavrel/synchronizer.hpp>

#include <algorithm>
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

std::size_t Synchronizer::find_index(Name signal) const noexcept {
  if (entries_.empty()) return kNotFound;
  if (entries_[recent_].last.signal == signal) return recent_;
  if (entries_.size() <= kScannedEntries) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].last.signal == signal) return recent_ = i;
    }
    return kNotFound;
  }
  const auto it = index_->find(signal);
  if (it == index_->end()) return kNotFound;
  return recent_ = it->second;
}

Synchronizer::Synchronizer(SynchronizationStrategy strategy, const SignalSet& read) : strategy_(strategy) {
  if (strategy_ == SynchronizationStrategy::None) return;
  for (Name signal : read) add(signal, true);
}

Synchronizer::Entry& Synchronizer::add(Name signal, bool read) {
  const std::size_t i = entries_.size();
  entries_.push_back(Entry{Step<double>{signal, 0.0, Duration::zero()}, kNotFound, false});
  if (entries_.size() > kScannedEntries) {
    if (!index_) {
      index_ = std::make_unique<std::unordered_map<Name, std::size_t, NameHash>>();
      for (std::size_t j = 0; j < entries_.size(); ++j) index_->emplace(entries_[j].last.signal, j);
    } else {
      index_->emplace(signal, i);
    }
  }
  if (read) {
    entries_[i].heap_index = heap_.size();
    heap_.push_back(i);
    heap_sift_up(heap_.size() - 1);
  }
  recent_ = i;
  return entries_[i];
}

void Synchronizer::heap_sift_up(std::size_t i) noexcept {
  while (i > 0) {
    const std::size_t parent = (i - 1) / 2;
    if (!(heap_key(i) < heap_key(parent))) break;
    std::swap(heap_[i], heap_[parent]);
    entries_[heap_[i]].heap_index = i;
    entries_[heap_[parent]].heap_index = parent;
    i = parent;
  }
}

void Synchronizer::heap_sift_down(std::size_t i) noexcept {
  const std::size_t n = heap_.size();
  for (;;) {
    std::size_t smallest = i;
    const std::size_t l = 2 * i + 1, r = 2 * i + 2;
    if (l < n && heap_key(l) < heap_key(smallest)) smallest = l;
    if (r < n && heap_key(r) < heap_key(smallest)) smallest = r;
    if (smallest == i) return;
    std::swap(heap_[i], heap_[smallest]);
    entries_[heap_[i]].heap_index = i;
    entries_[heap_[smallest]].heap_index = smallest;
    i = smallest;
  }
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

bool Synchronizer::admit(const Step<double>& step) {
  Entry* entry = find(step.signal);
  if (entry == nullptr) entry = &add(step.signal, false);
  if (entry->started && !(entry->last.timestamp < step.timestamp)) {
    reject(step, entry->last);
    return false;
  }
  entry->last = step;
  entry->started = true;
  return true;
}

void Synchronizer::evaluate(Step<double> step) {
  if (strategy_ == SynchronizationStrategy::None) {
    if (admit(step)) output_queue_.push_back(step);
    return;
  }
  Entry* entry = find(step.signal);
  if (entry == nullptr || entry->heap_index == kNotFound) {
    // Unread: nothing to synthesise for it or from it.
    if (admit(step)) output_queue_.push_back(step);
    return;
  }
  if (entry->started && !(entry->last.timestamp < step.timestamp)) {
    reject(step, entry->last);
    return;
  }

  timeline_.insert(step.timestamp);
  if (entry->started) {
    const Step<double> previous = entry->last;
    // Give this signal a value at every time point another signal produced since its previous step.
    auto t = std::upper_bound(timeline_.begin(), timeline_.end(), previous.timestamp);
    for (; t != timeline_.end() && *t < step.timestamp; ++t) {
      double value = previous.value;
      if (strategy_ == SynchronizationStrategy::Linear) {
        const double from = previous.timestamp.as_secs_f64();
        const double den = step.timestamp.as_secs_f64() - from;
        const double frac = den == 0.0 ? 0.0 : (t->as_secs_f64() - from) / den;
        value = previous.value + (step.value - previous.value) * frac;
      }
      output_queue_.push_back(Step<double>{step.signal, value, *t});
    }
  }
  // A first step synthesises nothing: the signal has no value before it.
  entry->last = step;
  entry->started = true;
  heap_sift_down(entry->heap_index);  // its timestamp grew
  output_queue_.push_back(step);

  // Time points before the most lagging read signal's last step can no longer be filled in for anyone.
  // While a read signal has not started nothing goes: it may still start before any of them. So a read
  // signal that never starts keeps every time point of the others (as the nodes waiting for it keep
  // their operands' outputs).
  timeline_.erase_before(heap_key(0));
}

Step<double> Synchronizer::pop_front() {
  if (output_queue_.empty()) throw InternalError("Synchronizer queue is empty");
  Step<double> front = output_queue_.front();
  output_queue_.pop_front();
  return front;
}

std::optional<Step<double>> Synchronizer::last_step(Name signal) const {
  const std::size_t i = find_index(signal);
  if (i == kNotFound || !entries_[i].started) return std::nullopt;
  return entries_[i].last;
}

}  // namespace tavrel
