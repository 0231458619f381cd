#!/usr/bin/env python3
"""snmpd_sim's memory against a peer that answers without end (pieces
flagged FLAG_MORE, 64 KiB each): peak and after, the package stopping at
wire.MAX_ANSWER_BYTES.

    python_answer_bench.py --package DIR
"""
import argparse
import gc
import os
import resource
import shutil
import socket
import sys
import tempfile
import threading


def endless(listener, wire):
    conn, _ = listener.accept()
    with conn:
        request = wire.parse(conn.recv(wire.MAX_MESSAGE))
        body = b"x" * (wire.MAX_MESSAGE - wire.HEADER_SIZE)
        header = wire._HEADER.pack(wire.MAGIC, wire.VERSION, wire.KIND_CONTROL_REPLY, 0, 0,
                                   request.token, 0, len(body), wire.FLAG_PAYLOAD | wire.FLAG_MORE,
                                   b"", b"")
        try:
            while True:
                conn.send(header + body)
        except OSError:
            pass  # the client gave up at its bound


def resident_mib():
    with open("/proc/self/status", encoding="ascii") as f:
        for text in f:
            if text.startswith("VmRSS:"):
                return int(text.split()[1]) / 1024
    return 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--package", required=True, help="the folder holding snmpd_sim")
    args = parser.parse_args()
    sys.path.insert(0, args.package)
    from snmpd_sim import AnswerTooLong, Control, wire

    folder = tempfile.mkdtemp(prefix="snmpd-bench-")
    try:
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        listener.bind(os.path.join(folder, "sock"))
        listener.listen(1)
        threading.Thread(target=endless, args=(listener, wire), daemon=True).start()
        before = resident_mib()
        try:
            Control(os.path.join(folder, "sock"), timeout=60).command("state")
            print("the endless answer was taken: no bound")
            return 1
        except AnswerTooLong:
            pass
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
        gc.collect()
        print(f"snmpd_sim against an endless answer: refused at {wire.MAX_ANSWER_BYTES >> 20} MiB; "
              f"resident {before:.0f} MiB before, peak {peak:.0f} MiB, {resident_mib():.0f} MiB after")
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
