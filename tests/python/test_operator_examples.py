"""The incremental operators seen through a monitor: for each formula, semantics and sample sequence, the
verdicts of every call, in order; and the semantics checked against each other on special values.

Two-signal formulas run without synchronisation, so that each sample reaches the tree as given; a formula
over one signal is never synchronised anyway. Values are compared by repr, which tells NaN and the sign of
a zero apart.
"""

import math
import os

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from tavrel_python import Formula, Monitor, Variables, parse_formula

INF, NAN = float("inf"), float("nan")
DQL, DQN, EQ, ROSI = "DelayedQualitative", "DelayedQuantitative", "EagerQualitative", "Rosi"


def xs(*values, at=None):
    """Samples of x at 0, 1, 2, ... s (or at the given times)."""
    times = at if at is not None else range(len(values))
    return [("x", float(v), float(t)) for v, t in zip(values, times)]


def per_call(formula, semantics, samples, variables=None):
    f = parse_formula(formula) if isinstance(formula, str) else formula
    m = Monitor(f, semantics=semantics, synchronization="None", variables=variables)
    return [m.update(*s).verdicts() for s in samples]


def check(formula, semantics, samples, expected):
    assert repr(per_call(formula, semantics, samples)) == repr(expected)


ATOMIC_AND_NOT = [
    # equality, NaN, and infinity minus infinity
    ("x > 5", DQN, xs(5, NAN, -2), [[(0.0, 0.0)], [(1.0, NAN)], [(2.0, -7.0)]]),
    ("x < 5", DQN, xs(5, NAN, -2), [[(0.0, 0.0)], [(1.0, NAN)], [(2.0, 7.0)]]),
    ("x > 5", ROSI, xs(5, NAN, -2), [[(0.0, (0.0, 0.0))], [(1.0, (NAN, NAN))], [(2.0, (-7.0, -7.0))]]),
    ("x > 5", DQL, xs(5, NAN, 6), [[(0.0, False)], [(1.0, False)], [(2.0, True)]]),
    ("x < 5", EQ, xs(5, NAN, -2), [[(0.0, False)], [(1.0, False)], [(2.0, True)]]),
    (Formula.gt("x", INF), DQN, xs(INF), [[(0.0, NAN)]]),
    (Formula.gt("x", INF), DQL, xs(INF), [[(0.0, False)]]),
    # the constants answer every step of every signal
    ("true", DQN, [("x", 1.0, 0.0), ("y", 1.0, 1.0)], [[(0.0, INF)], [(1.0, INF)]]),
    ("true", ROSI, [("x", 1.0, 0.0), ("y", 1.0, 1.0)], [[(0.0, (INF, INF))], [(1.0, (INF, INF))]]),
    ("false", DQL, [("x", 1.0, 0.0), ("y", 1.0, 1.0)], [[(0.0, False)], [(1.0, False)]]),
    ("false", ROSI, [("x", 1.0, 0.0)], [[(0.0, (-INF, -INF))]]),
    # negation flips the sign bit and swaps interval bounds
    ("!(x > 0)", DQN, xs(0, 2.5, NAN), [[(0.0, -0.0)], [(1.0, -2.5)], [(2.0, NAN)]]),
    ("!!(x > 0)", DQN, xs(0, 2.5), [[(0.0, 0.0)], [(1.0, 2.5)]]),
    ("!true", DQN, xs(0), [[(0.0, -INF)]]),
    ("!(x > 0)", DQL, xs(0, 2.5), [[(0.0, True)], [(1.0, False)]]),
    ("!F[0, 2](x > 0)", ROSI, xs(1), [[(0.0, (-INF, -1.0))]]),
    ("!G[0, 2](x > 0)", ROSI, xs(1), [[(0.0, (-1.0, INF))]]),
]

