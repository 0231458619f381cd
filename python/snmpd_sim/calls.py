"""The calls a test can name: the library functions the call history names
(its ``function`` key) and the opcodes their requests carry. A name or an
opcode outside them is a typo, refused at once instead of waited for."""
from __future__ import annotations

from typing import Sequence

from . import _functions, _opcodes

#: Every ``function`` the call history gives, in the library's order: the
#: daemon's own table, written into _functions.py by the build.
FUNCTIONS: tuple[str, ...] = _functions.FUNCTIONS

#: The opcodes of the daemon protocol (api.md), by name: the library's
#: constants, written into _opcodes.py by the build.
OPCODES: dict[str, int] = _opcodes.OPCODES


def _distance(a: str, b: str) -> int:
    # Edit distance where a swap of neighbours counts one, as the host
    # programs measure a typo.
    previous2: list[int] = []
    previous = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        row = [i] + [0] * len(b)
        for j, cb in enumerate(b, 1):
            row[j] = min(previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (ca != cb))
            if i > 1 and j > 1 and ca == b[j - 2] and a[i - 2] == cb:
                row[j] = min(row[j], previous2[j - 2] + 1)
        previous2, previous = previous, row
    return previous[len(b)]


def closest_name(word: str, names: Sequence[str]) -> str | None:
    """The name closest to ``word`` when it is a likely typo of it (at most
    a third of the word's length apart, and at least one), else None."""
    best, best_distance = None, max(1, len(word) // 3) + 1
    for name in names:
        d = _distance(word, name)
        if d < best_distance:
            best, best_distance = name, d
    return best


def check_call(call: str | int) -> str:
    """``call`` (a function's name, or an opcode as a number or its decimal
    or 0x-hex text) as the daemon takes it; ValueError, naming the closest
    known one, for a name or opcode that no request carries."""
    if isinstance(call, bool):
        raise ValueError(f"not a call: {call!r}")
    if isinstance(call, int):
        opcode = call
    elif call[:2].lower() == "0x" and len(call) > 2 and all(c in "0123456789abcdefABCDEF" for c in call[2:]):
        opcode = int(call, 16)
    elif call.isdigit() and call.isascii():
        opcode = int(call, 10)
    else:
        if call in FUNCTIONS:
            return call
        hint = closest_name(call, FUNCTIONS)
        raise ValueError(f"unknown function {call!r}" + (f"; did you mean {hint!r}?" if hint else ""))
    if opcode in OPCODES.values():
        return str(opcode)
    nearest = min(OPCODES.values(), key=lambda o: abs(o - opcode))
    raise ValueError(f"unknown opcode {opcode}; the closest known one is {nearest}")
