#!/usr/bin/env python3
"""Runs every example under every analysis option with two korvane programs
and compares what they write, file by file and byte for byte.

Usage: compare_example_results.py BASELINE CANDIDATE [EXAMPLES_DIR] [WORK_DIR]

For each deck of EXAMPLES_DIR (default: examples next to this tool) and each
analysis option, both programs run in directories of their own; their exit
codes, the names of the files they write and the bytes of every file must be
the same. The CPU-time columns of a CSV table (a header naming cpu) are left
out of the comparison, as they differ from run to run. Exit code 0 when all
agree, 1 when something differs (each difference is listed).
"""

import concurrent.futures
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile

OPTIONS = ["--run", "--static-linear", "--static-nonlinear", "--implicit-newmark",
           "--implicit-newmark-nonlinear", "--buckling"]
TIMED_COLUMN = re.compile(r"cpu", re.IGNORECASE)
TIMEOUT_SECONDS = 600


def cases(examples):
    for name in sorted(os.listdir(examples)):
        path = os.path.join(examples, name)
        if name.endswith(".inp"):
            for option in OPTIONS:
                yield path, option
        elif name == "column.txt":
            yield path, "--buckling"  # the Euler column check reads this file only


def run(exe, deck, option, where):
    os.makedirs(where)
    try:
        done = subprocess.run([exe, deck, option, "--output-dir", "out"], cwd=where,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=TIMEOUT_SECONDS, check=False)
        return done.returncode
    except subprocess.TimeoutExpired:
        return "timeout"


def untimed(path):
    """The file's lines, with the CPU-time columns of a CSV table blanked."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    if not path.endswith(".csv") or not lines:
        return lines
    header = lines[0].decode("utf-8", "replace").split(",")
    timed = [k for k, name in enumerate(header) if TIMED_COLUMN.search(name)]
    if not timed:
        return lines
    kept = []
    for line in lines:
        fields = line.split(b",")
        for k in timed:
            if k < len(fields):
                fields[k] = b""
        kept.append(b",".join(fields))
    return kept


def files_below(root):
    found = []
    for base, _, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(base, name), root))
    return sorted(found)


def compare(baseline, candidate, deck, option, work):
    tag = os.path.basename(deck) + " " + option
    stem = os.path.join(work, os.path.basename(deck) + option)
    codes = [run(exe, deck, option, os.path.join(stem, side))
             for exe, side in ((baseline, "baseline"), (candidate, "candidate"))]
    faults = []
    if codes[0] != codes[1]:
        faults.append(f"{tag}: exit code {codes[0]} against {codes[1]}")
    roots = [os.path.join(stem, side, "out") for side in ("baseline", "candidate")]
    lists = [files_below(r) if os.path.isdir(r) else [] for r in roots]
    if lists[0] != lists[1]:
        faults.append(f"{tag}: files {sorted(set(lists[0]) ^ set(lists[1]))} in one run only")
    for rel in sorted(set(lists[0]) & set(lists[1])):
        a, b = (os.path.join(r, rel) for r in roots)
        if filecmp.cmp(a, b, shallow=False):
            continue
        if untimed(a) != untimed(b):
            faults.append(f"{tag}: {rel} differs")
    shutil.rmtree(stem, ignore_errors=True)
    return tag, codes[0], faults


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    baseline, candidate = (os.path.abspath(p) for p in sys.argv[1:3])
    here = os.path.dirname(os.path.abspath(__file__))
    examples = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else
                               os.path.join(here, "..", "examples"))
    work = sys.argv[4] if len(sys.argv) > 4 else tempfile.mkdtemp(prefix="korvane_compare_")
    jobs = min(4, os.cpu_count() or 1)
    faults = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        runs = [pool.submit(compare, baseline, candidate, deck, option, work)
                for deck, option in cases(examples)]
        for r in runs:
            tag, code, found = r.result()
            print(f"{tag}: exit {code}, {'differs' if found else 'same'}")
            faults.extend(found)
    for f in faults:
        print("DIFFERENT " + f)
    print(f"{len(runs)} runs compared, {len(faults)} differences")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
