/*
 * Implements the out-of-line parts of the core types: building a Duration from whole seconds and
 * nanoseconds or from a double, formatting durations and numbers as text, a process-wide table of
 * interned name texts, quoting names with escapes, and the Variables table. A Name holds a pointer
 * into the intern table, so equal texts give equal pointers; Variables hashes that pointer with a
 * key of its own per table. Lookups by text go through Name::find, which never adds a text to the
 * table.
 */
#include <tavrel/core.hpp>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>

#include "unicode_tables.hpp"

namespace tavrel {

// ---------------------------------------------------------------------------------------------------------
// Duration

namespace {
// A GCC and Clang extension; __extension__ keeps a consumer's -Wpedantic quiet about it.
__extension__ typedef unsigned __int128 uint128;
}  // namespace

// Nanoseconds beyond one second carry into the seconds: make(1, 2'500'000'000) gives carry 2, so 3
// s and 500'000'000 ns; only the seconds addition can overflow, and then it throws.
Duration Duration::make(std::uint64_t secs, std::uint64_t nanos) {
  const std::uint64_t carry = nanos / NANOS_PER_SEC;
  std::uint64_t total = 0;
  if (__builtin_add_overflow(secs, carry, &total)) throw InternalError("overflow in Duration::new");
  return raw(total, static_cast<std::uint32_t>(nanos % NANOS_PER_SEC));
}

Duration Duration::from_secs_f64(double v) {
  // The literal is 2^64: any value from there up cannot fit in the seconds. The negative test
  // comes after, and -0.0 passes it because -0.0 < 0.0 is false.
  if (std::isnan(v) || v >= 18446744073709551616.0) {
    throw InternalError("cannot convert float seconds to Duration: value is either too big or NaN");
  }
  if (v < 0.0) throw InternalError("cannot convert float seconds to Duration: value is negative");
  // v = mantissa * 2^-shift exactly, read from its bits (every timestamp passes here).
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v) & ~(std::uint64_t{1} << 63);  // -0.0 is zero
  // A subnormal (biased exponent 0) has no implicit leading bit and scales as if its exponent were
  // 1. Then shift = 1075 - biased (bias 1023 plus 52 fraction bits), so v = mantissa / 2^shift.
  const auto biased = static_cast<int>(bits >> 52);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased != 0) mantissa |= std::uint64_t{1} << 52;
  const int shift = 1075 - (biased == 0 ? 1 : biased);
  // With shift <= 0 the value is a whole number, and the earlier test against 2^64 keeps this
  // shift from overflowing.
  if (shift <= 0) return raw(mantissa << -shift, 0);  // an integer below 2^64
  // Below 2^-47 the fraction is under half a nanosecond: m * 10^9 < 2^83 against a half of 2^(shift-1).
  if (shift >= 100) return raw(0, 0);
  // From shift 64 up the whole mantissa is fraction; the test also avoids shifting a 64-bit value
  // by 64 or more. Example v = 1.5: biased 1023, mantissa 3·2^51, shift 52, secs 1, frac 2^51.
  const std::uint64_t secs = shift >= 64 ? 0 : mantissa >> shift;
  const std::uint64_t frac = shift >= 64 ? mantissa : mantissa & ((std::uint64_t{1} << shift) - 1);
  if (frac == 0) return raw(secs, 0);
  // nanos = frac * 10^9 / 2^shift, rounded to nearest, ties to even.
  const uint128 n = static_cast<uint128>(frac) * NANOS_PER_SEC;
  uint128 q = n >> shift;
  const uint128 rem = n - (q << shift);
  const uint128 half = static_cast<uint128>(1) << (shift - 1);
  // Rounding up can make q exactly 10^9; make then carries it into the seconds.
  if (rem > half || (rem == half && (q & 1) != 0)) ++q;
  return make(secs, static_cast<std::uint64_t>(q));
}

void Duration::throw_add_overflow() { throw InternalError("overflow when adding durations"); }

