"""Runs monitor operations on threads with small stacks and prints what each gave, as JSON. Started in a
subprocess by test_small_stacks.py, so that an overflowing stack fails a test instead of ending the run.

Usage: small_stack_runner.py sweep KIB[,KIB...] | boundary | parse KIB[,KIB...]
"""

import json
import sys
import threading

from tavrel_python import Formula, Monitor, parse_formula

DEPTH = 999  # with its leaf, the deepest evaluator tree the monitor accepts (1000 levels)


def chain(shape, depth=DEPTH):
    f = Formula.gt("x", 0)
    y = Formula.lt("y", 1)
    for _ in range(depth):
        f = {
            "not": lambda: Formula.not_(f),
            "eventually": lambda: Formula.eventually(0, 1, f),
            "always": lambda: Formula.always(0.5, 1, f),
            "and": lambda: Formula.and_(f, y),
            "or": lambda: Formula.or_(y, f),
            "until-left": lambda: Formula.until(0, 1, f, y),
            "until-right": lambda: Formula.until(0, 2, y, f),
            "implies-right": lambda: Formula.implies(y, f),
        }[shape]()
    return f


SHAPES = {name: chain(name) for name in ["not", "eventually", "always", "and", "or", "until-left", "until-right"]}
# The left side of an implication counts two levels.
SHAPES["implies-right"] = chain("implies-right", DEPTH - 1)
SHAPES["implies-left"] = chain("not", 0)
for _ in range(DEPTH // 2):
    SHAPES["implies-left"] = Formula.implies(SHAPES["implies-left"], Formula.lt("y", 1))
SHAPES["shallow"] = Formula.and_(Formula.gt("x", 0), Formula.lt("y", 1))
CONFIGS = [("DelayedQualitative", "Incremental"), ("EagerQualitative", "Incremental"),
           ("DelayedQuantitative", "Incremental"), ("Rosi", "Incremental"),
           ("DelayedQualitative", "Naive"), ("DelayedQuantitative", "Naive")]
PARSED = "(" * 255 + "x > 1" + ")" * 255


def outcome(call):
    try:
        call()
        return "ok"
    except RecursionError:
        return "RecursionError"
    except BaseException as e:  # the internal error too: anything else is a finding
        return f"{type(e).__name__}: {e}"


def operations(formula, semantics, algorithm, build_only=False):
    """Every operation on a monitor and its formula, in order, each with its outcome."""
    results = {}
    holder = []

    def build():
        holder.append(Monitor(formula, semantics=semantics, algorithm=algorithm))

    results["build"] = outcome(build)
    if build_only:
        return results
    if holder:
        m = holder[0]
        # Two signals, and a repeated timestamp, so that the synchroniser interpolates and warns.
        steps = [("x", 1.0, 0.0), ("y", 0.0, 0.0), ("x", -1.0, 1.0), ("x", -1.0, 1.0), ("y", 2.0, 1.5),
                 ("x", 0.5, 2.0), ("y", 0.5, 3.0)]
        results["update"] = outcome(lambda: [m.update(*s) for s in steps])
        results["update_batch"] = outcome(lambda: m.update_batch({"x": [(1.0, 4.0), (2.0, 5.0)], "y": [(0.0, 4.5)]}))
        results["str"] = outcome(lambda: str(m))
        results["repr"] = outcome(lambda: repr(m))
        results["get_temporal_depth"] = outcome(m.get_temporal_depth)
        results["get_signal_identifiers"] = outcome(m.get_signal_identifiers)
        results["get_specification"] = outcome(m.get_specification)
        del m
        results["drop"] = outcome(holder.clear)
    results["formula_str"] = outcome(lambda: (str(formula), repr(formula)))
    results["parse_formula"] = outcome(lambda: parse_formula(PARSED))
    return results


def start_thread(stack_kib, work):
    threading.stack_size(stack_kib * 1024)
    try:
        t = threading.Thread(target=work)
        t.start()
        t.join()
    finally:
        threading.stack_size(0)


def on_thread(stack_kib, work):
    """Runs `work` on a new thread with a stack of `stack_kib` and returns its result. The C library keeps
    the stacks of finished threads for reuse and hands a new thread one up to four times larger than it
    asked for; a thread whose stack exceeds that cache's limit empties it, so that the stack is the size
    asked for."""
    start_thread(65536, lambda: None)
    start_thread(65536, lambda: None)
    result = {}
    threading.stack_size(stack_kib * 1024)
    try:
        t = threading.Thread(target=lambda: result.update(value=work()))
        t.start()
        t.join()
    finally:
        threading.stack_size(0)
    return result["value"]


def sweep(sizes):
    report = {}
    for kib in sizes:
        for shape, formula in SHAPES.items():
            for semantics, algorithm in CONFIGS:
                key = f"{kib} {shape} {semantics} {algorithm}"
                report[key] = on_thread(kib, lambda: operations(formula, semantics, algorithm))
    return report


def deep_drop(formula, semantics, algorithm):
    """Builds a monitor, then goes down through C calls (map() at every level) until update refuses for
    want of stack, and drops the monitor there: its tear-down has to move to a thread of its own."""
    holder = [Monitor(formula, semantics=semantics, algorithm=algorithm)]

    def descend(level):
        try:
            holder[0].update("x", 1.0, float(level))
        except RecursionError:
            holder.clear()
            return "dropped deep"
        if level == 2000:
            return "never refused"
        return next(map(descend, [level + 1]))

    return descend(0)


def boundary():
    """For every shape and configuration: the smallest thread stack (KiB, in steps of 4) on which the
    monitor is built, and the outcome of every operation on such a thread, and of a drop deeper down."""
    report = {}
    hint = None
    for shape, formula in SHAPES.items():
        for semantics, algorithm in CONFIGS:
            def probe():
                return operations(formula, semantics, algorithm, build_only=True)

            def admits(kib):
                # Builds through the same frames as `work` below, so that both need the same stack.
                return on_thread(kib, probe)["build"] == "ok"

            low, high = 28, 8192  # KiB: low is refused (below the interpreter's minimum), high admits
            # A shape needs about the same stack in every configuration: the last answer and the step
            # below it mostly bracket the next one, which spares the search most of its builds.
            if hint is not None and hint - 4 > low:
                if admits(hint - 4):
                    high = hint - 4
                elif admits(hint):
                    low, high = hint - 4, hint
                else:
                    low = hint
            while high - low > 4:
                mid = (low + high) // 2 // 4 * 4
                if admits(mid):
                    high = mid
                else:
                    low = mid

            def work():
                results = operations(formula, semantics, algorithm)
                if results["build"] == "ok":
                    try:
                        results["deep_drop"] = deep_drop(formula, semantics, algorithm)
                    except BaseException as e:
                        results["deep_drop"] = f"{type(e).__name__}: {e}"
                return results

            # The search may have been served a larger reused stack; go up until a fresh one admits too
            # (refusals cost next to nothing).
            for kib in range(high, 8192 + 4, 4):
                results = on_thread(kib, work)
                if results["build"] == "ok":
                    break
            report[f"{shape} {semantics} {algorithm}"] = {"kib": kib, **results}
            hint = kib
    return report


# Long texts that nest no deeper than their parentheses: the parser loops over chains of operators.
PARSE_TEXTS = {
    "and-chain": " && ".join(["x > 0"] * 300),
    "mixed-chain": " || ".join(["x > -1 and not_a_word > -.5 && y < $v U[0,1] z > 2"] * 200),
    "nested-40": "(" * 40 + " && ".join(["x > 0"] * 50) + ")" * 40,
    "nested-255": PARSED,
}


def parse(sizes):
    """parse_formula on each text, on a thread of each stack size."""
    report = {}
    for kib in sizes:
        report[kib] = on_thread(kib, lambda: {name: outcome(lambda: parse_formula(text))
                                              for name, text in PARSE_TEXTS.items()})
    return report


if __name__ == "__main__":
    if sys.argv[1] == "sweep":
        print(json.dumps(sweep([int(k) for k in sys.argv[2].split(",")])))
    elif sys.argv[1] == "parse":
        print(json.dumps(parse([int(k) for k in sys.argv[2].split(",")])))
    else:
        print(json.dumps(boundary()))
