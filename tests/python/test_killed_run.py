"""A test run killed while its test holds a daemon leaves no daemon and no
socket folder, however it was killed."""
import os
import signal
import subprocess
import sys
import time

import pytest

from processes import alive

HOLDING = '''
import os, time

def test_holds_a_daemon(snmpd_daemon):
    with open("held.tmp", "w") as f:
        f.write("%d %s\\n" % (snmpd_daemon.pid, os.path.dirname(snmpd_daemon.socket_path)))
    os.rename("held.tmp", "held")
    time.sleep(60)
'''



def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


@pytest.mark.parametrize("signum, group", [
    (signal.SIGTERM, False),
    (signal.SIGHUP, False),
    (signal.SIGKILL, False),
    (signal.SIGKILL, True),  # the whole process group, as a CI runner ends a job
    (signal.SIGINT, False),
], ids=["SIGTERM", "SIGHUP", "SIGKILL", "SIGKILL-group", "SIGINT"])
def test_a_killed_run_leaves_no_daemon_and_no_folder(tmp_path, signum, group):
    (tmp_path / "test_holding.py").write_text(HOLDING)
    run = subprocess.Popen([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                            "-p", "snmpd_sim.pytest_plugin", "test_holding.py"],
                           cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           start_new_session=True)
    daemon, folder = 0, ""
    try:
        assert wait_until(lambda: (tmp_path / "held").exists(), 60), "the inner test never started"
        pid_text, folder = (tmp_path / "held").read_text().split(maxsplit=1)
        daemon, folder = int(pid_text), folder.strip()
        assert alive(daemon) and os.path.isdir(folder)
        if group:
            os.killpg(run.pid, signum)
        else:
            os.kill(run.pid, signum)
        run.wait(timeout=60)
        assert wait_until(lambda: not alive(daemon), 15), f"daemon {daemon} outlived its run"
        assert wait_until(lambda: not os.path.exists(folder), 15), f"{folder} left behind"
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait(timeout=60)
        if daemon and alive(daemon):
            os.kill(daemon, signal.SIGKILL)
