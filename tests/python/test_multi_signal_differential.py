"""Several signals: every final answer is the formula's value on the synchronised trace.

Random formulas over two or three signals are fed in random interleavings (the signals of one time point in
random order, one signal slower or starting late, a signal whose samples arrive late, sometimes a signal the
formula does not read; single updates and batches with shuffled keys; every synchronisation strategy). The
synchronised trace (read back from the monitor's own results) gives each read signal a value at every time
point of the read signals that it had not passed when that point appeared, and passes unread samples on
alone. A small whole-trace reference evaluates the formula on that trace and says which times are final
once the stream ends. Then:

- DelayedQuantitative and DelayedQualitative answer exactly the final times, once each, with the reference
  value (robustness bit for bit, signed zeros included);
- EagerQualitative answers every final time exactly once, with the reference verdict;
- every Rosi interval for a final time contains its robustness, successive intervals never widen, the last
  one is the point interval, and a point interval never changes afterwards;
- the naive algorithm agrees with the incremental one wherever both answer (formulas without until);
- a signal the formula does not read changes no final answer.
"""

import functools
import math
import os
import random

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

from interval_checks import check_intervals_converge, is_point_of
from tavrel_python import Formula, Monitor

SANITIZED = bool(os.environ.get("TAVREL_SANITIZED"))
PROFILE = settings(
    max_examples=int(os.environ.get("TAVREL_EXAMPLES", 50 if SANITIZED else 300)),
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much],
)

SIGNALS = ("x", "y", "z")
UNREAD = "w"  # never named by a formula
BOUNDS = (0.0, 0.5, 1.0, 2.0)
INF = math.inf

# ---------------------------------------------------------------------------------------------------------
# Formulas as plain trees: ("gt", s, c), ("lt", s, c), ("true",), ("false",), ("not", f), ("and", l, r),
# ("or", l, r), ("implies", l, r), ("F", a, b, f), ("G", a, b, f), ("U", a, b, l, r).


def signals_of(f):
    op = f[0]
    if op in ("gt", "lt"):
        return {f[1]}
    if op in ("true", "false"):
        return set()
    if op in ("F", "G"):
        return signals_of(f[3])
    if op == "U":
        return signals_of(f[3]) | signals_of(f[4])
    return set().union(*(signals_of(c) for c in f[1:]))


def every_operator_reads_a_signal(f):
    """Constants only as leaves beside signals."""
    op = f[0]
    if op in ("gt", "lt"):
        return True
    if op in ("true", "false") or not signals_of(f):
        return False
    children = f[1:] if op in ("not", "and", "or", "implies") else f[3:]
    return all(c[0] in ("true", "false") or every_operator_reads_a_signal(c) for c in children)


def answers_each_time_once(f):
    """A formula that reads no signal answers once per time only under a temporal operator: a bare constant
    answers every step, so a time that two steps share twice."""
    while f[0] == "not":
        f = f[1]
    return bool(signals_of(f)) or f[0] in ("F", "G", "U")


def build(f):
    op = f[0]
    if op == "gt":
        return Formula.gt(f[1], f[2])
    if op == "lt":
        return Formula.lt(f[1], f[2])
    if op == "true":
        return Formula.true_()
    if op == "false":
        return Formula.false_()
    if op == "not":
        return Formula.not_(build(f[1]))
    if op in ("and", "or", "implies"):
        return getattr(Formula, {"and": "and_", "or": "or_", "implies": "implies"}[op])(build(f[1]), build(f[2]))
    if op == "F":
        return Formula.eventually(f[1], f[2], build(f[3]))
    if op == "G":
        return Formula.always(f[1], f[2], build(f[3]))
    return Formula.until(f[1], f[2], build(f[3]), build(f[4]))


def lookahead(f):
    op = f[0]
    if op in ("gt", "lt", "true", "false"):
        return 0.0
    if op == "not":
        return lookahead(f[1])
    if op in ("and", "or", "implies"):
        return max(lookahead(f[1]), lookahead(f[2]))
    if op in ("F", "G"):
        return f[2] + lookahead(f[3])
    return f[2] + max(lookahead(f[3]), lookahead(f[4]))


@st.composite
def intervals(draw):
    a = draw(st.sampled_from(BOUNDS))
    if draw(st.integers(0, 9)) == 0:
        return a, draw(st.sampled_from(BOUNDS))  # sometimes start > end: empty windows
    return a, draw(st.sampled_from(tuple(v for v in BOUNDS if v >= a)))


