"""A control connection to snmpd-simd: the commands of snmpd-simctl, spoken
over the daemon's socket directly."""
from __future__ import annotations

import itertools
import json
import os
import select
import socket
import struct
import time
from typing import Any, Iterator, Literal, Mapping, overload

from . import wire
from ._faults import FAULT_FIELD_SEPARATORS, MAX_FAULT_FIELD_TEXT, MAX_FAULT_RULE_FIELDS
from .calls import check_call
from .errors import (CONTROL_REFUSED, AnswerTooLong, DaemonError, NotRunning, ScenarioError,
                     UntrustedDaemon, scenario_path)
from .expect import Expectation, verify

#: How long one command waits for its answer, in seconds, unless told otherwise.
ANSWER_WAIT_S = 5.0
_UCRED = struct.Struct("3i")  # pid, uid, gid
#: What a feature name in a fault rule cannot hold: the grammar's own marks.
FAULT_RULE_SEPARATORS = (";", ":", "#", "*", "\0")
#: The forms of the call history, by ``calls(format=...)``: its option.
CALLS_FORMATS = {"json": "--json", "trace-events": "--trace-events"}


def _rule_field(name: str, value: Any) -> str:
    # "name=value" as a fault rule names a field: a 32-bit number, or a
    # text the rule's grammar can carry.
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        raise TypeError(f"{name}: a field's value is a number or a text, not {type(value).__name__}")
    if isinstance(value, int):
        if not 0 <= value <= 0xFFFFFFFF:
            raise ValueError(f"{name} must be a 32-bit number from 0, not {value}")
        return f"{name}={value}"
    if (not value or value != value.strip() or len(value.encode()) > MAX_FAULT_FIELD_TEXT
            or any(c in value for c in FAULT_FIELD_SEPARATORS)):
        shown = " ".join("\\0" if c == "\0" else c for c in FAULT_FIELD_SEPARATORS)
        raise ValueError(f"{name} must be a text of 1 to {MAX_FAULT_FIELD_TEXT} bytes without blanks "
                         f"at its ends or any of {shown}, not {value!r}")
    return f"{name}={value}"


def peer_credentials(sock: socket.socket) -> tuple[int, int, int]:
    """The pid, uid and gid of the process at the other end of ``sock``."""
    pid, uid, gid = _UCRED.unpack(sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, _UCRED.size))
    return pid, uid, gid


def _check_peer(sock: socket.socket) -> None:
    # Commands can carry settings a feature's test relies on: speak only to a
    # daemon of our own user (or root), as the socket transport does.
    _pid, uid, _gid = peer_credentials(sock)
    if uid not in (os.getuid(), 0):
        raise UntrustedDaemon(uid)


