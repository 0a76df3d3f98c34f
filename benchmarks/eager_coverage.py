"""Measures how the eager monitor's answers relate to the delayed qualitative ones on random formulas.

For every time the delayed monitor answers, counts whether the eager monitor answered it earlier, in the
same call, later, or never. Not run by CI: `python benchmarks/eager_coverage.py [cases]`.
"""

import random
import sys

from tavrel_python import Formula, Monitor

BOUNDS = (0.0, 0.5, 1.0, 1.5, 2.0, 3.0)


def random_formula(rng, depth):
    if depth == 0 or rng.random() < 0.3:
        c = float(rng.randint(-2, 2))
        return rng.choice([Formula.gt("x", c), Formula.lt("x", c)])
    a = rng.choice(BOUNDS)
    b = rng.choice([v for v in BOUNDS if v >= a])
    sub = lambda: random_formula(rng, depth - 1)
    kind = rng.randrange(7)
    if kind == 0:
        return Formula.and_(sub(), sub())
    if kind == 1:
        return Formula.or_(sub(), sub())
    if kind == 2:
        return Formula.not_(sub())
    if kind == 3:
        return Formula.implies(sub(), sub())
    if kind == 4:
        return Formula.eventually(a, b, sub())
    if kind == 5:
        return Formula.always(a, b, sub())
    return Formula.until(a, b, sub(), sub())


def answers(formula, samples, semantics):
    m = Monitor(formula, semantics=semantics)
    first = {}
    for call, (v, t) in enumerate(samples):
        for ev in m.update("x", v, t).to_dict()["evaluations"]:
            for o in ev["outputs"]:
                first.setdefault(o["timestamp"], call)
    return first


def main():
    cases = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    rng = random.Random(7)
    counts = {"earlier": 0, "same call": 0, "later": 0, "never": 0}
    for _ in range(cases):
        formula = random_formula(rng, 4)
        samples = [(float(rng.randint(-3, 3)), i * 0.5) for i in range(rng.randint(4, 20))]
        delayed = answers(formula, samples, "DelayedQualitative")
        eager = answers(formula, samples, "EagerQualitative")
        for t, call in delayed.items():
            if t not in eager:
                counts["never"] += 1
            elif eager[t] < call:
                counts["earlier"] += 1
            elif eager[t] == call:
                counts["same call"] += 1
            else:
                counts["later"] += 1
    total = sum(counts.values())
    for k, n in counts.items():
        print(f"{k:10s} {n:8d}  {100.0 * n / max(total, 1):6.2f}%")


if __name__ == "__main__":
    main()