@functools.lru_cache(maxsize=None)  # built once: a strategy made anew per draw is validated anew
def trees(with_until=True, constants=True, constant_subformulas=True):
    """Random formulas; with `constant_subformulas`, also operators over constants alone (beside signals,
    or the whole formula)."""
    comparisons = st.tuples(st.sampled_from(["gt", "lt"]), st.sampled_from(SIGNALS), st.integers(-2, 2).map(float))
    atoms = st.one_of(comparisons, comparisons, st.sampled_from([("true",), ("false",)])) if constants else comparisons

    def extend(children):
        ops = [
            st.tuples(st.sampled_from(["and", "or", "implies"]), children, children),
            st.tuples(st.just("not"), children),
            st.builds(lambda op, iv, c: (op, iv[0], iv[1], c), st.sampled_from(["F", "G"]), intervals(), children),
        ]
        if with_until:
            ops.append(st.builds(lambda iv, l, r: ("U", iv[0], iv[1], l, r), intervals(), children, children))
        return st.one_of(*ops)

    shape = answers_each_time_once if constant_subformulas else every_operator_reads_a_signal
    return st.recursive(atoms, extend, max_leaves=6).filter(shape)


# ---------------------------------------------------------------------------------------------------------
# Streams


# Made once: a strategy made anew per draw is validated anew, which costs more than the run it feeds.
LENGTHS = st.integers(2, 14)
KINDS = st.sampled_from(["every", "every", "slow", "late", "sparse"])
OFFSETS = st.sampled_from([0.0, 0.25])
VALUES = st.integers(-3, 3)
SEEDS = st.integers(0, 2**32 - 1)
MODES = st.sampled_from(["update", "update", "batch"])


@st.composite
def streams(draw, signals, unread=False):
    """Samples of the named signals on a grid of half seconds (and with `unread` of a signal the formula
    does not read, on or between its points), with their arrival order and feeding mode."""
    n = draw(LENGTHS)
    sigs = sorted(signals)
    if unread:
        sigs.append(UNREAD)
    samples = []
    for sig in sigs:
        kind = draw(KINDS)
        offset = draw(OFFSETS) if sig == UNREAD else 0.0
        for i in range(n):
            if kind == "slow" and i % 2:
                continue
            if kind == "late" and i < n // 3:
                continue
            if kind == "sparse" and i and not draw(st.booleans()):
                continue
            samples.append((sig, float(draw(VALUES)), i * 0.5 + offset))
    # Arrival: by time, the signals of one time point in random order; a lagging signal's samples arrive
    # some time points later than the others'. Each signal's own samples stay in time order.
    rnd = random.Random(draw(SEEDS))
    lags = {sig: (rnd.choice([0, 0, 1, 3]) * 0.5) for sig in sigs}
    keyed = [(t + lags[sig], rnd.random(), (sig, v, t)) for sig, v, t in samples]
    arrival = [s for _, _, s in sorted(keyed)]
    mode = draw(MODES)
    cuts = sorted(rnd.sample(range(1, len(arrival)), k=min(len(arrival) - 1, rnd.randint(0, 4)))) if arrival else []
    return arrival, mode, cuts, rnd.random()


def run(formula, stream, semantics, strategy, algorithm="Incremental"):
    """Runs the stream; returns the monitor's results and the input samples in the order the monitor took
    them (a batch in stable timestamp order of its collected steps)."""
    arrival, mode, cuts, seed = stream
    monitor = Monitor(formula, semantics=semantics, algorithm=algorithm, synchronization=strategy)
    results, fed = [], []
    if mode == "update":
        for sig, value, t in arrival:
            results.append(monitor.update(sig, value, t))
        fed = list(arrival)
    else:
        rnd = random.Random(seed)
        for chunk in (arrival[i:j] for i, j in zip([0] + cuts, cuts + [len(arrival)])):
            if not chunk:
                continue
            per_signal = {}
            for sig, value, t in chunk:
                per_signal.setdefault(sig, []).append((value, t))
            keys = list(per_signal)
            rnd.shuffle(keys)
            results.append(monitor.update_batch({k: per_signal[k] for k in keys}))
            fed += sorted(((k, v, t) for k in keys for v, t in per_signal[k]), key=lambda s: s[2])
    return results, fed


