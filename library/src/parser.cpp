/*
 * Turns formula text into a FormulaDefinition tree by recursive descent over UTF-8 input. The
 * precedence levels run from loosest to tightest: implication, disjunction, conjunction, until,
 * then unary forms. Each parse_ method first calls the next tighter level, then a continue_ method
 * that loops over its own operator and folds the operands into nodes through out-of-line helpers.
 * The only shared state is the cursor pos_, which the scanners move forward after skipping
 * whitespace, and depth_, which Level guards count up around each recursive step. Syntax errors
 * are thrown as ParseError, and parse_stl catches them and returns them as its result value.
 */
#include <tavrel/parser.hpp>

#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>

#include "unicode_tables.hpp"

namespace tavrel {

namespace {

// The operator tokens and keywords of the binary levels.
constexpr std::string_view kOrToken = "||", kOrKeyword = "or";
constexpr std::string_view kAndToken = "&&", kAndKeyword = "and";
constexpr std::string_view kImpliesToken = "->", kImpliesKeyword = "implies";
constexpr std::string_view kUntilToken = "U[", kUntilWordToken = "until[";

constexpr bool is_ascii_letter(char32_t cp) noexcept { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }
constexpr bool is_ascii_digit(char32_t cp) noexcept { return cp >= '0' && cp <= '9'; }

// Beyond ASCII, any alphabetic code point may start a name, but a digit may not; this is what lets
// the parser tell a name apart from a number.
bool starts_identifier(char32_t cp) noexcept {
  if (cp < 0x80) return is_ascii_letter(cp) || cp == '_';
  return unicode::is_alphabetic(cp);
}

// Also the characters that keep a keyword from ending.
bool continues_identifier(char32_t cp) noexcept {
  if (cp < 0x80) return is_ascii_letter(cp) || is_ascii_digit(cp) || cp == '_';
  return unicode::is_alphanumeric(cp);
}

// The found-character form of consume_char: the character between single quotes, with the escapes of the
// quoted name form except that the single quote is escaped in place of the double quote.
std::string char_form(std::string_view input, std::size_t pos) {
  const auto ch = unicode::decode_utf8(input, pos);
  std::string out = "'";
  switch (ch.cp) {
    case 0: out += "\\0"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case '\\': out += "\\\\"; break;
    case '\'': out += "\\'"; break;
    default:
      if (unicode::is_grapheme_extend(ch.cp) || !unicode::is_printable(ch.cp)) {
        char hex[16];
        // Sixteen bytes is more than enough, since a 32-bit code point needs at most 8 hex digits.
        const auto r = std::to_chars(hex, hex + sizeof(hex), static_cast<std::uint32_t>(ch.cp), 16);
        out += "\\u{";
        out.append(hex, r.ptr);
        out += '}';
      } else {
        out.append(input.substr(pos, ch.len));
      }
  }
  out += '\'';
  return out;
}

// ">=" is built as NOT(signal < value) and "<=" as NOT(signal > value). Any op other than ">", "<"
// or ">=" falls through to the "<=" form, so this relies on parse_comparison passing only its four
// candidates.
FormulaPtr comparison(std::string_view op, Name signal, double value) {
  using F = FormulaDefinition;
  if (op == ">") return F::make(GreaterThanF{signal, value});
  if (op == "<") return F::make(LessThanF{signal, value});
  if (op == ">=") return F::make(NotF{F::make(LessThanF{signal, value})});
  return F::make(NotF{F::make(GreaterThanF{signal, value})});
}

FormulaPtr comparison(std::string_view op, Name signal, Name variable) {
  using F = FormulaDefinition;
  if (op == ">") return F::make(GreaterThanVarF{signal, variable});
  if (op == "<") return F::make(LessThanVarF{signal, variable});
  if (op == ">=") return F::make(NotF{F::make(LessThanVarF{signal, variable})});
  return F::make(NotF{F::make(GreaterThanVarF{signal, variable})});
}

// The descent recurses once per nesting level, so each level should hold only what must outlive the call
// into the next one: its partial result. Building nodes, matching operators, reading comparisons and
// intervals and formatting errors therefore run out of line, in functions of their own, whose work is
// done before or after the recursion rather than during it.
template <class Node>
[[gnu::noinline]] void join(FormulaPtr& left, FormulaPtr right) {
  left = FormulaDefinition::make(Node{std::move(left), std::move(right)});
}

[[gnu::noinline]] void join_until(FormulaPtr& left, const TimeInterval& interval, FormulaPtr right) {
  left = FormulaDefinition::make(UntilF{std::move(left), interval, std::move(right)});
}

[[gnu::noinline]] FormulaPtr negate(FormulaPtr child) { return FormulaDefinition::make(NotF{std::move(child)}); }

[[gnu::noinline]] FormulaPtr temporal(bool eventually, const TimeInterval& interval, FormulaPtr child) {
  if (eventually) return FormulaDefinition::make(EventuallyF{interval, std::move(child)});
  return FormulaDefinition::make(GloballyF{interval, std::move(child)});
}

}  // namespace

// Produces, for example, "Parse error at position 4: Expected number".
std::string ParseError::to_string() const {
  return "Parse error at position " + std::to_string(position) + ": " + message;
}

ParseResult parse_stl(std::string_view input) { return parse_stl(input, MAX_PARSE_NESTING_DEPTH); }

// The whole input must be consumed: any text left after the top-level formula is reported together
// with the position where it starts.
ParseResult parse_stl(std::string_view input, std::size_t max_levels) {
  try {
    Parser parser(input, max_levels);
    FormulaPtr tree = parser.parse_implication();
    parser.skip_whitespace();
    if (!parser.at_end()) {
      return ParseError{"Unexpected trailing characters: '" + std::string(parser.rest()) + "'", parser.pos()};
    }
    return tree;
  } catch (ParseError& e) {
    return std::move(e);
  }
}

class Parser::Level {
 public:
  // The check runs before the increment, so a constructor that throws leaves depth_ unchanged, and
  // no destructor runs to decrement it.
  Level(Parser& parser, std::size_t at) : parser_(parser) {
    if (parser.depth_ >= parser.max_depth_) parser.fail_too_deep(at);
    ++parser.depth_;
  }
  ~Level() { --parser_.depth_; }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;

