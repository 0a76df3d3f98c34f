// The binding layer between the CPython C API and tavrel: owning references, the exception boundary,
// argument binding and conversion with the interpreter's texts, borrow flags, thread binding and the
// per-object critical section. Everything that touches the interpreter's calling conventions lives here,
// so that the module unit (lib.cpp) reads as the classes it defines.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <tavrel/core.hpp>

namespace tavrel::py {

// ---------------------------------------------------------------------------------------------------------
// Owning references

// Owns one strong reference and releases it on destruction, so that no path that throws can leak or
// release twice.
class Ref {
 public:
  Ref() noexcept = default;
  // Takes over a new reference (may be null).
  explicit Ref(PyObject* owned) noexcept : p_(owned) {}
  static Ref borrowed(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(p_);
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  // Hands the reference to the caller (the interpreter, usually).
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// ---------------------------------------------------------------------------------------------------------
// Errors and the exception boundary

// Thrown after a Python exception has been set; the boundary only returns the failure to the interpreter.
struct PythonError {};

// A new reference from a C API call, or PythonError when the call failed (and set the exception).
inline Ref checked(PyObject* p) {
  if (!p) throw PythonError{};
  return Ref(p);
}
inline void check_status(int status) {
  if (status < 0) throw PythonError{};
}

[[noreturn]] void raise(PyObject* type, const char* message);
[[noreturn]] void raise(PyObject* type, const std::string& message);

// The exception class that carries tavrel's internal errors into Python: tavrel_python.InternalError,
// defined by the package in Python so that it can be named, documented and pickled. It derives from
// BaseException, not Exception, so that a handler for ordinary errors does not swallow a broken invariant.
// load_internal_error_type imports it (once per process, at the first module execution); until then
// internal errors are raised as SystemError.
void load_internal_error_type();
PyObject* internal_error_type() noexcept;
void set_internal_error(const char* message) noexcept;

// MemoryError "out of memory": the text the interpreter's own MemoryError lacks.
void set_memory_error() noexcept;
// Gives a pending MemoryError without a message (the interpreter's own) the text of set_memory_error.
void name_memory_error() noexcept;

// Readies a forced unwind (below) to go on from a catch clause.
void prepare_forced_unwind() noexcept;

// Runs one entry point's body and turns every C++ exception into the matching Python exception. Nothing
// thrown in `body` crosses into the interpreter, except a forced unwind: a thread that the interpreter
// ends at shutdown (a daemon thread waking up inside Python code that `body` called) unwinds without a
// thread state, so the unwind must go on untouched; swallowing it would call the C API without a thread
// state, and the C library aborts the process when a forced unwind is not rethrown. (Not noexcept for
// the same reason: the unwind has to pass through.)
template <class Body>
auto boundary(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const PythonError&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    name_memory_error();
  } catch (const InternalError& e) {
    set_internal_error(e.what());
  } catch (const std::bad_alloc&) {
    set_memory_error();
  } catch (const std::exception& e) {
    set_internal_error(e.what());
  } catch (...) {
    // The forced unwind is no C++ exception object, so it has no exception_ptr. (Caught by its type,
    // abi::__forced_unwind, it would bind a reference to no object.)
    if (!std::current_exception()) {
      prepare_forced_unwind();
      throw;
    }
    set_internal_error("unknown C++ exception");
  }
  if constexpr (std::is_pointer_v<decltype(body())>) {
    return nullptr;
  } else {
    return -1;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Borrow flags

// 0 free, > 0 that many shared borrows, -1 borrowed exclusively. Changed atomically because the
// free-threaded interpreter may reach a plain-value object from several threads at once.
class BorrowFlag {
 public:
  void acquire_shared();
  void release_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }
  void acquire_exclusive();
  void release_exclusive() noexcept { state_.store(0, std::memory_order_release); }

  // The same for objects bound to one thread. Every member of such an object checks the thread before
  // it touches the flag, so only that thread ever changes it, and a plain atomic load and store do what
  // a compare-and-swap does elsewhere, without its cost on the per-sample path.
  void acquire_shared_on_owner() {
    const std::intptr_t current = state_.load(std::memory_order_relaxed);
    if (current < 0) conflict(false);
    state_.store(current + 1, std::memory_order_relaxed);
  }
  void release_shared_on_owner() noexcept {
    state_.store(state_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  }
  void acquire_exclusive_on_owner() {
    if (state_.load(std::memory_order_relaxed) != 0) conflict(true);
    state_.store(-1, std::memory_order_relaxed);
  }
  void release_exclusive_on_owner() noexcept { state_.store(0, std::memory_order_relaxed); }

 private:
  // RuntimeError "Already borrowed" (an exclusive borrow was wanted) or "Already mutably borrowed".
  [[noreturn]] static void conflict(bool exclusive_wanted);
  std::atomic<std::intptr_t> state_{0};
};

// Which threads may reach an object's flag: any (plain values) or only its creating thread.
enum class Reach { AnyThread, OwnerThread };

template <Reach R = Reach::AnyThread>
class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& flag) : flag_(flag) {
    if constexpr (R == Reach::OwnerThread) flag_.acquire_shared_on_owner();
    else flag_.acquire_shared();
  }
  ~SharedBorrow() {
    if constexpr (R == Reach::OwnerThread) flag_.release_shared_on_owner();
    else flag_.release_shared();
  }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;

 private:
  BorrowFlag& flag_;
};

template <Reach R = Reach::AnyThread>
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowFlag& flag) : flag_(flag) {
    if constexpr (R == Reach::OwnerThread) flag_.acquire_exclusive_on_owner();
    else flag_.acquire_exclusive();
  }
  ~ExclusiveBorrow() {
    if constexpr (R == Reach::OwnerThread) flag_.release_exclusive_on_owner();
    else flag_.release_exclusive();
  }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

