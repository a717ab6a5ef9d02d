#!/usr/bin/env python3
"""Writes the deck texts that the tests spell out in their sources as seed
files of the deck fuzz target.

The tests build most of their decks from string literals, often joined to a
small mesh held in a variable. Every run of adjacent literals (and every raw
string) that holds a keyword line becomes one seed; a seed without a *NODE
block gets a one-tetrahedron mesh in front, so that the reader passes its
count pass and reaches the keywords the test is about.

    extract_seeds.py <output directory> <source files...>
"""
import hashlib
import pathlib
import re
import sys

MESH = ("*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n"
        "*ELEMENT, TYPE=C3D4, ELSET=E\n10, 1, 2, 3, 4\n"
        "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000, 0.3\n"
        "*SOLID SECTION, ELSET=E, MATERIAL=STEEL\n")

RAW = re.compile(r'R"\((.*?)\)"', re.S)
# A run of ordinary literals separated only by blanks and line breaks.
RUN = re.compile(r'"((?:[^"\\\n]|\\.)*)"(?:\s*"((?:[^"\\\n]|\\.)*)")*')
PIECE = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'"}


def unescape(text):
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), text)


def decks(source):
    for m in RAW.finditer(source):
        yield m.group(1)
    stripped = RAW.sub('""', source)
    for m in RUN.finditer(stripped):
        yield "".join(unescape(p) for p in PIECE.findall(m.group(0)))


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    count = 0
    for name in sys.argv[2:]:
        source = pathlib.Path(name).read_text(encoding="utf-8", errors="replace")
        for deck in decks(source):
            if not re.search(r"(^|\n)\s*\*[A-Za-z]", deck):
                continue
            if not re.search(r"(^|\n)\s*\*NODE", deck, re.I):
                deck = MESH + deck
            data = deck.encode("utf-8", errors="replace")
            (out / ("test_" + hashlib.sha1(data).hexdigest()[:16] + ".inp")).write_bytes(data)
            count += 1
    print(f"{count} seed decks from the test sources")


if __name__ == "__main__":
    main()
