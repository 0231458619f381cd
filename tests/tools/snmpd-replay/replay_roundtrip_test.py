#!/usr/bin/env python3
"""Replay of the main job: the checked-in captures (taken under qemu for the
target) and a fresh capture through the tracer, replayed in both orders,
give the live run's printed output and exit status; no capture holds a
password; a broken capture ends the program before it prints anything;
snmpd-replay check passes a feature that says what the capture holds and
fails one that does not.

  replay_roundtrip_test.py --feature-life PROG --fixtures DIR
                           [--tracer LIB] [--replay-tool PROG] [--socket-feature PROG]
                           [--standin LIB]
                           [--emulator "qemu-ppc -cpu e500mc -L ..."]

Under --emulator the programs are target programs and the environment goes
through the emulator's -E. Every process has a time limit; temporary files
live in a mkdtemp directory removed at the end."""
import argparse
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import harness  # noqa: E402  (the suite's one harness of Python drivers)

PASSWORDS = [b"first-secret", b"second-secret"]
MODES = {"walk": [], "faults": ["--faults"]}
ORDERS = ["strict", "content"]
TIME_LIMIT = 300
REFUSED_EXIT = 125


class Runner(harness.Runner):
    def replay(self, program, args, capture, order):
        return self.run([program] + args, {"MTS_STANDIN_REPLAY": capture, "MTS_STANDIN_REPLAY_ORDER": order})


def replays_like_live(c, runner, program, args, capture, live, what):
    for order in ORDERS:
        code, out, err = runner.replay(program, args, capture, order)
        c.check((code, out) == live[:2], f"{what}, {order} order: the live run's exit status and printed output")
        c.check(b"mts_standin: replay" not in err, f"{what}, {order} order: nothing diverged ({err[-400:]!r})")


def counts_add_up(c, out, err, what):
    """The summary of snmpd-replay check: every recorded request matched,
    changed, sent out of order or not sent, and every divergence printed
    once, in the report (never also on stderr as it happened)."""
    recorded = re.search(rb"^recorded: (\d+) = (\d+) matched \+ (\d+) changed \+ (\d+) out of order \+ (\d+) not sent$",
                         out, re.M)
    diverged = re.search(rb"^diverged: (\d+) requests not in the capture .*, (\d+) sent out of order, (\d+) receives "
                         rb"not in the capture, (\d+) recorded requests not sent$", out, re.M)
    if not c.check(recorded is not None and diverged is not None, f"{what}: the counts are printed ({out[-400:]!r})"):
        return
    total, matched, changed, early, not_sent = (int(g) for g in recorded.groups())
    requests, out_of_order, receives, unused = (int(g) for g in diverged.groups())
    mismatch_lines = len(re.findall(rb"^mismatch: ", out, re.M))
    c.check(matched + changed + early + not_sent == total and not_sent == unused and early == out_of_order,
            f"{what}: the recorded requests add up ({recorded.group(0)!r})")
    # What followed the first divergence is one line, whatever it counts.
    c.check(len(re.findall(rb"^unused: \d+ recorded requests not sent after the mismatch at packet \d+ ", out, re.M))
            <= 1, f"{what}: the requests not sent after the first mismatch in one line")
    c.check(mismatch_lines == requests + out_of_order + receives and mismatch_lines > 0,
            f"{what}: each request not in the capture is printed once ({mismatch_lines} lines)")
    c.check(b"mts_standin: replay" not in err, f"{what}: nothing printed twice on stderr ({err[-300:]!r})")


