"""snmpd_sim.Daemon and its commands, against the real daemon."""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import pytest

from snmpd_sim import (AnswerTooLong, Daemon, DaemonError, NotRunning, ScenarioError, UntrustedDaemon,
                       status_name, wire)
from snmpd_sim.control import Control


def run_feature(feature, daemon, *steps, timeout=30):
    return subprocess.run([feature, *steps], env={**os.environ, **daemon.env},
                          capture_output=True, text=True, timeout=timeout)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def test_started_daemon_is_ended_by_its_pid_and_leaves_nothing():
    with Daemon(time_unit_ms=10) as d:
        pid, directory = d.pid, os.path.dirname(d.socket_path)
        assert alive(pid)
        assert d.env == {"SNMPD_SIM_SOCKET": d.socket_path, "MTS_SOCKET_TIME_UNIT_MS": "10"}
        assert stat_mode(directory) == 0o700
    assert not os.path.exists(directory)
    # Reaped, not just signalled: no zombie left under this pid.
    assert not alive(pid)


def stat_mode(path):
    return os.stat(path).st_mode & 0o777


def test_a_daemon_that_cannot_start_is_reported_with_its_words(tmp_path):
    with pytest.raises(NotRunning, match="exited with status 2"):
        Daemon(args=["--no-such-option"])
    with pytest.raises(FileNotFoundError):
        Daemon(simd=tmp_path / "missing")


def test_settings_reach_the_state_and_reset_clears_them(feature):
    with Daemon(time_unit_ms=10) as d:
        assert run_feature(feature, d, "register", "f1").returncode == 0
        d.set_trap("linkDown", "ifIndex", 2)
        d.set_counter_cache(1, 2, 3, 4)
        d.set_change_time(b"\x01\xab")
        d.knob("fail_next_requests", 2)
        state = d.state()
        assert state["features"] == ["f1"]
        assert state["counter_cache"] == [1, 2, 3, 4]
        assert state["change_time"].lower() == "01ab"
        assert state["knobs"]["fail_next_requests"] == 2
        d.reset()
        state = d.state()
        assert state["features"] == [] and state["knobs"]["fail_next_requests"] == 0


@pytest.mark.parametrize("words", [
    ("knob", "bogus", "1"),
    ("knob", "stall", "2"),
    ("set", "trap", "g", "n", "-1"),
    ("faults", "4852:bogus"),
    ("no-such-command",),
])
def test_a_refused_command_raises_with_the_daemon_status_and_reason(words):
    with Daemon() as d:
        with pytest.raises(DaemonError) as refused:
            d.command(*words)
        assert refused.value.status == 1 and refused.value.name == "refused"
        assert refused.value.reason  # the daemon's own words


def test_attach_speaks_to_a_running_daemon_and_never_ends_it():
    with Daemon() as owner:
        attached = Daemon.attach(owner.socket_path)
        attached.knob("stall", 1)
        assert owner.state()["knobs"]["stall"] in (1, True)
        attached.stop()
        assert alive(owner.pid)


def test_no_daemon_is_not_running(tmp_path):
    with pytest.raises(NotRunning, match="no daemon"):
        Control(str(tmp_path / "sock"), timeout=0.5).state()


class FakeDaemon:
    """A listening socket that answers every control message with junk."""

    def __init__(self, path, answer):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.listener.bind(path)
        self.listener.listen(4)
        self.answer = answer
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        self.listener.settimeout(0.1)
        while not self.stopping:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            with conn:
                conn.settimeout(0.05)
                try:
                    conn.recv(wire.MAX_MESSAGE)
                    while not self.stopping:
                        conn.send(self.answer)
                        time.sleep(0.01)
                except OSError:
                    pass

    def close(self):
        self.stopping = True
        self.thread.join(timeout=5)
        self.listener.close()


@pytest.mark.parametrize("junk", [b"x" * 7, wire.encode_control(999, ["not", "yours"])],
                         ids=["short", "other-token"])