def feed(formula, stream, semantics, strategy, algorithm="Incremental"):
    """Runs the stream; returns every raw output (time, value) in order and the synchronised steps."""
    results, _ = run(formula, stream, semantics, strategy, algorithm)
    outputs, synced = [], []
    for result in results:
        for ev in result.to_dict()["evaluations"]:
            synced.append((ev["sync_step_signal"], ev["sync_step_value"], ev["sync_step_timestamp"]))
            outputs.extend((o["timestamp"], o["value"]) for o in ev["outputs"])
    return outputs, synced


def expected_trace(fed, read, strategy):
    """Per signal, the (time, value) steps the synchroniser must deliver, in order: a read signal's own
    samples and, under ZeroOrderHold and Linear, its value at every time point of a read signal that it had
    started before and not yet passed when that point first appeared, once its next sample is there."""
    own = {}
    for sig, value, t in fed:
        own.setdefault(sig, []).append((t, value))
    trace = {sig: list(points) for sig, points in own.items()}
    if strategy == "None":
        return trace
    last, open_points = {}, set()  # the latest sample of each read signal so far; points first seen unpassed
    seen = set()
    for sig, _, t in fed:
        if sig in read and t not in seen:
            seen.add(t)
            open_points |= {(s, t) for s in read if last.get(s, -INF) < t}
        if sig in read:
            last[sig] = t
    for sig in read & own.keys():
        samples = own[sig]
        for (t0, v0), (t1, v1) in zip(samples, samples[1:]):
            for t in sorted(p for s, p in open_points if s == sig and t0 < p < t1):
                if strategy == "ZeroOrderHold":
                    v = v0
                else:
                    den = t1 - t0
                    v = v0 + (v1 - v0) * ((t - t0) / den if den != 0.0 else 0.0)
                trace[sig].append((t, v))
        trace[sig].sort()
    return trace


# ---------------------------------------------------------------------------------------------------------
# The reference: values on the synchronised trace, IEEE minimumNumber/maximumNumber (-0 below +0).


def fmin(a, b):
    if a < b:
        return a
    if b < a:
        return b
    return a if math.copysign(1.0, a) < 0 else b


def fmax(a, b):
    if a > b:
        return a
    if b > a:
        return b
    return b if math.copysign(1.0, a) < 0 else a


