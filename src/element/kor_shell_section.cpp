/*
 * Supplies the generalised stiffness of a shell section and turns the membrane strains, curvatures
 * and transverse shear strains of a point into forces, moments and shear forces. The elastic
 * matrices come first, from one material or from a stack of layers. Where a point has
 * through-thickness layer points, the elastic result is replaced by a weighted sum over them, each
 * brought to plane stress by its own iteration. The global db is the shared state: the force path
 * overwrites layer and point arrays, while the tangent path only reads them, so a tangent taken
 * after an update belongs to the state just stored. Errors travel through ierr, which is tested
 * before results are used further.
 */
#include "element/kor_shell_section.hpp"

#include <cmath>

#include "base/kor_error.hpp"
#include "base/kor_limits.hpp"
#include "element/kor_point_work.hpp"
#include "material/kor_material_j2.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// Reads the material table without testing mat, so the index must have been checked before;
// shell_layer_model_supported does that ahead of its call.
bool model_is_plastic(int mat) {
  const std::string& code = db.material_table.mat_plastic_model(mat);
  return material_code_is(code, "J2") || material_code_is(code, "J2_JC");
}

// The range tests stand before the name comparison because the early return keeps an invalid mat
// from reaching the table.
bool shell_layer_model_supported(int mat) {
  if (mat < 1 || mat > db.n_material || !db.material_table.mat_plastic_model.in_range(mat))
    return false;
  return material_code_is(db.material_table.mat_plastic_model(mat), "ELASTIC") ||
         model_is_plastic(mat);
}

// The largest absolute diagonal entry gives a single stiffness magnitude for the membrane matrix.
// With diagonals 213.3, 213.3 and 80 the result is 213.3.
double dmembrane_scale(const shell_matrix3& dmem) {
  double s = std::fabs(dmem(1, 1));
  if (std::fabs(dmem(2, 2)) > s) s = std::fabs(dmem(2, 2));
  if (std::fabs(dmem(3, 3)) > s) s = std::fabs(dmem(3, 3));
  return s;
}

// Plane-stress C (order 11, 22, 12) and G of material mat.
void shell_layer_plane_stress(int mat, shell_matrix3& cmat, double& shear_mod, int& ierr) {
  const double e = db.material_table.mat_e(mat);
  const double nu = db.material_table.mat_nu(mat);
  // The negated comparison also rejects a NaN modulus, which a plain e <= 0 test would let
  // through.
  if (!(e > 0.0)) {
    error_set(kor_err_material, "shell layer elastic modulus must be positive", ierr);
    return;
  }
  // Both divisors below, 1 + nu and 1 - nu * nu, vanish at nu = -1, so that end of the range must
  // stay excluded.
  if (!(nu < 0.5 && nu > -1.0)) {
    error_set(kor_err_material, "shell layer Poisson ratio must be in (-1,0.5)", ierr);
    return;
  }
  shear_mod = e / (2.0 * (1.0 + nu));
  const double c = e / (1.0 - nu * nu);
  // Only five of the nine entries are assigned below; the terms between normal and shear strain
  // rely on this zeroing.
  cmat.zero();
  cmat(1, 1) = c;
  cmat(2, 2) = c;
  cmat(1, 2) = c * nu;
  cmat(2, 1) = c * nu;
  // This equals the shear modulus, so the third strain is the engineering shear strain. For e =
  // 200 and nu = 0.25, c is 213.33 and the entry is 0.75 * 106.67 = 80, the same as 200 / 2.5.
  cmat(3, 3) = (1.0 - nu) * (0.5 * c);
  ierr = 0;
}

// Stored material index of a layer, else the material of its name (0: none).
int layer_material_index(int layer) {
  const section_layer_table& lt = db.section_layer_table;
  // A stored index of zero or less counts as unresolved and falls through to the lookup by name.
  // The upper bound is not tested here; the composite path leaves that to
  // shell_layer_model_supported.
  if (lt.section_layer_material.in_range(layer) && lt.section_layer_material(layer) > 0)
    return lt.section_layer_material(layer);
  if (!lt.section_layer_material_name.in_range(layer)) return 0;
  return database_find_material(lt.section_layer_material_name(layer));
}

