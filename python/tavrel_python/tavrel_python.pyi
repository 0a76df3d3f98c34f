"""Type stubs of the extension module tavrel_python.tavrel_python.

`Monitor` and `MonitorOutput` are generic here, in the type of their verdicts, so that a type checker knows
a DelayedQuantitative monitor gives floats. The classes are not generic at run time: `Monitor[float]`
works in annotations that are not evaluated (quoted, or under `from __future__ import annotations`), not
as an expression.
"""

from typing import Generic, Literal, SupportsFloat, SupportsIndex, TypeAlias, final, overload

from typing_extensions import TypeVar

__version__: str
__all__ = ["__version__", "__doc__", "parse_formula", "Formula", "Variables", "MonitorOutput", "Monitor"]

_Semantics: TypeAlias = Literal["DelayedQualitative", "EagerQualitative", "DelayedQuantitative", "Rosi"]
_Algorithm: TypeAlias = Literal["Incremental", "Naive"]
_Synchronization: TypeAlias = Literal["ZeroOrderHold", "Linear", "None"]
# What a float parameter accepts: whatever float() converts without parsing a text (int, bool,
# Fraction, Decimal).
_Float: TypeAlias = SupportsFloat | SupportsIndex
# For update_batch's second form: dict and list are invariant, so a dict built before the call, such as a
# dict[str, list[tuple[float, int]]], is no dict[str, list[tuple[float, float]]]; type variables take its
# types as they are.
_Key = TypeVar("_Key", bound=str)
_Value = TypeVar("_Value", bound=_Float)
_Time = TypeVar("_Time", bound=_Float)
# A verdict: bool (the qualitative semantics), float (DelayedQuantitative) or (min, max) (Rosi).
_Verdict: TypeAlias = bool | float | tuple[float, float]
# A bare `Monitor` or `MonitorOutput` annotation means any of the three.
_V_co = TypeVar("_V_co", bound=_Verdict, covariant=True, default=_Verdict)

def parse_formula(formula_str: str) -> Formula:
    """Parse formula text, such as "G[0, 5](x > 0.5)", into a new `Formula`.

    Raises `ValueError` "Parse error at position {byte}: {what}" for text that does not parse, `TypeError`
    when `formula_str` is not a str, `tavrel_python.InternalError` for an interval bound of 2^64 seconds or
    more, and `RecursionError` when the calling thread has too little stack left for the text's nesting.
    """

@final
class Formula:
    """An STL formula: an immutable tree, built by the static methods below or by `parse_formula`.

    `Formula()` raises `TypeError`. The builders copy their operands, so one `Formula` can be reused in any
    number of formulas and monitors. `str()` gives the printed form, e.g. "G[0, 5](x > 0.5)" (with "∧", "v",
    "¬", "→", "True", "False", it does not parse back); `repr()` gives "Formula(...)" around it.

    Interval bounds are float seconds, rounded to nanoseconds; a negative or NaN bound, or one of 2^64
    seconds or more, raises `tavrel_python.InternalError`. A start greater than the end is accepted. An
    argument of the wrong type raises `TypeError` naming the parameter.
    """

    @staticmethod
    def gt(signal: str, value: _Float) -> Formula:
        """`signal > value`: robustness signal - value."""
    @staticmethod
    def lt(signal: str, value: _Float) -> Formula:
        """`signal < value`: robustness value - signal."""
    @staticmethod
    def true_() -> Formula:
        """The constant true (robustness +inf)."""
    @staticmethod
    def false_() -> Formula:
        """The constant false (robustness -inf)."""
    @staticmethod
    def gt_var(signal: str, variable: str) -> Formula:
        """`signal > $variable`, the variable read from the monitor's `Variables` at every update.

        An update while the variable is not set raises `tavrel_python.InternalError`; a monitor with
        algorithm "Naive" refuses the formula (`tavrel_python.InternalError` from `Monitor`).
        """
    @staticmethod
    def lt_var(signal: str, variable: str) -> Formula:
        """`signal < $variable`, the variable read from the monitor's `Variables` at every update.

        An update while the variable is not set raises `tavrel_python.InternalError`; a monitor with
        algorithm "Naive" refuses the formula (`tavrel_python.InternalError` from `Monitor`).
        """
    @staticmethod
    def and_(left: Formula, right: Formula) -> Formula:
        """`left && right`: the minimum of the two robustness values."""
    @staticmethod
    def or_(left: Formula, right: Formula) -> Formula:
        """`left || right`: the maximum of the two robustness values."""
    @staticmethod
    def not_(child: Formula) -> Formula:
        """`!child`: the negated robustness."""
    @staticmethod
    def implies(left: Formula, right: Formula) -> Formula:
        """`left -> right`, evaluated as `!left || right`."""
    @staticmethod
    def always(start: _Float, end: _Float, child: Formula) -> Formula:
        """`G[start, end](child)`: `child` holds at every time of [t + start, t + end]."""
    @staticmethod
    def eventually(start: _Float, end: _Float, child: Formula) -> Formula:
        """`F[start, end](child)`: `child` holds at some time of [t + start, t + end]."""
    @staticmethod
    def until(start: _Float, end: _Float, left: Formula, right: Formula) -> Formula:
        """`left U[start, end] right`: `right` holds at some time of [t + start, t + end], and `left` at
        every time from t up to and including that time."""