class Reference:
    def __init__(self, f, synced, boolean):
        self.boolean = boolean
        self.steps = synced
        self.series = {}
        for sig, value, t in synced:
            self.series.setdefault(sig, {})[t] = value
        self.last = {sig: max(points) for sig, points in self.series.items()}
        self.f = f

    def lo(self, a, b):
        return (a and b) if self.boolean else fmin(a, b)

    def hi(self, a, b):
        return (a or b) if self.boolean else fmax(a, b)

    @property
    def top(self):
        return True if self.boolean else INF

    @property
    def bottom(self):
        return False if self.boolean else -INF

    def frontier(self, f, points):
        if points is not None:  # constants alone: as far as the time points they took
            return max(points, default=None)
        sigs = signals_of(f)
        if any(s not in self.last for s in sigs):
            return None
        return min(self.last[s] for s in sigs)

    def points_beside(self, read, routed):
        """The time points an operand of constants alone takes beside one that reads the signals `read`: the
        steps of those signals, and a step of another routed signal only if it comes before they have all
        passed its time; each once they have all been delivered through it."""
        latest, points = {}, set()
        for sig, _, t in self.steps:
            if sig not in routed:
                continue
            if sig not in read and all(s in latest for s in read) and t <= min(latest[s] for s in read):
                continue
            if sig in read:
                latest[sig] = t
            points.add(t)
        if not all(s in latest for s in read):
            return ()
        through = min(latest[s] for s in read)
        return tuple(sorted(p for p in points if p <= through))

    def points_alone(self):
        """A formula of constants alone: the timestamps of the steps later than every step before them."""
        points = []
        for _, _, t in self.steps:
            if not points or t > points[-1]:
                points.append(t)
        return tuple(points)

    def operands(self, f, routed, points):
        """(operand, routed, points) of a binary node: an operand that reads signals takes their steps; one of
        constants alone takes the node's own time points, or beside signals the points held for it."""
        left, right = f[-2], f[-1]
        out = []
        for side, other in ((left, right), (right, left)):
            if signals_of(side):
                out.append((side, signals_of(side), None))
            elif points is not None or not signals_of(other):
                out.append((side, routed, points))
            else:
                out.append((side, routed, self.points_beside(signals_of(other), routed)))
        return out

    def values(self, f, routed, points=None):
        """{time: value} of f at every time it has a value. `routed`: the signals whose steps reach f;
        `points`: for a formula of constants alone, the time points it takes."""
        op = f[0]
        if op in ("gt", "lt"):
            series = self.series.get(f[1], {})
            out = {}
            for t, x in series.items():
                r = x - f[2] if op == "gt" else f[2] - x
                out[t] = r > 0.0 if self.boolean else r
            return out
        if op in ("true", "false"):
            return {t: (self.top if op == "true" else self.bottom) for t in points}
        if op == "not":
            return {t: (not v) if self.boolean else -v for t, v in self.values(f[1], routed, points).items()}
        if op in ("and", "or", "implies"):
            (left, *lscope), (right, *rscope) = self.operands(f, routed, points)
            lv = self.values(left, *lscope)
            rv = self.values(right, *rscope)
            if op == "implies":
                lv = {t: (not v) if self.boolean else -v for t, v in lv.items()}
            combine = self.lo if op == "and" else self.hi
            return {t: combine(lv[t], rv[t]) for t in lv.keys() & rv.keys()}
        if op in ("F", "G"):
            a, b, child = f[1], f[2], f[3]
            cv = self.values(child, routed, points)
            fold, start = (self.hi, self.bottom) if op == "F" else (self.lo, self.top)
            out = {}
            for t in cv:
                v = start
                for s in sorted(cv):
                    if t + a <= s <= t + b:
                        v = fold(v, cv[s])
                out[t] = v
            return out
        a, b = f[1], f[2]
        (left, *lscope), (right, *rscope) = self.operands(f, routed, points)
        lv = self.values(left, *lscope)
        rv = self.values(right, *rscope)
        times = sorted(lv.keys() | rv.keys())
        out = {}
        for t in times:
            running, best = self.top, self.bottom
            for k in times:
                if k < t or k > t + b:
                    continue
                running = self.lo(running, lv.get(k, self.bottom))  # φ has no value at k: the walk fails
                if k - t >= a:
                    best = self.hi(best, self.lo(rv.get(k, self.bottom), running))
            out[t] = best
        return out

    def final_times(self, f, routed, points=None):
        """The times at which the monitor has answered f for good once the stream has ended."""
        op = f[0]
        if op in ("gt", "lt", "true", "false"):
            return set(self.values(f, routed, points))
        if op == "not":
            return self.final_times(f[1], routed, points)
        if op in ("and", "or", "implies"):
            (left, *lscope), (right, *rscope) = self.operands(f, routed, points)
            return self.final_times(left, *lscope) & self.final_times(right, *rscope)
        frontier = self.frontier(f, points)
        if frontier is None:
            return set()
        if op in ("F", "G"):
            reported = self.final_times(f[3], routed, points)
        else:
            (left, *lscope), (right, *rscope) = self.operands(f, routed, points)
            reported = self.final_times(left, *lscope) | self.final_times(right, *rscope)
        return {t for t in reported if t + lookahead(f) <= frontier}

    def answers(self):
        routed = set(self.series)
        points = None if signals_of(self.f) else self.points_alone()
        values = self.values(self.f, routed, points)
        return {t: values[t] for t in self.final_times(self.f, routed, points)}


def same(a, b):
    if isinstance(a, bool) or isinstance(b, bool):
        return a == b
    return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)


def describe(tree, stream, strategy):
    return f"{build(tree)} under {strategy}, arrival {stream[0]}, mode {stream[1]} {stream[2]}"


STRATEGIES = ("ZeroOrderHold", "Linear", "None")


def has_constants(f):
    return f[0] in ("true", "false") or any(isinstance(c, tuple) and has_constants(c) for c in f[1:])


@st.composite
def cases(draw, with_until=True, unread_signal=True, constant_subformulas=True):
    tree = draw(trees(with_until, constant_subformulas=constant_subformulas))
    unread = unread_signal and draw(st.integers(0, 3)) == 0
    # A formula that reads no signal takes its time points from the samples of signals it does not read.
    return tree, draw(streams(signals_of(tree) or {"x", "y"}, unread)), draw(st.sampled_from(STRATEGIES))


# ---------------------------------------------------------------------------------------------------------


@st.composite
def synchroniser_cases(draw):
    """The synchroniser sees only which signals the formula reads: a conjunction over them serves."""
    read = sorted(draw(st.sets(st.sampled_from(SIGNALS), min_size=1)))
    tree = ("gt", read[0], 0.0)
    for sig in read[1:]:
        tree = ("and", tree, ("gt", sig, 0.0))
    return tree, draw(streams(set(read), unread=draw(st.booleans()))), draw(st.sampled_from(STRATEGIES))