def test_datagrams_that_are_not_the_answer_do_not_extend_the_wait(tmp_path, junk):
    fake = FakeDaemon(str(tmp_path / "sock"), junk)
    try:
        started = time.monotonic()
        with pytest.raises(NotRunning, match="no answer"):
            Control(str(tmp_path / "sock"), timeout=0.5).state()
        # One deadline for the whole command: a bound, not a timing claim.
        assert time.monotonic() - started < 30
    finally:
        fake.close()


@pytest.mark.skipif(os.getuid() != 0, reason="needs root to run a daemon as another uid")
def test_a_daemon_of_another_user_gets_nothing():
    # Not under tmp_path: the other user must be able to reach its folder.
    folder = tempfile.mkdtemp(prefix="snmpd-sim-impostor-")
    os.chmod(folder, 0o777)
    path = os.path.join(folder, "sock")
    ready_r, ready_w = os.pipe()
    pid = os.fork()
    if pid == 0:  # the impostor: another uid, listening, recording what it gets
        try:
            os.close(ready_r)
            os.setgid(65534)
            os.setuid(65534)
            s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            s.bind(path)
            s.listen(1)
            os.write(ready_w, b"1")
            s.settimeout(10)
            conn, _ = s.accept()
            conn.settimeout(2)
            got = conn.recv(wire.MAX_MESSAGE)
            os._exit(3 if got else 0)
        except socket.timeout:
            os._exit(0)
        except BaseException:
            os._exit(4)
    try:
        os.close(ready_w)
        assert os.read(ready_r, 1) == b"1"
        with pytest.raises(UntrustedDaemon) as refused:
            Control(path, timeout=2).faults("4852:lost")
        assert refused.value.uid == 65534
        _, status = os.waitpid(pid, 0)
        assert os.WEXITSTATUS(status) == 0, "the impostor received the command"
        pid = 0
    finally:
        if pid:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        shutil.rmtree(folder, ignore_errors=True)


@pytest.mark.parametrize("status, name", [
    (0, "SNMP_STATUS_SUCCESS"),
    (0x40490009, "SNMP_STATUS_NOT_DELIVERED"),
    (-1, "SNMP_STATUS_FAILED"),
    (0x5D000003, "MTS_SIM_BUSY"),
    (0x5E000003, "MTS_SIM_WIRE_VERSION"),
    (0x12345678, "0x12345678"),
])
def test_statuses_are_named_as_the_c_headers_name_them(status, name):
    assert status_name(status) == name
    assert DaemonError(status, "why").name == name


SCENARIOS = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "scenarios")


def test_a_scenario_at_start_by_file_and_by_dict_and_loaded_later(monkeypatch):
    monkeypatch.chdir(SCENARIOS)  # a relative path is the caller's, not the daemon's
    with Daemon(scenario="lock-held.json") as d:
        assert d.state()["lock_owner"] == [4242, 1]
        d.load({"features": ["a", "b"]})
        state = d.state()
        assert state["features"] == ["a", "b"] and state["lock_owner"] is None
    with Daemon(scenario={"features": ["from-dict"]}) as d:
        assert d.state()["features"] == ["from-dict"]


def test_what_state_prints_loads_back_to_the_same_state(feature):
    with Daemon(scenario=os.path.join(SCENARIOS, "configured-box.json")) as d:
        run_feature(feature, d, "register", "f1", "lock", "7", "8")
        before = d.state()
        d.reset()
        d.load(before)
        after = d.state()
    # The counters of served requests belong to the daemon's life, not to
    # the state a scenario holds.
    for counter in ("requests_handled", "requests_not_delivered", "heartbeats", "calls"):
        before.pop(counter, None), after.pop(counter, None)
    assert after == before


def test_a_bad_scenario_is_refused_whole_with_its_path(monkeypatch):
    with Daemon() as d:
        d.load({"features": ["kept"]})
        with pytest.raises(DaemonError) as refused:
            d.load({"features": ["new", "new"]})
        assert "$.features[1]" in refused.value.reason
        assert d.state()["features"] == ["kept"]
        with pytest.raises(ScenarioError) as refused:
            d.load({"knobs": {"stall": 7}})
        assert refused.value.path == "$.knobs.stall"
    # At start: the same exception, not NotRunning, and nothing left behind.
    made = []
    mkdtemp = tempfile.mkdtemp
    monkeypatch.setattr(tempfile, "mkdtemp", lambda **kw: made.append(mkdtemp(**kw)) or made[-1])
    with pytest.raises(ScenarioError) as refused:
        Daemon(scenario={"features": ["a", "a"]})
    assert not isinstance(refused.value, NotRunning)
    assert refused.value.path == "$.features[1]" and "listed twice" in refused.value.reason
    assert len(made) == 1 and not os.path.exists(made[0])


