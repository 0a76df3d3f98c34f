// FormulaDefinition: the syntax tree of an STL formula as the user wrote it.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include <tavrel/core.hpp>

namespace tavrel {

struct TimeInterval {
  Duration start;
  Duration end;
};

class FormulaDefinition;
using FormulaPtr = std::unique_ptr<FormulaDefinition>;

// The 13 variants, in declared order.
struct GreaterThanF { Name signal; double value; };
struct LessThanF { Name signal; double value; };
struct GreaterThanVarF { Name signal; Name variable; };
struct LessThanVarF { Name signal; Name variable; };
struct TrueF {};
struct FalseF {};
struct AndF { FormulaPtr left, right; };
struct OrF { FormulaPtr left, right; };
struct NotF { FormulaPtr child; };
struct ImpliesF { FormulaPtr left, right; };
struct EventuallyF { TimeInterval interval; FormulaPtr child; };
struct GloballyF { TimeInterval interval; FormulaPtr child; };
struct UntilF { FormulaPtr left; TimeInterval interval; FormulaPtr right; };

class FormulaDefinition {
 public:
  using Node = std::variant<GreaterThanF, LessThanF, GreaterThanVarF, LessThanVarF, TrueF, FalseF, AndF, OrF,
                            NotF, ImpliesF, EventuallyF, GloballyF, UntilF>;

  template <class V>
  explicit FormulaDefinition(V&& v) : node(std::forward<V>(v)) {}
  template <class V>
  static FormulaPtr make(V&& v) { return std::make_unique<FormulaDefinition>(std::forward<V>(v)); }

  // Tear-down, copying, printing and signal collection all walk the tree without recursion, so that
  // arbitrarily deep formulas neither overflow the stack nor need a depth limit here.
  ~FormulaDefinition();
  FormulaDefinition(FormulaDefinition&&) = default;
  FormulaDefinition& operator=(FormulaDefinition&&) = default;
  FormulaDefinition(const FormulaDefinition&) = delete;
  FormulaDefinition& operator=(const FormulaDefinition&) = delete;

  FormulaPtr clone() const;
  std::string to_string() const;
  SignalSet get_signal_identifiers() const;
  // Nesting depth: 1 for a leaf.
  std::size_t nesting_depth() const;

  Node node;
};

// The children of a node, left before right (null where absent).
struct FormulaChildren {
  const FormulaDefinition* first = nullptr;
  const FormulaDefinition* second = nullptr;
};
FormulaChildren children_of(const FormulaDefinition& f);

}  // namespace tavrel
