// kor_output_vtk: VTU step files, the PVD series index and the legacy VTK file.
//
// Owns the series: the steps written so far in the current output directory
// with their times, in the order each was first written (a step occurs once;
// writing it again refreshes its time). The series is emptied by
// output_vtu_reset (initialise, reading a deck) and whenever the output
// directory has changed since the last write.
//
// A step file "result_S.vtu" (S: the step as eight digits at least, zero-
// filled) holds every node as a point (reference coordinates plus u) and every
// element as a cell, deleted ones included, with point arrays displacement,
// velocity, acceleration and reaction and cell arrays element_status and the
// element averages stress, strain, plastic_strain (3x3 tensors, row by row;
// the strain off-diagonals are half the stored engineering shear), eqps and
// damage. "results.pvd" lists the series. Both lie
// in the output directory of kor_output_csv. Failures carry code 6000.
#pragma once

#include <string_view>

namespace kor {

// Writes result_S.vtu for the model as it stands, records the step and
// updates results.pvd: a new step is written over the closing lines of the
// file the last write left; a refreshed step, or a file changed since, gets
// the whole index written again.
void output_vtu_write(int step, double time, int& ierr);
// Its two halves: the step file alone (to a temporary, renamed over its name
// when whole), then the step recorded and results.pvd updated.
void output_vtu_write_step_file(int step, int& ierr);
void output_vtu_add_to_series(int step, double time, int& ierr);

// Empties the series.
void output_vtu_reset();

// Writes result_S.vtk (legacy ASCII VTK 3.0) with the same data; it takes no
// part in the series.
void output_vtk_write(int step, int& ierr);

// VTK cell type of an element type name: 10 C3D4, 12 C3D8/C3D8R, 24 C3D10,
// 25 C3D20, 5 S3, 9 S4/S4R, 22 S6, 23 S8. Any other name: 6000 "unsupported
// element type for VTK output", cell_type unchanged.
void vtk_cell_type(std::string_view type_name, int& cell_type, int& ierr);

// Number of steps in the series (for callers that report it).
int output_vtu_series_count();

} // namespace kor
