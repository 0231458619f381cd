"""snmpd-simd as a process of a test: started on a socket of its own, ended
by its pid whatever happens."""
from __future__ import annotations

import atexit
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import weakref
from typing import Any, Mapping, Sequence

from ._reaper import Reaper
from .control import Control, peer_credentials
from .errors import NotRunning, ScenarioError, scenario_path

#: How long the daemon may take to start listening, and to end, in seconds.
START_WAIT_S = 10.0
STOP_WAIT_S = 5.0
LISTENING = "snmpd-simd: listening on "

REFUSED_SCENARIO = "snmpd-simd: scenario "

_running: "weakref.WeakSet[Daemon]" = weakref.WeakSet()
# Ends the daemons and removes the folders of a run that was killed.
_reaper = Reaper(STOP_WAIT_S)


@atexit.register
def stop_all() -> None:
    """Ends every daemon this process started and has not ended yet (at
    interpreter exit, and from the plugin's signal handlers)."""
    for d in list(_running):
        d.stop()


def find_simd(simd: str | os.PathLike[str] | None = None) -> str:
    """The daemon program: ``simd`` when given, else ``$SNMPD_SIMD``, else
    ``snmpd-simd`` on ``PATH``."""
    given = os.fspath(simd) if simd is not None else os.environ.get("SNMPD_SIMD")
    if given:
        # The daemon runs in its own directory: a relative path is the caller's.
        return os.path.abspath(given) if os.sep in given else shutil.which(given) or given
    found = shutil.which("snmpd-simd")
    if found is None:
        raise FileNotFoundError("snmpd-simd is not on PATH (or set SNMPD_SIMD)")
    return found


