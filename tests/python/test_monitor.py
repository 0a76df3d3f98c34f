"""Monitor: construction checks and their order, getters, update, update_batch and their failures."""

import math

import pytest

from tavrel_python import Formula, Monitor, MonitorOutput, Variables, parse_formula

G05 = Formula.always(0, 5, Formula.gt("x", 0.5))
XY = Formula.and_(Formula.gt("x", 0.0), Formula.lt("y", 1.0))

SEMANTICS_ERROR = "Invalid semantics. Use 'DelayedQualitative', 'EagerQualitative', 'DelayedQuantitative', or 'Rosi'"
ALGORITHM_ERROR = "Invalid algorithm. Use 'Incremental' or 'Naive'"
SYNC_ERROR = "Invalid synchronization. Use 'ZeroOrderHold', 'Linear', or 'None'"
NAIVE_ERROR = "Naive algorithm does not support RoSI/Eaver evaluation"


def test_defaults():
    m = Monitor(G05)
    assert m.get_semantics() == "DelayedQuantitative"
    assert m.get_algorithm() == "Incremental"
    assert m.get_synchronization_strategy() == "ZeroOrderHold"
    assert m.get_variables().names() == []
    assert repr(m) == "Monitor(semantics='DelayedQuantitative', algorithm='Incremental', synchronization='ZeroOrderHold')"
    assert m.get_temporal_depth() == 5.0
    assert m.get_signal_identifiers() == {"x"}
    assert m.get_specification() == "G[0, 5](x > 0.5)"


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(semantics="rosi"), SEMANTICS_ERROR),
        (dict(semantics="Rosi "), SEMANTICS_ERROR),
        (dict(semantics="RobustnessInterval"), SEMANTICS_ERROR),
        (dict(semantics="bad", algorithm="naive", synchronization="linear"), ALGORITHM_ERROR),
        (dict(semantics="bad", algorithm="Naive", synchronization="linear"), SYNC_ERROR),
        (dict(semantics="bad", algorithm="Naive", synchronization="Linear"), SEMANTICS_ERROR),
        (dict(semantics="Rosi", algorithm="Naive"), NAIVE_ERROR),
        (dict(semantics="EagerQualitative", algorithm="Naive"), NAIVE_ERROR),
    ],
)
def test_construction_errors_in_order(kwargs, message):
    with pytest.raises(ValueError) as e:
        Monitor(G05, **kwargs)
    assert str(e.value) == message


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "Monitor.__new__() missing 1 required positional argument: 'formula'"),
        ((G05, "Rosi", "Naive", "None", None, 1), {}, "Monitor.__new__() takes from 1 to 5 positional arguments but 6 were given"),
        ((G05,), dict(semantic="Rosi"), "Monitor.__new__() got an unexpected keyword argument 'semantic'"),
        ((G05, "Rosi"), dict(semantics="Rosi"), "Monitor.__new__() got multiple values for argument 'semantics'"),
        (("x > 1",), {}, "argument 'formula': 'str' object is not an instance of 'Formula'"),
        ((G05,), dict(semantics=None), "argument 'semantics': 'None' is not an instance of 'str'"),
        ((G05,), dict(algorithm=1), "argument 'algorithm': 'int' object is not an instance of 'str'"),
        ((G05,), dict(synchronization=None), "argument 'synchronization': 'None' is not an instance of 'str'"),
        ((G05,), dict(variables={}), "argument 'variables': 'dict' object is not an instance of 'Variables'"),
    ],
)
def test_construction_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError) as e:
        Monitor(*args, **kwargs)
    assert str(e.value) == message


@pytest.mark.parametrize(
    "semantics, algorithm, first, kind",
    [
        ("DelayedQualitative", "Incremental", True, bool),
        ("EagerQualitative", "Incremental", True, bool),
        ("DelayedQuantitative", "Incremental", 0.5, float),
        ("Rosi", "Incremental", (0.5, 0.5), tuple),
        ("DelayedQualitative", "Naive", True, bool),
        ("DelayedQuantitative", "Naive", 0.5, float),
    ],
)
def test_value_type_follows_semantics(semantics, algorithm, first, kind):
    m = Monitor(Formula.gt("x", 0.5), semantics=semantics, algorithm=algorithm, variables=None)
    assert m.get_semantics() == semantics and m.get_algorithm() == algorithm
    (t, value), = m.update("x", 1.0, 0.0).verdicts()
    assert t == 0.0 and type(value) is kind and value == first


