"""snmpd_sim: snmpd-simd, the simulated SNMP daemon, for a feature's tests.

Start a daemon for a test, point feature processes at it, set its state and
faults, and ask what the features sent::

    from snmpd_sim import Daemon

    with Daemon(time_unit_ms=10) as d:
        d.expect("snmp_register_feature", name="my-feature")
        subprocess.run(["my_feature"], env={**os.environ, **d.env}, check=True)

Pure Python, standard library only. The pytest plugin
(``snmpd_sim.pytest_plugin``, found by pytest through the package's entry
point) gives the ``snmpd_daemon`` and ``snmpd_daemon_factory`` fixtures.
"""
from ._version import VERSION as __version__
from .calls import FUNCTIONS, OPCODES
from .control import Control
from .daemon import Daemon, find_simd
from .errors import (AnswerTooLong, DaemonError, NotRunning, ScenarioError, UntrustedDaemon,
                     status_name)
from .expect import Expectation, ExpectationError

__all__ = ["AnswerTooLong", "Control", "Daemon", "DaemonError", "Expectation", "ExpectationError",
           "FUNCTIONS", "NotRunning", "OPCODES", "ScenarioError", "UntrustedDaemon", "find_simd",
           "status_name", "__version__"]
