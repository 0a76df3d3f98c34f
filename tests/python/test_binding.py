"""The binding layer: thread binding, borrow flags under re-entrant calls, reference counts."""

import gc
import subprocess
import sys
import threading
import tracemalloc
import weakref

import pytest

from tavrel_python import Formula, Monitor, Variables, parse_formula

G = Formula.always(0, 1, Formula.gt("x", 0.5))


def run_in_thread(fn):
    result = {}

    def target():
        try:
            result["value"] = fn()
        except BaseException as e:  # the internal error is a BaseException
            # Without its traceback the error holds no frames, so no reference cycle keeps this test's
            # monitor alive until a garbage collection that might run on another thread.
            result["error"] = e.with_traceback(None)

    t = threading.Thread(target=target)
    t.start()
    t.join()
    return result


MONITOR_CALLS = [
    lambda m: m.update("x", 1.0, 0.0),
    lambda m: m.update_batch({"x": [(1.0, 0.0)]}),
    lambda m: m.get_signal_identifiers(),
    lambda m: m.get_variables(),
    lambda m: m.get_specification(),
    lambda m: m.get_semantics(),
    lambda m: m.get_temporal_depth(),
    str,
    repr,
]


@pytest.mark.parametrize("call", MONITOR_CALLS)
def test_monitor_is_bound_to_its_thread(internal_error, call):
    m = Monitor(G, semantics="DelayedQualitative")
    result = run_in_thread(lambda: call(m))
    e = result.get("error")
    assert isinstance(e, internal_error), result
    assert "tavrel_python::PyMonitor is unsendable, but sent to another thread" in str(e)
    # Untouched: the first sample is still the first.
    assert m.update("x", 1.0, 0.0).to_dict()["evaluations"][0]["sync_step_timestamp"] == 0.0


@pytest.mark.parametrize(
    "call", [lambda v: v.set("x", 1.0), lambda v: v.get("x"), lambda v: v.remove("x"), lambda v: v.clear(),
             lambda v: v.names(), lambda v: v.contains("x"), str]
)
def test_variables_are_bound_to_their_thread(internal_error, call):
    v = Variables()
    v.set("x", 2.0)
    e = run_in_thread(lambda: call(v)).get("error")
    assert isinstance(e, internal_error)
    assert "tavrel_python::PyVariables is unsendable, but sent to another thread" in str(e)
    assert str(v) == "Variables({x: 2})"


def test_monitor_construction_checks_the_thread_of_its_variables(internal_error):
    v = Variables()
    e = run_in_thread(lambda: Monitor(G, variables=v)).get("error")
    assert isinstance(e, internal_error)


def test_objects_made_on_another_thread_belong_to_it(internal_error):
    made = run_in_thread(lambda: Monitor(G))["value"]
    with pytest.raises(internal_error):
        made.update("x", 1.0, 0.0)
    reports = []
    old = sys.unraisablehook
    sys.unraisablehook = lambda u: reports.append(str(u.exc_value))
    try:
        del made  # released here, not on its own thread
    finally:
        sys.unraisablehook = old
    assert reports == ["tavrel_python::PyMonitor is unsendable, but is being dropped on another thread"]


@pytest.mark.parametrize(
    "make, call",
    [(lambda: Monitor(G), lambda m: m.update("x", 1.0, 0.0)), (lambda: Monitor(G), str),
     (Variables, lambda v: v.get("x")), (Variables, lambda v: Monitor(G, variables=v))],
)
def test_binding_outlives_the_creating_thread(internal_error, make, call):
    # A finished thread's OS id goes to the next thread at once; the binding must not take that one for
    # the creator.
    reports = []
    old = sys.unraisablehook
    sys.unraisablehook = lambda u: reports.append(str(u.exc_value))
    try:
        for _ in range(5):
            made = run_in_thread(make)["value"]
            e = run_in_thread(lambda: call(made)).get("error")
            assert isinstance(e, internal_error), e
            assert "is unsendable, but sent to another thread" in str(e)
            del made  # on a thread that is not its own: reported, not released
    finally:
        sys.unraisablehook = old
    assert len(reports) == 5 and all("is being dropped on another thread" in r for r in reports)


