"""Errors of the daemon and of talking to it."""
from __future__ import annotations

# Generated from the library's one table of status names.
from ._statuses import STATUS_NAMES
# A control answer's status when the command was refused (else
# CONTROL_DONE), generated from the wire format's definition.
from ._wire import CONTROL_REFUSED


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


class ScenarioError(DaemonError):
    """The daemon refused a scenario, at start or by ``load()``: ``path`` is
    the JSON path of its first fault (``"$.features[1]"``), ``reason`` the
    daemon's words."""

    def __init__(self, path: str, reason: str) -> None:
        super().__init__(CONTROL_REFUSED, reason, "scenario refused")
        self.path = path


def scenario_path(reason: str) -> str | None:
    """The JSON path of a scenario refusal, as the daemon words it at start
    ("snmpd-simd: scenario FILE refused: $.knobs.stall: ...") or to ``load``
    ("load: $.features[1]: ..."); None for another refusal."""
    at = reason.rfind(" refused: ")
    if at >= 0:
        rest = reason[at + len(" refused: "):]
    elif reason.startswith("load: "):
        rest = reason[len("load: "):]
    else:
        return None
    if not rest.startswith("$"):
        return None
    end = rest.find(": ")
    return rest[:end] if end >= 0 else rest


class AnswerTooLong(DaemonError):
    """An answer in pieces grew past the most any true answer takes: the
    peer is not a daemon to follow into memory."""

    def __init__(self, limit: int) -> None:
        super().__init__(-1, f"the answer grew past {limit} bytes", "answer too long")
        self.limit = limit


class UntrustedDaemon(DaemonError):
    """The process on the socket runs as another user: nothing is sent to it."""

    def __init__(self, uid: int) -> None:
        super().__init__(-1, f"the daemon runs as uid {uid}, not as this user or root",
                         "untrusted")
        self.uid = uid
