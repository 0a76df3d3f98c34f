"""Formulas that share operands: and_(f, f) nested n times stands for a tree of 2^n leaves. Every walk
works on the shared nodes without recursion; what must be as large as the expanded tree fails at once
with MemoryError when it cannot fit."""

import os
import subprocess
import sys
import textwrap

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from tavrel_python import Formula, Monitor, parse_formula

SANITIZED = bool(os.environ.get("TAVREL_SANITIZED"))


def run_python(code, timeout=120):
    """Runs `code` in a fresh interpreter: a crash or a hang fails the test instead of ending the run."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout)


def doubled(levels, leaf=None):
    f = leaf or Formula.gt("x", 0)
    for _ in range(levels):
        f = Formula.and_(f, f)
    return f


@pytest.mark.parametrize("builder", ["Formula.and_(f, f)", "Formula.until(0, 1, f, f)", "Formula.not_(f)",
                                     "Formula.implies(f, Formula.or_(f, f))"])
def test_dropping_a_formula_of_100000_shared_levels_does_not_crash(builder):
    out = run_python(f"""
        from tavrel_python import Formula
        f = Formula.gt("x", 0)
        for _ in range(100_000):
            f = {builder}
        del f
        print("released")
    """)
    assert out.returncode == 0 and out.stdout.strip() == "released", out.stderr[-2000:]


def test_walks_of_shared_formulas_visit_each_node_once():
    # Each of these finishes at once instead of walking 2^1000 nodes or more; in a subprocess, so that a
    # regression fails instead of hanging the run.
    out = run_python("""
        from tavrel_python import Formula, Monitor
        def doubled(levels):
            f = Formula.gt("x", 0)
            for _ in range(levels):
                f = Formula.and_(f, f)
            return f
        def outcome(call):
            try:
                call()
                return "ok"
            except BaseException as e:
                return f"{type(e).__name__}: {e}"
        deep, deepest = doubled(999), doubled(1001)
        print(outcome(lambda: Monitor(deepest)))
        print(outcome(lambda: Monitor(deepest, algorithm="Naive", semantics="Rosi")))
        print(outcome(lambda: Monitor(deep)))
        print(outcome(lambda: Monitor(deep, algorithm="Naive", semantics="EagerQualitative")))
        print(outcome(lambda: Monitor(deep, algorithm="Naive", semantics="DelayedQualitative")))
        print(outcome(lambda: str(deep)))
        print(outcome(lambda: repr(doubled(100_000))))
    """)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.splitlines() == [
        "ValueError: Formula nesting depth exceeds the limit of 1000",
        "ValueError: Naive algorithm does not support RoSI/Eaver evaluation",
        "MemoryError: the monitor's evaluator tree would not fit in memory",
        "ValueError: Naive algorithm does not support RoSI/Eaver evaluation",
        "MemoryError: the monitor's evaluator tree would not fit in memory",
        "MemoryError: the formula's text would not fit in memory",
        "MemoryError: the formula's text would not fit in memory",
    ]


def test_a_shared_formula_prints_and_monitors_as_its_expanded_tree():
    f = parse_formula("G[0, 1](x > 1 -> y < 2)")
    g = Formula.and_(f, Formula.or_(f, Formula.not_(f)))
    h = Formula.until(0.5, 2, g, Formula.eventually(0, 1.5, g))
    ft = "G[0, 1]((x > 1) → (y < 2))"
    gt = f"({ft}) ∧ (({ft}) v (¬({ft})))"
    assert str(g) == gt
    assert str(h) == f"({gt}) U[0.5, 2] (F[0, 1.5]({gt}))"
    assert repr(h) == f"Formula({h})"
    assert str(doubled(3)) == "(((x > 0) ∧ (x > 0)) ∧ ((x > 0) ∧ (x > 0))) ∧ (((x > 0) ∧ (x > 0)) ∧ ((x > 0) ∧ (x > 0)))"
    # 2^12 leaves: large, but it fits, and the monitor agrees with one made from the text.
    big = doubled(12, Formula.eventually(0, 1, Formula.gt("x", 0)))
    assert len(str(big)) == 4096 * len("F[0, 1](x > 0)") + 4095 * len("() ∧ ()")
    a = Monitor(big)
    b = Monitor(Formula.eventually(0, 1, Formula.gt("x", 0)))
    assert a.get_temporal_depth() == 1.0 and a.get_signal_identifiers() == {"x"}
    for t, v in enumerate([1.0, -2.0, 0.5, -1.0]):
        assert a.update("x", v, float(t)).verdicts() == b.update("x", v, float(t)).verdicts()


# --- random formulas with shared operands -----------------------------------------------------------------

# Each step builds a node over operands drawn from everything built so far (possibly one operand twice),
# and keeps the text the parser reads for it.
LEAVES = [(Formula.gt("x", 0.5), "x > 0.5"), (Formula.lt("y", 2.0), "y < 2.0"), (Formula.true_(), "true")]
STEP = st.tuples(st.sampled_from(["and", "or", "implies", "not", "F", "G", "U"]),
                 st.integers(min_value=0), st.integers(min_value=0), st.sampled_from([(0.0, 1.0), (0.5, 2.0)]))


def build(steps):
    pool = list(LEAVES)
    for op, i, j, (a, b) in steps:
        (l, lt), (r, rt) = pool[i % len(pool)], pool[j % len(pool)]
        if op in ("and", "or", "implies"):
            sign = {"and": "&&", "or": "||", "implies": "->"}[op]
            pool.append((getattr(Formula, op if op == "implies" else op + "_")(l, r), f"({lt}) {sign} ({rt})"))
        elif op == "not":
            pool.append((Formula.not_(l), f"!({lt})"))
        elif op == "U":
            pool.append((Formula.until(a, b, l, r), f"({lt}) U[{a}, {b}] ({rt})"))
        else:
            pool.append(((Formula.eventually if op == "F" else Formula.always)(a, b, l), f"{op}[{a}, {b}]({lt})"))
    return pool[-1]


@settings(max_examples=60 if SANITIZED else 200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(STEP, min_size=1, max_size=14), st.sampled_from(["DelayedQualitative", "Rosi"]))
def test_shared_operands_give_the_formula_of_their_text(steps, semantics):
    built, text = build(steps)
    parsed = parse_formula(text)
    assert str(built) == str(parsed)
    a, b = Monitor(built, semantics=semantics), Monitor(parsed, semantics=semantics)
    assert (a.get_specification(), a.get_temporal_depth()) == (b.get_specification(), b.get_temporal_depth())
    for t in range(6):
        for signal, value in (("x", t % 3 - 0.5), ("y", 2.5 - t % 2)):
            assert a.update(signal, value, t * 0.5).verdicts() == b.update(signal, value, t * 0.5).verdicts()