def hostile_files(c, runner, program, walk, tool):
    """Captures and reports at paths someone else prepared: a FIFO as a
    capture is refused at once, not read (it would hang before main); the
    report is never written through a symbolic link, into a FIFO or into
    another user's file, and a refused report is said in one line."""
    fifo = os.path.join(runner.tmp, "capture.fifo")
    os.mkfifo(fifo, 0o600)
    quick = 30
    code, out, err = runner.run([program], {"MTS_STANDIN_REPLAY": fifo}, time_limit=quick)
    c.check(code == REFUSED_EXIT and out == b"" and b"a FIFO, not a regular file" in err,
            f"a FIFO as the capture: refused before main ({code}, {err[-200:]!r})")
    if tool:
        for argv in (["show", fifo], ["check", fifo, "--", program]):
            code, _, err = runner.run([tool] + argv, target=False, time_limit=quick)
            c.check(code == 2 and b"a FIFO, not a regular file" in err,
                    f"snmpd-replay {argv[0]} of a FIFO: refused ({code}, {err[-200:]!r})")

    def report_to(path):
        return runner.run([program], {"MTS_STANDIN_REPLAY": walk, "MTS_STANDIN_REPLAY_REPORT": path},
                          time_limit=quick)

    private = os.path.join(runner.tmp, "report.txt")
    code, _, _ = report_to(private)
    mode = os.stat(private).st_mode & 0o777 if os.path.exists(private) else None
    c.check(code == 0 and mode == 0o600 and b"recorded: " in open(private, "rb").read(),
            f"a new report: written, mode 0600 ({code}, {mode and oct(mode)})")

    victim = os.path.join(runner.tmp, "victim.txt")
    open(victim, "wb").write(b"kept\n")
    link = os.path.join(runner.tmp, "report.link")
    os.symlink(victim, link)
    report_fifo = os.path.join(runner.tmp, "report.fifo")
    os.mkfifo(report_fifo, 0o600)
    cases = [("a symbolic link", link, victim, b"a symbolic link, not followed"),
             ("a FIFO", report_fifo, None, b"a FIFO or device without a reader")]
    theirs = os.path.join(runner.tmp, "theirs.txt")
    open(theirs, "wb").write(b"kept\n")
    if os.geteuid() == 0:  # only a privileged test can give a file away
        os.chown(theirs, 65534, 65534)
        os.chmod(theirs, 0o666)
        cases.append(("another user's file", theirs, theirs, b"owned by another user"))
    for name, path, kept, reason in cases:
        code, _, err = report_to(path)
        lines = [l for l in err.splitlines() if b"cannot write the report" in l]
        c.check(code == 0 and len(lines) == 1 and reason in lines[0],
                f"the report to {name}: refused in one line, the program unharmed ({code}, {err[-300:]!r})")
        if kept:
            c.check(open(kept, "rb").read() == b"kept\n", f"the report to {name}: the file there is not touched")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--feature-life", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--tracer")
    ap.add_argument("--replay-tool")
    ap.add_argument("--socket-feature")
    ap.add_argument("--standin")
    ap.add_argument("--emulator")
    a = ap.parse_args()
    return harness.Checks.main(lambda c, tmp: check_all(a, c, tmp), prefix="replay-test.")


