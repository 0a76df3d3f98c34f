"""Several signals, worked by hand: a time is answered only once every signal it reads has arrived.

Each case lists, per update call, the raw outputs (time, value) of that call.
"""

import pytest

from tavrel_python import Monitor, parse_formula

INF = float("inf")


def per_call(formula, semantics, samples, synchronization="ZeroOrderHold"):
    monitor = Monitor(parse_formula(formula), semantics=semantics, synchronization=synchronization)
    calls = []
    for signal, value, t in samples:
        out = monitor.update(signal, value, t).to_dict()
        calls.append([(o["timestamp"], o["value"]) for ev in out["evaluations"] for o in ev["outputs"]])
    return calls


def interleave(*columns, times=None):
    """One step per signal and time point, in the order the columns are given."""
    steps = []
    for i, values in enumerate(zip(*(c[1] for c in columns))):
        t = float(i) if times is None else times[i]
        steps += [(c[0], v, t) for c, v in zip(columns, values)]
    return steps


# x = 5, 4, 3, 2, 1, 0, 1, 2, 3 at 0..8 s; y only at even times, each fed after x at its time point.
SLOW_Y = []
for _t, _x in enumerate([5, 4, 3, 2, 1, 0, 1, 2, 3]):
    SLOW_Y.append(("x", float(_x), float(_t)))
    if _t % 2 == 0:
        SLOW_Y.append(("y", {0: 0.0, 2: 0.0, 4: 0.5, 6: 0.5, 8: 0.0}[_t], float(_t)))

# z starts at 1 s, x's samples arrive late, y starts at 2 s.
UNTIL_REPORTS_LATE = [("z", 0.0, 1.0), ("x", 0.0, 0.0), ("y", 0.0, 2.0), ("z", 0.0, 2.0), ("x", 0.0, 1.0)]

