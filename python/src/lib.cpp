// The Python module tavrel_python: module entry, Formula, parse_formula, Variables, MonitorOutput and
// Monitor. The interpreter plumbing (references, errors, argument binding, borrows, threads) is in
// binding.hpp; this unit is the classes themselves.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "binding.hpp"
#include <tavrel/core.hpp>
#include <tavrel/formula_definition.hpp>
#include <tavrel/monitor.hpp>
#include <tavrel/parser.hpp>

namespace tavrel::py {
namespace {

#define TAVREL_MODULE_PATH "tavrel_python.tavrel_python"

// ---------------------------------------------------------------------------------------------------------
// Formula values

// A Formula is immutable, so the builders can take their operands by sharing instead of deep-copying
// them: every Formula still behaves as the owner of its own tree, but nesting n builders costs O(n)
// rather than O(n^2) copies. A full FormulaDefinition is made (materialize) only to build a monitor.
struct FormulaExpr {
  enum class Op { Tree, And, Or, Not, Implies, Eventually, Globally, Until };

  Op op = Op::Tree;
  FormulaPtr tree;  // Op::Tree: a leaf or a parsed tree, owned outright
  TimeInterval interval;
  std::shared_ptr<FormulaExpr> first, second;

  FormulaExpr() = default;
  FormulaExpr(const FormulaExpr&) = delete;
  FormulaExpr& operator=(const FormulaExpr&) = delete;

  // Releases the operands without recursion, so that dropping a formula nested a hundred thousand levels
  // deep does not exhaust the stack. An operand also held elsewhere only loses a reference; whoever drops
  // the last reference to a node takes its operands apart here, one level after the other. Checking the
  // count after the move handles a node that holds one operand twice (and_(f, f)).
  ~FormulaExpr() {
    if (!first && !second) return;
    std::vector<std::shared_ptr<FormulaExpr>> pending;
    auto detach = [&pending](FormulaExpr& e) {
      if (e.first) pending.push_back(std::move(e.first));
      if (e.second) pending.push_back(std::move(e.second));
    };
    detach(*this);
    while (!pending.empty()) {
      std::shared_ptr<FormulaExpr> p = std::move(pending.back());
      pending.pop_back();
      if (p.use_count() == 1) detach(*p);
    }
  }
};

using ExprPtr = std::shared_ptr<FormulaExpr>;

ExprPtr leaf(FormulaPtr tree) {
  auto e = std::make_shared<FormulaExpr>();
  e->tree = std::move(tree);
  return e;
}

ExprPtr node(FormulaExpr::Op op, ExprPtr first, ExprPtr second = nullptr, TimeInterval interval = {}) {
  auto e = std::make_shared<FormulaExpr>();
  e->op = op;
  e->first = std::move(first);
  e->second = std::move(second);
  e->interval = interval;
  return e;
}

// The FormulaDefinition tree a formula stands for, made without recursion.
FormulaPtr materialize(const FormulaExpr& root) {
  using Op = FormulaExpr::Op;
  struct Pending {
    const FormulaExpr* expr;
    bool operands_built;
  };
  std::vector<Pending> todo{{&root, false}};
  std::vector<FormulaPtr> built;
  while (!todo.empty()) {
    const Pending current = todo.back();
    todo.pop_back();
    const FormulaExpr& e = *current.expr;
    if (e.op == Op::Tree) {
      built.push_back(e.tree->clone());
      continue;
    }
    if (!current.operands_built) {
      todo.push_back({&e, true});
      if (e.second) todo.push_back({e.second.get(), false});
      todo.push_back({e.first.get(), false});
      continue;
    }
    auto take = [&built] {
      FormulaPtr f = std::move(built.back());
      built.pop_back();
      return f;
    };
    FormulaPtr f;
    switch (e.op) {
      case Op::Not: f = FormulaDefinition::make(NotF{take()}); break;
      case Op::Eventually: f = FormulaDefinition::make(EventuallyF{e.interval, take()}); break;
      case Op::Globally: f = FormulaDefinition::make(GloballyF{e.interval, take()}); break;
      default: {
        FormulaPtr right = take();
        FormulaPtr left = take();
        if (e.op == Op::And) f = FormulaDefinition::make(AndF{std::move(left), std::move(right)});
        else if (e.op == Op::Or) f = FormulaDefinition::make(OrF{std::move(left), std::move(right)});
        else if (e.op == Op::Implies) f = FormulaDefinition::make(ImpliesF{std::move(left), std::move(right)});
        else f = FormulaDefinition::make(UntilF{std::move(left), e.interval, std::move(right)});
      }
    }
    built.push_back(std::move(f));
  }
  return std::move(built.back());
}

// ---------------------------------------------------------------------------------------------------------
// Walks over the shared nodes. A formula built by sharing stands for a tree that can be exponentially
// larger than its distinct nodes (and_(f, f) nested n times: 2^n leaves), so every walk visits each
// distinct node once, without recursion, and what must be as large as the expanded tree (its text, the
// monitor's evaluator tree) is sized first.

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// A value for every distinct node of the formula, operands before the nodes over them: `leaf` gives a
// tree leaf's, `combine(node, first, second)` an operator node's from its operands' (second null for one
// operand).
template <class T, class Leaf, class Combine>
std::unordered_map<const FormulaExpr*, T> fold_distinct(const FormulaExpr& root, Leaf&& leaf, Combine&& combine) {
  std::unordered_map<const FormulaExpr*, T> known;
  std::vector<std::pair<const FormulaExpr*, bool>> todo{{&root, false}};
  while (!todo.empty()) {
    const auto [e, operands_known] = todo.back();
    todo.pop_back();
    if (known.contains(e)) continue;
    if (e->op == FormulaExpr::Op::Tree) {
      known.emplace(e, leaf(*e));
      continue;
    }
    if (!operands_known) {
      todo.emplace_back(e, true);
      if (e->second) todo.emplace_back(e->second.get(), false);
      todo.emplace_back(e->first.get(), false);
      continue;
    }
    T value = combine(*e, known.at(e->first.get()), e->second ? &known.at(e->second.get()) : nullptr);
    known.emplace(e, std::move(value));
  }
  return known;
}

// What a formula's expanded tree amounts to.
struct FormulaSize {
  // Depth of the evaluator tree built from it: the nesting depth, with the left side of an implication
  // one level deeper (the incremental tree evaluates it as Not under Or). Leaves are depth 1.
  std::size_t depth = 0;
  // Nodes of the expanded tree, saturating.
  std::uint64_t nodes = 0;
};

FormulaSize tree_size(const FormulaDefinition& tree) {
  FormulaSize size;
  std::vector<std::pair<const FormulaDefinition*, std::size_t>> todo{{&tree, 1}};
  while (!todo.empty()) {
    const auto [f, depth] = todo.back();
    todo.pop_back();
    size.depth = std::max(size.depth, depth);
    ++size.nodes;
    const FormulaChildren children = children_of(*f);
    const bool implies = std::holds_alternative<ImpliesF>(f->node);
    if (children.first) todo.emplace_back(children.first, depth + (implies ? 2 : 1));
    if (children.second) todo.emplace_back(children.second, depth + 1);
  }
  return size;
}

FormulaSize formula_size(const FormulaExpr& root) {
  using Op = FormulaExpr::Op;
  return fold_distinct<FormulaSize>(
      root, [](const FormulaExpr& leaf) { return tree_size(*leaf.tree); },
      [](const FormulaExpr& e, const FormulaSize& first, const FormulaSize* second) {
        FormulaSize size{first.depth + (e.op == Op::Implies ? 2 : 1), saturating_add(first.nodes, 1)};
        if (second) {
          size.depth = std::max(size.depth, second->depth + 1);
          size.nodes = saturating_add(size.nodes, second->nodes);
        }
        return size;
      })
      .at(&root);
}

// Bytes of memory the process can hope to use at all: the physical memory, or the address-space limit
// when that is lower. Work whose result cannot fit in it fails at once with MemoryError.
std::uint64_t memory_budget() noexcept {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  std::uint64_t budget = pages > 0 && page_size > 0
                             ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
                             : UINT64_MAX;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    budget = std::min<std::uint64_t>(budget, limit.rlim_cur);
  }
  return budget;
}

[[noreturn]] void raise_too_large(const char* what) {
  PyErr_Format(PyExc_MemoryError, "%s would not fit in memory", what);
  throw PythonError{};
}

std::string seconds_text(Duration d) { return number_to_string(d.as_secs_f64()); }

// The texts around a node's operands in the formula text form: open, first operand, middle, second
// operand, close (no middle for one operand).
struct TextPieces {
  std::string open, middle, close;
};

TextPieces text_pieces(const FormulaExpr& e) {
  using Op = FormulaExpr::Op;
  auto interval = [&e] { return seconds_text(e.interval.start) + ", " + seconds_text(e.interval.end); };
  switch (e.op) {
    case Op::And: return {"(", ") \xE2\x88\xA7 (", ")"};
    case Op::Or: return {"(", ") v (", ")"};
    case Op::Implies: return {"(", ") \xE2\x86\x92 (", ")"};
    case Op::Not: return {"\xC2\xAC(", "", ")"};
    case Op::Eventually: return {"F[" + interval() + "](", "", ")"};
    case Op::Globally: return {"G[" + interval() + "](", "", ")"};
    case Op::Until: return {"(", ") U[" + interval() + "] (", ")"};
    case Op::Tree: break;
  }
  return {};
}

// The formula text form (that of the expanded tree) between `prefix` and `suffix`. Its length is known
// before a byte is written; a node's text is written once and copied wherever the node recurs.
std::string formula_text(const FormulaExpr& root, std::string_view prefix, std::string_view suffix) {
  using Op = FormulaExpr::Op;
  // Lengths of every distinct node, and the texts of the leaves (needed again for writing).
  std::unordered_map<const FormulaExpr*, std::string> leaf_text;
  const std::unordered_map<const FormulaExpr*, std::uint64_t> length = fold_distinct<std::uint64_t>(
      root,
      [&leaf_text](const FormulaExpr& leaf) -> std::uint64_t {
        const std::string& text = leaf_text.emplace(&leaf, leaf.tree->to_string()).first->second;
        return text.size();
      },
      [](const FormulaExpr& e, std::uint64_t first, const std::uint64_t* second) {
        const TextPieces pieces = text_pieces(e);
        std::uint64_t n = pieces.open.size() + pieces.middle.size() + pieces.close.size();
        n = saturating_add(n, first);
        return second ? saturating_add(n, *second) : n;
      });
  const std::uint64_t total = saturating_add(length.at(&root), prefix.size() + suffix.size());
  // The text, then the Python str made from it: up to two bytes per character for these texts.
  if (total > static_cast<std::uint64_t>(PY_SSIZE_T_MAX) / 3 || 3 * total > memory_budget()) {
    raise_too_large("the formula's text");
  }

  std::string out;
  out.reserve(static_cast<std::size_t>(total));
  out += prefix;
  struct Span {
    std::size_t start, size;
  };
  std::unordered_map<const FormulaExpr*, Span> written;
  // Work items, popped from the back: a node to write, a text to append, or the end of a node's text.
  struct Item {
    const FormulaExpr* node;
    std::string text;
    bool end;
    std::size_t start;
  };
  std::vector<Item> todo;
  todo.push_back({&root, {}, false, 0});
  while (!todo.empty()) {
    Item item = std::move(todo.back());
    todo.pop_back();
    if (!item.node) {
      out += item.text;
      continue;
    }
    if (item.end) {
      written.emplace(item.node, Span{item.start, out.size() - item.start});
      continue;
    }
    if (const auto it = written.find(item.node); it != written.end()) {
      // Within the reserved capacity, so the copied bytes stay where they are.
      out.append(out.data() + it->second.start, it->second.size);
      continue;
    }
    if (item.node->op == Op::Tree) {
      const std::size_t start = out.size();
      out += leaf_text.at(item.node);
      written.emplace(item.node, Span{start, out.size() - start});
      continue;
    }
    TextPieces pieces = text_pieces(*item.node);
    todo.push_back({item.node, {}, true, out.size()});
    todo.push_back({nullptr, std::move(pieces.close), false, 0});
    if (item.node->second) {
      todo.push_back({item.node->second.get(), {}, false, 0});
      todo.push_back({nullptr, std::move(pieces.middle), false, 0});
    }
    todo.push_back({item.node->first.get(), {}, false, 0});
    todo.push_back({nullptr, std::move(pieces.open), false, 0});
  }
  out += suffix;
  return out;
}

struct FormulaValue {
  static constexpr const char* kClassPath = "tavrel_python::PyFormula";
  ExprPtr expr;
};

struct VariablesValue {
  static constexpr const char* kClassPath = "tavrel_python::PyVariables";
  Variables table;
};

struct OutputValue {
  static constexpr const char* kClassPath = "tavrel_python::PyMonitorOutput";
  using Inner = std::variant<MonitorOutput<bool>, MonitorOutput<double>, MonitorOutput<RobustnessInterval>>;