def test_plain_values_cross_threads():
    f = Formula.gt("x", 0)
    out = Monitor(f, semantics="DelayedQualitative").update("x", 1.0, 0.0)
    result = run_in_thread(lambda: (str(Formula.not_(f)), out.verdicts(), str(parse_formula("x > 1"))))
    assert result["value"] == ("¬(x > 0)", [(0.0, True)], "x > 1")
    # A monitor made on the other thread from a Formula of this one works there.
    result = run_in_thread(lambda: Monitor(f, semantics="DelayedQualitative").update("x", 1.0, 0.0).verdicts())
    assert result["value"] == [(0.0, True)]


def test_dropping_on_another_thread_is_reported_not_crashed():
    reports = []
    old = sys.unraisablehook
    sys.unraisablehook = lambda u: reports.append(u.exc_value)
    try:
        holder = [Monitor(G), Variables()]

        def drop():
            holder.clear()

        run_in_thread(drop)
    finally:
        sys.unraisablehook = old
    texts = sorted(str(e) for e in reports)
    assert all(type(e) is RuntimeError for e in reports)
    assert texts == [
        "tavrel_python::PyMonitor is unsendable, but is being dropped on another thread",
        "tavrel_python::PyVariables is unsendable, but is being dropped on another thread",
    ]


# --- borrow flags ---------------------------------------------------------------------------------------


class CallsBack:
    def __init__(self, fn, value=1.0):
        self.fn, self.value, self.error = fn, value, None

    def __float__(self):
        self.fn()
        return self.value


@pytest.mark.parametrize(
    "reenter, message",
    [
        (lambda m: m.update("x", 1.0, 5.0), "Already borrowed"),
        (lambda m: m.update_batch({"x": [(1.0, 5.0)]}), "Already borrowed"),
        (lambda m: m.get_signal_identifiers(), "Already borrowed"),
        (lambda m: m.get_semantics(), "Already mutably borrowed"),
        (lambda m: str(m), "Already mutably borrowed"),
        (lambda m: m.get_variables(), "Already mutably borrowed"),
    ],
)
@pytest.mark.parametrize("outer", ["update", "update_batch"])
def test_reentrant_calls_meet_the_borrow_flag(reenter, message, outer):
    m = Monitor(Formula.gt("x", 0), semantics="DelayedQualitative")
    hook = CallsBack(lambda: reenter(m))
    with pytest.raises(RuntimeError) as e:
        if outer == "update":
            m.update("x", hook, 0.0)
        else:
            m.update_batch({"x": [(hook, 0.0)]})
    assert str(e.value) == message
    # The flag is released on the failure path: the monitor is usable and unchanged.
    assert m.update("x", 1.0, 0.0).verdicts() == [(0.0, True)]


def test_shared_borrows_do_not_conflict():
    v = Variables()
    v.set("y", 4.0)
    v.set("x", CallsBack(lambda: v.get("y"), 2.0))
    assert v.get("x") == 2.0
    f = Formula.gt("x", 0)
    g = Formula.always(CallsBack(lambda: str(f), 0.0), 1, f)
    assert str(g) == "G[0, 1](x > 0)"


class Unprintable(TypeError):
    def __str__(self):
        raise RuntimeError("this error cannot be described")


class RaisesUnprintable:
    def __float__(self):
        raise Unprintable()


@pytest.mark.parametrize(
    "call",
    [lambda bad: Formula.gt("x", bad), lambda bad: Formula.eventually(bad, 1, Formula.true_()),
     lambda bad: Monitor(G).update("x", bad, 0.0), lambda bad: Monitor(G).update("x", 1.0, bad),
     lambda bad: Variables().set("v", bad)],
)
def test_an_error_whose_text_fails_reaches_the_caller_unchanged(call):
    # Naming the parameter needs the error's text; when that fails, the caller still gets its own error.
    with pytest.raises(Unprintable):
        call(RaisesUnprintable())


# --- reference counts -----------------------------------------------------------------------------------


def test_update_keeps_no_references_to_its_arguments():
    m = Monitor(Formula.gt("x", 0), semantics="DelayedQuantitative")
    name, value, stamp = "x", 1.5, 0.0
    m.update(name, value, stamp)
    before = (sys.getrefcount(name), sys.getrefcount(value))
    for i in range(1, 2000):
        m.update(name, value, float(i))
    assert (sys.getrefcount(name), sys.getrefcount(value)) == before


def test_batch_keeps_no_references_to_its_containers():
    m = Monitor(Formula.gt("x", 0))
    steps = [(1.0, float(i)) for i in range(100)]
    batch = {"x": steps}
    before = (sys.getrefcount(batch), sys.getrefcount(steps), sys.getrefcount(steps[0]))
    m.update_batch(batch)
    for i in range(50):
        with pytest.raises(ValueError):
            m.update_batch({"x": [(1.0,)]})
    assert (sys.getrefcount(batch), sys.getrefcount(steps), sys.getrefcount(steps[0])) == before


