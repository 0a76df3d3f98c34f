"""The engine seen from Python: configuration block, result texts, synchroniser streams and the naive
evaluator's answers, as exact texts and values."""

import math

import pytest

from tavrel_python import Formula, Monitor, Variables

X = lambda c: Formula.gt("x", c)  # noqa: E731
AB = Formula.and_(Formula.gt("A", 0.0), Formula.gt("B", 0.0))
XY = Formula.and_(Formula.gt("x", 0.0), Formula.gt("y", 0.0))


def synced(out):
    return [(e["sync_step_signal"], e["sync_step_timestamp"], e["sync_step_value"])
            for e in out.to_dict()["evaluations"]]


def feed(monitor, steps):
    """Verdicts of each call, one list per input step (signal, value, timestamp)."""
    return [monitor.update(s, v, t).verdicts() for s, v, t in steps]


# --- configuration block ------------------------------------------------------------------------------

def block(spec, algorithm="Incremental", semantics="DelayedQuantitative", sync="None", depth="5s"):
    return (f"STL Monitor Configuration:\n  Specification: {spec}\n  Algorithm: {algorithm}\n"
            f"  Semantics: {semantics}\n  Synchronization: {sync}\n  Temporal Depth: {depth}\n")


G05 = Formula.always(0, 5, X(0.5))
IMPLIES = Formula.implies(Formula.gt("a", 1), Formula.gt("b", 2))


@pytest.mark.parametrize("formula, kwargs, expected", [
    (G05, {}, block("G[0, 5](x > 0.5)")),
    (G05, {"semantics": "Rosi", "synchronization": "Linear"},
     block("G[0, 5](x > 0.5)", semantics="RobustnessInterval")),
    (G05, {"semantics": "EagerQualitative"}, block("G[0, 5](x > 0.5)", semantics="EagerQualitative")),
    (G05, {"algorithm": "Naive", "semantics": "DelayedQualitative"},
     block("G[0, 5](x > 0.5)", algorithm="Naive", semantics="DelayedQualitative")),
    (IMPLIES, {"synchronization": "Linear"}, block("(¬(a > 1)) v (b > 2)", sync="Linear", depth="0ns")),
    (IMPLIES, {"algorithm": "Naive", "synchronization": "None"},
     block("(a > 1) → (b > 2)", algorithm="Naive", depth="0ns")),
    (Formula.and_(X(1), Formula.gt_var("x", "v")), {"synchronization": "Linear"},
     block("(x > 1) ∧ (x > $v)", depth="0ns")),
    (Formula.or_(Formula.true_(), Formula.false_()), {"synchronization": "Linear"},
     block("(True) v (False)", depth="0ns")),
    (Formula.eventually(0, 2.5, X(5)), {"algorithm": "Naive"},
     block("F[0, 2.5](x > 5)", algorithm="Naive", depth="2.5s")),
    (Formula.until(1, 3, X(0), Formula.always(0.1, 4, Formula.gt("y", 0))), {"algorithm": "Naive"},
     block("(x > 0) U[1, 3] (G[0.1, 4](y > 0))", algorithm="Naive", sync="ZeroOrderHold", depth="7s")),
])
def test_configuration_block(formula, kwargs, expected):
    m = Monitor(formula, **kwargs)
    assert str(m) == expected
    assert m.get_specification() == expected.splitlines()[1][len("  Specification: "):]


def test_variables_section_follows_the_shared_table():
    table = Variables()
    m = Monitor(G05, variables=table)
    assert str(m) == block("G[0, 5](x > 0.5)")
    table.set("threshold", 2.0)
    assert str(m) == block("G[0, 5](x > 0.5)") + "  Variables:\n    $threshold = 2\n"
    table.set("q", 0.25)
    assert set(str(m).splitlines()[7:]) == {"    $threshold = 2", "    $q = 0.25"}
    table.clear()
    assert str(m) == block("G[0, 5](x > 0.5)")


# --- result texts -------------------------------------------------------------------------------------

def test_debug_form_example():
    m = Monitor(Formula.eventually(0, 1.5, X(0.5)))
    m.update("x", 1.0, 0.0)
    out = m.update("x", 1.0, 1.5)
    assert repr(out) == (
        'MonitorOutput { input_signal: "x", input_timestamp: 1.5s, input_value: 1.0, evaluations: '
        '[SyncStepResult { sync_step: Step { signal: "x", value: 1.0, timestamp: 1.5s }, '
        'outputs: [Step { signal: "output", value: 0.5, timestamp: 0ns }] }] }')
    assert str(out) == "t=0ns: 0.5"


