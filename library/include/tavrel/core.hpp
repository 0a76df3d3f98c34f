// Core values shared by every part of tavrel: durations, names, steps, robustness intervals, the verdict
// value types, their text forms, the variables table and the operator interface.
#pragma once

#include <cmath>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavrel {

// A violated invariant or an input the core cannot represent. Ends the current call; the Python layer
// turns it into its internal-error exception with the same message.
class InternalError : public std::runtime_error {
 public:
  explicit InternalError(const std::string& message) : std::runtime_error(message) {}
};

// ---------------------------------------------------------------------------------------------------------
// Duration

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // always below 1'000'000'000

  static constexpr std::uint32_t NANOS_PER_SEC = 1'000'000'000;

  constexpr Duration() = default;
  // Normalises nanoseconds of a second or more into the seconds.
  // Throws "overflow in Duration::new" when the carry does not fit.
  static Duration make(std::uint64_t secs, std::uint64_t nanos);
  static constexpr Duration from_secs(std::uint64_t secs) { return raw(secs, 0); }
  static constexpr Duration from_nanos_raw(std::uint64_t nanos) {
    return raw(nanos / NANOS_PER_SEC, static_cast<std::uint32_t>(nanos % NANOS_PER_SEC));
  }
  // Exact conversion, rounding to the nearest nanosecond with ties to even.
  static Duration from_secs_f64(double secs);

  double as_secs_f64() const { return static_cast<double>(nanos) / 1e9 + static_cast<double>(secs); }

  static constexpr Duration zero() { return Duration(); }
  // The largest duration: no timestamp (always below 2^64 s) is later.
  static constexpr Duration max() { return raw(UINT64_MAX, NANOS_PER_SEC - 1); }
  constexpr bool is_zero() const { return secs == 0 && nanos == 0; }

  // Checked addition: "overflow when adding durations". Inline, as every operator update adds durations;
  // only the throw is out of line.
  Duration checked_add(Duration other) const {
    Duration sum;
    if (!add_into(other, sum)) [[unlikely]] throw_add_overflow();
    return sum;
  }
  std::optional<Duration> try_add(Duration other) const noexcept {
    Duration sum;
    if (!add_into(other, sum)) return std::nullopt;
    return sum;
  }
  // For operands already known to sum within range (a part of a sum that was checked): no test.
  constexpr Duration add_in_range(Duration other) const noexcept {
    std::uint64_t s = secs + other.secs;
    std::uint32_t n = nanos + other.nanos;  // < 2e9, fits
    if (n >= NANOS_PER_SEC) {
      n -= NANOS_PER_SEC;
      ++s;
    }
    return raw(s, n);
  }
  // The sum, or max() when it does not fit: a window end past the range reaches every sample there is.
  constexpr Duration saturating_add(Duration other) const noexcept {
    Duration sum;
    return add_into(other, sum) ? sum : max();
  }
  // a ⊖ b: zero when b > a.
  constexpr Duration saturating_sub(Duration other) const noexcept {
    if (*this <= other) return zero();
    return sub_in_range(other);
  }
  // a - b for b ≤ a, already compared: no test.
  constexpr Duration sub_in_range(Duration other) const noexcept {
    std::uint64_t s = secs - other.secs;
    std::uint32_t n = nanos;
    if (n < other.nanos) {
      --s;
      n += NANOS_PER_SEC;
    }
    return raw(s, n - other.nanos);
  }

  friend constexpr bool operator==(Duration, Duration) = default;
  friend constexpr std::strong_ordering operator<=>(Duration a, Duration b) {
    if (auto c = a.secs <=> b.secs; c != 0) return c;
    return a.nanos <=> b.nanos;
  }
  // The relations spelled out: the operators compare durations many times per step, and these compile to
  // fewer instructions than going through the ordering.
  friend constexpr bool operator<(Duration a, Duration b) {
    return a.secs < b.secs || (a.secs == b.secs && a.nanos < b.nanos);
  }
  friend constexpr bool operator>(Duration a, Duration b) { return b < a; }
  friend constexpr bool operator<=(Duration a, Duration b) { return !(b < a); }
  friend constexpr bool operator>=(Duration a, Duration b) { return !(a < b); }

 private:
  static constexpr Duration raw(std::uint64_t s, std::uint32_t n) {
    Duration d;
    d.secs = s;
    d.nanos = n;
    return d;
  }
  // The sum in `out`; false when the seconds overflow.
  constexpr bool add_into(Duration other, Duration& out) const noexcept {
    std::uint64_t s = 0;
    if (__builtin_add_overflow(secs, other.secs, &s)) return false;
    std::uint32_t n = nanos + other.nanos;  // < 2e9, fits
    if (n >= NANOS_PER_SEC) {
      n -= NANOS_PER_SEC;
      if (__builtin_add_overflow(s, std::uint64_t{1}, &s)) return false;
    }
    out = raw(s, n);
    return true;
  }
  [[noreturn]] static void throw_add_overflow();
};