AND_OR = [
    ("x > 0 && y > 0", DQN, [("x", 2.0, 1.0), ("y", 5.0, 1.0)], [[], [(1.0, 2.0)]]),
    # a left verdict the right side never reports is consumed without output
    ("x > 0 && y > 0", DQN, [("x", 1.0, 1.0), ("x", 2.0, 2.0), ("y", 5.0, 2.0)], [[], [], [(2.0, 2.0)]]),
    ("x > 0 && y > 0", DQN, [("z", 1.0, 1.0)], [[]]),
    (Formula.and_(Formula.true_(), Formula.gt("x", 0)), DQN, xs(1, 2, at=[1, 2]), [[(1.0, 1.0)], [(2.0, 2.0)]]),
    # minimumNumber and maximumNumber
    ("x > 0 && y > 0", DQN, [("x", NAN, 1.0), ("y", 3.0, 1.0)], [[], [(1.0, 3.0)]]),
    ("x > 0 || y > 0", DQN, [("x", NAN, 1.0), ("y", 3.0, 1.0)], [[], [(1.0, 3.0)]]),
    ("x > 0 && y > 0", DQN, [("x", NAN, 1.0), ("y", NAN, 1.0)], [[], [(1.0, NAN)]]),
    ("!(x > 0) && y > 0", DQN, [("x", 0.0, 1.0), ("y", 0.0, 1.0)], [[], [(1.0, -0.0)]]),
    ("!(x > 0) || y > 0", DQN, [("x", 0.0, 1.0), ("y", 0.0, 1.0)], [[], [(1.0, 0.0)]]),
    ("x > 0 -> y > 0", DQL, [("x", 2.0, 1.0), ("y", -1.0, 1.0), ("x", -2.0, 2.0), ("y", -1.0, 2.0)],
     [[], [(1.0, False)], [], [(2.0, True)]]),
    # intervals combine bound by bound
    ("F[0, 2](x > 0) && G[0, 2](x > 0)", ROSI, xs(1), [[(0.0, (-INF, 1.0))]]),
    ("F[0, 2](x > 0) || G[0, 2](x > 0)", ROSI, xs(1), [[(0.0, (1.0, INF))]]),
    # eager: a lone absorbing front is answered at once, and its time is not answered again
    ("x > 0 && y > 0", EQ, [("x", -1.0, 1.0), ("y", 3.0, 1.0)], [[(1.0, False)], []]),
    ("x > 0 && y > 0", EQ, [("x", 2.0, 1.0), ("y", 3.0, 1.0)], [[], [(1.0, True)]]),
    ("x > 0 || y > 0", EQ, [("x", 2.0, 1.0), ("y", -3.0, 1.0), ("x", -1.0, 2.0), ("y", 3.0, 2.0)],
     [[(1.0, True)], [], [], [(2.0, True)]]),
    ("x > 0 && y > 0", EQ, [("y", 2.0, 2.0), ("x", -1.0, 1.0)], [[], []]),
    ("x > 0 && y > 0", EQ, [("x", -1.0, 1.0), ("x", -1.0, 2.0), ("x", 1.0, 3.0), ("y", 1.0, 3.0)],
     [[(1.0, False)], [(2.0, False)], [], [(3.0, True)]]),
    # RoSI: every time both sides hold is reported again
    ("x > 0 && y > 0", ROSI, [("x", 2.0, 1.0), ("y", 5.0, 1.0), ("x", 3.0, 2.0), ("y", 4.0, 2.0)],
     [[], [(1.0, (2.0, 2.0))], [(1.0, (2.0, 2.0))], [(1.0, (2.0, 2.0)), (2.0, (3.0, 3.0))]]),
    ("x > 0 && y > 0", ROSI, [("x", 2.0, 1.0), ("y", 5.0, 2.0), ("z", 0.0, 3.0)], [[], [], []]),
]

