"""pytest plugin: a fresh snmpd-simd for each test that asks for one.

An installed package registers it with pytest (its ``pytest11`` entry
point); a source tree on ``PYTHONPATH`` loads it with ``-p
snmpd_sim.pytest_plugin`` or ``pytest_plugins = ["snmpd_sim.pytest_plugin"]``
in a ``conftest.py``. A test asks for the ``snmpd_daemon`` fixture and gets
a started :class:`snmpd_sim.Daemon`, ended by its pid after the test, pass
or fail; ``snmpd_daemon_factory`` starts as many as a test needs. A
scenario is loaded at start when the test is marked::

    @pytest.mark.snmpd_scenario("scenarios/locked.json")   # or a dict
    def test_lock_busy(snmpd_daemon): ...

or when the fixture is parametrized indirectly with one (``request.param``).
``@pytest.mark.snmpd_daemon(time_unit_ms=10, args=[...])`` passes the
daemon's other settings. The expectations a test stated (``expect()``) are
checked when it ends. When a test fails, its report shows each daemon's
call history and log.
"""
from __future__ import annotations

import json
import os
import signal
import threading
from pathlib import Path
from typing import Any, Callable, Generator, Iterator

import pytest

from .daemon import Daemon, stop_all
from .errors import DaemonError

#: The daemons of the test running now, in the order started.
daemons_key = pytest.StashKey["list[Daemon]"]()
#: Where a failed test's timelines go (pytest's temporary folder factory).
_timelines_key = pytest.StashKey[pytest.TempPathFactory]()

MARKERS = (
    "snmpd_scenario(scenario): load this scenario (a path, relative to the test's file, or a "
    "dict) into the snmpd_daemon fixture's daemon at start",
    "snmpd_daemon(**settings): Daemon() keywords for the snmpd_daemon fixture's daemon "
    "(time_unit_ms, args, simd, environ)",
)
#: Signals that end a run whose daemons must go with it (SIGKILL is the
#: watcher's: snmpd_sim._reaper).
ENDING_SIGNALS = (signal.SIGTERM, signal.SIGHUP)
_previous: dict[int, Any] = {}


def _ended_by(signum: int, frame: Any) -> None:
    # The daemons go first, then the signal does what it did before.
    stop_all()
    previous = _previous.get(signum, signal.SIG_DFL)
    if callable(previous):
        previous(signum, frame)
        return
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def pytest_configure(config: pytest.Config) -> None:
    for line in MARKERS:
        config.addinivalue_line("markers", line)
    if threading.current_thread() is threading.main_thread():
        for signum in ENDING_SIGNALS:
            if signal.getsignal(signum) is not signal.SIG_IGN:
                _previous[signum] = signal.signal(signum, _ended_by)


def pytest_unconfigure(config: pytest.Config) -> None:
    if threading.current_thread() is threading.main_thread():
        for signum, previous in list(_previous.items()):
            signal.signal(signum, previous if previous is not None else signal.SIG_DFL)
            del _previous[signum]


def _settings(request: pytest.FixtureRequest, **given: Any) -> dict[str, Any]:
    settings: dict[str, Any] = {}
    marker = request.node.get_closest_marker("snmpd_daemon")
    if marker is not None:
        settings.update(marker.kwargs)
    settings.update(given)
    scenario = settings.get("scenario")
    if isinstance(scenario, (str, os.PathLike)) and not os.path.isabs(scenario):
        # A relative scenario is the test file's, wherever pytest runs.
        settings["scenario"] = str(Path(request.node.path).parent / scenario)
    return settings


def _start(request: pytest.FixtureRequest, **given: Any) -> Daemon:
    daemon = Daemon(**_settings(request, **given))
    request.node.stash.setdefault(daemons_key, []).append(daemon)
    if _timelines_key not in request.node.stash:
        request.node.stash[_timelines_key] = request.getfixturevalue("tmp_path_factory")
    return daemon


@pytest.fixture
def snmpd_daemon(request: pytest.FixtureRequest) -> Iterator[Daemon]:
    """A fresh snmpd-simd on a private socket, for this test only."""
    scenario = getattr(request, "param", None)
    scenario_marker = request.node.get_closest_marker("snmpd_scenario")
    if scenario is None and scenario_marker is not None:
        scenario = scenario_marker.args[0]
    daemon = _start(request, **({} if scenario is None else {"scenario": scenario}))
    try:
        yield daemon
    finally:
        daemon.stop()


@pytest.fixture
def snmpd_daemon_factory(request: pytest.FixtureRequest) -> Iterator[Callable[..., Daemon]]:
    """Starts daemons for this test: ``snmpd_daemon_factory(**settings)``
    takes the keywords of ``Daemon()`` (over the ``snmpd_daemon`` marker's)
    and returns a started daemon, each on its own socket; all are ended
    after the test."""
    started: list[Daemon] = []

    def start(**settings: Any) -> Daemon:
        daemon = _start(request, **settings)
        started.append(daemon)
        return daemon

    try:
        yield start
    finally:
        for daemon in started:
            daemon.stop()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_call(item: pytest.Item) -> Generator[None, Any, None]:
    outcome = yield
    # A test that passed is held to its expectations, while its daemons run;
    # one that failed already says more by its own failure.
    if outcome.excinfo is None:
        for daemon in item.stash.get(daemons_key, []):
            daemon.verify_at_end()


def history_text(daemon: Daemon) -> str:
    """The daemon's call history and log as text for a failure report, each
    call one JSON object a line with its keys in the history's order."""
    try:
        calls = daemon.calls()
        lines = [json.dumps(c) for c in calls] or ["(no requests)"]
    except DaemonError as e:
        lines = [f"(call history not available: {e})"]
    return "\n".join(lines) + "\n--- snmpd-simd log ---\n" + daemon.log()


def timeline_text(item: pytest.Item, daemon: Daemon, n: int) -> str:
    """The daemon's view of the test as a trace-event file (Perfetto,
    chrome://tracing) in pytest's temporary folder; a line naming it."""
    try:
        document = daemon.calls(format="trace-events")
    except DaemonError as e:
        return f"(timeline not available: {e})"
    factory = item.stash.get(_timelines_key, None)
    if factory is None:
        return "(timeline not available: no temporary folder)"
    name = "".join(c if c.isalnum() or c in "-_." else "_" for c in item.name)[:60]
    path = factory.mktemp(f"snmpd-timeline-{name}", numbered=True) / f"daemon-{n}.trace.json"
    with open(path, "x", encoding="utf-8") as f:
        json.dump(document, f)
    return f"{path} (open it in Perfetto, ui.perfetto.dev, or chrome://tracing)"


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item,
                              call: pytest.CallInfo[None]) -> Generator[None, Any, None]:
    outcome = yield
    report = outcome.get_result()
    if report.when != "call" or not report.failed:
        return
    daemons: list[Daemon] = item.stash.get(daemons_key, [])
    for n, daemon in enumerate(daemons, 1):
        which = f" ({n} of {len(daemons)})" if len(daemons) > 1 else ""
        report.sections.append(("snmpd-simd call history" + which, history_text(daemon)))
        report.sections.append(("snmpd-simd timeline" + which, timeline_text(item, daemon, n)))