  // An empty result of value type Y, made in place in the object.
  template <class Y>
  explicit OutputValue(std::in_place_type_t<MonitorOutput<Y>> type) : inner(type) {}

  Inner inner;
};

// Signal names of recent update calls, keyed by the str object itself. A caller usually passes the same
// few str objects again and again, so a pointer comparison replaces hashing the text through the global
// name table on every sample. Each key is held by a strong reference, so its address cannot be reused.
class NameCache {
 public:
  NameCache() = default;
  NameCache(NameCache&& other) noexcept : slots_(other.slots_), next_(other.next_) {
    for (Slot& s : other.slots_) s.key = nullptr;
  }
  NameCache(const NameCache&) = delete;
  NameCache& operator=(const NameCache&) = delete;
  NameCache& operator=(NameCache&&) = delete;
  ~NameCache() {
    for (Slot& s : slots_) Py_XDECREF(s.key);
  }

  Name lookup(PyObject* text, const char* param) {
    for (const Slot& s : slots_) {
      if (s.key == text) return s.name;
    }
    const std::string_view view = str_view(text, param);
    for (const Slot& s : slots_) {
      if (s.key && s.name.view() == view) return s.name;
    }
    const Name name(view);
    // Only exact str objects are kept: they refer to no other object. An instance of a str subclass can
    // refer to anything, this monitor included, and the monitor takes no part in garbage collection, so
    // keeping one could make a cycle that is never collected.
    if (!PyUnicode_CheckExact(text)) return name;
    Slot& slot = slots_[next_];
    next_ = (next_ + 1) % kSlots;
    PyObject* old = slot.key;
    Py_INCREF(text);
    slot.key = text;
    slot.name = name;
    Py_XDECREF(old);
    return name;
  }

 private:
  static constexpr std::size_t kSlots = 8;
  struct Slot {
    PyObject* key = nullptr;
    Name name;
  };
  std::array<Slot, kSlots> slots_{};
  std::size_t next_ = 0;
};

using InnerMonitor = std::variant<StlMonitor<bool>, StlMonitor<double>, StlMonitor<RobustnessInterval>>;

// The C stack an evaluator tree of `depth` levels may need for any operation on it: update, signal
// collection, temporal depth, building and tear-down all recurse once per level. Measured as the
// high-water mark of painted thread stacks on 999-level chains of every operator in every variant, for
// both algorithms: at most 224 bytes per level in an optimised build and 560 in the unoptimised
// sanitizer build (whose frames carry guard zones); the bounds below leave about twice that.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kStackPerLevel = 1024;
constexpr std::size_t kStackBase = 16 * 1024;
#else
constexpr std::size_t kStackPerLevel = 512;
constexpr std::size_t kStackBase = 12 * 1024;
#endif

constexpr std::size_t stack_for_depth(std::size_t depth) noexcept { return kStackBase + depth * kStackPerLevel; }

// The parser recurses once per nesting level too, at most 304 bytes per level optimised and 688 in the
// sanitizer build (measured like the trees, on 255-level texts of every nesting construct).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kParseStackPerLevel = 1408;
#else
constexpr std::size_t kParseStackPerLevel = 640;
#endif

// The nesting levels of the parser's descent that fit on the calling thread's stack: all it accepts
// where there is room for them, which after the first parse on a thread is one comparison.
std::size_t parse_levels_that_fit() noexcept {
  if (stack_allows(kStackBase + MAX_PARSE_NESTING_DEPTH * kParseStackPerLevel)) return MAX_PARSE_NESTING_DEPTH;
  const std::size_t left = stack_left();
  return left > kStackBase ? (left - kStackBase) / kParseStackPerLevel : 0;
}

// The monitor of one semantics variant, with the stack its tree needs. The tree is torn down
// recursively: when the releasing thread has too little stack left for that, the tear-down runs on a
// helper thread with a large enough stack.
class DeepMonitor {
 public:
  DeepMonitor(InnerMonitor monitor, std::size_t stack_needed)
      : monitor_(std::move(monitor)), stack_needed_(stack_needed) {}
  DeepMonitor(DeepMonitor&& other)
      : monitor_(std::move(other.monitor_)), stack_needed_(std::exchange(other.stack_needed_, 0)) {}
  DeepMonitor(const DeepMonitor&) = delete;
  DeepMonitor& operator=(const DeepMonitor&) = delete;
  DeepMonitor& operator=(DeepMonitor&&) = delete;
  ~DeepMonitor() {
    // A moved-from monitor holds no tree.
    if (stack_needed_ == 0 || stack_allows(stack_needed_)) {
      std::destroy_at(&monitor_);
      return;
    }
    const auto destroy = [](void* p) { std::destroy_at(static_cast<InnerMonitor*>(p)); };
    // Without a helper thread the tree stays allocated for good: better than overflowing the stack.
    (void)run_on_large_stack(stack_needed_ + kStackBase, destroy, &monitor_);
  }

  InnerMonitor& get() noexcept { return monitor_; }
  const InnerMonitor& get() const noexcept { return monitor_; }
  // Raises RecursionError when the calling thread has too little stack left for the tree.
  void require_stack() const { tavrel::py::require_stack(stack_needed_); }

