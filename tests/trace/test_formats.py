"""The tracer's text, JSON and pcap formats on trace_calls, which makes
every exported call once with values of its own, then cut replies and
the capture format's edges: every field decoded as sent, passwords in
none of them, results and the stand-in's call log unchanged."""
import os
import struct
import time

import pytest

from trace_files import HAS_OPCODE, NO_PAYLOAD, PASSWORDS_ZEROED, REPLY_BUFFER, STRINGS_CUT, json_lines, read_pcap

PASSWORDS = [b"Pa55word-One!", b"Pa55word-Two!"]
# What trace_calls sends, in order: (call, opcode, kind, record fields,
# reply fields). Each is looked for in the JSON trace after the one before.
EXPECTED: list[tuple] = [
    ("cmi_req_resp", 4852, 3, {"type": "snmp_feature_req", "name": "trace-feature", "force": 0, "timeout": 20,
                               "sap": 28, "handle": 7, "str1": "", "str2": "", "opcode_name": "SNMP_OPC_FEATURE_REG",
                               "kind_name": "SNMP_OP_SET", "result_name": "SNMP_STATUS_SUCCESS"}, None),
    ("sysmgr_heartbeat", None, None, {"arg": 0}, None),
    ("cmi_send_request", 4852, 3, {"type": "snmp_feature_req", "name": "trace-async", "node": 0xFE000000,
                                   "sap": 28}, None),
    ("mts_rr_token_get", None, None, {}, None),
    ("mts_recv", None, None, {"handle": 7}, None),
    ("mts_payload_size", None, None, {}, {"type": "async_reply", "status": 0}),
    ("cmi_req_resp", 4858, 3, {"type": "snmpd_req", "subcommand": 4, "feature": "trace-feature", "tag": "isis-7",
                               "sap_id": 4711, "timeout": 10}, None),
    ("cmi_send_request", 4858, 3, {"type": "snmpd_req", "subcommand": 4, "tag": "isis-8", "sap_id": 4712}, None),
    ("mts_payload_size", None, None, {}, {"type": "async_reply", "status": 0}),
    ("cmi_req_resp", 4858, 3, {"type": "snmpd_req", "subcommand": 45, "mib_name": "TRACE-MIB", "timeout": 20}, None),
    ("cmi_req_resp", 4858, 1, {"type": "snmpd_req", "subcommand": 29, "trap_group": "trace-group",
                               "trap_name": "traceTrap", "str1": None, "str2": None, "slot": True},
     {"type": "snmpd_req_reply", "trap_status": 77}),
    ("cmi_req_resp", 1830, 3, {"type": "snmpd_conf_lock_req", "owner0": 0xCAFE0001, "owner1": 0x0BADF00D, "lock": 1,
                               "timeout": 25}, None),
    ("cmi_req_resp", 1812, 3, {"type": "snmp_sys_info", "info_type": 2, "timeout": 4}, None),
    ("cmi_req_resp", 1812, 1, {"type": "snmp_sys_info"}, {"type": "snmp_sys_info_reply", "info_type": 2}),
    ("cmi_req_resp", 1811, 3, {"type": "snmp_user_passwd_req", "user_name": "trace-user", "passwd1": "***",
                               "passwd2": "***"}, None),
    ("cmi_req_resp", 4851, 3, {"type": "snmp_role_user_req", "rec_type": 1, "name_len": 9,
                               "user_name": "role-less"}, None),
    ("mts_send", 3180, None, {"type": "none", "node": 0xFE000001, "sap": 28, "arg7": 0, "arg8": 0}, None),
    ("mts_rr_token_get", None, None, {"opcode_name": "SNMP_OPC_COUNTER_CACHE_PARAMS"}, None),
    ("mts_payload_get", None, None, {}, {"type": "counter_cache_reply", "value0": 11, "value1": 22, "value2": 33,
                                        "value3": 44}),
    ("mts_drop", None, None, {"handle": 7}, None),
    ("mts_send", 1823, None, {"type": "none"}, None),
    ("mts_payload_get", None, None, {}, {"type": "change_time_reply", "change_time": "0102030405060708"}),
    ("cmi_req_resp", 1830, 3, {"type": "snmpd_conf_lock_req", "owner0": 0xCAFE0001, "lock": 0, "timeout": 2}, None),
    ("cmi_req_resp", 4858, 4, {"type": "snmpd_req", "subcommand": 45, "mib_name": "TRACE-MIB"}, None),
    ("cmi_req_resp", 4858, 4, {"type": "snmpd_req", "subcommand": 4, "tag": "isis-7", "sap_id": 0}, None),
    ("cmi_req_resp", 4852, 4, {"type": "snmp_feature_req", "name": "trace-feature", "force": 1}, None),
    # Scripted replies cut short: decoded as short, nothing past them read.
    ("cmi_req_resp", 4858, 1, {"trap_name": "shortTrap"}, {"type": "snmpd_req_reply", "short": True}),
    ("mts_payload_size", None, None, {}, {"type": "async_reply", "short": True, "length": 4}),
    ("mts_payload_get", None, None, {}, {}),  # a message without payload
    # The same names escaped in JSON make a line too long for the tracer's
    # buffer: still whole JSON, its records abridged.
    ("cmi_req_resp", 4858, 1, {"type": "snmpd_req", "abridged": True, "str1": None}, None),
    # The capture format's edges: strings at and past 256 bytes (JSON shows
    # what a capture keeps), strings of escapes that do not fit even
    # abridged, wide receive options, a password record sent with mts_send.
    ("cmi_req_resp", 77, 3, {"type": "bytes", "length": 5, "str1": "a" * 256, "str2": "x"}, None),
    ("cmi_req_resp", 77, 3, {"type": "bytes", "str1": "y", "str2": "b" * 256}, None),
    ("cmi_req_resp", 77, 3, {"type": "bytes", "abridged": True}, None),
    ("cmi_req_resp", 4858, 1, {"type": "snmpd_req", "abridged": True}, None),
    ("mts_recv", None, None, {"token": 0x80000000}, None),
    ("mts_send", 1811, None, {"type": "bytes", "length": 4832}, None),
    ("mts_rr_token_get", None, None, {}, None),
    ("mts_recv", None, None, {"handle": 7}, None),
]
# The receive options trace_calls gives its last mts_recv.
WIDE_OPTIONS = (0x00800000, 0x01000000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xDEADBEEF, 0x00FFFFFF, 0xFF000000,
                0x00000001, 0x87654321)

