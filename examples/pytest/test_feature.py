"""socket_feature as a feature team would test it: as a process, through
what it prints and what the daemon saw."""
import re

import pytest

# A daemon unit of 10 ms: the feature's time-outs (20 units for a
# registration) take 200 ms instead of 20 s.
pytestmark = pytest.mark.snmpd_daemon(time_unit_ms=10)


def status_of(line):
    """The status word a feature line shows ("... 0x5d000003 MTS_SIM_BUSY")."""
    found = re.search(r" (0x[0-9a-f]{8})\b", line)
    assert found, line
    return int(found.group(1), 16)


def test_registration_reaches_the_daemon(snmpd_daemon, run_feature):
    result = run_feature("register", "my-feature")
    assert result.returncode == 0
    assert status_of(result.stdout) == 0
    # What the feature sent, as the daemon's call history holds it.
    call = snmpd_daemon.wait_for("snmp_register_feature", feature="my-feature")
    assert call["record"] == {"type": "snmp_feature_req", "name": "my-feature", "force": 0}
    assert call["outcome"] == "answered" and call["status_name"] == "SNMP_STATUS_SUCCESS"
    assert snmpd_daemon.state()["features"] == ["my-feature"]


def test_a_fault_rule_shows_in_the_features_line(snmpd_daemon, run_feature):
    # The daemon answers the first registration with "busy".
    snmpd_daemon.faults("4852#1:status=0x5D000003")
    result = run_feature("register", "my-feature", "register", "my-feature")
    first, second = result.stdout.splitlines()
    assert status_of(first) == 0x5D000003 and "MTS_SIM_BUSY" in first
    assert status_of(second) == 0


def test_busy_twice_then_served(snmpd_daemon, run_feature):
    # Answers by count: the first two registrations are busy, then the
    # daemon answers as before; a deregistration is another function.
    snmpd_daemon.answer("snmp_register_feature", 0x5D000003, times=2)
    snmpd_daemon.expect("snmp_register_feature", name="my-feature", times=3)
    snmpd_daemon.expect("snmp_deregister_feature", name="my-feature", times=1)
    result = run_feature("register", "my-feature", "register", "my-feature",
                         "register", "my-feature", "deregister", "my-feature")
    assert [status_of(line) for line in result.stdout.splitlines()] == [0x5D000003, 0x5D000003, 0, 0]
    # The expectations are checked when the test ends; verify() checks now,
    # and no_other_calls=True also refuses what nobody expected.
    snmpd_daemon.verify()


def test_a_stalled_daemon_runs_the_features_time_out(snmpd_daemon, run_feature):
    snmpd_daemon.knob("stall", 1)
    result = run_feature("register", "my-feature")
    assert status_of(result.stdout) == 0x40490002  # SNMP_STATUS_NO_RESPONSE
    snmpd_daemon.knob("stall", 0)
    # Held, never applied: a held request whose feature has gone is dropped.
    assert snmpd_daemon.state()["features"] == []


@pytest.mark.snmpd_scenario("lock-held.json")  # beside this file: another owner holds the lock
def test_a_lock_held_by_another_owner_is_busy(snmpd_daemon, run_feature):
    result = run_feature("lock", "7", "8")
    assert status_of(result.stdout) == 0x5D000003  # MTS_SIM_BUSY
    assert snmpd_daemon.state()["lock_owner"] == [4242, 1]
