"""The tracer's timeline (SNMPD_TRACE_FORMAT=trace-events): a document the
viewers open, every call a slice named by the export that made it, each
request answered by token joined to its reply, the requests left without
one listed, and a file that loads whatever way the program ended."""
import glob
import json
import os
import shlex

import pytest

from trace_files import read_timeline, slices_nest


@pytest.fixture(scope="module")
def timeline(traced_calls):
    return read_timeline(traced_calls["trace-events"])


def events_of(doc, ph):
    return [e for e in doc["traceEvents"] if e["ph"] == ph]


def test_a_document_whose_slices_nest(timeline):
    assert slices_nest(timeline["traceEvents"])
    meta = timeline["metadata"]
    assert meta["producer"] == "snmpd-trace" and meta["events"] == len(timeline["traceEvents"])
    assert meta["events_cut"] == 0 and meta["event_cap"] >= 100000


def test_process_and_thread_named_from_proc(programs, timeline):
    # Under qemu-user /proc shows the emulator's name.
    comm = os.path.basename(shlex.split(programs.emulator)[0] if programs.emulator else programs.calls)[:15]
    names = {(e["name"], e["args"]["name"]) for e in events_of(timeline, "M")}
    assert ("process_name", comm) in names and ("thread_name", comm) in names


# Slices by the export that made the call, with what args say of it.
SLICES = [
    ("snmp_register_feature: cmi_req_resp",
     {"status_name": "SNMP_STATUS_SUCCESS", "opcode_name": "SNMP_OPC_FEATURE_REG", "kind_name": "SNMP_OP_SET"},
     {"type": "snmp_feature_req", "name": "trace-feature"}),
    ("snmp_register_feature_async: cmi_send_request", {"result": 0}, {"type": "snmp_feature_req"}),
    ("snmp_register_feature_async: mts_rr_token_get", {}, None),
    ("snmpd_conf_lock: cmi_req_resp", {"opcode": 1830}, {"lock": 1}),
    ("snmpd_conf_unlock: cmi_req_resp", {"opcode": 1830}, {"lock": 0}),
    ("snmp_update_user_passwd: cmi_req_resp", {},
     {"type": "snmp_user_passwd_req", "passwd1": "***", "passwd2": "***"}),
    ("snmp_get_counter_cache_params: mts_send", {"opcode": 3180}, None),
    ("snmp_get_counter_cache_params: mts_recv", {"status_name": "SNMP_STATUS_SUCCESS"}, None),
    ("snmp_get_mgmt_conf_last_change_time: mts_payload_get", {}, None),
    ("sysmgr_heartbeat", {"arg": 0}, None),
    ("cmi_req_resp", {"opcode": 77}, None),  # a request no export makes
]


@pytest.mark.parametrize("name,args,request_members", SLICES, ids=[s[0] for s in SLICES])
def test_calls_are_slices_named_by_their_export(timeline, name, args, request_members):
    found = [e for e in events_of(timeline, "X") if e["name"] == name and
             all(e["args"].get(k) == v for k, v in args.items()) and
             (request_members is None or all(e["args"].get("request", {}).get(k) == v
                                             for k, v in request_members.items()))]
    assert found, f"no slice {name} with {args} / {request_members}"
    assert all(e["cat"] == ("heartbeat" if name == "sysmgr_heartbeat" else "call") for e in found)


def by_id(doc, ph):
    """The events of `ph` by id, in order (a token may come again)."""
    out = {}
    for e in events_of(doc, ph):
        out.setdefault(e["id"], []).append(e)
    return out


def test_replies_by_token_are_joined_to_their_requests(timeline):
    begins, ends = by_id(timeline, "b"), by_id(timeline, "e")
    starts, finishes = by_id(timeline, "s"), by_id(timeline, "f")
    # An asynchronous registration and SAP map of the library, its two
    # direct queries, the password record's query of mts_send.
    assert sum(len(v) for v in begins.values()) == 5
    for group in (ends, starts, finishes):
        assert {i: len(v) for i, v in group.items()} == {i: len(v) for i, v in begins.items()}, \
            "every request of trace_calls got its reply"
    recv_slices = [e for e in events_of(timeline, "X") if e["name"].endswith("mts_recv")]
    for i in begins:
        for b, e, s_, f in zip(begins[i], ends[i], starts[i], finishes[i]):
            assert b["name"] == e["name"] and b["cat"] == e["cat"] == "reply"
            assert b["ts"] == s_["ts"] <= f["ts"] <= e["ts"]
            # The arrow's head lies in the mts_recv slice that took the reply.
            assert any(r["tid"] == f["tid"] and r["ts"] <= f["ts"] <= r["ts"] + r["dur"] for r in recv_slices)
    names = {b["name"] for v in begins.values() for b in v}
    assert {"snmp_register_feature_async: cmi_send_request", "snmp_register_proto_sap_map_async: cmi_send_request",
            "snmp_get_counter_cache_params: mts_send", "snmp_get_mgmt_conf_last_change_time: mts_send",
            "mts_send"} <= names
    assert timeline["metadata"]["unanswered_count"] == 0 and timeline["metadata"]["unanswered"] == []


