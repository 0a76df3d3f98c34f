"""A call that fails part-way: the error is raised as before, and what the call completed reaches the
caller on it (partial_output), so that a batch and one update per step give the same evaluations."""

import copy
import os
import pickle
import random
import subprocess
import sys
import textwrap

import pytest
from hypothesis import given
from hypothesis import strategies as st

from test_multi_signal_differential import PROFILE, SIGNALS, build, signals_of, streams, trees
from tavrel_python import Formula, InternalError, Monitor, MonitorOutput, Variables, parse_formula

SANITIZED = bool(os.environ.get("TAVREL_SANITIZED"))


def test_failing_batch_keeps_the_verdicts_it_completed():
    m = Monitor(parse_formula("x > 0 || y > $lim"), semantics="EagerQualitative", variables=Variables())
    with pytest.raises(InternalError) as e:
        m.update_batch({"x": [(1.0, 0.0), (1.0, 1.0), (1.0, 2.0), (1.0, 4.0)], "y": [(1.0, 3.0)]})
    assert str(e.value) == "Variable 'lim' not found in context"
    partial = e.value.partial_output
    assert type(partial) is MonitorOutput
    assert partial.verdicts() == [(0.0, True), (1.0, True), (2.0, True)]
    # The step the batch stopped at; x at 4 s, after it, was not run (it then also gives x at y's 3 s).
    assert (partial.input_signal, partial.input_value, partial.input_timestamp) == ("y", 1.0, 3.0)
    assert m.update("x", 1.0, 4.0).verdicts() == [(3.0, True), (4.0, True)]
    # The error still pickles; the result object stays behind.
    restored = pickle.loads(pickle.dumps(e.value))
    assert type(restored) is InternalError and restored.args == e.value.args and not hasattr(restored, "partial_output")


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
def test_copies_of_an_internal_error_keep_partial_output(copier):
    m = Monitor(parse_formula("x > 0 || y > $lim"), semantics="EagerQualitative", variables=Variables())
    errors = []
    for call in (lambda: m.update("x", 1.0, -1.0), lambda: m.update_batch({"x": [(1.0, 0.0)], "y": [(1.0, 1.0)]})):
        with pytest.raises(InternalError) as e:
            call()
        errors.append(e.value)
    assert errors[0].partial_output is None and errors[1].partial_output is not None
    for error in errors:
        error.note = ["kept"]
        duplicate = copier(error)
        assert type(duplicate) is InternalError and duplicate is not error and duplicate.args == error.args
        # The result object is shared (it never changes, and cannot be copied); None stays None.
        assert duplicate.partial_output is error.partial_output
        assert duplicate.note == ["kept"] and (duplicate.note is error.note) == (copier is copy.copy)
        assert not hasattr(pickle.loads(pickle.dumps(duplicate)), "partial_output")


def test_failing_update_keeps_the_queued_steps_it_evaluated():
    m = Monitor(parse_formula("x > 0 && y > $lim"), variables=Variables())
    m.update("x", 1.0, 0.0)
    m.update("x", 1.0, 0.5)
    # y at 1 s comes after y's held value at 0.5 s, which fails; it stays queued and fails the next call,
    # leaving x at 1.5 s queued in turn.
    for step in [("y", 1.0, 0.0), ("y", 1.0, 1.0), ("x", -1.0, 1.5)]:
        with pytest.raises(InternalError):
            m.update(*step)
    with pytest.raises(InternalError) as e:
        m.update("y", 1.0, 2.0)
    partial = e.value.partial_output
    # Evaluated before y's value at 1.5 s failed: x's held value at y's 1 s, and the queued x at 1.5 s.
    assert [(ev["sync_step_signal"], ev["sync_step_timestamp"]) for ev in partial.to_dict()["evaluations"]] == [
        ("x", 1.0), ("x", 1.5)]
    assert (partial.input_signal, partial.input_timestamp) == ("y", 2.0)


def test_update_errors_before_the_monitor_carry_no_partial_output():
    m = Monitor(Formula.gt("x", 0))
    for call, exc in [(lambda: m.update("x", "a", 0.0), TypeError), (lambda: m.update("x", 1.0, -1.0), InternalError)]:
        with pytest.raises(exc) as e:
            call()
        assert e.value.partial_output is None


