"""Formulas over ten signals, each read by a small part of its own, the parts joined by and, or, implies and
until: the nodes near the root read more signals than a short scan serves, so their routing and their
progress take the hash index and the heap. The same checks as for two or three signals, against the
whole-trace reference: delayed answers are the values on the trace, eager answers every final time with its
verdict, Rosi intervals contain the robustness and end as its point.
"""

import functools
import os

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from interval_checks import check_intervals_converge
from test_multi_signal_differential import (
    STRATEGIES,
    Reference,
    build,
    check_delayed_answers,
    check_eager_answers,
    describe,
    feed,
    intervals,
    streams,
)

SANITIZED = bool(os.environ.get("TAVREL_SANITIZED"))
PROFILE = settings(
    max_examples=int(os.environ.get("TAVREL_EXAMPLES", 15 if SANITIZED else 60)),
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)

WIDE = tuple(f"s{i}" for i in range(10))


@functools.lru_cache(maxsize=None)  # built once: a strategy made anew per draw is validated anew
def part(signal):
    """A comparison of one signal, perhaps negated or under a temporal operator."""
    atom = st.tuples(st.sampled_from(["gt", "lt"]), st.just(signal), st.integers(-2, 2).map(float))
    return st.recursive(
        atom,
        lambda c: st.one_of(
            st.tuples(st.just("not"), c),
            st.builds(lambda op, iv, child: (op, iv[0], iv[1], child), st.sampled_from(["F", "G"]), intervals(), c),
        ),
        max_leaves=2,
    )


@st.composite
def wide_cases(draw):
    nodes = [draw(part(signal)) for signal in WIDE]
    while len(nodes) > 1:
        i = draw(st.integers(0, len(nodes) - 2))
        op = draw(st.sampled_from(["and", "or", "implies", "U"]))
        if op == "U":
            a, b = draw(intervals())
            nodes[i : i + 2] = [("U", a, b, nodes[i], nodes[i + 1])]
        else:
            nodes[i : i + 2] = [(op, nodes[i], nodes[i + 1])]
    tree = nodes[0]
    if draw(st.booleans()):
        a, b = draw(intervals())
        tree = (draw(st.sampled_from(["F", "G"])), a, b, tree)
    return tree, draw(streams(set(WIDE))), draw(st.sampled_from(STRATEGIES))


@PROFILE
@given(wide_cases())
def test_wide_formulas_answer_as_on_the_trace(case):
    tree, stream, strategy = case
    check_delayed_answers(tree, stream, strategy)
    check_eager_answers(tree, stream, strategy)
    formula = build(tree)
    where = describe(tree, stream, strategy)
    outputs, synced = feed(formula, stream, "Rosi", strategy)
    history = {}
    for t, interval in outputs:
        history.setdefault(t, []).append(tuple(interval))
    check_intervals_converge(history, Reference(tree, synced, False).answers(), where)