@final
class Variables:
    """A table of named float values, read by `$name` comparisons (`Formula.gt_var`, `Formula.lt_var`).

    Give it to `Monitor(..., variables=...)`: the monitor shares the table, not a copy, so a value set
    between two updates is used by the second. `str()` and `repr()` give "Variables({x: 1.5, y: -2})".
    Bound to the thread that created it: a call from another thread raises `tavrel_python.InternalError`.
    A name that is not a str, or a value that does not convert to float, raises `TypeError`.
    """

    def __new__(cls) -> Variables:
        """A new, empty table."""
    def set(self, name: str, value: _Float) -> None:
        """Set `name` to `float(value)`, replacing any earlier value."""
    def get(self, name: str) -> float | None:
        """The value of `name`, or None when it is not set."""
    def contains(self, name: str) -> bool:
        """Whether `name` is set."""
    def names(self) -> list[str]:
        """The names that are set, in the table's own (unspecified) order."""
    def remove(self, name: str) -> float | None:
        """Remove `name` and return its value; None, and nothing changes, when it was not set."""
    def clear(self) -> None:
        """Remove every name."""

@final
class MonitorOutput(Generic[_V_co]):
    """What one `Monitor.update` or `Monitor.update_batch` call did: its input, every synchronised step it
    evaluated, and the verdicts those produced.

    A verdict is a bool under "DelayedQualitative" and "EagerQualitative", a float robustness under
    "DelayedQuantitative" (> 0 holds, < 0 violated), and a (min, max) robustness interval under "Rosi".
    `str()` gives one line "t={time}: {verdict}" per verdict, or "No verdicts available"; `repr()` the whole
    record on one line. A plain value: it does not change when the monitor goes on, and any thread may read
    it. `MonitorOutput()` raises `TypeError`.
    """

    def to_dict(self) -> dict[str, object]:
        """The whole record as a new dict: "input_signal", "input_timestamp", "input_value" and
        "evaluations", a list with one dict per synchronised step ("sync_step_signal",
        "sync_step_timestamp", "sync_step_value", "outputs"); "outputs" lists every raw output as
        {"timestamp": time, "value": verdict}, a time refined twice in the call listed twice."""
    @property
    def input_signal(self) -> str:
        """The signal of the call's sample; for `update_batch`, of its last step in timestamp order."""
    @property
    def input_timestamp(self) -> float:
        """The timestamp of that sample in seconds (as the monitor holds it, to the nanosecond)."""
    @property
    def input_value(self) -> float:
        """The value of that sample."""
    def has_verdicts(self) -> bool:
        """Whether the call produced at least one verdict."""
    def total_raw_outputs(self) -> int:
        """The number of raw outputs, each refinement of one time counted: at least `len(verdicts())`."""
    def is_pending(self) -> bool:
        """Whether the call evaluated no step: every sample it carried was dropped, its timestamp not later
        than the last accepted one of its signal (the warning line went to standard error)."""
    def has_outputs(self) -> bool:
        """Deprecated: use has_verdicts() instead."""
    def total_outputs(self) -> int:
        """Deprecated: use total_raw_outputs() instead."""
    def is_empty(self) -> bool:
        """Deprecated: use is_pending() instead."""
    def verdicts(self) -> list[tuple[float, _V_co]]:
        """The verdicts of this call as (time, verdict) pairs in ascending time order, each time once with
        its latest value; times are those the verdicts are about, in the past of the input."""
    def finalize(self) -> list[tuple[float, _V_co]]:
        """Deprecated: use verdicts() instead."""