// Integrates one uniform material in closed form about the mid-surface: t for membrane and t^3 /
// 12 for bending. The outputs are written only after the material index, the thickness and the
// elastic constants have passed their tests.
void shell_single_layer_stiffness(int sec, int mat, double& thickness, double& coeff_mem,
                                  shell_matrix3& dmem, shell_matrix3& dcpl, shell_matrix3& dben,
                                  shell_matrix2& dshr, int& ierr) {
  if (mat < 1 || mat > db.n_material) {
    error_set(kor_err_input, "shell stiffness has invalid material index", ierr);
    return;
  }
  const double t = db.section_table.section_thickness(sec);
  if (!(t > 0.0)) {
    error_set(kor_err_input, "shell section thickness must be positive", ierr);
    return;
  }
  shell_matrix3 c;
  double g = 0.0;
  shell_layer_plane_stress(mat, c, g, ierr);
  if (ierr != 0) return;
  const double t3 = t * t * t / 12.0;
  // The coupling is zero because a uniform section is symmetric about its mid-surface. For t = 2
  // the membrane matrix is 2 c and the bending matrix 8 / 12 = 0.667 c.
  for (int k = 0; k < 9; ++k) {
    dmem.a[k] = t * c.a[k];
    dcpl.a[k] = 0.0;
    dben.a[k] = t3 * c.a[k];
  }
  dshr.zero();
  // The same shell_shear_factor is applied in the composite sum, the layer forces and the layer
  // tangent; changing it in one place would make the elastic and layered answers disagree.
  dshr(1, 1) = t * g * shell_shear_factor;
  dshr(2, 2) = t * g * shell_shear_factor;
  coeff_mem = dmembrane_scale(dmem);
  thickness = t;
  ierr = 0;
}

// Integrates the stack from bottom to top in layer order. On return mat is the material of the
// first layer, replacing the element's own, and callers use that index to decide whether the
// section is plastic.
void shell_composite_stiffness(int sec, int& mat, double& thickness, double& coeff_mem,
                               shell_matrix3& dmem, shell_matrix3& dcpl, shell_matrix3& dben,
                               shell_matrix2& dshr, int& ierr) {
  const section_table& st = db.section_table;
  const section_layer_table& lt = db.section_layer_table;
  // The layer count is read last on purpose: the earlier tests short-circuit, so the count array
  // is touched only once it is known to have storage.
  if (!st.section_layer_start.has_storage() || !st.section_layer_count.has_storage() ||
      !lt.section_layer_thickness.has_storage() || !lt.section_layer_material_name.has_storage() ||
      st.section_layer_count(sec) < 1) {
    error_set(kor_err_input, "composite shell section has no layer data", ierr);
    return;
  }
  const int first = st.section_layer_start(sec);
  // The range is inclusive and numbered from 1: start 4 with count 3 covers layers 4, 5 and 6.
  const int last = first + st.section_layer_count(sec) - 1;
  if (first < 1 || last > db.n_section_layer || !lt.section_layer_thickness.in_range(last)) {
    error_set(kor_err_input, "composite shell section layer range is invalid", ierr);
    return;
  }
  // A separate pass sums the thickness first, because the bottom of the first layer, -total / 2,
  // cannot be placed until the whole stack is known.
  double total = 0.0;
  for (int j = first; j <= last; ++j) {
    const double tj = lt.section_layer_thickness(j);
    if (!(tj > 0.0)) {
      error_set(kor_err_input, "composite shell layer thickness must be positive", ierr);
      return;
    }
    total += tj;
  }
  mat = layer_material_index(first);
  if (mat < 1) {
    error_set(kor_err_input, "composite shell layer references unknown material", ierr);
    return;
  }
  dmem.zero();
  dcpl.zero();
  dben.zero();
  dshr.zero();
  // Heights are measured from the middle of the stack. Layers of 1 and 3 give total 4, so the
  // first spans -2 to -1 and the second -1 to 2.
  double z_bot = -total / 2.0;
  for (int j = first; j <= last; ++j) {
    const double tj = lt.section_layer_thickness(j);
    const double z_top = z_bot + tj;
    const int m = layer_material_index(j);
    if (m < 1) {
      error_set(kor_err_input, "composite shell layer references unknown material", ierr);
      return;
    }
    // Also provides the upper bound check on m, which shell_layer_plane_stress needs before it
    // reads the material table.
    if (!shell_layer_model_supported(m)) {
      error_set(kor_err_input, "composite shell layer material is not supported by shell section",
                ierr);
      return;
    }
    shell_matrix3 c;
    double g = 0.0;
    shell_layer_plane_stress(m, c, g, ierr);
    if (ierr != 0) return;
    // These are the integrals of 1, z and z^2 over the layer. For the spans -2 to -1 and -1 to 2
    // they are 1, -1.5, 2.333 and 3, 1.5, 3. With one material the coupling cancels and bending
    // sums to 5.333 = 4^3 / 12; with different materials a coupling remains.
    const double f1 = z_top - z_bot;
    const double f2 = (z_top * z_top - z_bot * z_bot) / 2.0;
    const double f3 = (z_top * z_top * z_top - z_bot * z_bot * z_bot) / 3.0;
    for (int k = 0; k < 9; ++k) {
      dmem.a[k] += c.a[k] * f1;
      dcpl.a[k] += c.a[k] * f2;
      dben.a[k] += c.a[k] * f3;
    }
    dshr(1, 1) += shell_shear_factor * g * tj;
    dshr(2, 2) += shell_shear_factor * g * tj;
    // The top of this layer is the bottom of the next, so the layers join without gaps whatever
    // their thicknesses.
    z_bot = z_top;
  }
  coeff_mem = dmembrane_scale(dmem);
  thickness = total;
  ierr = 0;
}

