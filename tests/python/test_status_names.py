"""Every status the C headers define is named by snmpd_sim.status_name().

The headers are read here as text, on purpose apart from the generated
table: a definition this reader cannot evaluate fails the test instead of
being skipped.
"""
from __future__ import annotations

import os
import re

import pytest

from snmpd_sim import status_name

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
# In the order a value's first name is its name.
HEADERS = ["include/snmpd_client.h", "platform/host/include/mts_sim_status.h",
           "platform/socket/include/mts_socket_status.h"]
STATUS_DEFINE = re.compile(r"^#define\s+((?:SNMP_STATUS|MTS_SIM|MTS_SOCKET)_[A-Z0-9_]+)(\(|\s+)(.*)$")
NUMBER = re.compile(r"^\(?\s*(-?)\s*INT32_C\(\s*(-?)(0x[0-9A-Fa-f]+|[0-9]+)\s*\)\s*\)?$")


def status_defines() -> list[tuple[str, int, str]]:
    found = []
    for header in HEADERS:
        with open(os.path.join(ROOT, header), encoding="utf-8") as f:
            for line in f:
                m = STATUS_DEFINE.match(line.rstrip("\n"))
                if m is None or m.group(2) == "(":  # not a status, or a function-like macro
                    continue
                value = re.sub(r"/\*.*?\*/", "", m.group(3)).strip()
                if value.endswith("\\"):  # a list of names, not a value
                    continue
                number = NUMBER.match(value)
                assert number is not None, f"{header}: {m.group(1)} = {value!r} is read by no rule"
                sign = -1 if (number.group(1) == "-") != (number.group(2) == "-") else 1
                found.append((m.group(1), sign * int(number.group(3), 0), header))
    return found


DEFINES = status_defines()


def test_the_headers_define_what_the_tables_name():
    names = {name for name, _, _ in DEFINES}
    assert {"SNMP_STATUS_FAILED", "MTS_SIM_RECV_TIMEOUT", "MTS_SIM_REPLAY_NO_MATCH",
            "MTS_SIM_WIRE_TOKEN", "MTS_SOCKET_NOT_CONNECTED"} <= names


@pytest.mark.parametrize("name, value, header", DEFINES, ids=[d[0] for d in DEFINES])
def test_every_status_define_is_named(name, value, header):
    first = next(n for n, v, _ in DEFINES if v == value)
    assert status_name(value) == first, header
    assert status_name(value & 0xFFFFFFFF) == first, "the unsigned spelling of the same word"