def test_a_request_never_answered_stays_open_and_is_listed(programs, runner):
    code, out, err, data = runner.trace([programs.calls, "--unanswered"], "trace-events", "open.json")
    assert code == 0 and err == b""
    doc = read_timeline(data)
    begins = events_of(doc, "b")
    assert len(begins) == 1 and not events_of(doc, "e")
    meta = doc["metadata"]
    assert meta["unanswered_count"] == 1
    assert [(u["name"], u["id"]) for u in meta["unanswered"]] == \
        [("snmp_register_feature_async: cmi_send_request", begins[0]["id"])]


def test_a_program_that_ends_abruptly_leaves_a_loadable_file(programs, runner):
    """_exit runs no exit handler: the file has every event and the plain
    closing, without the metadata."""
    code, out, err, data = runner.trace([programs.calls, "--abrupt"], "trace-events", "abrupt.json")
    assert code == 0
    doc = read_timeline(data)
    assert "metadata" not in doc
    assert [e["name"] for e in events_of(doc, "X")][:2] == ["snmp_register_feature: cmi_req_resp",
                                                             "sysmgr_heartbeat"]
    assert len(events_of(doc, "b")) == 1 and not events_of(doc, "e")


def test_threads_each_on_a_track_of_their_own(programs, runner):
    n = 4
    code, out, err, data = runner.trace([programs.calls, "--threads", str(n)], "trace-events", "threads.json")
    assert code == 0
    doc = read_timeline(data)
    assert slices_nest(doc["traceEvents"])
    per_thread = {}
    for e in events_of(doc, "X"):
        if e["name"].endswith("cmi_req_resp"):
            per_thread[e["tid"]] = per_thread.get(e["tid"], 0) + 1
    assert len(per_thread) == n and all(c == 4 * 25 for c in per_thread.values()), per_thread
    named = {e["tid"] for e in events_of(doc, "M") if e["name"] == "thread_name"}
    assert set(per_thread) <= named


def test_children_write_one_document_each(programs, runner):
    path = os.path.join(runner.tmp, "tree.json")
    code, out, err = runner.run([programs.calls, "--fork"], {"SNMPD_TRACE": path, "SNMPD_TRACE_FORMAT": "trace-events",
                                                             "SNMPD_TRACE_CHILDREN": "1"})
    assert code == 0 and err == b""
    parent = read_timeline(open(path, "rb").read())
    children = glob.glob(path + ".*")
    assert len(children) == 1
    child = read_timeline(open(children[0], "rb").read())
    pid = int(children[0].rsplit(".", 1)[1])
    assert {e["pid"] for e in child["traceEvents"]} == {pid}
    assert pid not in {e["pid"] for e in parent["traceEvents"]}
    registered = [json.dumps(e) for e in events_of(child, "X") if "child-feature" in json.dumps(e)]
    assert len(registered) == 1


def test_programs_a_shell_starts_write_one_document_each(programs, runner):
    if runner.emulator:
        pytest.skip("a shell is a host program")
    path = os.path.join(runner.tmp, "shell.json")
    script = f'"{programs.calls}" --unanswered >/dev/null && "{programs.calls}" --unanswered >/dev/null; true'
    code, out, err = runner.run(["sh", "-c", script], {"SNMPD_TRACE": path, "SNMPD_TRACE_FORMAT": "trace-events",
                                                       "SNMPD_TRACE_CHILDREN": "1"})
    assert code == 0 and err == b""
    # The shell is the first process: its document names it and holds no call.
    assert not events_of(read_timeline(open(path, "rb").read()), "X")
    children = sorted(glob.glob(path + ".*"))
    assert len(children) == 2
    for child in children:
        doc = read_timeline(open(child, "rb").read())
        assert {e["pid"] for e in doc["traceEvents"]} == {int(child.rsplit(".", 1)[1])}
        assert doc["metadata"]["unanswered_count"] == 1
