"""Expectations on the call history: the shared table of what a miss says,
and expectations checked against a daemon when the block ends."""
import json
import os

import pytest

from snmpd_sim import Daemon, ExpectationError
from snmpd_sim.expect import Expectation, verify

from test_daemon import run_feature

CASES = os.path.join(os.path.dirname(__file__), "..", "fixtures", "expectations", "cases.json")
with open(CASES, encoding="utf-8") as f:
    TABLE = json.load(f)


@pytest.mark.parametrize("case", TABLE["cases"], ids=[c["label"] for c in TABLE["cases"]])
def test_a_miss_names_the_closest_call_and_each_field_that_differed(case):
    expectations = [Expectation(e["function"], e.get("fields", {}), e.get("times"),
                                e.get("at_least"), e.get("at_most")) for e in case["expect"]]
    if not case["misses"]:
        verify(expectations, TABLE["calls"], case.get("no_other_calls", False))
        return
    with pytest.raises(ExpectationError) as missed:
        verify(expectations, TABLE["calls"], case.get("no_other_calls", False))
    assert missed.value.misses == case["misses"]
    assert str(missed.value) == "\n".join(case["misses"])


@pytest.mark.parametrize("function, settings, complaint", [
    ("snmp_register_featur", {}, "did you mean 'snmp_register_feature'"),
    ("snmp_register_feature", {"times": 1, "at_least": 1}, "not both"),
    ("snmp_register_feature", {"at_least": 3, "at_most": 2}, "above at_most"),
    ("snmp_register_feature", {"times": -1}, "from 0"),
    ("snmp_register_feature", {"times": True}, "from 0"),
])
def test_an_expectation_that_cannot_be_met_is_refused_when_stated(function, settings, complaint):
    d = Daemon.attach("/nonexistent/sock")
    with pytest.raises(ValueError, match=complaint):
        d.expect(function, **settings)
    assert d.expectations == []


def test_expectations_are_checked_at_the_end_of_the_block_against_what_was_served(feature):
    with Daemon(time_unit_ms=10) as d:
        d.expect("snmp_register_feature", name="f1", times=1)
        d.expect("snmpd_conf_lock", at_most=0)
        assert run_feature(feature, d, "register", "f1").returncode == 0
    with pytest.raises(ExpectationError) as missed:
        with Daemon(time_unit_ms=10) as d:
            d.expect("snmp_register_feature", name="linkmon")
            run_feature(feature, d, "register", "linkmn")
    assert str(missed.value) == "snmp_register_feature: name expected 'linkmon', got 'linkmn' (call 1)"
    assert d.process.returncode is not None, "checked, then ended all the same"


def test_no_other_calls_and_a_block_that_failed_on_its_own(feature):
    with Daemon(time_unit_ms=10) as d:
        d.expect("snmp_register_feature")
        run_feature(feature, d, "register", "f1", "lock", "7", "8")  # a heart-beat between
        with pytest.raises(ExpectationError, match=r"^snmpd_conf_lock: not expected \(call 3\)$"):
            d.verify(no_other_calls=True)
        d.verify()
    # An error of the block's own is what it raises: the expectations wait.
    with pytest.raises(KeyError):
        with Daemon() as d:
            d.expect("snmp_register_feature")
            raise KeyError("the test's own")