namespace {

// "whole" followed by the fraction of `digits` digits without trailing zeros (left out when zero).
std::string whole_and_fraction(std::uint64_t whole, std::uint32_t frac, int digits, const char* unit) {
  std::string out = std::to_string(whole);
  if (frac != 0) {
    std::string f = std::to_string(frac);
    // Leading zeros restore the fraction's place before trailing zeros are trimmed: whole 1, frac
    // 5'000'000, 9 digits gives "005000000", then "005", then "1.005s".
    f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += unit;
  return out;
}

}  // namespace

// Uses the largest unit whose whole part is non-zero: 1'500'000 ns prints "1.5ms", 999 ns prints
// "999ns", and zero prints "0ns".
std::string duration_to_string(Duration d) {
  if (d.secs > 0) return whole_and_fraction(d.secs, d.nanos, 9, "s");
  if (d.nanos >= 1'000'000) return whole_and_fraction(d.nanos / 1'000'000, d.nanos % 1'000'000, 6, "ms");
  if (d.nanos >= 1'000) return whole_and_fraction(d.nanos / 1'000, d.nanos % 1'000, 3, "\xC2\xB5s");
  return std::to_string(d.nanos) + "ns";
}

// ---------------------------------------------------------------------------------------------------------
// Names

namespace {

// Transparent hashing lets find take a string_view without building a std::string for each lookup.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};

struct InternTable {
  std::mutex mutex;
  // Node-based: element addresses stay valid for the life of the process.
  std::unordered_set<std::string, TextHash, std::equal_to<>> texts;
};

InternTable& intern_table() {
  // Never destroyed, so that names stay valid during static destruction too.
  static InternTable* table = new InternTable();
  return *table;
}

}  // namespace

const std::string* Name::intern(std::string_view text) {
  InternTable& table = intern_table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.texts.find(text);
  // Inserts only on a miss, so one text always maps to one address and names can be compared by
  // pointer.
  if (it == table.texts.end()) it = table.texts.emplace(text).first;
  return &*it;
}

// Never inserts, so asking about an unknown text does not grow the table.
std::optional<Name> Name::find(std::string_view text) {
  InternTable& table = intern_table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.texts.find(text);
  if (it == table.texts.end()) return std::nullopt;
  return Name(&*it);
}

// ---------------------------------------------------------------------------------------------------------
// Values

std::string to_debug_string(const RobustnessInterval& v) {
  return "RobustnessInterval(" + number_to_debug_string(v.min) + ", " + number_to_debug_string(v.max) + ")";
}

namespace {

// Shortest round-trip digits of a finite, non-zero |v| and the exponent k with |v| = 0.d1...dn × 10^k.
struct Decimal {
  std::string digits;
  int k = 1;
};

// to_chars in scientific form without a precision gives the shortest digits that read back as the
// same double. 123.45 gives "1.2345e+02", so digits "12345" and k = 3.
Decimal shortest_decimal(double v) {
  Decimal d;
  if (v == 0.0) {
    d.digits = '0';  // a char, not "0": GCC 12 warns falsely (-Wrestrict) on assigning the literal
    d.k = 1;
    return d;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));  // "d.ddde±XX" or "de±XX"
  const auto e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  int exp10 = 0;
  std::string_view es = s.substr(e + 1);
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp10);
  d.k = exp10 + 1;
  return d;
}

std::string plain_digits(const Decimal& d) {
  const int n = static_cast<int>(d.digits.size());
  std::string out;
  // Examples: digits "5" with k = -2 give "0.005"; "12345" with k = 3 gives "123.45"; "12" with k
  // = 4 gives "1200".
  if (d.k <= 0) {
    out = "0.";
    out.append(static_cast<std::size_t>(-d.k), '0');
    out += d.digits;
  } else if (d.k < n) {
    out = d.digits.substr(0, static_cast<std::size_t>(d.k));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(d.k));
  } else {
    out = d.digits;
    out.append(static_cast<std::size_t>(d.k - n), '0');
  }
  return out;
}

}  // namespace

