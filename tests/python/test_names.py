"""The names a test gives the package: functions and opcodes refused at once
when no request carries them (both tables are written from the C++ ones by
the build)."""
import pytest

from snmpd_sim import Control, Daemon


@pytest.mark.parametrize("call, complaint", [
    ("snmp_register_featur", "unknown function 'snmp_register_featur'; did you mean 'snmp_register_feature'?"),
    ("snmp_regsiter_feature", "did you mean 'snmp_register_feature'?"),
    ("nothing_like_it", "unknown function 'nothing_like_it'$"),
    ("", "unknown function ''"),
    (4853, "unknown opcode 4853; the closest known one is 4852"),
    ("0x12F5", "unknown opcode 4853; the closest known one is 4852"),
    ("1", "unknown opcode 1; the closest known one is 1811"),
])
def test_wait_for_refuses_an_unknown_call_before_it_asks_the_daemon(call, complaint):
    # No daemon on the path: a refusal that came from asking would be NotRunning.
    with pytest.raises(ValueError, match=complaint):
        Control("/nonexistent/sock").wait_for(call, timeout=30)


@pytest.mark.parametrize("call", ["snmp_register_feature", 4852, "0x12F4", "1830", "sysmgr_heartbeat"])
def test_wait_for_takes_each_known_form(call):
    with Daemon() as d:
        with pytest.raises(TimeoutError):
            d.wait_for(call, timeout=0)
