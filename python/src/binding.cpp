#include "binding.hpp"

#include <cstring>
#include <mutex>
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
PyObject* g_internal_error = nullptr;
std::once_flag g_internal_error_once;
}  // namespace

PyObject* internal_error_type() noexcept {
  std::call_once(g_internal_error_once, [] {
    g_internal_error =
        PyErr_NewException("tavrel_python.tavrel_python.InternalError", PyExc_BaseException, nullptr);
  });
  return g_internal_error;
}

void set_internal_error(const char* message) noexcept {
  PyObject* type = internal_error_type();
  if (!type) return;  // the creation's own error (memory) stays set
  Ref text(PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace"));
  if (text) PyErr_SetObject(type, text.get());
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

void ThreadBinding::fail(const char* class_path) const {
  throw InternalError(std::string(class_path) + " is unsendable, but sent to another thread (created on thread " +
                      std::to_string(owner_) + ", called from thread " +
                      std::to_string(PyThread_get_thread_ident()) + ")");
}

void ThreadBinding::report_foreign_drop(const char* class_path) noexcept {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_Format(PyExc_RuntimeError, "%s is unsendable, but is being dropped on another thread", class_path);
  PyErr_WriteUnraisable(nullptr);
  PyErr_Restore(type, value, traceback);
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
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref type_ref(type), value_ref(value), traceback_ref(traceback);
  if (traceback) PyException_SetTraceback(value, traceback);
  Ref text(value ? PyObject_Str(value) : nullptr);
  if (!text) throw PythonError{};
  Ref wrapped(checked(PyUnicode_FromFormat("argument '%s': %U", param, text.get())));
  PyErr_SetObject(PyExc_TypeError, wrapped.get());
  // Chain the original error as the cause, as the interpreter's own argument conversion does.
  PyObject *new_type, *new_value, *new_traceback;
  PyErr_Fetch(&new_type, &new_value, &new_traceback);
  PyErr_NormalizeException(&new_type, &new_value, &new_traceback);
  if (new_value && value) PyException_SetCause(new_value, value_ref.release());
  PyErr_Restore(new_type, new_value, new_traceback);
  throw PythonError{};
}

}  // namespace tavrel::py