// Layer points first..last of point gp.
void shell_layer_range(int gp, int& first, int& last, int& ierr) {
  const integration_point_state& ip = db.integration_point_state;
  const shell_layer_point_state& sl = db.shell_layer_point_state;
  // The later size queries and element reads assume allocated arrays, so storage is tested for the
  // whole set before anything is read.
  if (!sl.shell_layer_statev.has_storage() || !ip.shell_layer_gp_start.has_storage() ||
      !ip.shell_layer_gp_count.has_storage() || !sl.shell_layer_material.has_storage() ||
      !sl.shell_layer_z.has_storage() || !sl.shell_layer_weight.has_storage() ||
      !sl.shell_layer_stress.has_storage() || !sl.shell_layer_strain.has_storage()) {
    error_set(kor_err_internal, "shell layer state arrays are missing", ierr);
    return;
  }
  if (!ip.shell_layer_gp_start.in_range(gp) || !ip.shell_layer_gp_count.in_range(gp)) {
    error_set(kor_err_internal, "shell layer gp index is out of range", ierr);
    return;
  }
  first = ip.shell_layer_gp_start(gp);
  const int count = ip.shell_layer_gp_count(gp);
  last = first + count - 1;
  // Every layer array is checked, not only the material list, so that no
  // layer read below can leave its array.
  const auto n = static_cast<std::size_t>(last > 0 ? last : 0);
  // A negative last, such as start 0 with count 0 giving -1, was clamped to 0 before the unsigned
  // conversion; the count and start tests reject such a range here.
  if (count <= 0 || first <= 0 || n > sl.shell_layer_material.size() ||
      n > sl.shell_layer_z.size() || n > sl.shell_layer_weight.size() ||
      n > sl.shell_layer_stress.ncol() || n > sl.shell_layer_strain.ncol() ||
      n > sl.shell_layer_statev.ncol()) {
    error_set(kor_err_internal, "shell layer state range is invalid", ierr);
    return;
  }
  ierr = 0;
}