 private:
  // In a union so that the destructor decides whether and where the monitor is destroyed.
  union {
    InnerMonitor monitor_;
  };
  std::size_t stack_needed_;
};

// The steps of one update_batch call as read from its dict: every step in one list, and where each key's
// steps lie in it. Kept by the monitor, so that its buffers serve the next batch too.
struct BatchScratch {
  struct Run {
    Name name;
    std::size_t begin, end;
  };
  std::vector<Step<double>> steps;
  std::vector<Run> runs;
  std::vector<Ref> keys;  // the dict's keys when reading began

  // Empties the buffers when a call ends, however it ends; a very large batch gives its memory back.
  class Reset {
   public:
    explicit Reset(BatchScratch& s) noexcept : s_(s) {}
    Reset(const Reset&) = delete;
    Reset& operator=(const Reset&) = delete;
    ~Reset() {
      constexpr std::size_t kKeptSteps = std::size_t{1} << 16;
      if (s_.steps.capacity() > kKeptSteps) std::vector<Step<double>>().swap(s_.steps);
      s_.steps.clear();
      s_.runs.clear();
      s_.keys.clear();
    }

   private:
    BatchScratch& s_;
  };

  // Moves the steps of keys whose name an earlier key has (only distinct str objects of equal text can
  // be that) right behind that key's steps, keeping their order: one signal's steps are one list.
  void group_repeated_names() {
    constexpr std::size_t kScannedRuns = 16;
    bool repeated = false;
    if (runs.size() <= kScannedRuns) {
      for (std::size_t i = 1; i < runs.size() && !repeated; ++i) {
        for (std::size_t j = 0; j < i && !repeated; ++j) repeated = runs[j].name == runs[i].name;
      }
      if (!repeated) return;
    }
    std::unordered_map<Name, std::size_t, NameHash> first_run;
    std::vector<std::size_t> order(runs.size());
    std::vector<std::size_t> group(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      order[i] = i;
      group[i] = first_run.emplace(runs[i].name, i).first->second;
      repeated = repeated || group[i] != i;
    }
    if (!repeated) return;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return group[a] < group[b]; });
    std::vector<Step<double>> grouped;
    grouped.reserve(steps.size());
    for (const std::size_t i : order) {
      grouped.insert(grouped.end(), steps.begin() + static_cast<std::ptrdiff_t>(runs[i].begin),
                     steps.begin() + static_cast<std::ptrdiff_t>(runs[i].end));
    }
    steps.swap(grouped);
  }
};

struct MonitorValue {
  static constexpr const char* kClassPath = "tavrel_python::PyMonitor";
  DeepMonitor inner;
  // The option strings as passed; always one of the accepted words, so static texts suffice.
  const char* semantics;
  const char* algorithm;
  const char* synchronization;
  Variables variables;
  NameCache names;
  BatchScratch batch;
};

// ---------------------------------------------------------------------------------------------------------
// Type objects, created once per process

PyTypeObject* formula_type();
PyTypeObject* variables_type();
PyTypeObject* output_type();
PyTypeObject* monitor_type();

// A type object made from its spec on first need and kept for the life of the process. Once made, the
// lookup is one atomic load: std::call_once alone costs a thread-local store and a pthread_once call,
// which shows on the per-sample path (every update makes a MonitorOutput).
class OnceType {
 public:
  PyTypeObject* get(PyType_Spec& spec) {
    if (PyTypeObject* t = type_.load(std::memory_order_acquire)) return t;
    std::call_once(once_, [&] {
      type_.store(reinterpret_cast<PyTypeObject*>(checked(PyType_FromSpec(&spec)).release()),
                  std::memory_order_release);
    });
    return type_.load(std::memory_order_acquire);
  }

 private:
  std::atomic<PyTypeObject*> type_{nullptr};
  std::once_flag once_;
};

#ifdef Py_TPFLAGS_IMMUTABLETYPE
constexpr unsigned long kImmutable = Py_TPFLAGS_IMMUTABLETYPE;
#else
constexpr unsigned long kImmutable = 0;
#endif

// Keys of MonitorOutput.to_dict, interned once.
struct DictKeys {
  PyObject* input_signal;
  PyObject* input_timestamp;
  PyObject* input_value;
  PyObject* evaluations;
  PyObject* sync_step_signal;
  PyObject* sync_step_timestamp;
  PyObject* sync_step_value;
  PyObject* outputs;
  PyObject* timestamp;
  PyObject* value;
};
DictKeys g_keys{};

void intern_dict_keys() {
  if (g_keys.value) return;
  auto intern = [](const char* s) { return checked(PyUnicode_InternFromString(s)).release(); };
  g_keys.input_signal = intern("input_signal");
  g_keys.input_timestamp = intern("input_timestamp");
  g_keys.input_value = intern("input_value");
  g_keys.evaluations = intern("evaluations");
  g_keys.sync_step_signal = intern("sync_step_signal");
  g_keys.sync_step_timestamp = intern("sync_step_timestamp");
  g_keys.sync_step_value = intern("sync_step_value");
  g_keys.outputs = intern("outputs");
  g_keys.timestamp = intern("timestamp");
  g_keys.value = intern("value");
}

// ---------------------------------------------------------------------------------------------------------
// Conversions into Python values

Ref to_py(Name n) {
  return checked(PyUnicode_FromStringAndSize(n.str().data(), static_cast<Py_ssize_t>(n.str().size())));
}
Ref to_py(const std::string& s) {
  return checked(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}
Ref to_py(double v) { return checked(PyFloat_FromDouble(v)); }
Ref to_py(Duration d) { return to_py(d.as_secs_f64()); }
Ref to_py(bool v) { return Ref::borrowed(v ? Py_True : Py_False); }
Ref to_py(const RobustnessInterval& v) {
  Ref lo = to_py(v.min);
  Ref hi = to_py(v.max);
  Ref t = checked(PyTuple_New(2));
  PyTuple_SET_ITEM(t.get(), 0, lo.release());
  PyTuple_SET_ITEM(t.get(), 1, hi.release());
  return t;
}
Ref none() { return Ref::borrowed(Py_None); }

void set_item(PyObject* dict, PyObject* key, Ref value) { check_status(PyDict_SetItem(dict, key, value.get())); }

// ---------------------------------------------------------------------------------------------------------
// Method plumbing

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

#define TAVREL_METHOD(name, fn, doc) \
  { name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn)), kFast, doc }
// Methods without parameters take METH_NOARGS, so that an argument meets the interpreter's own
// "takes no arguments" TypeError; their bodies are the fast-call functions called with no arguments.
template <PyObject* (*Fn)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyObject* no_arguments(PyObject* self, PyObject* /*unused*/) {
  return Fn(self, nullptr, 0, nullptr);
}
#define TAVREL_NOARGS(name, fn, doc) \
  { name, &no_arguments<fn>, METH_NOARGS, doc }
#define TAVREL_STATIC(name, fn, doc) \
  { name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn)), kFast | METH_STATIC, doc }

// ---------------------------------------------------------------------------------------------------------
// Formula

PyObject* formula_new_object(ExprPtr e) { return make_object(formula_type(), FormulaValue{std::move(e)}).release(); }

// A Formula operand: an instance of Formula, read under a shared borrow for the rest of the call.
class FormulaArg {
 public:
  FormulaArg(PyObject* o, const char* param) : object_(checked_formula(o, param)), borrow_(object_->borrow) {}
  const ExprPtr& expr() const noexcept { return object_->value.expr; }

 private:
  static Object<FormulaValue>* checked_formula(PyObject* o, const char* param) {
    if (!PyObject_TypeCheck(o, formula_type())) raise_not_instance(o, "Formula", param);
    return object_of<FormulaValue>(o);
  }
  Object<FormulaValue>* object_;
  SharedBorrow<> borrow_;
};

// gt, lt: a comparison of a signal against a constant.
template <class Leaf>
PyObject* constant_comparison(const Signature& sig, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return boundary([&]() -> PyObject* {
    PyObject* a[2];
    sig.bind(args, nargsf, kwnames, a);
    const std::string_view signal = str_view(a[0], "signal");
    const double value = to_f64(a[1], "value");
    return formula_new_object(leaf(FormulaDefinition::make(Leaf{Name(signal), value})));
  });
}

// gt_var, lt_var: a comparison of a signal against a named variable.
template <class Leaf>
PyObject* variable_comparison(const Signature& sig, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return boundary([&]() -> PyObject* {
    PyObject* a[2];
    sig.bind(args, nargsf, kwnames, a);
    const std::string_view signal = str_view(a[0], "signal");
    const std::string_view variable = str_view(a[1], "variable");
    return formula_new_object(leaf(FormulaDefinition::make(Leaf{Name(signal), Name(variable)})));
  });
}

