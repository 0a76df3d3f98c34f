/*
 * Checks the core value types with exact expected results. These cover float seconds to Duration
 * conversion, with round-half-even to whole nanoseconds, and its error messages. They also cover
 * Duration arithmetic and text, the display and debug text of numbers, and interned Names and
 * their quoted form. The rest covers debug text of records, min, max and equality that handle NaN
 * and the sign of zero, and the Variables table. Most tests are tables of inputs and expected
 * strings, so any change in formatting or rounding fails here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <tavrel/core.hpp>

using namespace tavrel;

namespace {
const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

// Returns the InternalError message, or an empty string if the conversion succeeds, so one
// EXPECT_EQ checks both that the conversion failed and why. Other exception types propagate.
std::string conversion_error(double v) {
  try {
    Duration::from_secs_f64(v);
  } catch (const InternalError& e) {
    return e.what();
  }
  return "";
}
}  // namespace

TEST(Duration, FromSecsF64RoundsToNearestEvenNanosecond) {
  // Ties round to even. 0.0009765625 s is exactly 976562.5 ns and gives 976562, while 0.0029296875
  // s is 2929687.5 ns and gives 2929688. 0.9999999999 s carries into a whole second. The last case
  // is the largest double below 2^64 and still fits.
  struct Case {
    double secs;
    std::uint64_t s;
    std::uint32_t ns;
  } cases[] = {
      {0.999e-9, 0, 1},         {1e-10, 0, 0},           {4.2e-7, 0, 420},      {2.7, 2, 700'000'000},
      {3e10, 30'000'000'000, 0}, {-0.0, 0, 0},           {0.0009765625, 0, 976562}, {0.0029296875, 0, 2929688},  // exact ties go to even
      {2.05, 2, 50'000'000},     {0.1, 0, 100'000'000},  {0.9999999999, 1, 0},  {4503599627370496.0, 4503599627370496, 0},
      {18446744073709549568.0, 18446744073709549568ULL, 0},
  };
  for (const auto& c : cases) {
    const Duration d = Duration::from_secs_f64(c.secs);
    EXPECT_EQ(d.secs, c.s) << c.secs;
    EXPECT_EQ(d.nanos, c.ns) << c.secs;
  }
}

TEST(Duration, FromSecsF64Failures) {
  const std::string negative = "cannot convert float seconds to Duration: value is negative";
  const std::string big = "cannot convert float seconds to Duration: value is either too big or NaN";
  EXPECT_EQ(conversion_error(-1.0), negative);
  EXPECT_EQ(conversion_error(-inf), negative);
  // A tiny negative value is rejected even though it would round to zero, while -0.0 converts to
  // zero.
  EXPECT_EQ(conversion_error(-1e-300), negative);
  EXPECT_EQ(conversion_error(nan_), big);
  EXPECT_EQ(conversion_error(inf), big);
  // This is exactly 2^64, one past the largest whole-seconds count.
  EXPECT_EQ(conversion_error(18446744073709551616.0), big);
}

TEST(Duration, ArithmeticAndConversionBack) {
  EXPECT_EQ(Duration::make(2, 50'000'000).as_secs_f64(), 2.05);
  // make normalises the nanosecond part: 1 s plus 1.5e9 ns equals 2.5 s.
  EXPECT_EQ(Duration::make(1, 1'500'000'000), Duration::make(2, 500'000'000));
  const Duration max = Duration::make(UINT64_MAX, 999'999'999);
  EXPECT_THROW(
      {
        try {
          max.checked_add(Duration::make(0, 1));
        } catch (const InternalError& e) {
          EXPECT_STREQ(e.what(), "overflow when adding durations");
          throw;
        }
      },
      InternalError);
  try {
    Duration::make(UINT64_MAX, 1'000'000'000);
    // Reached only if make did not throw.
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "overflow in Duration::new");
  }
  EXPECT_EQ(Duration::from_secs(1).saturating_sub(Duration::from_secs(2)), Duration::zero());
  // The subtraction borrows one second: 3 s 100 ns minus 1 s 200 ns gives 1 s 999999900 ns.
  EXPECT_EQ(Duration::make(3, 100).saturating_sub(Duration::make(1, 200)), Duration::make(1, 999'999'900));
  EXPECT_LT(Duration::make(1, 5), Duration::make(2, 0));
}

TEST(Duration, TextForm) {
  struct Case {
    Duration d;
    const char* text;
  } cases[] = {
      {Duration::zero(), "0ns"},
      {Duration::make(0, 1), "1ns"},
      {Duration::make(0, 420), "420ns"},
      {Duration::make(0, 1'500), "1.5\xC2\xB5s"},
      {Duration::make(0, 1'500'000), "1.5ms"},
      {Duration::make(0, 100'000'000), "100ms"},
      {Duration::make(0, 250'000'000), "250ms"},
      {Duration::make(1, 0), "1s"},
      {Duration::make(1, 500'000'000), "1.5s"},
      {Duration::make(2, 50'000'000), "2.05s"},
      {Duration::make(90, 0), "90s"},
      {Duration::make(3600, 1), "3600.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_to_string(c.d), c.text);
}

TEST(Numbers, DisplayAndDebugForms) {
  struct Case {
    double v;
    const char* display;
    const char* debug;
  } cases[] = {
      {5.0, "5", "5.0"},
      {0.5, "0.5", "0.5"},
      {-2.25, "-2.25", "-2.25"},
      {100.0, "100", "100.0"},
      {0.1, "0.1", "0.1"},
      {1.0 / 3.0, "0.3333333333333333", "0.3333333333333333"},
      {1e21, "1000000000000000000000", "1e21"},
      {1.5e-7, "0.00000015", "1.5e-7"},
      {0.0, "0", "0.0"},
      {-0.0, "-0", "-0.0"},
      {1e-4, "0.0001", "0.0001"},
      {9.9e-5, "0.000099", "9.9e-5"},
      {1e-9, "0.000000001", "1e-9"},
      {1e15, "1000000000000000", "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998", "9999999999999998.0"},
      {1e16, "10000000000000000", "1e16"},
      {1.5e16, "15000000000000000", "1.5e16"},
      {-1e300, nullptr, "-1e300"},
      {5e-324, nullptr, "5e-324"},
      {inf, "inf", "inf"},
      {-inf, "-inf", "-inf"},
      {nan_, "NaN", "NaN"},
  };
  for (const auto& c : cases) {
    // Rows with a null display skip that check. The 1e300 display form is checked below as 1
    // followed by 300 zeros.
    if (c.display) EXPECT_EQ(number_to_string(c.v), c.display) << c.debug;
    EXPECT_EQ(number_to_debug_string(c.v), c.debug);
  }
  EXPECT_EQ(number_to_string(1e300), "1" + std::string(300, '0'));
  EXPECT_EQ(number_to_debug_string(1e300), "1e300");
}

TEST(Names, InternedAndComparedByText) {
  // Names are interned, so equal text built in different ways gives the same pointer. Comparison
  // is case-sensitive, and find does not create a name.
  const Name a("speed"), b(std::string("spe") + "ed"), c("Speed");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.ptr(), b.ptr());
  EXPECT_FALSE(a == c);
  EXPECT_EQ(Name(), Name(""));
  EXPECT_EQ(Name::output().str(), "output");
  EXPECT_FALSE(Name::find("never-created-name-42").has_value());
}

TEST(Names, QuotedForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"x", "\"x\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {"it's", "\"it's\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},                  // é stays
      {"e\xCC\x81", "\"e\\u{301}\""},                      // combining acute accent
      {"\x7F", "\"\\u{7f}\""},                             // DEL
      {"nb\xC2\xA0sp", "\"nb\\u{a0}sp\""},                 // no-break space is not printable
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\"\xE6\x97\xA5\xE6\x9C\xAC\""},  // CJK stays
  };
  for (const auto& c : cases) EXPECT_EQ(quote_name(c.in), c.out) << c.in;
  // A string_view of length 1 is needed because a plain "\0" literal would be read as an empty
  // string.
  EXPECT_EQ(quote_name(std::string_view("\0", 1)), "\"\\0\"");
}

TEST(Values, DebugFormsOfRecords) {
  EXPECT_EQ(to_debug_string(RobustnessInterval{-inf, 2.5}), "RobustnessInterval(-inf, 2.5)");
  const Step<double> s{Name("x"), 1.0, Duration::from_secs_f64(1.5)};
  EXPECT_EQ(to_debug_string(s), "Step { signal: \"x\", value: 1.0, timestamp: 1.5s }");
  const Step<bool> q{Name("a\"b"), true, Duration::zero()};
  EXPECT_EQ(to_debug_string(q), "Step { signal: \"a\\\"b\", value: true, timestamp: 0ns }");
  EXPECT_EQ(to_debug_string(std::vector<double>{}), "[]");
  EXPECT_EQ(to_debug_string(std::vector<double>{1.0, 0.5}), "[1.0, 0.5]");
}

TEST(Values, MinimumAndMaximumNumber) {
  // NaN is ignored unless both inputs are NaN, and -0.0 counts as less than +0.0 in both
  // directions.
  EXPECT_EQ(minimum_number(nan_, 1.0), 1.0);
  EXPECT_EQ(minimum_number(1.0, nan_), 1.0);
  EXPECT_TRUE(std::isnan(minimum_number(nan_, nan_)));
  EXPECT_TRUE(std::signbit(minimum_number(0.0, -0.0)));
  EXPECT_TRUE(std::signbit(minimum_number(-0.0, 0.0)));
  EXPECT_FALSE(std::signbit(maximum_number(0.0, -0.0)));
  EXPECT_FALSE(std::signbit(maximum_number(-0.0, 0.0)));
  EXPECT_EQ(maximum_number(nan_, -inf), -inf);
  using RT = ValueTraits<RobustnessInterval>;
  // negate swaps and negates the bounds: {1, 3} becomes {-3, -1}.
  const auto n = RT::negate({1.0, 3.0});
  EXPECT_EQ(n.min, -3.0);
  EXPECT_EQ(n.max, -1.0);
  // and_combine takes the NaN-ignoring minimum of each bound: min(1, NaN) is 1 and min(5, 2) is 2.
  const auto a = RT::and_combine({1.0, 5.0}, {nan_, 2.0});
  EXPECT_EQ(a.min, 1.0);
  EXPECT_EQ(a.max, 2.0);
  EXPECT_EQ(ValueTraits<double>::true_value(), inf);
  EXPECT_EQ(ValueTraits<double>::false_value(), -inf);
}

TEST(Values, EqualityTellsTheSignOfZeroAndMatchesNaN) {
  using DT = ValueTraits<double>;
  // equals is usable in a constant expression, treats the sign of zero as significant and treats
  // NaN as equal to NaN.
  static_assert(DT::equals(0.0, 0.0) && !DT::equals(-0.0, 0.0));
  EXPECT_TRUE(DT::equals(nan_, nan_));
  EXPECT_TRUE(DT::equals(-0.0, -0.0));
  EXPECT_FALSE(DT::equals(-0.0, 0.0));
  EXPECT_FALSE(DT::equals(0.0, -0.0));
  EXPECT_FALSE(DT::equals(nan_, 0.0));
  EXPECT_TRUE(DT::equals(-inf, -inf));
  using RT = ValueTraits<RobustnessInterval>;
  EXPECT_FALSE(RT::equals({-0.0, 0.0}, {0.0, 0.0}));
  EXPECT_TRUE(RT::equals({-0.0, nan_}, {-0.0, nan_}));
}

TEST(Variables, SharedTableAndEdgeCases) {
  Variables v;
  EXPECT_TRUE(v.is_empty());
  EXPECT_TRUE(v.names().empty());
  EXPECT_FALSE(v.get("x").has_value());
  v.set(Name("x"), 1.0);
  v.set(Name("x"), 2.0);
  EXPECT_EQ(v.names().size(), 1u);
  EXPECT_EQ(v.get("x"), 2.0);
  // Copies share one table. A set on the copy shows in v, a remove on v shows in the copy, and
  // clear on v empties the copy. A separately constructed Variables stays apart.
  Variables copy = v;
  copy.set(Name("X"), nan_);
  EXPECT_TRUE(std::isnan(*v.get("X")));
  EXPECT_EQ(v.iter().size(), 2u);
  EXPECT_FALSE(v.remove("absent").has_value());
  EXPECT_EQ(v.remove("x"), 2.0);
  EXPECT_FALSE(copy.contains("x"));
  // The empty name is a valid key, and -0.0 is stored with its sign.
  v.set(Name(""), -0.0);
  EXPECT_TRUE(std::signbit(*v.get("")));
  Variables other;
  EXPECT_FALSE(other.contains(""));
  v.clear();
  EXPECT_TRUE(copy.is_empty());
  const auto names = v.names();
  const auto entries = v.iter();
  ASSERT_EQ(names.size(), entries.size());
}

TEST(Variables, ListingOrderMatchesBetweenNamesAndIter) {
  Variables v;
  for (int i = 0; i < 50; ++i) v.set(Name("v" + std::to_string(i)), i);
  // names() and iter() list entries in the same order, checked here over 50 entries.
  const auto names = v.names();
  const auto entries = v.iter();
  ASSERT_EQ(names.size(), 50u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], entries[i].first);
    EXPECT_EQ(*v.get(names[i]), entries[i].second);
  }
}
