import pytest

import tavrel_python


@pytest.fixture
def internal_error():
    return tavrel_python.InternalError