# The text form of a few of the same fields.
EXPECTED_TEXT = [
    'cmi_req_resp opcode=SNMP_OPC_FEATURE_REG(4852) kind=SNMP_OP_SET(3) length=260 str1="" str2="" sap=28 '
    'handle=7 timeout=20 request=snmp_feature_req{name="trace-feature" force=0} result=0(SNMP_STATUS_SUCCESS)',
    'request=snmpd_req{subcommand=4 feature="trace-feature" tag="isis-7" sap_id=4711}',
    'reply=snmpd_req_reply{subcommand=29 trap_group="trace-group" trap_name="traceTrap" trap_status=77}',
    "request=snmpd_conf_lock_req{owner0=3405643777 owner1=195948557 lock=1}",
    'request=snmp_user_passwd_req{user_name="trace-user" passwd1=*** passwd2=***}',
    "reply=counter_cache_reply{value0=11 value1=22 value2=33 value3=44}",
    "reply=async_reply{short=4}",
    "mts_payload_get payload=null",
]



def find_in_order(lines):
    """The line of each EXPECTED row, each after the one before."""
    at, found = 0, []
    for call, opcode, kind, record, reply in EXPECTED:
        for j in range(at, len(lines)):
            o = lines[j]
            if o["call"] != call or (opcode is not None and o["opcode"] != opcode) or \
                    (kind is not None and o["kind"] != kind):
                continue
            if any(o["record"].get(k, "<absent>") != v for k, v in record.items()):
                continue
            if reply is not None and (o["reply"] is None or any(o["reply"].get(k) != v for k, v in reply.items())):
                continue
            found.append(j)
            at = j + 1
            break
        else:
            pytest.fail(f"no {call} {opcode} {kind} with {record} / {reply} after line {at + 1}")
    return found