EVENTUALLY_GLOBALLY = [
    ("F[0, 2](x > 0)", DQN, xs(1, 3, 2, 0), [[], [], [(0.0, 3.0)], [(1.0, 3.0)]]),
    # the dominated entry of 0 s is protected while 0 s is pending
    ("F[0, 1](x > 0)", DQN, xs(5, 9, 0, at=[0, 2, 3]), [[], [(0.0, 5.0)], [(2.0, 9.0)]]),
    # windows without entries answer with the start value
    ("F[1, 2](x > 0)", DQN, xs(1, 1, 1, at=[0, 5, 10]), [[], [(0.0, -INF)], [(5.0, -INF)]]),
    ("F[1, 2](x > 0)", DQL, xs(1, 1, at=[0, 5]), [[], [(0.0, False)]]),
    ("F[1, 2](x > 0)", EQ, xs(1, 1, at=[0, 5]), [[], [(0.0, False)]]),
    ("G[1, 2](x > 0)", DQN, xs(1, 1, at=[0, 5]), [[], [(0.0, INF)]]),
    ("G[1, 2](x > 0)", DQL, xs(1, 1, at=[0, 5]), [[], [(0.0, True)]]),
    ("F[1, 2](x > 0)", ROSI, xs(1, 1, at=[0, 5]), [[(0.0, (-INF, INF))], [(0.0, (-INF, -INF)), (5.0, (-INF, INF))]]),
    ("G[1, 2](x > 0)", ROSI, xs(1, 1, at=[0, 5]), [[(0.0, (-INF, INF))], [(0.0, (INF, INF)), (5.0, (-INF, INF))]]),
    (Formula.eventually(2, 1, Formula.gt("x", 0)), DQN, xs(1, 1, 1), [[], [(0.0, -INF)], [(1.0, -INF)]]),
    (Formula.always(2, 1, Formula.gt("x", 0)), DQN, xs(1, 1, 1), [[], [(0.0, INF)], [(1.0, INF)]]),
    # NaN entries are skipped
    ("F[0, 1](x > 0)", DQN, xs(NAN, NAN, NAN), [[], [(0.0, -INF)], [(1.0, -INF)]]),
    ("G[0, 1](x > 0)", DQN, xs(NAN, 2, NAN, NAN), [[], [(0.0, 2.0)], [(1.0, 2.0)], [(2.0, INF)]]),
    ("F[0, 0](x > 0)", DQN, xs(1, 2, 3), [[(0.0, 1.0)], [(1.0, 2.0)], [(2.0, 3.0)]]),
    # a step of a signal the formula does not read makes nothing due; x reaching 2 s does
    ("F[0, 2](x > 0)", DQN, [("x", 1.0, 0.0), ("y", 1.0, 1.0), ("y", 1.0, 2.0), ("x", 5.0, 2.0)],
     [[], [], [], [(0.0, 5.0)]]),
    # eager: decisive window values answer before the time is due
    ("F[0, 5](x > 0)", EQ, xs(-1, 2), [[], [(0.0, True), (1.0, True)]]),
    ("G[0, 5](x > 0)", EQ, xs(2, -1), [[], [(0.0, False), (1.0, False)]]),
    ("F[0, 5](x > 0)", EQ, xs(*[-1] * 7), [[]] * 5 + [[(0.0, False)], [(1.0, False)]]),
    ("F[0, 2](x > 0)", EQ, xs(-1, -1, 2), [[], [], [(0.0, True), (1.0, True), (2.0, True)]]),
    # RoSI: provisional intervals, open towards the unknown side, until the window is complete
    ("F[0, 2](x > 0)", ROSI, xs(1, 3, 2, 0), [
        [(0.0, (1.0, INF))],
        [(0.0, (3.0, INF)), (1.0, (3.0, INF))],
        [(0.0, (3.0, 3.0)), (1.0, (3.0, INF)), (2.0, (2.0, INF))],
        [(1.0, (3.0, 3.0)), (2.0, (2.0, INF)), (3.0, (0.0, INF))],
    ]),
    ("G[0, 2](x > 0)", ROSI, xs(1, 3, 2, 0), [
        [(0.0, (-INF, 1.0))],
        [(0.0, (-INF, 1.0)), (1.0, (-INF, 3.0))],
        [(0.0, (1.0, 1.0)), (1.0, (-INF, 2.0)), (2.0, (-INF, 2.0))],
        [(1.0, (0.0, 0.0)), (2.0, (-INF, 0.0)), (3.0, (-INF, 0.0))],
    ]),
]

