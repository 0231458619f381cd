"""snmpd-trace, the wrapper: each format's option, the command line's
conventions (--help, --version, usage errors with the Try line, an
unknown name with the closest one), the environment's format checked."""
import os

import pytest

from trace_files import json_lines, read_pcap, read_timeline


@pytest.fixture
def wrapper(programs, runner):
    if not programs.wrapper or runner.emulator:
        pytest.skip("the wrapper is a program of the build machine")
    return programs.wrapper


def run(runner, argv, env=None):
    return runner.run(argv, env or {}, traced=False, target=False)


def test_each_format_of_the_wrapper(programs, runner, wrapper, plain, traced_calls):
    out_json = os.path.join(runner.tmp, "wrapped.json")
    code, out, err = run(runner, [wrapper, "--json", "--output", out_json, "--", programs.calls])
    assert (code, out) == plain["calls"][:2] and json_lines(open(out_json, "rb").read())
    out_pcap = os.path.join(runner.tmp, "wrapped.pcap")
    code, out, err = run(runner, [wrapper, "--pcap", out_pcap, "--", programs.calls])
    assert code == 0 and read_pcap(open(out_pcap, "rb").read())
    timeline = os.path.join(runner.tmp, "wrapped.trace.json")
    code, out, err = run(runner, [wrapper, f"--trace-events={timeline}", programs.calls])
    assert code == 0 and err == b"" and read_timeline(open(timeline, "rb").read())["traceEvents"]
    code, out, err = run(runner, [wrapper, "--", programs.calls])
    assert code == 0 and err.count(b"\n") == traced_calls["text"].count(b"\n"), "text on standard error"


def test_children_into_one_capture(programs, runner, wrapper):
    script = f'"{programs.calls}" >/dev/null && "{programs.calls}" >/dev/null; true'
    out_json = os.path.join(runner.tmp, "children.json")
    code, out, err = run(runner, [wrapper, "--children", "--json", "--output", out_json, "--", "sh", "-c", script])
    assert code == 0 and len({o["pid"] for o in json_lines(open(out_json, "rb").read())}) == 2


def test_help_and_version(runner, wrapper):
    code, out, err = run(runner, [wrapper, "--help"])
    assert code == 0 and err == b""
    text = out.decode()
    for piece in ("Usage: snmpd-trace [OPTION]... [--] COMMAND [ARGS]...", "--trace-events FILE", "--pcap FILE",
                  "--json", "--children", "--output FILE", "Exit status:", "126", "127"):
        assert piece in text, piece
    code, out, err = run(runner, [wrapper, "--version"])
    assert (code, err) == (0, b"") and out.startswith(b"snmpd-trace (snmpd-client) ")


TRY = b"Try 'snmpd-trace --help' for more information.\n"
USAGE_ERRORS = [
    ("unknown_option", ["--jsn", "--", "true"], {}, b'snmpd-trace: unknown option "--jsn"; did you mean "--json"?\n'),
    ("missing_file", ["--pcap"], {}, b"snmpd-trace: option '--pcap' needs a FILE\n"),
    ("two_formats", ["--json", "--pcap", "x", "--", "true"], {}, b"snmpd-trace: --json and --pcap: one format"),
    ("no_command", ["--json"], {}, b"snmpd-trace: no COMMAND to run\n"),
    ("value_for_a_flag", ["--children=1", "true"], {}, b"snmpd-trace: option '--children' takes no value\n"),
    ("unknown_env_format", ["--", "true"], {"SNMPD_TRACE_FORMAT": "xml"},
     b'snmpd-trace: unknown SNMPD_TRACE_FORMAT "xml"\n'),
    ("misspelt_env_format", ["--", "true"], {"SNMPD_TRACE_FORMAT": "pcpa"},
     b'snmpd-trace: unknown SNMPD_TRACE_FORMAT "pcpa"; did you mean "pcap"?\n'),
    ("env_format_without_file", ["--", "true"], {"SNMPD_TRACE_FORMAT": "trace-events"},
     b"snmpd-trace: SNMPD_TRACE_FORMAT=trace-events needs a FILE (--output FILE)\n"),
]


@pytest.mark.parametrize("argv,env,first", [c[1:] for c in USAGE_ERRORS], ids=[c[0] for c in USAGE_ERRORS])
def test_usage_errors(runner, wrapper, argv, env, first):
    code, out, err = run(runner, [wrapper] + argv, env)
    assert code == 2 and out == b""
    assert err.startswith(first) and err.endswith(TRY) and err.count(b"\n") == 2, err


def test_a_format_from_the_environment(programs, runner, wrapper):
    path = os.path.join(runner.tmp, "env.pcap")
    code, out, err = run(runner, [wrapper, "--output", path, "--", programs.calls], {"SNMPD_TRACE_FORMAT": "pcap"})
    assert code == 0 and read_pcap(open(path, "rb").read())


def test_a_command_that_cannot_be_run(runner, wrapper):
    code, out, err = run(runner, [wrapper, "--", os.path.join(runner.tmp, "missing")])
    assert code == 127 and b"cannot run" in err
    plain = os.path.join(runner.tmp, "plain")
    open(plain, "w").close()
    code, out, err = run(runner, [wrapper, "--", plain])
    assert code == 126 and b"cannot run" in err
