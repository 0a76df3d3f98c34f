#include "binding.hpp"

#include <pthread.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavrel::py {

// ---------------------------------------------------------------------------------------------------------
// Errors

void raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw PythonError{};
}

void raise(PyObject* type, const std::string& message) {
  // Messages may quote user text; decode leniently so that reporting an error cannot fail in turn.
  Ref text(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(type, text.get());
  throw PythonError{};
}

namespace {
std::atomic<PyObject*> g_internal_error{nullptr};
}  // namespace

void load_internal_error_type() {
  if (g_internal_error.load(std::memory_order_acquire)) return;
  Ref module = checked(PyImport_ImportModule("tavrel_python._errors"));
  Ref type = checked(PyObject_GetAttrString(module.get(), "InternalError"));
  if (!PyExceptionClass_Check(type.get()) ||
      !PyObject_IsSubclass(type.get(), PyExc_BaseException)) {
    raise(PyExc_ImportError, "tavrel_python._errors.InternalError is not an exception class");
  }
  PyObject* expected = nullptr;
  // Kept for the life of the process; an importer that lost a race keeps the winner's class.
  if (g_internal_error.compare_exchange_strong(expected, type.get(), std::memory_order_acq_rel)) type.release();
}

PyObject* internal_error_type() noexcept { return g_internal_error.load(std::memory_order_acquire); }

void set_internal_error(const char* message) noexcept {
  PyObject* type = internal_error_type();
  Ref text(PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace"));
  if (text) PyErr_SetObject(type ? type : PyExc_SystemError, text.get());
}

void prepare_forced_unwind() noexcept {
#if defined(__SANITIZE_ADDRESS__)
  // The frames a forced unwind passed through without running their epilogues (it comes from the C
  // library, which does not tell the sanitizer) leave the redzones of their locals poisoned below this
  // frame; the sanitizer's own bookkeeping for the rethrow would then trip over them.
  constexpr std::size_t kBelow = 64 * 1024;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(here - kBelow), kBelow);
#endif
}

void set_memory_error() noexcept { PyErr_SetString(PyExc_MemoryError, "out of memory"); }

void name_memory_error() noexcept {
  if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return;
  SavedError pending;
  PyObject* e = pending.exception();
  // Only the interpreter's own MemoryError, and without a message: a subclass or a message of a caller's
  // own (raised by __float__, say) stays as it is. The text goes into the same object, which keeps its
  // traceback.
  if (e && Py_TYPE(e) == reinterpret_cast<PyTypeObject*>(PyExc_MemoryError)) {
    Ref args(PyObject_GetAttrString(e, "args"));
    if (args && PyTuple_Check(args.get()) && PyTuple_GET_SIZE(args.get()) == 0) {
      Ref text(Py_BuildValue("(s)", "out of memory"));
      if (!text || PyObject_SetAttrString(e, "args", text.get()) < 0) PyErr_Clear();
    } else if (!args) {
      PyErr_Clear();
    }
  }
  pending.restore();
}

// ---------------------------------------------------------------------------------------------------------
// Borrow flags

void BorrowFlag::conflict(bool exclusive_wanted) {
  raise(PyExc_RuntimeError, exclusive_wanted ? "Already borrowed" : "Already mutably borrowed");
}

void BorrowFlag::acquire_shared() {
  std::intptr_t current = state_.load(std::memory_order_relaxed);
  do {
    if (current < 0) conflict(false);
  } while (!state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed));
}