 private:
  BorrowFlag& flag_;
};

// ---------------------------------------------------------------------------------------------------------
// Thread binding

// A number for the calling thread that no other thread of the process ever gets. The OS thread id will
// not do: it is handed to a new thread as soon as the old one has finished, which would let a later
// thread pass for the creator of a thread-bound object.
std::uint64_t new_thread_token() noexcept;
inline thread_local std::uint64_t t_thread_token = 0;
inline std::uint64_t this_thread_token() noexcept {
  if (t_thread_token == 0) t_thread_token = new_thread_token();
  return t_thread_token;
}

// The creating thread of an object whose value must stay on one thread.
class ThreadBinding {
 public:
  ThreadBinding() noexcept : owner_(this_thread_token()) {}
  // For objects of classes that are not thread-bound: no thread is ever compared.
  struct Unbound {};
  static constexpr Unbound unbound{};
  explicit constexpr ThreadBinding(Unbound) noexcept : owner_(0) {}
  bool on_owner_thread() const noexcept { return this_thread_token() == owner_; }
  // Throws the internal error naming `class_path` when called from another thread.
  void check(const char* class_path) const {
    if (!on_owner_thread()) fail(class_path);
  }
  // For tp_dealloc on a foreign thread: reports through the unraisable hook instead of raising.
  static void report_foreign_drop(const char* class_path) noexcept;

 private:
  [[noreturn]] void fail(const char* class_path) const;
  std::uint64_t owner_;
};

// ---------------------------------------------------------------------------------------------------------
// C stack

// Evaluator trees recurse once per nesting level, so a deep tree does not fit on a small thread stack
// (threads of some C libraries get 128 KiB, and Python accepts 32 KiB). Every call into a tree first
// compares what the tree may need with what is left on the calling thread's stack.

// Whether `needed` bytes of stack below the caller's frame are there for it; true when the thread's stack
// cannot be determined. The main thread's stack grows on demand up to a limit that the process may lower
// at any time (RLIMIT_STACK), so there the bytes are committed before this says yes: pages the stack
// mapping already holds stay usable whatever the limit becomes.
bool stack_allows(std::size_t needed) noexcept;

// Bytes of stack the calling thread may still use below the caller's frame, under the limits as they are
// now; SIZE_MAX when the thread's stack cannot be determined. For sizing work before it starts: what it
// then uses must be checked with stack_allows or require_stack.
std::size_t stack_left() noexcept;

// Raises RecursionError unless stack_allows(needed).
void require_stack(std::size_t needed);
// Raises RecursionError for work that needs `needed` bytes of stack.
[[noreturn]] void raise_stack_exhausted(std::size_t needed);