def test_json_holds_every_field_as_sent(traced_calls):
    lines = json_lines(traced_calls["json"])
    find_in_order(lines)
    lengths = {(o["opcode"], o["kind"]): o["length"] for o in lines if o["call"] == "cmi_req_resp"}
    assert {k: lengths.get(k) for k in ((4852, 3), (4858, 3), (1811, 3), (1812, 1), (1830, 3), (4851, 3))} == \
        {(4852, 3): 260, (4858, 3): 848, (1811, 3): 4832, (1812, 1): 1032, (1830, 3): 12, (4851, 3): 18}
    assert all(o["elapsed_us"] >= 0 for o in lines)
    cut = [o for o in lines if o.get("truncated")]
    assert [(o["opcode"], o["record"]["type"], o["record"].get("abridged")) for o in cut] == \
        [(77, "bytes", True), (4858, "snmpd_req", True)], "the lines cut at a member"
    ts = [o["ts_us"] for o in lines]
    assert ts == sorted(ts), "monotonic timestamps in order"


@pytest.mark.parametrize("piece", EXPECTED_TEXT)
def test_text_holds(traced_calls, piece):
    assert piece in traced_calls["text"].decode()


def test_text_lines_are_the_tracers_and_show_escaped_names_whole(traced_calls):
    text = traced_calls["text"].decode()
    assert all(line.startswith("snmpd-trace ts_us=") for line in text.splitlines())
    escaped = 'trap_group="' + "\\x01" * 63 + '" trap_name="' + "\\x7F" * 255 + '"'
    assert any(escaped in line for line in text.splitlines())


@pytest.mark.parametrize("fmt", ["text", "json", "pcap", "trace-events"])
def test_no_password_in_any_format(traced_calls, fmt):
    data = traced_calls[fmt]
    for pw in PASSWORDS:
        assert pw not in data and pw.hex().encode() not in data.lower()


@pytest.fixture(scope="module")
def packets(traced_calls):
    return read_pcap(traced_calls["pcap"])


def first_requests(packets):
    by = {}
    for p in packets:
        if p.h["direction"] == 0:
            by.setdefault((p.h["function"], p.h["opcode"], p.h["kind"]), p)
    return by


def test_capture_requests_carry_their_records(packets):
    by = first_requests(packets)
    reg = by[(1, 4852, 3)]
    assert reg.payload[:13] == b"trace-feature" and len(reg.payload) == 260
    assert {k: reg.h[k] for k in ("length", "timeout", "sap", "handle", "result", "str1_length", "str2_length")} \
        == {"length": 260, "timeout": 20, "sap": 28, "handle": 7, "result": 0, "str1_length": 0, "str2_length": 0}
    trap = by[(1, 4858, 1)]
    assert trap.h["str1_length"] == 0xFFFFFFFF and trap.h["flags"] & REPLY_BUFFER, "null strings, a reply buffer"
    reply = packets[packets.index(trap) + 1]
    assert reply.h["direction"] == 1 and reply.h["function"] == 1 and len(reply.payload) >= 848
    assert struct.unpack(">I", reply.payload[844:848])[0] == 77, "the trap status reply follows"
    lock = by[(1, 1830, 3)]
    assert struct.unpack(">III", lock.payload[:12]) == (0xCAFE0001, 0x0BADF00D, 1)
    query = by[(3, 3180, 0)]
    assert query.h["node"] == 0xFE000001 and query.h["sap"] == 28 and query.payload == b""


# Password records wherever one passes: sent by the library, sent with
# mts_send, received as a direct query's answer.
PASSWORD_PACKETS = [
    ("library_request", lambda p: p.h["direction"] == 0 and p.h["function"] == 1 and p.h["opcode"] == 1811,
     b"trace-user"),
    ("sent_by_mts_send", lambda p: p.h["direction"] == 0 and p.h["function"] == 3 and p.h["opcode"] == 1811,
     b"send-user"),
    ("received_by_mts_recv", lambda p: p.h["direction"] == 1 and p.h["function"] == 5 and p.h["opcode"] == 1811,
     b"recv-user"),
]


@pytest.mark.parametrize("which,user", [(c[0], c[2]) for c in PASSWORD_PACKETS], ids=[c[0] for c in PASSWORD_PACKETS])
def test_capture_zeroes_both_password_fields(packets, which, user):
    match = dict((c[0], c[1]) for c in PASSWORD_PACKETS)[which]
    found = [p for p in packets if match(p)]
    assert len(found) == 1
    p = found[0]
    assert p.payload[:len(user)] == user, "the user name kept"
    assert p.payload[32:113] == bytes(81) and p.payload[113:194] == bytes(81), "both passwords zeroed"
    assert p.h["flags"] & PASSWORDS_ZEROED


