"""The exception class of the extension module's internal errors."""


class InternalError(BaseException):
    """A broken invariant or an input the core cannot represent (a negative or NaN timestamp, a
    duration overflow, a variable missing at evaluation time, a call from a thread that does not own
    the object). It ends the call that raised it; the object stays usable.

    It derives from BaseException, not Exception, so that ``except Exception`` does not catch it:
    catch it by name, ``except tavrel_python.InternalError``.
    """


# Named, and so pickled, as the package's own attribute.
InternalError.__module__ = "tavrel_python"
