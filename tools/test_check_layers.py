#!/usr/bin/env python3
"""The layering check passes a clean two-folder tree and fails a wrong include."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "check_layers.py")


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def run(root):
    p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
    return p.returncode, p.stdout


def main():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        write(root, "base/kor_a.hpp", "#pragma once\n")
        write(root, "mesh/kor_b.cpp", '#include "base/kor_a.hpp"\n#include "mesh/kor_b.hpp"\n')
        code, out = run(root)
        if code != 0:
            failures.append("clean tree failed: " + out)
        write(root, "base/kor_c.cpp", '#include "mesh/kor_b.hpp"\n')
        code, out = run(root)
        if code != 1 or "base/kor_c.cpp:1" not in out or '"mesh/kor_b.hpp"' not in out:
            failures.append("wrong include not reported: " + out)
    with tempfile.TemporaryDirectory() as root:
        write(root, "interface/kor_a.cpp", '#include "input/kor_b.hpp"\n')
        write(root, "input/kor_b.cpp", '#include "interface/kor_a.hpp"\n')
        code, out = run(root)
        if code != 1 or "circle" not in out:
            failures.append("circle within one layer not reported: " + out)
    for f in failures:
        print("FAIL: " + f)
    print(f"{3 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