def test_the_call_history_holds_what_a_feature_sent(feature):
    with Daemon(time_unit_ms=10) as d:
        before = d.last_call()
        run_feature(feature, d, "register", "f1", "passwd", "bob", "secret-one", "secret-two")
        calls = d.calls(since=before)
        registration = d.wait_for("snmp_register_feature", feature="f1", since=before)
        assert registration in calls
        assert registration["record"]["name"] == "f1" and registration["outcome"] == "answered"
        assert registration["status"] == 0 and registration["pid"] > 0
        passwd = d.wait_for(1811, since=before)
        assert passwd["record"]["passwd1"] == "***" and "secret" not in json.dumps(calls)
        assert d.calls(since=registration["seq"])[0]["seq"] > registration["seq"]
        d.calls(clear=True)
        assert d.calls() == []


def test_wait_for_returns_when_the_call_arrives_and_times_out_when_none_does(feature):
    with Daemon(time_unit_ms=10) as d:
        with pytest.raises(TimeoutError, match="snmp_deregister_feature"):
            d.wait_for("snmp_deregister_feature", timeout=0.1)
        since = d.last_call()
        later = threading.Timer(0.2, run_feature, (feature, d, "register", "late"))
        later.start()
        try:
            call = d.wait_for("snmp_register_feature", feature="late", since=since, timeout=30)
        finally:
            later.join(timeout=60)
        assert call["feature"] == "late"


def test_monitor_yields_the_requests_served_from_now_on(feature):
    with Daemon(time_unit_ms=10) as d:
        run_feature(feature, d, "register", "before")
        seen = d.monitor(timeout=10)
        run_feature(feature, d, "register", "after")
        first = next(seen)
        assert first["function"] == "snmp_register_feature" and first["feature"] == "after"


BUSY = 0x5D000003  # MTS_SIM_BUSY


def test_answers_by_count_then_as_before_and_only_for_that_function(feature):
    with Daemon(time_unit_ms=10) as d:
        d.faults("1830:status=0x5D000001")  # a rule in force stays, and keeps its place
        d.answer("snmp_register_feature", BUSY, times=2)
        result = run_feature(feature, d, "register", "f1", "deregister", "f1", "register", "f1",
                             "register", "f1", "lock", "7", "8")
        lines = result.stdout.splitlines()
        assert [status_of(line) for line in lines] == [BUSY, 0x5D000002, BUSY, 0, 0x5D000001]
        assert d.state()["faults"] == "1830:status=0x5D000001"  # the spent answer is gone
        d.answer(4852, -7, times=None, nth=2)  # an opcode, every request from the 2nd on
        assert d.state()["faults"].endswith("; 4852#2:status=0xFFFFFFF9")


def test_an_answer_for_one_feature_leaves_the_others_alone(feature):
    with Daemon(time_unit_ms=10) as d:
        d.answer("snmp_register_feature", BUSY, times=1, feature="linkmon")
        result = run_feature(feature, d, "register", "other", "register", "linkmon", "register", "linkmon")
        assert [status_of(line) for line in result.stdout.splitlines()] == [0, BUSY, 0]