def check_all(a, c, tmp):
    runner = Runner(tmp, a.emulator, TIME_LIMIT)
    program = os.path.abspath(a.feature_life)
    live = {mode: runner.run([program] + args) for mode, args in MODES.items()}
    for mode in MODES:
        c.check(live[mode][0] == 0, f"live {mode}: exit status 0")

    # The checked-in captures, taken under qemu for the target.
    for mode, args in MODES.items():
        fixture = os.path.join(os.path.abspath(a.fixtures), f"feature_life.{mode}.pcap")
        data = open(fixture, "rb").read()
        c.check(not any(p in data for p in PASSWORDS), f"fixture {mode}: holds no password")
        printed = open(os.path.join(a.fixtures, f"feature_life.{mode}.txt"), "rb").read()
        c.check(printed == live[mode][1], f"fixture {mode}: the target printed what this build prints "
                                           "(else take the fixtures again: scripts/replay-fixtures.sh)")
        replays_like_live(c, runner, program, args, fixture, live[mode], f"fixture {mode}")

    # A fresh capture through the tracer.
    if a.tracer:
        for mode, args in MODES.items():
            capture = os.path.join(tmp, f"{mode}.pcap")
            traced = runner.run([program] + args, {"LD_PRELOAD": os.path.abspath(a.tracer),
                                                   "SNMPD_TRACE": capture, "SNMPD_TRACE_FORMAT": "pcap"})
            c.check(traced[:2] == live[mode][:2], f"traced {mode}: as the live run")
            data = open(capture, "rb").read() if os.path.exists(capture) else b""
            c.check(len(data) > 24 and not any(p in data for p in PASSWORDS),
                    f"traced {mode}: a capture without passwords")
            replays_like_live(c, runner, program, args, capture, live[mode], f"round trip {mode}")

    # Broken captures: refused before main, nothing printed.
    whole = open(os.path.join(a.fixtures, "feature_life.walk.pcap"), "rb").read()
    broken = {"cut short": whole[:len(whole) - 7], "bad magic": b"\x0a\x0d\x0d\x0a" + whole[4:],
              "absurd length": whole[:32] + b"\xff\xff\xff\xf0" + whole[36:]}
    for name, data in broken.items():
        path = os.path.join(tmp, name.replace(" ", "_") + ".pcap")
        open(path, "wb").write(data)
        code, out, err = runner.replay(program, [], path, "strict")
        c.check(code == REFUSED_EXIT and out == b"" and b"mts_standin: replay refused: " in err,
                f"{name}: refused with status {REFUSED_EXIT} before anything ran ({code}, {err[-200:]!r})")

    hostile_files(c, runner, program, os.path.join(os.path.abspath(a.fixtures), "feature_life.walk.pcap"),
                  a.replay_tool and os.path.abspath(a.replay_tool))

    # snmpd-replay, on the host.
    if a.replay_tool:
        tool = os.path.abspath(a.replay_tool)
        socket_feature = a.socket_feature and os.path.abspath(a.socket_feature)
        walk = os.path.join(os.path.abspath(a.fixtures), "feature_life.walk.pcap")
        code, out, _ = runner.run([tool, "check", walk, "--", program], target=False)
        c.check(code == 0 and b"no divergence" in out, f"check: the walk against its capture passes ({code})")
        for order in ORDERS:
            code, out, err = runner.run([tool, "check", "--order", order, walk, "--", program, "--faults"],
                                        target=False)
            c.check(code == 1 and b"mismatch: request not in the capture" in out and b"\nunused: " in out and
                    b"diverged: " in out, f"check, {order} order: the fault side against the walk's capture "
                                           f"diverges ({code})")
            counts_add_up(c, out, err, f"check, {order} order")
        code, _, err = runner.run([tool, "check", os.path.join(tmp, "cut_short.pcap"), "--", program],
                                  target=False)
        c.check(code == 2 and b"capture refused" in err, f"check: a broken capture is refused ({code})")
        if socket_feature and a.standin and a.tracer:
            # Linked with the socket transport and unchanged: replayed with
            # the stand-in from beside its libmts_socket.so. Its capture is
            # its own run on the stand-in, preloaded under the tracer.
            steps = ["register", "sock", "mib", "m", "register_async", "later", "counter_cache", "lock", "1", "2"]
            own = os.path.join(tmp, "socket_feature.pcap")
            live_run = runner.run([socket_feature] + steps, {
                "LD_PRELOAD": os.path.abspath(a.tracer) + ":" + os.path.abspath(a.standin),
                "SNMPD_TRACE": own, "SNMPD_TRACE_FORMAT": "pcap"}, target=False)
            c.check(live_run[0] == 0 and b"SNMP_STATUS_SUCCESS" in live_run[1],
                    f"socket_feature on the stand-in, preloaded ({live_run[0]}, {live_run[2][-200:]!r})")
            code, out, err = runner.run([tool, "check", own, "--", socket_feature] + steps, target=False)
            c.check(code == 0 and b"no divergence" in out and out.startswith(live_run[1]),
                    f"check: socket_feature, unchanged, against its capture ({code}, {err[-300:]!r})")
            code, out, err = runner.run([tool, "check", own, "--", socket_feature] + steps[:2] + ["mib", "other"],
                                        target=False)
            c.check(code == 1 and b"mib_name: recorded \"m\", now \"other\"" in out,
                    f"check: socket_feature saying something else diverges ({code})")
            # A socket transport with no stand-in beside it: refused before
            # the program runs (it would print a line for the call, and
            # reach a daemon).
            alone = os.path.join(tmp, "socket-alone")
            os.makedirs(alone, exist_ok=True)
            shutil.copy(os.path.join(os.path.dirname(os.path.abspath(a.standin)), "libmts_socket.so.1"), alone)
            code, out, err = runner.run([tool, "check", walk, "--", socket_feature, "--socket",
                                         os.path.join(runner.tmp, "none.sock"), "register", "ran"],
                                        {"LD_LIBRARY_PATH": alone}, target=False)
            c.check(code == 2 and b"would not replay: it takes its transport from " in err and
                    b"and no libmts_standin.so.1 is beside it" in err and b"ran" not in out and
                    b"register" not in out,
                    f"check: a socket transport without the stand-in beside it is refused before it runs "
                    f"({code}, {err!r})")
        code, _, err = runner.run([tool, "check", walk, "--", "true"], target=False)
        c.check(code == 2 and b"did not replay" in err, f"check: a command without the stand-in ({code})")
        code, out, _ = runner.run([tool, "show", walk], target=False)
        c.check(code == 0 and b"packet 1: cmi_req_resp opcode=4852 SNMP_OPC_FEATURE_REG" in out,
                f"show: the capture's requests ({code})")
        command_line(c, runner, tool, walk)
        stand_in_refusals(c, runner, tool, walk)
        code, out, err = runner.run([tool, "show", os.path.join(tmp, "cut_short.pcap")], target=False)
        c.check(code == 0 and b"packet 1: cmi_req_resp opcode=4852 SNMP_OPC_FEATURE_REG" in out and
                b": truncated packet: the capture is cut short there, the " in out,
                f"show: a capture cut short shows the packets before the cut, and says so ({code}, {out[-300:]!r})")
        code, _, err = runner.run([tool, "show", ""], target=False)
        c.check(code == 2 and b"cannot open : no path" in err, f"show of an empty path: no path ({code}, {err!r})")


