"""A watcher that ends a test run's daemons and removes their folders when
the run itself ends without doing so (SIGKILL, a signal with no handler, a
crash): ``atexit`` and the plugin's signal handlers cover the rest.

One watcher per process that starts daemons: a small Python of its own, in
a session of its own (a kill of the test run's process group leaves it to
do its work), reading what the run tells it on a pipe. When the pipe ends
(the run is gone, however it ended), it ends each daemon still listed by
its pid, checked against the start time it was given so that a pid used
again is never signalled, and removes each folder still listed.
"""
from __future__ import annotations

import json
import os
import subprocess
import sys
import threading
from typing import IO

#: The watcher's program: standard library only, run isolated (``-I``).
WATCHER = r'''
import json, os, shutil, signal, sys, time
STOP_WAIT_S = float(sys.argv[1])
signal.signal(signal.SIGINT, signal.SIG_IGN)
signal.signal(signal.SIGHUP, signal.SIG_IGN)
folders = {}
for line in sys.stdin:
    try:
        entry = json.loads(line)
        folder = entry["dir"]
    except (ValueError, KeyError, TypeError):
        continue
    if entry.get("gone"):
        folders.pop(folder, None)
    else:
        folders[folder] = entry

def started(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            fields = f.read().rsplit(b")", 1)[1].split()
        return int(fields[19]), fields[0] != b"Z"
    except (OSError, IndexError, ValueError):
        return None, False

for folder, entry in folders.items():
    pid, start = entry.get("pid"), entry.get("start")
    if isinstance(pid, int) and pid > 0 and started(pid)[0] == start:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
        deadline = time.monotonic() + STOP_WAIT_S
        while time.monotonic() < deadline and started(pid) == (start, True):
            time.sleep(0.01)
        if started(pid) == (start, True):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    shutil.rmtree(folder, ignore_errors=True)
'''


def start_time(pid: int) -> int | None:
    """The process's start time in clock ticks since boot (/proc), which
    tells it from a later process given the same pid; None when gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return int(f.read().rsplit(b")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


class Reaper:
    """This process's watcher, started at the first daemon."""

    def __init__(self, stop_wait_s: float) -> None:
        self._stop_wait_s = stop_wait_s
        self._lock = threading.Lock()
        self._pipe: IO[str] | None = None
        self._owner = 0  # the pid that started the watcher: a fork starts its own

    def _send(self, entry: dict[str, object]) -> None:
        with self._lock:
            if self._pipe is None or self._owner != os.getpid():
                watcher = subprocess.Popen(
                    [sys.executable, "-I", "-c", WATCHER, str(self._stop_wait_s)],
                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    start_new_session=True, close_fds=True, text=True)
                self._pipe, self._owner = watcher.stdin, os.getpid()
                # Never waited for: it ends at EOF, once this process has
                # gone, and is reaped by whoever inherits it.
                watcher.returncode = 0
            assert self._pipe is not None
            try:
                self._pipe.write(json.dumps(entry) + "\n")
                self._pipe.flush()
            except (OSError, ValueError):
                pass  # the watcher is gone: atexit and stop() still act

    def folder(self, folder: str) -> None:
        """A folder to remove should the run end now."""
        self._send({"dir": folder})

    def daemon(self, folder: str, pid: int) -> None:
        """The daemon in that folder, to end first."""
        self._send({"dir": folder, "pid": pid, "start": start_time(pid)})

    def done(self, folder: str) -> None:
        """The folder and its daemon are gone: nothing left to do."""
        self._send({"dir": folder, "gone": True})
