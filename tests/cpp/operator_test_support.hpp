// Shared fixtures of the operator tests: short value texts, leaf operands and a feed helper.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <tavrel/core.hpp>
#include <tavrel/operators/atomic_operators.hpp>

namespace tavrel::test_support {

constexpr double inf = std::numeric_limits<double>::infinity();
inline const double nan_ = std::numeric_limits<double>::quiet_NaN();
using RI = RobustnessInterval;
constexpr auto Delayed = EvaluationVariant::Delayed;
constexpr auto Eager = EvaluationVariant::Eager;
constexpr auto Rosi = EvaluationVariant::Rosi;

inline Duration secs(double s) { return Duration::from_secs_f64(s); }
inline TimeInterval iv(double a, double b) { return {secs(a), secs(b)}; }

// Value texts short enough for tables: "T", "-0.5", "(1,inf)".
inline std::string text(bool v) { return v ? "T" : "F"; }
inline std::string text(double v) { return number_to_string(v); }
inline std::string text(const RI& v) { return "(" + number_to_string(v.min) + "," + number_to_string(v.max) + ")"; }

// One call's outputs as "t:value t:value", t in seconds.
template <class Y>
std::string text(const std::vector<Step<Y>>& outs) {
  std::string s;
  for (const auto& o : outs) {
    if (!s.empty()) s += " ";
    s += number_to_string(o.timestamp.as_secs_f64()) + ":" + text(o.value);
  }
  return s;
}

// Feeds the steps one by one and collects each call's outputs as text.
template <class Y>
std::vector<std::string> run(StlOperatorAndSignalIdentifier<Y>& op, const std::vector<Step<double>>& steps) {
  std::vector<std::string> calls;
  for (const auto& s : steps) calls.push_back(text(update_collect(op, s)));
  return calls;
}

// Times near the top of the duration range: `below_top(k)` is k seconds below its largest whole second,
// and the texts below show it as "top-k".
inline Duration below_top(std::uint64_t k) {
  return Duration::from_secs(std::numeric_limits<std::uint64_t>::max() - k);
}

inline std::string time_near_top(Duration t) {
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  if (t.secs < kHalf) return number_to_string(t.as_secs_f64());
  const std::uint64_t k = std::numeric_limits<std::uint64_t>::max() - t.secs;
  return k == 0 ? "top" : "top-" + std::to_string(k);
}

// As run(), with the times of the outputs written by time_near_top.
template <class Y>
std::vector<std::string> run_near_top(StlOperatorAndSignalIdentifier<Y>& op,
                                      const std::vector<Step<double>>& steps) {
  std::vector<std::string> calls;
  for (const auto& step : steps) {
    std::string s;
    for (const auto& o : update_collect(op, step)) {
      if (!s.empty()) s += " ";
      s += time_near_top(o.timestamp) + ":" + text(o.value);
    }
    calls.push_back(s);
  }
  return calls;
}

template <class Y>
OperatorPtr<Y> gt(const char* signal, double c) {
  return std::make_unique<Atomic<Y>>(Atomic<Y>::greater_than(Name(signal), c));
}
template <class Y>
OperatorPtr<Y> lt(const char* signal, double c) {
  return std::make_unique<Atomic<Y>>(Atomic<Y>::less_than(Name(signal), c));
}
template <class Y>
OperatorPtr<Y> constant(bool value) {
  return std::make_unique<Atomic<Y>>(value ? Atomic<Y>::true_() : Atomic<Y>::false_());
}

}  // namespace tavrel::test_support