UNTIL = [
    ("x > 0 U[0, 1] x > 2", DQN, xs(1, 3, -1, 4), [[], [(0.0, 1.0)], [(1.0, 1.0)], [(2.0, -1.0)]]),
    ("x > 0 U[1, 2] x > 2", DQN, xs(1, 3, -1, 4), [[], [], [(0.0, 1.0)], [(1.0, -1.0)]]),
    ("x > 0 U[0, 1] x > 2", ROSI, xs(1, 3, -1, 4), [
        [(0.0, (-1.0, INF))],
        [(0.0, (1.0, 1.0)), (1.0, (1.0, INF))],
        [(1.0, (1.0, 1.0)), (2.0, (-3.0, INF))],
        [(2.0, (-1.0, -1.0)), (3.0, (2.0, INF))],
    ]),
    ("x > 0 U[0, 2] x > 2", EQ, xs(1, 3, -1, -1, 5),
     [[], [(0.0, True), (1.0, True)], [(2.0, False)], [(3.0, False)], [(4.0, True)]]),
    # no walked time reaches an empty window
    (Formula.until(2, 1, Formula.gt("x", 0), Formula.gt("x", 2)), DQN, xs(1, 3, -1), [[], [(0.0, -INF)], [(1.0, -INF)]]),
    (Formula.until(2, 1, Formula.gt("x", 0), Formula.gt("x", 2)), ROSI, xs(1, 3), [
        [(0.0, (-INF, INF))],
        [(0.0, (-INF, -INF)), (1.0, (-INF, INF))],
    ]),
    ("x > 0 U[2, 5] x > 2", DQN, xs(1, 3, -1, at=[0, 10, 20]), [[], [(0.0, -INF)], [(10.0, -INF)]]),
    # a right operand that lags by its own lookahead is paired by time point
    ("x > 0 U[0, 2] F[0, 2](x > 2)", DQN, xs(1, 3, -1, 4, 5, 6, 7),
     [[], [], [], [], [(0.0, 1.0)], [(1.0, 2.0)], [(2.0, -1.0)]]),
    # eager: the failing left side decides only once the lagging right side has reported up to it
    ("(x < 5) U[0, 2] (G[0, 2](x > 0))", EQ, xs(-1, 1, 6, 1, 1),
     [[], [], [], [(0.0, True), (1.0, True)], [(2.0, False)]]),
    ("(x < 5) U[0, 2] (G[0, 2](x > 0))", DQL, xs(-1, 1, 6, 1, 1, 1, 1),
     [[], [], [], [], [(0.0, True)], [(1.0, True)], [(2.0, False)]]),
    ("true U[0, 2] false", EQ, xs(1, 1, 1, 1), [[], [], [(0.0, False)], [(1.0, False)]]),
    # a step that reaches neither operand answers nothing: x and y have not been delivered through 1 s
    ("x > 0 U[0, 1] y > 2", DQN, [("x", 1.0, 0.0), ("y", 3.0, 0.0), ("z", 0.0, 1.0), ("x", 2.0, 1.0), ("y", 0.0, 1.0)],
     [[], [], [], [], [(0.0, 1.0)]]),
    # issue 21: a refined operand value that differs from the cached one only in the sign of zero, (0, 0)
    # after (-0, 0), replaces it: the complete time is the point of the delayed value, not (-0.0, 0.0)
    ("true U[0, 0] (G[0, 2](x > -1) || !(x > 1))", DQN, xs(1, -1, 0), [[], [], [(0.0, 0.0)]]),
    ("true U[0, 0] (G[0, 2](x > -1) || !(x > 1))", ROSI, xs(1, -1, 0), [
        [(0.0, (-0.0, INF))],
        [(0.0, (-0.0, INF)), (1.0, (2.0, INF))],
        [(0.0, (0.0, 0.0)), (1.0, (2.0, INF)), (2.0, (1.0, INF))],
    ]),
]


