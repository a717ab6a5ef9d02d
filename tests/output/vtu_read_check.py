"""Reads the results of a run with VTK's own XML reader and checks them.

Usage: vtu_read_check.py DIR KEY=VALUE...

  points=N, cells=N              counts of every step file
  point_arrays=A,B,..            names of the point arrays, in order
  cell_arrays=A,B,..             names of the cell arrays, in order
  types=T,T,..                   VTK cell type of every cell, in order
  steps=S,S,..                   step files that results.pvd lists, in order
  straight_edges=1               every quadratic cell has its mid-edge
                                 points halfway along VTK's own edges
                                 (shows that the node order is VTK's)
  legacy=STEP                    also read result_STEP.vtk with the legacy
                                 reader and check its counts, arrays and types
  value=STEP:ARRAY:TUPLE:COMP:X  one value of a step file (0-based tuple and
                                 component; ARRAY "Points" for the points;
                                 STEP "L7" for the legacy file of step 7);
                                 may be given more than once

Exit codes: 0 all checks hold, 1 a check failed (printed), 2 bad usage,
77 the vtk module cannot be imported.
"""

import os
import sys
import xml.etree.ElementTree as ET

try:
    import vtk
except Exception as exc:  # any import failure means no usable VTK
    print("cannot import vtk: %s" % exc)
    sys.exit(77)

failures = []

# Everything the reader complains about lands here instead of on the console.
ERRORS = vtk.vtkStringOutputWindow()
vtk.vtkOutputWindow.SetInstance(ERRORS)


def check(ok, what):
    if not ok:
        failures.append(what)


def read_grid(path):
    if not os.path.isfile(path):
        failures.append("missing step file " + path)
        return None
    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(path)
    before = len(ERRORS.GetOutput())
    reader.Update()
    text = ERRORS.GetOutput()[before:]
    check(text == "", "reader reported for %s: %s" % (path, text))
    grid = reader.GetOutput()
    check(grid is not None and grid.GetNumberOfPoints() > 0, "no grid read from " + path)
    return grid


def array_names(data):
    return [data.GetArrayName(k) for k in range(data.GetNumberOfArrays())]


def check_legacy(directory, step, opts):
    path = os.path.join(directory, "result_%08d.vtk" % step)
    if not os.path.isfile(path):
        failures.append("missing legacy file " + path)
        return
    reader = vtk.vtkUnstructuredGridReader()
    reader.SetFileName(path)
    reader.ReadAllVectorsOn()
    reader.ReadAllScalarsOn()
    reader.ReadAllTensorsOn()
    before = len(ERRORS.GetOutput())
    reader.Update()
    text = ERRORS.GetOutput()[before:]
    check(text == "", "legacy reader reported for %s: %s" % (path, text))
    grid = reader.GetOutput()
    name = os.path.basename(path)
    if "points" in opts:
        check(grid.GetNumberOfPoints() == int(opts["points"]),
              "%s: %d points" % (name, grid.GetNumberOfPoints()))
    if "cells" in opts:
        check(grid.GetNumberOfCells() == int(opts["cells"]),
              "%s: %d cells" % (name, grid.GetNumberOfCells()))
    # The legacy reader does not promise the order of the arrays.
    if "point_arrays" in opts:
        got = sorted(array_names(grid.GetPointData()))
        check(got == sorted(opts["point_arrays"].split(",")), "%s: point arrays %s" % (name, got))
    if "cell_arrays" in opts:
        got = sorted(array_names(grid.GetCellData()))
        check(got == sorted(opts["cell_arrays"].split(",")), "%s: cell arrays %s" % (name, got))
    if "types" in opts:
        got = [grid.GetCellType(k) for k in range(grid.GetNumberOfCells())]
        want = [int(t) for t in opts["types"].split(",")]
        check(got == want, "%s: cell types %s, expected %s" % (name, got, want))
    if opts.get("straight_edges") == "1":
        check_midsides(name, grid)
    for k, n in (("stress", 9), ("displacement", 3)):
        data = grid.GetCellData().GetArray(k) or grid.GetPointData().GetArray(k)
        check(data is not None and data.GetNumberOfComponents() == n,
              "%s: %s has not %d components" % (name, k, n))
    GRIDS["legacy:%d" % step] = grid


