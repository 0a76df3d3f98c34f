/*
 * Walks formula trees made of variant nodes without recursion: each operation keeps its own work
 * vector, so a very deep formula cannot exhaust the call stack. A shared helper exposes a node's
 * child pointers as mutable slots, left before right and null where absent, and children_of reads
 * the same slots as plain pointers. The destructor, clone, to_string, signal collection and
 * nesting depth all traverse through these two helpers, so a new node kind needs a case there to
 * have its children visited.
 */
#include <tavrel/formula_definition.hpp>
#include <tavrel/overloaded.hpp>

#include <utility>
#include <vector>

namespace tavrel {

namespace {

// Mutable child slots of a node, left before right.
std::pair<FormulaPtr*, FormulaPtr*> child_slots(FormulaDefinition::Node& node) {
  // Binary operators yield both slots, unary ones only the first and leaves (the generic case)
  // neither, so callers must test each pointer before dereferencing it.
  return std::visit(
      Overloaded{
          [](AndF& n) { return std::pair{&n.left, &n.right}; },
          [](OrF& n) { return std::pair{&n.left, &n.right}; },
          [](ImpliesF& n) { return std::pair{&n.left, &n.right}; },
          [](UntilF& n) { return std::pair{&n.left, &n.right}; },
          [](NotF& n) { return std::pair<FormulaPtr*, FormulaPtr*>{&n.child, nullptr}; },
          [](EventuallyF& n) { return std::pair<FormulaPtr*, FormulaPtr*>{&n.child, nullptr}; },
          [](GloballyF& n) { return std::pair<FormulaPtr*, FormulaPtr*>{&n.child, nullptr}; },
          [](auto&) { return std::pair<FormulaPtr*, FormulaPtr*>{nullptr, nullptr}; },
      },
      node);
}

// Interval bounds are printed as a floating-point number of seconds.
std::string seconds_text(Duration d) { return number_to_string(d.as_secs_f64()); }

}  // namespace

FormulaChildren children_of(const FormulaDefinition& f) {
  // The cast is needed only because child_slots takes a mutable node; this function reads the
  // slots through get() and changes nothing.
  auto slots = child_slots(const_cast<FormulaDefinition::Node&>(f.node));
  FormulaChildren c;
  // A slot whose pointer is empty gives a null child, the same as a missing slot.
  if (slots.first) c.first = slots.first->get();
  if (slots.second) c.second = slots.second->get();
  return c;
}

// Letting members destruct normally would recurse once per tree level; instead each node's
// children are moved out before the node dies, flattening the teardown into a loop.
FormulaDefinition::~FormulaDefinition() {
  std::vector<FormulaPtr> pending;
  auto detach = [&pending](Node& n) {
    auto [a, b] = child_slots(n);
    // Empty slots are skipped so that the loop below never dereferences a null pointer.
    if (a && *a) pending.push_back(std::move(*a));
    if (b && *b) pending.push_back(std::move(*b));
  };
  detach(node);
  while (!pending.empty()) {
    FormulaPtr p = std::move(pending.back());
    pending.pop_back();
    detach(p->node);
    // p is destroyed here with no children left, so destruction never recurses.
  }
}

FormulaPtr FormulaDefinition::clone() const {
  // Copy the node's payload with its children left empty; children are filled in by the work list.
  auto shell = [](const Node& n) -> FormulaPtr {
    return std::visit(
        Overloaded{
            [](const AndF&) { return make(AndF{}); },
            [](const OrF&) { return make(OrF{}); },
            [](const ImpliesF&) { return make(ImpliesF{}); },
            [](const NotF&) { return make(NotF{}); },
            [](const EventuallyF& e) { return make(EventuallyF{e.interval, nullptr}); },
            [](const GloballyF& g) { return make(GloballyF{g.interval, nullptr}); },
            [](const UntilF& u) { return make(UntilF{nullptr, u.interval, nullptr}); },
            [](const auto& leaf) { return make(leaf); },
        },
        n);
  };
  FormulaPtr root = shell(node);
  // Each pair links a source node to its already-built shell; because a shell is the same
  // alternative as its source, the destination has a slot wherever the source has a child.
  std::vector<std::pair<const FormulaDefinition*, FormulaDefinition*>> work{{this, root.get()}};
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    auto src_children = children_of(*src);
    auto dst_slots = child_slots(dst->node);
    // Right pushed first so that the left subtree is copied first.
    if (src_children.second) {
      *dst_slots.second = shell(src_children.second->node);
      // The pointer is read back from the slot after the move, since the shell now lives there.
      work.emplace_back(src_children.second, dst_slots.second->get());
    }
    if (src_children.first) {
      *dst_slots.first = shell(src_children.first->node);
      work.emplace_back(src_children.first, dst_slots.first->get());
    }
  }
  // The root owns every shell through the filled slots, so nothing else needs releasing.
  return root;
}