@settings(PROFILE, max_examples=PROFILE.max_examples * 4)
@given(synchroniser_cases())
def test_synchroniser_fills_every_time_point_a_read_signal_has_not_passed(case):
    tree, stream, strategy = case
    results, fed = run(build(tree), stream, "DelayedQuantitative", strategy)
    synced = [(ev["sync_step_signal"], ev["sync_step_timestamp"], ev["sync_step_value"])
              for result in results for ev in result.to_dict()["evaluations"]]
    got = {}
    for sig, t, v in synced:
        got.setdefault(sig, []).append((t, v))
    assert got == expected_trace(fed, signals_of(tree), strategy), describe(tree, stream, strategy)
    # Each input sample comes after the steps synthesised for it, in the order it was fed.
    inputs = [(sig, v, t) for sig, t, v in synced if (sig, v, t) in set(fed)]
    assert inputs == fed, describe(tree, stream, strategy)


SEVERAL_SIGNAL_TREES = trees(constants=False).filter(lambda f: len(signals_of(f)) > 1)


@st.composite
def cases_with_an_unread_signal(draw):
    # Without constants (see cases) and over several signals, so that the strategy takes effect.
    tree = draw(SEVERAL_SIGNAL_TREES)
    return tree, draw(streams(signals_of(tree), unread=True)), draw(st.sampled_from(STRATEGIES))


@PROFILE
@given(cases_with_an_unread_signal(),
       st.sampled_from(["DelayedQuantitative", "DelayedQualitative", "EagerQualitative", "Rosi"]))
def test_an_unread_signal_changes_no_final_answer(case, semantics):
    tree, stream, strategy = case
    _, fed = run(build(tree), stream, semantics, strategy)
    # The read samples one by one in the order the monitor took them: a batch orders equal timestamps by
    # its keys, and the eager semantics may answer by that order.
    without = ([s for s in fed if s[0] != UNREAD], "update", [], 0.0)

    def finals(s):
        answers = {}
        for t, v in feed(build(tree), s, semantics, strategy)[0]:
            if semantics != "Rosi" or v[0] == v[1]:
                answers[t] = v
        return answers

    assert finals(stream) == finals(without), describe(tree, stream, strategy)


@PROFILE
@given(cases())
def test_delayed_answers_are_the_values_on_the_trace(case):
    tree, stream, strategy = case
    check_delayed_answers(tree, stream, strategy)


def check_delayed_answers(tree, stream, strategy):
    """Both delayed semantics answer exactly the final times, once each, with the reference value."""
    formula = build(tree)
    for semantics, boolean in (("DelayedQuantitative", False), ("DelayedQualitative", True)):
        outputs, synced = feed(formula, stream, semantics, strategy)
        want = Reference(tree, synced, boolean).answers()
        got = {}
        for t, v in outputs:
            assert t not in got, f"{semantics} answered {t} twice: {describe(tree, stream, strategy)}"
            got[t] = v
        assert got.keys() == want.keys(), (
            f"{semantics} answered {sorted(got)}, final are {sorted(want)}: {describe(tree, stream, strategy)}")
        for t in want:
            assert same(got[t], want[t]), (
                f"{semantics} at {t}: {got[t]} vs {want[t]}: {describe(tree, stream, strategy)}")


def every_signal_at_every_time_point(synced):
    """Whether each signal has a value at every time point of the trace up to its last sample."""
    times = {}
    for sig, _, t in synced:
        times.setdefault(sig, set()).add(t)
    every = set().union(*times.values())
    return all({t for t in every if t <= max(own)} <= own for own in times.values())


@PROFILE
@given(cases())
def test_eager_answers_every_final_time_once_with_its_verdict(case):
    tree, stream, strategy = case
    check_eager_answers(tree, stream, strategy)


def check_eager_answers(tree, stream, strategy):
    """EagerQualitative answers every final time exactly once."""
    outputs, synced = feed(build(tree), stream, "EagerQualitative", strategy)
    want = Reference(tree, synced, True).answers()
    got = {}
    for t, v in outputs:
        assert t not in got, f"eager answered {t} twice: {describe(tree, stream, strategy)}"
        got[t] = v
    # An eager And or Or answers a lone deciding value at once, also for a time the other operand never
    # reports (its signal starts later, or has no sample there): a node above it then counts that time,
    # which the delayed semantics does not know. Where every signal has a value at every time point, every
    # eager verdict is the delayed one.
    compare_values = every_signal_at_every_time_point(synced)
    for t, v in want.items():
        assert t in got, f"eager never answered the final time {t}: {describe(tree, stream, strategy)}"
        if compare_values:
            assert got[t] == v, f"eager at {t}: {got[t]} vs {v}: {describe(tree, stream, strategy)}"


