#!/usr/bin/env python3
"""The C++ wrappers of snmpd_client.hpp against their reference in docs/api.md.

Every function of namespace snmpd that the header declares [[nodiscard]]
inline (the wrappers of the exports and the transport helpers), with its
return type and parameters, is one line of the page's block after
"<!-- signatures: snmpd_client.hpp -->", in the header's order; the block
names nothing else.

check_hpp_docs.py HEADER PAGE
"""
import re
import sys

BLOCK = "<!-- signatures: snmpd_client.hpp -->"


def header_signatures(text):
    # One declaration may span lines: up to its "noexcept {".
    found = re.findall(r"^\[\[nodiscard\]\] inline ([^{;]*?)\s*noexcept\s*\{", text, re.M | re.S)
    return [re.sub(r"\s+", " ", s).replace("( ", "(").strip() for s in found]


def page_signatures(text):
    if BLOCK not in text:
        return None
    after = text.split(BLOCK, 1)[1]
    found = re.search(r"```(?:cpp)?\n(.*?)```", after, re.S)
    if not found:
        return None
    return [line.rstrip(";").strip() for line in found.group(1).splitlines() if line.strip()]


def main():
    header, page = sys.argv[1:3]
    want = header_signatures(open(header).read())
    got = page_signatures(open(page).read())
    if not want:
        sys.exit("%s: no [[nodiscard]] inline function found" % header)
    if got is None:
        sys.exit("%s: no code block after %s" % (page, BLOCK))
    if got != want:
        missing = [s for s in want if s not in got]
        extra = [s for s in got if s not in want]
        print("%s and %s differ:" % (page, header))
        for s in missing:
            print("  not in the page: " + s)
        for s in extra:
            print("  not in the header: " + s)
        if not missing and not extra:
            print("  the same functions in another order")
        return 1
    print("%d C++ functions, as the header declares them" % len(want))
    return 0


if __name__ == "__main__":
    sys.exit(main())
