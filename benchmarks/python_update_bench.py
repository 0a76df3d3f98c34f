"""Cost of Monitor.update and Monitor.update_batch from Python, per sample, beside a bare C fastcall.

For one- and two-signal formulas (G, nested G(F), an And of two G's, a two-signal Until) times `update`
per sample, and `update_batch` per sample at batch sizes 1, 10, 1,000, 100,000 and 3,000,000; beside them
the interpreter's own cost of calling a C function with three arguments in the same loop. Every figure is
the best of --repeat runs in this one process (loop overhead included), each on a fresh monitor; the
ratio column divides by the bare fastcall.

Two-signal formulas take x and y at every time step, x first: their figures are per sample, a time step
costs twice that.

    python3 benchmarks/python_update_bench.py [--samples N] [--repeat R] [--quick]
"""

import argparse
import math
import time

from tavrel_python import Monitor, parse_formula

SEMANTICS = ("DelayedQualitative", "EagerQualitative", "DelayedQuantitative", "Rosi")
FORMULAS = (
    ("G", "G[0, 10](x > 0.5)", False),
    ("G(F)", "G[0, 10](F[0, 5](x > 0.5))", False),
    ("G and G", "G[0, 10](x > 0.5) && G[0, 10](y > 0.5)", True),
    ("Until", "(x > 0.2) U[0, 10] (y > 0.8)", True),
)
BATCH_SIZES = (1, 10, 1_000, 100_000, 3_000_000)


def best_of(repeat, run):
    best = math.inf
    for _ in range(repeat):
        start = time.perf_counter_ns()
        run()
        best = min(best, time.perf_counter_ns() - start)
    return best


def samples(n, two_signals):
    # A wave around the thresholds, so that verdicts change; one time step a second, so that about ten
    # times are pending in the window at any moment (the interval semantics reports each on every call).
    steps = n // 2 if two_signals else n
    out = []
    for i in range(steps):
        t = float(i)
        out.append(("x", 0.5 + 0.4 * math.sin(i * 0.3), t))
        if two_signals:
            out.append(("y", 0.5 + 0.4 * math.cos(i * 0.3), t))
    return out


def batches(stream, size):
    # One dict per batch, one list of (value, timestamp) per signal, as a caller collects them.
    result = []
    for i in range(0, len(stream), size):
        batch = {}
        for signal, value, t in stream[i : i + size]:
            batch.setdefault(signal, []).append((value, t))
        result.append(batch)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--samples", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="only G and Until, DelayedQuantitative")
    args = parser.parse_args()
    n, repeat = args.samples, args.repeat
    formulas = [f for f in FORMULAS if not args.quick or f[0] in ("G", "Until")]

    stream = samples(n, False)
    triples = [("x", v, t) for _, v, t in stream]

    def bare_fastcall():
        import _testcapi

        fn = _testcapi.meth_fastcall
        for s, v, t in triples:
            fn(s, v, t)

    def empty_loop():
        for s, v, t in triples:
            pass

    try:
        fastcall = best_of(repeat, bare_fastcall) / n
    except ImportError:
        fastcall = math.nan

    print(f"{n:,} samples (batch rows: at least one batch), best of {repeat}; ns per sample")
    print(f"  {'loop over the samples, no call':<52} {best_of(repeat, empty_loop) / n:8.1f}")
    print(f"  {'bare C call _testcapi.meth_fastcall(s, v, t)':<52} {fastcall:8.1f}  ratio 1.00")

    def row(label, ns):
        print(f"  {label:<52} {ns:8.1f}  ratio {ns / fastcall:4.2f}")

    print("\nupdate")
    for label, text, two in formulas:
        formula = parse_formula(text)
        data = samples(n, two)
        for semantics in SEMANTICS if not args.quick else ("DelayedQuantitative",):
            if label != "G" and semantics not in ("DelayedQuantitative", "Rosi"):
                continue

            def run(semantics=semantics):
                update = Monitor(formula, semantics=semantics).update
                for s, v, t in data:
                    update(s, v, t)

            row(f"{label}, {semantics}", best_of(repeat, run) / len(data))

    print("\nupdate_batch, DelayedQuantitative (batch size in samples)")
    for label, text, two in formulas:
        formula = parse_formula(text)
        for size in BATCH_SIZES:
            data = samples(max(n, size), two)
            chunks = batches(data, size)

            def run_batches():
                update_batch = Monitor(formula).update_batch
                for chunk in chunks:
                    update_batch(chunk)

            row(f"{label}, batches of {size:,}", best_of(repeat, run_batches) / len(data))
            del chunks, data


if __name__ == "__main__":
    main()