CASES = [
    # x's step at 1 s does not close the window of 0 s before y's step at 1 s has arrived.
    ("F[0, 1]((x > 0) && (y > 0))", "DelayedQuantitative",
     interleave(("x", [1, 9, 2, 3]), ("y", [1, 9, 2, 3])),
     [[], [], [], [(0.0, 9.0)], [], [(1.0, 9.0)], [], [(2.0, 3.0)]]),
    # y's value at an odd time arrives with y's next sample: the windows wait for it.
    ("G[0, 2]((x > 2) && (y < 0.4))", "DelayedQuantitative", SLOW_Y,
     [[], [], [], [], [(0.0, 0.4)], [], [], [(1.0, 0.0), (2.0, -1.0)], [], [], [(3.0, -2.0), (4.0, -2.0)], [], [],
      [(5.0, -2.0), (6.0, -1.0)]]),
    ("G[0, 2]((x > 2) && (y < 0.4))", "DelayedQualitative", SLOW_Y,
     [[], [], [], [], [(0.0, True)], [], [], [(1.0, False), (2.0, False)], [], [], [(3.0, False), (4.0, False)], [],
      [], [(5.0, False), (6.0, False)]]),
    # The eager verdicts come earlier, never against the delayed ones.
    ("G[0, 2]((x > 2) && (y < 0.4))", "EagerQualitative", SLOW_Y,
     [[], [], [], [], [(0.0, True)], [(1.0, False), (2.0, False), (3.0, False)], [(4.0, False)], [], [(5.0, False)],
      [(6.0, False)], [], [(7.0, False)], [], []]),
    # y held at 0 reaches the times of x only with y's next sample; until then nothing is final, and the
    # two semantics agree: ψ = -0.5 - 0 everywhere.
    ("(x > 1) U[0, 0.1] (y < -0.5)", "DelayedQuantitative",
     [("y", 0.0, 0.0)] + [("x", 2.0, t / 10) for t in range(6)] + [("y", 0.0, 1.0)],
     [[], [], [], [], [], [], [], [(0.0, -0.5), (0.1, -0.5), (0.2, -0.5), (0.3, -0.5), (0.4, -0.5)]]),
    ("(x > 1) U[0, 0.1] (y < -0.5)", "DelayedQualitative",
     [("y", 0.0, 0.0)] + [("x", 2.0, t / 10) for t in range(6)] + [("y", 0.0, 1.0)],
     [[], [], [], [], [], [], [], [(0.0, False), (0.1, False), (0.2, False), (0.3, False), (0.4, False)]]),
    # Each time answered once, although y reaches the Until before x does.
    ("(y > 0) U[0, 0] (F[0, 1](x > 0))", "DelayedQuantitative",
     interleave(("y", [1, 1, 1, 1]), ("x", [5, -1, 2, 3])),
     [[], [], [], [(0.0, 1.0)], [], [(1.0, 1.0)], [], [(2.0, 1.0)]]),
    # A completed time is not reported again when the Or re-sends it after the Until has moved on.
    ("(y > 0) U[0, 0] ((x > 0) || (x < 0))", "Rosi",
     interleave(("y", [1, 0, -2]), ("x", [0, -1, 2])),
     [[], [(0.0, (0.0, 0.0))], [(1.0, (-INF, INF))], [(1.0, (0.0, 0.0))], [(2.0, (-INF, INF))], [(2.0, (-2.0, -2.0))]]),
    # The same when a step of the other signal has moved the Until on in between: 1 s stays (-1, -1).
    ("(y < 0.5) U[0, 0] ((x < 1) -> (x < -1))", "Rosi",
     [("y", 0.0, 0.0), ("x", 2.0, 0.0), ("x", 0.0, 1.0), ("y", -1.0, 1.0), ("y", 2.0, 2.0), ("x", 1.0, 2.0),
      ("x", -2.0, 3.0), ("y", 0.0, 3.0)],
     [[], [(0.0, (0.5, 0.5))], [], [(1.0, (-1.0, -1.0))], [(2.0, (-INF, INF))], [(2.0, (-1.5, -1.5))], [],
      [(3.0, (0.5, 0.5))]]),
    # A constant reports at the filled-in steps of a lagging signal too; no time is answered twice.
    ("F[0, 1](true)", "DelayedQualitative",
     [("x", 0.0, 0.0), ("y", 0.0, 0.0), ("x", 0.0, 1.0), ("x", 0.0, 2.0), ("x", 0.0, 3.0), ("y", 0.0, 3.0)],
     [[], [], [(0.0, True)], [(1.0, True)], [(2.0, True)], []]),
    # A constant takes its time points in the order samples arrive: y starts behind x, so the constant
    # reports 0 s after 0.5 s. Its lone false waits for the Until's value, and the eager And answers 0 s
    # with the delayed one instead of shutting it out by answering 0.5 s first.
    ("false && ((x > 0) U[0, 0] (y > 0))", "EagerQualitative",
     [("x", 0.0, 0.5), ("y", 0.0, 0.0), ("y", 0.0, 0.5), ("x", 0.0, 1.0), ("y", 0.0, 1.0)],
     [[], [(0.0, False)], [(0.5, False)], [], [(1.0, False)]]),
    # A named signal that has not started holds back only what reads it.
    ("(G[0, 1](x > 0)) && (F[0, 0](y > 0))", "DelayedQuantitative",
     [("x", 1.0, 0.0), ("x", 2.0, 1.0), ("x", 3.0, 2.0), ("y", 1.0, 0.0), ("y", 1.0, 1.0)],
     [[], [], [], [(0.0, 1.0)], [(1.0, 1.0)]]),
] + [
    # Issue 21: the Until reports 1 s for the first time, complete, in the step that brings x through 1 s;
    # the And has reported 2 s already and still takes 1 s in, so Rosi completes it when the delayed And
    # answers it.
    ("((y > 0) U[0, 0] (x > 0)) && (z > 0)", "DelayedQuantitative", UNTIL_REPORTS_LATE, [[], [], [], [], [(1.0, -INF)]]),
    ("((y > 0) U[0, 0] (x > 0)) && (z > 0)", "Rosi", UNTIL_REPORTS_LATE,
     [[], [], [], [(2.0, (-INF, 0.0))], [(1.0, (-INF, -INF)), (2.0, (-INF, 0.0))]]),
]


# Without synchronisation x and y meet only at 0 s, so φ has no value at 1 s and 2 s: once every signal has
# passed them, both are final (-inf), although the left operand never reports them.
SPARSE_LEFT = [("z", 0.0, 0.0), ("z", 0.0, 1.0), ("x", 0.0, 0.0), ("y", 0.0, 0.0), ("z", 0.0, 2.0), ("y", 0.0, 1.0),
               ("y", 0.0, 2.0), ("x", 0.0, 2.5)]
UNSYNCHRONISED = [
    ("((x > 0) && (y > 0)) U[0, 0] (z > 0)", "DelayedQuantitative", SPARSE_LEFT,
     [[], [], [], [(0.0, 0.0)], [], [], [], [(1.0, -INF), (2.0, -INF)]]),
    ("((x > 0) && (y > 0)) U[0, 0] (z > 0)", "Rosi", SPARSE_LEFT,
     [[], [], [], [(0.0, (0.0, 0.0))], [], [], [], [(1.0, (-INF, -INF)), (2.0, (-INF, -INF))]]),
    # Issue 21, without synchronisation too.
    ("((y > 0) U[0, 0] (x > 0)) && (z > 0)", "DelayedQuantitative", UNTIL_REPORTS_LATE, [[], [], [], [], [(1.0, -INF)]]),
    ("((y > 0) U[0, 0] (x > 0)) && (z > 0)", "Rosi", UNTIL_REPORTS_LATE,
     [[], [], [], [(2.0, (-INF, 0.0))], [(1.0, (-INF, -INF)), (2.0, (-INF, 0.0))]]),
]


