"""The snmpd_sim package's own tests, against the daemon of this build.

Run by ctest as ``python3 -m pytest tests/python`` with ``SNMPD_SIMD`` (the
daemon), ``SNMPD_FEATURE`` (socket_feature) and ``PYTHONPATH`` set to the
package's source folder."""
import os

import pytest

pytest_plugins = ["snmpd_sim.pytest_plugin", "pytester"]
# Run by xdist_runs.py under pytest -n auto, not with the rest.
collect_ignore = ["xdist_suite", "xdist_runs.py"]


@pytest.fixture
def feature() -> str:
    """socket_feature, the example feature over the socket transport."""
    path = os.environ.get("SNMPD_FEATURE")
    if not path:
        pytest.skip("SNMPD_FEATURE is not set")
    return path
