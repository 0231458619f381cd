#!/usr/bin/env python3
"""debian/ against the tree: the changelog's version is the public header's
(the one version), and the library's symbols file names exactly the exports.

check_debian.py DEBIAN_DIR VERSION EXPORTS
"""
import re
import sys


def main():
    debian, version, exports = sys.argv[1:4]
    failures = []
    head = open(debian + "/changelog").readline()
    found = re.match(r"^snmpd-client \(([^)]+)\) ", head)
    if not found or found.group(1).split("-")[0] != version:
        failures.append("debian/changelog's top entry is %r, the header's version %s"
                        % (found.group(1) if found else head.strip(), version))
    wanted = set()
    for line in open(exports):
        name = re.search(r"(\w+)\(", line) if not line.startswith("#") else None
        if name:
            wanted.add(name.group(1))
    listed = set(re.findall(r"^ (\w+)@Base ", open(debian + "/libsnmpd-client1.symbols").read(), re.M))
    for name in sorted(wanted - listed):
        failures.append("libsnmpd-client1.symbols lacks the export %s" % name)
    for name in sorted(listed - wanted):
        failures.append("libsnmpd-client1.symbols names %s, which is not exported" % name)
    if failures:
        print("\n".join(failures))
        return 1
    print("debian/: version %s, %d exports in the symbols file" % (version, len(listed)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
