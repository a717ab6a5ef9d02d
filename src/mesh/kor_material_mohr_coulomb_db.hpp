// kor_material_mohr_coulomb_db: the check of a "MOHR_COULOMB" material's
// stored parameters (angles in radians), run by the model validation before
// any analysis. The update and tangent rely on it and do not repeat it.
#pragma once

namespace kor {

// The nine checks in order; the first failing one sets 3000 with its message:
//   1 0 < phi < pi/2            6 0 <= residual c <= c
//   2 c >= 0                    7 0 <= residual psi <= psi
//   3 0 <= psi <= phi           8 reduction factor > 0
//   4 t >= 0                    9 cohesion or tension cut-off above tiny
//   5 0 <= residual phi <= phi
// A value that is not a number fails its check. A row outside the material
// table fails with "invalid Mohr-Coulomb material index".
void mc_validate_material(int mat, int& ierr);

} // namespace kor