class Reenters:
    def __init__(self, fn):
        self.fn = fn

    def __float__(self):
        self.fn()
        return 1.0


def _dict_that_changes(change):
    steps = {"x": [], "y": [(1.0, 0.0)]}

    class Changes:
        def __float__(self):
            change(steps)
            return 1.0

    steps["x"].append((Changes(), 0.0))
    return steps


def _swap_unread_key(steps):
    del steps["y"]
    steps["q"] = []


BEFORE_THE_MONITOR = [
    ({"x": [("a", 0.0)]}, TypeError, "must be real number, not str"),
    ({"x": [(1.0, 0.0)], "y": [(1.0,)]}, ValueError, "Each step must be a tuple of (value, timestamp)"),
    ({}, ValueError, "update_batch requires at least one step"),
    (None, TypeError, "argument 'steps': 'None' is not an instance of 'dict'"),
    ({"x": [(1.0, -1.0)]}, InternalError, "cannot convert float seconds to Duration: value is negative"),
    (lambda: _dict_that_changes(lambda d: d.update(z=[])), RuntimeError, "dictionary changed size during iteration"),
    (lambda: _dict_that_changes(_swap_unread_key), RuntimeError, "dictionary keys changed during iteration"),
]


@pytest.mark.parametrize("steps, exc, message", BEFORE_THE_MONITOR)
def test_errors_before_the_monitor_carry_no_partial_output(steps, exc, message):
    m = Monitor(Formula.gt("x", 0), semantics="DelayedQualitative")
    with pytest.raises(exc) as e:
        m.update_batch(steps() if callable(steps) else steps)
    assert type(e.value) is exc and str(e.value) == message
    assert e.value.partial_output is None
    assert m.update("x", 1.0, 0.0).verdicts() == [(0.0, True)]


def test_a_reentrant_call_carries_no_partial_output():
    m = Monitor(Formula.gt("x", 0), semantics="DelayedQualitative")
    with pytest.raises(RuntimeError) as e:
        m.update_batch({"x": [(Reenters(lambda: m.update_batch({"x": [(1.0, 9.0)]})), 0.0)]})
    assert str(e.value) == "Already borrowed"
    assert e.value.partial_output is None


@pytest.mark.parametrize("semantics", ["DelayedQualitative", "DelayedQuantitative"])
def test_a_naive_depth_overflow_stops_the_batch_at_its_first_step(semantics):
    # The naive evaluator adds up its depth (past 2^64 s here) on every step.
    deep = Formula.eventually(0, 1e19, Formula.always(0, 1e19, Formula.gt("x", 0)))
    m = Monitor(deep, semantics=semantics, algorithm="Naive")
    with pytest.raises(InternalError, match="^overflow when adding durations$") as e:
        m.update_batch({"x": [(1.0, 1.0), (1.0, 2.0)]})
    partial = e.value.partial_output
    assert partial.to_dict()["evaluations"] == []
    assert partial.input_timestamp == 1.0


# --- one update per step and batches give the same evaluations --------------------------------------------


@st.composite
def failing_cases(draw):
    """A formula with a comparison against a variable that is never set, so that every step reaching it
    fails; samples of its signals in some arrival order; the batches they are cut into; a configuration."""
    tree = draw(trees())
    var_signal = draw(st.sampled_from(SIGNALS))
    combine = draw(st.sampled_from(["and", "or", "until-left", "until-right"]))
    wrap = draw(st.sampled_from([None, "F", "G"]))
    arrival, _, cuts, seed = draw(streams(signals_of(tree) | {var_signal}))
    semantics = draw(st.sampled_from(["DelayedQualitative", "EagerQualitative", "DelayedQuantitative", "Rosi"]))
    strategy = draw(st.sampled_from(["ZeroOrderHold", "Linear", "None"]))
    return tree, var_signal, combine, wrap, arrival, cuts, seed, semantics, strategy