@pytest.mark.parametrize("semantics, value, timestamp, line", [
    ("DelayedQuantitative", 5.0, 0.0, "t=0ns: 5.0"),
    ("DelayedQuantitative", 1e16, 0.1, "t=100ms: 1e16"),
    ("DelayedQuantitative", math.nan, 2.0, "t=2s: NaN"),
    ("DelayedQuantitative", -math.inf, 1.5, "t=1.5s: -inf"),
    ("DelayedQuantitative", -0.0, 1.0, "t=1s: -0.0"),
    ("DelayedQualitative", 2.0, 2.0, "t=2s: true"),
    ("EagerQualitative", -2.0, 2.0, "t=2s: false"),
    ("Rosi", 2.0, 0.25, "t=250ms: RobustnessInterval(2.0, 2.0)"),
])
def test_verdict_line(semantics, value, timestamp, line):
    assert str(Monitor(X(0.0), semantics=semantics).update("x", value, timestamp)) == line


def test_verdict_lines_are_sorted_joined_and_carry_no_names():
    m = Monitor(XY)
    feed(m, [("x", 1.0, 0.0), ("y", 0.5, 0.0), ("x", 2.0, 1.5), ("x", 3.0, 2.0)])
    out = m.update("y", 4.0, 2.0)  # fills y at 1.5 s first
    assert str(out) == "t=1.5s: 0.5\nt=2s: 3.0"
    assert out.verdicts() == [(1.5, 0.5), (2.0, 3.0)]


def test_no_verdicts_but_evaluations():
    out = Monitor(G05).update("x", 1.0, 0.0)
    assert str(out) == "No verdicts available"
    assert repr(out) == (
        'MonitorOutput { input_signal: "x", input_timestamp: 0ns, input_value: 1.0, evaluations: '
        '[SyncStepResult { sync_step: Step { signal: "x", value: 1.0, timestamp: 0ns }, outputs: [] }] }')


def test_rosi_refinement_is_one_line_but_two_raw_outputs():
    m = Monitor(Formula.eventually(0, 2, X(0.0)), semantics="Rosi")
    m.update("x", -0.5, 0.0)
    out = m.update_batch({"x": [(1.0, 1.0), (2.0, 2.0)]})
    raw = [(o["timestamp"], o["value"]) for e in out.to_dict()["evaluations"] for o in e["outputs"]]
    assert [t for t, _ in raw].count(0.0) == 2
    last = dict(raw)
    assert out.verdicts() == sorted(last.items())
    text = lambda v: "RobustnessInterval(%r, %r)" % v  # noqa: E731
    assert str(out) == "\n".join(
        "t=%s: %s" % ({0.0: "0ns", 1.0: "1s", 2.0: "2s"}[t], text(v)) for t, v in sorted(last.items()))
    assert repr(out).count('Step { signal: "output"') == len(raw)


def test_names_are_escaped_only_in_the_debug_form():
    name = 'x"\n'
    out = Monitor(Formula.gt(name, 0.0)).update(name, 2.0, 1.5)
    assert str(out) == "t=1.5s: 2.0"
    assert repr(out).startswith('MonitorOutput { input_signal: "x\\"\\n", input_timestamp: 1.5s,')


# --- synchroniser -------------------------------------------------------------------------------------

WORKED = [("A", 1.0, 1.0), ("B", 10.0, 2.0), ("A", 3.0, 3.0), ("B", 20.0, 4.0), ("A", 5.0, 3.0),
          ("A", 0.0, 6.0)]


@pytest.mark.parametrize("strategy, queued", [
    ("ZeroOrderHold", [[("A", 1.0, 1.0)], [("B", 2.0, 10.0)], [("A", 2.0, 1.0), ("A", 3.0, 3.0)],
                       [("B", 3.0, 10.0), ("B", 4.0, 20.0)], [], [("A", 4.0, 3.0), ("A", 6.0, 0.0)]]),
    ("Linear", [[("A", 1.0, 1.0)], [("B", 2.0, 10.0)], [("A", 2.0, 2.0), ("A", 3.0, 3.0)],
                [("B", 3.0, 15.0), ("B", 4.0, 20.0)], [], [("A", 4.0, 2.0), ("A", 6.0, 0.0)]]),
    ("None", [[("A", 1.0, 1.0)], [("B", 2.0, 10.0)], [("A", 3.0, 3.0)], [("B", 4.0, 20.0)], [],
              [("A", 6.0, 0.0)]]),
])
def test_synchroniser_worked_example(capfd, strategy, queued):
    m = Monitor(AB, synchronization=strategy)
    capfd.readouterr()
    for (signal, value, t), expected in zip(WORKED, queued):
        out = m.update(signal, value, t)
        assert synced(out) == expected
        assert (out.input_signal, out.input_value, out.input_timestamp) == (signal, value, t)
    assert capfd.readouterr().err == (
        "Warning: Ignoring step for signal 'A' at 3s. Timestamp must be strictly increasing (last: 3s).\n")