GRIDS = {}


def check_midsides(name, grid):
    for k in range(grid.GetNumberOfCells()):
        cell = grid.GetCell(k)
        if cell.IsLinear():
            continue
        for j in range(cell.GetNumberOfEdges()):
            edge = cell.GetEdge(j)  # quadratic edge: two ends, then the middle
            a, b, m = (grid.GetPoint(edge.GetPointId(i)) for i in range(3))
            half = tuple(0.5 * (p + q) for p, q in zip(a, b))
            check(max(abs(h - c) for h, c in zip(half, m)) < 1e-12,
                  "%s: cell %d edge %d middle %s, ends %s %s" % (name, k, j, m, a, b))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    directory = sys.argv[1]
    opts = {}
    values = []
    for arg in sys.argv[2:]:
        key, sep, val = arg.partition("=")
        if not sep:
            print("bad argument " + arg)
            return 2
        if key == "value":
            values.append(val)
        else:
            opts[key] = val

    # The collection: each step once, in the order written, each a bare name.
    pvd_path = os.path.join(directory, "results.pvd")
    root = ET.parse(pvd_path).getroot()
    check(root.tag == "VTKFile" and root.get("type") == "Collection", "pvd root element")
    sets = root.findall("./Collection/DataSet")
    files = [s.get("file") for s in sets]
    check(len(files) == len(set(files)), "pvd lists a step more than once: %s" % files)
    if "steps" in opts:
        want = ["result_%08d.vtu" % int(s) for s in opts["steps"].split(",")]
        check(files == want, "pvd files %s, expected %s" % (files, want))
    for s in sets:
        check(os.path.basename(s.get("file")) == s.get("file"), "pvd file has a directory")
        float(s.get("timestep"))

    grids = {}
    for name in files:
        grid = read_grid(os.path.join(directory, name))
        if grid is None:
            continue
        grids[name] = grid
        if "points" in opts:
            check(grid.GetNumberOfPoints() == int(opts["points"]),
                  "%s: %d points" % (name, grid.GetNumberOfPoints()))
        if "cells" in opts:
            check(grid.GetNumberOfCells() == int(opts["cells"]),
                  "%s: %d cells" % (name, grid.GetNumberOfCells()))
        if "point_arrays" in opts:
            got = array_names(grid.GetPointData())
            check(got == opts["point_arrays"].split(","), "%s: point arrays %s" % (name, got))
        if "cell_arrays" in opts:
            got = array_names(grid.GetCellData())
            check(got == opts["cell_arrays"].split(","), "%s: cell arrays %s" % (name, got))
        if "types" in opts:
            got = [grid.GetCellType(k) for k in range(grid.GetNumberOfCells())]
            want = [int(t) for t in opts["types"].split(",")]
            check(got == want, "%s: cell types %s, expected %s" % (name, got, want))

        if opts.get("straight_edges") == "1":
            check_midsides(name, grid)

    if "legacy" in opts:
        check_legacy(directory, int(opts["legacy"]), opts)

    for spec in values:
        step, array, tup, comp, expect = spec.split(":")
        if step.startswith("L"):
            name = "legacy:%d" % int(step[1:])
            grid = GRIDS.get(name)
        else:
            name = "result_%08d.vtu" % int(step)
            grid = grids.get(name)
        if grid is None:
            failures.append("value asked of unread file " + name)
            continue
        if array == "Points":
            data = grid.GetPoints().GetData()
        else:
            data = grid.GetPointData().GetArray(array) or grid.GetCellData().GetArray(array)
        if data is None:
            failures.append("%s: no array %s" % (name, array))
            continue
        got = data.GetComponent(int(tup), int(comp))
        check(got == float(expect), "%s: %s[%s][%s] = %r, expected %s"
              % (name, array, tup, comp, got, expect))

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
