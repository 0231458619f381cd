#!/usr/bin/env python3
"""The GoogleTest programs of a build, once each, for the valgrind step:
reads ctest --show-only=json-v1 on standard input and prints one line per
program, the program and then its tests' environment (VAR=VALUE words).
Programs labelled alloc_hooks, which replace malloc, are left out.
"""
import json
import sys

seen: dict[str, list[str]] = {}
def values(t, name):
    v = [p["value"] for p in t.get("properties", []) if p["name"] == name]
    return [x for y in v for x in (y if isinstance(y, list) else [y])]
for t in json.load(sys.stdin)["tests"]:
    cmd = t.get("command") or []
    if cmd and any(a.startswith("--gtest_filter") for a in cmd) and "alloc_hooks" not in values(t, "LABELS") \
            and cmd[0] not in seen:
        seen[cmd[0]] = values(t, "ENVIRONMENT")
# one line a program: the program, then its tests environment
print("\n".join(" ".join([p] + env) for p, env in seen.items()))