@pytest.mark.parametrize("steps, last_call", [
    # B starts late: A's time points wait for it, and B gets 2 s and 3 s with its next step.
    ([("A", 1), ("A", 2), ("A", 3), ("B", 1.5), ("B", 4)], [("B", 2.0, 1.5), ("B", 3.0, 1.5), ("B", 4.0, 4.0)]),
    # A had passed 3 s when B's step at 3 s arrived.
    ([("A", 1), ("A", 5), ("B", 3), ("A", 7), ("B", 8)], [("B", 5.0, 3.0), ("B", 7.0, 3.0), ("B", 8.0, 8.0)]),
    # A signal the formula does not read gives the others no time points, and gets none.
    ([("A", 1), ("C", 2), ("A", 3)], [("A", 3.0, 3.0)]),
    ([("A", 1), ("B", 1), ("C", 1.5), ("A", 2), ("B", 2), ("C", 3)], [("C", 3.0, 3.0)]),
    # Identical time points synthesise nothing.
    ([("A", 1), ("B", 1), ("A", 2), ("B", 2)], [("B", 2.0, 2.0)]),
])
def test_synchroniser_streams(steps, last_call):
    m = Monitor(AB)
    outs = [m.update(s, float(t), float(t)) for s, t in steps]
    assert synced(outs[-1]) == last_call


@pytest.mark.parametrize("strategy", ["ZeroOrderHold", "Linear"])
def test_unread_signals_are_evaluated_alone(capfd, strategy):
    m, without = Monitor(XY, synchronization=strategy), Monitor(XY, synchronization=strategy)
    assert synced(m.update("z", 1.0, 0.0)) == [("z", 0.0, 1.0)]
    for i in range(10_000):
        for signal in ("x", "y"):
            out = m.update(signal, 1.0 + i, float(i))
            assert len(out.to_dict()["evaluations"]) == 1
            assert out.verdicts() == without.update(signal, 1.0 + i, float(i)).verdicts()
    out = m.update("z", 2.0, 20_000.0)
    assert synced(out) == [("z", 20_000.0, 2.0)] and not out.has_verdicts()
    # Its own timestamps must still increase.
    assert synced(m.update("z", 3.0, 5.0)) == []
    assert capfd.readouterr().err == (
        "Warning: Ignoring step for signal 'z' at 5s. Timestamp must be strictly increasing (last: 20000s).\n")
    # Many unread signals sampled twice: one evaluation per sample.
    outs = [m.update(f"u{i}", 0.0, 30_000.0 + k * 1000 + i) for k in range(2) for i in range(500)]
    assert sum(len(o.to_dict()["evaluations"]) for o in outs) == 1000


def test_same_time_for_another_signal_is_accepted(capfd):
    m = Monitor(AB)
    m.update("A", 1.0, 2.0)
    assert synced(m.update("A", 5.0, 2.0)) == []
    assert synced(m.update("B", 5.0, 2.0)) == [("B", 2.0, 5.0)]
    assert capfd.readouterr().err == (
        "Warning: Ignoring step for signal 'A' at 2s. Timestamp must be strictly increasing (last: 2s).\n")


def test_batch_order_and_input_fields(capfd):
    out = Monitor(AB).update_batch({"A": [(1.0, 2.0), (2.0, 1.0)], "B": [(5.0, 1.0)]})
    assert sorted(synced(out)[:2]) == [("A", 1.0, 2.0), ("B", 1.0, 5.0)]
    assert synced(out)[2:] == [("A", 2.0, 1.0)]
    assert (out.input_signal, out.input_timestamp, out.input_value) == ("A", 2.0, 1.0)
    assert out.verdicts() == [(1.0, 2.0)]
    out = Monitor(X(0)).update_batch({"x": [(1.0, 1.0), (2.0, 1.0)]})
    assert synced(out) == [("x", 1.0, 1.0)]
    assert "Warning: Ignoring step for signal 'x' at 1s." in capfd.readouterr().err


