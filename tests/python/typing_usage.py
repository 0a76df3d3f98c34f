"""Ordinary use of the package as a type checker sees it: `mypy --strict` must accept this file (the test
command runs it; pytest does not collect it). typing_rejected.py holds the misuses it must refuse."""

import enum
from decimal import Decimal
from fractions import Fraction
from typing import Literal

import tavrel_python
from tavrel_python import Formula, InternalError, Monitor, MonitorOutput, Variables, parse_formula


class Signal(str, enum.Enum):
    X = "x"


always: Formula = Formula.always(0, 5, Formula.gt("x", 0.5))
parsed = parse_formula("F[0, 1](y < 2)")
variables = Variables()
variables.set("limit", 3)
limit: float | None = variables.get("limit")
names: list[str] = variables.names()

# The default semantics, DelayedQuantitative: float verdicts that add up.
quantitative = Monitor(always)
total = 0.0
for output in (quantitative.update("x", 1.0, 0.0), quantitative.update_batch({"x": [(0.0, 6.0)]})):
    for time, robustness in output.verdicts():
        total += robustness * time
worst: float = min((r for _, r in quantitative.update("x", 2.0, 7.0).verdicts()), default=0.0)

# The qualitative semantics give bool, Rosi (min, max) intervals.
qualitative = Monitor(always, semantics="EagerQualitative", synchronization="None")
violations: list[float] = [t for t, holds in qualitative.update("x", 0.0, 0.0).verdicts() if not holds]
rosi = Monitor(Formula.and_(always, parsed), semantics="Rosi", variables=variables)
rosi_output: MonitorOutput[tuple[float, float]] = rosi.update("x", 1.0, 0.0)
batch = rosi.update_batch({"x": [(1.0, 1.0)], "y": [(0.0, 1.0)]})
for time, (low, high) in rosi_output.verdicts() + batch.verdicts():
    print(time, high - low)

# Options as the Literal types say; the getters give the same types back.
naive: "Monitor[bool]" = Monitor(parsed, "DelayedQualitative", "Naive", "Linear")
semantics: Literal["DelayedQualitative", "EagerQualitative", "DelayedQuantitative", "Rosi"] = naive.get_semantics()
algorithm: Literal["Incremental", "Naive"] = naive.get_algorithm()
strategy: Literal["ZeroOrderHold", "Linear", "None"] = naive.get_synchronization_strategy()

# A semantics chosen at run time, as one of the four words: a monitor of any of the verdict types.
chosen: Literal["DelayedQuantitative", "Rosi"] = "Rosi" if total > 0 else "DelayedQuantitative"
either = Monitor(always, semantics=chosen)


# A bare Monitor or MonitorOutput takes any of them.
def count_verdicts(monitor: Monitor, output: MonitorOutput) -> str:
    return f"{monitor.get_semantics()}: {len(output.verdicts())} verdicts"


print(count_verdicts(either, either.update("x", 1.0, 0.0)), count_verdicts(quantitative, batch))

signals: set[str] = rosi.get_signal_identifiers()
depth: float = rosi.get_temporal_depth()
summary: dict[str, object] = rosi_output.to_dict()
print(rosi_output.input_signal, rosi_output.input_timestamp + rosi_output.input_value, batch.total_raw_outputs())
print(rosi.get_specification(), rosi.get_variables().contains("limit"), batch.has_verdicts(), batch.is_pending())

# A dict built before the call keeps the types it was inferred with: ints for timestamps, any number that
# converts to float, a str enum for the signal names.
built = {"x": [(1.0, 0), (0.5, 1)]}
exact = {Signal.X: [(Fraction(1, 2), Decimal(2)), (Fraction(3, 2), Decimal(3))]}
for output in (quantitative.update_batch(built), quantitative.update_batch(exact), quantitative.update(Signal.X, 1, 4)):
    total += sum(robustness for _, robustness in output.verdicts())
bound = Formula.always(Fraction(1, 2), 1, Formula.lt("x", Decimal("0.5")))

try:
    rosi.update("x", 1.0, -1.0)
except InternalError as error:
    message: str = str(error)
    completed: MonitorOutput[tuple[float, float]] | None = error.partial_output
# Every exception of update and update_batch carries partial_output; the types know it on InternalError only.
try:
    quantitative.update_batch({"x": [(1.0, 8.0)], "y": []})
except (ValueError, TypeError, RuntimeError, InternalError) as error:
    partial: MonitorOutput[float] | None = getattr(error, "partial_output", None)

version: str = tavrel_python.__version__
exported: list[str] = tavrel_python.__all__