inline Duration operator+(Duration a, Duration b) { return a.checked_add(b); }

// The duration text form: "1.5s", "250ms", "1.5µs", "420ns".
std::string duration_to_string(Duration d);

// ---------------------------------------------------------------------------------------------------------
// Names: interned, immutable and alive for the whole process. Copying a name copies a pointer; two names
// are equal exactly when their texts are.

class Name {
 public:
  // The empty name.
  Name() {
    static const std::string* const empty = intern("");
    text_ = empty;
  }
  explicit Name(std::string_view text) : text_(intern(text)) {}

  // The interned name for text, if some name with that text has ever been created.
  static std::optional<Name> find(std::string_view text);
  // The name "output" that every evaluator output carries.
  static Name output() {
    const std::string* text = output_text;
    // Only a static initializer that runs before this one's can find it unset.
    if (text == nullptr) [[unlikely]] text = intern("output");
    return Name(text);
  }

  const std::string& str() const noexcept { return *text_; }
  std::string_view view() const noexcept { return *text_; }
  const std::string* ptr() const noexcept { return text_; }

  friend bool operator==(Name a, Name b) noexcept { return a.text_ == b.text_; }

 private:
  explicit Name(const std::string* p) : text_(p) {}
  static const std::string* intern(std::string_view text);
  static inline const std::string* const output_text = intern("output");
  const std::string* text_;
};

struct NameHash {
  std::size_t operator()(Name n) const noexcept { return std::hash<const void*>()(n.ptr()); }
};

using SignalSet = std::unordered_set<Name, NameHash>;

// ---------------------------------------------------------------------------------------------------------
// Values

struct RobustnessInterval {
  double min = 0.0;  // lower bound
  double max = 0.0;  // upper bound
};

// IEEE 754-2019 minimumNumber / maximumNumber: a NaN loses against a number, -0 < +0. Inline: every
// combination of two verdicts and every window fold goes through them.
inline double minimum_number(double a, double b) noexcept {
  if (a != a) return b;
  if (b != b) return a;
  if (a == b) return std::signbit(a) ? a : b;  // -0 is smaller than +0
  return a < b ? a : b;
}
inline double maximum_number(double a, double b) noexcept {
  if (a != a) return b;
  if (b != b) return a;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

template <class T>
struct Step {
  Name signal;
  T value{};
  Duration timestamp;
};

// Text forms of numbers.
std::string number_to_string(double v);        // display form: "5", "0.5", "-0", "inf", "NaN"
std::string number_to_debug_string(double v);  // debug form: "5.0", "1e16", "9.9e-5"
// Quoted form of a name: "\"a\\\"b\"", with \u{..} escapes for unprintable and combining characters.
std::string quote_name(std::string_view text);

inline std::string to_debug_string(double v) { return number_to_debug_string(v); }
inline std::string to_debug_string(bool v) { return v ? "true" : "false"; }
inline std::string to_debug_string(Name n) { return quote_name(n.view()); }
inline std::string to_debug_string(Duration d) { return duration_to_string(d); }
std::string to_debug_string(const RobustnessInterval& v);

template <class T>
std::string to_debug_string(const Step<T>& s) {
  return "Step { signal: " + quote_name(s.signal.view()) + ", value: " + to_debug_string(s.value) +
         ", timestamp: " + duration_to_string(s.timestamp) + " }";
}

// "[a, b, ...]": the texts `show` gives for the items of a range.
template <class Range, class Show>
std::string debug_list(const Range& items, Show&& show) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += show(item);
  }
  out += "]";
  return out;
}

template <class T>
std::string to_debug_string(const std::vector<T>& items) {
  return debug_list(items, [](const T& item) { return to_debug_string(item); });
}

template <class T>
std::string to_debug_string(const std::optional<T>& v) {
  return v ? "Some(" + to_debug_string(*v) + ")" : "None";
}

