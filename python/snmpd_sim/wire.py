"""The daemon's datagram format, as far as a control program needs it.

One message per ``SOCK_SEQPACKET`` datagram: a 100-byte header of big-endian
words, then the payload (docs/host-daemon.md, "The wire format").
"""
from __future__ import annotations

import struct
from dataclasses import dataclass

# The numbers (MAGIC, VERSION, HEADER_SIZE, MAX_MESSAGE, MAX_ANSWER_BYTES,
# the KIND_* of each message kind, the FLAG_* of the flags word), generated
# from the wire format's one definition.
from ._wire import (FLAG_MORE, FLAG_PAYLOAD, HEADER_SIZE, KIND_CONTROL, KIND_CONTROL_REPLY,
                    KIND_ERROR, MAGIC, MAX_ANSWER_BYTES, MAX_MESSAGE, STRING_FIELD, VERSION)

__all__ = ["FLAG_MORE", "FLAG_PAYLOAD", "HEADER_SIZE", "KIND_CONTROL", "KIND_CONTROL_REPLY",
           "KIND_ERROR", "MAGIC", "MAX_ANSWER_BYTES", "MAX_MESSAGE", "STRING_FIELD", "VERSION",
           "Message", "encode_control", "parse"]

_HEADER = struct.Struct(">IIIIIIiII32s32s")
assert _HEADER.size == HEADER_SIZE


@dataclass
class Message:
    """A parsed datagram: the header's words and the payload bytes."""

    kind: int
    token: int
    status: int
    flags: int
    payload: bytes


def encode_control(token: int, words: list[str]) -> bytes:
    """A control message carrying ``words``, each ended by a zero byte."""
    payload = b"".join(w.encode() + b"\0" for w in words)
    if HEADER_SIZE + len(payload) > MAX_MESSAGE:
        raise ValueError("control command too long for one message")
    header = _HEADER.pack(MAGIC, VERSION, KIND_CONTROL, 0, 0, token, 0, len(payload),
                          FLAG_PAYLOAD, b"", b"")
    return header + payload


def parse(datagram: bytes) -> Message | None:
    """The message in ``datagram``, or None when it is not one of ours."""
    if len(datagram) < HEADER_SIZE:
        return None
    (magic, version, kind, _opcode, _op_kind, token, status, length, flags, _s1,
     _s2) = _HEADER.unpack_from(datagram)
    if magic != MAGIC or version != VERSION or length != len(datagram) - HEADER_SIZE:
        return None
    return Message(kind, token, status, flags, bytes(datagram[HEADER_SIZE:]))
