import pytest

from tavrel_python import Formula


def _internal_error_type():
    try:
        Formula.eventually(-1.0, 1.0, Formula.true_())
    except BaseException as e:  # the module's internal-error class is reachable only through an instance
        return type(e)
    raise AssertionError("a negative interval bound was accepted")


INTERNAL_ERROR = _internal_error_type()


@pytest.fixture
def internal_error():
    return INTERNAL_ERROR