// The three verdict value types. Every operator is a template over one of them and reaches the
// type-specific rules only through these traits.
template <class Y>
struct ValueTraits;

// What bool and f64 share: a single value is its own only component, and a provisional verdict is the
// value itself (only intervals widen, ValueTraits<RobustnessInterval>::open_above).
template <class T>
struct ScalarTraits {
  static constexpr T open_above(T v) { return v; }
  static constexpr T open_below(T v) { return v; }
  // The parts a window index folds independently.
  using Component = T;
  static constexpr std::size_t components = 1;
  static constexpr T component(T v, std::size_t) { return v; }
  static constexpr T from_components(const T* parts) { return parts[0]; }
};

template <>
struct ValueTraits<bool> : ScalarTraits<bool> {
  static constexpr bool true_value() { return true; }
  static constexpr bool false_value() { return false; }
  static constexpr bool negate(bool v) { return !v; }
  static constexpr bool and_combine(bool a, bool b) { return a && b; }
  static constexpr bool or_combine(bool a, bool b) { return a || b; }
  // The value a fresh "last consumed" step starts with.
  static constexpr bool initial() { return false; }
  static constexpr bool from_robustness(double r) { return r > 0.0; }
  static constexpr bool equals(bool a, bool b) { return a == b; }
  // A comparison of a sample: strict (false with NaN), not the sign of the robustness.
  static constexpr bool greater(double x, double c) { return x > c; }
  static constexpr bool less(double x, double c) { return x < c; }
  // The value of a time an operand may still report (Until's walk reads it for ψ).
  static constexpr bool not_yet_known() { return false; }
  // For folds of min and max that must combine in any grouping: NaN read as the top of the order.
  static constexpr bool nan_as_top(bool v) { return v; }
};

template <>
struct ValueTraits<double> : ScalarTraits<double> {
  static constexpr double true_value() { return __builtin_inf(); }
  static constexpr double false_value() { return -__builtin_inf(); }
  static constexpr double negate(double v) { return -v; }
  static double and_combine(double a, double b) { return minimum_number(a, b); }
  static double or_combine(double a, double b) { return maximum_number(a, b); }
  static constexpr double initial() { return __builtin_nan(""); }
  static constexpr double from_robustness(double r) { return r; }
  // Equality as values, not IEEE: NaN equals NaN, and -0 differs from +0 (the folds order -0 below +0).
  static constexpr bool equals(double a, double b) {
    return __builtin_bit_cast(std::uint64_t, a) == __builtin_bit_cast(std::uint64_t, b) || (a != a && b != b);
  }
  static constexpr double greater(double x, double c) { return x - c; }
  static constexpr double less(double x, double c) { return c - x; }
  // Leaves the running minimum as Until's candidate.
  static constexpr double not_yet_known() { return __builtin_nan(""); }
  static constexpr double nan_as_top(double v) { return v != v ? __builtin_inf() : v; }
};

template <>
struct ValueTraits<RobustnessInterval> {
  using RI = RobustnessInterval;
  static constexpr RI true_value() { return {__builtin_inf(), __builtin_inf()}; }
  static constexpr RI false_value() { return {-__builtin_inf(), -__builtin_inf()}; }
  static constexpr RI negate(RI v) { return {-v.max, -v.min}; }
  static RI and_combine(RI a, RI b) { return {minimum_number(a.min, b.min), minimum_number(a.max, b.max)}; }
  static RI or_combine(RI a, RI b) { return {maximum_number(a.min, b.min), maximum_number(a.max, b.max)}; }
  static constexpr RI initial() { return {-__builtin_inf(), __builtin_inf()}; }
  static constexpr RI from_robustness(double r) { return {r, r}; }
  static constexpr bool equals(RI a, RI b) {
    return ValueTraits<double>::equals(a.min, b.min) && ValueTraits<double>::equals(a.max, b.max);
  }
  static constexpr RI greater(double x, double c) { return from_robustness(x - c); }
  static constexpr RI less(double x, double c) { return from_robustness(c - x); }
  // Keeps only the upper bound of Until's running minimum as the candidate.
  static constexpr RI not_yet_known() { return {-__builtin_inf(), __builtin_inf()}; }
  static constexpr RI nan_as_top(RI v) {
    return {ValueTraits<double>::nan_as_top(v.min), ValueTraits<double>::nan_as_top(v.max)};
  }
  // A provisional RoSI verdict whose window may still rise (open_above) or fall (open_below): only the
  // bound on the closed side is known; a NaN bound knows nothing.
  static constexpr RI open_above(RI v) { return {v.min == v.min ? v.min : -__builtin_inf(), __builtin_inf()}; }
  static constexpr RI open_below(RI v) { return {-__builtin_inf(), v.max == v.max ? v.max : __builtin_inf()}; }
  // The parts a window index folds independently: the two bounds.
  using Component = double;
  static constexpr std::size_t components = 2;
  static constexpr double component(const RI& v, std::size_t i) { return i == 0 ? v.min : v.max; }
  static constexpr RI from_components(const double* parts) { return {parts[0], parts[1]}; }
};

