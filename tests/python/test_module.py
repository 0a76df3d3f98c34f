"""Module entry: attributes, their order, documentation and class registration."""

import pickle
import shutil
import subprocess
import sys

import pytest

import tavrel_python
from tavrel_python import tavrel_python as ext

NAMES = ["__version__", "__doc__", "parse_formula", "Formula", "Variables", "MonitorOutput", "Monitor"]
CLASSES = ["Formula", "Variables", "MonitorOutput", "Monitor"]


def test_version_and_all_in_registration_order():
    assert tavrel_python.__version__ == "0.1.0"
    assert ext.__all__ == NAMES
    assert tavrel_python.__all__ == NAMES
    # The extension adds exactly these, in this order, after the interpreter's own attributes.
    own = [k for k in vars(ext) if k not in ("__name__", "__package__", "__loader__", "__spec__", "__file__")]
    assert own == ["__doc__", "__all__"] + NAMES[:1] + NAMES[2:]


def test_star_import_binds_exactly_the_seven_names():
    scope = {}
    exec("from tavrel_python import *", scope)
    assert sorted(k for k in scope if k != "__builtins__") == sorted(NAMES)


def test_module_documentation():
    doc = tavrel_python.__doc__
    assert doc == ext.__doc__
    assert len(doc) == 1402 and doc.isascii()
    first = doc.splitlines()[0]
    assert "online" in first and "Signal Temporal Logic (STL)" in first and "monitoring library" in first
    for text in ("DelayedQualitative", "EagerQualitative", "DelayedQuantitative", "Rosi", "G[0, 5](x > 0.5)",
                 "update('x', 1.0, 0.0)", "to_dict()", "Formula.always(0, 5", "Formula.gt('x', 0.5)"):
        assert text in doc
    examples = [line for line in doc.splitlines() if line.startswith(">>> ")]
    assert len(examples) > 10


@pytest.mark.parametrize("name", CLASSES)
def test_class_registration(name):
    cls = getattr(tavrel_python, name)
    assert cls.__module__ == "tavrel_python.tavrel_python"
    assert cls.__name__ == name and cls.__qualname__ == name
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert not hasattr(cls, "__dict__") or "__dict__" not in cls.__dict__
    assert "__weakref__" not in cls.__dict__


def test_instances_carry_no_attribute_dictionary():
    v = tavrel_python.Variables()
    with pytest.raises(AttributeError):
        v.extra = 1
    with pytest.raises(TypeError):
        import weakref

        weakref.ref(v)


def test_text_signatures():
    assert tavrel_python.Variables.__text_signature__ == "()"
    assert tavrel_python.parse_formula.__text_signature__ == "(formula_str)"
    assert tavrel_python.parse_formula.__doc__ is None
    assert tavrel_python.parse_formula.__module__ == "tavrel_python.tavrel_python"
    assert tavrel_python.Formula.__doc__ is None and tavrel_python.MonitorOutput.__doc__ is None


@pytest.mark.parametrize("name", ["Formula", "MonitorOutput"])
def test_classes_without_constructor_cannot_be_instantiated(name):
    with pytest.raises(TypeError):
        getattr(tavrel_python, name)()


def test_internal_error_derives_from_base_exception(internal_error):
    assert issubclass(internal_error, BaseException)
    assert not issubclass(internal_error, Exception)


