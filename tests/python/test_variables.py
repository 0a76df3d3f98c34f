"""Variables: the table, its text form, argument errors and sharing with monitors."""

import math

import pytest

from tavrel_python import Formula, Monitor, Variables


def test_empty_table_text():
    assert str(Variables()) == "Variables({})"
    assert repr(Variables()) == "Variables({})"


def test_set_get_contains_names_remove_clear():
    v = Variables()
    assert v.set("x", 1.5) is None
    assert str(v) == "Variables({x: 1.5})" == repr(v)
    assert v.get("x") == 1.5 and v.contains("x") and v.names() == ["x"]
    v.set("n", 3)
    assert type(v.get("n")) is float and v.get("n") == 3.0
    assert str(v) in ("Variables({x: 1.5, n: 3})", "Variables({n: 3, x: 1.5})")
    assert v.remove("x") == 1.5 and not v.contains("x")
    assert v.names() == ["n"]
    v.clear()
    assert str(v) == "Variables({})" and v.names() == []


def test_missing_names_change_nothing():
    v = Variables()
    v.set("a", 1)
    assert v.get("missing") is None
    assert v.remove("missing") is None
    assert v.contains("missing") is False
    assert v.names() == ["a"]


def test_keywords_and_value_kinds():
    v = Variables()
    v.set(name="t", value=True)
    v.set("nan", float("nan"))
    v.set("inf", float("inf"))
    v.set("neg", -2.0)
    assert v.get(name="t") == 1.0
    assert math.isnan(v.get("nan"))
    text = str(v)
    assert "nan: NaN" in text and "inf: inf" in text and "neg: -2" in text and "t: 1" in text


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda v: v.set("x", "a"), TypeError, "argument 'value': must be real number, not str"),
        (lambda v: v.set(1, 1.0), TypeError, "argument 'name': 'int' object is not an instance of 'str'"),
        (lambda v: v.get(1), TypeError, "argument 'name': 'int' object is not an instance of 'str'"),
        (lambda v: v.contains(None), TypeError, "argument 'name': 'None' is not an instance of 'str'"),
        (lambda v: v.remove(b"x"), TypeError, "argument 'name': 'bytes' object is not an instance of 'str'"),
        (lambda v: v.get(), TypeError, "Variables.get() missing 1 required positional argument: 'name'"),
        (lambda v: v.set(), TypeError, "Variables.set() missing 2 required positional arguments: 'name' and 'value'"),
        (lambda v: v.names(1), TypeError, "Variables.names() takes no arguments (1 given)"),
        (lambda v: v.set("x", 1, 2), TypeError, "Variables.set() takes 2 positional arguments but 3 were given"),
        (lambda v: v.get(key="x"), TypeError, "Variables.get() got an unexpected keyword argument 'key'"),
        (lambda v: v.get("x", name="x"), TypeError, "Variables.get() got multiple values for argument 'name'"),
        (lambda v: Variables(1), TypeError, "Variables.__new__() takes 0 positional arguments but 1 was given"),
        (lambda v: Variables(a=1), TypeError, "Variables.__new__() got an unexpected keyword argument 'a'"),
        (lambda v: v.set("x", 10**400), OverflowError, None),
        (lambda v: v.set("\udcff", 1.0), UnicodeEncodeError, None),
    ],
)
def test_argument_errors_leave_the_table_unchanged(call, exc, message):
    v = Variables()
    v.set("keep", 1.0)
    with pytest.raises(exc) as e:
        call(v)
    assert type(e.value) is exc
    if message is not None:
        assert str(e.value) == message
    assert str(v) == "Variables({keep: 1})"


def test_text_signatures():
    assert Variables.__text_signature__ == "()"
    expected = {"set": "($self, name, value)", "get": "($self, name)", "contains": "($self, name)",
                "names": "($self)", "remove": "($self, name)", "clear": "($self)"}
    for name, sig in expected.items():
        assert getattr(Variables, name).__text_signature__ == sig
        assert getattr(Variables, name).__doc__ is None


def test_shared_with_monitor_both_ways():
    v = Variables()
    v.set("th", 0.5)
    m = Monitor(Formula.gt_var("x", "th"), semantics="DelayedQuantitative", variables=v)
    assert m.update("x", 1.0, 0.0).verdicts() == [(0.0, 0.5)]
    v.set("th", 2.0)
    assert m.update("x", 1.0, 1.0).verdicts() == [(1.0, -1.0)]
    w = m.get_variables()
    assert w is not v and type(w) is Variables
    w.set("th", 0.0)
    assert v.get("th") == 0.0
    assert m.update("x", 1.0, 2.0).verdicts() == [(2.0, 1.0)]
    v.set("other", 1.0)
    assert sorted(w.names()) == ["other", "th"]


def test_equality_is_identity():
    a, b = Variables(), Variables()
    assert a != b and a == a