def test_an_answer_aimed_at_fields_fails_just_the_requests_that_carry_them(feature):
    with Daemon(time_unit_ms=10) as d:
        d.answer("snmp_register_proto_instance_sap_map", BUSY, sap_id=7, times=2)
        steps = ["map", "f", "eth0", "7", "map", "f", "eth1", "8", "map", "g", "eth2", "7",
                 "map", "f", "eth3", "7"]
        assert run_feature(feature, d, *steps).returncode == 0
        # A map returns 0 once delivered, whatever the daemon answered: its
        # answers are in the history, and what it holds in the state.
        maps = [c for c in d.calls() if c["function"] == "snmp_register_proto_instance_sap_map"]
        assert [(c["record"]["tag"], c["status"]) for c in maps] == [
            ("eth0", BUSY), ("eth1", 0), ("eth2", BUSY), ("eth3", 0)]
        assert [m["tag"] for m in d.state()["sap_maps"]] == ["eth1", "eth3"]
        assert d.state()["faults"] == ""  # spent
        with pytest.raises(DaemonError, match="no field 'sap_ip' in a request; did you mean 'sap_id'"):
            d.answer("snmp_register_proto_instance_sap_map", BUSY, sap_ip=7)


@pytest.mark.parametrize("function, settings, complaint", [
    ("snmp_register_featur", {}, "did you mean 'snmp_register_feature'"),
    ("snmp_register_feature", {"times": 0}, "times must be a number from 1"),
    ("snmp_register_feature", {"nth": 0}, "nth must be a number from 1"),
    ("snmp_register_feature", {"feature": "a:b"}, "feature must be a name"),
    ("snmp_register_feature", {"feature": " a"}, "feature must be a name"),
    ("snmp_register_feature", {"feature": ""}, "feature must be a name"),
    ("snmp_register_feature", {"name": "a,b"}, "name must be a text of 1 to 256 bytes"),
    ("snmp_register_feature", {"name": "a}"}, "without blanks at its ends or any of ; : # "),
    ("snmp_register_feature", {"name": "a\0"}, "not 'a\\\\x00'"),
    ("snmp_register_feature", {"name": "a "}, "name must be a text"),
    ("snmp_register_feature", {"name": ""}, "name must be a text"),
    ("snmp_register_feature", {"name": "x" * 257}, "name must be a text of 1 to 256 bytes"),
    ("snmp_register_proto_instance_sap_map", {"sap_id": -1}, "sap_id must be a 32-bit number from 0, not -1"),
    ("snmp_register_proto_instance_sap_map", {"sap_id": 1 << 32}, "sap_id must be a 32-bit number"),
    ("snmp_register_proto_instance_sap_map", {f"f{i}": 1 for i in range(9)}, "at most 8 fields"),
])
def test_an_answer_the_daemon_could_not_give_is_refused_here(function, settings, complaint):
    with pytest.raises(ValueError, match=complaint):
        Control("/nonexistent/sock").answer(function, BUSY, **settings)


@pytest.mark.parametrize("value", [[7], {"a": 7}, None, 7.0, True])
def test_an_answer_takes_a_number_or_a_text_for_a_field(value):
    with pytest.raises(TypeError, match="sap_id: a field's value is a number or a text"):
        Control("/nonexistent/sock").answer("snmp_register_proto_instance_sap_map", BUSY, sap_id=value)


def status_of(line):
    return int(line.split(" 0x")[1].split()[0], 16)


def test_clear_calls_empties_the_history_and_keeps_the_state(feature):
    with Daemon(time_unit_ms=10) as d:
        run_feature(feature, d, "register", "f1")
        d.knob("fail_next_requests", 1)
        d.clear_calls()
        assert d.calls() == []
        state = d.state()
        assert state["features"] == ["f1"] and state["knobs"]["fail_next_requests"] == 1
        run_feature(feature, d, "register", "f2")
        assert [c["outcome"] for c in d.calls() if c["function"] == "snmp_register_feature"] == [
            "not_delivered", "answered"]


class PieceDaemon:
    """Answers the first control message with `pieces` datagrams of its
    token, each flagged FLAG_MORE but the last when `ends`."""

    def __init__(self, path, pieces, size, ends):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.listener.bind(path)
        self.listener.listen(1)
        self.sent = 0
        self.thread = threading.Thread(target=self.serve, args=(pieces, size, ends), daemon=True)
        self.thread.start()

    def serve(self, pieces, size, ends):
        self.listener.settimeout(10)
        try:
            conn, _ = self.listener.accept()
        except socket.timeout:
            return
        with conn:
            conn.settimeout(10)
            request = wire.parse(conn.recv(wire.MAX_MESSAGE))
            body = b"x" * size
            try:
                for n in range(pieces):
                    more = not (ends and n == pieces - 1)
                    header = wire._HEADER.pack(wire.MAGIC, wire.VERSION, wire.KIND_CONTROL_REPLY, 0, 0,
                                               request.token, 0, len(body),
                                               wire.FLAG_PAYLOAD | (wire.FLAG_MORE if more else 0),
                                               b"", b"")
                    conn.send(header + body)
                    self.sent += 1
            except OSError:
                pass  # the client gave up, as it should

    def close(self):
        self.thread.join(timeout=30)
        self.listener.close()


