"""Ordinary use of the package as a type checker sees it: `mypy --strict` must accept this file (the test
command runs it; pytest does not collect it)."""

import tavrel_python
from tavrel_python import Formula, InternalError, Monitor, MonitorOutput, Variables, parse_formula

always: Formula = Formula.always(0, 5, Formula.gt("x", 0.5))
parsed = parse_formula("F[0, 1](y < 2)")
variables = Variables()
variables.set("limit", 3)
limit: float | None = variables.get("limit")
names: list[str] = variables.names()

monitor = Monitor(Formula.and_(always, parsed), semantics="Rosi", variables=variables)
output: MonitorOutput = monitor.update("x", 1.0, 0.0)
batch = monitor.update_batch({"x": [(1.0, 1.0)], "y": [(0.0, 1.0)]})
for time, verdict in output.verdicts() + batch.verdicts():
    if isinstance(verdict, tuple):
        low, high = verdict
        print(time, high - low)
signals: set[str] = monitor.get_signal_identifiers()
depth: float = monitor.get_temporal_depth()
summary: dict[str, object] = output.to_dict()
print(output.input_signal, output.input_timestamp + output.input_value, output.total_raw_outputs())

try:
    monitor.update("x", 1.0, -1.0)
except InternalError as error:
    message: str = str(error)
    completed: MonitorOutput | None = error.partial_output

version: str = tavrel_python.__version__
exported: list[str] = tavrel_python.__all__