# Rosi against DelayedQuantitative on the same stream: Rosi completes every time the delayed monitor answers,
# by the same synchronised step, with the point of the delayed value bit for bit (signed zeros included),
# and keeps it. Checked on the random cases and, below, on a seeded sweep over the shapes of two past faults.


def feed_per_step(formula, stream, semantics, strategy):
    """Runs the stream as `feed` does; returns each synchronised step with its raw outputs (time, value)."""
    arrival, mode, cuts, seed = stream
    monitor = Monitor(formula, semantics=semantics, synchronization=strategy)
    results = []
    if mode == "update":
        for sig, value, t in arrival:
            results.append(monitor.update(sig, value, t))
    else:
        rnd = random.Random(seed)
        for chunk in (arrival[i:j] for i, j in zip([0] + cuts, cuts + [len(arrival)])):
            per_signal = {}
            for sig, value, t in chunk:
                per_signal.setdefault(sig, []).append((value, t))
            keys = list(per_signal)
            rnd.shuffle(keys)
            results.append(monitor.update_batch({k: per_signal[k] for k in keys}))
    return [((ev["sync_step_signal"], ev["sync_step_value"], ev["sync_step_timestamp"]),
             [(o["timestamp"], o["value"]) for o in ev["outputs"]])
            for result in results for ev in result.to_dict()["evaluations"]]


def check_rosi_completes_the_delayed_answers(delayed, rosi, where):
    """`delayed` and `rosi` are the per-step outputs (feed_per_step) of one stream in DelayedQuantitative and
    Rosi. By the synchronised step at which the delayed monitor answers a time, Rosi's latest interval for it
    is the point of the delayed value, bit for bit; every later Rosi report for it is that point again."""
    assert [step for step, _ in delayed] == [step for step, _ in rosi]
    latest, final = {}, {}
    for i, ((_, answers), (_, reports)) in enumerate(zip(delayed, rosi)):
        for t, interval in reports:
            assert t not in final or is_point_of(interval, final[t]), (
                f"step {i}: Rosi reported {interval} at {t} after the point of {final[t]}: {where}")
            latest[t] = interval
        for t, r in answers:
            final[t] = r
            assert t in latest, f"step {i}: delayed answered {t} ({r}), Rosi never reported it: {where}"
            assert is_point_of(latest[t], r), (
                f"step {i}: delayed answered {t} with {r!r}, Rosi's latest is {latest[t]!r}: {where}")


# Issue 21. A final time never reported: the And dropped the Until's first, complete report of 1 s, made in
# the step that brings x through 1 s, because the And had reported 2 s already.
ISSUE_21_UNREPORTED = (
    ("and", ("U", 0.0, 0.0, ("gt", "y", 0.0), ("gt", "x", 0.0)), ("gt", "z", 0.0)),
    ([("z", 0.0, 1.0), ("x", 0.0, 0.0), ("y", 0.0, 2.0), ("z", 0.0, 2.0), ("x", 0.0, 1.0)], "update", [], 0.0),
    "ZeroOrderHold",
)
# Issue 21. A final interval (-0.0, 0.0): the Until kept a provisional lower bound -0.0 because the refined
# value differed from the cached one only in the sign of zero.
ISSUE_21_SIGNED_ZERO = (
    ("U", 0.0, 0.0, ("true",), ("or", ("G", 0.0, 2.0, ("gt", "x", -1.0)), ("not", ("gt", "x", 1.0)))),
    ([("x", 1.0, 0.0), ("x", -1.0, 1.0), ("x", 0.0, 2.0)], "update", [], 0.0),
    "ZeroOrderHold",
)