class Daemon(Control):
    """A daemon for one test.

    ``Daemon()`` starts ``snmpd-simd`` on a socket in a fresh private
    directory and waits for its listening line; ``Daemon.attach(path)``
    speaks to one that is already running (and never ends it). Use it as a
    context manager, or call :meth:`stop`. The control commands of
    :class:`Control` (``state()``, ``knob()``, ``calls()``, ...) are methods.

    ``scenario`` (a path, or a dict written to a file) is loaded at start;
    ``time_unit_ms`` is handed to features through :attr:`env`; ``args``
    go to the daemon's command line as they are.
    """

    def __init__(self, simd: str | os.PathLike[str] | None = None, *,
                 scenario: Mapping[str, Any] | str | os.PathLike[str] | None = None,
                 time_unit_ms: int | None = None, args: Sequence[str] = (),
                 environ: Mapping[str, str] | None = None) -> None:
        self.time_unit_ms = time_unit_ms
        self.process: subprocess.Popen[bytes] | None = None
        self._final_log = ""
        self._dir: str | None = tempfile.mkdtemp(prefix="snmpd-sim-")
        _reaper.folder(self._dir)
        os.chmod(self._dir, 0o700)
        super().__init__(os.path.join(self._dir, "sock"))
        self.log_path: str | None = os.path.join(self._dir, "snmpd-simd.log")
        try:
            self._start(find_simd(simd), scenario, list(args), environ)
        except BaseException:
            self.stop()
            raise

    @classmethod
    def attach(cls, socket_path: str, time_unit_ms: int | None = None) -> "Daemon":
        """A daemon already running on ``socket_path``: commands only."""
        d = cls.__new__(cls)
        Control.__init__(d, socket_path)
        d.time_unit_ms = time_unit_ms
        d.process = None
        d._final_log = ""
        d._dir = None
        d.log_path = None
        return d

    def _start(self, simd: str, scenario: Any, args: list[str],
               environ: Mapping[str, str] | None) -> None:
        command = [simd, "--socket", self.socket_path]
        if scenario is not None:
            command += ["--scenario", self._scenario_file(scenario)]
        command += args
        env = dict(os.environ if environ is None else environ)
        for inherited in ("LD_PRELOAD", "SNMPD_TRACE", "SNMPD_SIM_SOCKET", "MTS_SIM_FAULTS"):
            env.pop(inherited, None)
        assert self._dir is not None and self.log_path is not None
        with open(self.log_path, "xb") as log:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, env=env, cwd=self._dir)
        _running.add(self)
        _reaper.daemon(self._dir, self.process.pid)
        deadline = time.monotonic() + START_WAIT_S
        pause = 0.001
        while time.monotonic() < deadline:
            if LISTENING + self.socket_path in self.log() and self._listening_is_ours():
                return
            if self.process.poll() is not None:
                self._refused_start()
            time.sleep(pause)
            pause = min(pause * 2, 0.02)
        raise NotRunning(f"snmpd-simd did not listen within {START_WAIT_S} s: {self.log().strip()}")

    def _listening_is_ours(self) -> bool:
        # Ready when the socket answers and the process behind it is the one
        # started here: neither a socket left on the path nor a line in a
        # log can pass for it.
        with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET | socket.SOCK_CLOEXEC) as s:
            s.settimeout(1.0)
            try:
                s.connect(self.socket_path)
                pid, _uid, _gid = peer_credentials(s)
            except OSError:
                return False
        return self.process is not None and pid == self.process.pid

    def _refused_start(self) -> None:
        assert self.process is not None
        text = self.log().strip()
        for line in text.splitlines():
            path = scenario_path(line) if line.startswith(REFUSED_SCENARIO) else None
            if path is not None:
                raise ScenarioError(path, line)
        raise NotRunning(f"snmpd-simd exited with status {self.process.returncode}: {text}")

    def _scenario_file(self, scenario: Any) -> str:
        if isinstance(scenario, Mapping):
            assert self._dir is not None
            path = os.path.join(self._dir, "scenario.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(scenario, f)
            return path
        # The daemon runs in its own directory: a relative path is the caller's.
        return os.path.abspath(os.fspath(scenario))

    @property
    def pid(self) -> int | None:
        """The daemon's pid (None when attached)."""
        return self.process.pid if self.process else None

    @property
    def env(self) -> dict[str, str]:
        """What a feature process needs to reach this daemon: the socket,
        and the time unit when one was chosen. Merge it into ``os.environ``."""
        env = {"SNMPD_SIM_SOCKET": self.socket_path}
        if self.time_unit_ms is not None:
            env["MTS_SOCKET_TIME_UNIT_MS"] = str(self.time_unit_ms)
        return env

    def log(self) -> str:
        """What the daemon printed so far (its standard output and error);
        after :meth:`stop`, all it printed, its report at exit included."""
        if not self.log_path or not os.path.exists(self.log_path):
            return self._final_log
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self) -> int | None:
        """Ends the daemon by its pid (SIGTERM, then SIGKILL) and removes its
        directory; its exit status. Does nothing for an attached daemon."""
        status = None
        p = self.process
        if p is not None:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=STOP_WAIT_S)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(timeout=STOP_WAIT_S)
            status = p.returncode
        _running.discard(self)
        if self._dir is not None:
            self._final_log = self.log()
            shutil.rmtree(self._dir, ignore_errors=True)
            _reaper.done(self._dir)
            self._dir = None
        return status

    def __enter__(self) -> "Daemon":
        return self

    def __exit__(self, exc_type: object, *exc: object) -> None:
        # The expectations are checked while the daemon still runs, and only
        # when the block ended well: an error of its own says more.
        try:
            if exc_type is None:
                self.verify_at_end()
        finally:
            self.stop()

    def verify_at_end(self) -> None:
        """The expectations checked, if any were stated and the daemon
        still runs: what a block or a test that ended well is held to."""
        if self.expectations and self.running():
            self.verify()

    def running(self) -> bool:
        """True while the daemon started here runs (attached: always)."""
        return self.process is None or self.process.poll() is None
