#!/usr/bin/env python3
"""snmpd-replay report: the page of a known capture (the fault side of the
main job, with failed statuses and a request never answered), opened in
headless Chromium: one arrow per request and per answer, one table row per
function, the unanswered request listed, nothing loaded from elsewhere;
the same page from the same run's trace-events timeline; a screenshot kept
in the build folder. Refused inputs exit 2.

  report_page_test.py --replay-tool PROG --fixtures DIR --artifacts DIR
                      [--tracer-wrapper PROG --feature-life PROG]

Chromium runs under `timeout`, in a session of its own that is ended by its
pid's process group at the end, with a fresh profile folder in the scratch
folder, and --no-sandbox only when root. Exit 77 (skipped) without it."""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import harness  # noqa: E402  (the suite's one harness of Python drivers)

SKIPPED = 77
BROWSER_LIMIT = 60

# The fault side's capture: what its page must show.
REQUESTS = 22
ANSWERS = 19  # every request but the three refused before they went out (one never answered)
FUNCTIONS = ["snmp_deregister_feature_async", "snmp_get_counter_cache_params", "snmp_get_mgmt_conf_last_change_time",
             "snmp_register_feature", "snmp_register_feature_async", "snmp_register_proto_instance_sap_map",
             "snmpd_conf_lock", "sysmgr_heartbeat"]
UNANSWERED = "snmp_get_counter_cache_params"


def browser():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def chromium(c, exe, tmp, page, extra):
    """Chromium's output for `page`, ended with its whole process group."""
    argv = ["timeout", "-k", "5", str(BROWSER_LIMIT), exe, "--headless", "--disable-gpu", "--no-first-run",
            f"--user-data-dir={os.path.join(tmp, 'profile')}", "--window-size=1400,1800"] + extra
    if os.geteuid() == 0:
        argv.insert(5, "--no-sandbox")  # root: Chromium refuses its sandbox
    p = subprocess.Popen(argv + ["file://" + page], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         cwd=tmp, env=harness.clean_env(), start_new_session=True)
    try:
        out, err = p.communicate(timeout=BROWSER_LIMIT + 10)
    except subprocess.TimeoutExpired:
        out, err = b"", b"(time limit)"
    finally:
        try:
            os.killpg(p.pid, signal.SIGKILL)  # its renderers and helpers too
        except ProcessLookupError:
            pass
        p.wait()
    c.check(p.returncode == 0, f"chromium {extra[0]}: ran ({p.returncode}, {err[-300:]!r})")
    return out


def page_shows(c, dom, what):
    requests = len(re.findall(r'<g class=["\']arrow request', dom))
    answers = len(re.findall(r'<g class=["\']arrow answer', dom))
    c.check(requests == REQUESTS and answers == ANSWERS,
            f"{what}: one arrow per request and per answer ({requests}, {answers})")
    rows = re.findall(r'<tr class=["\']function["\']><td>([^<]*)</td>', dom)
    c.check(rows == FUNCTIONS, f"{what}: one table row per function ({rows})")
    unanswered = re.findall(r'<li class=["\']unanswered["\']>([^<]*)</li>', dom)
    c.check(len(unanswered) == 1 and unanswered[0].startswith(UNANSWERED),
            f"{what}: the request never answered is listed ({unanswered})")
    c.check(len(re.findall(r'class=["\']arrow request[^"\']*failed', dom)) > 0 and
            len(re.findall(r'class=["\']arrow request[^"\']*unanswered', dom)) == 1,
            f"{what}: failed statuses and the unanswered request are marked")
    c.check(re.search(r'class=["\']join["\']', dom), f"{what}: asynchronous answers joined to their requests")


def self_contained(c, html, what):
    """Nothing that a browser would fetch: no script, no link, no import,
    no URL but the SVG namespace's name."""
    urls = set(re.findall(r"(?:https?|ftp)://[^\s\"')]+", html)) - {"http://www.w3.org/2000/svg"}
    c.check("<script" not in html and "<link" not in html and "@import" not in html and "src=" not in html and
            not urls, f"{what}: self-contained ({sorted(urls)[:3]})")


# The daemon's view (snmpd-simctl calls --trace-events): requests served
# (a synchronous and an asynchronous one), one held and then answered with
# a refusal, one delayed past the end, one lost.
DAEMON_TIMELINE = """{"traceEvents":[
{"ph":"M","name":"process_name","pid":50,"tid":50,"args":{"name":"linkmon (pid 50)"}}
,{"ph":"X","name":"snmp_register_feature","cat":"request","ts":10.000,"dur":5.000,"pid":50,"tid":50,
 "args":{"seq":1,"transport":"cmi_req_resp","token":0,"outcome":"answered","status":0,"status_name":"SNMP_STATUS_SUCCESS"}}
,{"ph":"X","name":"snmp_register_feature_async","cat":"request","ts":15.000,"dur":2.000,"pid":50,"tid":50,
 "args":{"seq":5,"transport":"cmi_send_request","token":7,"outcome":"answered","status":0,"status_name":"SNMP_STATUS_SUCCESS"}}
,{"ph":"b","name":"snmpd_conf_lock","cat":"held","id":2,"ts":20.000,"pid":50,"tid":50,"args":{"seq":2}}
,{"ph":"e","name":"snmpd_conf_lock","cat":"held","id":2,"ts":40.000,"pid":50,"tid":50,
 "args":{"seq":2,"status":1560281091,"status_name":"MTS_SIM_LOCKED"}}
,{"ph":"b","name":"snmp_get_sys_info","cat":"delayed","id":3,"ts":50.000,"pid":50,"tid":50,"args":{"seq":3}}
,{"ph":"i","name":"snmp_load_asap_mib","cat":"lost","ts":60.000,"pid":50,"tid":50,"s":"t","args":{"seq":4}}
],"displayTimeUnit":"ns"}
"""


