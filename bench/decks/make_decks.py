#!/usr/bin/env python3
"""Writes the benchmark decks of the README into a directory (default: .).

  block_30.inp        30 x 30 x 30 C3D8 unit cube block, base clamped, top
                      loaded in -z (89,373 equations): --static-linear
  cantilever_100.inp  100 x 10 x 10 C3D8 cantilever, 1000 x 100 x 100 mm,
                      clamped at x = 0, tip load in -y (36,663 equations):
                      --static-linear
  explicit_60.inp     60 x 12 x 12 C3D8 cantilever, 300 explicit steps: --run
  beam_newmark_linear.inp, beam_newmark_j2.inp
                      500 x 50 x 50 mm steel beam of 40 x 4 x 4 C3D8 (3,075
                      equations) clamped at x = 0, a sudden tip load in y, 100
                      steps of 2e-5 s: --implicit-newmark and (with J2
                      plasticity) --implicit-newmark-nonlinear
  beam_static.inp     the same beam under *STATIC: --static-linear
  c3d20_60x6x6.inp    10 x 1 x 1 cantilever of 60 x 6 x 6 C3D20 (33,159
                      equations), clamped at x = 0, 100 N down over the tip
                      (tip uz -1.90575): --static-linear
"""
import sys
from pathlib import Path


def brick(nx, ny, nz, size, etype, out):
    hx, hy, hz = (s / n for s, n in zip(size, (nx, ny, nz)))
    mx, my = nx + 1, ny + 1
    node = lambda i, j, k: 1 + i + mx * (j + my * k)
    out.append("*NODE")
    for k in range(nz + 1):
        for j in range(ny + 1):
            for i in range(nx + 1):
                out.append(f"{node(i, j, k)}, {i * hx:.6g}, {j * hy:.6g}, {k * hz:.6g}")
    out.append(f"*ELEMENT, TYPE={etype}, ELSET=SOLID")
    e = 0
    for k in range(nz):
        for j in range(ny):
            for i in range(nx):
                e += 1
                c = [node(i, j, k), node(i + 1, j, k), node(i + 1, j + 1, k), node(i, j + 1, k),
                     node(i, j, k + 1), node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1),
                     node(i, j + 1, k + 1)]
                out.append(f"{e}, " + ", ".join(map(str, c)))
    return node


def material(out):
    out += ["*MATERIAL, NAME=STEEL", "*DENSITY", "7.85e-9", "*ELASTIC", "210000.0, 0.3",
            "*SOLID SECTION, ELSET=SOLID, MATERIAL=STEEL"]


def nset(name, ids, out):
    out.append(f"*NSET, NSET={name}")
    ids = list(ids)
    for p in range(0, len(ids), 16):
        out.append(", ".join(map(str, ids[p:p + 16])))


def block(n):
    out = ["*HEADING", f"{n} x {n} x {n} C3D8 block"]
    node = brick(n, n, n, (n, n, n), "C3D8", out)
    nset("BASE", (node(i, j, 0) for j in range(n + 1) for i in range(n + 1)), out)
    nset("TOP", (node(i, j, n) for j in range(n + 1) for i in range(n + 1)), out)
    material(out)
    out += ["*STEP", "*STATIC", "*BOUNDARY", "BASE, 1, 3, 0.0", "*CLOAD", "TOP, 3, -1.0",
            "*END STEP"]
    return out


def cantilever(nx, ny, nz, length, steps=None):
    out = ["*HEADING", f"{nx} x {ny} x {nz} C3D8 cantilever"]
    node = brick(nx, ny, nz, (length, length * ny / nx, length * nz / nx), "C3D8", out)
    nset("CLAMP", (node(0, j, k) for k in range(nz + 1) for j in range(ny + 1)), out)
    nset("TIP", (node(nx, j, k) for k in range(nz + 1) for j in range(ny + 1)), out)
    material(out)
    out += ["*STEP"]
    if steps is None:
        out += ["*STATIC"]
    else:
        # A step of 1e-7 s is below the stable estimate of 1.7 mm bricks of steel.
        out += ["*DYNAMIC", f"1.0e-7, {steps * 1.0e-7:.6e}"]
    out += ["*BOUNDARY", "CLAMP, 1, 3, 0.0", "*CLOAD", "TIP, 2, -1.0", "*END STEP"]
    return out