@pytest.mark.parametrize(
    "formula, semantics, samples, expected",
    [pytest.param(*case, id=f"{case[0]}-{case[1]}") for case in ATOMIC_AND_NOT + AND_OR + EVENTUALLY_GLOBALLY + UNTIL],
)
def test_verdicts_per_call(formula, semantics, samples, expected):
    check(formula, semantics, samples, expected)


@pytest.mark.parametrize(
    "formula, text",
    [
        ("x > 1 -> y < 2", "(¬(x > 1)) v (y < 2)"),
        ("x > 1 && y < 2", "(x > 1) ∧ (y < 2)"),
        ("x > 1 || y < 2", "(x > 1) v (y < 2)"),
        ("!!true", "¬(¬(True))"),
        ("x > $limit", "x > $limit"),
        (Formula.lt("x", -0.5), "x < -0.5"),
        (Formula.eventually(0, 0.5, Formula.gt("x", 3)), "F[0, 0.5](x > 3)"),
        (Formula.always(3, 3, Formula.gt("x", 5)), "G[3, 3](x > 5)"),
        ("x > 1 U[0, 2.5] y < 2", "(x > 1) U[0, 2.5] (y < 2)"),
    ],
)
def test_operator_texts(formula, text):
    f = parse_formula(formula) if isinstance(formula, str) else formula
    assert Monitor(f).get_specification() == text


@pytest.mark.parametrize(
    "formula, depth",
    [("!F[0, 5](x > 0)", 5.0), ("F[0, 2](x > 0) && G[0, 5](y > 0)", 5.0),
     ("F[0, 2](x > 0) U[0, 1] G[0, 5](y > 0)", 6.0)],
)
def test_lookaheads(formula, depth):
    assert Monitor(parse_formula(formula)).get_temporal_depth() == depth


@pytest.mark.parametrize("semantics", [DQL, DQN, EQ, ROSI])
def test_variables_are_read_from_the_shared_table_on_every_step(internal_error, semantics):
    v = Variables()
    v.set("lim", 1.0)
    m = Monitor(parse_formula("x > $lim && y > $lim"), semantics=semantics, synchronization="None", variables=v)
    m.update("x", 3.0, 0.0)
    first = m.update("y", 2.0, 0.0).verdicts()
    v.set("lim", 2.0)
    m.update("x", 3.0, 1.0)
    second = m.update("y", 2.5, 1.0).verdicts()
    expected = {
        DQL: ([(0.0, True)], [(1.0, True)]),
        EQ: ([(0.0, True)], [(1.0, True)]),
        DQN: ([(0.0, 1.0)], [(1.0, 0.5)]),
        ROSI: ([(0.0, (1.0, 1.0))], [(0.0, (1.0, 1.0)), (1.0, (0.5, 0.5))]),
    }[semantics]
    assert (first, second) == expected
    v.remove("lim")
    m.update("z", 0.0, 2.0)  # a step of another signal reads no variable
    with pytest.raises(internal_error) as e:
        m.update("x", 1.0, 3.0)
    assert str(e.value) == "Variable 'lim' not found in context"


UNTIL_RECOVERY = "F[0, 1](x > 0) U[0, 2] (x > $lim)"
RECOVERY_SAMPLES = [1, 3, -1, 4, 2, 5, -2, 3, 1, 1, 2]
LOST = 4  # the sample at 4 s fails in the right operand, after the left one has taken it