@pytest.mark.parametrize("pieces, ends, refused", [
    (16, True, False),   # 16 pieces of 60000 bytes: 960,000, within the bound
    (17, True, True),    # 1,020,000: past it, refused though it would end
    (10**6, False, True),  # endless: refused at the bound, not followed
], ids=["within", "past", "endless"])
def test_an_answer_in_pieces_is_gathered_up_to_its_bound(tmp_path, monkeypatch, pieces, ends, refused):
    monkeypatch.setattr(wire, "MAX_ANSWER_BYTES", 1_000_000)  # the daemon's own bound is 80 MiB
    fake = PieceDaemon(str(tmp_path / "sock"), pieces, 60000, ends)
    try:
        control = Control(str(tmp_path / "sock"), timeout=20)
        if refused:
            with pytest.raises(AnswerTooLong, match="past 1000000 bytes"):
                control.command("state")
        else:
            assert len(control.command("state")) == 16 * 60000
    finally:
        fake.close()
    assert fake.sent < 100, "the client stopped reading at its bound"


def test_the_real_bound_is_above_the_largest_true_answer():
    # A full history (16384 lines of at most 4096 bytes) and a state.
    assert wire.MAX_ANSWER_BYTES >= 16384 * 4096 + (8 << 20)


FAKE_SIMD = """#!/bin/sh
# Says it listens on the socket it was given, and does not.
echo "snmpd-simd: listening on $2"
exec sleep 30
"""

IMPOSTOR_SIMD = """#!/usr/bin/python3
# Another process listens on the socket; this one only says it does.
import os, signal, subprocess, sys, time
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
path = sys.argv[2]
other = subprocess.Popen([sys.executable, "-c",
    "import socket, sys, time; s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET); "
    "s.bind(sys.argv[1]); s.listen(8); time.sleep(30)", path])
try:
    while not os.path.exists(path):
        time.sleep(0.01)
    print("snmpd-simd: listening on " + path, flush=True)
    time.sleep(30)
finally:
    other.kill()
    other.wait()
"""


@pytest.mark.parametrize("program", [FAKE_SIMD, IMPOSTOR_SIMD], ids=["line-only", "other-listener"])
def test_readiness_is_the_started_process_listening_not_a_line_or_a_socket(tmp_path, monkeypatch,
                                                                          program):
    import snmpd_sim.daemon as daemon_module
    monkeypatch.setattr(daemon_module, "START_WAIT_S", 1.0)
    simd = tmp_path / "snmpd-simd"
    simd.write_text(program)
    simd.chmod(0o755)
    with pytest.raises(NotRunning, match="did not listen within"):
        Daemon(simd=simd)


def test_the_history_as_a_timeline(feature):
    with Daemon(time_unit_ms=10) as d:
        run_feature(feature, d, "register", "f1")
        timeline = d.calls(format="trace-events")
        slices = [e for e in timeline["traceEvents"] if e.get("ph") == "X"]
        assert [e["name"] for e in slices if e["cat"] == "request"] == ["snmp_register_feature"]
        assert slices[0]["pid"] == d.calls()[0]["pid"]
        with pytest.raises(ValueError, match="format must be one of json, trace-events"):
            d.calls(format="text")


def test_a_request_without_an_answer_has_no_status(feature):
    with Daemon(time_unit_ms=10) as d:
        d.faults("4852#1:lost")
        run_feature(feature, d, "register", "f1")
        first = [c for c in d.calls() if c["function"] == "snmp_register_feature"][0]
        assert first["outcome"] == "lost"
        assert first["status"] is None and first["status_name"] is None
