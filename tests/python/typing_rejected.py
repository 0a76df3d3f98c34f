"""Misuses that `mypy --strict` must refuse: the test command expects exactly the error marked on each line
(`# rejected: [code]`) and no other. pytest does not collect it."""

from tavrel_python import Formula, Monitor

formula = Formula.gt("x", 0.5)
Monitor(formula, semantics="Delayedquantitative")  # rejected: [call-overload]
Monitor(formula, semantics="RobustnessInterval")  # rejected: [call-overload]
Monitor(formula, algorithm="incremental")  # rejected: [call-overload]
Monitor(formula, synchronization="ZOH")  # rejected: [call-overload]
Monitor(formula, semantics="Rosi", algorithm="Naive")  # rejected: [call-overload]
semantics: str = "Rosi"
Monitor(formula, semantics=semantics)  # rejected: [call-overload]

# Verdicts are as their semantics says: a Rosi interval is no float, a DelayedQuantitative float no pair.
interval: float = Monitor(formula, semantics="Rosi").update("x", 1.0, 0.0).verdicts()[0][1]  # rejected: [assignment]
low, high = Monitor(formula).update("x", 1.0, 0.0).verdicts()[0][1]  # rejected: [misc]

# update_batch takes a dict of lists of (value, timestamp) tuples, and no other containers; values are numbers.
Monitor(formula).update_batch({"x": ((1.0, 0.0),)})  # rejected: [dict-item]
Monitor(formula).update_batch({"x": [[1.0, 0.0]]})  # rejected: [list-item]
Monitor(formula).update_batch({"x": [("high", 0.0)]})  # rejected: [list-item]
Monitor(formula).update("x", "high", 0.0)  # rejected: [arg-type]
