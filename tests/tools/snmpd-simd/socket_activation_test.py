#!/usr/bin/env python3
"""snmpd-simd started by a service manager, and its user units.

socket_activation_test.py SIMD SIMCTL FEATURE SOCKET_UNIT SERVICE_UNIT BINDIR

  - systemd-socket-activate (which needs no running manager) passes the
    socket: a feature with no socket named finds it at the default path of
    the socket unit ($XDG_RUNTIME_DIR/snmpd-sim.sock), the daemon serves it,
    and when it ends it leaves the path (the socket, no lock file) to the
    manager;
  - what is passed and cannot be served is refused with its reason, and
    variables meant for another process are ignored;
  - systemd-analyze verify accepts both units.
Every process started here is ended by its pid, also on failure.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SIMD, SIMCTL, FEATURE, SOCKET_UNIT, SERVICE_UNIT, BINDIR = sys.argv[1:7]
WAIT_STEPS = 200            # bounded waits: 200 x 25 ms
failures = []
started = []


def fail(message):
    failures.append(message)


def start(args, env, **kw):
    p = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    started.append(p)
    return p


def finish(p):
    """Ends p by its pid if it still runs; its exit status and output."""
    if p.poll() is None:
        os.kill(p.pid, signal.SIGTERM)
    try:
        out, err = p.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        os.kill(p.pid, signal.SIGKILL)
        out, err = p.communicate()
    return p.returncode, out, err


def clean_env(runtime):
    env = {k: v for k, v in os.environ.items()
           if k not in ("SNMPD_SIM_SOCKET", "LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES")}
    env["XDG_RUNTIME_DIR"] = runtime
    env["MTS_SOCKET_TIME_UNIT_MS"] = "100"
    return env


def unit_socket_path(runtime):
    text = open(SOCKET_UNIT).read()
    found = re.search(r"^ListenSequentialPacket=(\S+)$", text, re.M)
    if not found:
        sys.exit("%s: no ListenSequentialPacket= line" % SOCKET_UNIT)
    return found.group(1).replace("%t", runtime)


def served_by_the_manager(work):
    # The socket unit's path, passed the way the manager passes it; the
    # feature names no socket and finds it where the transport looks.
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    env = clean_env(runtime)
    path = unit_socket_path(runtime)
    activator = start(["systemd-socket-activate", "--seqpacket", "-l", path, SIMD], env)
    for _ in range(WAIT_STEPS):
        if os.path.exists(path) or activator.poll() is not None:
            break
        time.sleep(0.025)
    feature = subprocess.run([FEATURE, "register", "unit-feature", "deregister", "unit-feature"],
                             env=env, capture_output=True, text=True, timeout=60)
    if feature.returncode != 0 or feature.stdout.count(" 0x00000000 SNMP_STATUS_SUCCESS") != 2:
        fail("a feature at the unit's default path was not served:\n%s%s" % (feature.stdout, feature.stderr))
    state = subprocess.run([SIMCTL, "state"], env=env, capture_output=True, text=True, timeout=60)
    if state.returncode != 0 or '"requests_handled":2' not in state.stdout.replace(" ", ""):
        fail("snmpd-simctl at the default path: %d %s%s" % (state.returncode, state.stdout, state.stderr))
    code, out, err = finish(activator)
    if code != 0 or "snmpd-simd: listening on %s\n" % path not in out:
        fail("the activated daemon: exit %s, out %r, err %r" % (code, out, err))
    # The path is the manager's: the daemon removed nothing and locked nothing.
    if not os.path.exists(path):
        fail("the activated daemon removed the socket it was given")
    if os.path.exists(path + ".lock"):
        fail("the activated daemon made a lock file beside the socket it was given")


def passed_by_hand(work, kind, listening, fds, pid_is_daemon, args=()):
    """Runs the daemon with socket(s) at 3.. and LISTEN_* as the case says;
    returns (exit status or None while it still serves, stdout, stderr)."""
    sockets = []
    for i in range(fds):
        s = socket.socket(socket.AF_UNIX, kind)
        s.bind(os.path.join(work, "passed-%d.sock" % i))
        if listening:
            s.listen(8)
        sockets.append(s)
    read_out, write_out = os.pipe()
    read_err, write_err = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            for i, s in enumerate(sockets):
                os.dup2(s.fileno(), 3 + i, inheritable=True)
            os.dup2(write_out, 1)
            os.dup2(write_err, 2)
            env = clean_env(work)
            env["LISTEN_FDS"] = str(fds)
            env["LISTEN_PID"] = str(os.getpid() if pid_is_daemon else os.getppid())
            os.execve(SIMD, [SIMD] + list(args), env)
        finally:
            os._exit(127)
    os.close(write_out)
    os.close(write_err)
    for s in sockets:
        s.close()
    code = None
    for _ in range(WAIT_STEPS):
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            code = os.waitstatus_to_exitcode(status)
            break
        if os.path.exists(os.path.join(work, "own.sock")):
            break
        time.sleep(0.025)
    if code is None:
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)
    out = os.read(read_out, 65536).decode()
    err = os.read(read_err, 65536).decode()
    os.close(read_out)
    os.close(read_err)
    return code, out, err


# kind, listening, descriptors, LISTEN_PID is the daemon's, what is said
REFUSED = [
    ("a stream socket", socket.SOCK_STREAM, True, 1, True, "not a SOCK_SEQPACKET socket"),
    ("a datagram socket", socket.SOCK_DGRAM, False, 1, True, "not a SOCK_SEQPACKET socket"),
    ("not listening", socket.SOCK_SEQPACKET, False, 1, True, "not a listening socket"),
    ("two sockets", socket.SOCK_SEQPACKET, True, 2, True, "expected one socket, LISTEN_FDS is 2"),
]


def refused_cases(work):
    for name, kind, listening, fds, ours, said in REFUSED:
        case = os.path.join(work, name.replace(" ", "-"))
        os.mkdir(case, 0o700)
        code, out, err = passed_by_hand(case, kind, listening, fds, ours)
        if code != 1 or said not in err or "listening on" in out:
            fail("%s: exit %s, stderr %r (want 1 and %r)" % (name, code, err, said))
    # Variables of another process (here the parent's pid): nothing was
    # passed to this one, and it binds its own path as without them.
    case = os.path.join(work, "not-ours")
    os.mkdir(case, 0o700)
    code, out, err = passed_by_hand(case, socket.SOCK_SEQPACKET, True, 1, False,
                                    ["--socket", os.path.join(case, "own.sock")])
    if code is not None or "listening on %s/own.sock" % case not in out:
        fail("LISTEN_PID of another process: exit %s, out %r, err %r" % (code, out, err))


def units_verify(work):
    # The service names the installed daemon; verified with the built one
    # in its place (the installed path need not exist here). systemd-analyze
    # needs a runtime directory for the user's manager, not a running one.
    runtime = os.path.join(work, "verify-runtime")
    units = os.path.join(work, "units")
    os.mkdir(runtime, 0o700)
    os.mkdir(units)
    service = open(SERVICE_UNIT).read()
    want = "ExecStart=%s/snmpd-simd\n" % BINDIR
    if want not in service:
        fail("%s does not start %s/snmpd-simd" % (SERVICE_UNIT, BINDIR))
    with open(os.path.join(units, "snmpd-simd.service"), "w") as f:
        f.write(service.replace(want, "ExecStart=%s\n" % SIMD))
    shutil.copy(SOCKET_UNIT, units)
    result = subprocess.run(["systemd-analyze", "verify", "--user", "snmpd-simd.socket", "snmpd-simd.service"],
                            cwd=units, env=dict(os.environ, XDG_RUNTIME_DIR=runtime),
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0 or result.stdout or result.stderr:
        fail("systemd-analyze verify: exit %d\n%s%s" % (result.returncode, result.stdout, result.stderr))


def main():
    for tool in ("systemd-socket-activate", "systemd-analyze"):
        if shutil.which(tool) is None:
            sys.exit("%s not found (package systemd; scripts/install-deps.sh)" % tool)
    work = tempfile.mkdtemp(prefix="snmpd-activation-")
    os.chmod(work, 0o700)
    try:
        served_by_the_manager(work)
        refused_cases(work)
        units_verify(work)
    finally:
        for p in started:
            finish(p)
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("\n".join(failures))
        return 1
    print("socket activation and user units: as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
