"""The one harness of the suite's Python drivers: checks that collect
failures, an environment without the project's own variables, programs run
with a time limit (under the emulator for target programs), and a scratch
folder removed at the end.

A driver::

    from harness import Checks, Runner, scratch

    def main(c: Checks, tmp: str) -> None:
        code, out, err = Runner(tmp).run(["prog"])
        c.check(code == 0, "prog runs")

    if __name__ == "__main__":
        sys.exit(Checks.main(main, prefix="my-test."))

Daemons are started with snmpd_sim.Daemon (python/snmpd_sim), which ends
them by their pid whatever happens.
"""
from __future__ import annotations

import os
import shlex
import shutil
import subprocess
import tempfile
import traceback
from contextlib import contextmanager
from typing import Callable, Iterator, Mapping, Sequence

#: Every wait of a driver is bounded by this, in seconds.
TIME_LIMIT = 120

#: The project's own variables: a driver's programs start without them, so
#: that a traced, faulted or replaying caller does not leak into its checks.
OWN_VARIABLES = (
    "LD_PRELOAD", "QEMU_SET_ENV",
    "SNMPD_TRACE", "SNMPD_TRACE_FORMAT", "SNMPD_TRACE_CHILDREN", "SNMPD_TRACE_PID",
    "SNMPD_SIM_SOCKET", "MTS_SOCKET_TIME_UNIT_MS",
    "MTS_SIM_FAULTS", "MTS_SIM_SCENARIO",
    "MTS_STANDIN_REPLAY", "MTS_STANDIN_REPLAY_ORDER", "MTS_STANDIN_REPLAY_REPORT",
)


def clean_env(extra: Mapping[str, str] | None = None) -> dict[str, str]:
    """This process's environment without OWN_VARIABLES, plus ``extra``."""
    env = {k: v for k, v in os.environ.items() if k not in OWN_VARIABLES}
    env.update(extra or {})
    return env


class Checks:
    """Named checks: each prints ``ok:`` or ``FAIL:`` and failures are kept."""

    def __init__(self) -> None:
        self.failed: list[str] = []

    def check(self, ok: object, what: str) -> bool:
        print(("ok:   " if ok else "FAIL: ") + what, flush=True)
        if not ok:
            self.failed.append(what)
        return bool(ok)

    def exit_status(self) -> int:
        """Prints the summary; 0 when every check passed, else 1."""
        if self.failed:
            print(f"{len(self.failed)} checks failed:", *self.failed, sep="\n  ")
            return 1
        print("all checks passed")
        return 0

    @classmethod
    def main(cls, body: Callable[["Checks", str], None], prefix: str = "snmpd-test.") -> int:
        """Runs ``body(checks, tmp)`` in a scratch folder; the exit status.
        An exception in the body fails the run with its traceback."""
        c = cls()
        with scratch(prefix) as tmp:
            try:
                body(c, tmp)
            except Exception:  # a driver's fault is a failed check, with its trace
                traceback.print_exc()
                c.check(False, "the driver ran to its end")
        return c.exit_status()


@contextmanager
def scratch(prefix: str = "snmpd-test.") -> Iterator[str]:
    """A private temporary folder, removed at the end whatever happened."""
    tmp = tempfile.mkdtemp(prefix=prefix)
    try:
        yield tmp
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


class Runner:
    """Runs programs in ``tmp`` with a clean environment and a time limit;
    target programs under ``emulator`` (qemu's command line) when one is
    given, with their variables passed by ``-E``."""

    def __init__(self, tmp: str, emulator: str | None = None, time_limit: float = TIME_LIMIT) -> None:
        self.tmp = tmp
        self.emulator = shlex.split(emulator) if emulator else []
        self.time_limit = time_limit

    def command(self, argv: Sequence[str], extra: Mapping[str, str] | None = None,
                target: bool = True, prefix: Sequence[str] = ()) -> tuple[list[str], dict[str, str]]:
        """The command line and environment ``run`` uses; ``prefix`` (a
        program such as valgrind that runs ``argv``) applies on the host."""
        env = clean_env()
        if self.emulator and target:
            command = list(self.emulator)
            for k, v in (extra or {}).items():
                command += ["-E", f"{k}={v}"]
            return command + list(argv), env
        env.update(extra or {})
        return list(prefix) + list(argv), env

    def run(self, argv: Sequence[str], extra: Mapping[str, str] | None = None,
            target: bool = True, stdin: bytes | None = None, prefix: Sequence[str] = (),
            time_limit: float | None = None) -> tuple[int | None, bytes, bytes]:
        """(exit status, stdout, stderr) of ``argv``; (None, b"", b"(time
        limit)") when it ran past its time limit, and was killed by its pid,
        so that the check that ran it fails."""
        command, env = self.command(argv, extra, target, prefix)
        try:
            p = subprocess.run(command, env=env, input=stdin, capture_output=True,
                               timeout=time_limit or self.time_limit, cwd=self.tmp)
        except subprocess.TimeoutExpired:
            return None, b"", b"(time limit)"
        return p.returncode, p.stdout, p.stderr