def beam(step, load, plastic=False):
    out = ["*HEADING", "beam"]
    node = brick(40, 4, 4, (500.0, 50.0, 50.0), "C3D8", out)
    nset("FIX", (node(0, j, k) for k in range(5) for j in range(5)), out)
    out += ["*MATERIAL, NAME=STEEL", "*ELASTIC", "210000.0, 0.3"]
    if plastic:
        out += ["*PLASTIC", "250.0, 0.0", "350.0, 0.1", "400.0, 1.0"]
    out += ["*DENSITY", "7.85e-09", "*SOLID SECTION, ELSET=SOLID, MATERIAL=STEEL",
            "*BOUNDARY", "FIX, 1, 3, 0.0", "*STEP, INC=1000"] + step + ["*CLOAD"]
    out += [f"{node(40, j, k)}, 2, {load}" for k in range(5) for j in range(5)]
    return out + ["*END STEP"]


def c3d20(nx, ny, nz, size):
    lx, ly, lz = size
    nid = {}
    out = ["*HEADING", f"{nx} x {ny} x {nz} C3D20 cantilever", "*NODE"]
    for k in range(2 * nz + 1):
        for j in range(2 * ny + 1):
            for i in range(2 * nx + 1):
                if (i % 2) + (j % 2) + (k % 2) > 1:
                    continue
                nid[i, j, k] = len(nid) + 1
                out.append(f"{nid[i, j, k]}, {lx * i / (2 * nx):.12g}, {ly * j / (2 * ny):.12g}, "
                           f"{lz * k / (2 * nz):.12g}")
    out.append("*ELEMENT, TYPE=C3D20, ELSET=SOLID")
    e = 0
    for k in range(nz):
        for j in range(ny):
            for i in range(nx):
                I, J, K = 2 * i, 2 * j, 2 * k
                c = [(I, J, K), (I + 2, J, K), (I + 2, J + 2, K), (I, J + 2, K),
                     (I, J, K + 2), (I + 2, J, K + 2), (I + 2, J + 2, K + 2), (I, J + 2, K + 2),
                     (I + 1, J, K), (I + 2, J + 1, K), (I + 1, J + 2, K), (I, J + 1, K),
                     (I + 1, J, K + 2), (I + 2, J + 1, K + 2), (I + 1, J + 2, K + 2),
                     (I, J + 1, K + 2), (I, J, K + 1), (I + 2, J, K + 1), (I + 2, J + 2, K + 1),
                     (I, J + 2, K + 1)]
                e += 1
                out.append(f"{e}, " + ", ".join(str(nid[p]) for p in c))
    tip = [n for (i, j, k), n in nid.items() if i == 2 * nx]
    nset("FIX", (n for (i, j, k), n in nid.items() if i == 0), out)
    nset("TIP", tip, out)
    out += ["*MATERIAL, NAME=STEEL", "*ELASTIC", "210000., 0.3",
            "*SOLID SECTION, ELSET=SOLID, MATERIAL=STEEL", "*BOUNDARY", "FIX, 1, 3", "*STEP",
            "*STATIC", "*CLOAD", f"TIP, 3, {-100.0 / len(tip):.12g}", "*END STEP"]
    return out


def main():
    where = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(".")
    where.mkdir(parents=True, exist_ok=True)
    decks = {"block_30.inp": block(30), "cantilever_100.inp": cantilever(100, 10, 10, 1000.0),
             "explicit_60.inp": cantilever(60, 12, 12, 100.0, steps=300),
             "beam_newmark_linear.inp": beam(["*DYNAMIC, DIRECT", "2e-05, 0.002"], 80),
             "beam_newmark_j2.inp": beam(["*DYNAMIC, DIRECT", "2e-05, 0.002"], 480, True),
             "beam_static.inp": beam(["*STATIC", "1.0, 1.0"], 480),
             "c3d20_60x6x6.inp": c3d20(60, 6, 6, (10.0, 1.0, 1.0))}
    for name, lines in decks.items():
        (where / name).write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