 private:
  Parser& parser_;
};

[[gnu::noinline]] void Parser::fail(std::string message, std::size_t at) const {
  throw ParseError{std::move(message), at};
}

[[gnu::noinline]] void Parser::fail_too_deep(std::size_t at) const {
  // If the caller's budget is below the global limit, running out of it throws
  // NestingBudgetExceeded carrying that budget, not a ParseError. Only reaching
  // MAX_PARSE_NESTING_DEPTH itself produces a positioned ParseError.
  if (depth_ < MAX_PARSE_NESTING_DEPTH) throw NestingBudgetExceeded(max_depth_);
  fail("Formula nested too deeply: more than " + std::to_string(MAX_PARSE_NESTING_DEPTH) + " levels", at);
}

// Whitespace means the Unicode White_Space property, tested one code point at a time, so non-ASCII
// spaces are skipped too.
[[gnu::noinline]] void Parser::skip_whitespace() noexcept {
  while (pos_ < input_.size()) {
    const auto ch = unicode::decode_utf8(input_, pos_);
    if (!unicode::is_white_space(ch.cp)) return;
    pos_ += ch.len;
  }
}

// The symbol is tried first. The keyword only matches when it stands as a whole word.
[[gnu::noinline]] bool Parser::consume_operator(std::string_view raw, std::string_view keyword) {
  skip_whitespace();
  if (starts_with(raw)) {
    pos_ += raw.size();
    return true;
  }
  return try_consume_keyword(keyword);
}

// A chain of disjunctions is followed by at most one "->", whose right side recurses back into
// this method. That makes implication right-associative: "a -> b -> c" is Implies(a, Implies(b,
// c)).
FormulaPtr Parser::parse_implication() {
  FormulaPtr left = parse_and();
  continue_disjunction(left);
  continue_implication(left);
  return left;
}

void Parser::continue_disjunction(FormulaPtr& left) {
  while (consume_operator(kOrToken, kOrKeyword)) join<OrF>(left, parse_and());
}

void Parser::continue_implication(FormulaPtr& left) {
  skip_whitespace();
  // The position is taken after the whitespace, so a nesting error points at the operator itself.
  const std::size_t at = pos_;
  if (!consume_operator(kImpliesToken, kImpliesKeyword)) return;
  Level level(*this, at);
  join<ImpliesF>(left, parse_implication());
}

FormulaPtr Parser::parse_and() {
  FormulaPtr left = parse_until();
  continue_conjunction(left);
  return left;
}

void Parser::continue_conjunction(FormulaPtr& left) {
  while (consume_operator(kAndToken, kAndKeyword)) join<AndF>(left, parse_until());
}

FormulaPtr Parser::parse_until() {
  FormulaPtr left = parse_unary();
  continue_until(left);
  return left;
}

void Parser::continue_until(FormulaPtr& left) {
  // Until folds to the left, and each right operand is only a unary form. So "a U[0,1] b && c"
  // parses as And(Until(a, b), c).
  while (consume_until_operator()) {
    const TimeInterval interval = parse_interval();
    join_until(left, interval, parse_unary());
  }
}

[[gnu::noinline]] bool Parser::consume_until_operator() {
  skip_whitespace();
  // The "[" belongs to the interval; it is only looked at so that "U" and "until" stay usable as names.
  if (starts_with(kUntilToken)) {
    pos_ += 1;
    return true;
  }
  if (starts_with(kUntilWordToken)) {
    // 5 is the length of "until".
    pos_ += 5;
    return true;
  }
  return false;
}

FormulaPtr Parser::parse_unary() {
  skip_whitespace();
  const std::size_t start = pos_;
  // "!" takes its unary operand directly, while the keyword "not" is handled after the identifier
  // is scanned.
  if (next_is('!')) return parse_negation(start, false);

  std::string_view word;
  // With no identifier here, the only option left is a parenthesised formula.
  if (!scan_identifier(word)) return parse_primary();
  switch (classify(word)) {
    case Word::Eventually: return parse_temporal(true, start);
    case Word::Globally: return parse_temporal(false, start);
    case Word::Not: return parse_negation(start, true);
    case Word::True: return FormulaDefinition::make(TrueF{});
    case Word::False: return FormulaDefinition::make(FalseF{});
    case Word::Other: break;
  }
  // Any other word is a signal name, and it must be followed by a comparison.
  return parse_comparison(word, start);
}

// Only whole words are matched, so "Fx" or "Globally" stay ordinary signal names.
[[gnu::noinline]] Parser::Word Parser::classify(std::string_view word) noexcept {
  if (word == "F" || word == "eventually") return Word::Eventually;
  if (word == "G" || word == "globally") return Word::Globally;
  if (word == "not") return Word::Not;
  if (word == "true") return Word::True;
  if (word == "false") return Word::False;
  return Word::Other;
}

FormulaPtr Parser::parse_negation(std::size_t start, bool word) {
  Level level(*this, start);
  bool parenthesised = false;
  if (word) {
    skip_whitespace();
    // next_is only peeks. The "(" is consumed by parse_parenthesised.
    parenthesised = next_is('(');
  } else {
    pos_ += 1;  // "!"
  }
  return negate(parenthesised ? parse_parenthesised() : parse_unary());
}

FormulaPtr Parser::parse_temporal(bool eventually, std::size_t start) {
  Level level(*this, start);
  const TimeInterval interval = parse_interval();
  // A temporal operator always needs an interval and a parenthesised body, as in "F[0,5](x > 1)".
  return temporal(eventually, interval, parse_parenthesised());
}

FormulaPtr Parser::parse_parenthesised() {
  consume_char('(');
  FormulaPtr inner = parse_implication();
  consume_char(')');
  return inner;
}

[[gnu::noinline]] FormulaPtr Parser::parse_comparison(std::string_view signal_text, std::size_t start) {
  skip_whitespace();
  std::string_view op;
  // The two-character operators are tried first, so that ">=" is not read as ">" followed by a
  // stray "=".
  for (std::string_view candidate : {">=", "<=", ">", "<"}) {
    if (starts_with(candidate)) {
      op = candidate;
      break;
    }
  }
  if (op.empty()) {
    // Not a formula after all: let the primary report the identifier's first character.
    pos_ = start;
    return parse_primary();
  }
  pos_ += op.size();
  const Name signal(signal_text);

  skip_whitespace();
  const std::size_t operand = pos_;
  if (next_is('$')) {
    pos_ += 1;
    return comparison(op, signal, Name(parse_identifier()));
  }
  double value = 0.0;
  if (scan_number(value)) return comparison(op, signal, value);
  // A bare name after the operator is a variable, as if written with "$".
  pos_ = operand;
  return comparison(op, signal, Name(parse_identifier()));
}

FormulaPtr Parser::parse_primary() {
  skip_whitespace();
  if (!next_is('(')) fail_unexpected_token();
  // The depth is counted at the "(", so every pair of parentheses uses up one nesting level.
  Level level(*this, pos_);
  return parse_parenthesised();
}

[[gnu::noinline]] void Parser::fail_unexpected_token() const {
  const std::string token =
      at_end() ? std::string("end of input")
               : std::string(input_.substr(pos_, unicode::decode_utf8(input_, pos_).len));
  fail("Unexpected token: " + quote_name(token), pos_);
}

[[gnu::noinline]] TimeInterval Parser::parse_interval() {
  consume_char('[');
  const double start = parse_number();
  skip_whitespace();
  consume_char(',');
  const double end = parse_number();
  consume_char(']');
  // Checked only once the whole interval is read, so that a malformed interval reports its syntax error.
  if (start < 0.0 || end < 0.0) fail("Time interval bounds must be non-negative", pos_);
  if (start > end) {
    fail("Invalid interval: start (" + number_to_string(start) + ") > end (" + number_to_string(end) + ")", pos_);
  }
  // A bound of 2^64 seconds or more throws the conversion's InternalError: it is not a syntax error.
  const Duration from = Duration::from_secs_f64(start);
  const Duration to = Duration::from_secs_f64(end);
  return TimeInterval{from, to};
}

[[gnu::noinline]] double Parser::parse_number() {
  double value = 0.0;
  if (!scan_number(value)) fail("Expected number", pos_);
  return value;
}

// Accepts an optional "-", then digits, then an optional "." followed by digits, with at least one
// digit in total. Inputs like "3", "-2.5" and ".5" are read this way, but there is no exponent and
// no "+". When it returns false, pos_ has moved only past whitespace.
[[gnu::noinline]] bool Parser::scan_number(double& value) {
  skip_whitespace();
  const std::size_t start = pos_;
  const std::size_t size = input_.size();
  std::size_t p = start;
  const bool negative = p < size && input_[p] == '-';
  if (negative) ++p;
  const std::size_t integer_begin = p;
  while (p < size && is_ascii_digit(static_cast<unsigned char>(input_[p]))) ++p;
  const std::size_t integer_end = p;
  std::size_t digits = integer_end - integer_begin;
  if (p < size && input_[p] == '.') {
    ++p;
    while (p < size && is_ascii_digit(static_cast<unsigned char>(input_[p]))) ++p, ++digits;
  }
  if (digits == 0) return false;

  // from_chars rounds to the nearest double, ties to even.
  const char* first = input_.data() + start;
  const char* last = input_.data() + p;
  const auto r = std::from_chars(first, last, value, std::chars_format::fixed);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when the magnitude is out of range. Any non-zero integer digit
    // means at least 1, so the overflow is to infinity; otherwise the value underflowed to zero.
    bool at_least_one = false;
    for (std::size_t i = integer_begin; i < integer_end; ++i) at_least_one |= input_[i] != '0';
    // Out of range takes more than 300 integer digits, because no exponent is accepted. A run of
    // that many 9s becomes infinity, while "0." followed by a few hundred zeros and then a 1
    // becomes zero.
    const double magnitude = at_least_one ? __builtin_inf() : 0.0;
    value = negative ? -magnitude : magnitude;
  } else if (r.ec != std::errc() || r.ptr != last) {
    throw InternalError("cannot convert number text to f64");
  }
  pos_ = p;
  return true;
}

