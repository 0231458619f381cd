#!/usr/bin/env python3
"""The tracer, preloaded into real programs: every field decoded as sent,
the three formats, passwords in none of them, results and the stand-in's
call log unchanged, many threads, small stacks, output errors, the wrapper.

  trace_test.py --tracer LIB --calls PROG --feature-life PROG
                --small-stack PROG --concurrency PROG [--wrapper PROG]
                [--emulator "qemu-ppc -cpu e500mc -L ..."] [--valgrind]

Under --emulator the programs are target programs: the environment goes
through the emulator's -E, and the wrapper (a target program that execs)
is not run. Every process is started with a time limit; temporary files
live in a mkdtemp directory removed at the end."""
import argparse
import fcntl
import json
import os
import shutil
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402  (the suite's one harness of Python drivers)

PASSWORDS = [b"Pa55word-One!", b"Pa55word-Two!"]
TIME_LIMIT = 600
# A refused output must not hang the program: killed after this long.
REFUSAL_LIMIT = 120

# What trace_calls sends, in order: (call, opcode, kind, record fields,
# reply fields). Each is looked for in the JSON trace after the one before.
EXPECTED = [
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

JSON_KEYS = ["ts_us", "pid", "tid", "call", "opcode", "kind", "length", "result", "record", "reply", "elapsed_us"]


class Runner(harness.Runner):
    def __init__(self, args, tmp):
        super().__init__(tmp, args.emulator or None, TIME_LIMIT)
        self.tracer = os.path.abspath(args.tracer)

    def run(self, argv, env=None, traced=True, prefix=(), limit=TIME_LIMIT):
        """Runs argv with `env` (None: no tracer at all); returns (code, stdout, stderr)."""
        extra = {}
        if env is not None:
            extra = dict(env)
            if traced:
                extra["LD_PRELOAD"] = self.tracer
        return super().run(argv, extra, prefix=prefix, time_limit=limit)

    def trace(self, argv, fmt, name, extra=None):
        path = os.path.join(self.tmp, name)
        if os.path.exists(path):
            os.remove(path)
        code, out, err = self.run(argv, dict({"SNMPD_TRACE": path, "SNMPD_TRACE_FORMAT": fmt}, **(extra or {})))
        data = open(path, "rb").read() if os.path.exists(path) else b""
        return code, out, err, data


def json_lines(data, f):
    lines = []
    for i, line in enumerate(data.decode("utf-8").splitlines()):
        try:
            o = json.loads(line)
        except ValueError as e:
            f.check(False, f"JSON line {i + 1} does not parse ({e}): {line[:200]}")
            continue
        # A line that does not fit even abridged says so, last.
        keys = list(o.keys())
        f.check(keys == JSON_KEYS or (keys == JSON_KEYS + ["truncated"] and o["truncated"] is True),
                f"JSON line {i + 1} keys {keys}")
        for k in ("opcode", "kind", "length", "result"):
            f.check(o.get(k) is None or isinstance(o.get(k), int), f"JSON line {i + 1}: {k} is {o.get(k)!r}")
        for k in ("record", "reply"):
            v = o.get(k)
            f.check(v is None or (isinstance(v, dict) and "type" in v), f"JSON line {i + 1}: {k} is {v!r}")
        lines.append(o)
    return lines


def check_fields(lines, f):
    at = 0
    for call, opcode, kind, record, reply in EXPECTED:
        found = None
        for j in range(at, len(lines)):
            o = lines[j]
            if o["call"] != call or (opcode is not None and o["opcode"] != opcode) or \
                    (kind is not None and o["kind"] != kind):
                continue
            if any(o["record"].get(k, "<absent>") != v for k, v in record.items()):
                continue
            if reply is not None and (o["reply"] is None or any(o["reply"].get(k) != v for k, v in reply.items())):
                continue
            found = j
            break
        if not f.check(found is not None, f"no {call} {opcode} {kind} with {record} / {reply} after line {at + 1}"):
            continue
        at = found + 1
    lengths = {(o["opcode"], o["kind"]): o["length"] for o in lines if o["call"] == "cmi_req_resp"}
    f.check(lengths.get((4852, 3)) == 260 and lengths.get((4858, 3)) == 848 and lengths.get((1811, 3)) == 4832 and
            lengths.get((1812, 1)) == 1032 and lengths.get((1830, 3)) == 12 and lengths.get((4851, 3)) == 18,
            f"length words {lengths}")
    f.check(all(o["elapsed_us"] >= 0 for o in lines), "elapsed_us")
    cut = [o for o in lines if o.get("truncated")]
    f.check([(o["opcode"], o["record"]["type"], o["record"].get("abridged")) for o in cut] ==
            [(77, "bytes", True), (4858, "snmpd_req", True)], f"the lines cut at a member: {cut}")
    ts = [o["ts_us"] for o in lines]
    f.check(ts == sorted(ts), "monotonic timestamps in order")


def read_pcap(data, f):
    """The packets of a capture: (ts_sec, ts_usec, header dict, strings, payload, original length)."""
    if not f.check(len(data) >= 24, "capture has a file header"):
        return []
    magic, major, minor, _, _, snaplen, linktype = struct.unpack(">IHHiIII", data[:24])
    f.check((magic, major, minor, linktype) == (0xA1B2C3D4, 2, 4, 147), f"file header {magic:x} {linktype}")
    packets, at = [], 24
    names = ("version", "direction", "function", "reserved", "header_length", "flags", "opcode", "kind", "token",
             "result", "length", "timeout", "node", "sap", "handle", "pid", "tid", "elapsed_us", "str1_length",
             "str2_length")
    while at < len(data):
        if not f.check(at + 16 <= len(data), "whole record header"):
            break
        sec, usec, incl, orig = struct.unpack(">IIII", data[at:at + 16])
        body = data[at + 16:at + 16 + incl]
        at += 16 + incl
        if not f.check(len(body) == incl and incl >= 68, f"packet of {incl} bytes"):
            break
        h = dict(zip(names, struct.unpack(">BBBBIIIIIiIIIIIIIIII", body[:68])))
        f.check(h["version"] == 1, "packet version 1")
        s1 = 0 if h["str1_length"] == 0xFFFFFFFF else h["str1_length"]
        s2 = 0 if h["str2_length"] == 0xFFFFFFFF else h["str2_length"]
        f.check(h["header_length"] == 68 + s1 + s2, "header length")
        packets.append((sec, usec, h, body[68:68 + s1 + s2], body[h["header_length"]:], orig))
    return packets


def check_pcap(packets, f):
    requests = [p for p in packets if p[2]["direction"] == 0]
    by = {}
    for p in requests:  # the first of each
        by.setdefault((p[2]["function"], p[2]["opcode"], p[2]["kind"]), p)
    reg = by.get((1, 4852, 3))
    if f.check(reg is not None, "registration request packet"):
        h, payload = reg[2], reg[4]
        f.check(payload[:13] == b"trace-feature" and len(payload) == 260 and h["length"] == 260 and
                h["timeout"] == 20 and h["sap"] == 28 and h["handle"] == 7 and h["result"] == 0 and
                h["str1_length"] == 0 and h["str2_length"] == 0, f"registration packet {h}")
    trap = by.get((1, 4858, 1))
    if f.check(trap is not None, "trap query packet"):
        h = trap[2]
        f.check(h["str1_length"] == 0xFFFFFFFF and h["flags"] & (1 << 9), f"trap query: null strings, reply {h}")
        i = packets.index(trap)
        reply = packets[i + 1]
        f.check(reply[2]["direction"] == 1 and reply[2]["function"] == 1 and len(reply[4]) >= 848 and
                struct.unpack(">I", reply[4][844:848])[0] == 77, "trap status reply packet follows")
    pw = by.get((1, 1811, 3))
    if f.check(pw is not None, "password request packet"):
        payload = pw[4]
        f.check(payload[:10] == b"trace-user" and payload[32:194] == bytes(162) and pw[2]["flags"] & (1 << 11),
                "password fields zeroed, user name kept")
    lock = by.get((1, 1830, 3))
    if f.check(lock is not None, "lock request packet"):
        f.check(struct.unpack(">III", lock[4][:12]) == (0xCAFE0001, 0x0BADF00D, 1), "lock owner words")
    query = by.get((3, 3180, 0))
    if f.check(query is not None, "counter-cache query packet"):
        f.check(query[2]["node"] == 0xFE000001 and query[2]["sap"] == 28 and query[4] == b"", "query destination")
    counters = [p for p in packets if p[2]["direction"] == 1 and p[2]["function"] == 5 and p[2]["opcode"] == 3180]
    if f.check(len(counters) == 1, "one counter-cache reply packet"):
        f.check(struct.unpack(">IIII", counters[0][4]) == (11, 22, 33, 44), "counter values")
    recvs = [p for p in packets if p[2]["direction"] == 2 and p[2]["function"] == 5]
    f.check(recvs and all(len(p[4]) == 40 and struct.unpack(">10I", p[4])[3] == p[2]["token"] for p in recvs),
            "mts_recv packets carry the receive options")
    none = [p for p in packets if p[2]["direction"] == 1 and p[2]["flags"] & (1 << 10)]
    f.check(len(none) == 1 and none[0][4] == b"", "one reply without payload")

    # Received replies: an asynchronous one answers no query (no opcode, nor
    # its flag), a direct query's carries the query's opcode.
    received = [p[2] for p in packets if p[2]["direction"] == 1 and p[2]["function"] == 5 and
                not p[2]["flags"] & (1 << 10)]
    asynchronous = [h for h in received if h["opcode"] == 0]
    f.check(len(asynchronous) >= 2 and not any(h["flags"] & 0x1 for h in asynchronous),
            f"asynchronous replies without the opcode flag: {asynchronous}")
    direct = [h for h in received if h["opcode"] != 0]
    f.check(sorted(h["opcode"] for h in direct) == [1823, 3180] and all(h["flags"] & 0x1 for h in direct),
            f"direct query replies with their opcode and its flag: {direct}")
    # A reply buffer's packet is stamped when the call returned.
    for i, p in enumerate(packets[:-1]):
        if p[2]["direction"] == 0 and p[2]["flags"] & (1 << 9):
            q = packets[i + 1]
            f.check(q[0] * 1000000 + q[1] == p[0] * 1000000 + p[1] + p[2]["elapsed_us"],
                    f"reply stamped {q[0]}.{q[1]:06d}, request {p[0]}.{p[1]:06d} + {p[2]['elapsed_us']} us")

    # Strings: 256 bytes kept whole without the flag; longer cut there, flagged.
    unknown = [p for p in requests if p[2]["opcode"] == 77]
    if f.check(len(unknown) == 3, f"{len(unknown)} requests of opcode 77"):
        whole, cut = unknown[0], unknown[1]
        f.check((whole[2]["str1_length"], whole[2]["str2_length"], whole[3]) == (256, 1, b"a" * 256 + b"x") and
                not whole[2]["flags"] & (1 << 12), f"a 256-byte string kept whole: {whole[2]}")
        f.check((cut[2]["str1_length"], cut[2]["str2_length"], cut[3]) == (1, 256, b"y" + b"b" * 256) and
                cut[2]["flags"] & (1 << 12), f"a 300-byte string cut to 256, flagged: {cut[2]}")
        f.check(unknown[2][3] == b"\x01" * 512 and unknown[2][4] == bytes([1, 2, 3, 4, 5]),
                "strings of escapes and the payload captured as sent")
    wide = [p for p in recvs if p[2]["token"] == 0x80000000]
    f.check(len(wide) == 1 and struct.unpack(">10I", wide[0][4]) == WIDE_OPTIONS,
            f"every bit of the receive options: {[struct.unpack('>10I', p[4]) for p in wide]}")
    sent = [p for p in requests if p[2]["function"] == 3 and p[2]["opcode"] == 1811]
    f.check(len(sent) == 1 and sent[0][4][:9] == b"send-user" and sent[0][4][32:194] == bytes(162) and
            sent[0][2]["flags"] & (1 << 11), "a password record sent with mts_send: zeroed, flagged")


def check_stamps(packets, before, after, f):
    """pcap time stamps: wall-clock seconds and microseconds of the run."""
    f.check(all(p[1] < 1000000 for p in packets), "microseconds below a million")
    stamps = [p[0] * 1000000 + p[1] for p in packets]
    f.check(stamps and int(before * 1e6) - 1 <= min(stamps) and max(stamps) <= int(after * 1e6) + 1,
            f"stamps {min(stamps, default=0)}..{max(stamps, default=0)} within the run {before}..{after}")


def no_passwords(name, data, f):
    for pw in PASSWORDS:
        f.check(pw not in data and pw.hex().encode() not in data.lower(), f"{name} holds a password")


def refused(r, argv, plain, env, words, what, f):
    """A refused output: one line naming why, the calls forwarded untraced."""
    code, out, err = r.run(argv, env, limit=REFUSAL_LIMIT)
    if not f.check(code is not None, f"{what}: the program does not hang"):
        return
    f.check((code, out) == plain[:2], f"{what}: forwarded untraced")
    f.check(err.count(b"\n") == 1 and err.startswith(b"snmpd_trace: ") and words in err and
            err.rstrip().endswith(b"not tracing"), f"{what}: one line on stderr: {err!r}")


def check_safe_output(r, calls, plain, tmp, f):
    """The output opened safely: owner-only, no link, no FIFO, nobody else's
    file, a locked capture refused instead of waited for."""
    made = os.path.join(tmp, "made.json")
    r.run(calls, {"SNMPD_TRACE": made, "SNMPD_TRACE_FORMAT": "json"})
    f.check(os.path.exists(made) and os.stat(made).st_mode & 0o777 == 0o600, "a new trace file is owner-only")

    target = os.path.join(tmp, "target")
    dangling = os.path.join(tmp, "dangling")
    os.symlink(target, dangling)
    refused(r, calls, plain, {"SNMPD_TRACE": dangling}, b"symbolic link", "a dangling link", f)
    f.check(not os.path.exists(target), "a dangling link's target is not created")
    open(target, "wb").close()
    linked = os.path.join(tmp, "linked")
    os.symlink(target, linked)
    refused(r, calls, plain, {"SNMPD_TRACE": linked, "SNMPD_TRACE_FORMAT": "pcap"}, b"symbolic link",
            "a link to a file", f)
    f.check(os.path.getsize(target) == 0, "a linked file is not written")

    fifo = os.path.join(tmp, "fifo")
    os.mkfifo(fifo, 0o600)
    refused(r, calls, plain, {"SNMPD_TRACE": fifo}, b"FIFO", "a FIFO nobody reads", f)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        refused(r, calls, plain, {"SNMPD_TRACE": fifo, "SNMPD_TRACE_FORMAT": "json"}, b"FIFO", "a FIFO read", f)
    finally:
        os.close(reader)

    locked = os.path.join(tmp, "locked.pcap")
    with open(locked, "wb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        refused(r, calls, plain, {"SNMPD_TRACE": locked, "SNMPD_TRACE_FORMAT": "pcap"}, b"cannot lock",
                "a capture someone holds a lock on", f)
    f.check(os.path.getsize(locked) == 0, "a locked capture is not written")

    if os.geteuid() == 0:  # only root can give a file to another user
        theirs = os.path.join(tmp, "theirs")
        with open(theirs, "wb"):
            pass
        os.chmod(theirs, 0o666)
        os.chown(theirs, 65534, 65534)
        refused(r, calls, plain, {"SNMPD_TRACE": theirs}, b"owned by another user", "another user's file", f)
        f.check(os.path.getsize(theirs) == 0, "another user's file is not written")
    else:
        print("note: not root, another user's file not tried", flush=True)


def check_children(r, calls, wrapper, tmp, f):
    """Only the traced process writes; SNMPD_TRACE_CHILDREN=1 (the wrapper's
    --children) follows the processes it starts and forks."""
    def pids(data):
        return sorted({o["pid"] for o in json_lines(data, f)})

    for children in (False, True):
        extra = {"SNMPD_TRACE_CHILDREN": "1"} if children else {}
        code, out, err, data = r.trace(calls + ["--fork"], "json", f"fork{children}.json", extra)
        f.check(code == 0 and len(pids(data)) == (2 if children else 1),
                f"--fork, children followed {children}: pids {pids(data)}")
    if r.emulator:
        return  # a shell is a host program
    # A program that execs the command stays the traced process (same id).
    code, out, err, data = r.trace(["env", "-u", "UNRELATED", calls[0]], "json", "env.json")
    f.check(code == 0 and len(pids(data)) == 1 and len(data.splitlines()) > 40,
            f"a command exec'd by env is traced: pids {pids(data)}, {len(data.splitlines())} lines")
    # The shell forks both programs (its last command is a built-in).
    script = f'"{calls[0]}" >/dev/null && "{calls[0]}" >/dev/null; true'
    for children in (False, True):
        extra = {"SNMPD_TRACE_CHILDREN": "1"} if children else {}
        code, out, err, data = r.trace(["sh", "-c", script], "json", f"sh{children}.json", extra)
        f.check(code == 0 and len(pids(data)) == (2 if children else 0),
                f"a shell's programs, children followed {children}: pids {pids(data)}")
        code, out, err, data = r.trace(["sh", "-c", script], "pcap", f"sh{children}.pcap", extra)
        f.check(len(data) > 24 if children else len(data) == 24,
                f"a shell's programs in a capture, children followed {children}: {len(data)} bytes")
    if wrapper:
        out_json = os.path.join(tmp, "wrapped-children.json")
        code, out, err = r.run([os.path.abspath(wrapper), "--children", "--json", "--output", out_json, "--", "sh",
                                "-c", script], None)
        f.check(code == 0 and len(pids(open(out_json, "rb").read())) == 2, "snmpd-trace --children")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tracer", required=True)
    ap.add_argument("--calls", required=True)
    ap.add_argument("--feature-life", required=True)
    ap.add_argument("--small-stack", required=True)
    ap.add_argument("--concurrency", required=True)
    ap.add_argument("--wrapper")
    ap.add_argument("--emulator", default="")
    ap.add_argument("--valgrind", action="store_true")
    args = ap.parse_args()
    return harness.Checks.main(lambda f, tmp: check_all(args, f, tmp), prefix="snmpd-trace-test.")


def check_all(args, f, tmp):
    r = Runner(args, tmp)
    calls = [os.path.abspath(args.calls)]
    life = os.path.abspath(args.feature_life)

    # Untraced reference runs.
    plain = {name: r.run(argv) for name, argv in
             (("calls", calls), ("life", [life]), ("faults", [life, "--faults"]))}
    f.check(plain["calls"][0] == 0, "trace_calls runs untraced")

    outputs = {}
    for fmt in ("text", "json", "pcap"):
        code, out, err, data = r.trace(calls, fmt, "calls." + fmt)
        outputs[fmt] = data
        f.check((code, out) == plain["calls"][:2], f"{fmt}: trace_calls' statuses and call log unchanged")
        f.check(err == b"", f"{fmt}: nothing on stderr ({err[:200]!r})")
        f.check(len(data) > 0, f"{fmt}: a trace was written")
        no_passwords(fmt, data, f)
    check_fields(json_lines(outputs["json"], f), f)
    text = outputs["text"].decode()
    for piece in EXPECTED_TEXT:
        f.check(piece in text, f"text holds: {piece}")
    f.check(all(l.startswith("snmpd-trace ts_us=") for l in text.splitlines()), "every text line is the tracer's")
    escaped = 'trap_group="' + "\\x01" * 63 + '" trap_name="' + "\\x7F" * 255 + '"'
    f.check(any(escaped in l for l in text.splitlines()), "names of escaped bytes shown whole in text")
    check_pcap(read_pcap(outputs["pcap"], f), f)
    before = time.time()
    code, out, err, data = r.trace(calls, "pcap", "stamps.pcap")
    check_stamps(read_pcap(data, f), before, time.time(), f)

    # Appending: the file header only once.
    path = os.path.join(tmp, "twice.pcap")
    for _ in range(2):
        r.run(calls, {"SNMPD_TRACE": path, "SNMPD_TRACE_FORMAT": "pcap"})
    twice = open(path, "rb").read()
    f.check(len(twice) == 2 * len(outputs["pcap"]) - 24, "appended capture has one file header")
    f.check(len(read_pcap(twice, f)) == 2 * len(read_pcap(outputs["pcap"], f)), "appended capture reads whole")

    # The examples and the main job, in each format.
    for name, argv in (("life", [life]), ("faults", [life, "--faults"])):
        for fmt in ("text", "json", "pcap"):
            code, out, err, data = r.trace(argv, fmt, f"{name}.{fmt}")
            f.check((code, out) == plain[name][:2], f"{name} {fmt}: output and exit unchanged")
            if fmt == "json":
                json_lines(data, f)

    # Stderr as the output; loaded but off.
    code, out, err = r.run(calls, {"SNMPD_TRACE": "stderr"})
    f.check((code, out) == plain["calls"][:2] and err.count(b"\n") == outputs["text"].count(b"\n"),
            "stderr output: one line per call")
    code, out, err = r.run(calls, {})
    f.check((code, out, err) == plain["calls"], "loaded, SNMPD_TRACE unset: forwards only, prints nothing")

    # Output errors: one line on stderr, the calls forwarded untraced.
    for env, words in (({"SNMPD_TRACE": os.path.join(tmp, "no", "such", "dir", "t")}, b"cannot open"),
                       ({"SNMPD_TRACE": os.path.join(tmp, "x"), "SNMPD_TRACE_FORMAT": "xml"}, b"unknown"),
                       ({"SNMPD_TRACE": tmp}, b"cannot open")):
        code, out, err = r.run(calls, env)
        f.check((code, out) == plain["calls"][:2], f"{env}: forwarded untraced")
        f.check(err.count(b"\n") == 1 and err.startswith(b"snmpd_trace: ") and words in err,
                f"{env}: one line on stderr: {err!r}")
    f.check(not os.path.exists(os.path.join(tmp, "x")), "unknown format: no file created")
    if not r.emulator and os.path.exists("/dev/full"):
        code, out, err = r.run(calls, {"SNMPD_TRACE": "/dev/full"})
        f.check((code, out) == plain["calls"][:2] and err.count(b"\n") == 1 and b"writing the trace failed" in err,
                f"a failing write: one line, then untraced: {err!r}")
        code, out, err = r.run(calls, {"SNMPD_TRACE": "/dev/full", "SNMPD_TRACE_FORMAT": "pcap"})
        f.check((code, out) == plain["calls"][:2] and err.count(b"\n") == 1 and
                b"cannot write the capture's header" in err, f"a capture header not written: one line: {err!r}")
    check_safe_output(r, calls, plain["calls"], tmp, f)
    check_children(r, calls, args.wrapper, tmp, f)

    # Many threads: whole lines, every call of every thread.
    n = 8
    code, out, err, data = r.trace(calls + ["--threads", str(n)], "json", "threads.json")
    f.check(code == 0, "threads run")
    lines = json_lines(data, f)
    per_thread = {}
    for o in lines:
        if o["call"] == "cmi_req_resp":
            per_thread[o["tid"]] = per_thread.get(o["tid"], 0) + 1
    f.check(len(per_thread) == n and all(c == 4 * 25 for c in per_thread.values()),
            f"every thread's calls traced: {per_thread}")
    code, out, err, data = r.trace(calls + ["--threads", str(n)], "pcap", "threads.pcap")
    f.check(len([p for p in read_pcap(data, f) if p[2]["direction"] == 0]) == n * 4 * 25,
            "every thread's requests captured")

    # Small stacks and several threads, tracing on and off.
    for prog in (args.small_stack, args.concurrency):
        for env in ({"SNMPD_TRACE": "/dev/null", "SNMPD_TRACE_FORMAT": "json"},
                    {"SNMPD_TRACE": "/dev/null", "SNMPD_TRACE_FORMAT": "pcap"}, {}):
            code, out, err = r.run([os.path.abspath(prog)], env)
            f.check(code == 0, f"{os.path.basename(prog)} with the tracer {env or 'off'}: exit {code}\n"
                               f"{out.decode(errors='replace')[-2000:]}")

    # Reading past a short reply would be a memcheck error.
    if args.valgrind and not r.emulator and shutil.which("valgrind"):
        for fmt in ("text", "pcap"):
            traced = os.path.join(tmp, "vg." + fmt)
            code, out, err = r.run(calls, {"SNMPD_TRACE": traced, "SNMPD_TRACE_FORMAT": fmt},
                                   prefix=["valgrind", "-q", "--error-exitcode=99"])
            f.check(code == 0 and out == plain["calls"][1], f"under valgrind ({fmt}): exit {code} {err[-2000:]!r}")
            f.check(os.path.exists(traced) and os.path.getsize(traced) > 1000, f"under valgrind ({fmt}): traced")

    # The wrapper.
    if args.wrapper and not r.emulator:
        wrapper = os.path.abspath(args.wrapper)
        out_json = os.path.join(tmp, "wrapped.json")
        code, out, err = r.run([wrapper, "--json", "--output", out_json, "--"] + calls, None)
        f.check((code, out) == plain["calls"][:2] and json_lines(open(out_json, "rb").read(), f),
                "snmpd-trace --json --output")
        out_pcap = os.path.join(tmp, "wrapped.pcap")
        code, out, err = r.run([wrapper, "--pcap", out_pcap, "--"] + calls, None)
        f.check(code == 0 and len(read_pcap(open(out_pcap, "rb").read(), f)) > 0, "snmpd-trace --pcap")
        code, out, err = r.run([wrapper, "--"] + calls, None)
        f.check(code == 0 and err.count(b"\n") == outputs["text"].count(b"\n"), "snmpd-trace: text on stderr")
        code, out, err = r.run([wrapper, "--bogus", "--", "true"], None)
        f.check(code == 2 and b"usage" in err, "snmpd-trace: usage")
        code, out, err = r.run([wrapper, "--", os.path.join(tmp, "missing")], None)
        f.check(code == 127 and b"cannot run" in err, "snmpd-trace: a missing command")


if __name__ == "__main__":
    sys.exit(main())