std::string number_to_string(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // signbit is also set for -0.0, so it prints "-0".
  std::string out = std::signbit(v) ? "-" : "";
  out += plain_digits(shortest_decimal(v));
  return out;
}

std::string number_to_debug_string(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string out = std::signbit(v) ? "-" : "";
  const Decimal d = shortest_decimal(v);
  const double mag = std::fabs(v);
  // Scientific form below 1e-4 and from 1e16 up: 1.5e-5 has digits "15" and k = -4, giving
  // "1.5e-5". In the plain range a whole number gains ".0", so 3 prints "3.0".
  if (mag != 0.0 && (mag < 1e-4 || mag >= 1e16)) {
    out += d.digits[0];
    if (d.digits.size() > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(d.k - 1);
    return out;
  }
  std::string plain = plain_digits(d);
  if (plain.find('.') == std::string::npos) plain += ".0";
  out += plain;
  return out;
}

std::string quote_name(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto ch = unicode::decode_utf8(text, pos);
    const std::size_t len = ch.len;
    const char32_t cp = ch.cp;
    switch (cp) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (unicode::is_grapheme_extend(cp) || !unicode::is_printable(cp)) {
          char hex[16];
          auto r = std::to_chars(hex, hex + sizeof(hex), static_cast<std::uint32_t>(cp), 16);
          out += "\\u{";
          out.append(hex, r.ptr);
          out += '}';
        } else {
          out.append(text.substr(pos, len));
        }
    }
    pos += len;
  }
  out += '"';
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// Variables

namespace {

// The seed is drawn once per process; each call adds the next multiple of an odd constant under
// the mutex, so the keys differ until the counter wraps.
std::uint64_t fresh_table_key() {
  // One random seed per process, then a distinct key per table.
  static const std::uint64_t seed = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  static std::uint64_t counter = 0;
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  return seed + 0x9E3779B97F4A7C15ULL * ++counter;
}

// Mixes the bits so that every input bit affects the whole hash: on their own, nearby addresses
// would differ only in a few low bits.
std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}

}  // namespace

// The name's address XOR the table's key, then mixed: the same name hashes differently in each
// table.
std::size_t Variables::KeyedHash::operator()(Name n) const noexcept {
  return static_cast<std::size_t>(mix64(reinterpret_cast<std::uintptr_t>(n.ptr()) ^ key));
}

Variables::Variables() : table_(std::make_shared<Table>(0, KeyedHash{fresh_table_key()})) {}

std::optional<double> Variables::get(Name name) const {
  auto it = table_->find(name);
  if (it == table_->end()) return std::nullopt;
  return it->second;
}

// A text that was never interned cannot be a key, so it answers nullopt without interning it.
std::optional<double> Variables::get(std::string_view name) const {
  auto n = Name::find(name);
  return n ? get(*n) : std::nullopt;
}

// Inserts the name or overwrites its value.
void Variables::set(Name name, double value) { (*table_)[name] = value; }

bool Variables::contains(std::string_view name) const { return get(name).has_value(); }

// Returns the removed value, or nullopt when the text was never interned or is not in this table.
std::optional<double> Variables::remove(std::string_view name) {
  auto n = Name::find(name);
  if (!n) return std::nullopt;
  auto it = table_->find(*n);
  if (it == table_->end()) return std::nullopt;
  double v = it->second;
  table_->erase(it);
  return v;
}

void Variables::clear() { table_->clear(); }

bool Variables::is_empty() const { return table_->empty(); }

std::vector<Name> Variables::names() const {
  std::vector<Name> out;
  out.reserve(table_->size());
  for (const auto& [k, v] : *table_) out.push_back(k);
  return out;
}

// The pairs come in the hash table's order, which is unspecified.
std::vector<std::pair<Name, double>> Variables::iter() const {
  return std::vector<std::pair<Name, double>>(table_->begin(), table_->end());
}

}  // namespace tavrel