def test_rosi_is_stored_as_given_and_printed_as_its_semantics():
    m = Monitor(G05, semantics="Rosi")
    assert repr(m) == "Monitor(semantics='Rosi', algorithm='Incremental', synchronization='ZeroOrderHold')"
    assert "  Semantics: RobustnessInterval\n" in str(m)
    assert m.get_semantics() == "Rosi"


def test_configuration_block_shows_the_strategy_in_effect():
    single = Monitor(G05, synchronization="Linear")
    assert single.get_synchronization_strategy() == "Linear"
    assert str(single) == (
        "STL Monitor Configuration:\n"
        "  Specification: G[0, 5](x > 0.5)\n"
        "  Algorithm: Incremental\n"
        "  Semantics: DelayedQuantitative\n"
        "  Synchronization: None\n"
        "  Temporal Depth: 5s\n"
    )
    assert "  Synchronization: Linear\n" in str(Monitor(XY, synchronization="Linear"))


def test_getters_for_constant_formulas_and_implications():
    m = Monitor(Formula.and_(Formula.true_(), Formula.false_()))
    assert m.get_signal_identifiers() == set()
    assert m.get_temporal_depth() == 0.0
    imp = Monitor(Formula.implies(Formula.gt("x", 1), Formula.lt("y", 2)))
    assert imp.get_specification() == "(¬(x > 1)) v (y < 2)"
    assert imp.get_signal_identifiers() == {"x", "y"}


def test_method_text_signatures():
    assert Monitor.__text_signature__ == (
        '(formula, semantics="DelayedQuantitative", algorithm="Incremental", '
        'synchronization="ZeroOrderHold", variables=None)'
    )
    assert Monitor.update.__text_signature__ == "($self, signal, value, timestamp)"
    assert Monitor.update_batch.__text_signature__ == "($self, steps)"
    for name in ("get_signal_identifiers", "get_variables", "get_specification", "get_algorithm",
                 "get_semantics", "get_synchronization_strategy", "get_temporal_depth"):
        assert getattr(Monitor, name).__text_signature__ == "($self)"
        assert getattr(Monitor, name).__doc__ is None


def test_update_accepts_ints_and_keywords():
    m = Monitor(Formula.gt("x", 0), semantics="DelayedQualitative")
    out = m.update(signal="x", value=1, timestamp=2)
    assert type(out) is MonitorOutput
    assert out.verdicts() == [(2.0, True)]
    assert m.update("x", False, 3).verdicts() == [(3.0, False)]


class StrSub(str):
    pass


def test_update_signal_names_of_any_str_object():
    m = Monitor(XY, semantics="DelayedQualitative")
    m.update(StrSub("x"), 1.0, 0.0)
    # A different object with the same text is the same signal.
    out = m.update("".join(["y"]), 0.0, 0.0)
    assert out.verdicts() == [(0.0, True)]
    m.update("".join(["x"]), -1.0, 1.0)
    for i in range(20):  # more names than the name cache holds
        m.update(f"s{i}", 1.0, 2.0 + i)


@pytest.mark.parametrize(
    "args, exc, message",
    [
        ((1, 1.0, 0.0), TypeError, "argument 'signal': 'int' object is not an instance of 'str'"),
        (("x", "1", 0.0), TypeError, "argument 'value': must be real number, not str"),
        (("x", 1.0, None), TypeError, "argument 'timestamp': must be real number, not NoneType"),
        (("x", 1.0), TypeError, "Monitor.update() missing 1 required positional argument: 'timestamp'"),
        (("x", 1.0, 0.0, 1), TypeError, "Monitor.update() takes 3 positional arguments but 4 were given"),
        (("x", 10**400, 0.0), OverflowError, None),
        (("\ud800", 1.0, 0.0), UnicodeEncodeError, None),
    ],
)
def test_update_argument_errors_leave_the_monitor_unchanged(args, exc, message):
    m = Monitor(Formula.gt("x", 0), semantics="DelayedQualitative")
    with pytest.raises(exc) as e:
        m.update(*args)
    assert type(e.value) is exc
    if message is not None:
        assert str(e.value) == message
    assert m.update("x", 1.0, 0.0).verdicts() == [(0.0, True)]


