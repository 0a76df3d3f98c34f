/*
 * Tests the STL formula parser through parse_stl, turning each result into either the canonical
 * text of the parsed tree or "error at {position}: {message}" and comparing it with a table row.
 * The tables cover precedence, names, numbers, intervals, whitespace, byte-offset positions and
 * the escaping of error texts. Other tests call Parser's methods one at a time and check that the
 * canonical text of random temporal trees parses back to itself. The rest probe the fixed nesting
 * limit, a caller-given nesting budget, and stack use on a 1 MB stack run through on_small_stack.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include <tavrel/parser.hpp>
#include "stack_test_support.hpp"

using namespace tavrel;

namespace {

// Builds the long inputs for the nesting and chain tests; reserving up front means the string is
// not regrown across 100'000 copies. For example, repeat("ab", 3) gives "ababab", and n = 0 gives
// an empty string.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The canonical text of the parsed tree, or "error at {position}: {message}".
std::string outcome(std::string_view text) {
  // Both alternatives of ParseResult become one string, so a table row needs only one EXPECT_EQ.
  // The error form is written exactly as error_at writes it, so a rejected row compares equal only
  // when both position and message match.
  ParseResult r = parse_stl(text);
  if (auto* e = std::get_if<ParseError>(&r)) return "error at " + std::to_string(e->position) + ": " + e->message;
  return std::get<FormulaPtr>(r)->to_string();
}

std::string error_at(std::size_t position, std::string_view message) {
  return "error at " + std::to_string(position) + ": " + std::string(message);
}

// The argument carries its own double quotes, so unexpected("\"x\"") gives: Unexpected token: "x".
std::string unexpected(std::string_view quoted) { return "Unexpected token: " + std::string(quoted); }

// One accepted row: the input text and the canonical text its tree must print.
struct Accepted {
  std::string text;
  std::string tree;
};

// Uses EXPECT rather than ASSERT, so every row is checked and each failing one is reported with
// its input.
void expect_accepted(const std::vector<Accepted>& cases) {
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.tree) << "input: " << c.text;
}

// One rejected row; position is a byte offset into text, not a count of characters.
struct Rejected {
  std::string text;
  std::size_t position;
  std::string message;
};

void expect_rejected(const std::vector<Rejected>& cases) {
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), error_at(c.position, c.message)) << "input: " << c.text;
}

}  // namespace

// "x > 1e3" shows that exponents are not read: the number ends after "1" and "e3" is left over at
// byte 5. A bare name after a comparison becomes a variable, printed with "$".
TEST(Parser, WorkedExamples) {
  expect_accepted({
      {"G[0, 5](x > 0.5)", "G[0, 5](x > 0.5)"},
      {"a > 1 && b <= 2 -> F[0, 1.5](c < $lim)", "((a > 1) ∧ (¬(b > 2))) → (F[0, 1.5](c < $lim))"},
      {"a > 0 or b > 0 and c > 0", "(a > 0) v ((b > 0) ∧ (c > 0))"},
      {"a>0 -> b>0 implies c>0", "(a > 0) → ((b > 0) → (c > 0))"},
      {"a>0 U[0,1] b>0 until[2,3] c>0", "((a > 0) U[0, 1] (b > 0)) U[2, 3] (c > 0)"},
      {"!a > 0 U[0, 1] not (b > 0)", "(¬(a > 0)) U[0, 1] (¬(b > 0))"},
      {"x >= y", "¬(x < $y)"},
      {"x > -.5", "x > -0.5"},
      {"true && false", "(True) ∧ (False)"},
  });
  // For the binary until the bracket must follow the keyword directly; "U [" ends the formula at
  // the space, while eventually accepts a space before its bracket.
  expect_rejected({
      {"x > 1 U [0, 1] y > 2", 6, "Unexpected trailing characters: 'U [0, 1] y > 2'"},
      {"F[0, 1] x > 1", 8, "Expected '(', found Some('x')"},
      {"F[2, 1](x > 1)", 7, "Invalid interval: start (2) > end (1)"},
      {"F[-1, 1](x > 1)", 8, "Time interval bounds must be non-negative"},
      {"x", 0, unexpected("\"x\"")},
      {"", 0, unexpected("\"end of input\"")},
      {"x > 1 &&", 8, unexpected("\"end of input\"")},
      {"x > ", 4, "Expected identifier"},
      {"x > $5", 5, "Expected identifier"},
      {"G[0, a](x > 1)", 5, "Expected number"},
      {"x > 1e3", 5, "Unexpected trailing characters: 'e3'"},
  });
}

// From these rows: the arrow binds loosest and groups to the right, "||" groups left and binds
// looser than "&&", "&&" binds looser than U, which groups left, and a prefix negation takes only
// the comparison or temporal operand right after it.
TEST(Parser, PrecedenceAndAssociativity) {
  expect_accepted({
      {"a>0 || b>0 || c>0", "((a > 0) v (b > 0)) v (c > 0)"},
      {"a>0 && b>0 and c>0", "((a > 0) ∧ (b > 0)) ∧ (c > 0)"},
      {"a>0 -> b>0 -> c>0", "(a > 0) → ((b > 0) → (c > 0))"},
      {"(a>0 -> b>0) -> c>0", "((a > 0) → (b > 0)) → (c > 0)"},
      {"a>0 || b>0 -> c>0 && d>0", "((a > 0) v (b > 0)) → ((c > 0) ∧ (d > 0))"},
      {"a>0 -> b>0 || c>0", "(a > 0) → ((b > 0) v (c > 0))"},
      {"a>0 && b>0 || c>0 && d>0", "((a > 0) ∧ (b > 0)) v ((c > 0) ∧ (d > 0))"},
      {"a>0 && b>0 U[0,1] c>0", "(a > 0) ∧ ((b > 0) U[0, 1] (c > 0))"},
      {"a>0 U[0,1] b>0 && c>0", "((a > 0) U[0, 1] (b > 0)) ∧ (c > 0)"},
      {"a>0 U[0,1] (b>0 U[1,2] c>0)", "(a > 0) U[0, 1] ((b > 0) U[1, 2] (c > 0))"},
      {"not a > 0 && b > 0", "(¬(a > 0)) ∧ (b > 0)"},
      {"not(a > 0 && b > 0)", "¬((a > 0) ∧ (b > 0))"},
      {"! (x > 1 || y < 2)", "¬((x > 1) v (y < 2))"},
      {"!!x > 1", "¬(¬(x > 1))"},
      {"not not !x > 1", "¬(¬(¬(x > 1)))"},
      {"!F[0,1](x > 1) U[0,1] G[0,2](y < 1)", "(¬(F[0, 1](x > 1))) U[0, 1] (G[0, 2](y < 1))"},
      {"F[0,1](a > 0 -> b > 0 || c > 0)", "F[0, 1]((a > 0) → ((b > 0) v (c > 0)))"},
      {"((x > 1))", "x > 1"},
      {"(true) || (false)", "(True) v (False)"},
  });
}

// Operator words are read as names wherever an operand starts, so "and > 1 and and > 2" is a
// conjunction of two comparisons on a signal named "and". ">=" and "<=" are printed as negations
// of "<" and ">".
TEST(Parser, ComparisonsAndNames) {
  expect_accepted({
      {"x < 1", "x < 1"},
      {"x >= 2", "¬(x < 2)"},
      {"x <= -3", "¬(x > -3)"},
      {"x > $v", "x > $v"},
      {"x <= $v", "¬(x > $v)"},
      {"x < $ v", "x < $v"},
      {"x > v", "x > $v"},
      {"x > true", "x > $true"},
      {"x > $F", "x > $F"},
      // Operator words are names where an operand starts; the reserved words only at the start of a unary.
      {"and > 1 and and > 2", "(and > 1) ∧ (and > 2)"},
      {"or > 1 or implies > 2", "(or > 1) v (implies > 2)"},
      {"U > 1 U[0,1] until > 2", "(U > 1) U[0, 1] (until > 2)"},
      {"Fx > 1 && nothing > 2 && true1 > 3", "((Fx > 1) ∧ (nothing > 2)) ∧ (true1 > 3)"},
      {"température > 20", "température > 20"},
      {"_x1 > 0", "_x1 > 0"},
      {"x١ > 1", "x١ > 1"},  // U+0661, a decimal digit, may follow the first character
      {"Ωmega < $δ_2", "Ωmega < $δ_2"},
  });
  // A comparison that cannot be finished with "<" or ">" (as in "==", "!=", "=") or that starts
  // with a number is reported at byte 0 as an unexpected first token. A missing right operand is
  // reported where the operand should begin.
  expect_rejected({
      {"x == 1", 0, unexpected("\"x\"")},
      {"x != 1", 0, unexpected("\"x\"")},
      {"x = 1", 0, unexpected("\"x\"")},
      {"5 > x", 0, unexpected("\"5\"")},
      {"1x > 0", 0, unexpected("\"1\"")},
      {"١x > 1", 0, unexpected("\"١\"")},
      {"TRUE", 0, unexpected("\"T\"")},
      {"true > 1", 5, "Unexpected trailing characters: '> 1'"},
      {"x > $", 5, "Expected identifier"},
      {"x > $ 1", 6, "Expected identifier"},
      {"x > - 5", 4, "Expected identifier"},
      {"x > .", 4, "Expected identifier"},
      {"température >", 14, "Expected identifier"},
      {"not", 3, unexpected("\"end of input\"")},
      {"!", 1, unexpected("\"end of input\"")},
  });
}

// Overflow and underflow are not errors: a value too large becomes an infinity and one too small
// becomes a zero, each keeping the written sign. A leading "+" and "_" digit separators are
// rejected.
TEST(Parser, Numbers) {
  expect_accepted({
      {"x > 5", "x > 5"},
      {"x > -5", "x > -5"},
      {"x > 5.", "x > 5"},
      {"x > .5", "x > 0.5"},
      {"x > 007.250", "x > 7.25"},
      {"x > -0", "x > -0"},
      {"x > 0.30000000000000001", "x > 0.3"},
      // Nearest double, ties to even: 2^53 + 1 and 2^53 + 3 lie halfway between two doubles.
      {"x > 9007199254740993", "x > 9007199254740992"},
      {"x > 9007199254740995", "x > 9007199254740996"},
      // Beyond the range of a double: infinities and zeros of the written sign, not errors.
      {"x > 1" + repeat("0", 400), "x > inf"},
      {"x < -" + repeat("9", 400) + ".5", "x < -inf"},
      {"x > 0." + repeat("0", 400) + "1", "x > 0"},
      {"x > -0." + repeat("0", 400) + "1", "x > -0"},
  });
  expect_rejected({
      {"x > 1.2.3", 7, "Unexpected trailing characters: '.3'"},
      {"x > +1", 4, "Expected identifier"},
      {"x > 1_000", 5, "Unexpected trailing characters: '_000'"},
  });
}

// Bounds are rounded to whole nanoseconds, so 0.0000000001 prints as 0. A bound of -0 is accepted
// as 0.
TEST(Parser, Intervals) {
  expect_accepted({
      {"F[0, 0](x > 1)", "F[0, 0](x > 1)"},
      {"F[-0, 1](x > 1)", "F[0, 1](x > 1)"},
      {"eventually [1, 2] (x > 1)", "F[1, 2](x > 1)"},
      {"globally[0.5,2.25](x<1)", "G[0.5, 2.25](x < 1)"},
      {"G [ 1 , 2 ] ( x > 1 )", "G[1, 2](x > 1)"},
      {"F[0.0000000001, 0.00000015](x > 1)", "F[0, 0.00000015](x > 1)"},
      {"F[0, 18446744073709549568](x > 1)", "F[0, 18446744073709550000](x > 1)"},
  });
  // The sign and order checks run after the closing bracket: in "F[2, -1]" the error is at byte 8,
  // just past "]". An interval of 400 nines is rejected by the order check (inf > 1) before any
  // conversion to a Duration is tried.
  expect_rejected({
      {"F[2, -1](x > 1)", 8, "Time interval bounds must be non-negative"},
      {"F[1.5, 0.25](x > 1)", 12, "Invalid interval: start (1.5) > end (0.25)"},
      {"F[" + repeat("9", 400) + ", 1](x > 1)", 406, "Invalid interval: start (inf) > end (1)"},
      {"F[0 1](x>1)", 4, "Expected ',', found Some('1')"},
      {"F[0, 1(x>1)", 6, "Expected ']', found Some('(')"},
      {"F(x>1)", 1, "Expected '[', found Some('(')"},
      {"F[, 1](x>1)", 2, "Expected number"},
      {"F[0, -](x>1)", 5, "Expected number"},
      {"F[-1, a](x>1)", 6, "Expected number"},  // the syntax error wins over the bounds check
      {"F[0,1]", 6, "Expected '(', found None"},
      {"F[0,1](x>1", 10, "Expected ')', found None"},
      {"F[0,1](x>1 y", 11, "Expected ')', found Some('y')"},
      {"F > 1", 2, "Expected '[', found Some('>')"},
      {"F", 1, "Expected '[', found None"},
      {"a>0 U[a", 6, "Expected number"},
      {"a>0 U[0,1]", 10, unexpected("\"end of input\"")},
      {"x > 1 until [0,1] y > 1", 6, "Unexpected trailing characters: 'until [0,1] y > 1'"},
  });
}

// Bounds that pass the sign and order checks but do not fit in a Duration escape as a thrown
// InternalError instead of a ParseError. The until case has two equal infinite bounds, so only the
// conversion can fail.
TEST(Parser, IntervalBoundTooLargeForADurationIsAnInternalError) {
  const std::string too_big = "cannot convert float seconds to Duration: value is either too big or NaN";
  for (const std::string& text : {std::string("F[0, 18446744073709551616](x > 1)"),
                                 "G[0, 1" + repeat("0", 400) + "](x > 1)",
                                 "x > 1 U[" + repeat("9", 400) + ", " + repeat("9", 400) + "] y > 1"}) {
    try {
      (void)parse_stl(text);
      ADD_FAILURE() << "no error for " << text;
    } catch (const InternalError& e) {
      EXPECT_EQ(e.what(), too_big);
    }
  }
}

// Symbol operators need no spaces around them. A word operator needs a boundary after it, so
// "andb", "and_b", "andé" and "and١" are names and end the formula at byte 6. Keywords are
// case-sensitive, as "AND" shows.
TEST(Parser, WhitespaceAndKeywordBoundaries) {
  expect_accepted({
      // Tab, line breaks, U+00A0, U+3000 and U+2029 are all whitespace, also at the end.
      {"\tx\n>\xC2\xA0" "1\xE3\x80\x80&&\r\ny<2\xE2\x80\xA9", "(x > 1) ∧ (y < 2)"},
      {"a > 1 and\xC2\xA0" "b > 2", "(a > 1) ∧ (b > 2)"},
      {"a>1&&b>2", "(a > 1) ∧ (b > 2)"},
      {"a>1||b>2", "(a > 1) v (b > 2)"},
      {"a>1->b>2", "(a > 1) → (b > 2)"},
      {"a>1 or(b>2)", "(a > 1) v (b > 2)"},
      {"a > 1 U[0,1]b > 2", "(a > 1) U[0, 1] (b > 2)"},
      {"a > 1 implies\tb > 2", "(a > 1) → (b > 2)"},
  });
  expect_rejected({
      {"x\xE2\x80\x8B> 1", 0, unexpected("\"x\"")},  // U+200B is not whitespace
      {"a > 1 andb > 2", 6, "Unexpected trailing characters: 'andb > 2'"},
      {"a > 1 and_b > 2", 6, "Unexpected trailing characters: 'and_b > 2'"},
      {"a > 1 andé > 2", 6, "Unexpected trailing characters: 'andé > 2'"},
      {"a > 1 and١ > 2", 6, "Unexpected trailing characters: 'and١ > 2'"},
      {"a > 1 orx > 2", 6, "Unexpected trailing characters: 'orx > 2'"},
      {"a > 1 AND b > 2", 6, "Unexpected trailing characters: 'AND b > 2'"},
      {"(a > 1", 6, "Expected ')', found None"},
      {"a > 1)", 5, "Unexpected trailing characters: ')'"},
      {"x > 1 ->", 8, unexpected("\"end of input\"")},
      {"x > 1 implies", 13, unexpected("\"end of input\"")},
      {"x > 1 &&   ", 11, unexpected("\"end of input\"")},
      {"   ", 3, unexpected("\"end of input\"")},
  });
}

// Positions count UTF-8 bytes. In "é > 1 &&" the é takes two bytes and " > 1 &&" takes seven, so
// the end of input is at byte 9.
TEST(Parser, PositionsAreByteOffsets) {
  expect_rejected({
      {"é > 1 &&", 9, unexpected("\"end of input\"")},
      {"(x > 1 &&\xE3\x80\x80", 12, unexpected("\"end of input\"")},
      {"é > 1 && €", 10, unexpected("\"€\"")},
      {"F é", 2, "Expected '[', found Some('é')"},
      {"F[0, 1]\xF0\x9F\x98\x80", 7, "Expected '(', found Some('\xF0\x9F\x98\x80')"},
      {"ü > 1 ü", 7, "Unexpected trailing characters: 'ü'"},
  });
}

// Two quoting forms are checked: Some('…') for an expected-character error, and a double-quoted
// name for an unexpected token. Trailing text is copied in unescaped.
TEST(Parser, ErrorTextsEscapeTheFoundCharacter) {
  expect_rejected({
      // The found-character form: single quotes, \0 \\ \' escaped, a double quote as itself, and \u{..}
      // for what the quoted name form escapes that way.
      {std::string("F\0", 2), 1, "Expected '[', found Some('\\0')"},
      {"F'", 1, "Expected '[', found Some('\\'')"},
      {"F\\", 1, "Expected '[', found Some('\\\\')"},
      {"F\"", 1, "Expected '[', found Some('\"')"},
      {"F \xCC\x81", 2, "Expected '[', found Some('\\u{301}')"},
      {"F \x7F", 2, "Expected '[', found Some('\\u{7f}')"},
      {"F \xE2\x80\x8B", 2, "Expected '[', found Some('\\u{200b}')"},
      // Unexpected tokens use the quoted name form.
      {"x > 1 && \"", 9, unexpected("\"\\\"\"")},
      {"x > 1 && \\", 9, unexpected("\"\\\\\"")},
      {"x > 1 && '", 9, unexpected("\"'\"")},
      {"\x01", 0, unexpected("\"\\u{1}\"")},
      {"x > 1 && \xCC\x81", 9, unexpected("\"\\u{301}\"")},
      // The trailing text is inserted raw.
      {"x > 1 'q'\"\\ \t", 6, "Unexpected trailing characters: ''q'\"\\ \t'"},
  });
}

// In "F \xE2\x80" the cut-off sequence is reported as its first byte alone, at byte 2.
TEST(Parser, StrayBytesAreRejectedWithoutMisreading) {
  // The Python layer passes only valid UTF-8; C++ callers may not. A stray byte is one character that is
  // neither whitespace nor part of a name.
  expect_rejected({
      {"x > 1 && \xFF", 9, unexpected("\"\xFF\"")},
      {"x > 1 && \xC3", 9, unexpected("\"\xC3\"")},
      {"x\xFF > 1", 0, unexpected("\"x\"")},
      {"F \xE2\x80", 2, "Expected '[', found Some('\xE2')"},
  });
}

// to_string adds the "Parse error at position" prefix. The second line shows that any position
// value is printed as given.
TEST(Parser, ErrorDisplayForm) {
  ParseResult r = parse_stl("F[0, 1] x > 1");
  ASSERT_TRUE(std::holds_alternative<ParseError>(r));
  EXPECT_EQ(std::get<ParseError>(r).to_string(), "Parse error at position 8: Expected '(', found Some('x')");
  EXPECT_EQ((ParseError{"Expected number", 12345}).to_string(), "Parse error at position 12345: Expected number");
}

// Each block uses a fresh Parser, so the positions are absolute within its own text.
TEST(Parser, MethodsOnTheirOwn) {
  {
    Parser p("  or");
    EXPECT_FALSE(p.try_consume_keyword("and"));
    // After a failed keyword the position rests after the skipped whitespace (byte 2), not back at
    // 0.
    EXPECT_EQ(p.pos(), 2u);  // the whitespace is consumed even when the keyword is not there
    EXPECT_TRUE(p.try_consume_keyword("or"));
    EXPECT_EQ(p.pos(), 4u);
  }
  {
    Parser p("orx");
    // "orx" is a name, so the keyword is refused and nothing is consumed.
    EXPECT_FALSE(p.try_consume_keyword("or"));
    EXPECT_EQ(p.pos(), 0u);
  }
  {
    Parser p(" -007.50x");
    EXPECT_EQ(p.parse_number(), -7.5);
    // " -007.50" is eight bytes, so the number ends just before the "x".
    EXPECT_EQ(p.pos(), 8u);
  }
  {
    Parser p("\xC2\xA0température> 1");
    EXPECT_EQ(p.parse_identifier(), "température");
    // U+00A0 takes two bytes and "température" takes twelve (é is two), giving 14.
    EXPECT_EQ(p.pos(), 14u);
  }
  {
    Parser p(" [0.5 , 2]x");
    const TimeInterval i = p.parse_interval();
    EXPECT_EQ(i.start, Duration::make(0, 500'000'000));
    EXPECT_EQ(i.end, Duration::from_secs(2));
    EXPECT_EQ(p.rest(), "x");
  }
  {
    Parser p("   ");
    p.skip_whitespace();
    EXPECT_TRUE(p.at_end());
    try {
      // consume_char throws a ParseError rather than returning one; at the end of input the found
      // part reads None.
      p.consume_char(')');
      ADD_FAILURE();
    } catch (const ParseError& e) {
      EXPECT_EQ(e.message, "Expected ')', found None");
      EXPECT_EQ(e.position, 3u);
    }
  }
}

namespace {

// A random tree of the forms whose canonical text is also formula text: comparisons with finite
// constants or variables, eventually, always and until.
FormulaPtr random_printable_tree(std::mt19937& rng, int depth) {
  using F = FormulaDefinition;
  // The names include operator words and mixed scripts, so the parse-back test also checks that
  // printed names are read as names again.
  static const char* const names[] = {"x", "speed", "température", "_a1", "and", "U", "Fx"};
  // Only finite constants are used, among them -0.0, 1e21 and 1.5e-7, whose printed text must read
  // back to the same double.
  static const double constants[] = {0.0, -0.0, 1.0, -2.5, 0.1, 1e21, 1.5e-7, -123456.789};
  auto pick = [&](auto& options) { return options[rng() % std::size(options)]; };
  auto interval = [&] {
    // The end is the start plus a non-negative offset, so start <= end always holds. Values are
    // milliseconds split into seconds and nanoseconds; a = 2750 gives Duration::make(2,
    // 750'000'000).
    const std::uint64_t a = rng() % 5000, b = a + rng() % 5000;  // milliseconds
    return TimeInterval{Duration::make(a / 1000, a % 1000 * 1'000'000), Duration::make(b / 1000, b % 1000 * 1'000'000)};
  };
  // At depth <= 0 only the four comparison forms can be picked, so recursion stops at a depth-5
  // root's leaves at the latest.
  const unsigned kind = depth <= 0 ? rng() % 4 : rng() % 7;
  switch (kind) {
    case 0: return F::make(GreaterThanF{Name(pick(names)), pick(constants)});
    case 1: return F::make(LessThanF{Name(pick(names)), pick(constants)});
    case 2: return F::make(GreaterThanVarF{Name(pick(names)), Name(pick(names))});
    case 3: return F::make(LessThanVarF{Name(pick(names)), Name(pick(names))});
    case 4: return F::make(EventuallyF{interval(), random_printable_tree(rng, depth - 1)});
    case 5: return F::make(GloballyF{interval(), random_printable_tree(rng, depth - 1)});
    default: {
      // The left side is drawn before the interval and the right side, which fixes the order in
      // which the generator's numbers are used.
      FormulaPtr left = random_printable_tree(rng, depth - 1);
      const TimeInterval i = interval();
      return F::make(UntilF{std::move(left), i, random_printable_tree(rng, depth - 1)});
    }
  }
}

}  // namespace

TEST(Parser, CanonicalTextOfTemporalFormulasParsesBack) {
  // A fixed seed makes the 500 trees the same on every run.
  std::mt19937 rng(20261215);
  for (int i = 0; i < 500; ++i) {
    const std::string text = random_printable_tree(rng, 5)->to_string();
    EXPECT_EQ(outcome(text), text);
  }
}

TEST(Parser, NestingLimit) {
  const std::size_t L = MAX_PARSE_NESTING_DEPTH;
  // The expected position is the byte where the (L+1)-th level opens.
  const std::string too_deep = "Formula nested too deeply: more than " + std::to_string(L) + " levels";
  expect_accepted({
      {repeat("(", L) + "x > 1" + repeat(")", L), "x > 1"},
      {repeat("F[0,1](", L) + "x > 1" + repeat(")", L), repeat("F[0, 1](", L) + "x > 1" + repeat(")", L)},
  });
  // Examples of that byte: "not " is 4 bytes, so 4*L. "G[0,1](" is 7 bytes, so 7*L. "x > 1 U[0,1]
  // (" is 14 bytes with its parenthesis at offset 13, so 14*L + 13. "x > 1 -> " is 9 bytes with
  // the arrow at offset 6, so 9*L + 6.
  expect_rejected({
      {repeat("(", L + 1) + "x > 1" + repeat(")", L + 1), L, too_deep},
      {repeat("(", 100'000), L, too_deep},
      {repeat("!", 100'000) + "x > 1", L, too_deep},
      {repeat("not ", 100'000) + "x > 1", 4 * L, too_deep},
      {repeat("not(", 100'000), 4 * L, too_deep},
      {repeat("G[0,1](", 100'000), 7 * L, too_deep},
      {repeat("x > 1 U[0,1] (", 100'000), 14 * L + 13, too_deep},
      // The level that is one too many is the (L+1)-th implication arrow.
      {repeat("x > 1 -> ", 100'000) + "x > 1", 9 * L + 6, too_deep},
      // A prefix operator and a parenthesis are a level each.
      {repeat("!(", L / 2) + "!x > 1" + repeat(")", L / 2), L, too_deep},
  });

  ParseResult bangs = parse_stl(repeat("!", L) + "x > 1");
  ASSERT_TRUE(std::holds_alternative<FormulaPtr>(bangs));
  // L negations give depth L + 1, because the comparison itself counts as one level of the tree.
  EXPECT_EQ(std::get<FormulaPtr>(bangs)->nesting_depth(), L + 1);
}

TEST(Parser, LongChainsNeedNoNesting) {
  // Left-associative operators loop instead of recursing, so their chains have no length limit.
  for (std::string_view op : {" && ", " or ", " U[0,1] "}) {
    // Each chain has 100'000 operands. The tree still nests 100'000 deep because each binary node
    // adds a level, but the parser loops instead of recursing.
    ParseResult r = parse_stl(repeat(std::string("x > 1") + std::string(op), 99'999) + "x > 1");
    ASSERT_TRUE(std::holds_alternative<FormulaPtr>(r)) << op;
    EXPECT_EQ(std::get<FormulaPtr>(r)->nesting_depth(), 100'000u) << op;
  }
}

// A caller with room for fewer levels than the limit gives parse_stl its budget: the budget counts only the
// levels the descent opens, so long flat texts fit any budget, and the limit's own error stays for text
// that nests beyond it.
TEST(Parser, NestingBudgetCountsOnlyOpenedLevels) {
  const std::size_t L = MAX_PARSE_NESTING_DEPTH;
  const std::string flat = repeat("x > 0 && y > -1 || not_a_word > -.5 and ", 300) + "x > 0";
  struct Case {
    std::string text;
    std::size_t budget;
    std::string result;  // "tree", "budget" or the ParseError's message
  };
  const std::string too_deep = "Formula nested too deeply: more than " + std::to_string(L) + " levels";
  // The arrow groups to the right by recursing, so two arrows need a budget of 2. "!not F[0,1](…)"
  // opens three levels. The flat text opens none and parses with budget 0. A budget above L still
  // stops at L with the limit's own message.
  const Case cases[] = {
      {flat, 0, "tree"},
      {"(x > 0)", 0, "budget"},
      {"(x > 0)", 1, "tree"},
      {"!not F[0,1](x > 0)", 2, "budget"},
      {"!not F[0,1](x > 0)", 3, "tree"},
      {"a > 0 -> b > 0 -> c > 0", 1, "budget"},
      {"a > 0 -> b > 0 -> c > 0", 2, "tree"},
      {repeat("(", 100) + flat + repeat(")", 100), 100, "tree"},
      {repeat("(", 100) + flat + repeat(")", 100), 99, "budget"},
      {repeat("(", L + 1) + "x > 1" + repeat(")", L + 1), L, too_deep},
      {repeat("(", L + 1) + "x > 1" + repeat(")", L + 1), 10 * L, too_deep},
      {repeat("(", L + 1) + "x > 1" + repeat(")", L + 1), L - 1, "budget"},
      // A syntax error before the budget is reached is the text's own.
      {"((x >", 5, "Expected identifier"},
  };
  for (const Case& c : cases) {
    std::string result;
    try {
      ParseResult r = parse_stl(c.text, c.budget);
      result = std::holds_alternative<FormulaPtr>(r) ? "tree" : std::get<ParseError>(r).message;
    } catch (const NestingBudgetExceeded& e) {
      result = "budget";
      // The reported level count is the budget, capped at the fixed limit L.
      EXPECT_EQ(e.levels(), std::min(c.budget, L));
    }
    EXPECT_EQ(result, c.result) << c.text.substr(0, 60) << " / " << c.budget;
  }
}

using tavrel::test_support::on_small_stack;
using tavrel::test_support::on_small_stack;

TEST(Parser, DeepestNestingFitsInAOneMegabyteStack) {
  // The shapes that use the most stack per level, at the limit and one beyond it.
  const std::size_t L = MAX_PARSE_NESTING_DEPTH;
  struct Shape {
    std::string open;
    std::size_t levels_each;
  };
  // Each implication level counts twice (arrow and parenthesis), so that shape is run with L/2 and
  // L/2 + 1 repetitions.
  const Shape shapes[] = {
      {"(", 1}, {"not (", 1}, {"F[0,1](", 1}, {"x > 1 && (", 1}, {"x > 1 U[0,1] F[0,1](", 1}, {"x > 1 -> (", 2},
  };
  std::vector<std::string> outcomes;
  on_small_stack(1 << 20, [&] {
    for (const auto& s : shapes) {
      for (std::size_t n : {L / s.levels_each, L / s.levels_each + 1}) {
        ParseResult r = parse_stl(repeat(s.open, n) + "x > 1" + repeat(")", n));
        outcomes.push_back(std::holds_alternative<FormulaPtr>(r) ? "tree" : std::get<ParseError>(r).message);
      }
    }
  });
  const std::string too_deep = "Formula nested too deeply: more than " + std::to_string(L) + " levels";
  // Two outcomes per shape: the one at the limit, then the one just beyond it.
  ASSERT_EQ(outcomes.size(), 12u);
  for (std::size_t i = 0; i < outcomes.size(); i += 2) {
    EXPECT_EQ(outcomes[i], "tree") << shapes[i / 2].open;
    EXPECT_EQ(outcomes[i + 1], too_deep) << shapes[i / 2].open;
  }
}
