// The formula text language: a hand-written recursive-descent parser over the UTF-8 bytes of a formula,
// one method per precedence level and no separate tokenizer.
//
//   implication  := disjunction [ ("->" | "implies") implication ]        right-associative
//   disjunction  := conjunction { ("||" | "or") conjunction }              left-associative
//   conjunction  := until { ("&&" | "and") until }                         left-associative
//   until        := unary { ("U" | "until") interval unary }               left-associative, no blank before "["
//   unary        := ("!" | "not") unary | "not" "(" implication ")"
//                 | ("F" | "eventually" | "G" | "globally") interval "(" implication ")"
//                 | "true" | "false" | signal (">" | "<" | ">=" | "<=") (number | ["$"] variable)
//                 | primary
//   primary      := "(" implication ")"
//   interval     := "[" number "," number "]"                            float seconds
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include <tavrel/formula_definition.hpp>

namespace tavrel {

// What went wrong in a formula text and the byte offset (not the character count) where it was found.
struct ParseError {
  std::string message;
  std::size_t position = 0;

  // "Parse error at position {}: {}"
  std::string to_string() const;
};

// Each nested construct opens one level: a parenthesis, a prefix "!" or "not" ("not (" is one level), the
// body of an eventually or always, and the right side of an implication. The parser recurses once per
// level, so this depth counter is what keeps hostile text such as 100,000 opening parentheses from
// exhausting the stack: the stack a parse needs is bounded by the limit times the cost of one level.
// Chains of "&&", "||" and until loop instead and have no limit. Hand-written formulas come nowhere near it.
// The level beyond the limit fails with "Formula nested too deeply: more than {} levels" (the limit) at the
// position of the token that opens it.
inline constexpr std::size_t MAX_PARSE_NESTING_DEPTH = 256;

// Either the parsed tree or the first error.
using ParseResult = std::variant<FormulaPtr, ParseError>;

// Parses a whole formula text; nothing but whitespace may follow the formula. A syntax error is returned
// as ParseError. An interval bound too large for a Duration is not a syntax error: the conversion's
// InternalError propagates out of this call.
ParseResult parse_stl(std::string_view input);

// Thrown by parse_stl(input, max_levels) when the text opens more nesting levels than the caller allowed:
// not a fault of the text, but of the room the caller has for the descent.
class NestingBudgetExceeded : public std::runtime_error {
 public:
  explicit NestingBudgetExceeded(std::size_t levels)
      : std::runtime_error("the formula text opens more than " + std::to_string(levels) +
                           " nesting levels, more than the calling thread's stack can hold"),
        levels_(levels) {}
  // The levels that were allowed.
  std::size_t levels() const noexcept { return levels_; }

 private:
  std::size_t levels_;
};

// The same, for a caller whose stack holds only `max_levels` levels of the descent: a text that opens
// more than that (and no more than MAX_PARSE_NESTING_DEPTH when the first one past `max_levels` is within
// it) throws NestingBudgetExceeded instead of recursing further. With `max_levels` at the limit or above
// it is parse_stl(input).
ParseResult parse_stl(std::string_view input, std::size_t max_levels);

// One parse over borrowed text. parse_stl is the usual entry; the methods are public so that each level
// can be exercised on its own. Every method skips whitespace before it looks at the text, advances `pos`
// over what it accepts and throws ParseError (or the InternalError of an interval bound) on failure.
class Parser {
 public:
  explicit Parser(std::string_view input) : input_(input) {}
  // A parser that opens at most `max_levels` levels (the limit when that is lower); the level past them
  // throws NestingBudgetExceeded, or the limit's ParseError when it is the one past the limit.
  Parser(std::string_view input, std::size_t max_levels)
      : input_(input), max_depth_(max_levels < MAX_PARSE_NESTING_DEPTH ? max_levels : MAX_PARSE_NESTING_DEPTH) {}

  FormulaPtr parse_implication();  // also the disjunction level
  FormulaPtr parse_and();
  FormulaPtr parse_until();
  FormulaPtr parse_unary();
  FormulaPtr parse_primary();
  TimeInterval parse_interval();
  double parse_number();
  std::string parse_identifier();
  // Consumes the keyword only when it is followed by the end of the text or by a character that cannot
  // continue a word; the whitespace before it is consumed in either case.
  bool try_consume_keyword(std::string_view keyword);
  void consume_char(char expected);
  void skip_whitespace() noexcept;

  std::size_t pos() const noexcept { return pos_; }
  bool at_end() const noexcept { return pos_ >= input_.size(); }
  std::string_view rest() const noexcept { return input_.substr(pos_); }

 private:
  // Non-throwing cores of parse_number and parse_identifier, for the places that retry another reading
  // after a failed attempt. On failure `pos` is left where the attempt started (after whitespace).
  bool scan_number(double& value);
  bool scan_identifier(std::string_view& word);

  // The loops of the binary levels, extending `left` while an operator follows.
  void continue_disjunction(FormulaPtr& left);
  void continue_implication(FormulaPtr& left);
  void continue_conjunction(FormulaPtr& left);
  void continue_until(FormulaPtr& left);
  bool consume_operator(std::string_view raw, std::string_view keyword);
  bool consume_until_operator();
  // The forms of parse_unary.
  enum class Word { Eventually, Globally, Not, True, False, Other };
  static Word classify(std::string_view word) noexcept;
  FormulaPtr parse_negation(std::size_t start, bool word);
  FormulaPtr parse_temporal(bool eventually, std::size_t start);
  FormulaPtr parse_parenthesised();
  FormulaPtr parse_comparison(std::string_view signal, std::size_t start);

  bool starts_with(std::string_view token) const noexcept {
    return input_.size() - pos_ >= token.size() && input_.compare(pos_, token.size(), token) == 0;
  }
  bool next_is(char c) const noexcept { return pos_ < input_.size() && input_[pos_] == c; }
  // Enters one nesting level opening at `at`; the guard leaves it again.
  class Level;
  [[noreturn]] void fail(std::string message, std::size_t at) const;
  [[noreturn]] void fail_too_deep(std::size_t at) const;
  [[noreturn]] void fail_unexpected_token() const;
  [[noreturn]] void fail_expected_char(char expected) const;

  std::string_view input_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_ = MAX_PARSE_NESTING_DEPTH;
};

}  // namespace tavrel
