#!/usr/bin/env python3
"""Line and branch coverage per module (top-level folder) from gcovr's JSON summary."""
import json
import sys
from collections import defaultdict

summary = json.load(open(sys.argv[1]))
totals = defaultdict(lambda: [0, 0, 0, 0])  # lines covered, lines, branches covered, branches
for f in summary["files"]:
    name = f["filename"]
    module = name.split("/", 1)[0] if "/" in name else name
    t = totals[module]
    t[0] += f["line_covered"]
    t[1] += f["line_total"]
    t[2] += f["branch_covered"]
    t[3] += f["branch_total"]


def pct(covered, total):
    return f"{100.0 * covered / total:5.1f} %" if total else "    -  "


print(f"{'module':<12} {'lines':>9} {'of':>6} {'branches':>9} {'of':>6}")
for module in sorted(totals):
    lc, lt, bc, bt = totals[module]
    print(f"{module:<12} {pct(lc, lt):>9} {lt:>6} {pct(bc, bt):>9} {bt:>6}")
