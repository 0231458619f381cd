"""Where the tracer writes, and when it cannot: outputs refused with one
line and the calls forwarded untraced, a lock waited for briefly, a full
file ending on its last whole packet, the file size limit stopping
tracing and not the feature; which processes trace; many threads and
small stacks."""
import fcntl
import os
import resource
import shutil
import subprocess
import time

import pytest

import harness
from trace_files import json_lines, read_pcap, read_timeline

# A refused output must not hang the program: killed after this long.
REFUSAL_LIMIT = 120


def assert_refused(runner, argv, plain, env, words):
    """One line naming why, the calls forwarded untraced."""
    code, out, err = runner.run(argv, env, limit=REFUSAL_LIMIT)
    assert code is not None, "the program does not hang"
    assert (code, out) == plain[:2], "forwarded untraced"
    assert err.count(b"\n") == 1 and err.startswith(b"snmpd_trace: ") and words in err, err
    assert err.rstrip().endswith(b"not tracing"), err


def test_stderr_output_is_one_line_per_call(programs, runner, plain, traced_calls):
    code, out, err = runner.run([programs.calls], {"SNMPD_TRACE": "stderr"})
    assert (code, out) == plain["calls"][:2]
    assert err.count(b"\n") == traced_calls["text"].count(b"\n")


def test_loaded_without_snmpd_trace_only_forwards(programs, runner, plain):
    assert runner.run([programs.calls], {}) == plain["calls"]


OPEN_ERRORS = [
    ("no_such_folder", lambda tmp: {"SNMPD_TRACE": os.path.join(tmp, "no", "such", "dir", "t")}, b"cannot open"),
    ("unknown_format", lambda tmp: {"SNMPD_TRACE": os.path.join(tmp, "x"), "SNMPD_TRACE_FORMAT": "xml"},
     b'unknown SNMPD_TRACE_FORMAT "xml" (text, json, pcap or trace-events); not tracing'),
    ("a_folder", lambda tmp: {"SNMPD_TRACE": tmp}, b"cannot open"),
    ("a_timeline_in_no_folder",
     lambda tmp: {"SNMPD_TRACE": os.path.join(tmp, "no", "t.json"), "SNMPD_TRACE_FORMAT": "trace-events"},
     b"cannot open"),
]


@pytest.mark.parametrize("make_env,words", [c[1:] for c in OPEN_ERRORS], ids=[c[0] for c in OPEN_ERRORS])
def test_an_output_that_cannot_be_opened(programs, runner, plain, make_env, words):
    assert_refused(runner, [programs.calls], plain["calls"], make_env(runner.tmp), words)
    assert not os.path.exists(os.path.join(runner.tmp, "x")), "unknown format: no file created"


@pytest.mark.parametrize("fmt,words", [("text", b"writing the trace failed"),
                                       ("pcap", b"cannot write the capture's header"),
                                       ("trace-events", b"cannot write the timeline's opening")])
def test_a_failing_write_gives_one_line_then_untraced(programs, runner, plain, fmt, words):
    if runner.emulator or not os.path.exists("/dev/full"):
        pytest.skip("/dev/full is a host device")
    code, out, err = runner.run([programs.calls], {"SNMPD_TRACE": "/dev/full", "SNMPD_TRACE_FORMAT": fmt})
    assert (code, out) == plain["calls"][:2]
    assert err.count(b"\n") == 1 and words in err, err


def test_a_new_trace_file_is_owner_only(programs, runner):
    made = os.path.join(runner.tmp, "made.json")
    runner.run([programs.calls], {"SNMPD_TRACE": made, "SNMPD_TRACE_FORMAT": "json"})
    assert os.stat(made).st_mode & 0o777 == 0o600


def test_links_are_not_followed(programs, runner, plain):
    tmp = runner.tmp
    target, dangling, linked = (os.path.join(tmp, n) for n in ("target", "dangling", "linked"))
    os.symlink(target, dangling)
    assert_refused(runner, [programs.calls], plain["calls"], {"SNMPD_TRACE": dangling}, b"symbolic link")
    assert not os.path.exists(target), "a dangling link's target is not created"
    open(target, "wb").close()
    os.symlink(target, linked)
    for fmt in ("pcap", "trace-events"):
        assert_refused(runner, [programs.calls], plain["calls"], {"SNMPD_TRACE": linked, "SNMPD_TRACE_FORMAT": fmt},
                       b"symbolic link")
    assert os.path.getsize(target) == 0, "a linked file is not written"


