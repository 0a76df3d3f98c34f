"""Online Signal Temporal Logic (STL) monitoring: the package around the extension module."""

from . import tavrel_python as _ext
from ._errors import InternalError as InternalError
from .tavrel_python import Formula as Formula
from .tavrel_python import Monitor as Monitor
from .tavrel_python import MonitorOutput as MonitorOutput
from .tavrel_python import Variables as Variables
from .tavrel_python import __version__ as __version__
from .tavrel_python import parse_formula as parse_formula

__doc__ = _ext.__doc__
# The extension module's names, in its order; InternalError is reached by name, not by a star import.
__all__ = ["__version__", "__doc__", "parse_formula", "Formula", "Variables", "MonitorOutput", "Monitor"]

del _ext