def failing_formula(tree, var_signal, combine, wrap):
    var = Formula.gt_var(var_signal, "lim")
    f = {
        "and": lambda a: Formula.and_(a, var),
        "or": lambda a: Formula.or_(var, a),
        "until-left": lambda a: Formula.until(0, 1, var, a),
        "until-right": lambda a: Formula.until(0.5, 1, a, var),
    }[combine](build(tree))
    if wrap == "F":
        f = Formula.eventually(0, 1, f)
    elif wrap == "G":
        f = Formula.always(0.5, 1, f)
    return f


def batch_of(steps, keys):
    per_signal = {k: [] for k in keys}
    for sig, value, t in steps:
        per_signal[sig].append((value, t))
    return {k: v for k, v in per_signal.items() if v}


def run_per_step(monitor, order):
    evaluations, failed = [], []
    for step in order:
        try:
            evaluations += monitor.update(*step).to_dict()["evaluations"]
        except InternalError as e:
            # Steps an earlier failure left queued are evaluated first, before this one fails.
            evaluations += e.partial_output.to_dict()["evaluations"]
            failed.append(step)
    return evaluations, failed


def run_batch(monitor, steps, keys):
    """One batch call; after a failure the caller sends the steps after the one it stopped at again, as
    the next batch. Returns the evaluations and the steps that failed."""
    # A batch runs its steps in stable timestamp order, keys in the dict's order before lists in theirs.
    remaining = sorted((s for k in keys for s in steps if s[0] == k), key=lambda s: s[2])
    evaluations, failed = [], []
    while remaining:
        try:
            evaluations += monitor.update_batch(batch_of(remaining, keys)).to_dict()["evaluations"]
            break
        except InternalError as e:
            partial = e.partial_output
            evaluations += partial.to_dict()["evaluations"]
            stop = (partial.input_signal, partial.input_value, partial.input_timestamp)
            failed.append(stop)
            remaining = remaining[remaining.index(stop) + 1:]
    return evaluations, failed


@PROFILE
@given(failing_cases())
def test_batches_and_single_updates_give_the_same_evaluations(case):
    tree, var_signal, combine, wrap, arrival, cuts, seed, semantics, strategy = case
    formula = failing_formula(tree, var_signal, combine, wrap)
    rnd = random.Random(seed)
    single = Monitor(formula, semantics=semantics, synchronization=strategy, variables=Variables())
    batched = Monitor(formula, semantics=semantics, synchronization=strategy, variables=Variables())
    expected, expected_failed, evaluations, failed = [], [], [], []
    for chunk in (arrival[i:j] for i, j in zip([0] + cuts, cuts + [len(arrival)])):
        keys = sorted({s[0] for s in chunk})
        rnd.shuffle(keys)
        order = sorted((s for k in keys for s in chunk if s[0] == k), key=lambda s: s[2])
        e, f = run_per_step(single, order)
        expected += e
        expected_failed += f
        e, f = run_batch(batched, chunk, keys)
        evaluations += e
        failed += f
    assert evaluations == expected
    assert failed == expected_failed


# --- memory exhaustion ----------------------------------------------------------------------------------

MEMORY_SCRIPT = textwrap.dedent(
    """
    import resource
    from tavrel_python import Monitor, parse_formula

    # Every pending time of a long window is reported again on every step: outputs grow with the square
    # of the batch, far beyond the address space left.
    m = Monitor(parse_formula("F[0, 100000](x > 0)"), semantics="Rosi")
    steps = {"x": [(1.0, float(i)) for i in range(100000)]}
    vm = int(next(l for l in open("/proc/self/status") if l.startswith("VmSize")).split()[1]) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + (512 << 20), resource.RLIM_INFINITY))
    try:
        m.update_batch(steps)
        print("no error")
    except MemoryError as e:
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        partial = e.partial_output
        print(repr(str(e)), partial.input_signal, partial.total_raw_outputs() > 0)
    """
)


@pytest.mark.skipif(SANITIZED, reason="the sanitizer reserves more address space than any limit leaves")
def test_memory_exhaustion_mid_batch_has_a_text_and_the_partial_output():
    out = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout == "'out of memory' x True\n"
