"""The exception class of the extension module's internal errors."""

import copy
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from .tavrel_python import MonitorOutput


class InternalError(BaseException):
    """A broken invariant or an input the core cannot represent (a negative or NaN timestamp, a
    duration overflow, a variable missing at evaluation time, a call from a thread that does not own
    the object). It ends the call that raised it; the object stays usable.

    It derives from BaseException, not Exception, so that ``except Exception`` does not catch it:
    catch it by name, ``except tavrel_python.InternalError``.

    Raised by ``Monitor.update`` or ``Monitor.update_batch``, it carries ``partial_output``, like every
    exception of those calls: what the call completed before the error, or None. ``copy.copy`` and
    ``copy.deepcopy`` keep it (the same object: a MonitorOutput never changes); a pickled copy goes
    without it.
    """

    # Any verdict type: the error does not know its monitor's semantics.
    partial_output: "MonitorOutput[Any] | None"

    def __reduce__(self) -> tuple[Any, ...]:
        # A MonitorOutput does not pickle; the rest of the error does.
        state = {k: v for k, v in vars(self).items() if k != "partial_output"}
        return (type(self), self.args, state) if state else (type(self), self.args)

    # The copy module would go through __reduce__ and lose partial_output, which pickling alone must drop.
    def __copy__(self) -> "InternalError":
        duplicate = type(self)(*self.args)
        duplicate.__dict__.update(self.__dict__)
        return duplicate

    def __deepcopy__(self, memo: dict[int, Any]) -> "InternalError":
        duplicate = type(self)(*copy.deepcopy(self.args, memo))
        memo[id(self)] = duplicate
        for name, value in self.__dict__.items():
            # A MonitorOutput cannot be copied, and need not be: the copy shares it.
            setattr(duplicate, name, value if name == "partial_output" else copy.deepcopy(value, memo))
        return duplicate


# Named, and so pickled, as the package's own attribute.
InternalError.__module__ = "tavrel_python"