# y starts after x has reached 3 s. x's time points wait for it: y gets 1 s and 2 s with its step at 2.5 s
# and 3 s with its step at 4 s (held at 10 and 20, or interpolated), while 0.5 s and 2.5 s, which x had
# passed when y produced them, stay unanswered, as for any lagging signal; 0 s lies before y's first
# sample. In time order all of 0.5 s to 4 s are answered.
LATE_Y = [("x", 1.0, 0.0), ("x", 2.0, 1.0), ("x", 3.0, 2.0), ("x", 4.0, 3.0), ("y", 10.0, 0.5), ("y", 20.0, 2.5),
          ("x", 5.0, 4.0), ("y", 30.0, 4.0)]
LATE_Y_IN_TIME_ORDER = sorted(LATE_Y, key=lambda s: s[2])
LATE_START = [
    (LATE_Y, "ZeroOrderHold", [[], [], [], [], [], [(1.0, 2.0), (2.0, 3.0)], [], [(3.0, 4.0), (4.0, 5.0)]]),
    (LATE_Y, "Linear", [[], [], [], [], [], [(1.0, 2.0), (2.0, 3.0)], [], [(3.0, 4.0), (4.0, 5.0)]]),
    (LATE_Y_IN_TIME_ORDER, "ZeroOrderHold",
     [[], [], [(0.5, 1.0)], [], [(1.0, 2.0), (2.0, 3.0)], [(2.5, 3.0)], [], [(3.0, 4.0), (4.0, 5.0)]]),
    (LATE_Y_IN_TIME_ORDER, "Linear",
     [[], [], [(0.5, 1.5)], [], [(1.0, 2.0), (2.0, 3.0)], [(2.5, 3.5)], [], [(3.0, 4.0), (4.0, 5.0)]]),
]


@pytest.mark.parametrize("samples, synchronization, expected", LATE_START)
def test_late_first_sample_loses_no_time_point_it_can_fill(samples, synchronization, expected):
    assert per_call("x > 0 && y > 0", "DelayedQuantitative", samples, synchronization) == expected
    # The other semantics answer the same times, with the same verdicts.
    times = [[t for t, _ in call] for call in expected]
    for semantics in ("DelayedQualitative", "EagerQualitative"):
        assert per_call("x > 0 && y > 0", semantics, samples, synchronization) == [
            [(t, True) for t in call] for call in times]
    finals = {}
    for call in per_call("x > 0 && y > 0", "Rosi", samples, synchronization):
        finals.update((t, v) for t, v in call if v[0] == v[1])
    assert finals == {t: (v, v) for call in expected for t, v in call}


@pytest.mark.parametrize("formula, semantics, samples, expected", CASES)
def test_verdicts_per_call(formula, semantics, samples, expected):
    assert per_call(formula, semantics, samples) == expected


@pytest.mark.parametrize("formula, semantics, samples, expected", UNSYNCHRONISED)
def test_verdicts_per_call_without_synchronisation(formula, semantics, samples, expected):
    assert per_call(formula, semantics, samples, synchronization="None") == expected


@pytest.mark.parametrize("semantics", ["DelayedQuantitative", "DelayedQualitative", "EagerQualitative", "Rosi"])
def test_batch_key_order_does_not_change_final_verdicts(semantics):
    x = [(v, float(t)) for t, v in enumerate([5.0, 4.0, 3.0, 2.0, 1.0, 0.0, 1.0, 2.0, 3.0])]
    y = [(v, float(t)) for t, v in enumerate([0.0, 0.0, 0.5, 0.5, 0.0, 0.1, 0.2, 0.3, 0.0])]
    finals = []
    for batch in ({"x": x, "y": y}, {"y": y, "x": x}):
        monitor = Monitor(parse_formula("G[0, 2]((x > 2) && (y < 0.4))"), semantics=semantics)
        verdicts = {}
        for t, v in monitor.update_batch(batch).verdicts():
            if semantics != "Rosi" or v[0] == v[1]:
                verdicts[t] = v
        finals.append(verdicts)
    assert finals[0] == finals[1]
    # 0 s to 6 s are due (every signal has reached 8 s); the eager semantics also decides 7 s early.
    assert sorted(finals[0]) == [float(t) for t in range(8 if semantics == "EagerQualitative" else 7)]