@pytest.mark.parametrize(
    "timestamp, message",
    [
        (-1.0, "cannot convert float seconds to Duration: value is negative"),
        (float("nan"), "cannot convert float seconds to Duration: value is either too big or NaN"),
        (float("inf"), "cannot convert float seconds to Duration: value is either too big or NaN"),
        (2.0**64, "cannot convert float seconds to Duration: value is either too big or NaN"),
    ],
)
def test_bad_timestamps_are_internal_errors(internal_error, timestamp, message):
    m = Monitor(Formula.gt("x", 0), semantics="DelayedQualitative")
    with pytest.raises(internal_error) as e:
        m.update("x", 1.0, timestamp)
    assert str(e.value) == message
    assert m.update("x", 1.0, 0.0).verdicts() == [(0.0, True)]
    with pytest.raises(internal_error):
        m.update_batch({"x": [(1.0, timestamp)]})
    assert m.update("x", -1.0, 1.0).verdicts() == [(1.0, False)]


def test_missing_variable_is_an_internal_error_and_the_monitor_recovers(internal_error):
    v = Variables()
    v.set("th", 0.5)
    m = Monitor(Formula.gt_var("x", "th"), semantics="DelayedQualitative", variables=v)
    assert m.update("x", 1.0, 0.0).verdicts() == [(0.0, True)]
    v.remove("th")
    with pytest.raises(internal_error) as e:
        m.update("x", 1.0, 1.0)
    assert "th" in str(e.value)
    try:
        m.update("x", 1.0, 1.5)
    except BaseException as e2:
        assert isinstance(e2, internal_error)
    v.set("th", 0.0)
    assert m.update("x", 1.0, 2.0).verdicts() == [(2.0, True)]


# A depth of 1e19 s: from 9e18 s on, a time plus the depth lies past 2^64 s. Such a time is never due, so
# only eager answers it (once decided) and RoSI keeps its interval open; the earlier ones are answered.
WIDE_TIMES = (0.0, 1.0, 9e18, 9.1e18, 1.8e19)
ABOVE, BELOW, POINT = (1.0, math.inf), (-math.inf, 1.0), (1.0, 1.0)


@pytest.mark.parametrize(
    "op, semantics, per_call",
    [
        ("F", "DelayedQualitative", [[], [], [], [], [(0.0, True), (1.0, True)]]),
        ("F", "DelayedQuantitative", [[], [], [], [], [(0.0, 1.0), (1.0, 1.0)]]),
        ("F", "EagerQualitative", [[(0.0, True)], [(1.0, True)], [(9e18, True)], [(9.1e18, True)], [(1.8e19, True)]]),
        (
            "F",
            "Rosi",
            [
                [(0.0, ABOVE)],
                [(0.0, ABOVE), (1.0, ABOVE)],
                [(0.0, ABOVE), (1.0, ABOVE), (9e18, ABOVE)],
                [(0.0, ABOVE), (1.0, ABOVE), (9e18, ABOVE), (9.1e18, ABOVE)],
                [(0.0, POINT), (1.0, POINT), (9e18, ABOVE), (9.1e18, ABOVE), (1.8e19, ABOVE)],
            ],
        ),
        # G is never decided early here.
        ("G", "EagerQualitative", [[], [], [], [], [(0.0, True), (1.0, True)]]),
        (
            "G",
            "Rosi",
            [
                [(0.0, BELOW)],
                [(0.0, BELOW), (1.0, BELOW)],
                [(0.0, BELOW), (1.0, BELOW), (9e18, BELOW)],
                [(0.0, BELOW), (1.0, BELOW), (9e18, BELOW), (9.1e18, BELOW)],
                [(0.0, POINT), (1.0, POINT), (9e18, BELOW), (9.1e18, BELOW), (1.8e19, BELOW)],
            ],
        ),
    ],
)
def test_windows_past_the_duration_range(op, semantics, per_call):
    m = Monitor(parse_formula(op + "[0, 10000000000000000000](x > 0)"), semantics=semantics)
    assert [m.update("x", 1.0, t).verdicts() for t in WIDE_TIMES] == per_call


