"""Errors of the daemon and of talking to it."""
from __future__ import annotations

try:  # generated at build time from the library's one table of status names
    from ._statuses import STATUS_NAMES
except ImportError:  # pragma: no cover - a source tree that was never built
    STATUS_NAMES: dict[int, str] = {}

# What a control answer's status means (the control reply carries 0 or 1).
CONTROL_REFUSED = 1


def status_name(status: int) -> str:
    """The name of a status the daemon or the library returns, or its hex."""
    status &= 0xFFFFFFFF
    if status == CONTROL_REFUSED:
        return "refused"
    return STATUS_NAMES.get(status, f"0x{status:08X}")


class DaemonError(Exception):
    """The daemon refused a command, or answered with an error message.

    ``status`` is the daemon's status word, ``name`` its name, ``reason`` the
    daemon's own words (for a refused command) or what went wrong.
    """

    def __init__(self, status: int, reason: str, name: str | None = None) -> None:
        self.status = status & 0xFFFFFFFF
        self.name = name or status_name(status)
        self.reason = reason
        super().__init__(f"{reason} ({self.name})")


class NotRunning(DaemonError):
    """No daemon answered on the socket (none there, or it went away)."""

    def __init__(self, reason: str) -> None:
        super().__init__(-1, reason, "not running")


class UntrustedDaemon(DaemonError):
    """The process on the socket runs as another user: nothing is sent to it."""

    def __init__(self, uid: int) -> None:
        super().__init__(-1, f"the daemon runs as uid {uid}, not as this user or root",
                         "untrusted")
        self.uid = uid
