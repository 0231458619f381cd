"""Expectations on the call history: what a test states it expects the
feature to send, checked against what the daemon served, and, when not met,
the call that came closest and each field that differed."""
from __future__ import annotations

import json
from dataclasses import dataclass, field
from typing import Any, Iterable, Mapping, Sequence

from .calls import check_call

#: Fields named by another key of a history line than their own.
ALIASES = {"kind": "op_kind_name"}
#: Calls that ``verify(no_other_calls=True)`` leaves alone unless expected:
#: a feature's heart-beats come by the clock, not by what a test does.
BACKGROUND = ("sysmgr_heartbeat",)
_MISSING = object()


class ExpectationError(AssertionError):
    """Expectations that the call history did not meet; one line each in
    the message, ``misses`` the same as a list."""

    def __init__(self, misses: list[str]) -> None:
        self.misses = misses
        super().__init__("\n".join(misses))


def field_value(call: Mapping[str, Any], name: str) -> Any:
    """A field of a served call: a member of its decoded request (``name``,
    ``sap_id``, ...), else a key of its history line (``feature``,
    ``outcome``, ``status_name``; ``kind`` for ``op_kind_name``)."""
    record = call.get("record")
    if isinstance(record, Mapping) and name in record:
        return record[name]
    return call.get(ALIASES.get(name, name), _MISSING)


def shown(value: Any) -> str:
    """A value in a miss report: a string in single quotes, JSON's words
    for null and the booleans, "nothing" for a field the call lacks."""
    if value is _MISSING:
        return "nothing"
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return repr(value)
    if isinstance(value, (int, float)):
        return str(value)
    return json.dumps(value, separators=(",", ":"))


@dataclass
class Expectation:
    """``function`` expected with these ``fields``, a number of times:
    exactly ``times``, or from ``at_least`` to ``at_most`` (at least once
    when no count is given)."""

    function: str
    fields: dict[str, Any] = field(default_factory=dict)
    times: int | None = None
    at_least: int | None = None
    at_most: int | None = None

    def __post_init__(self) -> None:
        if not self.function.isdigit():
            check_call(self.function)
        for n in (self.times, self.at_least, self.at_most):
            if n is not None and (isinstance(n, bool) or not isinstance(n, int) or n < 0):
                raise ValueError(f"a count must be a whole number from 0, not {n!r}")
        if self.times is not None and (self.at_least is not None or self.at_most is not None):
            raise ValueError("times= or at_least=/at_most=, not both")
        if self.times is not None:
            self.at_least = self.at_most = self.times
        elif self.at_least is None:
            self.at_least = 1 if self.at_most is None else 0
        if self.at_most is not None and self.at_least > self.at_most:
            raise ValueError(f"at_least={self.at_least} is above at_most={self.at_most}")

    def differences(self, call: Mapping[str, Any]) -> list[str]:
        """What keeps ``call`` from matching: "FIELD expected X, got Y" for
        each field, in the order given (empty: it matches)."""
        out = []
        for name, wanted in self.fields.items():
            got = field_value(call, name)
            if got is _MISSING or got != wanted:
                out.append(f"{name} expected {shown(wanted)}, got {shown(got)}")
        return out

    def is_function_of(self, call: Mapping[str, Any]) -> bool:
        if self.function.isdigit():
            return call.get("opcode") == int(self.function)
        return call.get("function") == self.function

    def matches(self, call: Mapping[str, Any]) -> bool:
        return self.is_function_of(call) and not self.differences(call)

    def describe(self) -> str:
        words = [self.function] + [f"{k}={shown(v)}" for k, v in self.fields.items()]
        return " ".join(words)

    def _count_text(self) -> str:
        if self.at_least == self.at_most:
            return f"exactly {self.at_least}"
        if self.at_most is None:
            return f"at least {self.at_least}"
        if self.at_least == 0:
            return f"at most {self.at_most}"
        return f"from {self.at_least} to {self.at_most}"

    def miss(self, calls: Sequence[Mapping[str, Any]]) -> str | None:
        """None when ``calls`` meet this expectation, else why not."""
        matched = [c for c in calls if self.matches(c)]
        n = len(matched)
        assert self.at_least is not None
        if n >= self.at_least and (self.at_most is None or n <= self.at_most):
            return None
        if n < self.at_least and self.fields:
            near = self._closest(calls, matched)
            if near is not None:
                differences = "; ".join(self.differences(near))
                return f"{self.function}: {differences} (call {near.get('seq')})" + (
                    f" [{self._count_text()} expected, {n} matched]" if n else "")
        seqs = ", ".join(str(c.get("seq")) for c in matched)
        plural = "call" if n == 1 else "calls"
        got = f"got {n} {plural}" + (f" ({seqs})" if seqs else "")
        if n == 0 and not any(self.is_function_of(c) for c in calls):
            got += f" among {len(calls)} served"
        return f"{self.describe()}: {self._count_text()} expected, {got}"

    def _closest(self, calls: Iterable[Mapping[str, Any]],
                 matched: list[Mapping[str, Any]]) -> Mapping[str, Any] | None:
        # The call of the function that differs in fewest fields; the first
        # such when several do.
        best, fewest = None, None
        for c in calls:
            if not self.is_function_of(c) or any(c is m for m in matched):
                continue
            d = len(self.differences(c))
            if fewest is None or d < fewest:
                best, fewest = c, d
        return best


def verify(expectations: Sequence[Expectation], calls: Sequence[Mapping[str, Any]],
           no_other_calls: bool = False) -> None:
    """Raises :class:`ExpectationError` naming every expectation ``calls``
    do not meet and, with ``no_other_calls``, every call none expected
    (heart-beats aside, unless one expects them)."""
    misses = [m for m in (e.miss(calls) for e in expectations) if m is not None]
    if no_other_calls:
        for c in calls:
            if any(e.matches(c) for e in expectations):
                continue
            if c.get("function") in BACKGROUND and not any(e.is_function_of(c) for e in expectations):
                continue
            name = c.get("function") or f"opcode {c.get('opcode')}"
            misses.append(f"{name}: not expected (call {c.get('seq')})")
    if misses:
        raise ExpectationError(misses)