def test_a_depth_past_the_duration_range_is_an_internal_error(internal_error):
    deep = Formula.eventually(0, 1e19, Formula.always(0, 1e19, Formula.gt("x", 0)))
    for semantics in ("DelayedQualitative", "EagerQualitative", "DelayedQuantitative", "Rosi"):
        with pytest.raises(internal_error, match="^overflow when adding durations$"):
            Monitor(deep, semantics=semantics)
    # The naive evaluator adds up the depth when it runs.
    naive = Monitor(deep, semantics="DelayedQualitative", algorithm="Naive")
    for call in (lambda: naive.update("x", 1.0, 0.0), naive.get_temporal_depth, lambda: str(naive)):
        with pytest.raises(internal_error, match="^overflow when adding durations$"):
            call()


def test_variable_comparison_under_naive_is_an_internal_error(internal_error):
    with pytest.raises(internal_error):
        Monitor(Formula.gt_var("x", "th"), algorithm="Naive")


def test_rejected_sample_still_returns_an_output(capfd):
    m = Monitor(G05)
    m.update("x", 1.0, 1.0)
    out = m.update("x", 2.0, 1.0)
    assert out.is_pending() and out.to_dict()["evaluations"] == []
    assert (out.input_signal, out.input_value, out.input_timestamp) == ("x", 2.0, 1.0)
    err = capfd.readouterr().err
    assert "Warning: Ignoring step for signal 'x' at 1s. Timestamp must be strictly increasing (last: 1s)." in err


def test_update_batch_orders_steps_and_describes_the_last():
    m = Monitor(XY, semantics="DelayedQualitative")
    out = m.update_batch({"x": [(1.0, 0.0), (1.0, 2.0)], "y": [(0.0, 1.0)], "z": []})
    assert (out.input_signal, out.input_value, out.input_timestamp) == ("x", 1.0, 2.0)
    assert [e["sync_step_signal"] for e in out.to_dict()["evaluations"]][:1] == ["x"]
    assert type(out) is MonitorOutput


def test_update_batch_with_an_empty_list_beside_steps():
    m = Monitor(Formula.gt("x", 0), semantics="DelayedQualitative")
    out = m.update_batch({"x": [(1.0, 0.0), (-1.0, 1.0)], "y": []})
    assert out.verdicts() == [(0.0, True), (1.0, False)]


class Alias(str):
    """Equal in text to a plain str, but a different dict key."""

    def __hash__(self):
        return hash(("alias", str(self)))

    def __eq__(self, other):
        return self is other


@pytest.mark.parametrize(
    "steps",
    [
        {"x": [(1.0, 0.0)], Alias("x"): [(-1.0, 1.0)]},
        {Alias("x"): [(1.0, 0.0)], "x": [(-1.0, 1.0)]},
        {"x": [(1.0, 0.0), (-1.0, 1.0)], Alias("x"): []},
        {Alias("x"): [], "x": [(1.0, 0.0)], Alias("x"): [(-1.0, 1.0)]},
    ],
)
def test_update_batch_keys_of_one_text_are_one_signal(steps):
    # Every step of every such key is evaluated, as if the batch had the one key "x".
    m = Monitor(Formula.gt("x", 0), semantics="DelayedQualitative")
    out = m.update_batch(steps)
    assert out.verdicts() == [(0.0, True), (1.0, False)]
    assert [e["sync_step_timestamp"] for e in out.to_dict()["evaluations"]] == [0.0, 1.0]


class DictSub(dict):
    pass


class ListSub(list):
    pass


class TupleSub(tuple):
    pass


def test_update_batch_accepts_subclasses():
    m = Monitor(Formula.gt("x", 0), semantics="DelayedQualitative")
    out = m.update_batch(DictSub({StrSub("x"): ListSub([TupleSub((1, 0))])}))
    assert out.verdicts() == [(0.0, True)]


