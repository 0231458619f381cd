"""snmpd_sim: snmpd-simd, the simulated SNMP daemon, for a feature's tests.

Start a daemon for a test, point feature processes at it, set its state and
faults, and ask what the features sent::

    from snmpd_sim import Daemon

    with Daemon(time_unit_ms=10) as d:
        subprocess.run(["my_feature"], env={**os.environ, **d.env}, check=True)
        call = d.wait_for("snmp_register_feature", feature="my-feature")

Pure Python, standard library only. The pytest plugin
(``snmpd_sim.pytest_plugin``) gives the ``snmpd_daemon`` fixture.
"""
from .control import Control
from .daemon import Daemon, find_simd
from .errors import DaemonError, NotRunning, UntrustedDaemon, status_name

__all__ = ["Control", "Daemon", "DaemonError", "NotRunning", "UntrustedDaemon", "find_simd",
           "status_name"]