constinit const Signature sig_gt("Formula.gt()", {"signal", "value"}, 2);
constinit const Signature sig_lt("Formula.lt()", {"signal", "value"}, 2);
constinit const Signature sig_gt_var("Formula.gt_var()", {"signal", "variable"}, 2);
constinit const Signature sig_lt_var("Formula.lt_var()", {"signal", "variable"}, 2);
constinit const Signature sig_and("Formula.and_()", {"left", "right"}, 2);
constinit const Signature sig_or("Formula.or_()", {"left", "right"}, 2);
constinit const Signature sig_not("Formula.not_()", {"child"}, 1);
constinit const Signature sig_implies("Formula.implies()", {"left", "right"}, 2);
constinit const Signature sig_always("Formula.always()", {"start", "end", "child"}, 3);
constinit const Signature sig_eventually("Formula.eventually()", {"start", "end", "child"}, 3);
constinit const Signature sig_until("Formula.until()", {"start", "end", "left", "right"}, 4);

PyObject* formula_gt(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return constant_comparison<GreaterThanF>(sig_gt, args, n, kw);
}
PyObject* formula_lt(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return constant_comparison<LessThanF>(sig_lt, args, n, kw);
}
PyObject* formula_gt_var(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return variable_comparison<GreaterThanVarF>(sig_gt_var, args, n, kw);
}
PyObject* formula_lt_var(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return variable_comparison<LessThanVarF>(sig_lt_var, args, n, kw);
}

// true_, false_: no parameters, so METH_NOARGS like every other method without any.
template <class Constant>
PyObject* constant_builder(PyObject* /*type*/, PyObject* /*unused*/) {
  return boundary([]() -> PyObject* { return formula_new_object(leaf(FormulaDefinition::make(Constant{}))); });
}

PyObject* binary_builder(FormulaExpr::Op op, const Signature& sig, PyObject* const* args, Py_ssize_t nargsf,
                         PyObject* kwnames) {
  return boundary([&]() -> PyObject* {
    PyObject* a[2];
    sig.bind(args, nargsf, kwnames, a);
    const FormulaArg left(a[0], "left");
    const FormulaArg right(a[1], "right");
    return formula_new_object(node(op, left.expr(), right.expr()));
  });
}
PyObject* formula_and(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return binary_builder(FormulaExpr::Op::And, sig_and, args, n, kw);
}
PyObject* formula_or(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return binary_builder(FormulaExpr::Op::Or, sig_or, args, n, kw);
}
PyObject* formula_implies(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return binary_builder(FormulaExpr::Op::Implies, sig_implies, args, n, kw);
}

PyObject* formula_not(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return boundary([&]() -> PyObject* {
    PyObject* a[1];
    sig_not.bind(args, nargsf, kwnames, a);
    const FormulaArg child(a[0], "child");
    return formula_new_object(node(FormulaExpr::Op::Not, child.expr()));
  });
}

PyObject* unary_temporal_builder(FormulaExpr::Op op, const Signature& sig, PyObject* const* args,
                                 Py_ssize_t nargsf, PyObject* kwnames) {
  return boundary([&]() -> PyObject* {
    PyObject* a[3];
    sig.bind(args, nargsf, kwnames, a);
    const double s = to_f64(a[0], "start");
    const double e = to_f64(a[1], "end");
    const FormulaArg child(a[2], "child");
    const TimeInterval interval{Duration::from_secs_f64(s), Duration::from_secs_f64(e)};
    return formula_new_object(node(op, child.expr(), nullptr, interval));
  });
}
PyObject* formula_always(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return unary_temporal_builder(FormulaExpr::Op::Globally, sig_always, args, n, kw);
}
PyObject* formula_eventually(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return unary_temporal_builder(FormulaExpr::Op::Eventually, sig_eventually, args, n, kw);
}

PyObject* formula_until(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return boundary([&]() -> PyObject* {
    PyObject* a[4];
    sig_until.bind(args, nargsf, kwnames, a);
    const double s = to_f64(a[0], "start");
    const double e = to_f64(a[1], "end");
    const FormulaArg left(a[2], "left");
    const FormulaArg right(a[3], "right");
    const TimeInterval interval{Duration::from_secs_f64(s), Duration::from_secs_f64(e)};
    return formula_new_object(node(FormulaExpr::Op::Until, left.expr(), right.expr(), interval));
  });
}

PyObject* formula_str(PyObject* self) {
  return boundary([&]() -> PyObject* {
    auto* o = object_of<FormulaValue>(self);
    const SharedBorrow<> borrow(o->borrow);
    return to_py(formula_text(*o->value.expr, "", "")).release();
  });
}

PyObject* formula_repr(PyObject* self) {
  return boundary([&]() -> PyObject* {
    auto* o = object_of<FormulaValue>(self);
    const SharedBorrow<> borrow(o->borrow);
    return to_py(formula_text(*o->value.expr, "Formula(", ")")).release();
  });
}

PyMethodDef formula_methods[] = {
    TAVREL_STATIC("gt", formula_gt, "gt(signal, value)\n--\n\n"),
    TAVREL_STATIC("lt", formula_lt, "lt(signal, value)\n--\n\n"),
    {"true_", constant_builder<TrueF>, METH_NOARGS | METH_STATIC, "true_()\n--\n\n"},
    {"false_", constant_builder<FalseF>, METH_NOARGS | METH_STATIC, "false_()\n--\n\n"},
    TAVREL_STATIC("gt_var", formula_gt_var, "gt_var(signal, variable)\n--\n\n"),
    TAVREL_STATIC("lt_var", formula_lt_var, "lt_var(signal, variable)\n--\n\n"),
    TAVREL_STATIC("and_", formula_and, "and_(left, right)\n--\n\n"),
    TAVREL_STATIC("or_", formula_or, "or_(left, right)\n--\n\n"),
    TAVREL_STATIC("not_", formula_not, "not_(child)\n--\n\n"),
    TAVREL_STATIC("implies", formula_implies, "implies(left, right)\n--\n\n"),
    TAVREL_STATIC("always", formula_always, "always(start, end, child)\n--\n\n"),
    TAVREL_STATIC("eventually", formula_eventually, "eventually(start, end, child)\n--\n\n"),
    TAVREL_STATIC("until", formula_until, "until(start, end, left, right)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot formula_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<FormulaValue, false>)},
    {Py_tp_str, reinterpret_cast<void*>(formula_str)},
    {Py_tp_repr, reinterpret_cast<void*>(formula_repr)},
    {Py_tp_methods, formula_methods},
    {0, nullptr},
};

PyType_Spec formula_spec = {
    TAVREL_MODULE_PATH ".Formula", sizeof(Object<FormulaValue>), 0,
    Py_TPFLAGS_DEFAULT | kImmutable | Py_TPFLAGS_DISALLOW_INSTANTIATION, formula_slots};

PyTypeObject* formula_type() {
  static OnceType type;
  return type.get(formula_spec);
}

// parse_formula(formula_str)
constinit const Signature sig_parse("parse_formula()", {"formula_str"}, 1);

PyObject* parse_formula(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return boundary([&]() -> PyObject* {
    PyObject* a[1];
    sig_parse.bind(args, nargsf, kwnames, a);
    const std::string_view text = str_view(a[0], "formula_str");
    // The descent is bounded by the levels the text really opens, not by its length: a flat chain of a
    // thousand comparisons nests no deeper than one.
    const std::size_t levels = parse_levels_that_fit();
    ParseResult result;
    try {
      result = parse_stl(text, levels);
    } catch (const NestingBudgetExceeded&) {
      raise_stack_exhausted(kStackBase + (levels + 1) * kParseStackPerLevel);
    }
    if (auto* error = std::get_if<ParseError>(&result)) raise(PyExc_ValueError, error->to_string());
    return formula_new_object(leaf(std::move(std::get<FormulaPtr>(result))));
  });
}

PyMethodDef parse_formula_def = TAVREL_METHOD("parse_formula", parse_formula, "parse_formula(formula_str)\n--\n\n");

// ---------------------------------------------------------------------------------------------------------
// Variables

Object<VariablesValue>* bound_variables(PyObject* self) {
  auto* o = object_of<VariablesValue>(self);
  o->thread.check(VariablesValue::kClassPath);
  return o;
}

constinit const Signature sig_variables_new("Variables.__new__()", {}, 0);
constinit const Signature sig_variables_set("Variables.set()", {"name", "value"}, 2);
constinit const Signature sig_variables_get("Variables.get()", {"name"}, 1);
constinit const Signature sig_variables_contains("Variables.contains()", {"name"}, 1);
constinit const Signature sig_variables_names("Variables.names()", {}, 0);
constinit const Signature sig_variables_remove("Variables.remove()", {"name"}, 1);
constinit const Signature sig_variables_clear("Variables.clear()", {}, 0);

PyObject* variables_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return boundary([&]() -> PyObject* {
    sig_variables_new.bind(args, kwargs, nullptr);
    return make_object(variables_type(), VariablesValue{Variables()}).release();
  });
}

PyObject* variables_set(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return boundary([&]() -> PyObject* {
    PyObject* a[2];
    sig_variables_set.bind(args, nargsf, kwnames, a);
    auto* o = bound_variables(self);
    const SharedBorrow<Reach::OwnerThread> borrow(o->borrow);
    const std::string_view name = str_view(a[0], "name");
    const double value = to_f64(a[1], "value");
    o->value.table.set(Name(name), value);
    return none().release();
  });
}