def test_fifos_are_refused(programs, runner, plain):
    fifo = os.path.join(runner.tmp, "fifo")
    os.mkfifo(fifo, 0o600)
    assert_refused(runner, [programs.calls], plain["calls"], {"SNMPD_TRACE": fifo}, b"FIFO")
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        assert_refused(runner, [programs.calls], plain["calls"], {"SNMPD_TRACE": fifo, "SNMPD_TRACE_FORMAT": "json"},
                       b"FIFO")
    finally:
        os.close(reader)


def test_another_users_file_is_refused(programs, runner, plain):
    if os.geteuid() != 0:
        pytest.skip("only root can give a file to another user")
    theirs = os.path.join(runner.tmp, "theirs")
    open(theirs, "wb").close()
    os.chmod(theirs, 0o666)
    os.chown(theirs, 65534, 65534)
    assert_refused(runner, [programs.calls], plain["calls"], {"SNMPD_TRACE": theirs}, b"owned by another user")
    assert os.path.getsize(theirs) == 0


def test_a_capture_locked_for_good_is_refused(programs, runner, plain):
    locked = os.path.join(runner.tmp, "locked.pcap")
    with open(locked, "wb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        assert_refused(runner, [programs.calls], plain["calls"], {"SNMPD_TRACE": locked, "SNMPD_TRACE_FORMAT": "pcap"},
                       b"cannot lock")
    assert os.path.getsize(locked) == 0, "a locked capture is not written"


def opened_by(pid, path):
    """Whether process `pid` has `path` open."""
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            if os.path.realpath(f"/proc/{pid}/fd/{fd}") == path:
                return True
    except OSError:
        pass
    return False


def test_a_capture_locked_for_a_moment_is_waited_for(programs, runner, plain):
    """The lock is let go a moment after the tracer opened the file (and so
    tried the lock once): the capture is written, not refused."""
    if runner.emulator:
        pytest.skip("the traced process is the emulator's")
    path = os.path.realpath(os.path.join(runner.tmp, "moment.pcap"))
    command, env = runner.command([programs.calls], {"LD_PRELOAD": programs.tracer, "SNMPD_TRACE": path,
                                                     "SNMPD_TRACE_FORMAT": "pcap"})
    with open(path, "wb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        p = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=runner.tmp)
        try:
            for _ in range(2000):  # 10 s at most
                if opened_by(p.pid, path) or p.poll() is not None:
                    break
                time.sleep(0.005)
            time.sleep(0.03)  # well within the 200 ms the tracer waits
            fcntl.flock(held, fcntl.LOCK_UN)
            out, err = p.communicate(timeout=harness.TIME_LIMIT)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
    assert (p.returncode, out) == plain["calls"][:2] and err == b"", err
    assert len(read_pcap(open(path, "rb").read())) > 40


def limited(blocks):
    """A preexec function giving the child a file size limit of `blocks` KiB."""
    def set_limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (blocks * 1024, resource.RLIM_INFINITY))
    return set_limit


# The file size limit (ulimit -f 8) reached in each format: one line,
# tracing stops, the feature runs on, and the file ends on its last whole
# line, packet or event.
LIMIT_CASES = ["text", "json", "pcap", "trace-events"]


@pytest.mark.parametrize("fmt", LIMIT_CASES)
def test_the_file_size_limit_stops_tracing_not_the_feature(programs, runner, plain, fmt):
    if runner.emulator:
        pytest.skip("the limit is the emulator's")
    path = os.path.join(runner.tmp, "limited." + fmt)
    command, env = runner.command([programs.feature_life], {"LD_PRELOAD": programs.tracer, "SNMPD_TRACE": path,
                                                            "SNMPD_TRACE_FORMAT": fmt})
    p = subprocess.run(command, env=env, capture_output=True, cwd=runner.tmp, timeout=harness.TIME_LIMIT,
                       preexec_fn=limited(8))
    assert (p.returncode, p.stdout) == plain["life"][:2], "the feature runs on"
    assert p.stderr.count(b"snmpd_trace: ") == 1 and b"File too large; tracing stops" in p.stderr, p.stderr
    data = open(path, "rb").read()
    assert 0 < len(data) <= 8 * 1024
    if fmt == "pcap":
        assert read_pcap(data, whole=True), "the capture ends on a packet boundary"
    elif fmt == "trace-events":
        assert read_timeline(data)["traceEvents"], "the timeline still loads"
    else:
        assert data.endswith(b"\n"), "the trace ends on a whole line"
        if fmt == "json":
            json_lines(data)