std::string FormulaDefinition::to_string() const {
  // Work items: a text to emit or a subformula to expand, popped from the back.
  struct Item {
    const FormulaDefinition* node;
    std::string text;
  };
  std::string out;
  std::vector<Item> work;
  // Items with a null node carry literal text; others are subtrees still to expand.
  work.push_back({this, {}});
  while (!work.empty()) {
    Item item = std::move(work.back());
    work.pop_back();
    // Text items are appended in pop order, which is left to right once the pieces have been
    // pushed in reverse.
    if (!item.node) {
      out += item.text;
      continue;
    }
    // Leaves write straight into out: by the time a leaf is popped, everything to its left has
    // already been emitted.
    auto push_text = [&work](std::string t) { work.push_back({nullptr, std::move(t)}); };
    auto push_node = [&work](const FormulaPtr& p) { work.push_back({p.get(), {}}); };
    // Pieces are pushed in reverse order of appearance.
    std::visit(Overloaded{
                   [&](const GreaterThanF& n) { out += n.signal.str() + " > " + number_to_string(n.value); },
                   [&](const LessThanF& n) { out += n.signal.str() + " < " + number_to_string(n.value); },
                   [&](const GreaterThanVarF& n) { out += n.signal.str() + " > $" + n.variable.str(); },
                   [&](const LessThanVarF& n) { out += n.signal.str() + " < $" + n.variable.str(); },
                   [&](const TrueF&) { out += "True"; },
                   [&](const FalseF&) { out += "False"; },
                   [&](const AndF& n) {
                     push_text(")");
                     push_node(n.right);
                     push_text(") \xE2\x88\xA7 (");
                     push_node(n.left);
                     push_text("(");
                   },
                   [&](const OrF& n) {
                     // For Or the pops give "(", the left text, ") v (", the right text, ")", so
                     // the result is "(L) v (R)".
                     push_text(")");
                     push_node(n.right);
                     push_text(") v (");
                     push_node(n.left);
                     push_text("(");
                   },
                   [&](const NotF& n) {
                     push_text(")");
                     push_node(n.child);
                     push_text("\xC2\xAC(");
                   },
                   [&](const ImpliesF& n) {
                     push_text(")");
                     push_node(n.right);
                     push_text(") \xE2\x86\x92 (");
                     push_node(n.left);
                     push_text("(");
                   },
                   [&](const EventuallyF& n) {
                     push_text(")");
                     push_node(n.child);
                     // Temporal operators print their interval bounds, then the child in
                     // parentheses, such as F[s, e](C).
                     push_text("F[" + seconds_text(n.interval.start) + ", " + seconds_text(n.interval.end) + "](");
                   },
                   [&](const GloballyF& n) {
                     push_text(")");
                     push_node(n.child);
                     push_text("G[" + seconds_text(n.interval.start) + ", " + seconds_text(n.interval.end) + "](");
                   },
                   [&](const UntilF& n) {
                     push_text(")");
                     push_node(n.right);
                     push_text(") U[" + seconds_text(n.interval.start) + ", " + seconds_text(n.interval.end) +
                               "] (");
                     push_node(n.left);
                     push_text("(");
                   },
               },
               item.node->node);
  }
  return out;
}

// Only the four comparison leaves contribute signals; constants and operators add nothing but are
// still descended.
SignalSet FormulaDefinition::get_signal_identifiers() const {
  SignalSet out;
  std::vector<const FormulaDefinition*> work{this};
  while (!work.empty()) {
    const FormulaDefinition* f = work.back();
    work.pop_back();
    std::visit(Overloaded{
                   [&](const GreaterThanF& n) { out.insert(n.signal); },
                   [&](const LessThanF& n) { out.insert(n.signal); },
                   [&](const GreaterThanVarF& n) { out.insert(n.signal); },
                   [&](const LessThanVarF& n) { out.insert(n.signal); },
                   [](const auto&) {},
               },
               f->node);
    auto c = children_of(*f);
    // Right is pushed first so the left subtree is visited first.
    if (c.second) work.push_back(c.second);
    if (c.first) work.push_back(c.first);
  }
  return out;
}

std::size_t FormulaDefinition::nesting_depth() const {
  // The root counts as depth 1 and each child one more, so a single leaf gives 1 and Not over a
  // leaf gives 2.
  std::size_t best = 0;
  std::vector<std::pair<const FormulaDefinition*, std::size_t>> work{{this, 1}};
  while (!work.empty()) {
    auto [f, d] = work.back();
    work.pop_back();
    if (d > best) best = d;
    auto c = children_of(*f);
    // Push order is irrelevant here, since only the maximum depth is kept.
    if (c.first) work.emplace_back(c.first, d + 1);
    if (c.second) work.emplace_back(c.second, d + 1);
  }
  return best;
}

}  // namespace tavrel