PyObject* optional_float(std::optional<double> v) { return v ? to_py(*v).release() : none().release(); }

PyObject* variables_get(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return boundary([&]() -> PyObject* {
    PyObject* a[1];
    sig_variables_get.bind(args, nargsf, kwnames, a);
    auto* o = bound_variables(self);
    const SharedBorrow<Reach::OwnerThread> borrow(o->borrow);
    return optional_float(o->value.table.get(str_view(a[0], "name")));
  });
}

PyObject* variables_contains(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return boundary([&]() -> PyObject* {
    PyObject* a[1];
    sig_variables_contains.bind(args, nargsf, kwnames, a);
    auto* o = bound_variables(self);
    const SharedBorrow<Reach::OwnerThread> borrow(o->borrow);
    return to_py(o->value.table.contains(str_view(a[0], "name"))).release();
  });
}

PyObject* variables_names(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return boundary([&]() -> PyObject* {
    sig_variables_names.bind(args, nargsf, kwnames, nullptr);
    auto* o = bound_variables(self);
    const SharedBorrow<Reach::OwnerThread> borrow(o->borrow);
    const std::vector<Name> names = o->value.table.names();
    Ref list = checked(PyList_New(static_cast<Py_ssize_t>(names.size())));
    for (std::size_t i = 0; i < names.size(); ++i) {
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), to_py(names[i]).release());
    }
    return list.release();
  });
}

PyObject* variables_remove(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return boundary([&]() -> PyObject* {
    PyObject* a[1];
    sig_variables_remove.bind(args, nargsf, kwnames, a);
    auto* o = bound_variables(self);
    const SharedBorrow<Reach::OwnerThread> borrow(o->borrow);
    return optional_float(o->value.table.remove(str_view(a[0], "name")));
  });
}

PyObject* variables_clear(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return boundary([&]() -> PyObject* {
    sig_variables_clear.bind(args, nargsf, kwnames, nullptr);
    auto* o = bound_variables(self);
    const SharedBorrow<Reach::OwnerThread> borrow(o->borrow);
    o->value.table.clear();
    return none().release();
  });
}

PyObject* variables_str(PyObject* self) {
  return boundary([&]() -> PyObject* {
    auto* o = bound_variables(self);
    const SharedBorrow<Reach::OwnerThread> borrow(o->borrow);
    const Variables& table = o->value.table;
    std::string text = "Variables({";
    bool first = true;
    for (Name name : table.names()) {
      if (!first) text += ", ";
      first = false;
      text += name.str();
      text += ": ";
      text += number_to_string(table.get(name).value_or(0.0));
    }
    text += "})";
    return to_py(text).release();
  });
}

PyMethodDef variables_methods[] = {
    TAVREL_METHOD("set", variables_set, "set($self, name, value)\n--\n\n"),
    TAVREL_METHOD("get", variables_get, "get($self, name)\n--\n\n"),
    TAVREL_METHOD("contains", variables_contains, "contains($self, name)\n--\n\n"),
    TAVREL_NOARGS("names", variables_names, "names($self)\n--\n\n"),
    TAVREL_METHOD("remove", variables_remove, "remove($self, name)\n--\n\n"),
    TAVREL_NOARGS("clear", variables_clear, "clear($self)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot variables_slots[] = {
    {Py_tp_doc, const_cast<char*>("Variables()\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(variables_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<VariablesValue, true>)},
    {Py_tp_str, reinterpret_cast<void*>(variables_str)},
    {Py_tp_repr, reinterpret_cast<void*>(variables_str)},
    {Py_tp_methods, variables_methods},
    {0, nullptr},
};

PyType_Spec variables_spec = {TAVREL_MODULE_PATH ".Variables", sizeof(Object<VariablesValue>), 0,
                              Py_TPFLAGS_DEFAULT | kImmutable, variables_slots};

PyTypeObject* variables_type() {
  static OnceType type;
  return type.get(variables_spec);
}

// ---------------------------------------------------------------------------------------------------------
// MonitorOutput

template <class Body>
PyObject* with_output(PyObject* self, Body&& body) {
  return boundary([&]() -> PyObject* {
    auto* o = object_of<OutputValue>(self);
    const SharedBorrow<> borrow(o->borrow);
    return std::visit([&](const auto& out) { return body(out).release(); }, o->value.inner);
  });
}

// For the argument-less methods: only the binding check, then the body.
#define TAVREL_OUTPUT_METHOD(fn, sig, body)                                                      \
  PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {   \
    return boundary([&]() -> PyObject* {                                                         \
      sig.bind(args, nargsf, kwnames, nullptr);                                                  \
      return with_output(self, [&](const auto& out) -> Ref { body });                           \
    });                                                                                          \
  }

constinit const Signature sig_to_dict("MonitorOutput.to_dict()", {}, 0);
constinit const Signature sig_has_verdicts("MonitorOutput.has_verdicts()", {}, 0);
constinit const Signature sig_total_raw_outputs("MonitorOutput.total_raw_outputs()", {}, 0);
constinit const Signature sig_is_pending("MonitorOutput.is_pending()", {}, 0);
constinit const Signature sig_has_outputs("MonitorOutput.has_outputs()", {}, 0);
constinit const Signature sig_total_outputs("MonitorOutput.total_outputs()", {}, 0);
constinit const Signature sig_is_empty("MonitorOutput.is_empty()", {}, 0);
constinit const Signature sig_verdicts("MonitorOutput.verdicts()", {}, 0);
constinit const Signature sig_finalize("MonitorOutput.finalize()", {}, 0);

template <class Y>
Ref output_to_dict(const MonitorOutput<Y>& out) {
  Ref dict = checked(PyDict_New());
  set_item(dict.get(), g_keys.input_signal, to_py(out.input_signal));
  set_item(dict.get(), g_keys.input_timestamp, to_py(out.input_timestamp));
  set_item(dict.get(), g_keys.input_value, to_py(out.input_value));
  Ref evaluations = checked(PyList_New(static_cast<Py_ssize_t>(out.evaluations.size())));
  for (std::size_t i = 0; i < out.evaluations.size(); ++i) {
    const SyncStepRef<Y> e = out.evaluations[i];
    Ref entry = checked(PyDict_New());
    set_item(entry.get(), g_keys.sync_step_signal, to_py(e.sync_step.signal));
    set_item(entry.get(), g_keys.sync_step_timestamp, to_py(e.sync_step.timestamp));
    set_item(entry.get(), g_keys.sync_step_value, to_py(e.sync_step.value));
    Ref outputs = checked(PyList_New(static_cast<Py_ssize_t>(e.outputs.size())));
    for (std::size_t j = 0; j < e.outputs.size(); ++j) {
      Ref o = checked(PyDict_New());
      set_item(o.get(), g_keys.timestamp, to_py(e.outputs[j].timestamp));
      set_item(o.get(), g_keys.value, to_py(e.outputs[j].value));
      PyList_SET_ITEM(outputs.get(), static_cast<Py_ssize_t>(j), o.release());
    }
    set_item(entry.get(), g_keys.outputs, std::move(outputs));
    PyList_SET_ITEM(evaluations.get(), static_cast<Py_ssize_t>(i), entry.release());
  }
  set_item(dict.get(), g_keys.evaluations, std::move(evaluations));
  return dict;
}

template <class Y>
Ref output_verdicts(const MonitorOutput<Y>& out) {
  const std::vector<Step<Y>> verdicts = out.verdicts();
  Ref list = checked(PyList_New(static_cast<Py_ssize_t>(verdicts.size())));
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    Ref t = to_py(verdicts[i].timestamp);
    Ref v = to_py(verdicts[i].value);
    Ref pair = checked(PyTuple_New(2));
    PyTuple_SET_ITEM(pair.get(), 0, t.release());
    PyTuple_SET_ITEM(pair.get(), 1, v.release());
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair.release());
  }
  return list;
}

template <class Y>
bool output_has_verdicts(const MonitorOutput<Y>& out) {
  return !out.evaluations.all_outputs().empty();
}

template <class Y>
std::size_t output_total(const MonitorOutput<Y>& out) {
  return out.evaluations.all_outputs().size();
}

Ref to_py_size(std::size_t n) { return checked(PyLong_FromSize_t(n)); }

TAVREL_OUTPUT_METHOD(output_to_dict_method, sig_to_dict, return output_to_dict(out);)
TAVREL_OUTPUT_METHOD(output_has_verdicts_method, sig_has_verdicts, return to_py(output_has_verdicts(out));)
TAVREL_OUTPUT_METHOD(output_total_raw_outputs_method, sig_total_raw_outputs, return to_py_size(output_total(out));)
TAVREL_OUTPUT_METHOD(output_is_pending_method, sig_is_pending, return to_py(out.evaluations.empty());)
TAVREL_OUTPUT_METHOD(output_has_outputs_method, sig_has_outputs, return to_py(output_has_verdicts(out));)
TAVREL_OUTPUT_METHOD(output_total_outputs_method, sig_total_outputs, return to_py_size(output_total(out));)
TAVREL_OUTPUT_METHOD(output_is_empty_method, sig_is_empty, return to_py(out.evaluations.empty());)
TAVREL_OUTPUT_METHOD(output_verdicts_method, sig_verdicts, return output_verdicts(out);)
TAVREL_OUTPUT_METHOD(output_finalize_method, sig_finalize, return output_verdicts(out);)

PyObject* output_input_signal(PyObject* self, void*) {
  return with_output(self, [](const auto& out) { return to_py(out.input_signal); });
}
PyObject* output_input_timestamp(PyObject* self, void*) {
  return with_output(self, [](const auto& out) { return to_py(out.input_timestamp); });
}
PyObject* output_input_value(PyObject* self, void*) {
  return with_output(self, [](const auto& out) { return to_py(out.input_value); });
}
PyObject* output_str(PyObject* self) {
  return with_output(self, [](const auto& out) { return to_py(out.to_string()); });
}
PyObject* output_repr(PyObject* self) {
  return with_output(self, [](const auto& out) { return to_py(out.to_debug_string()); });
}

PyMethodDef output_methods[] = {
    TAVREL_NOARGS("to_dict", output_to_dict_method, "to_dict($self)\n--\n\n"),
    TAVREL_NOARGS("has_verdicts", output_has_verdicts_method, "has_verdicts($self)\n--\n\n"),
    TAVREL_NOARGS("total_raw_outputs", output_total_raw_outputs_method, "total_raw_outputs($self)\n--\n\n"),
    TAVREL_NOARGS("is_pending", output_is_pending_method, "is_pending($self)\n--\n\n"),
    TAVREL_NOARGS("has_outputs", output_has_outputs_method,
                  "has_outputs($self)\n--\n\nDeprecated: use has_verdicts() instead."),
    TAVREL_NOARGS("total_outputs", output_total_outputs_method,
                  "total_outputs($self)\n--\n\nDeprecated: use total_raw_outputs() instead."),
    TAVREL_NOARGS("is_empty", output_is_empty_method, "is_empty($self)\n--\n\nDeprecated: use is_pending() instead."),
    TAVREL_NOARGS("verdicts", output_verdicts_method, "verdicts($self)\n--\n\n"),
    TAVREL_NOARGS("finalize", output_finalize_method, "finalize($self)\n--\n\nDeprecated: use verdicts() instead."),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef output_getset[] = {
    {"input_signal", output_input_signal, nullptr, nullptr, nullptr},
    {"input_timestamp", output_input_timestamp, nullptr, nullptr, nullptr},
    {"input_value", output_input_value, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot output_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<OutputValue, false>)},
    {Py_tp_str, reinterpret_cast<void*>(output_str)},
    {Py_tp_repr, reinterpret_cast<void*>(output_repr)},
    {Py_tp_methods, output_methods},
    {Py_tp_getset, output_getset},
    {0, nullptr},
};

PyType_Spec output_spec = {
    TAVREL_MODULE_PATH ".MonitorOutput", sizeof(Object<OutputValue>), 0,
    Py_TPFLAGS_DEFAULT | kImmutable | Py_TPFLAGS_DISALLOW_INSTANTIATION, output_slots};

PyTypeObject* output_type() {
  static OnceType type;
  return type.get(output_spec);
}

// Runs `call(monitor, result)` with a new MonitorOutput object's empty result of the monitor's value type,
// which the call fills in place, and returns that object. The object is made in `object`, where it stays
// when the call fails: it then holds what the call completed before its error.
template <class Call>
PyObject* call_into_new_output(DeepMonitor& inner, Ref& object, Call&& call) {
  inner.require_stack();
  return std::visit(
      [&](auto& monitor) {
        using Y = typename std::decay_t<decltype(monitor.root())>::Output;
        object = make_plain_object<OutputValue>(output_type(), std::in_place_type<MonitorOutput<Y>>);
        call(monitor, std::get<MonitorOutput<Y>>(object_of<OutputValue>(object.get())->value.inner));
        return object.release();
      },
      inner.get());
}

// Gives the pending exception of a failed update or update_batch the attribute partial_output: the result
// object of what the call completed before the error (evaluations of steps the synchroniser had queued, of
// the steps of a batch before the failing one), or None when the error came before the monitor saw a step.
void attach_partial_output(PyObject* partial) noexcept {
  SavedError pending;
  if (PyObject* e = pending.exception()) {
    if (PyObject_SetAttrString(e, "partial_output", partial ? partial : Py_None) < 0) PyErr_Clear();
  }
  pending.restore();
}

// ---------------------------------------------------------------------------------------------------------
// Monitor

constexpr const char* kMonitorDoc =
    "Monitor(formula, semantics=\"DelayedQuantitative\", algorithm=\"Incremental\", "
    "synchronization=\"ZeroOrderHold\", variables=None)\n--\n\n";

constinit const Signature sig_monitor_new("Monitor.__new__()",
                                {"formula", "semantics", "algorithm", "synchronization", "variables"}, 1);
constinit const Signature sig_update("Monitor.update()", {"signal", "value", "timestamp"}, 3);
constinit const Signature sig_get_signal_identifiers("Monitor.get_signal_identifiers()", {}, 0);
constinit const Signature sig_get_variables("Monitor.get_variables()", {}, 0);
constinit const Signature sig_get_specification("Monitor.get_specification()", {}, 0);
constinit const Signature sig_get_algorithm("Monitor.get_algorithm()", {}, 0);
constinit const Signature sig_get_semantics("Monitor.get_semantics()", {}, 0);
constinit const Signature sig_get_synchronization_strategy("Monitor.get_synchronization_strategy()", {}, 0);
constinit const Signature sig_get_temporal_depth("Monitor.get_temporal_depth()", {}, 0);
constinit const Signature sig_update_batch("Monitor.update_batch()", {"steps"}, 1);

// The accepted word equal to `text`, or null. Exact comparison: no case folding, no trimming.
const char* accepted(std::string_view text, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (text == w) return w;
  }
  return nullptr;
}

