"""The tracer's tests, run by ctest as ``python3 -m pytest tests/trace``
with the programs they drive named in the environment:

  SNMPD_TRACE_TEST_TRACER       libsnmpd_trace.so
  SNMPD_TRACE_TEST_CALLS        trace_calls (tests/trace/trace_calls.cpp)
  SNMPD_TRACE_TEST_FEATURE_LIFE examples' feature_life
  SNMPD_TRACE_TEST_SMALL_STACK  small_stack_test, SNMPD_TRACE_TEST_CONCURRENCY concurrency_test
  SNMPD_TRACE_TEST_WRAPPER      snmpd-trace (host builds)
  SNMPD_TRACE_TEST_EMULATOR     qemu's command line: the programs are target programs

Every process is started with a time limit and ended by its pid; the
temporary files of a test live in its own tmp_path."""
import os
import sys
from dataclasses import dataclass

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402  (the suite's one runner of programs)

TIME_LIMIT = 600


@dataclass
class Programs:
    tracer: str
    calls: str
    feature_life: str
    small_stack: str
    concurrency: str
    wrapper: str
    emulator: str


@pytest.fixture(scope="session")
def programs() -> Programs:
    def need(name: str) -> str:
        value = os.environ.get("SNMPD_TRACE_TEST_" + name, "")
        if not value:
            pytest.skip(f"SNMPD_TRACE_TEST_{name} is not set")
        return os.path.abspath(value)
    return Programs(need("TRACER"), need("CALLS"), need("FEATURE_LIFE"), need("SMALL_STACK"),
                    need("CONCURRENCY"), os.environ.get("SNMPD_TRACE_TEST_WRAPPER", ""),
                    os.environ.get("SNMPD_TRACE_TEST_EMULATOR", ""))


class Runner(harness.Runner):
    """Runs programs with the tracer preloaded (or not), in a folder."""

    def __init__(self, p: Programs, tmp: str):
        super().__init__(tmp, p.emulator or None, TIME_LIMIT)
        self.p = p

    def run(self, argv, env=None, traced=True, prefix=(), limit=TIME_LIMIT, target=True):
        """(code, stdout, stderr) of argv with `env` (None: no tracer at all)."""
        extra = {}
        if env is not None:
            extra = dict(env)
            if traced:
                extra["LD_PRELOAD"] = self.p.tracer
        return super().run(argv, extra, prefix=prefix, time_limit=limit, target=target)

    def trace(self, argv, fmt, name, extra=None):
        """Runs argv traced into the file `name`: (code, stdout, stderr, the file's bytes)."""
        path = os.path.join(self.tmp, name)
        if os.path.exists(path):
            os.remove(path)
        code, out, err = self.run(argv, dict({"SNMPD_TRACE": path, "SNMPD_TRACE_FORMAT": fmt}, **(extra or {})))
        data = open(path, "rb").read() if os.path.exists(path) else b""
        return code, out, err, data


@pytest.fixture
def runner(programs, tmp_path) -> Runner:
    return Runner(programs, str(tmp_path))


@pytest.fixture(scope="module")
def module_runner(programs, tmp_path_factory) -> Runner:
    return Runner(programs, str(tmp_path_factory.mktemp("trace")))


@pytest.fixture(scope="module")
def plain(programs, module_runner):
    """Untraced reference runs: (code, stdout, stderr) by name."""
    calls, life = [programs.calls], [programs.feature_life]
    runs = {name: module_runner.run(argv) for name, argv in
            (("calls", calls), ("life", life), ("faults", life + ["--faults"]))}
    assert runs["calls"][0] == 0, "trace_calls runs untraced"
    return runs


@pytest.fixture(scope="module")
def traced_calls(programs, module_runner, plain):
    """trace_calls traced in every format: the trace's bytes by format."""
    outputs = {}
    for fmt in ("text", "json", "pcap", "trace-events"):
        code, out, err, data = module_runner.trace([programs.calls], fmt, "calls." + fmt)
        assert (code, out) == plain["calls"][:2], f"{fmt}: trace_calls' statuses and call log unchanged"
        assert err == b"", f"{fmt}: nothing on stderr ({err[:200]!r})"
        assert data, f"{fmt}: a trace was written"
        outputs[fmt] = data
    return outputs
