"""MonitorOutput: properties, to_dict layout, verdicts, counts, aliases and text forms."""

import pytest

from tavrel_python import Formula, Monitor, MonitorOutput

G05 = Formula.always(0, 5, Formula.gt("x", 0.5))


def test_first_update_of_a_temporal_formula():
    out = Monitor(G05, semantics="DelayedQuantitative").update("x", 1.0, 0.0)
    assert out.is_pending() is False and out.is_empty() is False
    assert out.has_verdicts() is False and out.has_outputs() is False
    assert out.total_raw_outputs() == 0 and out.total_outputs() == 0
    assert out.verdicts() == [] and out.finalize() == []
    assert str(out) == "No verdicts available"
    assert out.to_dict() == {
        "input_signal": "x",
        "input_timestamp": 0.0,
        "input_value": 1.0,
        "evaluations": [
            {"sync_step_signal": "x", "sync_step_timestamp": 0.0, "sync_step_value": 1.0, "outputs": []}
        ],
    }
    assert list(out.to_dict()) == ["input_signal", "input_timestamp", "input_value", "evaluations"]
    assert list(out.to_dict()["evaluations"][0]) == [
        "sync_step_signal", "sync_step_timestamp", "sync_step_value", "outputs"]


def test_verdicts_and_text_forms_after_the_window_closes():
    m = Monitor(G05, semantics="DelayedQuantitative")
    for i in range(6):
        out = m.update("x", 1.0 + i, float(i))
    assert out.verdicts() == [(0.0, 0.5)]
    assert out.has_verdicts() and out.total_raw_outputs() == 1
    assert str(out) == "t=0ns: 0.5"
    assert repr(out) == (
        'MonitorOutput { input_signal: "x", input_timestamp: 5s, input_value: 6.0, evaluations: '
        '[SyncStepResult { sync_step: Step { signal: "x", value: 6.0, timestamp: 5s }, '
        'outputs: [Step { signal: "output", value: 0.5, timestamp: 0ns }] }] }'
    )
    assert out.to_dict()["evaluations"][0]["outputs"] == [{"timestamp": 0.0, "value": 0.5}]
    assert list(out.to_dict()["evaluations"][0]["outputs"][0]) == ["timestamp", "value"]


def test_rejected_sample_is_pending():
    m = Monitor(G05)
    m.update("x", 1.0, 1.0)
    out = m.update("x", 3.0, 0.5)
    assert out.is_pending() and out.is_empty()
    assert out.to_dict()["evaluations"] == []
    assert (out.input_signal, out.input_timestamp, out.input_value) == ("x", 0.5, 3.0)


def test_qualitative_values_are_bools():
    out = Monitor(Formula.gt("x", 0.5), semantics="DelayedQualitative").update("x", 0.0, 0.0)
    assert out.verdicts() == [(0.0, False)]
    assert out.to_dict()["evaluations"][0]["outputs"][0]["value"] is False
    assert str(out) == "t=0ns: false"


def test_rosi_refinements_are_counted_but_verdicts_keep_the_last():
    m = Monitor(Formula.eventually(0, 2, Formula.gt("x", 0.0)), semantics="Rosi")
    m.update("x", -0.5, 0.0)
    out = m.update_batch({"x": [(0.25, 1.0), (0.5, 2.0)]})
    raw = [o for e in out.to_dict()["evaluations"] for o in e["outputs"]]
    assert all(type(o["value"]) is tuple and len(o["value"]) == 2 for o in raw)
    assert out.total_raw_outputs() == len(raw)
    times = [o["timestamp"] for o in raw]
    assert len(times) > len(set(times))  # the interval semantics reports a time again
    verdicts = out.verdicts()
    assert [t for t, _ in verdicts] == sorted(set(times))
    last = {}
    for o in raw:
        last[o["timestamp"]] = o["value"]
    assert verdicts == sorted(last.items())
    assert verdicts[0] == (0.0, (0.5, 0.5))


def test_input_timestamp_is_float_seconds():
    out = Monitor(Formula.gt("x", 0)).update("x", 1.0, 2.05)
    assert out.input_timestamp == 2.05


def test_aliases_and_documentation():
    out = Monitor(Formula.gt("x", 0)).update("x", 1.0, 0.0)
    assert out.finalize() == out.verdicts()
    assert out.has_outputs() == out.has_verdicts()
    assert out.total_outputs() == out.total_raw_outputs()
    assert out.is_empty() == out.is_pending()
    docs = {
        "finalize": "Deprecated: use verdicts() instead.",
        "has_outputs": "Deprecated: use has_verdicts() instead.",
        "total_outputs": "Deprecated: use total_raw_outputs() instead.",
        "is_empty": "Deprecated: use is_pending() instead.",
    }
    for name, doc in docs.items():
        assert getattr(MonitorOutput, name).__doc__ == doc
        assert getattr(MonitorOutput, name).__text_signature__ == "($self)"
    for name in ("to_dict", "has_verdicts", "total_raw_outputs", "is_pending", "verdicts"):
        assert getattr(MonitorOutput, name).__doc__ is None
        assert getattr(MonitorOutput, name).__text_signature__ == "($self)"


def test_read_only_and_not_instantiable():
    out = Monitor(Formula.gt("x", 0)).update("x", 1.0, 0.0)
    for name in ("input_value", "input_signal", "input_timestamp"):
        with pytest.raises(AttributeError):
            setattr(out, name, 1.0)
    with pytest.raises(TypeError):
        MonitorOutput()
    with pytest.raises(TypeError, match=r"^MonitorOutput.verdicts\(\) takes no arguments \(1 given\)$"):
        out.verdicts(1)


def test_results_are_independent_of_later_calls():
    m = Monitor(Formula.gt("x", 0), semantics="DelayedQualitative")
    first = m.update("x", 1.0, 0.0)
    m.update("x", -1.0, 1.0)
    assert first.verdicts() == [(0.0, True)] and first.input_timestamp == 0.0
