// Synchronizer: puts the samples of several signals onto common time points before they reach the
// evaluator tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include <tavrel/core.hpp>
#include <tavrel/ring_buffer.hpp>

namespace tavrel {

enum class SynchronizationStrategy : std::uint8_t { None = 0, ZeroOrderHold = 1, Linear = 2 };

// "None", "ZeroOrderHold", "Linear".
std::string to_debug_string(SynchronizationStrategy s);

class Synchronizer {
 public:
  explicit Synchronizer(SynchronizationStrategy strategy) : strategy_(strategy) {}

  // Rejects a step that does not move its signal forward in time (with a warning line on standard error);
  // otherwise queues the synthesised steps that give its signal a value at the time points other signals
  // produced since its previous step, then the step itself.
  void evaluate(Step<double> step);

  // The queue the monitor drains, oldest first.
  bool has_pending() const noexcept { return !output_queue_.empty(); }
  // Removes and returns the oldest queued step; the queue must not be empty.
  Step<double> pop_front();
  const CircularQueue<Step<double>>& output_queue() const noexcept { return output_queue_; }

  SynchronizationStrategy strategy() const noexcept { return strategy_; }
  // The last accepted step of a signal, if any.
  std::optional<Step<double>> last_step(Name signal) const;
  // Ascending, without duplicates.
  const CircularQueue<Duration>& timeline() const noexcept { return timeline_; }

 private:
  CircularQueue<Step<double>> output_queue_;
  std::unordered_map<Name, Step<double>, NameHash> last_steps_;
  // An ordered set kept as a sorted queue: steps append at the back and pruning pops the front, so a
  // running monitor allocates nothing per step.
  CircularQueue<Duration> timeline_;
  SynchronizationStrategy strategy_;
};

}  // namespace tavrel