void BorrowFlag::acquire_exclusive() {
  std::intptr_t expected = 0;
  if (!state_.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed)) {
    conflict(true);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Thread binding

std::uint64_t new_thread_token() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

void ThreadBinding::fail(const char* class_path) const {
  throw InternalError(std::string(class_path) + " is unsendable, but sent to another thread (created on thread " +
                      std::to_string(owner_) + ", called from thread " + std::to_string(this_thread_token()) +
                      ")");
}

void ThreadBinding::report_foreign_drop(const char* class_path) noexcept {
  SavedError pending;
  PyErr_Format(PyExc_RuntimeError, "%s is unsendable, but is being dropped on another thread", class_path);
  PyErr_WriteUnraisable(nullptr);
  pending.restore();
}

// ---------------------------------------------------------------------------------------------------------
// C stack

namespace {

// 1 when the lowest usable address of the stack cannot be known.
constexpr std::uintptr_t kUnknownLow = 1;

// The lowest usable address of the calling thread's stack under the limits as they are now. For the main
// thread the C library reads the current stack limit and the process's mappings on every call.
std::uintptr_t find_stack_low() noexcept {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return kUnknownLow;
  void* addr = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  const bool known = pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr;
  pthread_attr_getguardsize(&attr, &guard);
  pthread_attr_destroy(&attr);
  // Whether the reported stack includes the guard pages differs between C library versions; leaving
  // them out in any case errs on the safe side.
  return known ? reinterpret_cast<std::uintptr_t>(addr) + guard : kUnknownLow;
}

// What is known of the calling thread's stack. Other threads run on a stack of fixed size, allocated when
// they started: its bounds never change. The main thread's stack is a mapping that the kernel extends on
// demand up to RLIMIT_STACK, which the process (or another one) may lower at any time, so a bound read
// once could let a later call run past the new limit. What cannot change is the part already mapped: the
// mapping never shrinks. So for the main thread the bound is the lowest address known to be mapped, and
// is moved down only after reading the limit again and touching the pages in between.
enum class StackKind : unsigned char { Unread, Fixed, Growing, Unknown };
thread_local StackKind t_stack_kind = StackKind::Unread;
thread_local std::uintptr_t t_stack_low = 0;  // Fixed: lowest usable address; Growing: lowest mapped one

std::uintptr_t frame_address() noexcept { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

[[gnu::noinline]] void read_stack_kind() noexcept {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  if (getpid() == gettid()) {
    t_stack_kind = StackKind::Growing;
    // This frame's page is mapped.
    t_stack_low = frame_address() & ~(page - 1);
    return;
  }
  t_stack_low = find_stack_low();
  t_stack_kind = t_stack_low == kUnknownLow ? StackKind::Unknown : StackKind::Fixed;
}

StackKind stack_kind() noexcept {
  if (t_stack_kind == StackKind::Unread) read_stack_kind();
  return t_stack_kind;
}

// Writes to every page from just below this frame down to `target` at least, which maps them for good.
[[gnu::noinline]] void touch_stack_down_to(std::uintptr_t target) noexcept {
  const std::uintptr_t here = frame_address();
  if (here <= target) return;
  const std::size_t size = here - target;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  auto* block = static_cast<volatile char*>(__builtin_alloca(size));
  // From the top down, so that each page touched lies next to the part already mapped.
  for (std::size_t i = size; i > 0;) {
    i = i > page ? i - page : 0;
    block[i] = 0;
  }
}

// The main thread's slow path: `target` lies below the part of the stack known to be mapped.
[[gnu::noinline]] bool grow_main_stack(std::uintptr_t target) noexcept {
  const std::uintptr_t low = find_stack_low();
  if (low == kUnknownLow) return true;
  if (target < low) return false;
  touch_stack_down_to(target);
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  t_stack_low = std::min(t_stack_low, target & ~(page - 1));
  return true;
}

}  // namespace

bool stack_allows(std::size_t needed) noexcept {
  const std::uintptr_t here = frame_address();
  const StackKind kind = stack_kind();
  if (kind == StackKind::Unknown) return true;
  if (here < needed) return false;
  const std::uintptr_t target = here - needed;
  if (target >= t_stack_low) return true;
  return kind == StackKind::Growing && grow_main_stack(target);
}

std::size_t stack_left() noexcept {
  const std::uintptr_t here = frame_address();
  const StackKind kind = stack_kind();
  if (kind == StackKind::Unknown) return SIZE_MAX;
  const std::uintptr_t low = kind == StackKind::Growing ? find_stack_low() : t_stack_low;
  if (low == kUnknownLow) return SIZE_MAX;
  return here > low ? here - low : 0;
}

void raise_stack_exhausted(std::size_t needed) {
  const std::size_t left = stack_left();
  PyErr_Format(PyExc_RecursionError,
               "the formula is nested too deeply for this thread's stack: it needs %zu KiB, %zu KiB are left",
               (needed + 1023) / 1024, left == SIZE_MAX ? left : left / 1024);
  throw PythonError{};
}

void require_stack(std::size_t needed) {
  if (!stack_allows(needed)) raise_stack_exhausted(needed);
}

bool run_on_large_stack(std::size_t stack_bytes, void (*work)(void*), void* arg) noexcept {
  struct Job {
    void (*work)(void*);
    void* arg;
  } job{work, arg};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  const bool started =
      pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
      pthread_create(
          &thread, &attr,
          [](void* p) -> void* {
            const Job* j = static_cast<const Job*>(p);
            j->work(j->arg);
            return nullptr;
          },
          &job) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}

// ---------------------------------------------------------------------------------------------------------
// Argument binding

PyObject* Signature::interned(int i) const noexcept {
  PyObject* name = interned_[i].load(std::memory_order_acquire);
  if (name) return name;
  name = PyUnicode_InternFromString(names_[i]);
  if (!name) {
    PyErr_Clear();  // the comparison by text still works
    return nullptr;
  }
  PyObject* expected = nullptr;
  if (!interned_[i].compare_exchange_strong(expected, name, std::memory_order_acq_rel)) {
    Py_DECREF(name);
    return expected;
  }
  return name;
}

int Signature::find_keyword(PyObject* keyword) const {
  for (int i = 0; i < count_; ++i) {
    if (interned(i) == keyword) return i;
  }
  if (!PyUnicode_Check(keyword)) return -1;
  for (int i = 0; i < count_; ++i) {
    if (PyUnicode_CompareWithASCIIString(keyword, names_[i]) == 0) return i;
  }
  return -1;
}

void Signature::bind_general(PyObject* const* args, Py_ssize_t nargs, PyObject* const* kwnames,
                             PyObject* const* kwvalues, Py_ssize_t nkw, PyObject** out) const {
  if (nargs > count_) {
    const char* verb = nargs == 1 ? "was" : "were";
    if (required_ == count_) {
      PyErr_Format(PyExc_TypeError, "%s takes %d positional arguments but %zd %s given", function_, count_, nargs,
                   verb);
    } else {
      PyErr_Format(PyExc_TypeError, "%s takes from %d to %d positional arguments but %zd %s given", function_,
                   required_, count_, nargs, verb);
    }
    throw PythonError{};
  }
  for (int i = 0; i < count_; ++i) out[i] = i < nargs ? args[i] : nullptr;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    const int i = find_keyword(kwnames[k]);
    if (i < 0) {
      PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", function_, kwnames[k]);
      throw PythonError{};
    }
    if (out[i]) {
      PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", function_, names_[i]);
      throw PythonError{};
    }
    out[i] = kwvalues[k];
  }
  int missing[kMaxParams];
  int n_missing = 0;
  for (int i = 0; i < required_; ++i) {
    if (!out[i]) missing[n_missing++] = i;
  }
  if (n_missing == 0) return;
  // 'a'; 'a' and 'b'; 'a', 'b', and 'c'
  std::string list;
  for (int j = 0; j < n_missing; ++j) {
    if (j > 0) {
      if (n_missing > 2) list += ",";
      list += j == n_missing - 1 ? " and " : " ";
    }
    list += "'";
    list += names_[missing[j]];
    list += "'";
  }
  raise(PyExc_TypeError, std::string(function_) + " missing " + std::to_string(n_missing) +
                             " required positional argument" + (n_missing == 1 ? "" : "s") + ": " + list);
}

void Signature::bind(PyObject* args, PyObject* kwargs, PyObject** out) const {
  const Py_ssize_t nargs = args ? PyTuple_GET_SIZE(args) : 0;
  PyObject* const* positional = nargs ? &PyTuple_GET_ITEM(args, 0) : nullptr;
  std::vector<PyObject*> names, values;
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      names.push_back(key);
      values.push_back(value);
    }
  }
  bind_general(positional, nargs, names.data(), values.data(), static_cast<Py_ssize_t>(names.size()), out);
}