// ---------------------------------------------------------------------------------------------------------
// Variables: a single-threaded handle on one shared table from variable name to f64. Copies of the handle
// see the same table. Each table hashes with its own random key, so listing order is unspecified.

class Variables {
 public:
  Variables();  // Variables::new: a new, empty table

  std::optional<double> get(std::string_view name) const;
  std::optional<double> get(Name name) const;
  void set(Name name, double value);
  bool contains(std::string_view name) const;
  std::optional<double> remove(std::string_view name);
  void clear();
  bool is_empty() const;
  std::vector<Name> names() const;
  std::vector<std::pair<Name, double>> iter() const;

  // Whether two handles share one table (used by tests and the Python layer only).
  bool same_table(const Variables& other) const noexcept { return table_ == other.table_; }

 private:
  struct KeyedHash {
    std::uint64_t key;
    std::size_t operator()(Name n) const noexcept;
  };
  using Table = std::unordered_map<Name, double, KeyedHash>;
  std::shared_ptr<Table> table_;
};

// ---------------------------------------------------------------------------------------------------------
// The operator interface every evaluator node implements. Input steps carry f64 values; outputs carry Y.

template <class Y>
class StlOperatorAndSignalIdentifier {
 public:
  using Output = Y;
  using Ptr = std::unique_ptr<StlOperatorAndSignalIdentifier<Y>>;

  virtual ~StlOperatorAndSignalIdentifier() = default;

  // A deep copy of the node and its subtree in their current state.
  virtual Ptr clone() const = 0;
  // The formula text of the subtree.
  virtual std::string to_string() const = 0;
  // The signals the subtree reads. And, Or and Until remember their operands' sets to route steps.
  virtual SignalSet get_signal_identifiers() = 0;
  // Feeds one input step and appends the verdicts it makes available to `out`, in the order the node
  // reports them. Output lists are caller-owned so that a running tree reuses its buffers instead of
  // allocating per step. On an exception nothing has been appended to `out`.
  virtual void update(const Step<double>& step, std::vector<Step<Y>>& out) = 0;
  // The temporal depth of the subtree.
  virtual Duration get_max_lookahead() const = 0;
};

template <class Y>
using OperatorPtr = std::unique_ptr<StlOperatorAndSignalIdentifier<Y>>;

// The signal sets of the two operands of And, Or and Until, by which they route input steps (through their
// SignalProgress). They stay empty until get_signal_identifiers is asked, and an empty set hands every step
// to its operand.
struct OperandSignals {
  SignalSet left;
  SignalSet right;

  // Adds the operands' sets (they only grow) and returns their union.
  template <class Y>
  SignalSet collect(StlOperatorAndSignalIdentifier<Y>& l, StlOperatorAndSignalIdentifier<Y>& r) {
    for (Name n : l.get_signal_identifiers()) left.insert(n);
    for (Name n : r.get_signal_identifiers()) right.insert(n);
    SignalSet all = left;
    all.insert(right.begin(), right.end());
    return all;
  }
};

// Convenience for callers that want a fresh list per step (tests, the naive paths).
template <class Y>
std::vector<Step<Y>> update_collect(StlOperatorAndSignalIdentifier<Y>& op, const Step<double>& step) {
  std::vector<Step<Y>> out;
  op.update(step, out);
  return out;
}

}  // namespace tavrel

namespace tavrel {

// How the stateful operators evaluate: final verdicts once due (delayed), plus early decided verdicts
// (eager), or provisional intervals reported on every update (RoSI).
enum class EvaluationVariant { Delayed, Eager, Rosi };

}  // namespace tavrel
