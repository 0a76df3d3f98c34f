"""Cross-checks between evaluators that must agree, on random formulas and signals.

- the eager qualitative monitor never contradicts the delayed qualitative one and answers a time at most once;
- every RoSI interval for a time contains the delayed robustness of that time, successive intervals for a
  time are nested, and the last one for a completed time is the point interval of that robustness;
- the naive and the incremental monitors agree under both delayed semantics;
- near the top of the duration range, where windows and due times reach past 2^64 s, every evaluator
  answers as it does near zero.
"""

import math
import os

from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

from interval_checks import check_intervals_converge
from tavrel_python import Formula, Monitor

SANITIZED = bool(os.environ.get("TAVREL_SANITIZED"))
PROFILE = settings(
    max_examples=60 if SANITIZED else 250,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)

# One signal: a constant subformula reacts to every step of every signal, so with several signals a time
# can legitimately be answered once per signal.
SIGNALS = ("x",)
BOUNDS = (0.0, 0.5, 1.0, 1.5, 2.0, 3.0)


@st.composite
def intervals(draw):
    a = draw(st.sampled_from(BOUNDS))
    b = draw(st.sampled_from([v for v in BOUNDS if v >= a]))
    return a, b


def windows(children, with_until=True):
    """Builders of the temporal operators over `children` (builders themselves)."""

    def temporal(op):
        return st.builds(lambda iv, c: lambda scale: op(iv[0] * scale, iv[1] * scale, c(scale)), intervals(), children)

    ops = [temporal(Formula.eventually), temporal(Formula.always)]
    if with_until:
        ops.append(
            st.builds(
                lambda iv, l, r: lambda scale: Formula.until(iv[0] * scale, iv[1] * scale, l(scale), r(scale)),
                intervals(),
                children,
                children,
            )
        )
    return ops


def formula_builders(max_leaves=6, with_until=True):
    """Formulas as functions of a time scale: each builds its formula with every interval bound times it."""
    atoms = st.one_of(
        st.builds(Formula.gt, st.sampled_from(SIGNALS), st.integers(-2, 2).map(float)),
        st.builds(Formula.lt, st.sampled_from(SIGNALS), st.integers(-2, 2).map(float)),
        st.just(Formula.true_()),
        st.just(Formula.false_()),
    ).map(lambda atom: lambda scale: atom)

    def extend(children):
        def binary(op):
            return st.builds(lambda l, r: lambda scale: op(l(scale), r(scale)), children, children)

        return st.one_of(
            binary(Formula.and_),
            binary(Formula.or_),
            st.builds(lambda c: lambda scale: Formula.not_(c(scale)), children),
            binary(Formula.implies),
            *windows(children, with_until),
        )

    return st.recursive(atoms, extend, max_leaves=max_leaves)


def formulas(max_leaves=6, with_until=True):
    return formula_builders(max_leaves, with_until).map(lambda build: build(1.0))


@st.composite
def traces(draw):
    """The signal sampled on a regular grid of half seconds."""
    n = draw(st.integers(1, 14))
    values = st.integers(-3, 3).map(float)
    samples = []
    for i in range(n):
        t = i * 0.5
        for sig in SIGNALS:
            samples.append((sig, draw(values), t))
    return samples


def raw_outputs(formula, samples, semantics, algorithm="Incremental"):
    """Every raw output of every call, in order, as (time, value)."""
    monitor = Monitor(formula, semantics=semantics, algorithm=algorithm, synchronization="ZeroOrderHold")
    outputs = []
    for sig, value, t in samples:
        result = monitor.update(sig, value, t)
        for ev in result.to_dict()["evaluations"]:
            outputs.extend((o["timestamp"], o["value"]) for o in ev["outputs"])
    return outputs


def final_verdicts(outputs):
    verdicts = {}
    for t, v in outputs:
        assert t not in verdicts, f"delayed monitor answered {t} twice"
        verdicts[t] = v
    return verdicts


def same_number(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))


@PROFILE
@given(formulas(), traces())
def test_eager_agrees_with_delayed_and_answers_once(formula, samples):
    delayed = final_verdicts(raw_outputs(formula, samples, "DelayedQualitative"))
    eager = raw_outputs(formula, samples, "EagerQualitative")
    seen = set()
    for t, v in eager:
        assert t not in seen, f"eager answered {t} twice for {formula}"
        seen.add(t)
        if t in delayed:
            assert v == delayed[t], f"eager {v} vs delayed {delayed[t]} at {t} for {formula}"


@PROFILE
@given(formulas(), traces())
def test_rosi_intervals_contain_and_converge_to_delayed_robustness(formula, samples):
    robustness = final_verdicts(raw_outputs(formula, samples, "DelayedQuantitative"))
    history = {}
    for t, (lo, hi) in raw_outputs(formula, samples, "Rosi"):
        history.setdefault(t, []).append((lo, hi))
    check_intervals_converge(history, robustness, str(formula))


@PROFILE
# Until is left out: the naive evaluator takes the left operand's minimum over [t + a, w) and the
# incremental one over [t, w], so the two legitimately differ there.
@given(formulas(max_leaves=5, with_until=False), traces(), st.sampled_from(["DelayedQuantitative", "DelayedQualitative"]))
def test_naive_agrees_with_incremental(formula, samples, semantics):
    incremental = final_verdicts(raw_outputs(formula, samples, semantics))
    naive = {}
    for t, v in raw_outputs(formula, samples, semantics, algorithm="Naive"):
        naive[t] = v  # the naive evaluator may answer a time again; the last answer counts
    for t in incremental.keys() & naive.keys():
        a, b = incremental[t], naive[t]
        assert same_number(float(a), float(b)), f"incremental {a} vs naive {b} at {t} for {formula}"


CONFIGURATIONS = [
    ("DelayedQualitative", "Incremental"),
    ("DelayedQuantitative", "Incremental"),
    ("EagerQualitative", "Incremental"),
    ("Rosi", "Incremental"),
    ("DelayedQualitative", "Naive"),
    ("DelayedQuantitative", "Naive"),
]


# A window at the root: its pending times are those whose windows and due times reach furthest. A fault
# may show in one configuration and few shapes only, hence more examples.
@settings(PROFILE, max_examples=250 if SANITIZED else 1000)
@given(st.one_of(*windows(formula_builders(max_leaves=4))), traces(), st.sampled_from(CONFIGURATIONS))
def test_near_the_top_of_the_range_every_evaluator_answers_as_near_zero(build, samples, configuration):
    near_zero = build(1.0)
    depth = Monitor(near_zero).get_temporal_depth()
    assume(depth > 0)  # without a window nothing reaches past the range
    # Scaled so that the later of the trace's end and the depth sits just below 2^64 s, each half second
    # becoming a whole multiple of 2048 s, which keeps every time and bound exact as a float. A time plus a
    # window bound past the later of the two then lies past the range; such a time is never due, as near
    # zero it is not due yet when the trace ends, so the outputs are the same, times scaled.
    half_seconds = int(2 * max(samples[-1][2], depth))
    scale = 2.0 * (((2**64 - 1) // half_seconds) & ~2047)
    expected = [(t * scale, v) for t, v in raw_outputs(near_zero, samples, *configuration)]
    scaled = [(sig, value, t * scale) for sig, value, t in samples]
    assert raw_outputs(build(scale), scaled, *configuration) == expected, f"{near_zero} x {scale}, {configuration}"