// ---------------------------------------------------------------------------------------------------------
// Conversions

const char* type_name(PyObject* o) noexcept {
  const char* full = Py_TYPE(o)->tp_name;
  const char* dot = std::strrchr(full, '.');
  return dot ? dot + 1 : full;
}

void raise_not_instance(PyObject* o, const char* expected, const char* param) {
  std::string message = param ? std::string("argument '") + param + "': " : std::string();
  if (o == Py_None) {
    message += std::string("'None' is not an instance of '") + expected + "'";
  } else {
    message += std::string("'") + type_name(o) + "' object is not an instance of '" + expected + "'";
  }
  raise(PyExc_TypeError, message);
}

void raise_float_error(const char* param) {
  // Only the conversion's TypeError names the parameter; any other error (OverflowError, an exception
  // raised by __float__, a borrow conflict) goes on unchanged.
  if (!param || !PyErr_ExceptionMatches(PyExc_TypeError)) throw PythonError{};
  SavedError original;
  Ref text(original.exception() ? PyObject_Str(original.exception()) : nullptr);
  if (!text) {
    // The error cannot even be put into words (its __str__ fails): the caller gets the original one,
    // not the failure of describing it.
    PyErr_Clear();
    original.restore();
    throw PythonError{};
  }
  Ref wrapped(PyUnicode_FromFormat("argument '%s': %U", param, text.get()));
  if (!wrapped) {
    PyErr_Clear();
    original.restore();
    throw PythonError{};
  }
  PyErr_SetObject(PyExc_TypeError, wrapped.get());
  // Chain the original error as the cause, as the interpreter's own argument conversion does.
  SavedError replacement;
  if (replacement.exception()) PyException_SetCause(replacement.exception(), original.take().release());
  replacement.restore();
  throw PythonError{};
}

}  // namespace tavrel::py