// New stress, state and strain of one layer point for the target strain, with
// the thickness strain found by a Newton iteration on sigma_zz = 0.
void shell_plane_stress_update(int mat, double dt, const double* eps_target, const double* eps_old,
                               const double* stress_old, const double* state_old,
                               double* stress_new, double* state_new, double* eps_new, int& ierr) {
  // Strains run xx, yy, zz, xy, xz, yz, so entry 2 is the thickness strain. The target value for
  // it is ignored: it is the unknown of the iteration and starts from the old strain.
  for (int i = 0; i < 6; ++i)
    eps_new[i] = eps_target[i];
  eps_new[2] = eps_old[2];
  if (std::fabs(stress_old[2]) <= smallest_normal && std::fabs(eps_old[2]) <= smallest_normal) {
    // Never loaded: start from the elastic plane-stress thickness strain.
    const double nu = db.material_table.mat_nu(mat);
    // For an elastic material this guess already gives zero normal stress. With nu = 0.25 and
    // in-plane strains 0.001 and 0.002 it is -0.25 * 0.003 / 0.75 = -0.001.
    const double den = 1.0 - nu > smallest_normal ? 1.0 - nu : smallest_normal;
    eps_new[2] = -nu * (eps_target[0] + eps_target[1]) / den;
  }
  // Each evaluation starts again from the old stress and state with the whole increment, so
  // rejected iterates leave no plastic history behind. It also returns the largest stress
  // component as the scale for the tolerances, and callers must test ierr before using it.
  const auto update = [&](double& smax) {
    double deps[6];
    for (int i = 0; i < 6; ++i)
      deps[i] = eps_new[i] - eps_old[i];
    material_update_small_strain_dt(mat, dt, deps, state_old, stress_old, stress_new, state_new,
                                    ierr);
    smax = 0.0;
    for (int i = 0; i < 6; ++i)
      if (std::fabs(stress_new[i]) > smax) smax = std::fabs(stress_new[i]);
  };
  // A layer point that the update marks failed ends its iteration: its
  // tangent is zero, and the point is to delete its element rather than stop
  // the run.
  const auto failed = [&] { return state_new[3] >= 0.5; };
  bool converged = false;
  for (int iter = 1; iter <= 30 && !converged; ++iter) {
    double s = 0.0;
    update(s);
    if (ierr != 0) return;
    if (failed()) {
      converged = true;
      break;
    }
    const double r = stress_new[2];
    // The tolerance is relative to the largest stress but has a floor: 250 allows a residual of
    // 2.5e-8, while stresses below 1 allow 1e-10.
    if (std::fabs(r) <= 1.0e-10 * (s > 1.0 ? s : 1.0)) {
      converged = true;
      break;
    }
    // The slope of this update: the elastic one after an elastic step (no
    // plastic strain added), else the continuum one. The explicit shell
    // results depend on these iterates.
    double state_slope[ip_statev_rows];
    for (int k = 0; k < ip_statev_rows; ++k)
      state_slope[k] = state_new[k];
    // Only the copy is changed, so the state handed back to the caller keeps its entry 21.
    if (!(state_new[0] > state_old[0])) state_slope[21] = 0.0;
    material_matrix6 d;
    material_tangent_continuum(mat, stress_new, state_slope, d, ierr);
    if (ierr != 0) return;
    // Guards the division in the Newton step just below.
    if (std::fabs(d(3, 3)) <= smallest_normal) {
      error_set(kor_err_material, "shell plane-stress tangent has zero normal stiffness", ierr);
      return;
    }
    const double delta = -r / d(3, 3);
    eps_new[2] += delta;
    const double e3 = std::fabs(eps_new[2]);
    // The correction has become too small to improve the strain, so the stress is evaluated once
    // more at the corrected strain and accepted under the looser 1e-8 tolerance. If it misses even
    // that, the loop goes on until its 30 passes are used up.
    if (std::fabs(delta) <= 1.0e-12 * (e3 > 1.0 ? e3 : 1.0)) {
      update(s);
      if (ierr != 0) return;
      if (failed() || std::fabs(stress_new[2]) <= 1.0e-8 * (s > 1.0 ? s : 1.0)) converged = true;
    }
  }
  if (!converged) {
    error_set(kor_err_material, "shell plane-stress update did not converge", ierr);
    return;
  }
  // Removes the remaining residual so that the stored normal stress is exactly zero, and does the
  // same for a point that ended as failed.
  stress_new[2] = 0.0;
  ierr = 0;
}

// Rows 1 to 3 hold the membrane forces, 4 to 6 the moments, 7 and 8 the shear forces. If the array
// is absent or too small nothing is stored and no error is raised.
void shell_store_resultants(int gp, const double* force_mem, const double* force_ben,
                            const double* force_shr) {
  array2<double>& r = db.integration_point_state.shell_resultant;
  if (!r.has_storage() || gp < 1 || static_cast<std::size_t>(gp) > r.ncol() ||
      r.nrow() < static_cast<std::size_t>(ip_resultant_rows))
    return;
  for (int i = 1; i <= 3; ++i) {
    r(i, gp) = force_mem[i - 1];
    r(i + 3, gp) = force_ben[i - 1];
  }
  r(7, gp) = force_shr[0];
  r(8, gp) = force_shr[1];
}

// Lets the store routines treat each point array as optional: a missing or short array is skipped
// rather than reported.
bool column_exists(const array2<double>& a, int gp, int rows) {
  return a.has_storage() && gp >= 1 && static_cast<std::size_t>(gp) <= a.ncol() &&
         a.nrow() >= static_cast<std::size_t>(rows);
}