def _allocated_after(work):
    work(200)  # warm caches and free lists
    gc.collect()
    tracemalloc.start()
    try:
        work(200)
        gc.collect()
        first, _ = tracemalloc.get_traced_memory()
        work(3000)
        gc.collect()
        second, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    return second - first


def test_no_growth_over_many_updates_and_results():
    m = Monitor(Formula.gt("x", 0), semantics="Rosi")
    state = {"t": 0}

    def work(n):
        for _ in range(n):
            state["t"] += 1
            out = m.update("x", 1.0, float(state["t"]))
            out.to_dict(), out.verdicts(), str(out), repr(out)
            m.get_signal_identifiers(), m.get_variables(), str(m)

    assert _allocated_after(work) < 20_000


def test_no_growth_over_many_builder_calls_and_errors(internal_error):
    base = Formula.gt("x", 1)

    def work(n):
        for i in range(n):
            f = Formula.until(0, 1, Formula.and_(base, Formula.lt_var("y", "v")), Formula.not_(base))
            str(f), repr(f), parse_formula("G[0, 1](x > 1)")
            for bad in (lambda: Formula.gt(1, 1), lambda: Formula.and_(base, None), lambda: parse_formula("(")):
                try:
                    bad()
                except (TypeError, ValueError):
                    pass
            try:
                Formula.eventually(-1, 1, base)
            except internal_error:
                pass

    assert _allocated_after(work) < 20_000


def test_formula_operands_keep_their_reference_counts():
    f = Formula.gt("x", 1)
    before = sys.getrefcount(f)
    g = [Formula.and_(f, f) for _ in range(100)]
    del g
    assert sys.getrefcount(f) == before


class NameOf(str):
    """A signal name that refers to its monitor: a reference cycle through the monitor's name cache."""


@pytest.mark.parametrize("feed", [lambda m, name: m.update(name, 1.0, 0.0),
                                  lambda m, name: m.update_batch({name: [(1.0, 0.0)]})])
def test_signal_names_do_not_keep_their_monitors_alive(feed):
    names = []
    for _ in range(50):
        m = Monitor(Formula.gt("x", 0))
        name = NameOf("x")
        name.monitor = m
        feed(m, name)
        names.append(weakref.ref(name))
        del m, name
    gc.collect()
    assert [r for r in names if r() is not None] == []


# --- interpreter exit -----------------------------------------------------------------------------------

# A daemon thread inside a module call whose Python code (a __float__) is still running when the interpreter
# shuts down: the thread is ended by a forced unwind through the module, which must not be caught.
EXIT_SCRIPT = """
import gc, threading, time
from tavrel_python import Formula, Monitor, Variables, parse_formula

gc.disable()
started = threading.Event()

class Sleepy:
    def __float__(self):
        started.set()
        time.sleep(0.5)
        return 1.0

def worker():
    {call}

class SlowDel:
    def __del__(self):
        time.sleep(1.5)

a = SlowDel()
a.self = a
del a
threading.Thread(target=worker, daemon=True).start()
started.wait()
"""

EXIT_CALLS = [
    "Monitor(parse_formula('x > 0')).update('x', Sleepy(), 0.0)",
    "Monitor(parse_formula('x > 0')).update('x', 1.0, Sleepy())",
    "Monitor(parse_formula('x > 0')).update_batch({'x': [(1.0, 0.0), (Sleepy(), 1.0)]})",
    "Variables().set('v', Sleepy())",
    "Formula.gt('x', Sleepy())",
    "Formula.lt('x', Sleepy())",
    "Formula.always(Sleepy(), 1, Formula.true_())",
    "Formula.eventually(0, Sleepy(), Formula.true_())",
    "Formula.until(Sleepy(), 1, Formula.true_(), Formula.false_())",
]


def test_a_daemon_thread_inside_a_call_at_exit_ends_cleanly():
    runs = [subprocess.Popen([sys.executable, "-c", EXIT_SCRIPT.format(call=call)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True) for call in EXIT_CALLS]
    for call, run in zip(EXIT_CALLS, runs):
        _, err = run.communicate(timeout=120)
        assert run.returncode == 0, (call, run.returncode, err[-2000:])