// Bytes that one node of the expanded tree takes at least in a built monitor, its specification text
// included: measured at about 530 for the incremental algorithm and 200 for the naive one.
constexpr std::uint64_t kMonitorBytesPerNode = 192;

// The builder's refusals, before a tree is made for a formula that cannot be built: one whose expanded
// tree would not fit in memory, found by sizing the shared nodes. The builder refuses some configurations
// and formulas nested too deeply before it looks at the rest; it says so in its own words, asked with a
// stand-in of the same depth (up to the limit and one).
template <class Y>
void refuse_oversized(const FormulaSize& size, Semantics semantics, Algorithm algorithm) {
  if (size.nodes <= memory_budget() / kMonitorBytesPerNode) return;
  FormulaPtr stand_in = FormulaDefinition::make(TrueF{});
  if (size.depth > MAX_FORMULA_NESTING_DEPTH) {
    for (std::size_t level = 1; level <= MAX_FORMULA_NESTING_DEPTH; ++level) {
      stand_in = FormulaDefinition::make(NotF{std::move(stand_in)});
    }
  }
  const BuildResult<Y> refused =
      StlMonitor<Y>::builder().formula(std::move(stand_in)).semantics(semantics).algorithm(algorithm).build();
  if (!refused.ok()) raise(PyExc_ValueError, refused.error);
  raise_too_large("the monitor's evaluator tree");
}

template <class Y>
DeepMonitor build_monitor(const FormulaExpr& formula, Semantics semantics, SynchronizationStrategy strategy,
                          Algorithm algorithm, const Variables& variables) {
  const FormulaSize size = formula_size(formula);
  refuse_oversized<Y>(size, semantics, algorithm);
  // A formula nested too deeply is refused by the builder before it makes a tree.
  const std::size_t stack_needed = stack_for_depth(size.depth);
  if (size.depth <= MAX_FORMULA_NESTING_DEPTH) require_stack(stack_needed);
  BuildResult<Y> result = StlMonitor<Y>::builder()
                              .formula(materialize(formula))
                              .semantics(semantics)
                              .synchronization_strategy(strategy)
                              .algorithm(algorithm)
                              .variables(variables)
                              .build();
  if (!result.ok()) raise(PyExc_ValueError, result.error);
  return DeepMonitor(std::move(*result.monitor), stack_needed);
}

