#!/usr/bin/env python3
"""The tracer's overhead as a table: ns per call (CPU time) of each
benchmark in each run of scripts/trace_bench.sh, from the folder of its
Google Benchmark JSON files (RUN.json, RUN.NAME.json).

trace_bench_table.py RESULTS_DIR
"""
import json
import os
import sys

runs = ["untraced", "loaded_off", "text", "json", "pcap", "trace-events"]
data: dict[str, dict[str, float]] = {}
for f in sorted(os.listdir(sys.argv[1])):
    r = f.split(".")[0]
    for b in json.load(open(os.path.join(sys.argv[1], f)))["benchmarks"]:
        data.setdefault(b["name"], {})[r] = b["cpu_time"] if b["time_unit"] == "ns" else float("nan")
print("\nns per call (CPU time); the tracer's output to /dev/null\n")
widths = (9, 11, 8, 8, 8, 13)
print(f"{'function':28} " + " ".join(f"{r:>{w}}" for r, w in zip(runs, widths)) + f"   {'text-untraced':>13}")
for name, t in data.items():
    row = " ".join(f"{t.get(r, float('nan')):>{w}.0f}" for r, w in zip(runs, widths))
    print(f"{name:28} {row}   {t['text'] - t['untraced']:>13.0f}")