def test_a_limit_the_feature_has_reached_itself_is_its_own(programs, runner, tmp_path):
    """SIGXFSZ that the feature's own write raises still reaches it."""
    if runner.emulator:
        pytest.skip("the limit is the emulator's")
    script = f'head -c 20000 /dev/zero > "{tmp_path}/own"'
    command, env = runner.command(["sh", "-c", script], {"LD_PRELOAD": programs.tracer,
                                                         "SNMPD_TRACE": str(tmp_path / "t.pcap"),
                                                         "SNMPD_TRACE_FORMAT": "pcap", "SNMPD_TRACE_CHILDREN": "1"},
                                  target=False)
    p = subprocess.run(command, env=env, capture_output=True, timeout=harness.TIME_LIMIT, preexec_fn=limited(8))
    assert p.returncode != 0, "head died of SIGXFSZ or said EFBIG, as without the tracer"


def test_the_traced_process_alone_writes(programs, runner):
    def pids(data):
        return sorted({o["pid"] for o in json_lines(data)})

    for children in (False, True):
        extra = {"SNMPD_TRACE_CHILDREN": "1"} if children else {}
        code, out, err, data = runner.trace([programs.calls, "--fork"], "json", f"fork{children}.json", extra)
        assert code == 0 and len(pids(data)) == (2 if children else 1), f"--fork, children followed {children}"


def test_a_command_execd_by_env_is_traced(programs, runner):
    if runner.emulator:
        pytest.skip("env is a host program")
    code, out, err, data = runner.trace(["env", "-u", "UNRELATED", programs.calls], "json", "env.json")
    lines = json_lines(data)
    assert code == 0 and len({o["pid"] for o in lines}) == 1 and len(lines) > 40


@pytest.mark.parametrize("children", [False, True])
def test_a_shells_programs(programs, runner, children):
    if runner.emulator:
        pytest.skip("a shell is a host program")
    # The shell forks both programs (its last command is a built-in).
    script = f'"{programs.calls}" >/dev/null && "{programs.calls}" >/dev/null; true'
    extra = {"SNMPD_TRACE_CHILDREN": "1"} if children else {}
    code, out, err, data = runner.trace(["sh", "-c", script], "json", "sh.json", extra)
    assert code == 0 and len({o["pid"] for o in json_lines(data)}) == (2 if children else 0)
    code, out, err, data = runner.trace(["sh", "-c", script], "pcap", "sh.pcap", extra)
    assert len(data) > 24 if children else len(data) == 24


def test_every_threads_calls(programs, runner):
    n = 8
    code, out, err, data = runner.trace([programs.calls, "--threads", str(n)], "json", "threads.json")
    assert code == 0
    per_thread = {}
    for o in json_lines(data):
        if o["call"] == "cmi_req_resp":
            per_thread[o["tid"]] = per_thread.get(o["tid"], 0) + 1
    assert len(per_thread) == n and all(c == 4 * 25 for c in per_thread.values()), per_thread
    code, out, err, data = runner.trace([programs.calls, "--threads", str(n)], "pcap", "threads.pcap")
    assert len([p for p in read_pcap(data) if p.h["direction"] == 0]) == n * 4 * 25


@pytest.mark.parametrize("fmt", ["json", "pcap", "trace-events", None])
@pytest.mark.parametrize("which", ["small_stack", "concurrency"])
def test_small_stacks_and_threads(programs, runner, which, fmt):
    env = {} if fmt is None else {"SNMPD_TRACE": os.path.join(runner.tmp, "t"), "SNMPD_TRACE_FORMAT": fmt}
    if fmt in ("json", "pcap"):
        env["SNMPD_TRACE"] = "/dev/null"
    code, out, err = runner.run([getattr(programs, which)], env)
    assert code == 0, out.decode(errors="replace")[-2000:]


@pytest.mark.parametrize("fmt", ["text", "pcap", "trace-events"])
def test_nothing_read_past_a_short_reply(programs, runner, plain, fmt):
    if runner.emulator or not shutil.which("valgrind") or not os.environ.get("SNMPD_TRACE_TEST_VALGRIND"):
        pytest.skip("valgrind runs on the host")
    traced = os.path.join(runner.tmp, "vg." + fmt)
    code, out, err = runner.run([programs.calls], {"SNMPD_TRACE": traced, "SNMPD_TRACE_FORMAT": fmt},
                                prefix=["valgrind", "-q", "--error-exitcode=99"])
    assert code == 0 and out == plain["calls"][1], err[-2000:]
    assert os.path.getsize(traced) > 1000