# --- naive evaluator ----------------------------------------------------------------------------------

F02 = Formula.eventually(0, 2, X(1.0))
SAMPLES = [("x", 0.0, 0.0), ("x", 3.0, 1.0), ("x", 1.0, 2.0), ("x", 0.0, 3.0)]


@pytest.mark.parametrize("formula, semantics, expected", [
    (F02, "DelayedQuantitative", [[], [], [(0.0, 2.0)], [(1.0, 2.0)]]),
    (F02, "DelayedQualitative", [[], [], [(0.0, True)], [(1.0, True)]]),
    (X(1.0), "DelayedQuantitative", [[(0.0, -1.0)], [(1.0, 2.0)], [(2.0, 0.0)], [(3.0, -1.0)]]),
    # Inner windows between the once-a-second samples hold no step.
    (Formula.always(0, 1, Formula.eventually(0.5, 0.7, X(0.0))), "DelayedQuantitative",
     [[], [], [(0.3, -math.inf)], [(1.3, -math.inf)]]),
    (Formula.eventually(0, 1, Formula.always(0.5, 0.7, X(0.0))), "DelayedQualitative",
     [[], [], [(0.3, True)], [(1.3, True)]]),
])
def test_naive_answers(formula, semantics, expected):
    assert feed(Monitor(formula, algorithm="Naive", semantics=semantics), SAMPLES) == expected


def test_naive_until_leaves_out_the_witness_time():
    steps = []
    for t, (x, y) in enumerate([(-1.0, 1.0), (-1.0, -1.0), (-1.0, -1.0)]):
        steps += [("x", x, float(t)), ("y", y, float(t))]
    until = Formula.until(0, 2, X(0.0), Formula.gt("y", 0.0))
    naive = feed(Monitor(until, algorithm="Naive"), steps)
    assert naive == [[], [], [], [], [], [(0.0, 1.0)]]
    assert feed(Monitor(until), steps)[5] == [(0.0, -1.0)]


@pytest.mark.parametrize("strategy, steps, expected", [
    ("ZeroOrderHold", [("x", 1.0, 0.0), ("y", 2.0, 0.0), ("x", 3.0, 1.0), ("y", -1.0, 1.0)],
     [[], [(0.0, 1.0)], [], [(1.0, -1.0)]]),
    ("None", [("x", 1.0, 0.0), ("y", 2.0, 0.5), ("x", 3.0, 1.0), ("y", -1.0, 1.5)], [[], [], [], []]),
    # Signed zeros: the smaller zero wins.
    ("Linear", [("x", -0.0, 0.0), ("y", 0.0, 0.0)], [[], [(0.0, -0.0)]]),
    ("Linear", [("x", math.nan, 0.0), ("y", 3.0, 0.0)], [[], [(0.0, 3.0)]]),
])
def test_naive_conjunction_of_two_signals(strategy, steps, expected):
    m = Monitor(XY, algorithm="Naive", synchronization=strategy)
    got = feed(m, steps)
    assert got == expected
    assert [math.copysign(1.0, v) for call in got for _, v in call] == [
        math.copysign(1.0, v) for call in expected for _, v in call]


def test_naive_qualitative_and_waits_for_an_undecided_right_side():
    m = Monitor(Formula.and_(X(5.0), Formula.gt("y", 0.0)), algorithm="Naive",
                semantics="DelayedQualitative", synchronization="None")
    assert feed(m, [("x", 1.0, 0.0), ("y", 1.0, 1.0)]) == [[], []]


def test_naive_refusals(internal_error):
    for semantics in ("Rosi", "EagerQualitative"):
        with pytest.raises(ValueError, match="^Naive algorithm does not support RoSI/Eaver evaluation$"):
            Monitor(X(0), algorithm="Naive", semantics=semantics)
    deep = Formula.always(0, 1, Formula.or_(X(0), Formula.eventually(0, 1, Formula.lt_var("y", "v"))))
    with pytest.raises(internal_error) as info:
        Monitor(deep, algorithm="Naive")
    assert str(info.value) == (
        "Variable predicates are not supported in the naive algorithm. Use Algorithm::Incremental instead.")
    assert Monitor(deep).get_temporal_depth() == 2.0