// Runs `work(arg)` on a new thread with a stack of `stack_bytes` and waits for it; false when no such
// thread could be started. For work that cannot fail and must happen although the calling thread's stack
// is too small for it (tearing a deep tree down).
bool run_on_large_stack(std::size_t stack_bytes, void (*work)(void*), void* arg) noexcept;

// ---------------------------------------------------------------------------------------------------------
// The current exception, taken out and put back, so that reporting or converting an error cannot lose it.

class SavedError {
 public:
#if PY_VERSION_HEX >= 0x030C0000
  SavedError() noexcept : exception_(PyErr_GetRaisedException()) {}
  // Makes the saved exception current again (clears it when none was set).
  void restore() noexcept { PyErr_SetRaisedException(exception_.release()); }
#else
  SavedError() noexcept {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value && traceback) PyException_SetTraceback(value, traceback);
    type_ = Ref(type);
    exception_ = Ref(value);
    traceback_ = Ref(traceback);
  }
  void restore() noexcept { PyErr_Restore(type_.release(), exception_.release(), traceback_.release()); }
#endif
  // The exception object (null when none was set); still owned here.
  PyObject* exception() const noexcept { return exception_.get(); }
  // Hands the exception object to the caller; restore() then sets nothing.
  Ref take() noexcept {
#if PY_VERSION_HEX < 0x030C0000
    type_ = Ref();
    traceback_ = Ref();
#endif
    return std::move(exception_);
  }
  SavedError(const SavedError&) = delete;
  SavedError& operator=(const SavedError&) = delete;

 private:
#if PY_VERSION_HEX < 0x030C0000
  Ref type_;
  Ref traceback_;
#endif
  Ref exception_;
};

// ---------------------------------------------------------------------------------------------------------
// Per-object critical section. Only free-threaded interpreters have one (3.13 and later); where the
// global interpreter lock serialises access to containers there is nothing to lock.

#if defined(Py_GIL_DISABLED) && PY_VERSION_HEX >= 0x030D0000
#define TAVREL_CRITICAL_SECTIONS 1
#else
#define TAVREL_CRITICAL_SECTIONS 0
#endif

class CriticalSection {
 public:
#if TAVREL_CRITICAL_SECTIONS
  explicit CriticalSection(PyObject* object) noexcept { PyCriticalSection_Begin(&section_, object); }
  ~CriticalSection() { PyCriticalSection_End(&section_); }
#else
  explicit CriticalSection(PyObject*) noexcept {}
#endif
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

 private:
#if TAVREL_CRITICAL_SECTIONS
  PyCriticalSection section_;
#endif
};

// ---------------------------------------------------------------------------------------------------------
// Argument binding

// The parameters of one method: all positional-or-keyword, the first `required` of them required.
// Keyword names are matched by the pointer of their interned str first (the interpreter interns the
// keywords of a call site), by text only when that fails. Signatures are constant-initialised, so that
// loading the shared object runs nothing; the interned names are made on the first keyword call.
class Signature {
 public:
  static constexpr int kMaxParams = 5;

  // `function` is the name the error texts use: "Monitor.update()".
  constexpr Signature(const char* function, std::initializer_list<const char*> names, int required) noexcept
      : function_(function), required_(required) {
    for (const char* n : names) {
      if (count_ < kMaxParams) names_[count_++] = n;
    }
  }

  const char* function() const noexcept { return function_; }
  int count() const noexcept { return count_; }
  const char* name(int i) const noexcept { return names_[i]; }

  // Fills out[0..count) with borrowed references (null for an omitted optional parameter) from a
  // vectorcall argument array, or raises the interpreter's argument TypeError.
  void bind(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames, PyObject** out) const {
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (kwnames == nullptr && nargs == count_) {
      for (int i = 0; i < count_; ++i) out[i] = args[i];
      return;
    }
    bind_general(args, nargs, kwnames ? &PyTuple_GET_ITEM(kwnames, 0) : nullptr, args + nargs,
                 kwnames ? PyTuple_GET_SIZE(kwnames) : 0, out);
  }
  // The same for a constructor's argument tuple and keyword dict.
  void bind(PyObject* args, PyObject* kwargs, PyObject** out) const;

