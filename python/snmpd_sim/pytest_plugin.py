"""pytest plugin: a fresh snmpd-simd for each test that asks for one.

Load it with ``-p snmpd_sim.pytest_plugin`` or ``pytest_plugins =
["snmpd_sim.pytest_plugin"]`` in a ``conftest.py``. A test asks for the
``snmpd_daemon`` fixture and gets a started :class:`snmpd_sim.Daemon`,
ended by its pid after the test, pass or fail. A scenario is loaded at
start when the test is marked::

    @pytest.mark.snmpd_scenario("scenarios/locked.json")   # or a dict
    def test_lock_busy(snmpd_daemon): ...

or when the fixture is parametrized indirectly with one (``request.param``).
``@pytest.mark.snmpd_daemon(time_unit_ms=10, args=[...])`` passes the
daemon's other settings. When a test fails, its report shows the daemon's
call history and its log.
"""
from __future__ import annotations

import json
import os
from typing import Any, Iterator

import pytest

from .daemon import Daemon
from .errors import DaemonError



def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers", "snmpd_scenario(scenario): load this scenario (path or dict) into the "
        "snmpd_daemon fixture's daemon at start")
    config.addinivalue_line(
        "markers", "snmpd_daemon(**settings): Daemon() keywords for the snmpd_daemon fixture "
        "(time_unit_ms, args, simd)")


@pytest.fixture
def snmpd_daemon(request: pytest.FixtureRequest) -> Iterator[Daemon]:
    """A fresh snmpd-simd on a private socket, for this test only."""
    settings: dict[str, Any] = {}
    marker = request.node.get_closest_marker("snmpd_daemon")
    if marker is not None:
        settings.update(marker.kwargs)
    scenario = getattr(request, "param", None)
    scenario_marker = request.node.get_closest_marker("snmpd_scenario")
    if scenario is None and scenario_marker is not None:
        scenario = scenario_marker.args[0]
    if isinstance(scenario, str) and not os.path.isabs(scenario):
        scenario = os.path.join(os.path.dirname(str(request.node.fspath)), scenario)
    daemon = Daemon(scenario=scenario, **settings)
    request.node._snmpd_daemon = daemon
    try:
        yield daemon
    finally:
        daemon.stop()


def history_text(daemon: Daemon) -> str:
    """The daemon's call history and log as text for a failure report."""
    try:
        calls = daemon.calls()
        lines = [json.dumps(c, sort_keys=True) for c in calls] or ["(no requests)"]
    except DaemonError as e:
        lines = [f"(call history not available: {e})"]
    return "\n".join(lines) + "\n--- snmpd-simd log ---\n" + daemon.log()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> Iterator[None]:
    outcome = yield
    report = outcome.get_result()
    daemon = getattr(item, "_snmpd_daemon", None)
    if daemon is not None and report.when == "call" and report.failed:
        report.sections.append(("snmpd-simd call history", history_text(daemon)))