PyObject* monitor_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return boundary([&]() -> PyObject* {
    PyObject* a[5];
    sig_monitor_new.bind(args, kwargs, a);
    const FormulaArg formula(a[0], "formula");
    const std::string_view semantics = a[1] ? str_view(a[1], "semantics") : "DelayedQuantitative";
    const std::string_view algorithm = a[2] ? str_view(a[2], "algorithm") : "Incremental";
    const std::string_view synchronization = a[3] ? str_view(a[3], "synchronization") : "ZeroOrderHold";
    Object<VariablesValue>* given = nullptr;
    if (a[4] && a[4] != Py_None) {
      if (!PyObject_TypeCheck(a[4], variables_type())) raise_not_instance(a[4], "Variables", "variables");
      given = bound_variables(a[4]);
    }
    std::optional<SharedBorrow<Reach::OwnerThread>> variables_borrow;
    if (given) variables_borrow.emplace(given->borrow);

    const char* algorithm_word = accepted(algorithm, {"Incremental", "Naive"});
    if (!algorithm_word) raise(PyExc_ValueError, "Invalid algorithm. Use 'Incremental' or 'Naive'");
    const Algorithm algorithm_value = algorithm_word[0] == 'N' ? Algorithm::Naive : Algorithm::Incremental;

    const char* synchronization_word = accepted(synchronization, {"None", "ZeroOrderHold", "Linear"});
    if (!synchronization_word) {
      raise(PyExc_ValueError, "Invalid synchronization. Use 'ZeroOrderHold', 'Linear', or 'None'");
    }
    const SynchronizationStrategy strategy = synchronization_word[0] == 'N'   ? SynchronizationStrategy::None
                                             : synchronization_word[0] == 'Z' ? SynchronizationStrategy::ZeroOrderHold
                                                                              : SynchronizationStrategy::Linear;

    Variables table = given ? given->value.table : Variables();

    const char* semantics_word =
        accepted(semantics, {"DelayedQualitative", "EagerQualitative", "DelayedQuantitative", "Rosi"});
    if (!semantics_word) {
      raise(PyExc_ValueError,
            "Invalid semantics. Use 'DelayedQualitative', 'EagerQualitative', 'DelayedQuantitative', or 'Rosi'");
    }
    const FormulaExpr& expr = *formula.expr();
    const std::string_view word = semantics_word;
    auto make = [&](auto inner) {
      return make_object(monitor_type(), MonitorValue{std::move(inner), semantics_word, algorithm_word,
                                                      synchronization_word, table, NameCache(), BatchScratch()})
          .release();
    };
    if (word == "DelayedQualitative") {
      return make(build_monitor<bool>(expr, Semantics::DelayedQualitative, strategy, algorithm_value, table));
    }
    if (word == "EagerQualitative") {
      return make(build_monitor<bool>(expr, Semantics::EagerQualitative, strategy, algorithm_value, table));
    }
    if (word == "DelayedQuantitative") {
      return make(build_monitor<double>(expr, Semantics::DelayedQuantitative, strategy, algorithm_value, table));
    }
    return make(build_monitor<RobustnessInterval>(expr, Semantics::RobustnessInterval, strategy, algorithm_value,
                                                  table));
  });
}

Object<MonitorValue>* bound_monitor(PyObject* self) {
  auto* o = object_of<MonitorValue>(self);
  o->thread.check(MonitorValue::kClassPath);
  return o;
}

// The per-sample path: no temporary Python objects, one name lookup in the cache, one result object.
PyObject* monitor_update(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  // The result object, made once the arguments are converted; after a failure it holds what the call
  // completed (steps queued by an earlier failure, evaluated before this one's).
  Ref partial;
  PyObject* out = boundary([&]() -> PyObject* {
    PyObject* a[3];
    sig_update.bind(args, nargsf, kwnames, a);
    auto* o = bound_monitor(self);
    // Taken before the conversions, which may run Python code (__float__) that calls back in.
    const ExclusiveBorrow<Reach::OwnerThread> borrow(o->borrow);
    const Name signal = o->value.names.lookup(a[0], "signal");
    const double value = to_f64(a[1], "value");
    const double timestamp = to_f64(a[2], "timestamp");
    const Step<double> step{signal, value, Duration::from_secs_f64(timestamp)};
    return call_into_new_output(o->value.inner, partial,
                                [&](auto& monitor, auto& result) { monitor.process_step(step, result); });
  });
  if (!out) attach_partial_output(partial.get());
  return out;
}

PyObject* monitor_update_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  // The result object, made once the whole dict has been read; after a failure it holds what the batch
  // completed.
  Ref partial;
  PyObject* out = boundary([&]() -> PyObject* {
    PyObject* a[1];
    sig_update_batch.bind(args, nargsf, kwnames, a);
    auto* o = bound_monitor(self);
    const ExclusiveBorrow<Reach::OwnerThread> borrow(o->borrow);
    PyObject* steps = a[0];
    if (!PyDict_Check(steps)) raise_not_instance(steps, "dict", "steps");
    // Everything is read and checked before the monitor sees a step, so a failure while reading leaves
    // it unchanged. Each entry is fetched inside the container's critical section and converted outside
    // it, since a conversion may run Python code. The steps are collected into one list, key after key in
    // the dict's order, in buffers the monitor keeps from call to call.
    BatchScratch& scratch = o->value.batch;
    const BatchScratch::Reset reset(scratch);
    // The keys as they were at the start, held so that none of their addresses can be reused: the dict
    // must yield exactly these, in this order. Comparing the size alone misses a key removed and
    // another added while a value was converted.
    {
      const CriticalSection section(steps);
      Py_ssize_t pos = 0;
      PyObject *k, *v;
      while (PyDict_Next(steps, &pos, &k, &v)) scratch.keys.push_back(Ref::borrowed(k));
    }
    const Py_ssize_t size_at_start = static_cast<Py_ssize_t>(scratch.keys.size());
    Py_ssize_t pos = 0;
    std::size_t seen = 0;
    while (true) {
      PyObject* key = nullptr;  // kept alive by scratch.keys
      Ref list;
      {
        const CriticalSection section(steps);
        if (PyDict_GET_SIZE(steps) != size_at_start) {
          raise(PyExc_RuntimeError, "dictionary changed size during iteration");
        }
        PyObject *k, *v;
        if (PyDict_Next(steps, &pos, &k, &v)) {
          if (seen == scratch.keys.size() || k != scratch.keys[seen].get()) {
            raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
          }
          key = k;
          list = Ref::borrowed(v);
        }
      }
      if (!key) break;
      ++seen;
      const Name name = o->value.names.lookup(key, nullptr);
      if (!PyList_Check(list.get())) raise_not_instance(list.get(), "list", nullptr);
      const std::size_t begin = scratch.steps.size();
      {
        // Sized for the list at once, growing geometrically over many keys.
        const CriticalSection section(list.get());
        const std::size_t needed = begin + static_cast<std::size_t>(PyList_GET_SIZE(list.get()));
        if (needed > scratch.steps.capacity()) scratch.steps.reserve(std::max(needed, 2 * scratch.steps.capacity()));
      }
      for (Py_ssize_t i = 0;; ++i) {
        Ref item;
        {
          const CriticalSection section(list.get());
          if (i < PyList_GET_SIZE(list.get())) item = Ref::borrowed(PyList_GET_ITEM(list.get(), i));
        }
        if (!item) break;
        if (!PyTuple_Check(item.get())) raise_not_instance(item.get(), "tuple", nullptr);
        if (PyTuple_GET_SIZE(item.get()) != 2) raise(PyExc_ValueError, "Each step must be a tuple of (value, timestamp)");
        const double value = to_f64(PyTuple_GET_ITEM(item.get(), 0));
        const double timestamp = to_f64(PyTuple_GET_ITEM(item.get(), 1));
        scratch.steps.push_back(Step<double>{name, value, Duration::from_secs_f64(timestamp)});
      }
      if (scratch.steps.size() != begin) scratch.runs.push_back({name, begin, scratch.steps.size()});
    }
    // Entries moved within the dict can also make it yield fewer keys than it holds.
    if (seen != scratch.keys.size()) raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
    if (scratch.steps.empty()) raise(PyExc_ValueError, "update_batch requires at least one step");
    // Keys of equal text (a str subclass with a hash of its own) are one signal: their steps are
    // gathered in the dict's order, none is dropped.
    scratch.group_repeated_names();
    // A step that fails abandons the batch, but the verdicts of the steps before it are not lost: they
    // reach the caller on the exception (partial_output).
    return call_into_new_output(o->value.inner, partial, [&](auto& monitor, auto& result) {
      monitor.update_batch(std::span<const Step<double>>(scratch.steps), result);
    });
  });
  if (!out) attach_partial_output(partial.get());
  return out;
}

// The argument-less members: binding, thread, borrow, body.
template <bool Exclusive, class Body>
PyObject* monitor_call(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                       PyObject* kwnames, Body&& body) {
  return boundary([&]() -> PyObject* {
    sig.bind(args, nargsf, kwnames, nullptr);
    auto* o = bound_monitor(self);
    if constexpr (Exclusive) {
      const ExclusiveBorrow<Reach::OwnerThread> borrow(o->borrow);
      return body(o->value).release();
    } else {
      const SharedBorrow<Reach::OwnerThread> borrow(o->borrow);
      return body(o->value).release();
    }
  });
}

PyObject* monitor_get_signal_identifiers(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return monitor_call<true>(sig_get_signal_identifiers, self, args, n, kw, [](MonitorValue& m) {
    m.inner.require_stack();
    const SignalSet names = std::visit([](auto& monitor) { return monitor.get_signal_identifiers(); }, m.inner.get());
    Ref set = checked(PySet_New(nullptr));
    for (Name name : names) check_status(PySet_Add(set.get(), to_py(name).get()));
    return set;
  });
}

