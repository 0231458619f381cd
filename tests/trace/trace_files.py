"""Readers of the tracer's outputs for its tests: JSON lines, pcap packets
and timelines, each checked against its format as it is read."""
import json
import struct

JSON_KEYS = ["ts_us", "pid", "tid", "call", "opcode", "kind", "length", "result", "record", "reply", "elapsed_us"]
PACKET_FIELDS = ("version", "direction", "function", "reserved", "header_length", "flags", "opcode", "kind",
                 "token", "result", "length", "timeout", "node", "sap", "handle", "pid", "tid", "elapsed_us",
                 "str1_length", "str2_length")
PACKET_HEADER = ">BBBBIIIIIiIIIIIIIIII"
PACKET_HEADER_SIZE = 68
# Packet flags of the capture format.
HAS_OPCODE, REPLY_BUFFER, NO_PAYLOAD, PASSWORDS_ZEROED, STRINGS_CUT = 1 << 0, 1 << 9, 1 << 10, 1 << 11, 1 << 12


def json_lines(data: bytes) -> list:
    """The JSON lines of a trace, each with the same keys in order."""
    lines = []
    for i, line in enumerate(data.decode("utf-8").splitlines()):
        o = json.loads(line)
        keys = list(o.keys())
        # A line that does not fit even abridged says so, last.
        assert keys == JSON_KEYS or (keys == JSON_KEYS + ["truncated"] and o["truncated"] is True), \
            f"JSON line {i + 1} keys {keys}"
        for k in ("opcode", "kind", "length", "result"):
            assert o[k] is None or isinstance(o[k], int), f"JSON line {i + 1}: {k} is {o[k]!r}"
        for k in ("record", "reply"):
            assert o[k] is None or (isinstance(o[k], dict) and "type" in o[k]), f"JSON line {i + 1}: {k}"
        lines.append(o)
    return lines


class Packet:
    def __init__(self, sec, usec, header, strings, payload, original):
        self.sec, self.usec, self.h, self.strings, self.payload, self.original = \
            sec, usec, header, strings, payload, original

    @property
    def stamp_us(self):
        return self.sec * 1000000 + self.usec


def read_pcap(data: bytes, whole: bool = True) -> list:
    """The packets of a capture; `whole`: it must end on a packet boundary."""
    assert len(data) >= 24, "a capture has a file header"
    magic, major, minor, _, _, snaplen, linktype = struct.unpack(">IHHiIII", data[:24])
    assert (magic, major, minor, snaplen, linktype) == (0xA1B2C3D4, 2, 4, 65535, 147), "file header"
    packets, at = [], 24
    while at < len(data):
        if at + 16 > len(data):
            assert not whole, f"a record header cut at byte {at}"
            break
        sec, usec, incl, orig = struct.unpack(">IIII", data[at:at + 16])
        body = data[at + 16:at + 16 + incl]
        if len(body) < incl:
            assert not whole, f"a packet cut at byte {at}"
            break
        at += 16 + incl
        assert incl >= PACKET_HEADER_SIZE, f"packet of {incl} bytes"
        h = dict(zip(PACKET_FIELDS, struct.unpack(PACKET_HEADER, body[:PACKET_HEADER_SIZE])))
        assert h["version"] == 1, "packet version 1"
        s1 = 0 if h["str1_length"] == 0xFFFFFFFF else h["str1_length"]
        s2 = 0 if h["str2_length"] == 0xFFFFFFFF else h["str2_length"]
        assert h["header_length"] == PACKET_HEADER_SIZE + s1 + s2, "header length"
        packets.append(Packet(sec, usec, h, body[PACKET_HEADER_SIZE:PACKET_HEADER_SIZE + s1 + s2],
                              body[h["header_length"]:], orig))
    return packets


def read_timeline(data: bytes) -> dict:
    """A timeline document, checked against the event format it promises."""
    doc = json.loads(data)
    assert list(doc.keys())[:2] == ["traceEvents", "displayTimeUnit"] and doc["displayTimeUnit"] == "ns"
    for e in doc["traceEvents"]:
        ph = e["ph"]
        assert ph in "XbesfMi", e
        assert isinstance(e["pid"], int) and isinstance(e["tid"], int), e
        if ph == "M":
            assert e["name"] in ("process_name", "thread_name") and "ts" not in e and e["args"]["name"], e
            continue
        assert isinstance(e["ts"], (int, float)) and isinstance(e["name"], str), e
        if ph == "X":
            assert e["dur"] >= 0 and isinstance(e.get("args", {}), dict), e
        if ph in "besf":
            assert e["cat"] and isinstance(e["id"], str), e
        if ph == "f":
            assert e["bp"] == "e", e
        if ph == "i":
            assert e["s"] == "t", e
    return doc


def slices_nest(events) -> bool:
    """Whether the slices of each thread nest (here: never overlap)."""
    by_thread: dict[object, list] = {}
    for e in events:
        if e["ph"] == "X":
            by_thread.setdefault((e["pid"], e["tid"]), []).append((e["ts"], e["ts"] + e["dur"]))
    for spans in by_thread.values():
        spans.sort()
        for (_, end), (start, _) in zip(spans, spans[1:]):
            if start < end - 1e-9:
                return False
    return True