// Fills the point arrays for a point without layers. Stresses are force over thickness, a
// through-thickness mean, so bending appears only in the stored moments and curvatures.
void shell_store_elastic_state(int gp, double thickness, const double* strain_mem,
                               const double* strain_ben, const double* strain_shr,
                               const double* force_mem, const double* force_ben,
                               const double* force_shr) {
  integration_point_state& ip = db.integration_point_state;
  if (column_exists(ip.strain, gp, ip_stress_rows)) {
    for (int i = 1; i <= ip_stress_rows; ++i)
      ip.strain(i, gp) = 0.0;
    ip.strain(1, gp) = strain_mem[0];
    ip.strain(2, gp) = strain_mem[1];
    ip.strain(4, gp) = strain_mem[2];
    ip.strain(5, gp) = strain_shr[0];
    ip.strain(6, gp) = strain_shr[1];
  }
  if (column_exists(ip.stress, gp, ip_stress_rows)) {
    for (int i = 1; i <= ip_stress_rows; ++i)
      ip.stress(i, gp) = 0.0;
    ip.stress(1, gp) = force_mem[0] / thickness;
    ip.stress(2, gp) = force_mem[1] / thickness;
    ip.stress(4, gp) = force_mem[2] / thickness;
    ip.stress(5, gp) = force_shr[0] / thickness;
    ip.stress(6, gp) = force_shr[1] / thickness;
  }
  if (column_exists(ip.statev, gp, ip_statev_rows)) {
    // The state column is cleared first, which leaves the curvatures in rows 10 to 12 as its only
    // entries that can be non-zero.
    for (int i = 1; i <= ip_statev_rows; ++i)
      ip.statev(i, gp) = 0.0;
    for (int i = 1; i <= 3; ++i)
      ip.statev(9 + i, gp) = strain_ben[i - 1];
  }
  shell_store_resultants(gp, force_mem, force_ben, force_shr);
}

void shell_store_layer_average(int gp, int best_item, double total_weight, double failed_weight,
                               const double* avg_stress, const double* avg_strain,
                               const double* strain_ben) {
  // The negated test also stops a NaN weight, and it protects the divisions by total_weight below.
  if (gp < 1 || !(total_weight > 0.0)) return;
  integration_point_state& ip = db.integration_point_state;
  if (column_exists(ip.stress, gp, ip_stress_rows))
    for (int i = 1; i <= ip_stress_rows; ++i)
      ip.stress(i, gp) = avg_stress[i - 1] / total_weight;
  if (column_exists(ip.strain, gp, ip_stress_rows))
    for (int i = 1; i <= ip_stress_rows; ++i)
      ip.strain(i, gp) = avg_strain[i - 1] / total_weight;
  if (!column_exists(ip.statev, gp, ip_statev_rows)) return;
  const array2<double>& ls = db.shell_layer_point_state.shell_layer_statev;
  // The whole state of the chosen layer is copied first and the curvature rows 10 to 15 are
  // overwritten afterwards; the reverse order would lose the curvatures.
  for (int i = 1; i <= ip_statev_rows; ++i)
    ip.statev(i, gp) = ls(i, best_item);
  for (int i = 1; i <= 3; ++i) {
    ip.statev(9 + i, gp) = strain_ben[i - 1];
    ip.statev(12 + i, gp) = strain_ben[i - 1];
  }
  // The point fails once half of its weight has failed: with four layers of weight 0.25, two
  // failures reach 0.5 and set the flag. Below that, row 4 keeps the value copied from best_item.
  if (failed_weight >= 0.5 * total_weight) ip.statev(4, gp) = 1.0;
}

// Clears only the layer stresses; layer strains and state variables keep their last values. An
// invalid range or a missing array returns quietly.
void shell_zero_layer_state(int gp) {
  const integration_point_state& ip = db.integration_point_state;
  array2<double>& ls = db.shell_layer_point_state.shell_layer_stress;
  if (!ip.shell_layer_gp_start.in_range(gp) || !ip.shell_layer_gp_count.in_range(gp)) return;
  const int first = ip.shell_layer_gp_start(gp);
  const int last = first + ip.shell_layer_gp_count(gp) - 1;
  if (ip.shell_layer_gp_count(gp) < 1 || first < 1 || !ls.has_storage() ||
      static_cast<std::size_t>(last) > ls.ncol())
    return;
  for (int i = first; i <= last; ++i)
    for (int k = 1; k <= ip_stress_rows; ++k)
      ls(k, i) = 0.0;
}

} // namespace

void shell_section_stiffness(int elem, shell_elastic_section& section, int& ierr) {
  shell_section_stiffness(elem, section.mat, section.thickness, section.coeff_mem, section.dmem,
                          section.dcpl, section.dben, section.dshr, ierr);
}

// Checks the element and section numbers, then picks the composite or the single-material
// integration, which sets ierr. The element's material is only a starting value, since the
// composite branch replaces it.
void shell_section_stiffness(int elem, int& mat, double& thickness, double& coeff_mem,
                             shell_matrix3& dmem, shell_matrix3& dcpl, shell_matrix3& dben,
                             shell_matrix2& dshr, int& ierr) {
  if (elem < 1 || elem > db.nelem) {
    error_set(kor_err_mesh, "shell section stiffness element index is out of range", ierr);
    return;
  }
  mat = db.element_table.elem_mat(elem);
  const int sec = db.element_table.elem_sec(elem);
  if (sec < 1 || sec > db.n_section) {
    error_set(kor_err_input, "shell stiffness has invalid section index", ierr);
    return;
  }
  if (shell_section_is_composite(sec))
    shell_composite_stiffness(sec, mat, thickness, coeff_mem, dmem, dcpl, dben, dshr, ierr);
  else
    shell_single_layer_stiffness(sec, mat, thickness, coeff_mem, dmem, dcpl, dben, dshr, ierr);
}