PyObject* monitor_get_variables(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return monitor_call<false>(sig_get_variables, self, args, n, kw, [](MonitorValue& m) {
    return make_object(variables_type(), VariablesValue{m.variables});
  });
}

PyObject* monitor_get_specification(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return monitor_call<false>(sig_get_specification, self, args, n, kw, [](MonitorValue& m) {
    return to_py(std::visit([](auto& monitor) { return monitor.get_specification(); }, m.inner.get()));
  });
}

PyObject* monitor_get_algorithm(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return monitor_call<false>(sig_get_algorithm, self, args, n, kw,
                             [](MonitorValue& m) { return checked(PyUnicode_FromString(m.algorithm)); });
}

PyObject* monitor_get_semantics(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return monitor_call<false>(sig_get_semantics, self, args, n, kw,
                             [](MonitorValue& m) { return checked(PyUnicode_FromString(m.semantics)); });
}

PyObject* monitor_get_synchronization_strategy(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return monitor_call<false>(sig_get_synchronization_strategy, self, args, n, kw,
                             [](MonitorValue& m) { return checked(PyUnicode_FromString(m.synchronization)); });
}

PyObject* monitor_get_temporal_depth(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return monitor_call<false>(sig_get_temporal_depth, self, args, n, kw, [](MonitorValue& m) {
    m.inner.require_stack();
    return to_py(std::visit([](auto& monitor) { return monitor.get_temporal_depth(); }, m.inner.get()));
  });
}

PyObject* monitor_str(PyObject* self) {
  return boundary([&]() -> PyObject* {
    auto* o = bound_monitor(self);
    const SharedBorrow<Reach::OwnerThread> borrow(o->borrow);
    o->value.inner.require_stack();
    return to_py(std::visit([](auto& monitor) { return monitor.to_string(); }, o->value.inner.get())).release();
  });
}

PyObject* monitor_repr(PyObject* self) {
  return boundary([&]() -> PyObject* {
    auto* o = bound_monitor(self);
    const SharedBorrow<Reach::OwnerThread> borrow(o->borrow);
    const MonitorValue& m = o->value;
    return to_py(std::string("Monitor(semantics='") + m.semantics + "', algorithm='" + m.algorithm +
                 "', synchronization='" + m.synchronization + "')")
        .release();
  });
}

PyMethodDef monitor_methods[] = {
    TAVREL_METHOD("update", monitor_update, "update($self, signal, value, timestamp)\n--\n\n"),
    TAVREL_NOARGS("get_signal_identifiers", monitor_get_signal_identifiers, "get_signal_identifiers($self)\n--\n\n"),
    TAVREL_NOARGS("get_variables", monitor_get_variables, "get_variables($self)\n--\n\n"),
    TAVREL_NOARGS("get_specification", monitor_get_specification, "get_specification($self)\n--\n\n"),
    TAVREL_NOARGS("get_algorithm", monitor_get_algorithm, "get_algorithm($self)\n--\n\n"),
    TAVREL_NOARGS("get_semantics", monitor_get_semantics, "get_semantics($self)\n--\n\n"),
    TAVREL_NOARGS("get_synchronization_strategy", monitor_get_synchronization_strategy,
                  "get_synchronization_strategy($self)\n--\n\n"),
    TAVREL_NOARGS("get_temporal_depth", monitor_get_temporal_depth, "get_temporal_depth($self)\n--\n\n"),
    TAVREL_METHOD("update_batch", monitor_update_batch, "update_batch($self, steps)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot monitor_slots[] = {
    {Py_tp_doc, const_cast<char*>(kMonitorDoc)},
    {Py_tp_new, reinterpret_cast<void*>(monitor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<MonitorValue, true>)},
    {Py_tp_str, reinterpret_cast<void*>(monitor_str)},
    {Py_tp_repr, reinterpret_cast<void*>(monitor_repr)},
    {Py_tp_methods, monitor_methods},
    {0, nullptr},
};

PyType_Spec monitor_spec = {TAVREL_MODULE_PATH ".Monitor", sizeof(Object<MonitorValue>), 0,
                            Py_TPFLAGS_DEFAULT | kImmutable, monitor_slots};

PyTypeObject* monitor_type() {
  static OnceType type;
  return type.get(monitor_spec);
}

// ---------------------------------------------------------------------------------------------------------
// Module

// The module documentation (1402 characters).
constexpr const char kModuleDoc[] =
    "Tavrel: an online Signal Temporal Logic (STL) monitoring library.\n"
    "\n"
    "The library monitors STL formulas online, sample by sample, under several semantics:\n"
    "- DelayedQualitative / EagerQualitative: true/false evaluation\n"
    "- DelayedQuantitative: robustness as a single float\n"
    "- Rosi: robustness as an interval (min, max)\n"
    "\n"
    "Example with parse_formula (recommended):\n"
    "-----------------------------------------\n"
    ">>> import tavrel_python\n"
    ">>> # The text uses the same formula syntax as the core library's formula notation\n"
    ">>> formula = tavrel_python.parse_formula(\"G[0, 5](x > 0.5)\")\n"
    ">>> # Create a monitor reporting robustness\n"
    ">>> monitor = tavrel_python.Monitor(formula, semantics='DelayedQuantitative')\n"
    ">>> # Feed one sample: signal 'x' has value 1.0 at time 0.0\n"
    ">>> output = monitor.update('x', 1.0, 0.0)\n"
    ">>> # Print the verdicts of this call\n"
    ">>> print(output)\n"
    ">>> # The same result as a nested dictionary\n"
    ">>> print(output.to_dict())\n"
    "\n"
    "Example with the Formula builder methods:\n"
    "-----------------------------------------\n"
    ">>> import tavrel_python\n"
    ">>> # always over [0,5] of x > 0.5\n"
    ">>> formula = tavrel_python.Formula.always(0, 5, tavrel_python.Formula.gt('x', 0.5))\n"
    ">>> monitor = tavrel_python.Monitor(formula, semantics='DelayedQuantitative')\n"
    ">>> output = monitor.update('x', 1.0, 0.0)\n"
    ">>> # str and repr give the formatted text forms\n"
    ">>> print(str(output))   # display format\n"
    ">>> print(repr(output))  # debug format";

// The type objects and the internal-error class are shared by every module object of the process;
// handing them to a subinterpreter would mix objects of two interpreters, so only the main interpreter
// may load the module. (Claiming whichever interpreter came first would lock the main interpreter out
// for good once a subinterpreter had imported the module.)
void require_main_interpreter() {
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    raise(PyExc_ImportError, "tavrel_python can only be imported into the main interpreter, not a subinterpreter");
  }
}

// Appends `name` to the module's __all__ (creating the list on first use), then sets the attribute.
void add_attribute(PyObject* module, const char* name, Ref value) {
  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError{};
    PyErr_Clear();
    all = checked(PyList_New(0));
    check_status(PyObject_SetAttrString(module, "__all__", all.get()));
  } else if (!PyList_Check(all.get())) {
    raise_not_instance(all.get(), "list", nullptr);
  }
  Ref key = checked(PyUnicode_FromString(name));
  if (PyList_Append(all.get(), key.get()) < 0) {
    PyErr_Clear();
    throw InternalError("could not append __name__ to __all__");
  }
  check_status(PyObject_SetAttr(module, key.get(), value.get()));
}

Ref type_ref(PyTypeObject* type) { return Ref::borrowed(reinterpret_cast<PyObject*>(type)); }

int exec_module(PyObject* module) {
  return boundary([&]() -> int {
    if (!PyModule_Check(module)) raise_not_instance(module, "module", nullptr);
    require_main_interpreter();
    // Fetched here on the importing thread, like the type objects below are made, so that no later call
    // waits for another thread: a thread blocked while attached could stall a free-threaded interpreter.
    load_internal_error_type();
    intern_dict_keys();

    add_attribute(module, "__version__", checked(PyUnicode_FromString("0.1.0")));
    add_attribute(module, "__doc__", checked(PyUnicode_FromString(kModuleDoc)));

    Ref module_name = checked(PyModule_GetNameObject(module));
    Ref function = checked(PyCFunction_NewEx(&parse_formula_def, module, module_name.get()));
    Ref function_name = checked(PyObject_GetAttrString(function.get(), "__name__"));
    const std::string_view name = str_view(function_name.get());
    add_attribute(module, std::string(name).c_str(), std::move(function));

    add_attribute(module, "Formula", type_ref(formula_type()));
    add_attribute(module, "Variables", type_ref(variables_type()));
    add_attribute(module, "MonitorOutput", type_ref(output_type()));
    add_attribute(module, "Monitor", type_ref(monitor_type()));
    return 0;
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
#ifdef Py_mod_multiple_interpreters
    // Isolated subinterpreters are then refused by the interpreter itself, the others by the exec step.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "tavrel_python",  // m_name
    nullptr,          // m_doc: the execution step sets __doc__
    0,                // m_size: no per-module state
    nullptr,          // m_methods: parse_formula is added by the execution step, in its place
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace tavrel::py

PyMODINIT_FUNC PyInit_tavrel_python() { return PyModuleDef_Init(&tavrel::py::module_def); }