@final
class Monitor(Generic[_V_co]):
    """An online monitor of one formula: feed samples with `update` or `update_batch`, read the verdicts.

    The option strings are compared exactly. `semantics` fixes the verdict type and when verdicts come:
      - "DelayedQuantitative" (the default): float robustness for time t once the samples through
        t + the formula's temporal depth have arrived; `Monitor[float]`.
      - "DelayedQualitative": the same, as True/False; `Monitor[bool]`.
      - "EagerQualitative": True/False, each as soon as the data decides it; `Monitor[bool]`.
      - "Rosi": a (min, max) robustness interval for every time still open, reported again on each update
        as it narrows; `Monitor[tuple[float, float]]`.
    `algorithm`: "Incremental" (the operator tree) or "Naive" (recomputes from a sample buffer; only the two
    delayed semantics, no variables). `synchronization`: "ZeroOrderHold", "Linear" or "None", how samples of
    several signals meet on common time points (a formula of one signal always runs with "None").
    `variables`: a shared `Variables` table, else the monitor makes its own.

    Raises `ValueError` for an option string it does not accept, for "Naive" with "Rosi" or
    "EagerQualitative", and for a formula nested too deeply; `TypeError` for an argument of the wrong type;
    `tavrel_python.InternalError` for "Naive" with a variable comparison, `variables` from another
    thread, or under "Incremental" an interval end plus its operand's depth past 2^64 seconds ("overflow
    when adding durations"; "Naive" meets that sum on each `update`); `MemoryError` when the formula's
    expanded tree would not fit in memory, and `RecursionError` (here and in the monitor's calls) when the
    calling thread has too little stack left for the formula's depth.
    `str()` gives the configuration block "STL Monitor Configuration: ...", `repr()`
    "Monitor(semantics='...', algorithm='...', synchronization='...')". Bound to the thread that created
    it: a call from another thread raises `tavrel_python.InternalError`.

    A semantics string read at run time is a `str`, which the overloads do not accept: check it against
    the four words first (or `typing.cast` it to their `Literal`).
    """

    @overload
    def __new__(
        cls,
        formula: Formula,
        semantics: Literal["DelayedQuantitative"] = "DelayedQuantitative",
        algorithm: _Algorithm = "Incremental",
        synchronization: _Synchronization = "ZeroOrderHold",
        variables: Variables | None = None,
    ) -> Monitor[float]: ...
    @overload
    def __new__(
        cls,
        formula: Formula,
        semantics: Literal["DelayedQualitative"],
        algorithm: _Algorithm = "Incremental",
        synchronization: _Synchronization = "ZeroOrderHold",
        variables: Variables | None = None,
    ) -> Monitor[bool]: ...
    @overload
    def __new__(
        cls,
        formula: Formula,
        semantics: Literal["EagerQualitative"],
        algorithm: Literal["Incremental"] = "Incremental",
        synchronization: _Synchronization = "ZeroOrderHold",
        variables: Variables | None = None,
    ) -> Monitor[bool]: ...
    @overload
    def __new__(
        cls,
        formula: Formula,
        semantics: Literal["Rosi"],
        algorithm: Literal["Incremental"] = "Incremental",
        synchronization: _Synchronization = "ZeroOrderHold",
        variables: Variables | None = None,
    ) -> Monitor[tuple[float, float]]: ...
    def update(self, signal: str, value: _Float, timestamp: _Float) -> MonitorOutput[_V_co]:
        """Feed one sample of `signal` at `timestamp` (float seconds) and return what it decided.

        The result holds the verdicts that became due, often none. A timestamp not later than the last
        accepted one of the same signal drops the sample: a warning line goes to the process's standard
        error and the result has no evaluations (`is_pending()`).

        Raises `TypeError` for an argument of the wrong type, and `tavrel_python.InternalError` for a
        timestamp that is negative, NaN, infinite or 2^64 seconds or more (the monitor is unchanged), for a
        `$variable` not set in the table, and under "Naive" for a depth past 2^64 seconds (the call is
        abandoned; the monitor stays usable). A window reaching past 2^64 seconds is no error: it holds the
        samples there are, and a time t with t + depth past 2^64 seconds is never due (only "EagerQualitative"
        answers it, once decided; "Rosi" keeps it open).

        Every exception raised here carries partial_output: a MonitorOutput of what the call completed
        before the error (steps queued by an earlier failure), or None when no step reached the monitor.
        A type checker knows the attribute on `tavrel_python.InternalError` only: read it from the others
        with `getattr(error, "partial_output", None)`.
        """
    def get_signal_identifiers(self) -> set[str]:
        """The names of the signals the formula reads (empty for a formula of constants)."""
    def get_variables(self) -> Variables:
        """A new `Variables` object over the monitor's own table: changes through it reach the monitor."""
    def get_specification(self) -> str:
        """The formula as the monitor evaluates it, in the printed form; under "Incremental" an implication
        shows as its rewriting "(¬(left)) v (right)"."""
    def get_algorithm(self) -> _Algorithm:
        """The `algorithm` string given to the constructor."""
    def get_semantics(self) -> _Semantics:
        """The `semantics` string given to the constructor ("Rosi", also where `str()` says
        "RobustnessInterval")."""
    def get_synchronization_strategy(self) -> _Synchronization:
        """The `synchronization` string given to the constructor, also when a formula of one signal runs
        with "None" (`str()` shows the strategy in effect)."""
    def get_temporal_depth(self) -> float:
        """The formula's temporal depth in seconds: how far past t the data must reach before time t is
        decided (5.0 for "G[0, 5](x > 0.5)"; nested intervals add up)."""
    # The first form types a dict written in the call, the second one built before it.
    @overload
    def update_batch(self, steps: dict[str, list[tuple[_Float, _Float]]]) -> MonitorOutput[_V_co]:
        """Feed several samples at once, `{signal: [(value, timestamp), ...]}`, and return one result.

        All steps run in timestamp order (stable; the order within each list does not matter); the
        result's input fields describe the last of them. Raises `ValueError` "update_batch requires at least
        one step" and "Each step must be a tuple of (value, timestamp)", `TypeError` for a container or
        value of the wrong type, and `tavrel_python.InternalError` as `update` does; the monitor is unchanged
        when anything in `steps` is refused.

        Every exception raised here carries partial_output: a MonitorOutput of the steps completed before
        the error, its input fields the step the batch stopped at (no later step was run), or None when the
        error came before the monitor saw a step (the dict is read whole first). A type checker knows the
        attribute on `tavrel_python.InternalError` only: read it from the others with
        `getattr(error, "partial_output", None)`.
        """
    @overload
    def update_batch(self, steps: dict[_Key, list[tuple[_Value, _Time]]]) -> MonitorOutput[_V_co]: ...