class Control:
    """Commands to one daemon, each over a short connection of its own.

    Every method waits at most ``timeout`` seconds in all (connect, send and
    answer: one deadline) and raises :class:`DaemonError` when the daemon
    refuses, :class:`NotRunning` when nobody answers.
    """

    def __init__(self, socket_path: str, timeout: float = ANSWER_WAIT_S) -> None:
        self.socket_path = socket_path
        self.timeout = timeout
        self._tokens = itertools.count(1)
        self.expectations: list[Expectation] = []

    # -- the one exchange ------------------------------------------------

    def command(self, *words: str, timeout: float | None = None) -> str:
        """Sends ``words`` as one control command; the answer's text."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        token = next(self._tokens) & 0xFFFFFFFF or next(self._tokens)
        datagram = wire.encode_control(token, [str(w) for w in words])
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET | socket.SOCK_CLOEXEC)
        try:
            sock.settimeout(max(deadline - time.monotonic(), 0.001))
            try:
                sock.connect(self.socket_path)
            except (OSError, socket.timeout) as e:
                raise NotRunning(f"no daemon on {self.socket_path}: {e}") from None
            _check_peer(sock)
            try:
                sock.send(datagram)
            except OSError as e:
                raise NotRunning(f"cannot send to {self.socket_path}: {e}") from None
            return self._answer(sock, token, deadline)
        finally:
            sock.close()

    def _answer(self, sock: socket.socket, token: int, deadline: float) -> str:
        sock.setblocking(False)
        pieces: list[bytes] = []  # an answer's datagrams, until one without FLAG_MORE
        gathered = 0  # bytes in pieces, at most wire.MAX_ANSWER_BYTES
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise NotRunning(f"no answer from {self.socket_path}")
            ready, _, _ = select.select([sock], [], [], left)
            if not ready:
                continue
            try:
                datagram = sock.recv(wire.MAX_MESSAGE)
            except BlockingIOError:
                continue
            except OSError as e:
                raise NotRunning(f"the daemon closed the connection: {e}") from None
            if not datagram:
                raise NotRunning("the daemon closed the connection")
            m = wire.parse(datagram)
            if m is None or m.token != token:
                continue  # not ours; the deadline stays as it was
            if m.kind == wire.KIND_ERROR:
                raise DaemonError(m.status, "the daemon refused the message")
            if m.kind != wire.KIND_CONTROL_REPLY:
                continue
            gathered += len(m.payload)
            if gathered > wire.MAX_ANSWER_BYTES:
                raise AnswerTooLong(wire.MAX_ANSWER_BYTES)
            pieces.append(m.payload)
            if m.flags & wire.FLAG_MORE:
                continue
            text = b"".join(pieces).decode("utf-8", "replace")
            if m.status != 0:
                raise DaemonError(m.status, text)
            return text

    # -- the commands ----------------------------------------------------

    def state(self) -> dict[str, Any]:
        """The daemon's whole state (as ``snmpd-simctl state`` prints it)."""
        return json.loads(self.command("state"))

    def reset(self) -> None:
        """A fresh daemon: state, knobs, held requests and history go."""
        self.command("reset")

    def knob(self, name: str, value: int) -> str:
        """Sets one knob (``stall``, ``delay_ms``, ``fail_next_requests``, ...)."""
        return self.command("knob", name, str(int(value)))

    def faults(self, rules: str) -> str:
        """Replaces the fault rules (the grammar of ``MTS_SIM_FAULTS``)."""
        return self.command("faults", rules)

    def set_trap(self, group: str, name: str, status: int) -> str:
        """Adds or changes a trap's status."""
        return self.command("set", "trap", group, name, str(int(status)))

    def set_counter_cache(self, a: int, b: int, c: int, d: int) -> str:
        """The four counter-cache values."""
        return self.command("set", "counter_cache", *(str(int(v)) for v in (a, b, c, d)))

    def set_change_time(self, value: bytes | str) -> str:
        """The change-time bytes (bytes, or their hexadecimal text)."""
        text = value.hex() if isinstance(value, (bytes, bytearray)) else value
        return self.command("set", "change_time", text)

    def load(self, scenario: Mapping[str, Any] | str | os.PathLike[str]) -> str:
        """Loads a scenario: a dict, or the path of a JSON file. Refused whole
        (with the JSON path of the first fault) or applied whole."""
        if isinstance(scenario, Mapping):
            document = json.dumps(scenario, separators=(",", ":"))
        else:
            with open(scenario, "r", encoding="utf-8") as f:
                document = f.read()
        try:
            return self.command("load", document)
        except DaemonError as e:
            path = scenario_path(e.reason) if e.status == CONTROL_REFUSED else None
            if path is None:
                raise
            raise ScenarioError(path, e.reason) from None

    @overload
    def calls(self, since: int | None = ..., clear: bool = ...,
              format: Literal["json"] = ...) -> list[dict[str, Any]]: ...

    @overload
    def calls(self, since: int | None = ..., clear: bool = ..., *,
              format: Literal["trace-events"]) -> dict[str, Any]: ...

    def calls(self, since: int | None = None, clear: bool = False,
              format: str = "json") -> Any:
        """The requests the daemon served (its call history), oldest first;
        only those with a sequence number above ``since`` when given. A list
        of dicts; with ``format="trace-events"``, the daemon's view of them
        as one trace-event JSON document (a dict: ``traceEvents``, ...),
        which Perfetto and ``chrome://tracing`` open (write it with
        ``json.dump``)."""
        if format not in CALLS_FORMATS:
            raise ValueError(f"format must be one of {', '.join(CALLS_FORMATS)}, not {format!r}")
        words = ["calls", CALLS_FORMATS[format]]
        if since is not None:
            words += ["--since", str(int(since))]
        if clear:
            words.append("--clear")
        text = self.command(*words)
        if format == "trace-events":
            document: dict[str, Any] = json.loads(text)
            return document
        return [json.loads(line) for line in text.splitlines() if line.strip()]

    def replay(self) -> str:
        """The replay report of a daemon started with ``--replay CAPTURE``,
        in the one format of ``snmpd-replay check`` and ``snmpd-simctl
        replay``: each divergence once, the counts, and last the line
        ``no divergence`` or ``diverged: ...``. :class:`DaemonError` when
        the daemon replays no capture."""
        return self.command("replay")

    def clear_calls(self) -> None:
        """Empties the call history; the state (features, lock, knobs,
        faults) stays, unlike :meth:`reset`."""
        self.command("calls", "--json", "--clear", "--since", str(2**63 - 1))

    def last_call(self) -> int:
        """The number of the last request served so far (0: none yet). A
        test that acts and then waits passes this, taken before it acted,
        as ``since``."""
        return int(self.state().get("calls", {}).get("last", 0))

    def wait_for(self, call: str | int, feature: str | None = None, since: int | None = None,
                 timeout: float = 5.0) -> dict[str, Any]:
        """Waits until a request for ``call`` (a function's name such as
        ``"snmp_register_feature"``, or an opcode) has been served, for one
        feature name when given, numbered above ``since``; the matching call
        (at once when one is in the history already). The daemon does the
        waiting (``snmpd-simctl wait``). Raises :class:`TimeoutError` when
        none came within ``timeout`` seconds."""
        words = ["wait", check_call(call)]
        if feature is not None:
            words += ["--feature", feature]
        if since is not None:
            words += ["--since", str(int(since))]
        words += ["--timeout", str(max(0, int(timeout * 1000)))]
        try:
            text = self.command(*words, timeout=timeout + self.timeout)
        except DaemonError as e:
            if e.status == CONTROL_REFUSED and e.reason.startswith("wait: no "):
                raise TimeoutError(e.reason) from None
            raise
        return json.loads(text)

    # -- expectations and answers by count --------------------------------

    def expect(self, function: str | int, times: int | None = None, at_least: int | None = None,
               at_most: int | None = None, **fields: Any) -> Expectation:
        """States that the feature makes ``function`` (a name, or an opcode)
        with these fields (members of the decoded request such as
        ``name="linkmon"``, ``sap_id=7``, or keys of its history line such
        as ``feature=``, ``kind="SNMP_OP_SET"``): exactly ``times``, or from
        ``at_least`` to ``at_most``, at least once by default. Checked by
        :meth:`verify`, which the fixture and ``with`` run at the end."""
        e = Expectation(check_call(function), dict(fields), times, at_least, at_most)
        self.expectations.append(e)
        return e

    def verify(self, no_other_calls: bool = False) -> None:
        """Checks every expectation against the call history: raises
        :class:`snmpd_sim.ExpectationError` (an ``AssertionError``) naming
        each one not met with the call that came closest and each field
        that differed (``snmp_register_feature: name expected 'linkmon',
        got 'linkmn' (call 3)``); with ``no_other_calls``, also each call
        none expected (heart-beats aside unless expected)."""
        verify(self.expectations, self.calls(), no_other_calls)

    def answer(self, function: str | int, status: int, times: int | None = 1,
               nth: int | None = None, **fields: Any) -> str:
        """The daemon answers the next ``times`` requests of ``function`` (a
        name, or an opcode) with ``status`` instead of handling them, then
        as before (``times=None``: every one); from its ``nth`` request on
        when given; with fields, only the requests that carry them, named
        as :meth:`expect` names them (``sap_id=7``, ``tag="eth0"``,
        ``feature="linkmon"``, ``kind="SNMP_OP_SET"``): a number, or a text
        matched exactly. A fault rule added after those in force
        (``function{name=value,...}@feature#nth*times:status=N``,
        docs/stand-in.md), whose counts go on; the daemon refuses a field
        that no request carries (``DaemonError``, with the closest name)."""
        target = check_call(function)
        feature = fields.pop("feature", None)
        if fields:
            if len(fields) > MAX_FAULT_RULE_FIELDS:
                raise ValueError(f"at most {MAX_FAULT_RULE_FIELDS} fields besides feature, not {len(fields)}")
            target += "{" + ",".join(_rule_field(name, value) for name, value in fields.items()) + "}"
        if feature is not None:
            if (not isinstance(feature, str) or not feature or feature != feature.strip()
                    or any(c in feature for c in FAULT_RULE_SEPARATORS)):
                raise ValueError(f"feature must be a name without blanks at its ends or any of "
                                 f"{' '.join(FAULT_RULE_SEPARATORS)}, not {feature!r}")
            target += f"@{feature}"
        if nth is not None:
            if isinstance(nth, bool) or not isinstance(nth, int) or nth < 1:
                raise ValueError(f"nth must be a number from 1, not {nth!r}")
            target += f"#{nth}"
        if times is not None:
            if isinstance(times, bool) or not isinstance(times, int) or times < 1:
                raise ValueError(f"times must be a number from 1 (or None), not {times!r}")
            target += f"*{times}"
        return self.command("faults", f"{target}:status=0x{int(status) & 0xFFFFFFFF:08X}", "--add")

    def monitor(self, since: int | None = None, poll: float = 0.02,
                timeout: float | None = None) -> Iterator[dict[str, Any]]:
        """The requests the daemon serves from this call on (or after
        ``since``), as they come, decoded; the iterator ends after ``timeout``
        seconds without one when given."""
        # Taken now, not at the first next(): "from now on" is this call.
        start = since if since is not None else self.last_call()
        return self._follow(start, poll, timeout)

    def _follow(self, seen: int, poll: float, timeout: float | None) -> Iterator[dict[str, Any]]:
        quiet_until = None if timeout is None else time.monotonic() + timeout
        while True:
            batch = self.calls(since=seen)
            for c in batch:
                seen = max(seen, int(c.get("seq", 0)))
                yield c
            if batch and timeout is not None:
                quiet_until = time.monotonic() + timeout
            if quiet_until is not None and time.monotonic() >= quiet_until:
                return
            time.sleep(poll)
