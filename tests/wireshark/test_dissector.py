"""The Lua dissector on a capture of the main job, read by tshark.

Checks a table of what the demo sends (feature names, SAP ids, lock
owners, counter values, ...), that the dissector reads every request and
reply field as the tracer's own decoder does (a JSON trace of the same
run), names each request by the export the decoder names it by, joins
requests to their replies, and that names of control bytes and passwords
not zeroed never reach the output raw.

Run by ctest as ``python3 -m pytest tests/wireshark`` with
SNMPD_DISSECTOR_TEST_TRACER, _FEATURE_LIFE, _LUA and _TSHARK set. tshark
runs with a fresh HOME and configuration folder (no personal preferences
or plugins), the dissector given with -X lua_script:, in two passes (-2)
so that a request shows the reply that follows it."""
import json
import os
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402  (the suite's one clean environment)

TIME_LIMIT = 300

# What feature_life sends: (field, the values of every occurrence, in order).
DEMO_TABLE = [
    ("snmpd_trace.feature_name", ["demo-feature", "demo-feature", "demo-peer", "demo-peer", "demo-feature"]),
    ("snmpd_trace.feature", ["demo-feature"] * 4),
    ("snmpd_trace.tag", ["ospf-1", "ospf-2", "ospf-2", "ospf-1"]),
    ("snmpd_trace.sap_id", ["42", "43", "0", "0"]),
    ("snmpd_trace.mib_name", ["ASAP-MIB", "ASAP-MIB"]),
    ("snmpd_trace.trap_name", ["linkDown", "linkDown"]),
    ("snmpd_trace.trap_status", ["1"]),
    ("snmpd_trace.owner0", ["0x00000101", "0x00000202", "0x00000202", "0x00000101"]),
    ("snmpd_trace.owner1", ["0x0000beef", "0x0000cafe", "0x0000cafe", "0x0000beef"]),
    ("snmpd_trace.lock", ["1", "1", "0", "0"]),
    ("snmpd_trace.counter", ["60", "300", "1000", "5"]),
    ("snmpd_trace.user_name", ["operator", "guest"]),
    ("snmpd_trace.change_time", ["000000006955b900"]),
]

# Dissector field -> the decoder's JSON member of the same value.
RECORD_FIELDS = {
    "snmpd_trace.feature_name": "name", "snmpd_trace.force": "force", "snmpd_trace.subcommand": "subcommand",
    "snmpd_trace.feature": "feature", "snmpd_trace.tag": "tag", "snmpd_trace.sap_id": "sap_id",
    "snmpd_trace.mib_name": "mib_name", "snmpd_trace.trap_group": "trap_group",
    "snmpd_trace.trap_name": "trap_name", "snmpd_trace.info_type": "info_type",
    "snmpd_trace.user_name": "user_name", "snmpd_trace.rec_type": "rec_type",
    "snmpd_trace.name_len": "name_len", "snmpd_trace.lock": "lock",
}
HEADER_FIELDS = ["snmpd_trace.direction", "snmpd_trace.export", "snmpd_trace.reply_in",
                 "snmpd_trace.request_in", "snmpd_trace.time", "snmpd_trace.elapsed_us", "snmpd_trace.function", "snmpd_trace.opcode", "snmpd_trace.kind",
                 "snmpd_trace.result", "snmpd_trace.length", "snmpd_trace.timeout", "snmpd_trace.handle",
                 "snmpd_trace.passwd", "snmpd_trace.status", "snmpd_trace.trap_status", "snmpd_trace.counter",
                 "snmpd_trace.owner0", "snmpd_trace.owner1"]
FUNCTIONS = {"cmi_req_resp": 1, "cmi_send_request": 2, "mts_send": 3}


SECRET = b"Hunter2-Secret!"
NASTY_NAME = b"esc\x1b[2Jbel\x07back\\slash"


def packet(function, opcode, payload, str1=None):
    """One capture packet as the tracer writes it (header version 1)."""
    strings = str1 or b""
    flags = 0x1 | 0x2 | 0x4 | 0x8 | 0x40
    header = struct.pack(">BBBBIIIIIiIIIIIIIIII", 1, 0, function, 0, 68 + len(strings), flags, opcode, 3, 0, 0,
                         len(payload), 0, 0, 28, 1, 4242, 4242, 1,
                         len(strings) if str1 is not None else 0xFFFFFFFF, 0xFFFFFFFF)
    body = header + strings + payload
    return struct.pack(">IIII", 1712171301, 5, len(body), len(body)) + body


def crafted_capture(path):
    """Names of control bytes and password fields that are not zeroed (a
    capture some other program wrote): what a terminal and a reader of the
    dissection must not get raw."""
    feature = bytearray(260)
    feature[:len(NASTY_NAME)] = NASTY_NAME
    passwd = bytearray(4832)
    passwd[0:5] = b"alice"
    passwd[32:32 + len(SECRET)] = SECRET
    passwd[113:113 + len(SECRET)] = SECRET
    with open(path, "wb") as out:
        out.write(struct.pack(">IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 147))
        out.write(packet(1, 4852, bytes(feature), str1=NASTY_NAME))
        out.write(packet(1, 1811, bytes(passwd)))
        out.write(packet(3, 1811, bytes(passwd)))




def need(name):
    value = os.environ.get("SNMPD_DISSECTOR_TEST_" + name, "")
    if not value:
        pytest.skip(f"SNMPD_DISSECTOR_TEST_{name} is not set")
    return value


class Tshark:
    def __init__(self, tshark, lua, env):
        self.base = [tshark, "-n", "-2", "-X", "lua_script:" + os.path.abspath(lua)]
        self.env = env

    def run(self, capture, *args, text=True):
        p = subprocess.run(self.base + ["-r", capture] + list(args), env=self.env, capture_output=True,
                           timeout=TIME_LIMIT, text=text)
        assert p.returncode == 0, p.stderr[-2000:]
        return p


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    """feature_life traced three ways in one folder, and tshark over it."""
    tmp = str(tmp_path_factory.mktemp("dissector"))
    env = harness.clean_env()
    tracer, life = os.path.abspath(need("TRACER")), os.path.abspath(need("FEATURE_LIFE"))
    paths = {fmt: os.path.join(tmp, "demo." + fmt) for fmt in ("pcap", "json", "trace-events")}
    for fmt, path in paths.items():
        run_env = dict(env, LD_PRELOAD=tracer, SNMPD_TRACE=path, SNMPD_TRACE_FORMAT=fmt)
        p = subprocess.run([life], env=run_env, capture_output=True, timeout=TIME_LIMIT, cwd=tmp)
        assert p.returncode == 0, f"feature_life ({fmt})"
    home = os.path.join(tmp, "home")
    os.mkdir(home)
    tshark = Tshark(need("TSHARK"), need("LUA"), dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config")))
    return tmp, paths, tshark


@pytest.fixture(scope="module")
def packets(demo):
    tmp, paths, tshark = demo
    fields = sorted(set(HEADER_FIELDS) | set(RECORD_FIELDS) | {f for f, _ in DEMO_TABLE})
    command = ["-T", "fields", "-E", "separator=\t", "-E", "occurrence=a", "-E", "aggregator=|"]
    for f in fields:
        command += ["-e", f]
    p = tshark.run(paths["pcap"], *command)
    assert "Lua" not in p.stderr and "rror" not in p.stderr, p.stderr[-2000:]
    out = []
    for line in p.stdout.splitlines():
        values = line.split("\t")
        out.append({f: (v.split("|") if v else []) for f, v in zip(fields, values)})
    assert len(out) > 40
    return out


@pytest.fixture(scope="module")
def info_lines(demo):
    tmp, paths, tshark = demo
    return tshark.run(paths["pcap"], "-T", "fields", "-e", "frame.number", "-e", "_ws.col.Info").stdout.splitlines()


@pytest.mark.parametrize("field,expected", DEMO_TABLE, ids=[f for f, _ in DEMO_TABLE])
def test_the_demos_values(packets, field, expected):
    assert [v for pk in packets for v in pk.get(field, [])] == expected


def test_password_fields_arrive_zeroed(packets):
    assert [v for pk in packets for v in pk.get("snmpd_trace.passwd", [])] == ["zeroed", "zeroed"]


def traced_lines(paths):
    return [json.loads(line) for line in open(paths["json"], encoding="utf-8")]


def test_requests_read_as_the_decoder_reads_them(demo, packets):
    lines = traced_lines(demo[1])
    requests = [o for o in lines if o["call"] in FUNCTIONS]
    dissected = [pk for pk in packets if pk["snmpd_trace.direction"] == ["0"]]
    assert len(requests) == len(dissected)
    for o, pk in zip(requests, dissected):
        what = f"{o['call']} {o['opcode']} {o['kind']}"
        assert pk["snmpd_trace.function"] == [str(FUNCTIONS[o["call"]])], what
        assert pk["snmpd_trace.opcode"] == [str(o["opcode"])], what
        if o["kind"] is not None:
            assert pk["snmpd_trace.kind"] == [str(o["kind"])], what
        assert pk["snmpd_trace.result"] == [str(o["result"])], what
        assert pk["snmpd_trace.length"] == [str(o["length"])], what
        if "timeout" in o["record"]:
            assert pk["snmpd_trace.timeout"] == [str(o["record"]["timeout"])], what
        for field, member in RECORD_FIELDS.items():
            if member in o["record"] and not (member == "subcommand" and o["opcode"] != 4858):
                assert pk[field] == [str(o["record"][member])], f"{what}: {field}"
        for member in ("owner0", "owner1"):
            if member in o["record"]:
                assert pk["snmpd_trace." + member] == ["0x%08x" % o["record"][member]], what


def test_replies_read_as_the_decoder_reads_them(demo, packets):
    replies = [o["reply"] for o in traced_lines(demo[1]) if o["reply"] is not None]
    dissected = [pk for pk in packets if pk["snmpd_trace.direction"] == ["1"]]
    assert len(replies) == len(dissected)
    for r, pk in zip(replies, dissected):
        if r["type"] == "async_reply":
            assert pk["snmpd_trace.status"] == ["0x%08x" % r["status"]]
        elif r["type"] == "counter_cache_reply":
            assert pk["snmpd_trace.counter"] == [str(r["value%d" % i]) for i in range(4)]
        elif r["type"] == "snmpd_req_reply":
            assert pk["snmpd_trace.trap_status"] == [str(r["trap_status"])]


def test_requests_named_by_the_export_the_decoder_names(demo, packets):
    """The dissector's copy of the export table against the decoder's: the
    timeline of the same run names each request slice by it."""
    with open(demo[1]["trace-events"], encoding="utf-8") as f:
        events = json.load(f)["traceEvents"]
    calls = tuple(FUNCTIONS)
    decoded = [e["name"].split(": ")[0] if ": " in e["name"] else ""
               for e in events if e["ph"] == "X" and e["name"].endswith(calls)]
    dissected = [(pk["snmpd_trace.export"] or [""])[0] for pk in packets if pk["snmpd_trace.direction"] == ["0"]]
    assert dissected == decoded
    assert {"snmpd_conf_lock", "snmpd_conf_unlock", "snmp_register_feature", "snmp_deregister_feature",
            "snmp_register_feature_async", "snmp_deregister_feature_async", "snmp_get_counter_cache_params",
            "snmp_register_proto_instance_sap_map", "snmp_deregister_proto_instance_sap_map"} <= set(dissected)


def test_each_request_joined_to_its_reply(packets):
    by_number = {i + 1: pk for i, pk in enumerate(packets)}
    joined = 0
    for n, pk in by_number.items():
        if pk["snmpd_trace.direction"] != ["0"] or not pk["snmpd_trace.reply_in"]:
            continue
        reply = int(pk["snmpd_trace.reply_in"][0])
        rp = by_number[reply]
        assert rp["snmpd_trace.direction"] == ["1"] and rp["snmpd_trace.request_in"] == [str(n)]
        assert rp["snmpd_trace.export"] == pk["snmpd_trace.export"]
        assert float(rp["snmpd_trace.time"][0]) >= 0
        joined += 1
    # Two synchronous queries with a reply buffer (trap status, system
    # information), three asynchronous requests, two direct queries.
    assert joined == 7
    # Every request of an export gets a time: its reply's, or its own call's.
    timed = {pk["snmpd_trace.export"][0] for pk in packets if pk["snmpd_trace.time"] and pk["snmpd_trace.export"]}
    named = {pk["snmpd_trace.export"][0] for pk in packets if pk["snmpd_trace.export"]}
    assert timed == named


INFO = [
    ("lock", "snmpd_conf_lock: cmi_req_resp request SNMP_OPC_CONF_LOCK SNMP_OP_SET result=0x00000000(SNMP_STATUS_SUCCESS)"),
    ("unlock", "snmpd_conf_unlock: cmi_req_resp request SNMP_OPC_CONF_LOCK SNMP_OP_SET result=0x00000000(SNMP_STATUS_SUCCESS)"),
    ("simulated_status_in_hex", "snmpd_conf_lock: cmi_req_resp request SNMP_OPC_CONF_LOCK SNMP_OP_SET result=0x5D000003"),
    ("deregister_async", "snmp_deregister_feature_async: cmi_send_request request SNMP_OPC_FEATURE_REG SNMP_OP_DELETE"),
    ("async_request_and_its_reply", "snmp_register_feature_async: mts_recv reply status=0x00000000(SNMP_STATUS_SUCCESS) [request in "),
    ("sync_request_and_its_reply", "snmp_get_trap_status: cmi_req_resp request SNMP_OPC_DAEMON_REQ SNMP_OP_GET result=0x00000000(SNMP_STATUS_SUCCESS) [reply in "),
]


@pytest.mark.parametrize("piece", [i[1] for i in INFO], ids=[i[0] for i in INFO])
def test_info_column_reads_like_the_tracer(info_lines, piece):
    assert any(piece in line for line in info_lines), piece


def test_response_time_table_per_function(demo, packets):
    """tshark -z snmpd_trace,srt: one row per export, counting its timed exchanges."""
    tmp, paths, tshark = demo
    lines = tshark.run(paths["pcap"], "-q", "-z", "snmpd_trace,srt").stdout.splitlines()
    header = [line for line in lines if line.startswith("snmpd_trace SRT (ms)")]
    assert header and header[0].split()[-6:] == ["count", "min", "mean", "p50", "p99", "max"]
    rows = {}
    for line in lines[lines.index(header[0]) + 1:]:
        name, count, *values = line.split()
        low, mean, p50, p99, high = map(float, values)
        assert low <= p50 <= p99 <= high and low <= mean <= high, line
        rows[name] = int(count)
    expected = {}
    for pk in packets:
        if pk["snmpd_trace.time"] and pk["snmpd_trace.export"]:
            expected[pk["snmpd_trace.export"][0]] = expected.get(pk["snmpd_trace.export"][0], 0) + 1
    assert rows == expected
    assert rows["snmpd_conf_lock"] == 2 and rows["snmp_register_feature_async"] == 1


def test_latency_per_function_with_tshark_statistics(demo):
    """The command docs/tracing.md gives."""
    tmp, paths, tshark = demo
    where = 'snmpd_trace.time && snmpd_trace.export == "snmpd_conf_lock"'
    p = tshark.run(paths["pcap"], "-q", "-z", f"io,stat,0,COUNT(snmpd_trace.time){where},MAX(snmpd_trace.time){where}")
    rows = [line for line in p.stdout.splitlines() if "<>" in line]
    assert len(rows) == 1 and rows[0].split("|")[2].strip() == "2", p.stdout


def test_a_crafted_capture_reaches_no_terminal_raw(demo):
    tmp, paths, tshark = demo
    path = os.path.join(tmp, "crafted.pcap")
    crafted_capture(path)
    fields = tshark.run(path, "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=|",
                        "-e", "snmpd_trace.feature_name", "-e", "snmpd_trace.str1",
                        "-e", "snmpd_trace.passwd", "-e", "snmpd_trace.passwd_nonzero", text=False)
    verbose = tshark.run(path, "-V", "-x", text=False)
    for p in (fields, verbose):
        assert b"\x1b" not in p.stdout and b"\x07" not in p.stdout, "a control byte raw"
        assert SECRET not in p.stdout and SECRET.hex().encode() not in p.stdout.replace(b" ", b""), "a password shown"
    lines = fields.stdout.decode().splitlines()
    safe = "esc\\x1B[2Jbel\\x07back\\\\slash"
    assert len(lines) == 3 and lines[0].split("\t")[:2] == [safe, safe], "names shown escaped"
    assert [line.split("\t")[2:] for line in lines[1:]] == \
        [["NOT zeroed|NOT zeroed", f"{len(SECRET)}|{len(SECRET)}"]] * 2, "passwords not zeroed said so, in every call"


