"""Fifty tests that each start a daemon, for parallel runs (pytest -n auto,
driven by xdist_runs.py): each notes what it used, so that the driver can
tell that nothing was shared and nothing was left."""
import json
import os
import subprocess
import uuid

import pytest


@pytest.mark.parametrize("n", range(50))
def test_a_daemon_of_its_own(snmpd_daemon, n):
    name = f"feature-{n}"
    result = subprocess.run([os.environ["SNMPD_FEATURE"], "register", name],
                            env={**os.environ, **snmpd_daemon.env}, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr
    assert snmpd_daemon.state()["features"] == [name]
    record = os.environ.get("SNMPD_XDIST_RECORD")
    if record:
        used = {"worker": os.environ.get("PYTEST_XDIST_WORKER", "-"), "pid": snmpd_daemon.pid,
                "socket": snmpd_daemon.socket_path,
                "folder": os.path.dirname(snmpd_daemon.socket_path)}
        with open(os.path.join(record, uuid.uuid4().hex), "x", encoding="utf-8") as f:
            json.dump(used, f)