def test_reimport_in_the_same_interpreter_works():
    code = (
        "import sys, importlib; import tavrel_python.tavrel_python as a; "
        "del sys.modules['tavrel_python.tavrel_python']; "
        "b = importlib.import_module('tavrel_python.tavrel_python'); "
        "assert a is not b and a.Monitor is b.Monitor and b.__all__ == a.__all__; print('ok')"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.stdout.strip() == "ok", out.stderr


# How a subinterpreter is run: the legacy kind (shares the main interpreter's lock, and the interpreter
# imports any extension into it) and the kind the interpreters module makes (isolated from 3.12 on, where
# the interpreter itself refuses modules that do not support it).
SUBINTERPRETERS = {
    "legacy": "import _testcapi\n"
              "def run(code):\n"
              "    _testcapi.run_in_subinterp(code)\n",
    "interpreters module": "try:\n"
                           "    import _interpreters as interpreters\n"
                           "except ImportError:\n"
                           "    import _xxsubinterpreters as interpreters\n"
                           "def run(code):\n"
                           "    interp = interpreters.create()\n"
                           "    try:\n"
                           "        interpreters.run_string(interp, code)\n"
                           "    finally:\n"
                           "        interpreters.destroy(interp)\n",
}
PROBE = ("try:\n"
         "    import tavrel_python\n"
         "except ImportError as e:\n"
         "    print('refused:', e, flush=True)\n"
         "else:\n"
         "    print('imported', flush=True)\n")


@pytest.mark.parametrize("kind", SUBINTERPRETERS)
def test_subinterpreters_are_refused_and_leave_the_main_interpreter_free(kind):
    code = (SUBINTERPRETERS[kind] +
            f"run({PROBE!r})\n"  # a subinterpreter imports first, and is destroyed
            "import tavrel_python\n"
            "m = tavrel_python.Monitor(tavrel_python.Formula.gt('x', 0))\n"
            "print(m.update('x', 1.0, 0.0).verdicts(), flush=True)\n"
            f"run({PROBE!r})\n")  # and once the main interpreter has the module
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    if "No module named" in out.stderr:
        pytest.skip(f"no {kind} subinterpreters here")
    lines = out.stdout.splitlines()
    assert len(lines) == 3, out.stdout + out.stderr
    assert lines[0].startswith("refused:") and lines[2].startswith("refused:"), lines
    assert lines[1] == "[(0.0, 1.0)]"


def test_internal_error_is_named_and_pickles():
    from tavrel_python import InternalError

    assert issubclass(InternalError, BaseException) and not issubclass(InternalError, Exception)
    assert (InternalError.__module__, InternalError.__qualname__) == ("tavrel_python", "InternalError")
    # One more name of the package, reached by name: neither the extension module nor star imports get it.
    assert "InternalError" not in tavrel_python.__all__ and not hasattr(ext, "InternalError")
    with pytest.raises(InternalError, match="value is negative") as caught:
        tavrel_python.Formula.eventually(-1, 1, tavrel_python.Formula.true_())
    copy = pickle.loads(pickle.dumps(caught.value))
    assert type(copy) is InternalError and copy.args == caught.value.args
    # A worker process can hand one back.
    code = (
        "import pickle, sys, tavrel_python\n"
        "try:\n"
        "    tavrel_python.Monitor(tavrel_python.Formula.gt('x', 0)).update('x', 1.0, float('nan'))\n"
        "except tavrel_python.InternalError as e:\n"
        "    sys.stdout.buffer.write(pickle.dumps(e))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True)
    returned = pickle.loads(out.stdout)
    assert type(returned) is InternalError
    assert str(returned) == "cannot convert float seconds to Duration: value is either too big or NaN"


def dynamic_symbols(which):
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("no nm here")
    out = subprocess.run([nm, "-D", which, ext.__file__], capture_output=True, text=True, check=True)
    return [line.split()[-1] for line in out.stdout.splitlines()]


def test_the_shared_object_exports_its_entry_alone():
    assert dynamic_symbols("--defined-only") == ["PyInit_tavrel_python"]


@pytest.mark.skipif(sys.version_info < (3, 12), reason="the replacements exist from 3.12 on")
def test_no_deprecated_error_fetching_where_the_interpreter_has_its_replacement():
    used = set(dynamic_symbols("--undefined-only"))
    assert not used & {"PyErr_Fetch", "PyErr_Restore", "PyErr_NormalizeException"}
    assert {"PyErr_GetRaisedException", "PyErr_SetRaisedException"} <= used


def test_gil_stays_disabled_on_free_threaded_interpreters():
    if not hasattr(sys, "_is_gil_enabled"):
        pytest.skip("not a free-threaded interpreter")
    code = "import sys, tavrel_python; print(sys._is_gil_enabled())"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    import sysconfig

    if sysconfig.get_config_var("Py_GIL_DISABLED"):
        assert out.stdout.strip() == "False"
