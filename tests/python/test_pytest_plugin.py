"""The plugin's fixtures, markers, expectations and reports, each in a
pytest run of its own (pytester, in a subprocess: the daemons are real
processes)."""
import json

from processes import alive

PLUGIN = ("-p", "snmpd_sim.pytest_plugin", "-p", "no:cacheprovider",
          "-W", "error::pytest.PytestUnknownMarkWarning")



def run(pytester, source, *args):
    pytester.makepyfile(test_inner=source)
    return pytester.runpytest_subprocess(*PLUGIN, *args, timeout=120)


def pids(pytester):
    path = pytester.path / "pids"
    return [int(p) for p in path.read_text().split()] if path.exists() else []


FRESH = '''
import os, subprocess, pytest

def note(d):
    with open("pids", "a") as f:
        f.write("%d\\n" % d.pid)

def test_fresh(snmpd_daemon):
    assert snmpd_daemon.state()["features"] == []
    snmpd_daemon.knob("fail_next_requests", 3)
    note(snmpd_daemon)

def test_fresh_again(snmpd_daemon):
    assert snmpd_daemon.state()["knobs"]["fail_next_requests"] == 0
    note(snmpd_daemon)

@pytest.mark.snmpd_daemon(time_unit_ms=7)
def test_settings_by_marker(snmpd_daemon):
    assert snmpd_daemon.env["MTS_SOCKET_TIME_UNIT_MS"] == "7"

def test_two_daemons(snmpd_daemon_factory):
    a, b = snmpd_daemon_factory(), snmpd_daemon_factory(scenario={"features": ["b"]})
    assert a.socket_path != b.socket_path and b.state()["features"] == ["b"]
    note(a), note(b)

def test_the_daemon_is_in_the_items_stash(request, snmpd_daemon):
    from snmpd_sim.pytest_plugin import daemons_key
    assert request.node.stash[daemons_key] == [snmpd_daemon]
    assert not hasattr(request.node, "_snmpd_daemon")

def test_fails(snmpd_daemon):
    note(snmpd_daemon)
    subprocess.run([os.environ["SNMPD_FEATURE"], "register", "seen-in-report"],
                   env={**os.environ, **snmpd_daemon.env}, timeout=60)
    assert False, "on purpose"
'''


def test_each_test_gets_fresh_daemons_ended_after_it_even_on_failure(pytester):
    result = run(pytester, FRESH)
    result.assert_outcomes(passed=5, failed=1)
    started = pids(pytester)
    assert len(set(started)) == len(started) == 5
    assert not [p for p in started if alive(p)], "a daemon outlived its test"


def test_a_failed_test_shows_the_history_in_its_documented_key_order_and_the_log(pytester):
    result = run(pytester, FRESH, "-k", "fails")
    out = result.stdout.str()
    assert "snmpd-simd call history" in out
    line = next(text for text in out.splitlines() if text.startswith('{') and '"seen-in-report"' in text)
    keys = list(json.loads(line))
    assert keys[:6] == ["seq", "time_us", "pid", "function", "transport", "opcode"]
    assert keys[-3:] == ["outcome", "status", "status_name"]
    assert "--- snmpd-simd log ---" in out and "snmpd-simd: listening on" in out
    # Beside it, the daemon's timeline as a file, its path printed.
    section = out[out.index("snmpd-simd timeline"):]
    path = section.split("\n", 1)[1].split(" (open it in", 1)[0].strip()
    with open(path, encoding="utf-8") as f:
        timeline = json.load(f)
    slices = [e for e in timeline["traceEvents"] if e.get("ph") == "X"]
    assert any(e["name"] == "snmp_register_feature" and e["args"].get("feature") == "seen-in-report"
               for e in slices), slices


EXPECTING = '''
import os, subprocess, pytest

def register(d, *names):
    for name in names:
        subprocess.run([os.environ["SNMPD_FEATURE"], "register", name],
                       env={**os.environ, **d.env}, timeout=60)

def test_met(snmpd_daemon):
    snmpd_daemon.expect("snmp_register_feature", name="linkmon", times=1)
    register(snmpd_daemon, "linkmon")

def test_missed(snmpd_daemon):
    snmpd_daemon.expect("snmp_register_feature", name="linkmon")
    register(snmpd_daemon, "linkmn")

def test_missed_on_the_second_daemon(snmpd_daemon_factory):
    a, b = snmpd_daemon_factory(), snmpd_daemon_factory()
    b.expect("snmpd_conf_lock")
    register(a, "x")

def test_failed_first(snmpd_daemon):
    snmpd_daemon.expect("snmpd_conf_lock")
    assert False, "its own failure"
'''


def test_expectations_fail_a_test_that_passed_with_the_closest_call(pytester):
    result = run(pytester, EXPECTING)
    result.assert_outcomes(passed=1, failed=3)
    out = result.stdout.str()
    assert "snmp_register_feature: name expected 'linkmon', got 'linkmn' (call 1)" in out
    assert "snmpd_conf_lock: at least 1 expected, got 0 calls among 0 served" in out
    assert "snmpd-simd call history (2 of 2)" in out  # each daemon's history in the report
    # A test that failed on its own says so, not what it did not reach.
    failed_first = out[out.index("test_failed_first"):]
    assert "its own failure" in failed_first
    assert "snmpd_conf_lock: at least 1 expected" not in failed_first.split("snmpd-simd call history")[0]


def test_the_markers_are_documented(pytester):
    result = pytester.runpytest_subprocess(*PLUGIN, "--markers")
    out = result.stdout.str()
    assert "@pytest.mark.snmpd_scenario(scenario):" in out
    assert "@pytest.mark.snmpd_daemon(**settings):" in out


def test_a_relative_scenario_is_the_test_files(pytester):
    sub = pytester.mkdir("sub")
    (sub / "held.json").write_text('{"lock_owner": [1, 2]}')
    (sub / "test_scenario.py").write_text(
        "import pytest\n"
        "@pytest.mark.snmpd_scenario('held.json')\n"
        "def test_held(snmpd_daemon):\n"
        "    assert snmpd_daemon.state()['lock_owner'] == [1, 2]\n"
        "@pytest.mark.parametrize('snmpd_daemon', [{'features': ['p']}], indirect=True)\n"
        "def test_param(snmpd_daemon):\n"
        "    assert snmpd_daemon.state()['features'] == ['p']\n")
    result = pytester.runpytest_subprocess(*PLUGIN, "sub", timeout=120)
    result.assert_outcomes(passed=2)