@PROFILE
@given(cases())
@example(ISSUE_21_UNREPORTED)
@example((ISSUE_21_UNREPORTED[0], ISSUE_21_UNREPORTED[1], "None"))
@example(ISSUE_21_SIGNED_ZERO)
def test_rosi_intervals_contain_the_robustness_and_end_as_its_point(case):
    tree, stream, strategy = case
    formula = build(tree)
    rosi = feed_per_step(formula, stream, "Rosi", strategy)
    delayed = feed_per_step(formula, stream, "DelayedQuantitative", strategy)
    check_rosi_completes_the_delayed_answers(delayed, rosi, describe(tree, stream, strategy))
    outputs, synced = [o for _, outs in rosi for o in outs], [step for step, _ in rosi]
    want = Reference(tree, synced, False).answers()
    history = {}
    for t, (lo, hi) in outputs:
        history.setdefault(t, []).append((lo, hi))
    for t, reports in history.items():
        points = [i for i, (lo, hi) in enumerate(reports) if lo == hi]
        if points:
            assert all(r == reports[points[0]] for r in reports[points[0]:]), (
                f"a point interval at {t} changed: {reports}: {describe(tree, stream, strategy)}")
    check_intervals_converge(history, want, describe(tree, stream, strategy))


# The shapes of the two faults of issue 21, drawn plainly at random (far cheaper per case than hypothesis):
# an Until over [0, 0] of two signals beside a comparison of the third, under And, Or or an implication,
# with the signals on different time points; and an Until over an And or Or of a window and a comparison
# (negated or not) of one signal, with samples near the comparisons' constants so that robustness is often
# a signed zero. On the code before the fix, about 1 in 300 and 1 in 80 of these cases failed.
SWEEP_CASES = int(os.environ.get("TAVREL_SWEEP_CASES", 300 if SANITIZED else 2000))


