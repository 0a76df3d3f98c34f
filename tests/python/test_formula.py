"""Formula builders, their argument handling and text forms, and parse_formula."""

import math

import pytest

from tavrel_python import Formula, parse_formula

X = Formula.gt("x", 1.0)
Y = Formula.lt("y", 2.0)

BUILT = [
    (lambda: Formula.gt("x", 1), "x > 1"),
    (lambda: Formula.gt("x", True), "x > 1"),
    (lambda: Formula.gt(signal="x", value=1.0), "x > 1"),
    (lambda: Formula.lt("y", 2.5), "y < 2.5"),
    (lambda: Formula.gt_var("x", "th"), "x > $th"),
    (lambda: Formula.lt_var(variable="th", signal="x"), "x < $th"),
    (lambda: Formula.true_(), "True"),
    (lambda: Formula.false_(), "False"),
    (lambda: Formula.and_(X, Y), "(x > 1) ∧ (y < 2)"),
    (lambda: Formula.or_(X, Y), "(x > 1) v (y < 2)"),
    (lambda: Formula.not_(X), "¬(x > 1)"),
    (lambda: Formula.implies(X, Y), "(x > 1) → (y < 2)"),
    (lambda: Formula.always(0, 5, Formula.gt("x", 0.5)), "G[0, 5](x > 0.5)"),
    (lambda: Formula.eventually(0.5, 1.25, X), "F[0.5, 1.25](x > 1)"),
    (lambda: Formula.until(0, 3, X, Y), "(x > 1) U[0, 3] (y < 2)"),
    (lambda: Formula.always(5, 1, X), "G[5, 1](x > 1)"),  # start after end is accepted
    (lambda: Formula.eventually(-0.0, 5, X), "F[0, 5](x > 1)"),
    (lambda: Formula.and_(X, X), "(x > 1) ∧ (x > 1)"),
    (lambda: Formula.gt("", float("nan")), " > NaN"),
    (lambda: Formula.gt("a b", float("-inf")), "a b > -inf"),
    (lambda: X.not_(X), "¬(x > 1)"),  # static methods are callable on an instance too
]


@pytest.mark.parametrize("build, text", BUILT)
def test_builders_and_text_forms(build, text):
    f = build()
    assert type(f) is Formula
    assert str(f) == text
    assert repr(f) == f"Formula({text})"


def test_operands_are_left_untouched():
    f = Formula.gt("x", 1)
    g = Formula.and_(f, Formula.not_(f))
    assert str(f) == "x > 1"
    assert str(g) == "(x > 1) ∧ (¬(x > 1))"


def test_parse_formula_matches_builders():
    assert str(parse_formula("G[0, 5](x > 0.5)")) == str(Formula.always(0, 5, Formula.gt("x", 0.5)))
    assert str(parse_formula("!x > 1")) == str(Formula.not_(Formula.gt("x", 1)))
    assert str(parse_formula(formula_str="x > 1")) == "x > 1"
    assert type(parse_formula("x > 1")) is Formula


@pytest.mark.parametrize(
    "text, message",
    [
        ("F[0, 1] x > 1", "Parse error at position 8: Expected '(', found Some('x')"),
        ("G[5, 1](x > 1)", "Parse error at position 7: Invalid interval: start (5) > end (1)"),
    ],
)
def test_parse_errors(text, message):
    with pytest.raises(ValueError) as e:
        parse_formula(text)
    assert str(e.value) == message


def test_parse_error_of_empty_text_is_at_position_zero():
    with pytest.raises(ValueError, match=r"^Parse error at position 0: "):
        parse_formula("")