@pytest.mark.parametrize("semantics", [DQL, DQN, EQ, ROSI])
def test_until_recovers_from_a_failing_right_operand(internal_error, semantics):
    v = Variables()
    v.set("lim", 1.0)
    failing = Monitor(parse_formula(UNTIL_RECOVERY), semantics=semantics, variables=v)
    reference = Monitor(parse_formula(UNTIL_RECOVERY), semantics=semantics, variables=v)
    got, expected = {}, {}
    for t, x in enumerate(RECOVERY_SAMPLES):
        expected.update(reference.update("x", float(x), float(t)).verdicts())
        if t == LOST:
            v.remove("lim")
            with pytest.raises(internal_error):
                failing.update("x", float(x), float(t))
            v.set("lim", 1.0)
        else:
            got.update(failing.update("x", float(x), float(t)).verdicts())
    # Only the times whose window [t, t + 2] holds the lost step may differ.
    untouched = [t for t in expected if not t <= LOST <= t + 2]
    assert untouched == [0.0, 1.0, 5.0, 6.0, 7.0] + ([8.0, 9.0, 10.0] if semantics in (EQ, ROSI) else [])
    assert {t: got.get(t) for t in untouched} == {t: expected[t] for t in untouched}


# Uneven steps and the values that the combination rules single out: NaN, both infinities, both zeros.
SPECIAL = st.sampled_from([-1.0, -0.0, 0.0, 1.0, 2.0, NAN, INF, -INF])
GAPS = st.sampled_from([0.25, 0.5, 1.0, 1.5])
BOUNDS = st.sampled_from([0.0, 0.5, 1.0, 2.0])


def special_formulas():
    atoms = st.one_of(
        st.builds(Formula.gt, st.just("x"), st.sampled_from([0.0, 1.0])),
        st.builds(Formula.lt, st.just("x"), st.sampled_from([0.0, 1.0])),
        st.just(Formula.true_()),
    )

    def extend(children):
        return st.one_of(
            st.builds(Formula.and_, children, children),
            st.builds(Formula.or_, children, children),
            st.builds(Formula.not_, children),
            st.builds(lambda a, w, c: Formula.eventually(a, a + w, c), BOUNDS, BOUNDS, children),
            st.builds(lambda a, w, c: Formula.always(a, a + w, c), BOUNDS, BOUNDS, children),
            st.builds(lambda a, w, l, r: Formula.until(a, a + w, l, r), BOUNDS, BOUNDS, children, children),
        )

    return st.recursive(atoms, extend, max_leaves=6)


@st.composite
def uneven_traces(draw):
    t, samples = 0.0, []
    for _ in range(draw(st.integers(1, 20))):
        t += draw(GAPS)
        samples.append(("x", draw(SPECIAL), t))
    return samples


def all_verdicts(formula, semantics, samples):
    m = Monitor(formula, semantics=semantics)
    seen = {}
    for s in samples:
        for t, v in m.update(*s).verdicts():
            seen.setdefault(t, []).append(v)
    return seen


@settings(max_examples=60 if os.environ.get("TAVREL_SANITIZED") else 300, deadline=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(special_formulas(), uneven_traces())
def test_semantics_agree_on_special_values_and_uneven_steps(formula, samples):
    delayed = all_verdicts(formula, DQL, samples)
    for t, values in all_verdicts(formula, EQ, samples).items():
        assert len(values) == 1, (t, values)
        assert t not in delayed or values == delayed[t], (t, values, delayed[t])
    reports = all_verdicts(formula, ROSI, samples)
    for t, (r,) in all_verdicts(formula, DQN, samples).items():
        if math.isnan(r):
            continue
        for (lo1, hi1), (lo2, hi2) in zip(reports[t], reports[t][1:]):
            assert lo1 <= lo2 and hi2 <= hi1, (t, reports[t])
        assert all(lo <= r <= hi for lo, hi in reports[t]) and reports[t][-1] == (r, r), (t, r, reports[t])
