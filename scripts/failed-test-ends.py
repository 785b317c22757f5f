#!/usr/bin/env python3
"""Prints the failure lines and the last lines of each failed test's output
from CTest's log.

CTest prints a failed test's output where the test ended, amid hundreds of
other lines; a reader who sees only the start and the end of a long run
(as a CI summary shows it) still learns why each test failed.

Usage: failed-test-ends.py LastTest.log [LINES]
"""

import re
import sys

BLOCK_START = re.compile(r"^\d+/\d+ Testing: (.+)$")


def failed_outputs(lines):
    name, output, inside = None, [], False
    for line in lines:
        start = BLOCK_START.match(line)
        if start:
            name, output, inside = start.group(1), [], False
        elif line == "Output:":
            inside = True
        elif line == "<end of output>":
            inside = False
        elif inside:
            output.append(line)
        elif name and line.startswith("Test Failed"):
            yield name, line, output
            name = None
        elif name and line.startswith("Test Passed"):
            name = None


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    try:
        with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
            lines = log.read().splitlines()
    except OSError as error:
        sys.exit(f"failed-test-ends: {error}")
    for name, verdict, output in failed_outputs(lines):
        kept = [line for line in output if line.strip() and not set(line.strip()) <= {"-"}]
        # The lines that say which check failed, wherever they were printed
        # (a check's logs may follow them), then the end.
        said = [line for line in kept[:-count] if "FAIL" in line][:10]
        print(f"== {name}: {verdict}")
        for line in said:
            print(f"   {line}")
        print("   ... the end of its output:")
        for line in kept[-count:]:
            print(f"   {line}")


if __name__ == "__main__":
    main()