def test_parse_bound_too_large_is_internal(internal_error):
    with pytest.raises(internal_error, match="value is either too big or NaN"):
        parse_formula("F[0, 100000000000000000000](x > 1)")


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: Formula.gt("x", "1"), TypeError, "argument 'value': must be real number, not str"),
        (lambda: Formula.gt(1, 2.0), TypeError, "argument 'signal': 'int' object is not an instance of 'str'"),
        (lambda: Formula.gt(None, 2.0), TypeError, "argument 'signal': 'None' is not an instance of 'str'"),
        (lambda: Formula.gt_var("x", 3), TypeError, "argument 'variable': 'int' object is not an instance of 'str'"),
        (lambda: Formula.and_(X, 5), TypeError, "argument 'right': 'int' object is not an instance of 'Formula'"),
        (lambda: Formula.not_(None), TypeError, "argument 'child': 'None' is not an instance of 'Formula'"),
        (lambda: Formula.always("a", 1, X), TypeError, "argument 'start': must be real number, not str"),
        (lambda: Formula.until(0, 1, X, "y"), TypeError, "argument 'right': 'str' object is not an instance of 'Formula'"),
        (lambda: parse_formula(5), TypeError, "argument 'formula_str': 'int' object is not an instance of 'str'"),
        (lambda: Formula.gt("x"), TypeError, "Formula.gt() missing 1 required positional argument: 'value'"),
        (lambda: Formula.until(0, 1), TypeError,
         "Formula.until() missing 2 required positional arguments: 'left' and 'right'"),
        (lambda: Formula.always(), TypeError,
         "Formula.always() missing 3 required positional arguments: 'start', 'end', and 'child'"),
        (lambda: Formula.true_(1), TypeError, "Formula.true_() takes no arguments (1 given)"),
        (lambda: Formula.false_(x=1), TypeError, "Formula.false_() takes no keyword arguments"),
        (lambda: Formula.gt("x", 1, 2), TypeError, "Formula.gt() takes 2 positional arguments but 3 were given"),
        (lambda: Formula.gt("x", 1, sig="x"), TypeError, "Formula.gt() got an unexpected keyword argument 'sig'"),
        (lambda: Formula.gt("x", signal="x"), TypeError, "Formula.gt() got multiple values for argument 'signal'"),
        (lambda: parse_formula(), TypeError, "parse_formula() missing 1 required positional argument: 'formula_str'"),
        (lambda: Formula.gt("x", 10**400), OverflowError, None),
        (lambda: Formula.gt("\ud800", 1), UnicodeEncodeError, None),
        (lambda: parse_formula("\ud800"), UnicodeEncodeError, None),
    ],
)
def test_argument_errors(call, exc, message):
    with pytest.raises(exc) as e:
        call()
    assert type(e.value) is exc
    if message is not None:
        assert str(e.value) == message


def test_errors_from_float_hooks_pass_unchanged():
    class Bad:
        def __float__(self):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        Formula.gt("x", Bad())


@pytest.mark.parametrize(
    "start, end, message",
    [
        (-1, 5, "cannot convert float seconds to Duration: value is negative"),
        (0, -0.5, "cannot convert float seconds to Duration: value is negative"),
        (float("nan"), 5, "cannot convert float seconds to Duration: value is either too big or NaN"),
        (0, 2.0**64, "cannot convert float seconds to Duration: value is either too big or NaN"),
        (0, float("inf"), "cannot convert float seconds to Duration: value is either too big or NaN"),
    ],
)
def test_interval_bounds_that_are_no_duration(internal_error, start, end, message):
    with pytest.raises(internal_error) as e:
        Formula.eventually(start, end, X)
    assert str(e.value) == message


def test_float_conversion_accepts_index_and_float_hooks():
    class Idx:
        def __index__(self):
            return 3

    class Flt:
        def __float__(self):
            return 0.25

    assert str(Formula.gt("x", Idx())) == "x > 3"
    assert str(Formula.always(Flt(), Idx(), X)) == "G[0.25, 3](x > 1)"


def test_builder_text_signatures():
    expected = {
        "gt": "(signal, value)", "lt": "(signal, value)", "true_": "()", "false_": "()",
        "gt_var": "(signal, variable)", "lt_var": "(signal, variable)", "and_": "(left, right)",
        "or_": "(left, right)", "not_": "(child)", "implies": "(left, right)",
        "always": "(start, end, child)", "eventually": "(start, end, child)", "until": "(start, end, left, right)",
    }
    for name, sig in expected.items():
        method = getattr(Formula, name)
        assert method.__text_signature__ == sig, name
        assert method.__doc__ is None, name


def test_identity_equality_and_hash():
    a, b = Formula.true_(), Formula.true_()
    assert a != b and a == a
    assert hash(a) != hash(b) or a is not b


def test_deep_formula_prints_and_is_refused_cleanly():
    from tavrel_python import Monitor

    f = Formula.gt("x", 0.5)
    for _ in range(100_000):
        f = Formula.not_(f)
    text = str(f)
    assert text.startswith("¬(¬(") and text.endswith("x > 0.5" + ")" * 100_000)
    with pytest.raises(ValueError, match=r"^Formula nesting depth exceeds the limit of \d+$"):
        Monitor(f)
    del f, text


def test_deep_formula_within_the_limit_builds_and_runs():
    from tavrel_python import Monitor

    f = Formula.gt("x", 0.5)
    for _ in range(500):
        f = Formula.not_(f)
    m = Monitor(f, semantics="DelayedQualitative")
    assert m.update("x", 1.0, 0.0).verdicts() == [(0.0, True)]
