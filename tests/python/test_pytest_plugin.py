"""The snmpd_daemon fixture, run in a pytest of its own."""
import os
import subprocess
import sys
import textwrap

INNER = textwrap.dedent('''
    import os, subprocess, pytest

    def test_fresh(snmpd_daemon):
        assert snmpd_daemon.state()["features"] == []
        snmpd_daemon.knob("fail_next_requests", 3)
        with open("pids", "a") as f:
            f.write("%d\\n" % snmpd_daemon.pid)

    def test_fresh_again(snmpd_daemon):
        assert snmpd_daemon.state()["knobs"]["fail_next_requests"] == 0
        with open("pids", "a") as f:
            f.write("%d\\n" % snmpd_daemon.pid)

    @pytest.mark.snmpd_daemon(time_unit_ms=7)
    def test_settings_by_marker(snmpd_daemon):
        assert snmpd_daemon.env["MTS_SOCKET_TIME_UNIT_MS"] == "7"

    def test_fails(snmpd_daemon):
        with open("pids", "a") as f:
            f.write("%d\\n" % snmpd_daemon.pid)
        subprocess.run([os.environ["SNMPD_FEATURE"], "register", "seen-in-report"],
                       env={**os.environ, **snmpd_daemon.env}, timeout=60)
        assert False, "on purpose"
''')


def run_inner(tmp_path):
    (tmp_path / "test_inner.py").write_text(INNER)
    return subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           "-p", "snmpd_sim.pytest_plugin", "-W", "error::pytest.PytestUnknownMarkWarning",
                           "test_inner.py"], cwd=tmp_path, capture_output=True, text=True,
                          timeout=120, env=os.environ)


def test_each_test_gets_a_fresh_daemon_ended_after_it_even_on_failure(tmp_path):
    result = run_inner(tmp_path)
    assert "1 failed, 3 passed in" in result.stdout, result.stdout + result.stderr
    pids = [int(p) for p in (tmp_path / "pids").read_text().split()]
    assert len(set(pids)) == len(pids) == 3
    for pid in pids:
        try:
            os.kill(pid, 0)
            alive = True
        except ProcessLookupError:
            alive = False
        assert not alive, f"daemon {pid} outlived its test"


def test_a_failed_test_shows_the_daemon_log_and_history(tmp_path):
    result = run_inner(tmp_path)
    out = result.stdout
    assert "snmpd-simd call history" in out
    assert '"feature": "seen-in-report"' in out  # the request the failed test made
    assert "--- snmpd-simd log ---" in out and "snmpd-simd: listening on" in out