def daemon_view(c, runner, tool, tmp):
    timeline = os.path.join(tmp, "daemon.json")
    open(timeline, "w").write(DAEMON_TIMELINE)
    page = os.path.join(tmp, "daemon.html")
    code, _, err = runner.run([tool, "report", timeline, "-o", page], target=False)
    html = open(page, encoding="utf-8").read() if code == 0 else ""
    requests = len(re.findall(r'<g class=["\']arrow request', html))
    answers = len(re.findall(r'<g class=["\']arrow answer', html))
    failed = len(re.findall(r'<g class=["\']arrow answer failed', html))
    unanswered = re.findall(r'<li class=["\']unanswered["\']>([^<,]*)', html)
    c.check(code == 0 and (requests, answers, failed) == (5, 3, 1) and "linkmon (pid 50)" in html and
            sorted(unanswered) == ["snmp_get_sys_info", "snmp_load_asap_mib"],
            f"the daemon's timeline: served, held and answered, delayed and lost requests ({code}, {requests}, "
            f"{answers}, {failed}, {unanswered}, {err[-200:]!r})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--replay-tool", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--tracer-wrapper")
    ap.add_argument("--feature-life")
    a = ap.parse_args()
    exe = browser()
    if exe is None:
        print("SKIP: no chromium on PATH (scripts/install-deps.sh installs it)")
        return SKIPPED
    return harness.Checks.main(lambda c, tmp: check_all(a, exe, c, tmp), prefix="report-test.")


def check_all(a, exe, c, tmp):
    runner = harness.Runner(tmp)
    tool = os.path.abspath(a.replay_tool)
    faults = os.path.join(os.path.abspath(a.fixtures), "feature_life.faults.pcap")
    page = os.path.join(tmp, "report.html")
    code, out, err = runner.run([tool, "report", faults, "-o", page], target=False)
    c.check(code == 0 and os.path.exists(page), f"report of the fault side's capture ({code}, {err[-200:]!r})")
    html = open(page, encoding="utf-8").read()
    self_contained(c, html, "the page")
    dom = chromium(c, exe, tmp, page, ["--dump-dom"]).decode("utf-8", "replace")
    page_shows(c, dom, "the capture's page in Chromium")
    os.makedirs(a.artifacts, exist_ok=True)
    shot = os.path.join(a.artifacts, "report.png")
    if os.path.exists(shot):
        os.unlink(shot)
    chromium(c, exe, tmp, page, [f"--screenshot={shot}"])
    c.check(os.path.exists(shot) and open(shot, "rb").read(8) == b"\x89PNG\r\n\x1a\n",
            f"a screenshot kept as {shot}")

    # The same run's timeline gives the same page.
    if a.tracer_wrapper and a.feature_life:
        timeline = os.path.join(tmp, "faults.json")
        code, _, _ = runner.run([os.path.abspath(a.tracer_wrapper), "--trace-events", timeline, "--",
                                 os.path.abspath(a.feature_life), "--faults"], target=False)
        page2 = os.path.join(tmp, "timeline.html")
        code, _, err = runner.run([tool, "report", timeline, "-o", page2], target=False)
        c.check(code == 0, f"report of the fault side's timeline ({code}, {err[-200:]!r})")
        if code == 0:
            page_shows(c, open(page2, encoding="utf-8").read(), "the timeline's page")

    daemon_view(c, runner, tool, tmp)

    # Inputs refused, with the reason, exit 2; no page written.
    junk = os.path.join(tmp, "junk.bin")
    open(junk, "wb").write(b"\x00" * 64)
    not_json = os.path.join(tmp, "broken.json")
    open(not_json, "wb").write(b'{"traceEvents": [')
    no_events = os.path.join(tmp, "other.json")
    open(no_events, "wb").write(b'{"other": []}')
    for name, path, reason in (("not a capture", junk, b"neither a tracer capture"),
                               ("JSON cut short", not_json, b"capture refused"),
                               ("no traceEvents", no_events, b"no traceEvents array"),
                               ("a FIFO", None, b"a FIFO, not a regular file")):
        if path is None:
            path = os.path.join(tmp, "fifo")
            os.mkfifo(path, 0o600)
        out_page = os.path.join(tmp, "refused.html")
        code, _, err = runner.run([tool, "report", path, "-o", out_page], target=False, time_limit=30)
        c.check(code == 2 and reason in err and not os.path.exists(out_page),
                f"report of {name}: refused ({code}, {err[-200:]!r})")


if __name__ == "__main__":
    sys.exit(main())