// An invalid section number gives false rather than an error, so callers that need one must check
// the range themselves, as shell_section_stiffness does.
bool shell_section_is_composite(int sec) {
  if (sec < 1 || sec > db.n_section || !db.section_table.section_type.in_range(sec)) return false;
  return material_code_is(db.section_table.section_type(sec), "SHELL_COMPOSITE");
}

bool shell_section_has_layer_state(int gp) {
  const array1<int>& count = db.integration_point_state.shell_layer_gp_count;
  return gp >= 1 && count.has_storage() && count.in_range(gp) && count(gp) > 0;
}

// Membrane and bending act together through dcpl, while transverse shear stands alone.
void shell_section_resultants(const shell_matrix3& dmem, const shell_matrix3& dcpl,
                              const shell_matrix3& dben, const shell_matrix2& dshr,
                              const double* strain_mem, const double* strain_ben,
                              const double* strain_shr, double* force_mem, double* force_ben,
                              double* force_shr) {
  for (int i = 1; i <= 3; ++i) {
    double n = 0.0;
    double m = 0.0;
    for (int j = 1; j <= 3; ++j) {
      n += dmem(i, j) * strain_mem[j - 1] + dcpl(i, j) * strain_ben[j - 1];
      // The coupling matrix is used transposed here, so the combined 6 x 6 operator is symmetric
      // whenever dmem and dben are.
      m += dcpl(j, i) * strain_mem[j - 1] + dben(i, j) * strain_ben[j - 1];
    }
    force_mem[i - 1] = n;
    force_ben[i - 1] = m;
  }
  for (int i = 1; i <= 2; ++i)
    force_shr[i - 1] = dshr(i, 1) * strain_shr[0] + dshr(i, 2) * strain_shr[1];
}

// Computes elastic forces first and keeps them for a point without layers; with layers they are
// overwritten by the integrated ones. The work difference stays zero on the elastic path.
void shell_section_update_resultants(int elem, int gp, double dt, const double* strain_mem,
                                     const double* strain_ben, const double* strain_shr,
                                     double* force_mem, double* force_ben, double* force_shr,
                                     int& ierr, double* work_difference) {
  if (work_difference != nullptr) *work_difference = 0.0;
  shell_elastic_section section;
  shell_section_stiffness(elem, section, ierr);
  if (ierr != 0) return;
  const int mat = section.mat;
  shell_section_resultants(section.dmem, section.dcpl, section.dben, section.dshr, strain_mem,
                           strain_ben, strain_shr, force_mem, force_ben, force_shr);
  // A point number below 1 asks for the elastic forces alone: nothing is written to the point
  // arrays.
  if (gp < 1) {
    ierr = 0;
    return;
  }
  if (!shell_section_has_layer_state(gp)) {
    // Without layer points there is nowhere to follow yielding through the thickness, so a plastic
    // material stops with an error instead of returning elastic forces.
    if (model_is_plastic(mat)) {
      error_set(kor_err_internal,
                "plastic shell integration point has no through-thickness layer state", ierr);
      return;
    }
    if (!material_code_is(db.material_table.mat_plastic_model(mat), "ELASTIC")) {
      error_set(kor_err_material, "shell resultants support ELASTIC, J2 and J2_JC materials", ierr);
      return;
    }
    shell_store_elastic_state(gp, section.thickness, strain_mem, strain_ben, strain_shr, force_mem,
                              force_ben, force_shr);
    ierr = 0;
    return;
  }
  shell_section_layer_resultants(gp, dt, strain_mem, strain_ben, strain_shr, force_mem, force_ben,
                                 force_shr, ierr, work_difference);
  if (ierr != 0) return;
  integration_point_state& ip = db.integration_point_state;
  if (column_exists(ip.statev, gp, ip_statev_rows) && ip.statev(4, gp) >= 0.5) {
    // A failed point deletes its element; that is no error.
    db.element_table.elem_status(elem) = 1;
    // The deleted element must carry no load from this point on return, so forces, averaged stress
    // and layer stresses are all cleared together.
    for (int i = 0; i < 3; ++i) {
      force_mem[i] = 0.0;
      force_ben[i] = 0.0;
    }
    force_shr[0] = 0.0;
    force_shr[1] = 0.0;
    if (column_exists(ip.stress, gp, ip_stress_rows))
      for (int i = 1; i <= ip_stress_rows; ++i)
        ip.stress(i, gp) = 0.0;
    shell_zero_layer_state(gp);
  }
  // Stored after the failure branch so that the saved resultants match the returned forces, zeros
  // included.
  shell_store_resultants(gp, force_mem, force_ben, force_shr);
  ierr = 0;
}

