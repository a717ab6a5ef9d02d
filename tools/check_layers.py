#!/usr/bin/env python3
"""Layering check: a folder of src/ includes only folders that come before it.

Reads every '#include "folder/file"' line under the given source root and
fails, naming the file, the line and the include, when a folder includes one
that comes later in LAYERS, or when folders of one layer include each other in
a circle. Exit status 0 when the tree is clean, 1 otherwise.
"""
import os
import re
import sys

# Lowest first. Folders in one entry share a layer: they may include each
# other, but in one direction only.
LAYERS = [
    ["base"],
    ["mesh"],
    ["material"],
    ["element"],
    ["linalg"],
    ["boundary"],
    ["coupling"],
    ["contact"],
    ["output"],
    ["analysis"],
    ["interface", "input"],
    ["api"],
    ["worker"],
    ["app"],
]

# (including file relative to the root, included path): reason. Empty: the
# tree needs none.
EXCEPTIONS = {}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/([^"]+)"')


def layer_of():
    rank = {}
    for i, group in enumerate(LAYERS):
        for folder in group:
            rank[folder] = i
    return rank


def scan(root):
    """Yields (file, line number, folder, included folder, included path)."""
    for dirpath, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            if not name.endswith((".hpp", ".cpp", ".h", ".cc")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            folder = rel.split(os.sep)[0]
            if folder == rel:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m:
                        yield rel, number, folder, m.group(1), m.group(1) + "/" + m.group(2)


def find_cycle(edges):
    """A list of folders forming a circle in the graph {a: {b: site}}, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, {})):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check(root):
    rank = layer_of()
    faults = []
    same_layer = {}
    for rel, number, folder, target, inc in scan(root):
        if target == folder or (rel, inc) in EXCEPTIONS:
            continue
        if folder not in rank:
            faults.append(f"{rel}:{number}: folder '{folder}' is not in the layer list")
            continue
        if target not in rank:
            faults.append(f"{rel}:{number}: includes \"{inc}\" from unknown folder '{target}'")
            continue
        if rank[target] > rank[folder]:
            faults.append(f"{rel}:{number}: '{folder}' includes \"{inc}\" from the later folder '{target}'")
        elif rank[target] == rank[folder]:
            same_layer.setdefault(folder, {}).setdefault(target, f"{rel}:{number}")
    cycle = find_cycle(same_layer)
    if cycle:
        sites = ", ".join(same_layer[a][b] for a, b in zip(cycle, cycle[1:]))
        faults.append("folders include each other in a circle: " + " -> ".join(cycle) + f" ({sites})")
    return faults


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    faults = check(root)
    for fault in faults:
        print("layering: " + fault)
    if faults:
        return 1
    print(f"layering: {root} is clean")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
