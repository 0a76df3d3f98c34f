"""Cost of Monitor.update from Python, per sample, against bare calls of C functions of the same arity.

Times 1,000,000 update calls for G[0, 10](x > 0.5) under each semantics, the same samples fed through
update_batch (in batches of 1,000 and as one batch), and the interpreter's own cost of calling a C
function with three arguments. Prints ns per sample (best of --repeat runs, loop overhead included).

    python3 benchmarks/python_update_bench.py [--samples N] [--repeat R]
"""

import argparse
import math
import time

from tavrel_python import Monitor, parse_formula

SEMANTICS = ("DelayedQualitative", "EagerQualitative", "DelayedQuantitative", "Rosi")


def best_of(repeat, run):
    best = math.inf
    for _ in range(repeat):
        start = time.perf_counter_ns()
        run()
        best = min(best, time.perf_counter_ns() - start)
    return best


def samples(n):
    # A wave around the threshold, so that verdicts change; one sample per second, so that about ten
    # times are pending in the window at any moment (the interval semantics reports each on every call).
    return [0.5 + 0.4 * math.sin(i * 0.3) for i in range(n)], [float(i) for i in range(n)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--samples", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    n, repeat = args.samples, args.repeat
    values, times = samples(n)
    pairs = list(zip(values, times))
    formula = parse_formula("G[0, 10](x > 0.5)")
    rows = []

    def empty_loop():
        for v, t in pairs:
            pass

    rows.append(("loop over the samples, no call", best_of(repeat, empty_loop)))

    def bare(fn, first, label):
        def run():
            for v, t in pairs:
                fn(first, v, t)

        rows.append((label, best_of(repeat, run)))

    bare(max, 0.0, "bare C call max(0.0, v, t) (fastcall builtin)")
    try:
        import _testcapi

        bare(_testcapi.meth_fastcall, "x", "bare C call _testcapi.meth_fastcall('x', v, t)")
    except ImportError:
        pass

    for semantics in SEMANTICS:
        def run(semantics=semantics):
            update = Monitor(formula, semantics=semantics).update
            for v, t in pairs:
                update("x", v, t)

        rows.append((f"update, {semantics}", best_of(repeat, run)))

    def run_keywords():
        update = Monitor(formula, semantics="DelayedQuantitative").update
        for v, t in pairs:
            update(signal="x", value=v, timestamp=t)

    rows.append(("update with keywords, DelayedQuantitative", best_of(repeat, run_keywords)))

    for semantics in ("DelayedQuantitative", "Rosi"):
        chunks = [pairs[i : i + 1000] for i in range(0, n, 1000)]

        def run_batches(semantics=semantics):
            update_batch = Monitor(formula, semantics=semantics).update_batch
            for chunk in chunks:
                update_batch({"x": chunk})

        def run_one_batch(semantics=semantics):
            Monitor(formula, semantics=semantics).update_batch({"x": pairs})

        rows.append((f"update_batch, batches of 1000, {semantics}", best_of(repeat, run_batches)))
        rows.append((f"update_batch, one batch, {semantics}", best_of(repeat, run_one_batch)))

    print(f"{n:,} samples, best of {repeat}; ns per sample")
    width = max(len(label) for label, _ in rows)
    for label, total in rows:
        print(f"  {label:<{width}}  {total / n:8.1f}")


if __name__ == "__main__":
    main()
