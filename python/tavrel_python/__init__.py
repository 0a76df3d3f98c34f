"""Online Signal Temporal Logic (STL) monitoring: the package around the extension module."""

from . import tavrel_python as _ext
from .tavrel_python import Formula, Monitor, MonitorOutput, Variables, __version__, parse_formula

__doc__ = _ext.__doc__
__all__ = list(_ext.__all__)

del _ext
