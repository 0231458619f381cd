"""A feature's process tests: the feature binary, unchanged, against a fresh
snmpd-simd per test (the snmpd_daemon fixture of snmpd_sim)."""
import os
import shutil
import subprocess

import pytest

# No pytest_plugins needed: the installed package's entry point gives pytest
# the plugin (snmpd_daemon, snmpd_daemon_factory, the markers).


@pytest.fixture
def run_feature(snmpd_daemon):
    """Runs the feature program with the given steps against this test's
    daemon; its completed process (stdout holds one line per call)."""
    program = os.environ.get("SNMPD_FEATURE") or shutil.which("socket_feature")
    if program is None:
        pytest.fail("set SNMPD_FEATURE to the feature program")

    def run(*steps, timeout=60):
        return subprocess.run([program, *steps], env={**os.environ, **snmpd_daemon.env},
                              capture_output=True, text=True, timeout=timeout)

    return run
