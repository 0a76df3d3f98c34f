"""Lowers the main thread's stack limit after a first call, then runs deep trees and deep text. Started in
a subprocess by test_small_stacks.py: on a stack that overflows, the process ends instead of the test run.

Usage: rlimit_stack_runner.py shallow|deep KIB
Prints the outcome of each call after the limit was lowered, as JSON.
"""

import json
import resource
import sys

from tavrel_python import Formula, Monitor, parse_formula


def chain(depth=999):
    f = Formula.gt("x", 0)
    for _ in range(depth):
        f = Formula.until(0, 1, f, Formula.lt("y", 1))
    return f


def outcome(call):
    try:
        call()
        return "ok"
    except RecursionError:
        return "RecursionError"


first, kib = sys.argv[1], int(sys.argv[2])
# The first calls, under the limit the process started with.
kept = Monitor(chain() if first == "deep" else Formula.gt("x", 0))
kept.update("x", 1.0, 0.0)
_, hard = resource.getrlimit(resource.RLIMIT_STACK)
resource.setrlimit(resource.RLIMIT_STACK, (kib * 1024, hard))
print(json.dumps({
    "kept": outcome(lambda: kept.update("x", 1.0, 1.0)),
    "new": outcome(lambda: Monitor(chain()).update("x", 1.0, 0.0)),
    "parse": outcome(lambda: parse_formula("(" * 255 + "x > 0" + ")" * 255)),
}))
