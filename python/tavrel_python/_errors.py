"""The exception class of the extension module's internal errors."""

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
    exception of those calls: what the call completed before the error, or None. A pickled copy goes
    without it.
    """

    partial_output: "MonitorOutput | None"

    def __reduce__(self) -> tuple[Any, ...]:
        # A MonitorOutput does not pickle; the rest of the error does.
        state = {k: v for k, v in vars(self).items() if k != "partial_output"}
        return (type(self), self.args, state) if state else (type(self), self.args)


# Named, and so pickled, as the package's own attribute.
InternalError.__module__ = "tavrel_python"
