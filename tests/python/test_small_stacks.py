"""Small thread stacks: every operation either works or raises RecursionError (the parser's ValueError
for text nested beyond its limit), on any stack the interpreter accepts. Runs in subprocesses, so that
an overflowing stack fails a test instead of ending the run."""

import json
import os
import subprocess
import sys

import pytest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "small_stack_runner.py")
OPERATIONS = {"build", "update", "update_batch", "str", "repr", "get_temporal_depth", "get_signal_identifiers",
              "get_specification", "drop", "formula_str", "parse_formula"}


def run_runner(*args):
    out = subprocess.run([sys.executable, RUNNER, *args], capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, f"the runner ended with {out.returncode}: " + out.stderr[-3000:]
    return json.loads(out.stdout)


@pytest.fixture(scope="module")
def boundary():
    return run_runner("boundary")


def test_small_stacks_give_clean_errors():
    # The stacks of the faults found: Naive at 192 KiB, a not_ chain at 32 KiB, an eventually chain at
    # 64 KiB; and 128 KiB, common as a C library's default.
    report = run_runner("sweep", "32,64,128,192")
    assert len(report) == 4 * 10 * 6
    for key, results in report.items():
        assert set(results) <= OPERATIONS and {"build", "formula_str", "parse_formula"} <= set(results), key
        for operation, result in results.items():
            assert result in ("ok", "RecursionError"), (key, operation, result)
        if not key.split()[1] == "shallow":
            # 1000 levels of tree cannot fit in these stacks.
            assert results["build"] == "RecursionError", key
    # Printing a formula walks it without recursion, on any stack.
    assert all(results["formula_str"] == "ok" for results in report.values())
    # Two levels on 32 KiB: the module refuses nothing that fits.
    assert report["32 shallow DelayedQualitative Incremental"]["update"] == "ok"


def test_at_the_smallest_stack_that_admits_a_monitor_everything_works(boundary):
    assert len(boundary) == 10 * 6
    for key, results in boundary.items():
        # Every deep tree fits in 2 MiB (optimised builds need about half of that).
        assert results.pop("kib") <= 2048, key
        parse = results.pop("parse_formula")
        assert parse in ("ok", "RecursionError"), key
        # Including a drop where too little stack is left for the tree's tear-down.
        assert results == {op: "ok" for op in OPERATIONS - {"parse_formula"}} | {"deep_drop": "dropped deep"}, key


def test_the_parser_is_bounded_by_its_nesting_not_by_the_length_of_the_text():
    report = run_runner("parse", "32,64,128")
    for kib, results in report.items():
        assert results["and-chain"] == "ok" and results["mixed-chain"] == "ok", (kib, results)
        assert results["nested-255"] in ("ok", "RecursionError"), (kib, results)
    assert report["128"]["nested-40"] == "ok"


@pytest.mark.parametrize("first", ["shallow", "deep"])
def test_a_stack_limit_lowered_at_run_time_is_respected(first):
    # The main thread's stack grows up to RLIMIT_STACK, which the process may lower after the first call.
    runner = os.path.join(os.path.dirname(RUNNER), "rlimit_stack_runner.py")
    out = subprocess.run([sys.executable, runner, first, "128"], capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, f"the runner ended with {out.returncode}: " + out.stderr[-3000:]
    results = json.loads(out.stdout)
    assert set(results.values()) <= {"ok", "RecursionError"}, results
    # What the stack already holds stays usable: a deep tree that ran before runs again.
    assert results["kept"] == "ok"
    if first == "shallow":
        assert results["new"] == "RecursionError"