 private:
  void bind_general(PyObject* const* args, Py_ssize_t nargs, PyObject* const* kwnames, PyObject* const* kwvalues,
                    Py_ssize_t nkw, PyObject** out) const;
  int find_keyword(PyObject* keyword) const;
  PyObject* interned(int i) const noexcept;

  const char* function_;
  const char* names_[kMaxParams] = {};
  // Kept for the life of the process once made; threads racing to make one get the same object.
  mutable std::atomic<PyObject*> interned_[kMaxParams] = {};
  int count_ = 0;
  int required_ = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Conversions. The `param` forms prefix a TypeError with "argument '{param}': "; the plain forms raise the
// conversion's own text (used for values inside update_batch's containers).

// The short type name the error texts show ("int", "Formula").
const char* type_name(PyObject* o) noexcept;

// "'{}' object is not an instance of '{}'", or "'None' is not an instance of '{}'".
[[noreturn]] void raise_not_instance(PyObject* o, const char* expected, const char* param);

// UTF-8 text of a str, without copying; the interpreter's encoding error propagates unchanged.
inline std::string_view str_view(PyObject* o, const char* param = nullptr) {
  if (!PyUnicode_Check(o)) raise_not_instance(o, "str", param);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(o, &size);
  if (!data) throw PythonError{};
  return std::string_view(data, static_cast<std::size_t>(size));
}

[[noreturn]] void raise_float_error(const char* param);

// The interpreter's float conversion (float, int, bool, __float__, __index__).
inline double to_f64(PyObject* o, const char* param = nullptr) {
  if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) raise_float_error(param);
  return v;
}

// ---------------------------------------------------------------------------------------------------------
// Objects whose value is a C++ object

// Layout of every object of the module: the interpreter's header, the borrow flag, the creating thread
// (checked only for thread-bound classes) and the class's own value.
template <class Value>
struct Object {
  PyObject_HEAD
  BorrowFlag borrow;
  ThreadBinding thread;
  Value value;
};

// A new object of `type` holding `value` (moved in), bound to the calling thread.
template <class Value>
Ref make_object(PyTypeObject* type, Value&& value) {
  using O = Object<std::decay_t<Value>>;
  PyObject* raw = type->tp_alloc(type, 0);
  if (!raw) throw PythonError{};
  O* o = reinterpret_cast<O*>(raw);
  new (&o->borrow) BorrowFlag();
  new (&o->thread) ThreadBinding();
  new (&o->value) std::decay_t<Value>(std::forward<Value>(value));
  return Ref(raw);
}

// A new object of `type` holding a value of a class that is not thread-bound, made in place from `args`;
// no thread is recorded. The memory is not cleared first: every field is constructed here. For values
// made on the per-sample path (MonitorOutput), whose objects are large.
template <class Value, class... Args>
Ref make_plain_object(PyTypeObject* type, Args&&... args) {
  using O = Object<Value>;
  PyObject* raw = PyObject_Init(static_cast<PyObject*>(PyObject_Malloc(sizeof(O))), type);
  if (!raw) throw PythonError{};
  O* o = reinterpret_cast<O*>(raw);
  new (&o->borrow) BorrowFlag();
  new (&o->thread) ThreadBinding(ThreadBinding::unbound);
  new (&o->value) Value(std::forward<Args>(args)...);
  return Ref(raw);
}

template <class Value>
Object<Value>* object_of(PyObject* self) noexcept {
  return reinterpret_cast<Object<Value>*>(self);
}

// tp_dealloc. A thread-bound value released on another thread is not destroyed: it may share state with
// objects of its own thread, so it is kept alive for good and the drop is reported as unraisable.
template <class Value, bool ThreadBound>
void dealloc(PyObject* self) noexcept {
  auto* o = object_of<Value>(self);
  PyTypeObject* type = Py_TYPE(self);
  if (ThreadBound && !o->thread.on_owner_thread()) {
    ThreadBinding::report_foreign_drop(Value::kClassPath);
  } else {
    o->value.~Value();
  }
  type->tp_free(self);
  Py_DECREF(type);
}

}  // namespace tavrel::py