# snmpd-replay's command line: (arguments, exit status, what stdout and
# what stderr hold).
COMMAND_LINE = [
    (["--help"], 0, [b"Usage: snmpd-replay SUBCOMMAND", b"check [--order strict|content] CAPTURE -- COMMAND",
                     b"show CAPTURE", b"Exit status:", b"  2  trouble"], []),
    (["--version"], 0, [b"snmpd-replay (snmpd-client) "], []),
    ([], 2, [], [b"snmpd-replay: a subcommand expected", b"Try 'snmpd-replay --help' for more information."]),
    (["chekc"], 2, [], [b'did you mean "check"?', b"Try 'snmpd-replay --help'"]),
    (["--verbose"], 2, [], [b"unknown option '--verbose'"]),
    (["show"], 2, [], [b"show: CAPTURE missing"]),
    (["show", "a", "b"], 2, [], [b"show: one CAPTURE"]),
    (["check", "WALK"], 2, [], [b"'--' and the COMMAND expected after CAPTURE"]),
    (["check", "WALK", "--"], 2, [], [b"COMMAND missing after '--'"]),
    (["check", "--order", "contnet", "WALK", "--", "true"], 2, [], [b'did you mean "content"?']),
    (["check", "--order"], 2, [], [b"option '--order' needs strict or content"]),
    (["check", "--fast", "WALK", "--", "true"], 2, [], [b"check: unknown option '--fast'"]),
    (["reprot", "WALK"], 2, [], [b'did you mean "report"?']),
    (["report"], 2, [], [b"report: CAPTURE missing"]),
    (["report", "WALK", "WALK"], 2, [], [b"report: one CAPTURE"]),
    (["report", "WALK", "-o"], 2, [], [b"option '-o' needs a FILE"]),
]


def command_line(c, runner, tool, walk):
    """--help and --version as GNU programs do, usage errors in one line and
    the Try line, exit 2, an unknown subcommand or order with the closest."""
    for args, status, out_has, err_has in COMMAND_LINE:
        argv = [walk if a == "WALK" else a for a in args]
        code, out, err = runner.run([tool] + argv, target=False)
        c.check(code == status and all(p in out for p in out_has) and all(p in err for p in err_has) and
                (status != 0 or err == b""), f"snmpd-replay {' '.join(args)}: exit {status} ({code}, {out[-200:]!r}, "
                                             f"{err[-200:]!r})")


def stand_in_refusals(c, runner, tool, walk):
    """A stand-in that refused the replay wrote "error:" in its report and
    checked nothing: check says so and exits 2, whatever the command's own
    exit status was."""
    writes_error = ["sh", "-c", 'printf "error: the capture changed\\n" > "$MTS_STANDIN_REPLAY_REPORT"']
    code, out, err = runner.run([tool, "check", walk, "--"] + writes_error, target=False)
    c.check(code == 2 and b"did not replay: error: the capture changed" in err and b"no divergence" not in out,
            f"check: a stand-in that refused the replay is trouble, not a pass ({code}, {err[-200:]!r})")
    no_counts = ["sh", "-c", 'printf "mismatch: x\\n" > "$MTS_STANDIN_REPLAY_REPORT"']
    code, _, err = runner.run([tool, "check", walk, "--"] + no_counts, target=False)
    c.check(code == 2 and b"without its counts" in err, f"check: a report without its counts ({code}, {err!r})")


if __name__ == "__main__":
    sys.exit(main())