[[gnu::noinline]] std::string Parser::parse_identifier() {
  std::string_view word;
  if (!scan_identifier(word)) fail("Expected identifier", pos_);
  return std::string(word);
}

[[gnu::noinline]] bool Parser::scan_identifier(std::string_view& word) {
  skip_whitespace();
  const std::size_t start = pos_;
  const auto first = unicode::decode_utf8(input_, start);
  if (at_end() || !starts_identifier(first.cp)) return false;
  std::size_t p = start + first.len;
  while (p < input_.size()) {
    const auto ch = unicode::decode_utf8(input_, p);
    if (!continues_identifier(ch.cp)) break;
    p += ch.len;
  }
  word = input_.substr(start, p - start);
  pos_ = p;
  return true;
}

[[gnu::noinline]] bool Parser::try_consume_keyword(std::string_view keyword) {
  skip_whitespace();
  if (!starts_with(keyword)) return false;
  const std::size_t after = pos_ + keyword.size();
  // A keyword followed by a name character is part of a longer name: "order" does not match "or",
  // and "andy" does not match "and".
  if (after < input_.size() && continues_identifier(unicode::decode_utf8(input_, after).cp)) return false;
  pos_ = after;
  return true;
}

[[gnu::noinline]] void Parser::consume_char(char expected) {
  skip_whitespace();
  // The comparison is a single byte, which works because every expected character is ASCII.
  if (!at_end() && input_[pos_] == expected) {
    pos_ += 1;
    return;
  }
  fail_expected_char(expected);
}

[[gnu::noinline]] void Parser::fail_expected_char(char expected) const {
  // The text reads, for example, "Expected ')', found Some('x')", or "found None" at the end of
  // the input.
  const std::string found = at_end() ? std::string("None") : "Some(" + char_form(input_, pos_) + ")";
  fail(std::string("Expected '") + expected + "', found " + found, pos_);
}

}  // namespace tavrel
