// kor_buckling_general: linear buckling of the model read from the deck.
//
// K phi = lambda Kg phi with the linear element stiffness K (after the
// optional linear static preload, with the state it left) and a geometric
// stiffness Kg, positive for compression:
//   - the deck's geometric line members, when it has any: an explicit member
//     with its given (compressive) force, a preload member with the
//     compression -N of its host element's mean preload stress along its axis
//     (N tension positive; -N <= 0 is refused); bar matrices N/L [P, -P; -P, P];
//   - otherwise, after a preload, the initial-stress matrices of the C3D4 and
//     C3D8 elements, turned round (the stored stress is tension positive).
//
// Equations: the constrained ones (any boundary item) and those with neither
// stiffness nor geometric stiffness stay out; those with a geometric row are
// retained (at most buckling_dense_max_free); the rest are condensed,
// K_rr - K_rd K_dd^-1 K_dr, one sparse solve per retained equation (it moved
// by 1, the other retained and the supports held), and each mode gets its
// condensed entries back by one more solve. K and Kg stay sparse; only the
// retained problem is dense, obtained once its size is known.
//
// Writes "buckling_summary.csv" (mode,load_factor,residual) and
// "buckling_modes.csv" (every mode on all equations, largest component 1)
// into the CSV output directory. State: only the preload record and the
// preload members' forces in the run controls.
#pragma once

#include "base/kor_array.hpp"

namespace kor {

inline constexpr int buckling_dense_max_free = 256;

// factors and residuals (the caller's arrays) get the mode_count lowest load
// factors and residuals, zeros beyond. Failures: 4000 "generic buckling
// requires positive ndof"; 1000 "generic buckling requires geometric
// stiffness data or static preload"; 9000 "failed to allocate buckling dense
// arrays" (also past half the physical memory), "failed to allocate buckling
// reduced arrays"; 4000 "buckling static preload requires positive static
// time", "generic buckling has no free dofs", "generic dense buckling free
// dof limit exceeded: N free dofs, the limit is 256", "generic buckling mode
// count is invalid"; the member
// and solid failures listed in the .cpp; and those of the services (static
// solve, assembly, mask, condensation solves, eigen solve, files).
void buckling_general_run(array1<double>& factors, array1<double>& residuals, int& mode_count,
                          int& ierr);

// Wall-clock seconds of the phases of the last run (0 for a phase it did not
// reach): preload, assembly of K and Kg, condensation (with the restoring
// solves of the modes), dense eigen solve. Cleared at the start of every run; read by the benchmark.
struct buckling_general_timing {
  double preload = 0.0;
  double assembly = 0.0;
  double condensation = 0.0;
  double eigen = 0.0;
};
const buckling_general_timing& buckling_general_last_timing();

} // namespace kor
