#!/usr/bin/env python3
"""Footprint of one target build of the library (used by footprint.sh).

Reads the shared object with the toolchain's size and nm, the library's own
objects with size, and the compiler's stack-usage call graphs (-fstack-usage
-fcallgraph-info=su), and prints sizes and the worst-case stack of every
exported function against the goals:
  - no writable global data in the library's own objects;
  - each exported function's stack within its largest own record + 96 at
    -Os (+ 256 at -O2); where that is not reached yet, within what is held;
  - the whole .text of the shared object (at -Os) within 5 KiB: the
    library's functions, the PLT call stubs of its imports, libgcc's helpers
    and the C run-time's start-up code.
--gate: exit 1 on writable data, a dynamic frame, a stack budget missed, or
a figure above what is held where a goal is not reached yet; --strict: also
when any goal is missed.
"""
import argparse
import glob
import os
import re
import subprocess
import sys

# The largest record each exported function keeps in its own automatic
# storage (request records, message records), in bytes. Records that the
# caller owns (snmp_sys_info) or that live on the heap (the role notice)
# do not count.
# The direct queries hold three records at once (the request's and the
# reply's message records and the receive options), 168 bytes together,
# more than one record and the slack allow: theirs is counted as the three.
FEATURE_REQ, SNMPD_REQ, PASSWD_REQ, LOCK_REQ = 260, 848, 4832, 12
DIRECT_QUERY_RECORDS = 64 + 64 + 40
LARGEST_RECORD = {
    "snmp_register_feature_async_parse_reply": 0,
    "snmp_proto_sap_map_parse_reply": 0,
    "snmp_register_feature": FEATURE_REQ,
    "snmp_register_feature_async": FEATURE_REQ,
    "_snmp_deregister_feature": FEATURE_REQ,
    "snmp_deregister_feature": FEATURE_REQ,
    "snmp_deregister_feature_async": FEATURE_REQ,
    "snmp_force_deregister_feature": FEATURE_REQ,
    "snmp_force_deregister_feature_async": FEATURE_REQ,
    "snmp_register_proto_instance_sap_map": SNMPD_REQ,
    "snmp_deregister_proto_instance_sap_map": SNMPD_REQ,
    "snmp_register_proto_sap_map_async": SNMPD_REQ,
    "snmp_deregister_proto_sap_map_async": SNMPD_REQ,
    "snmp_load_asap_mib": SNMPD_REQ,
    "snmp_unload_asap_mib": SNMPD_REQ,
    "snmp_get_trap_status": SNMPD_REQ,
    "snmp_get_sys_info": 0,
    "snmp_set_sys_info": 0,
    "snmp_update_user_passwd": PASSWD_REQ,
    "snmp_if_common_role_user_not_assigned": 0,
    "snmpd_conf_lock_unlock_req": LOCK_REQ,
    "snmpd_conf_lock": LOCK_REQ,
    "snmpd_conf_unlock": LOCK_REQ,
    "snmp_get_counter_cache_params": DIRECT_QUERY_RECORDS,
    "snmp_get_mgmt_conf_last_change_time": DIRECT_QUERY_RECORDS,
}
STACK_SLACK = {"Os": 96, "O2": 256}
# Where the -Os goal is not reached yet, the gate holds the figure reached
# so far, so that it cannot grow (docs/footprint.md says what is left).
STACK_HELD_Os = {
    "snmp_register_feature_async": 384,
    "_snmp_deregister_feature": 384,
    "snmp_deregister_feature_async": 384,
    "snmp_force_deregister_feature_async": 384,
    "snmp_register_proto_sap_map_async": 960,
    "snmp_deregister_proto_sap_map_async": 960,
}
# The roster of exports: every one of them needs its entry above, or the
# gate fails for it (a new export cannot escape the stack check).
EXPORTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "abi", "exports.txt")
TEXT_GOAL = 5 * 1024
WRITABLE = re.compile(r"^\.(s?data|s?bss|tdata|tbss)(\.|$)")


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def sections(size_tool, path):
    out = {}
    for line in run(size_tool, "-A", path).splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0].startswith(".") and parts[1].isdigit():
            out[parts[0]] = out.get(parts[0], 0) + int(parts[1])
    return out


def frame_sizes(objdump, obj):
    """Symbol -> bytes its code allocates on the stack (the largest
    stwu r1,-N(r1)), 0 for code that allocates no frame."""
    frames, current = {}, None
    for line in run(objdump, "-d", "--no-show-raw-insn", obj).splitlines():
        m = re.match(r"^[0-9a-f]+ <([^>]+)>:$", line)
        if m:
            current = m.group(1)
            frames.setdefault(current, 0)
            continue
        m = re.search(r"\sstwux?\s+r1,(-\d+)?\(?r1", line)
        if m and current is not None:
            frames[current] = max(frames[current], -int(m.group(1)) if m.group(1) else 1 << 30)
    return frames


