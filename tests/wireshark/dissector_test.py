#!/usr/bin/env python3
"""The Lua dissector on a capture of the main job, read by tshark.

Checks a table of what the demo sends (feature names, SAP ids, lock
owners, counter values, ...) and, packet by packet, that the dissector
reads every request and reply field as the tracer's own decoder does (a
JSON trace of the same run).

  dissector_test.py --tracer LIB --feature-life PROG --dissector LUA [--tshark tshark]

tshark runs with a fresh HOME and configuration folder (no personal
preferences or plugins), the dissector given with -X lua_script:."""
import argparse
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402  (the suite's one harness of Python drivers)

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
HEADER_FIELDS = ["snmpd_trace.direction", "snmpd_trace.function", "snmpd_trace.opcode", "snmpd_trace.kind",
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


def check_crafted(args, tshark_env, tmp, check):
    path = os.path.join(tmp, "crafted.pcap")
    crafted_capture(path)
    base = [args.tshark, "-n", "-X", "lua_script:" + os.path.abspath(args.dissector), "-r", path]
    fields = subprocess.run(base + ["-T", "fields", "-E", "occurrence=a", "-E", "aggregator=|",
                                    "-e", "snmpd_trace.feature_name", "-e", "snmpd_trace.str1",
                                    "-e", "snmpd_trace.passwd", "-e", "snmpd_trace.passwd_nonzero"],
                            env=tshark_env, capture_output=True, timeout=TIME_LIMIT)
    verbose = subprocess.run(base + ["-V", "-x"], env=tshark_env, capture_output=True, timeout=TIME_LIMIT)
    for name, p in (("fields", fields), ("verbose", verbose)):
        check(p.returncode == 0, f"crafted capture, tshark {name}: exit {p.returncode} {p.stderr[-500:]!r}")
        check(b"\x1b" not in p.stdout and b"\x07" not in p.stdout, f"crafted capture, {name}: a control byte raw")
        check(SECRET not in p.stdout and SECRET.hex().encode() not in p.stdout.replace(b" ", b""),
              f"crafted capture, {name}: a password shown")
    lines = fields.stdout.decode().splitlines()
    safe = "esc\\x1B[2Jbel\\x07back\\\\slash"
    check(len(lines) == 3 and lines[0].split("\t")[:2] == [safe, safe], f"names shown escaped: {lines[:1]}")
    check([l.split("\t")[2:] for l in lines[1:]] == [["NOT zeroed|NOT zeroed", f"{len(SECRET)}|{len(SECRET)}"]] * 2,
          f"passwords not zeroed said so, in every call: {lines[1:]}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tracer", required=True)
    ap.add_argument("--feature-life", required=True)
    ap.add_argument("--dissector", required=True)
    ap.add_argument("--tshark", default="tshark")
    args = ap.parse_args()
    return harness.Checks.main(lambda c, tmp: check_all(args, c.check, tmp), prefix="snmpd-dissector-test.")


def check_all(args, check, tmp):
    env = harness.clean_env()
    capture, trace = os.path.join(tmp, "demo.pcap"), os.path.join(tmp, "demo.json")
    for path, fmt in ((capture, "pcap"), (trace, "json")):
        run_env = dict(env, LD_PRELOAD=os.path.abspath(args.tracer), SNMPD_TRACE=path, SNMPD_TRACE_FORMAT=fmt)
        p = subprocess.run([os.path.abspath(args.feature_life)], env=run_env, capture_output=True,
                           timeout=TIME_LIMIT, cwd=tmp)
        check(p.returncode == 0, f"feature_life ({fmt}) exit {p.returncode}")

    home = os.path.join(tmp, "home")
    os.mkdir(home)
    tshark_env = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    fields = sorted(set(HEADER_FIELDS) | set(RECORD_FIELDS) | {f for f, _ in DEMO_TABLE})
    command = [args.tshark, "-n", "-X", "lua_script:" + os.path.abspath(args.dissector), "-r", capture,
               "-T", "fields", "-E", "separator=\t", "-E", "occurrence=a", "-E", "aggregator=|"]
    for f in fields:
        command += ["-e", f]
    p = subprocess.run(command, env=tshark_env, capture_output=True, timeout=TIME_LIMIT, text=True)
    check(p.returncode == 0, f"tshark exit {p.returncode}: {p.stderr[-2000:]}")
    check("Lua" not in p.stderr and "rror" not in p.stderr, f"tshark complains: {p.stderr[-2000:]}")
    check_crafted(args, tshark_env, tmp, check)
    packets = []
    for line in p.stdout.splitlines():
        values = line.split("\t")
        packets.append({f: (v.split("|") if v else []) for f, v in zip(fields, values)})
    check(len(packets) > 40, f"{len(packets)} packets dissected")

    # The demo's table.
    for field, expected in DEMO_TABLE:
        got = [v for pk in packets for v in pk.get(field, [])]
        check(got == expected, f"{field}: {got} != {expected}")
    pw = [v for pk in packets for v in pk.get("snmpd_trace.passwd", [])]
    check(pw == ["zeroed", "zeroed"], f"password fields arrive zeroed: {pw}")

    # Packet by packet against the decoder: requests and their replies.
    lines = [json.loads(l) for l in open(trace, encoding="utf-8")]
    requests = [o for o in lines if o["call"] in FUNCTIONS]
    dissected = [pk for pk in packets if pk["snmpd_trace.direction"] == ["0"]]
    check(len(requests) == len(dissected), f"{len(requests)} requests traced, {len(dissected)} dissected")
    for o, pk in zip(requests, dissected):
        what = f"{o['call']} {o['opcode']} {o['kind']}"
        check(pk["snmpd_trace.function"] == [str(FUNCTIONS[o["call"]])], f"{what}: function")
        check(pk["snmpd_trace.opcode"] == [str(o["opcode"])], f"{what}: opcode")
        if o["kind"] is not None:
            check(pk["snmpd_trace.kind"] == [str(o["kind"])], f"{what}: kind")
        check(pk["snmpd_trace.result"] == [str(o["result"])], f"{what}: result {pk['snmpd_trace.result']}")
        check(pk["snmpd_trace.length"] == [str(o["length"])], f"{what}: length")
        if "timeout" in o["record"]:
            check(pk["snmpd_trace.timeout"] == [str(o["record"]["timeout"])], f"{what}: timeout")
        for field, member in RECORD_FIELDS.items():
            if member in o["record"] and not (member == "subcommand" and o["opcode"] != 4858):
                check(pk[field] == [str(o["record"][member])],
                      f"{what}: {field} {pk[field]} != {o['record'][member]!r}")
        for i, member in enumerate(("owner0", "owner1")):
            if member in o["record"]:
                check(pk["snmpd_trace." + member] == ["0x%08x" % o["record"][member]], f"{what}: {member}")
    replies = [o["reply"] for o in lines if o["reply"] is not None]
    dissected = [pk for pk in packets if pk["snmpd_trace.direction"] == ["1"]]
    check(len(replies) == len(dissected), f"{len(replies)} replies traced, {len(dissected)} dissected")
    for r, pk in zip(replies, dissected):
        if r["type"] == "async_reply":
            check(pk["snmpd_trace.status"] == [str(r["status"])], f"async reply status {pk['snmpd_trace.status']}")
        elif r["type"] == "counter_cache_reply":
            check(pk["snmpd_trace.counter"] == [str(r["value%d" % i]) for i in range(4)], "counter reply")
        elif r["type"] == "snmpd_req_reply":
            check(pk["snmpd_trace.trap_status"] == [str(r["trap_status"])], "trap status reply")


if __name__ == "__main__":
    sys.exit(main())