def test_capture_replies_received(packets):
    counters = [p for p in packets if p.h["direction"] == 1 and p.h["function"] == 5 and p.h["opcode"] == 3180]
    assert len(counters) == 1 and struct.unpack(">IIII", counters[0].payload) == (11, 22, 33, 44)
    recvs = [p for p in packets if p.h["direction"] == 2 and p.h["function"] == 5]
    assert recvs and all(len(p.payload) == 40 and struct.unpack(">10I", p.payload)[3] == p.h["token"]
                         for p in recvs), "mts_recv packets carry the receive options"
    none = [p for p in packets if p.h["direction"] == 1 and p.h["flags"] & NO_PAYLOAD]
    assert len(none) == 1 and none[0].payload == b"", "one reply without payload"
    # An asynchronous reply answers no query (no opcode, nor its flag), a
    # direct query's carries the query's opcode.
    received = [p.h for p in packets if p.h["direction"] == 1 and p.h["function"] == 5 and
                not p.h["flags"] & NO_PAYLOAD]
    asynchronous = [h for h in received if h["opcode"] == 0]
    assert len(asynchronous) >= 2 and not any(h["flags"] & HAS_OPCODE for h in asynchronous)
    direct = [h for h in received if h["opcode"] != 0]
    assert sorted(h["opcode"] for h in direct) == [1811, 1823, 3180] and all(h["flags"] & HAS_OPCODE for h in direct)


def test_capture_reply_buffers_stamped_when_the_call_returned(packets):
    for p, q in zip(packets, packets[1:]):
        if p.h["direction"] == 0 and p.h["flags"] & REPLY_BUFFER:
            assert q.stamp_us == p.stamp_us + p.h["elapsed_us"]


def test_capture_edges(packets):
    requests = [p for p in packets if p.h["direction"] == 0]
    unknown = [p for p in requests if p.h["opcode"] == 77]
    assert len(unknown) == 3
    whole, cut, escapes = unknown
    # 256 bytes kept whole without the flag; longer cut there, flagged.
    assert (whole.h["str1_length"], whole.h["str2_length"], whole.strings) == (256, 1, b"a" * 256 + b"x")
    assert not whole.h["flags"] & STRINGS_CUT
    assert (cut.h["str1_length"], cut.h["str2_length"], cut.strings) == (1, 256, b"y" + b"b" * 256)
    assert cut.h["flags"] & STRINGS_CUT
    assert escapes.strings == b"\x01" * 512 and escapes.payload == bytes([1, 2, 3, 4, 5])
    wide = [p for p in packets if p.h["direction"] == 2 and p.h["function"] == 5 and p.h["token"] == 0x80000000]
    assert len(wide) == 1 and struct.unpack(">10I", wide[0].payload) == WIDE_OPTIONS


def test_capture_stamps_are_the_wall_clock_of_the_run(programs, runner):
    before = time.time()
    code, out, err, data = runner.trace([programs.calls], "pcap", "stamps.pcap")
    after = time.time()
    stamps = [p.stamp_us for p in read_pcap(data)]
    assert all(p.usec < 1000000 for p in read_pcap(data))
    assert stamps and int(before * 1e6) - 1 <= min(stamps) and max(stamps) <= int(after * 1e6) + 1


def test_appended_capture_has_one_file_header(programs, runner, traced_calls):
    path = os.path.join(runner.tmp, "twice.pcap")
    for _ in range(2):
        runner.run([programs.calls], {"SNMPD_TRACE": path, "SNMPD_TRACE_FORMAT": "pcap"})
    twice = open(path, "rb").read()
    assert len(twice) == 2 * len(traced_calls["pcap"]) - 24
    assert len(read_pcap(twice)) == 2 * len(read_pcap(traced_calls["pcap"]))


@pytest.mark.parametrize("fmt", ["text", "json", "pcap", "trace-events"])
@pytest.mark.parametrize("name", ["life", "faults"])
def test_the_main_job_unchanged_when_traced(programs, runner, plain, name, fmt):
    argv = [programs.feature_life] + (["--faults"] if name == "faults" else [])
    code, out, err, data = runner.trace(argv, fmt, f"{name}.{fmt}")
    assert (code, out) == plain[name][:2]
    if fmt == "json":
        json_lines(data)