def call_graph(ci_files, objdump):
    """Nodes: title -> (label name, own stack or None); edges: title -> [title].

    A function's own stack is the compiler's figure (-fstack-usage), except
    for code that allocates no frame at all (a wrapper that branches to its
    routine): the compiler reports the ABI's minimal 16 bytes for it, which
    it never takes; it counts 0."""
    nodes, edges = {}, {}
    node_re = re.compile(r'^node: \{ title: "([^"]+)" label: "([^"]*)"')
    edge_re = re.compile(r'^edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
    for path in ci_files:
        frames = frame_sizes(objdump, path[:-len(".ci")] + ".o")
        with open(path) as f:
            for line in f:
                m = node_re.match(line)
                if m:
                    title, label = m.groups()
                    stack = re.search(r"\\n(\d+) bytes \((static|dynamic|dynamic,bounded)\)", label)
                    name = label.split("\\n")[0]
                    own = int(stack.group(1)) if stack else None
                    if own is not None and frames.get(title.split(":")[-1]) == 0 and stack.group(2) == "static":
                        own = 0
                    if stack or title not in nodes:
                        nodes[title] = (name, own, stack.group(2) if stack else None)
                    continue
                m = edge_re.match(line)
                if m:
                    # A call bound inside the library goes to a local alias,
                    # named "file:function.localalias".
                    target = re.sub(r"^.*:(?=[^:]+\.localalias$)", "", m.group(2))
                    target = re.sub(r"\.localalias$", "", target)
                    edges.setdefault(m.group(1), []).append(target)
    return nodes, edges


def worst_stack(title, nodes, edges, indirect, seen=()):
    """Own frame plus the deepest chain of library callees; transport and
    C-library callees count 0 (their frames are not the library's)."""
    name, own, kind = nodes.get(title, (title, None, None))
    if own is None:
        return 0, []
    if title in seen:
        raise RuntimeError("recursion through " + name)
    best, best_chain = 0, []
    for callee in edges.get(title, []):
        if callee == "__indirect_call":
            depth, chain = indirect, ["(indirect call)"]
        else:
            depth, chain = worst_stack(callee, nodes, edges, indirect, seen + (title,))
        if depth > best:
            best, best_chain = depth, chain
    return own + best, [short(name)] + best_chain


def exported_names(path):
    with open(path, encoding="utf-8") as f:
        lines = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    names = []
    for line in lines:
        m = re.match(r"^[a-z0-9_]+[ *]+([A-Za-z0-9_]+)\(", line)
        if m is None:
            raise SystemExit(f"footprint.py: unreadable prototype in {path}: {line}")
        names.append(m.group(1))
    return names


def short(label):
    m = re.search(r"([A-Za-z_{][A-Za-z0-9_:{}]*)\(", label)
    return m.group(1) if m else label


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--size", required=True)
    ap.add_argument("--nm", required=True)
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--opt", required=True)
    ap.add_argument("--strict", action="store_true")
    ap.add_argument("--gate", action="store_true")
    args = ap.parse_args()

    lib = os.path.realpath(os.path.join(args.build, "libsnmpd_client.so"))
    objdir = os.path.join(args.build, "CMakeFiles", "snmpd_client.dir")
    objects = sorted(glob.glob(os.path.join(objdir, "**", "*.o"), recursive=True))
    missed = []       # goals that --gate enforces
    text_missed = []  # the .text goal (enforced by --strict)

    print(f"== -{args.opt}: {os.path.relpath(lib)}")
    secs = sections(args.size, lib)
    text = secs.get(".text", 0)
    print(f"  sections: .text {text}  .data {secs.get('.data', 0)}  .bss {secs.get('.bss', 0)}"
          f"  .sdata {secs.get('.sdata', 0)}  .sbss {secs.get('.sbss', 0)}  .rodata {secs.get('.rodata', 0)}"
          f"  .got {secs.get('.got', 0)}  .plt {secs.get('.plt', 0)}  .eh_frame {secs.get('.eh_frame', 0)}")

    own_text = 0
    writable = []
    for obj in objects:
        s = sections(args.size, obj)
        own_text += sum(v for k, v in s.items() if k == ".text" or k.startswith(".text."))
        for k, v in s.items():
            if WRITABLE.match(k) and v:
                writable.append(f"{os.path.relpath(obj, objdir)} {k} {v}")
    print(f"  library's own objects: .text {own_text}; writable data: "
          + ("none" if not writable else "; ".join(writable)))
    if writable:
        missed.append("writable global data in the library's own objects")

    # Functions by size (local ones included), largest first, and what else
    # the shared object's .text holds.
    own_names = set()
    for obj in objects:
        for line in run(args.nm, "--defined-only", obj).splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in "TtWw":
                own_names.add(parts[2])
    funcs, helpers = [], []
    func_addrs = set()
    for line in run(args.nm, "-S", "--size-sort", lib).splitlines():
        parts = line.split(None, 3)
        if len(parts) == 4 and parts[2] in "TtWw":
            addr, size, kind, name = int(parts[0], 16), int(parts[1], 16), parts[2], parts[3]
            # A function's local alias (name.localalias) shares its address.
            if name in own_names and not name.endswith(".localalias") and addr not in func_addrs:
                func_addrs.add(addr)
                funcs.append((size, kind, name))
            elif re.match(r"^_(save|rest)(gpr|fpr)", name):
                helpers.append((addr, addr + size))
    demangled = dict(zip([f[2] for f in funcs],
                         run("c++filt", *[f[2] for f in funcs]).splitlines())) if funcs else {}
    own_total = sum(f[0] for f in funcs)
    helper_bytes = (max(e for a, e in helpers) - min(a for a, e in helpers)) if helpers else 0
    # The linker puts its PLT call stubs and the PLT resolver (__glink) at
    # the end of .text.
    disassembly = run(args.objdump, "-d", "--no-show-raw-insn", "-j", ".text", lib).splitlines()
    stub_addrs = [int(m.group(1), 16) for m in
                  (re.match(r"^([0-9a-f]+) <.*(\.plt_(pic|call)32\.|__glink)", line) for line in disassembly) if m]
    text_start = text_end = 0
    for line in run(args.objdump, "-h", lib).splitlines():
        parts = line.split()
        if len(parts) >= 4 and parts[1] == ".text":
            text_start = int(parts[3], 16)
            text_end = text_start + int(parts[2], 16)
    stub_bytes = text_end - min(stub_addrs) if stub_addrs else 0
    rest = text - own_total - helper_bytes - stub_bytes
    print(f"  .text {text} = library functions {own_total} + linker PLT call stubs and resolver {stub_bytes}"
          f" + libgcc register save/restore {helper_bytes} + C run-time start-up code and padding {rest}")
    # The goal is the whole .text: the stubs are the imports' cost, and the
    # helpers and the start-up code are there because of the library too.
    goal = " (goal at -Os: <= %d)" % TEXT_GOAL if args.opt == "Os" else ""
    print(f"  .text of the shared object {text} bytes{goal}")
    if args.opt == "Os" and text > TEXT_GOAL:
        missed.append(f".text {text} > {TEXT_GOAL}")
    print("  library functions by size (bytes):")
    for size, kind, name in sorted(funcs, reverse=True):
        print(f"    {size:5d} {kind} {demangled.get(name, name)}")

    nodes, edges = call_graph(sorted(glob.glob(os.path.join(objdir, "**", "*.ci"), recursive=True)),
                              args.objdump)
    slack = STACK_SLACK[args.opt]
    # An indirect call goes to a copy callback: counted as the largest leaf.
    leaves = [own for t, (n, own, k) in nodes.items()
              if own is not None and not any(nodes.get(c, (0, None))[1] is not None or c == "__indirect_call"
                                             for c in edges.get(t, []))]
    indirect = max(leaves, default=0)
    dynamic = [n for n, own, k in nodes.values() if k and k != "static"]
    if dynamic:
        missed.append("dynamic stack frames: " + ", ".join(dynamic))
    print(f"  stack per exported function (bytes; own frame plus the deepest chain inside the library,"
          f" transport and C library not counted; goal: largest record + {slack}):")
    for fn in exported_names(EXPORTS):
        if fn not in LARGEST_RECORD:
            print(f"    {fn}: no stack budget (LARGEST_RECORD in scripts/footprint.py)")
            missed.append(f"no stack budget for {fn}")
    for fn in LARGEST_RECORD:
        if fn not in exported_names(EXPORTS):
            missed.append(f"a stack budget for {fn}, which is not exported")
    for fn, record in LARGEST_RECORD.items():
        if fn not in nodes:
            print(f"    {fn}: no stack information")
            missed.append(f"no stack information for {fn}")
            continue
        depth, chain = worst_stack(fn, nodes, edges, indirect)
        budget = record + slack
        held = STACK_HELD_Os.get(fn) if args.opt == "Os" else None
        if depth <= budget:
            mark = "ok"
        elif held is not None and depth <= held:
            mark = "held"
            text_missed.append(f"{fn} stack {depth} > {budget}")
        else:
            mark = "MISS"
            missed.append(f"{fn} stack {depth} > {held or budget}")
        print(f"    {depth:5d} / {budget:5d} {mark:4s} {fn}  [{' > '.join(chain)}]")

    if missed or text_missed:
        print("  goals missed: " + "; ".join(missed + text_missed))
    else:
        print("  all goals met")
    if missed and (args.gate or args.strict):
        return 1
    return 1 if (text_missed and args.strict) else 0


if __name__ == "__main__":
    sys.exit(main())
