"""Module entry: attributes, their order, documentation and class registration."""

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


def test_a_second_interpreter_is_refused():
    try:
        import _xxsubinterpreters as interpreters
    except ImportError:
        pytest.skip("no subinterpreter support")
    code = (
        "import _xxsubinterpreters as interpreters, tavrel_python\n"
        "interp = interpreters.create()\n"
        "try:\n"
        "    interpreters.run_string(interp, 'import tavrel_python')\n"
        "except Exception as e:\n"
        "    print(type(e).__name__, e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert "ImportError" in out.stdout and "more than one interpreter" in out.stdout, out.stdout + out.stderr


def test_gil_stays_disabled_on_free_threaded_interpreters():
    if not hasattr(sys, "_is_gil_enabled"):
        pytest.skip("not a free-threaded interpreter")
    code = "import sys, tavrel_python; print(sys._is_gil_enabled())"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    import sysconfig

    if sysconfig.get_config_var("Py_GIL_DISABLED"):
        assert out.stdout.strip() == "False"
