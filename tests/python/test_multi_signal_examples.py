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


# Operators over constants alone take their time points from the samples that reach them, of any signal; beside
# an operand that reads signals they take each point once those signals have all been delivered through it,
# so that a point of a lagging signal, or a sample of a signal the formula does not read (z, u, v below), comes
# in time order and before the windows that contain it are closed.
UNREAD_Z = [("x", 0.7, 0.0), ("y", 1.0, 1.0), ("z", 0.0, 1.5), ("x", 0.75, 10.0), ("y", -0.5, 10.0)]
X_THEN_Y = [("x", 1.0, float(t)) for t in range(4)] + [("y", 1.0, 0.0)] + [("y", 1.0, t + 0.5) for t in range(4)]
BESIDE_SIGNALS = [
    # At 1 s, y < 0.5 && x < 0 is min(-0.5, -0.7); the constant operand is -inf (||) or +inf (&&): x's value
    # at 1 s, filled in with x's step at 10 s, must not reach G[0, 2](false) as a time before 1.5 s.
    ("F[0.5, 0.5](G[0, 2](false)) || (y < 0.5 && x < 0)", UNREAD_Z, {1.0: -0.7}, {10.0: (-0.75, INF)}),
    ("!F[0.5, 0.5](G[0, 2](false)) && (y < 0.5 && x < 0)", UNREAD_Z, {1.0: -0.7}, {10.0: (-INF, -0.75)}),
    # y sent after x: the constant counts y's points 0.5 s to 3.5 s, as in time order.
    ("F[0.5, 0.5](true) && (x > 0 && y > 0)", X_THEN_Y, {0.0: 1.0, 1.0: 1.0, 2.0: 1.0}, {3.0: (-INF, 1.0)}),
    # u at 17 s arrives before v at 15.7 s, both before s0 has passed them: F[1, 1.5] at 14.5 s finds v.
    ("F[1, 1.5](true) || !(s0 > 0)", [("s0", -1.0, 14.5), ("u", 0.0, 17.0), ("v", 0.0, 15.7), ("s0", -1.0, 18.0)],
     {14.5: INF}, {18.0: (1.0, INF)}),
    # v at 15.7 s comes after s0 has passed it: it makes no time point.
    ("F[1, 1.5](true) || !(s0 > 0)", [("s0", -1.0, 14.5), ("s0", -1.0, 18.0), ("v", 0.0, 15.7)], {14.5: 1.0}, {18.0: (1.0, INF)}),
    # A formula of constants alone: a sample earlier than one before it makes no time point (0.5 s, 1 s).
    ("G[0, 1](F[0.5, 0.5](true))", [("a", 0.0, 0.0), ("b", 0.0, 2.0), ("a", 0.0, 0.5), ("a", 0.0, 1.0), ("b", 0.0, 3.0)],
     {0.0: -INF}, {2.0: (-INF, -INF), 3.0: (-INF, INF)}),
]


@pytest.mark.parametrize("formula, samples, final, still_open", BESIDE_SIGNALS)
def test_constants_take_their_time_points_in_time_order(formula, samples, final, still_open):
    """Both delayed semantics answer exactly the `final` times; eager answers them with the same verdicts
    (and maybe more, decided early); Rosi's last interval is the point of the delayed value there, and
    `still_open` lists the other times' last intervals."""
    results = {}
    for semantics in ("DelayedQuantitative", "DelayedQualitative", "EagerQualitative", "Rosi"):
        monitor = Monitor(parse_formula(formula), semantics=semantics)
        latest = {}
        for sample in samples:
            latest.update(monitor.update(*sample).verdicts())
        results[semantics] = latest
    assert results["DelayedQuantitative"] == final
    assert results["DelayedQualitative"] == {t: r > 0 for t, r in final.items()}
    assert {t: v for t, v in results["EagerQualitative"].items() if t in final} == {t: r > 0 for t, r in final.items()}
    rosi = results["Rosi"]
    assert {t: rosi[t] for t in final} == {t: (r, r) for t, r in final.items()}
    assert {t: v for t, v in rosi.items() if t not in final} == still_open