@pytest.mark.parametrize(
    "steps, exc, message",
    [
        ({}, ValueError, "update_batch requires at least one step"),
        ({"x": []}, ValueError, "update_batch requires at least one step"),
        ({"x": [(1.0,)]}, ValueError, "Each step must be a tuple of (value, timestamp)"),
        ({"x": [(1.0, 0.0, 2.0)]}, ValueError, "Each step must be a tuple of (value, timestamp)"),
        ({"x": [[1.0, 0.0]]}, TypeError, "'list' object is not an instance of 'tuple'"),
        ({"x": ((1.0, 0.0),)}, TypeError, "'tuple' object is not an instance of 'list'"),
        ({1: [(1.0, 0.0)]}, TypeError, "'int' object is not an instance of 'str'"),
        ({"x": [("a", 0.0)]}, TypeError, "must be real number, not str"),
        ({"x": [(1.0, None)]}, TypeError, "must be real number, not NoneType"),
        ({"x": [(1.0, 1.0)], "y": [(1.0, "b")]}, TypeError, "must be real number, not str"),
        ([("x", 1.0, 0.0)], TypeError, "argument 'steps': 'list' object is not an instance of 'dict'"),
        (None, TypeError, "argument 'steps': 'None' is not an instance of 'dict'"),
    ],
)
def test_update_batch_errors_leave_the_monitor_unchanged(steps, exc, message):
    m = Monitor(Formula.gt("x", 0), semantics="DelayedQualitative")
    with pytest.raises(exc) as e:
        m.update_batch(steps)
    assert type(e.value) is exc and str(e.value) == message
    assert m.update("x", 1.0, 0.0).verdicts() == [(0.0, True)]


def test_update_batch_dict_changed_while_read():
    m = Monitor(Formula.gt("x", 0), semantics="DelayedQualitative")
    steps = {"x": [], "y": []}

    class Grow:
        def __float__(self):
            steps["z"] = []
            return 1.0

    steps["x"].append((Grow(), 0.0))
    # The interpreter's own error for this mistake, which `except Exception` catches.
    with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
        m.update_batch(steps)
    assert m.update("x", 1.0, 0.0).verdicts() == [(0.0, True)]


@pytest.mark.parametrize("removed", ["x", "y"])
def test_update_batch_dict_keys_changed_while_read(removed):
    m = Monitor(Formula.gt("x", 0), semantics="DelayedQualitative")
    steps = {}

    class Swap:
        def __float__(self):
            del steps[removed]
            steps["z"] = []
            return 1.0

    # The same size throughout: x, the key being read, or y, not read yet, gives way to z.
    steps["x"] = [(Swap(), 0.0)]
    steps["y"] = []
    with pytest.raises(RuntimeError, match="^dictionary keys changed during iteration$"):
        m.update_batch(steps)
    assert m.update("x", 1.0, 0.0).verdicts() == [(0.0, True)]


def test_update_batch_list_changed_while_read():
    m = Monitor(Formula.gt("x", 0), semantics="DelayedQualitative")
    samples = []

    class Shrink:
        def __float__(self):
            samples.clear()
            return 1.0

    samples.extend([(Shrink(), 0.0), (1.0, 1.0), (1.0, 2.0)])
    # The list is read one element at a time, so a list that shrinks is simply read to its new end.
    assert m.update_batch({"x": samples}).verdicts() == [(0.0, True)]


def test_all_options_by_keyword():
    v = Variables()
    m = Monitor(formula=XY, semantics="EagerQualitative", algorithm="Incremental", synchronization="Linear",
                variables=v)
    assert repr(m) == "Monitor(semantics='EagerQualitative', algorithm='Incremental', synchronization='Linear')"
    assert m.get_synchronization_strategy() == "Linear"


def test_get_variables_is_a_new_object_each_time():
    m = Monitor(G05)
    a, b = m.get_variables(), m.get_variables()
    assert a is not b
    a.set("q", 1.0)
    assert b.get("q") == 1.0


def test_formula_and_variables_are_left_as_they_were():
    f = Formula.gt_var("x", "th")
    v = Variables()
    v.set("th", 1.0)
    Monitor(f, variables=v)
    assert str(f) == "x > $th" and str(v) == "Variables({th: 1})"