def random_stream(rnd, signals, unread=()):
    """`streams` drawn from a plain random generator; the `unread` signals' samples on or between the points."""
    n = rnd.randint(2, 14)
    samples = []
    for sig in sorted(signals) + list(unread):
        kind = rnd.choice(["every", "every", "slow", "late", "sparse"])
        offset = rnd.choice([0.0, 0.25]) if sig in unread else 0.0
        for i in range(n):
            if (kind == "slow" and i % 2) or (kind == "late" and i < n // 3):
                continue
            if kind == "sparse" and i and not rnd.getrandbits(1):
                continue
            samples.append((sig, float(rnd.randint(-3, 3)), i * 0.5 + offset))
    lags = {sig: rnd.choice([0, 0, 1, 3]) * 0.5 for sig in sorted(signals) + list(unread)}
    keyed = [(t + lags[sig], rnd.random(), (sig, v, t)) for sig, v, t in samples]
    arrival = [s for _, _, s in sorted(keyed)]
    mode = rnd.choice(["update", "update", "batch"])
    cuts = sorted(rnd.sample(range(1, len(arrival)), k=min(len(arrival) - 1, rnd.randint(0, 4))))
    return arrival, mode, cuts, rnd.random()


def random_comparison(rnd, sig):
    return (rnd.choice(["gt", "lt"]), sig, float(rnd.randint(-1, 1)))


def until_beside_a_comparison(rnd):
    a, b, c = rnd.sample(SIGNALS, 3)
    pair = [("U", 0.0, 0.0, random_comparison(rnd, a), random_comparison(rnd, b)), random_comparison(rnd, c)]
    rnd.shuffle(pair)
    tree = (rnd.choice(["and", "or", "implies"]), *pair)
    return tree, random_stream(rnd, SIGNALS), rnd.choice(["None", "ZeroOrderHold"])


def until_over_a_window_and_a_comparison(rnd):
    window = (rnd.choice(["F", "G"]), 0.0, rnd.choice([0.5, 1.0, 2.0]), random_comparison(rnd, "x"))
    other = random_comparison(rnd, "x")
    pair = [window, ("not", other) if rnd.getrandbits(1) else other]
    rnd.shuffle(pair)
    left = rnd.choice([("true",), random_comparison(rnd, "x")])
    tree = ("U", 0.0, rnd.choice([0.0, 0.5]), left, (rnd.choice(["and", "or"]), *pair))
    arrival = [("x", float(rnd.randint(-2, 2)), i * 0.5) for i in range(rnd.randint(2, 8))]
    return tree, (arrival, "update", [], 0.0), "ZeroOrderHold"


def random_constants(rnd, depth=2):
    """A formula of constants alone with at least one temporal operator."""
    def node(d):
        if d == 0 or rnd.random() < 0.3:
            return (rnd.choice(["true", "false"]),)
        a = rnd.choice(BOUNDS)
        b = rnd.choice(tuple(v for v in BOUNDS if v >= a))
        kind = rnd.choice(["F", "G", "F", "G", "U", "not", "and", "or"])
        if kind in ("F", "G"):
            return (kind, a, b, node(d - 1))
        if kind == "U":
            return ("U", a, b, node(d - 1), node(d - 1))
        if kind == "not":
            return ("not", node(d - 1))
        return (kind, node(d - 1), node(d - 1))
    a = rnd.choice(BOUNDS)
    return (rnd.choice(["F", "G"]), a, rnd.choice(tuple(v for v in BOUNDS if v >= a)), node(depth - 1))


def random_signal_part(rnd):
    """A small formula over one to three signals."""
    sigs = rnd.sample(SIGNALS, rnd.randint(1, 3))
    parts = [random_comparison(rnd, sig) for sig in sigs]
    while len(parts) > 1:
        parts[:2] = [(rnd.choice(["and", "or"]), parts[0], parts[1])]
    part = parts[0]
    if rnd.getrandbits(1):
        a = rnd.choice(BOUNDS)
        part = (rnd.choice(["F", "G"]), a, rnd.choice(tuple(v for v in BOUNDS if v >= a)), part)
    return part


def constants_beside_signals(rnd):
    """Operators over constants alone beside an operand that reads signals, with a signal the formula does
    not read, samples arriving late and out of time order across signals."""
    pair = [random_constants(rnd), random_signal_part(rnd)]
    rnd.shuffle(pair)
    op = rnd.choice(["and", "or", "implies", "U"])
    if op == "U":
        a = rnd.choice(BOUNDS)
        tree = ("U", a, rnd.choice(tuple(v for v in BOUNDS if v >= a)), *pair)
    else:
        tree = (op, *pair)
    if rnd.random() < 0.3:
        a = rnd.choice(BOUNDS)
        tree = (rnd.choice(["F", "G"]), a, rnd.choice(tuple(v for v in BOUNDS if v >= a)), tree)
    stream = random_stream(rnd, signals_of(tree), unread=(UNREAD,) if rnd.random() < 0.7 else ())
    return tree, stream, rnd.choice(STRATEGIES)


def test_constants_beside_signals_answer_as_on_the_trace():
    """A seeded sweep: the delayed answers are the values on the trace, eager answers every final time with its
    verdict, and Rosi completes each delayed answer with its point in the same step."""
    rnd = random.Random("constants beside signals")
    for _ in range(SWEEP_CASES):
        tree, stream, strategy = constants_beside_signals(rnd)
        check_delayed_answers(tree, stream, strategy)
        check_eager_answers(tree, stream, strategy)
        formula = build(tree)
        check_rosi_completes_the_delayed_answers(feed_per_step(formula, stream, "DelayedQuantitative", strategy),
                                                 feed_per_step(formula, stream, "Rosi", strategy),
                                                 describe(tree, stream, strategy))


@pytest.mark.parametrize("shape", [until_beside_a_comparison, until_over_a_window_and_a_comparison])
def test_rosi_completes_the_delayed_answers_on_the_shapes_of_past_faults(shape):
    rnd = random.Random(shape.__name__)
    for _ in range(SWEEP_CASES):
        tree, stream, strategy = shape(rnd)
        formula = build(tree)
        check_rosi_completes_the_delayed_answers(feed_per_step(formula, stream, "DelayedQuantitative", strategy),
                                                 feed_per_step(formula, stream, "Rosi", strategy),
                                                 describe(tree, stream, strategy))


@PROFILE
# Until is left out: the naive evaluator takes the left operand's minimum over [t + a, w) and the
# incremental one over [t, w], so the two legitimately differ there. So is the unread signal: the naive
# evaluator evaluates a time point for every step it gets, and a late unread step asks again for a time
# whose samples its buffer has already dropped. And the samples arrive in time order (the signals of one
# time point still in random order): the naive evaluator answers a time from its buffer as it stands, so a
# lagging signal's samples would come too late for it.
@given(cases(with_until=False, unread_signal=False, constant_subformulas=False),
       st.sampled_from(["DelayedQuantitative", "DelayedQualitative"]))
def test_naive_agrees_with_incremental(case, semantics):
    tree, (arrival, mode, cuts, seed), strategy = case
    stream = (sorted(arrival, key=lambda sample: sample[2]), mode, cuts, seed)
    formula = build(tree)
    incremental = dict(feed(formula, stream, semantics, strategy)[0])
    for t, v in feed(formula, stream, semantics, strategy, algorithm="Naive")[0]:
        if t in incremental:
            assert same(float(v), float(incremental[t])), (
                f"naive {v} vs incremental {incremental[t]} at {t}: {describe(tree, stream, strategy)}")
