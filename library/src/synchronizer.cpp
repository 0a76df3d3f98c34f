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

void Synchronizer::evaluate(Step<double> step) {
  auto last = last_steps_.find(step.signal);
  if (last != last_steps_.end() && !(last->second.timestamp < step.timestamp)) {
    // Written by the library itself: the warning must reach the process's standard error whatever the
    // embedding program does with its own streams.
    const std::string line = "Warning: Ignoring step for signal '" + step.signal.str() + "' at " +
                             duration_to_string(step.timestamp) +
                             ". Timestamp must be strictly increasing (last: " +
                             duration_to_string(last->second.timestamp) + ").\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return;
  }

  if (strategy_ == SynchronizationStrategy::None) {
    if (last != last_steps_.end()) last->second = step;
    else last_steps_.emplace(step.signal, step);
    output_queue_.push_back(step);
    return;
  }

  // Timestamps mostly arrive in order, so the insertion point is nearly always the back.
  if (timeline_.empty() || timeline_.back() < step.timestamp) {
    timeline_.push_back(step.timestamp);
  } else {
    const auto at = std::lower_bound(timeline_.begin(), timeline_.end(), step.timestamp);
    if (*at != step.timestamp) timeline_.insert(static_cast<std::size_t>(at - timeline_.begin()), step.timestamp);
  }
  if (last != last_steps_.end()) {
    const Step<double> previous = last->second;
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
    last->second = step;
  } else {
    last_steps_.emplace(step.signal, step);
  }
  output_queue_.push_back(step);

  // Time points before the most lagging signal's last step can no longer be filled in for anyone.
  Duration oldest = step.timestamp;
  for (const auto& [name, s] : last_steps_) oldest = std::min(oldest, s.timestamp);
  timeline_.pop_front(
      static_cast<std::size_t>(std::lower_bound(timeline_.begin(), timeline_.end(), oldest) - timeline_.begin()));
}

Step<double> Synchronizer::pop_front() {
  if (output_queue_.empty()) throw InternalError("Synchronizer queue is empty");
  Step<double> front = output_queue_.front();
  output_queue_.pop_front();
  return front;
}

std::optional<Step<double>> Synchronizer::last_step(Name signal) const {
  auto it = last_steps_.find(signal);
  if (it == last_steps_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tavrel
