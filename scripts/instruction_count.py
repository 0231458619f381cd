#!/usr/bin/env python3
"""Instructions per call of every exported function beside its baseline,
from the callgrind dumps of bench/instruction_count.cpp (scripts/bench.sh
--count runs it).

Each dump holds one call. A side's count is the instructions that ran in
its own shared object (the library, or the baseline's), PLT stubs included,
plus everything its calls into the C library ran (memset, memcpy, strnlen,
free, malloc_usable_size, ...). Left out: the transport's instructions, the
C library's work for the transport (its reply buffers' malloc), and the
harness's. The C library's part is made the same on every machine by
running with its CPU dispatch held to baseline x86-64 (GLIBC_TUNABLES, set
by bench.sh).

  instruction_count.py DUMP_PREFIX [--gate MAX_RATIO] [--markdown]
--gate: exit 1 when any ratio library / baseline is above MAX_RATIO.
"""
import argparse
import collections
import glob
import re
import sys

LIBRARY_OBJECT = re.compile(r"/libsnmpd_client\.so[.0-9]*$")
BASELINE_OBJECT = re.compile(r"/libsnmpd_bench_baseline\.so[.0-9]*$")
C_LIBRARY_OBJECT = re.compile(r"/libc\.so\.6$")


def read_dump(path):
    """(description, own instructions by object, inclusive cost of calls
    by (caller object, callee object), number of those calls)."""
    desc = None
    names = {"ob": {}, "fn": {}, "fl": {}}
    ob = None
    call_target = None  # callee object of a pending calls= line
    pending = None      # (caller object, callee object) whose cost line comes next
    own = collections.Counter()
    called = collections.Counter()
    calls = collections.Counter()

    def name(kind, value):
        m = re.match(r"\((\d+)\)(?: (.*))?$", value)
        if not m:
            return value
        if m.group(2) is not None:
            names[kind][m.group(1)] = m.group(2)
        return names[kind][m.group(1)]

    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("desc: Trigger: Client Request: "):
                desc = line[len("desc: Trigger: Client Request: "):]
            elif line.startswith("ob="):
                ob = name("ob", line[3:])
            elif line.startswith("fn="):
                name("fn", line[3:])  # only its compressed id is needed, kept by name()
            elif line.startswith("cob="):
                call_target = name("ob", line[4:])
            elif line.startswith("cfn="):
                name("fn", line[4:])
            elif line.startswith(("fl=", "fi=", "fe=", "cfi=", "cfl=")):
                key = line.split("=", 1)[0]
                name("fl", line[len(key) + 1:])
            elif line.startswith("calls="):
                pending = (ob, call_target or ob)
                calls[pending] += int(line[6:].split()[0])
                call_target = None
            elif line and (line[0].isdigit() or line[0] in "+-*"):
                cost = int(line.split()[-1])
                if pending is not None:
                    called[pending] += cost
                    pending = None
                else:
                    own[ob] += cost
    return desc, own, called, calls


def side_count(own, called, calls, side_object):
    objects = [o for o in own.keys() | {c for c, _ in called} if o and side_object.search(o)]
    total = sum(own[o] for o in objects)
    libc = sum(v for (caller, callee), v in called.items()
               if caller in objects and callee and C_LIBRARY_OBJECT.search(callee))
    libc_calls = sum(v for (caller, callee), v in calls.items()
                     if caller in objects and callee and C_LIBRARY_OBJECT.search(callee))
    return total + libc, total, libc, libc_calls


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("prefix")
    ap.add_argument("--gate", type=float)
    ap.add_argument("--markdown", action="store_true")
    args = ap.parse_args()

    dumps = sorted(glob.glob(args.prefix + ".*"), key=lambda p: int(p.rsplit(".", 1)[1]))
    rows = collections.OrderedDict()
    for path in dumps:
        desc, own, called, calls = read_dump(path)
        if not desc or "|" not in desc:
            continue
        side, function = desc.split("|", 1)
        pattern = LIBRARY_OBJECT if side == "library" else BASELINE_OBJECT
        rows.setdefault(function, {})[side] = side_count(own, called, calls, pattern)
    if not rows:
        print("no counts found in " + args.prefix + ".*")
        return 1

    missed = []
    if args.markdown:
        print("| function | library | baseline | ratio | library's own / C library | baseline's own / C library |")
        print("|---|---:|---:|---:|---:|---:|")
    else:
        print(f"{'function':50s} {'library':>8s} {'baseline':>8s} {'ratio':>6s}"
              f"   {'own + C library (library / baseline)':s}")
    for function, sides in rows.items():
        if "library" not in sides or "baseline" not in sides:
            missed.append(f"{function}: a side was not counted")
            continue
        lib, base = sides["library"], sides["baseline"]
        ratio = lib[0] / base[0] if base[0] else float("inf")
        if args.gate is not None and ratio > args.gate:
            missed.append(f"{function} {ratio:.3f}")
        name = f"`{function.split(' ')[0]}`" + (" " + function.split(" ", 1)[1] if " " in function else "")
        if args.markdown:
            print(f"| {name} | {lib[0]} | {base[0]} | {ratio:.3f} | {lib[1]} / {lib[2]} | {base[1]} / {base[2]} |")
        else:
            print(f"{function:50s} {lib[0]:8d} {base[0]:8d} {ratio:6.3f}"
                  f"   {lib[1]} + {lib[2]} ({lib[3]} calls) / {base[1]} + {base[2]} ({base[3]} calls)")
    if missed:
        print("above the gate of %s: %s" % (args.gate, "; ".join(missed)))
        return 1
    if args.gate is not None:
        print(f"every ratio at most {args.gate}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