// Sums the layer points through the thickness and stores each layer's new state as it goes. A
// second call therefore continues from the first one's result, not from the start of the step, and
// an error at one layer leaves the layers before it already updated.
void shell_section_layer_resultants(int gp, double dt, const double* strain_mem,
                                    const double* strain_ben, const double* strain_shr,
                                    double* force_mem, double* force_ben, double* force_shr,
                                    int& ierr, double* work_difference) {
  if (work_difference != nullptr) *work_difference = 0.0;
  int first = 0;
  int last = 0;
  shell_layer_range(gp, first, last, ierr);
  if (ierr != 0) return;
  shell_layer_point_state& sl = db.shell_layer_point_state;
  for (int i = 0; i < 3; ++i) {
    force_mem[i] = 0.0;
    force_ben[i] = 0.0;
  }
  force_shr[0] = 0.0;
  force_shr[1] = 0.0;
  double avg_stress[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  double avg_strain[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  double total_weight = 0.0;
  double failed_weight = 0.0;
  // Starting below zero lets the first layer with a non-negative state entry 0 be chosen; the
  // strict comparison later gives ties to the lower layer index.
  double best = -1.0;
  int best_item = first;
  for (int i = first; i <= last; ++i) {
    const int m = sl.shell_layer_material(i);
    const double z = sl.shell_layer_z(i);
    const double w = sl.shell_layer_weight(i);
    if (!shell_layer_model_supported(m)) {
      error_set(kor_err_material, "shell layer material supports only ELASTIC, J2 and J2_JC", ierr);
      return;
    }
    // Plane sections give the strain at height z as membrane strain plus z times curvature: 0.001
    // with curvature 0.01 at z = -0.05 gives 0.0005. The shear strains are the same at each
    // height, and the zero in third place is replaced in the update.
    const double eps_target[6] = {strain_mem[0] + z * strain_ben[0],
                                  strain_mem[1] + z * strain_ben[1],
                                  0.0,
                                  strain_mem[2] + z * strain_ben[2],
                                  strain_shr[0],
                                  strain_shr[1]};
    // New values go to local buffers because the old columns are read throughout the iteration and
    // again for the work difference.
    double stress_new[6];
    double state_new[ip_statev_rows];
    double eps_new[6];
    shell_plane_stress_update(m, dt, eps_target, &sl.shell_layer_strain(1, i),
                              &sl.shell_layer_stress(1, i), &sl.shell_layer_statev(1, i),
                              stress_new, state_new, eps_new, ierr);
    if (ierr != 0) return;
    // Must come before the copies below, since it needs the old strain, stress and state. Layers
    // whose state entry 0 did not grow add nothing.
    if (work_difference != nullptr && state_new[0] > sl.shell_layer_statev(1, i)) {
      double deps[6];
      for (int k = 0; k < 6; ++k)
        deps[k] = eps_new[k] - sl.shell_layer_strain(k + 1, i);
      *work_difference +=
          w * point_work_difference(m, shell_shear_factor, dt, &sl.shell_layer_statev(1, i),
                                    state_new, &sl.shell_layer_stress(1, i), stress_new, deps);
    }
    for (int k = 1; k <= 6; ++k) {
      sl.shell_layer_strain(k, i) = eps_new[k - 1];
      sl.shell_layer_stress(k, i) = stress_new[k - 1];
    }
    for (int k = 1; k <= ip_statev_rows; ++k)
      sl.shell_layer_statev(k, i) = state_new[k - 1];
    // Picks xx, yy and xy, skipping the thickness component at index 2.
    const double s_in[3] = {stress_new[0], stress_new[1], stress_new[3]};
    for (int k = 0; k < 3; ++k) {
      // A layer of weight 0.5 at z = 0.25 with stress 100 adds 50 to the force and 12.5 to the
      // moment.
      force_mem[k] += w * s_in[k];
      force_ben[k] += w * z * s_in[k];
    }
    // The shear factor enters the forces only; the stresses stored per layer and averaged below
    // are without it.
    force_shr[0] += w * shell_shear_factor * stress_new[4];
    force_shr[1] += w * shell_shear_factor * stress_new[5];
    for (int k = 0; k < 6; ++k) {
      avg_stress[k] += w * stress_new[k];
      avg_strain[k] += w * eps_new[k];
    }
    total_weight += w;
    if (state_new[3] >= 0.5) failed_weight += w;
    if (state_new[0] > best) {
      best = state_new[0];
      best_item = i;
    }
  }
  shell_store_layer_average(gp, best_item, total_weight, failed_weight, avg_stress, avg_strain,
                            strain_ben);
  ierr = 0;
}

// Builds the elastic matrices first and returns them for point numbers below 1 or elastic points
// without layers. Where layers exist, all four matrices and coeff_mem are replaced by the layer
// sums.
void shell_section_tangent_at(int elem, int gp, shell_matrix3& dmem, shell_matrix3& dcpl,
                              shell_matrix3& dben, shell_matrix2& dshr, double& coeff_mem,
                              int& ierr) {
  int mat = 0;
  double thickness = 0.0;
  shell_section_stiffness(elem, mat, thickness, coeff_mem, dmem, dcpl, dben, dshr, ierr);
  if (ierr != 0) return;
  if (gp < 1) return;
  if (shell_section_has_layer_state(gp)) {
    shell_section_layer_tangent(gp, dmem, dcpl, dben, dshr, coeff_mem, ierr);
    return;
  }
  if (model_is_plastic(mat)) {
    error_set(kor_err_internal, "plastic shell tangent requires through-thickness layer state",
              ierr);
    return;
  }
  ierr = 0;
}

void shell_section_layer_tangent(int gp, shell_matrix3& dmem, shell_matrix3& dcpl,
                                 shell_matrix3& dben, shell_matrix2& dshr, double& coeff_mem,
                                 int& ierr) {
  // The outputs are zeroed before any check because the loop accumulates into them. An error
  // inside the loop leaves partial sums, so they are usable only when ierr is 0.
  dmem.zero();
  dcpl.zero();
  dben.zero();
  dshr.zero();
  coeff_mem = 0.0;
  int first = 0;
  int last = 0;
  shell_layer_range(gp, first, last, ierr);
  if (ierr != 0) return;
  const shell_layer_point_state& sl = db.shell_layer_point_state;
  // shell_layer_range has checked the columns but not the rows, and whole columns are handed to
  // the material routine below.
  if (sl.shell_layer_stress.nrow() < static_cast<std::size_t>(ip_stress_rows) ||
      sl.shell_layer_statev.nrow() < static_cast<std::size_t>(ip_statev_rows)) {
    error_set(kor_err_internal, "shell layer state arrays are missing", ierr);
    return;
  }
  // Rows of xx, yy, xy, xz, yz in the 6-component order; zz (row 3) is condensed.
  constexpr int keep[5] = {1, 2, 4, 5, 6};
  for (int i = first; i <= last; ++i) {
    const int m = sl.shell_layer_material(i);
    const double z = sl.shell_layer_z(i);
    const double w = sl.shell_layer_weight(i);
    material_matrix6 d;
    material_tangent_small_strain(m, sl.shell_layer_stress.col(i), sl.shell_layer_statev.col(i), d,
                                  ierr);
    if (ierr != 0) return;
    const double d33 = d(3, 3);
    if (!(std::fabs(d33) > smallest_normal)) {
      error_set(kor_err_material, "shell plane-stress tangent has zero normal stiffness", ierr);
      return;
    }
    double p[5][5];
    // Eliminates the thickness strain by requiring zero normal stress change. For an elastic
    // material with modulus 1 and nu = 0.25, the entries 1.2, 0.4 and 1.2 give 1.2 - 0.16 / 1.2 =
    // 1.0667, which is the plane-stress value 1 / (1 - nu^2).
    for (int a = 0; a < 5; ++a)
      for (int b = 0; b < 5; ++b)
        p[a][b] = d(keep[a], keep[b]) - d(keep[a], 3) * d(3, keep[b]) / d33;
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) {
        const double pab = p[a - 1][b - 1];
        dmem(a, b) += w * pab;
        dcpl(a, b) += w * z * pab;
        dben(a, b) += w * z * z * pab;
      }
    // Rows 3 and 4 of p, counted from 0, are xz and yz. Terms of p that link in-plane and
    // transverse shear are dropped, as the section has no matrix for them.
    for (int a = 1; a <= 2; ++a)
      for (int b = 1; b <= 2; ++b)
        dshr(a, b) += shell_shear_factor * w * p[a + 2][b + 2];
  }
  // Taken from the summed tangent, so the scale follows the softening of plastic layers instead of
  // keeping the elastic value.
  coeff_mem = dmembrane_scale(dmem);
  ierr = 0;
}

} // namespace kor
