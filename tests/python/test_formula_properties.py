"""Random formulas: the builders and parse_formula of the same formula agree, and every formula that
builds a monitor reports the same text and signals through it."""

import os

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from tavrel_python import Formula, Monitor, parse_formula

SANITIZED = bool(os.environ.get("TAVREL_SANITIZED"))
PROFILE = settings(max_examples=80 if SANITIZED else 300, deadline=None,
                   suppress_health_check=[HealthCheck.too_slow])

NUMBERS = st.sampled_from([0.0, 0.5, 1.0, 1.25, 2.0, 3.0, -1.5, 10.0])
BOUNDS = st.sampled_from([0.0, 0.5, 1.0, 2.5, 4.0])


def number_text(v):
    return repr(v)


@st.composite
def interval(draw):
    a, b = draw(BOUNDS), draw(BOUNDS)
    return min(a, b), max(a, b)


def leaves():
    signal = st.sampled_from(["x", "y", "speed"])
    variable = st.sampled_from(["v", "th"])
    return st.one_of(
        st.builds(lambda s, v: (Formula.gt(s, v), f"{s} > {number_text(v)}"), signal, NUMBERS),
        st.builds(lambda s, v: (Formula.lt(s, v), f"{s} < {number_text(v)}"), signal, NUMBERS),
        st.builds(lambda s, v: (Formula.gt_var(s, v), f"{s} > ${v}"), signal, variable),
        st.builds(lambda s, v: (Formula.lt_var(s, v), f"{s} < ${v}"), signal, variable),
        st.just((Formula.true_(), "true")),
        st.just((Formula.false_(), "false")),
    )


def extend(children):
    def binary(builder, op):
        return st.builds(lambda l, r: (builder(l[0], r[0]), f"({l[1]}) {op} ({r[1]})"), children, children)

    def temporal(builder, op):
        return st.builds(
            lambda iv, c: (builder(iv[0], iv[1], c[0]), f"{op}[{number_text(iv[0])}, {number_text(iv[1])}]({c[1]})"),
            interval(), children)

    return st.one_of(
        binary(Formula.and_, "&&"),
        binary(Formula.or_, "||"),
        binary(Formula.implies, "->"),
        st.builds(lambda c: (Formula.not_(c[0]), f"!({c[1]})"), children),
        temporal(Formula.eventually, "F"),
        temporal(Formula.always, "G"),
        st.builds(
            lambda iv, l, r: (Formula.until(iv[0], iv[1], l[0], r[0]),
                              f"({l[1]}) U[{number_text(iv[0])}, {number_text(iv[1])}] ({r[1]})"),
            interval(), children, children),
    )


FORMULAS = st.recursive(leaves(), extend, max_leaves=12)


@PROFILE
@given(FORMULAS)
def test_builders_and_parser_agree(pair):
    built, text = pair
    parsed = parse_formula(text)
    assert str(built) == str(parsed)
    assert repr(built) == repr(parsed) == f"Formula({built})"


@PROFILE
@given(FORMULAS, st.sampled_from(["DelayedQualitative", "EagerQualitative", "DelayedQuantitative", "Rosi"]))
def test_monitors_of_built_and_parsed_formulas_agree(pair, semantics):
    built, text = pair
    a = Monitor(built, semantics=semantics)
    b = Monitor(parse_formula(text), semantics=semantics)
    assert a.get_specification() == b.get_specification()
    assert a.get_signal_identifiers() == b.get_signal_identifiers()
    assert a.get_temporal_depth() == b.get_temporal_depth()
    assert str(a) == str(b)
    assert "→" not in a.get_specification()  # implications print as their rewriting
