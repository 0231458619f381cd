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

from snmpd_sim import Daemon, DaemonError, NotRunning, UntrustedDaemon, status_name, wire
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


def test_a_bad_scenario_is_refused_whole_with_its_path():
    with Daemon() as d:
        d.load({"features": ["kept"]})
        with pytest.raises(DaemonError) as refused:
            d.load({"features": ["new", "new"]})
        assert "$.features[1]" in refused.value.reason
        assert d.state()["features"] == ["kept"]
    with pytest.raises(NotRunning, match=r"\$\.knobs"):
        Daemon(scenario={"knobs": {"stall": 7}})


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
