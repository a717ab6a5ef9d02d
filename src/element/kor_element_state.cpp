/*
 * Numbers the integration points and shell layer points of the model, allocates their stress,
 * strain and history arrays, and runs a trial on them that can be kept or rolled back. Building
 * goes in passes: points are numbered per element, layer points are counted, the arrays are made,
 * and each layer point then gets its material, height and weight. Beginning a trial copies the
 * values and the element statuses into one shared record. Restoring copies them back and leaves
 * the trial open, committing drops the copies, and aborting restores, compares a checksum and then
 * commits. Shell rotations and contact history keep trials of their own, which these routines
 * drive along.
 */
#include "element/kor_element_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/kor_error.hpp"
#include "base/kor_text.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_element_topology.hpp"
#include "element/kor_shell_rotation.hpp"
#include "mesh/kor_database_state.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"

namespace kor {

namespace {

// Two-point Gauss-Legendre abscissa of one layer.
constexpr double xi = 0.5773502691896257;

// Relative tolerance of the rollback checksum: 100 x 2^-52.
constexpr double trial_checksum_tolerance = 2.220446049250313e-14;

// The copies of the one trial that can be open. A copy without storage means that its live array
// was absent when the trial began, and the restore then skips that group.
struct trial_state {
  array2<double> stress_trial_backup;
  array2<double> strain_trial_backup;
  array2<double> statev_trial_backup;
  array2<double> shell_resultant_trial_backup;
  array2<double> shell_layer_stress_backup;
  array2<double> shell_layer_strain_backup;
  array2<double> shell_layer_statev_backup;
  array1<int> status_trial_backup;
  bool trial_backup_active = false;
  bool trial_abort_in_progress = false;
  double trial_state_checksum = 0.0;

  // Releases the copies only; the flags and the checksum are left to element_state_commit_trial.
  void free_backups() {
    db_release(stress_trial_backup, strain_trial_backup, statev_trial_backup,
               shell_resultant_trial_backup, shell_layer_stress_backup, shell_layer_strain_backup,
               shell_layer_statev_backup, status_trial_backup);
  }
};

// Built on first use and shared by all callers, so trials do not nest: beginning a second one
// first commits the one that is open.
trial_state& trial() {
  static trial_state s;
  return s;
}

// ---- building the state ----------------------------------------------------

bool state_is_shell_elem(int elem) {
  const array1<std::string>& type = db.element_table.elem_type;
  if (!type.in_range(elem)) return false;
  const std::string name = text_trim(type(elem));
  return name == "S3" || name == "S4" || name == "S4R" || name == "S6" || name == "S8";
}

// Reads the section without a range check, so sec must have been validated, as
// state_shell_layer_count does before its own call.
bool section_is_composite(int sec) {
  return text_trim(db.section_table.section_type(sec)) == "SHELL_COMPOSITE";
}

// Layer points of each integration point of one element.
int state_shell_layer_count(int elem, int& ierr) {
  // Returns 0 for an element without layer points: a non-shell, or a shell of a single material
  // whose plastic model is neither J2 nor J2_JC. A composite shell gets them whatever its
  // materials are. A return of 0 can also be a failure, so callers test ierr first.
  ierr = 0;
  if (!state_is_shell_elem(elem)) return 0;
  const element_table& et = db.element_table;
  const section_table& st = db.section_table;
  const int sec = et.elem_sec.in_range(elem) ? et.elem_sec(elem) : 0;
  if (sec < 1 || sec > db.n_section || !st.section_type.in_range(sec)) {
    error_set(kor_err_input, "shell element has invalid section index", ierr);
    return 0;
  }
  if (section_is_composite(sec)) {
    if (!st.section_layer_count.has_storage() || !st.section_layer_count.in_range(sec)) {
      error_set(kor_err_input, "composite shell section layer table is missing", ierr);
      return 0;
    }
    const int nlayer = st.section_layer_count(sec);
    // A negative count makes no points; the range check of the fill rejects it.
    return nlayer > 0 ? shell_tp_per_layer * nlayer : 0;
  }
  const int mat = et.elem_mat.in_range(elem) ? et.elem_mat(elem) : 0;
  if (mat < 1 || mat > db.n_material || !db.material_table.mat_plastic_model.in_range(mat)) {
    error_set(kor_err_input, "shell element has invalid material index", ierr);
    return 0;
  }
  // One layer spans the whole thickness here, so the number of points does not depend on the
  // thickness.
  const std::string model = text_trim(db.material_table.mat_plastic_model(mat));
  return (model == "J2" || model == "J2_JC") ? shell_tp_per_layer : 0;
}

// Needs elem_ngp filled, because the layer points are repeated for each integration point: 4
// integration points with 6 layer points each count as 24.
void state_count_shell_layers(int& ierr) {
  const array1<int>& ngp = db.integration_point_state.elem_ngp;
  std::int64_t total = 0;
  for (int e = 1; e <= db.nelem; ++e) {
    const int c = state_shell_layer_count(e, ierr);
    if (ierr != 0) return;
    total += static_cast<std::int64_t>(ngp(e)) * c;
    // The sum is kept in 64 bits and tested after each element, so the narrowing to int below
    // cannot lose digits.
    if (total > std::numeric_limits<int>::max()) {
      error_set(kor_err_internal, "failed to allocate shell layer state arrays", ierr);
      return;
    }
  }
  db.n_shell_layer_gp = static_cast<int>(total);
  ierr = 0;
}

// Two points of the layer z1..z2 with material mat at layer points pos+1, pos+2.
void state_fill_layer_points(int mat, double z1, double z2, int& pos, int& ierr) {
  // Puts the two Gauss points on the layer, the lower one first. The index pos is shared by all
  // layers and elements of the build and moves on with each point written. shell_tp_per_layer has
  // to match the two points made here, otherwise the size check at the end of
  // state_build_shell_layers fails.
  if (!(z2 > z1)) {
    error_set(kor_err_input, "shell layer thickness must be positive", ierr);
    return;
  }
  shell_layer_point_state& sl = db.shell_layer_point_state;
  const double mid = (z1 + z2) / 2.0;
  const double half = (z2 - z1) / 2.0;
  for (const double x : {-xi, xi}) {
    ++pos;
    // Tested before the writes below, since the arrays hold exactly n_shell_layer_gp entries.
    if (pos > db.n_shell_layer_gp) {
      error_set(kor_err_internal, "shell layer state map overflow", ierr);
      return;
    }
    sl.shell_layer_material(pos) = mat;
    // Maps the abscissa from -1..1 to the layer: for z from 0 to 2 the middle and the half height
    // are both 1, so the points lie at about 0.423 and 1.577. The Gauss weight is 1, so each point
    // carries the half height and the two weights add up to the layer's thickness.
    sl.shell_layer_z(pos) = x * half + mid;
    sl.shell_layer_weight(pos) = half;
  }
  ierr = 0;
}

// The section and material indices are used unchecked; state_shell_layer_count has already
// accepted them for this element.
void state_fill_single_layer(int elem, int& pos, int& ierr) {
  const int sec = db.element_table.elem_sec(elem);
  const double t = db.section_table.section_thickness(sec);
  if (!(t > 0.0)) {
    error_set(kor_err_input, "shell section thickness must be positive", ierr);
    return;
  }
  state_fill_layer_points(db.element_table.elem_mat(elem), -t / 2.0, t / 2.0, pos, ierr);
}

// The stack is centred on the mid-surface by the sum of its own thicknesses;
// the first layer of the section's list is the bottom one.
void state_fill_composite_layers(int elem, int& pos, int& ierr) {
  const section_table& st = db.section_table;
  const section_layer_table& lt = db.section_layer_table;
  const int sec = db.element_table.elem_sec(elem);
  // A section without a start entry gets 0, which the test below refuses. The last layer is
  // inclusive, so a count of 1 gives last equal to first.
  const std::int64_t first = st.section_layer_start.in_range(sec) ? st.section_layer_start(sec) : 0;
  const std::int64_t last = first + st.section_layer_count(sec) - 1;
  if (first < 1 || last > db.n_section_layer || last < first ||
      !lt.section_layer_thickness.in_range(last) || !lt.section_layer_material.in_range(last)) {
    error_set(kor_err_input, "composite shell section layer range is invalid", ierr);
    return;
  }
  double total = 0.0;
  for (std::int64_t l = first; l <= last; ++l) {
    if (!(lt.section_layer_thickness(l) > 0.0)) {
      error_set(kor_err_input, "composite shell layer thickness must be positive", ierr);
      return;
    }
    total += lt.section_layer_thickness(l);
  }
  // Each layer begins where the one below ended, so the stack has no gaps. Thicknesses 1 and 3
  // make a total of 4, with layers from -2 to -1 and from -1 to 2.
  double z0 = -total / 2.0;
  for (std::int64_t l = first; l <= last; ++l) {
    const double z1 = z0 + lt.section_layer_thickness(l);
    const int mat = lt.section_layer_material(l);
    if (mat < 1 || mat > db.n_material) {
      error_set(kor_err_input, "composite shell layer has invalid material index", ierr);
      return;
    }
    state_fill_layer_points(mat, z0, z1, pos, ierr);
    if (ierr != 0) return;
    z0 = z1;
  }
  ierr = 0;
}

// Walks the elements in the same order and with the same counts as state_count_shell_layers, whose
// total sized the arrays.
void state_build_shell_layers(int& ierr) {
  integration_point_state& ip = db.integration_point_state;
  shell_layer_point_state& sl = db.shell_layer_point_state;
  // Integration points without layer points keep start 0 and count 0, since the loop skips their
  // elements.
  db_fill(0, ip.shell_layer_gp_start, ip.shell_layer_gp_count, sl.shell_layer_material);
  db_fill(0.0, sl.shell_layer_z, sl.shell_layer_weight);
  int pos = 0;
  for (int e = 1; e <= db.nelem; ++e) {
    const int c = state_shell_layer_count(e, ierr);
    if (ierr != 0) return;
    if (c <= 0) continue;
    const bool composite = section_is_composite(db.element_table.elem_sec(e));
    // Each integration point owns a separate run of layer points: the heights repeat, but stress
    // and history differ from point to point.
    for (int p = 1; p <= ip.elem_ngp(e); ++p) {
      const int g = ip.elem_gp_start(e) + p - 1;
      // The start is taken before the fill moves pos. With 6 layer points per integration point
      // and pos at 0, four integration points start at 1, 7, 13 and 19, and pos ends at 24.
      ip.shell_layer_gp_start(g) = pos + 1;
      ip.shell_layer_gp_count(g) = c;
      if (composite)
        state_fill_composite_layers(e, pos, ierr);
      else
        state_fill_single_layer(e, pos, ierr);
      if (ierr != 0) return;
    }
  }
  // Compares the two passes: a difference means that counting and filling disagree on some
  // element.
  if (pos != db.n_shell_layer_gp) {
    error_set(kor_err_internal, "shell layer state map size mismatch", ierr);
    return;
  }
  ierr = 0;
}

// ---- trial helpers ---------------------------------------------------------

// Backup of a live array; an absent live array leaves the backup absent.
bool make_backup(array2<double>& backup, const array2<double>& live) {
  // True here does not mean that a copy exists, only that nothing failed; the restore looks at the
  // storage of the copy to tell the cases apart.
  if (!live.has_storage()) return true;
  if (!db_create(backup, static_cast<std::int64_t>(live.nrow()),
                 static_cast<std::int64_t>(live.ncol()), 0.0))
    return false;
  std::copy(live.data(), live.data() + live.size(), backup.data());
  return true;
}

bool same_shape(const array2<double>& a, const array2<double>& b) {
  return a.nrow() == b.nrow() && a.ncol() == b.ncol();
}

// Overwrites the values in place without resizing, so both arrays must have the same size. Callers
// test that with same_shape first.
void copy_back(array2<double>& live, const array2<double>& backup) {
  std::copy(backup.data(), backup.data() + backup.size(), live.data());
}

// An absent array counts as 0. Magnitudes are summed so that changes of opposite sign in the
// values cannot cancel, and a NaN entry carries through to the result.
double abs_sum(const array2<double>& a) {
  double s = 0.0;
  if (!a.has_storage()) return s;
  const double* p = a.data();
  for (std::size_t i = 0; i < a.size(); ++i)
    s += std::fabs(p[i]);
  return s;
}

} // namespace

// ---- state -------------------------------------------------------------------

void element_state_ensure(int& ierr) {
  integration_point_state& ip = db.integration_point_state;
  // A stored map marks the state as built. Repeated calls then only confirm that the arrays exist
  // and leave the values alone, which lets element_state_begin_trial call this each time.
  if (ip.elem_gp_start.has_storage()) {
    if (!element_state_is_available()) {
      error_set(kor_err_internal, "element state map exists but arrays are incomplete", ierr);
      return;
    }
    ierr = 0;
    return;
  }
  const int nelem = db.nelem;
  if (nelem < 0) {
    error_set(kor_err_internal, "negative element count in state allocation", ierr);
    return;
  }
  if (!db_create(ip.elem_gp_start, nelem, 0) || !db_create(ip.elem_ngp, nelem, 0)) {
    error_set(kor_err_internal, "failed to allocate element state map", ierr);
    return;
  }
  const array1<std::string>& type = db.element_table.elem_type;
  db.ngauss_total = 0;
  std::int64_t total = 0;
  for (int e = 1; e <= nelem; ++e) {
    // An element beyond the element table has no type, hence no points.
    const int ngp = type.in_range(e) ? element_num_integration_points(type(e)) : 0;
    if (ngp < 1) {
      error_set(kor_err_mesh, "unsupported element type in state allocation", ierr);
      return;
    }
    // Tested before the addition is stored, because starts and totals are kept as int.
    if (total + ngp > std::numeric_limits<int>::max()) {
      error_set(kor_err_internal, "failed to allocate element state arrays", ierr);
      return;
    }
    ip.elem_ngp(e) = ngp;
    // Point numbers start at 1 and run on without gaps: elements with 8, 4 and 1 points start at
    // 1, 9 and 13, and the total is 13.
    ip.elem_gp_start(e) = static_cast<int>(total) + 1;
    total += ngp;
    db.ngauss_total = static_cast<int>(total);
  }
  const int ngauss = db.ngauss_total;
  if (ngauss > 0) {
    // Must come after the numbering, which fills elem_ngp, and before the layer arrays are made,
    // which need its total.
    state_count_shell_layers(ierr);
    if (ierr != 0) return;
    if (!db_create(ip.stress, ip_stress_rows, ngauss, 0.0) ||
        !db_create(ip.strain, ip_stress_rows, ngauss, 0.0) ||
        !db_create(ip.statev, ip_statev_rows, ngauss, 0.0) ||
        !db_create(ip.shell_resultant, ip_resultant_rows, ngauss, 0.0) ||
        !db_create(ip.shell_layer_gp_start, ngauss, 0) ||
        !db_create(ip.shell_layer_gp_count, ngauss, 0)) {
      error_set(kor_err_internal, "failed to allocate element state arrays", ierr);
      return;
    }
    const int nlay = db.n_shell_layer_gp;
    // Without layer points these arrays stay absent; element_state_is_available and the trial
    // routines accept that.
    if (nlay > 0) {
      shell_layer_point_state& sl = db.shell_layer_point_state;
      if (!db_create(sl.shell_layer_material, nlay, 0) || !db_create(sl.shell_layer_z, nlay, 0.0) ||
          !db_create(sl.shell_layer_weight, nlay, 0.0) ||
          !db_create(sl.shell_layer_stress, ip_stress_rows, nlay, 0.0) ||
          !db_create(sl.shell_layer_strain, ip_stress_rows, nlay, 0.0) ||
          !db_create(sl.shell_layer_statev, ip_statev_rows, nlay, 0.0)) {
        error_set(kor_err_internal, "failed to allocate shell layer state arrays", ierr);
        return;
      }
      state_build_shell_layers(ierr);
      if (ierr != 0) return;
    }
    // The value arrays were just made as zeros: only the rotations start
    // over (tens of megabytes for a large mesh are not zeroed twice).
    shell_rotation_reset_values(ierr);
    if (ierr != 0) return;
  }
  shell_rotation_ensure(ierr);
}

// Once the state is built this is the stored total. Before that it is worked out from the element
// types and sections without allocating state, so the size can be known in advance. An unsupported
// type or an invalid section or material gives -1; the local ierr is not passed on.
std::int64_t element_state_layer_point_count() {
  if (db.integration_point_state.elem_gp_start.has_storage()) return db.n_shell_layer_gp;
  const array1<std::string>& type = db.element_table.elem_type;
  std::int64_t total = 0;
  for (int e = 1; e <= db.nelem; ++e) {
    const int ngp = type.in_range(e) ? element_num_integration_points(type(e)) : 0;
    int ierr = 0;
    const int c = state_shell_layer_count(e, ierr);
    if (ngp < 1 || ierr != 0) return -1;
    total += static_cast<std::int64_t>(ngp) * c;
  }
  return total;
}

bool element_state_is_available() {
  const integration_point_state& ip = db.integration_point_state;
  if (!ip.elem_gp_start.has_storage() || !ip.elem_ngp.has_storage()) return false;
  // With no integration points the map alone is complete, and below, with no layer points, the
  // layer arrays are not asked for. Storage is tested here, not sizes.
  if (db.ngauss_total < 1) return true;
  if (!ip.stress.has_storage() || !ip.strain.has_storage() || !ip.statev.has_storage() ||
      !ip.shell_resultant.has_storage() || !shell_rotation_is_available() ||
      !ip.shell_layer_gp_start.has_storage() || !ip.shell_layer_gp_count.has_storage())
    return false;
  if (db.n_shell_layer_gp < 1) return true;
  const shell_layer_point_state& sl = db.shell_layer_point_state;
  return sl.shell_layer_material.has_storage() && sl.shell_layer_z.has_storage() &&
         sl.shell_layer_weight.has_storage() && sl.shell_layer_stress.has_storage() &&
         sl.shell_layer_strain.has_storage() && sl.shell_layer_statev.has_storage();
}

// Zeroes the values but keeps the numbering and the layer materials, heights and weights, so no
// rebuild is needed. The copies of an open trial are not changed, so a later restore still brings
// back the values from its start.
void element_state_reset_values(int& ierr) {
  integration_point_state& ip = db.integration_point_state;
  shell_layer_point_state& sl = db.shell_layer_point_state;
  db_fill(0.0, ip.stress, ip.strain, ip.statev, ip.shell_resultant, sl.shell_layer_stress,
          sl.shell_layer_strain, sl.shell_layer_statev);
  shell_rotation_reset_values(ierr);
}

// ---- trial transaction -------------------------------------------------------

double element_state_checksum() {
  // The factors 1 to 8 tell the arrays apart: an amount of 5 that moved from stress to strain
  // would count 10 in place of 5. The terms are summed in a fixed order, so unchanged arrays give
  // the same number again. Rotations and contact history are not part of it.
  const integration_point_state& ip = db.integration_point_state;
  const shell_layer_point_state& sl = db.shell_layer_point_state;
  double s = 0.0;
  s += 1.0 * abs_sum(ip.stress);
  s += 2.0 * abs_sum(ip.strain);
  s += 3.0 * abs_sum(ip.statev);
  s += 4.0 * abs_sum(ip.shell_resultant);
  s += 5.0 * abs_sum(sl.shell_layer_stress);
  s += 6.0 * abs_sum(sl.shell_layer_strain);
  s += 7.0 * abs_sum(sl.shell_layer_statev);
  const array1<int>& status = db.element_table.elem_status;
  if (status.has_storage()) {
    // 64-bit so that no status value can overflow the sum.
    std::int64_t n = 0;
    // Signs are dropped, so statuses 0, 1 and -1 give 2, which adds 16 to the sum.
    for (const int v : status)
      n += v < 0 ? -static_cast<std::int64_t>(v) : v;
    s += 8.0 * static_cast<double>(n);
  }
  return s;
}

void element_state_begin_trial(int& ierr) {
  // Closes a trial still open by keeping its current values; these become the starting point of
  // the new one.
  element_state_commit_trial(ierr);
  if (ierr != 0) return;
  element_state_ensure(ierr);
  if (ierr != 0) return;
  const array1<int>& status = db.element_table.elem_status;
  if (!status.has_storage()) {
    error_set(kor_err_internal, "element status array is not allocated", ierr);
    return;
  }
  trial_state& t = trial();
  integration_point_state& ip = db.integration_point_state;
  // Stress stands for the four point arrays, which element_state_ensure creates together. A model
  // without integration points has none of them and no copies are made.
  if (ip.stress.has_storage()) {
    if (!make_backup(t.stress_trial_backup, ip.stress) ||
        !make_backup(t.strain_trial_backup, ip.strain) ||
        !make_backup(t.statev_trial_backup, ip.statev) ||
        !make_backup(t.shell_resultant_trial_backup, ip.shell_resultant)) {
      error_set(kor_err_internal, "failed to allocate trial state backup", ierr);
      return;
    }
  }
  shell_layer_point_state& sl = db.shell_layer_point_state;
  if (sl.shell_layer_stress.has_storage()) {
    if (!make_backup(t.shell_layer_stress_backup, sl.shell_layer_stress) ||
        !make_backup(t.shell_layer_strain_backup, sl.shell_layer_strain) ||
        !make_backup(t.shell_layer_statev_backup, sl.shell_layer_statev)) {
      // The commit serves as cleanup here: it frees the copies made so far and closes the rotation
      // and contact trials. It sets ierr to 0 when it succeeds, so the real error must be set
      // after it; if it fails itself, its own error stands. The failure branches below work the
      // same way.
      element_state_commit_trial(ierr);
      if (ierr == 0)
        error_set(kor_err_internal, "failed to allocate shell layer trial backup", ierr);
      return;
    }
  }
  shell_rotation_begin_trial(ierr);
  if (ierr != 0) {
    element_state_commit_trial(ierr);
    if (ierr == 0) error_set(kor_err_internal, "failed to begin shell rotation trial", ierr);
    return;
  }
  contact_history_begin_trial(ierr);
  if (ierr != 0) {
    element_state_commit_trial(ierr);
    if (ierr == 0) error_set(kor_err_internal, "failed to begin contact history trial", ierr);
    return;
  }
  if (!db_create(t.status_trial_backup, static_cast<std::int64_t>(status.size()), 0)) {
    element_state_commit_trial(ierr);
    if (ierr == 0) error_set(kor_err_internal, "failed to allocate trial status backup", ierr);
    return;
  }
  std::copy(status.begin(), status.end(), t.status_trial_backup.begin());
  // Set only when all the copies exist, because the restore does nothing while the flag is false.
  // The checksum is taken from the live arrays, which still equal the copies at this moment.
  t.trial_backup_active = true;
  t.trial_state_checksum = element_state_checksum();
  nl_lifecycle_record_audit(nlc_audit_begin_trial);
  ierr = 0;
}

// Brings back statuses, point values, layer values and rotations, but not the contact history,
// which element_state_restore_trial adds. Without an open trial it succeeds and changes nothing.
// The copies are kept, so the same start can be restored repeatedly.
void element_state_restore_trial_points(int& ierr) {
  trial_state& t = trial();
  if (!t.trial_backup_active) {
    ierr = 0;
    return;
  }
  if (t.status_trial_backup.has_storage()) {
    array1<int>& status = db.element_table.elem_status;
    if (!status.has_storage()) {
      error_set(kor_err_internal, "cannot restore trial status without elem_status", ierr);
      return;
    }
    if (status.size() != t.status_trial_backup.size()) {
      error_set(kor_err_internal, "trial status backup size mismatch", ierr);
      return;
    }
    std::copy(t.status_trial_backup.begin(), t.status_trial_backup.end(), status.begin());
  }
  // Storage and shapes of the four arrays are checked before the first is copied, so a mismatch
  // leaves this group as it was. The statuses above have been restored by then.
  if (t.stress_trial_backup.has_storage()) {
    integration_point_state& ip = db.integration_point_state;
    if (!ip.stress.has_storage() || !ip.strain.has_storage() || !ip.statev.has_storage() ||
        !ip.shell_resultant.has_storage() || !t.strain_trial_backup.has_storage() ||
        !t.statev_trial_backup.has_storage() || !t.shell_resultant_trial_backup.has_storage()) {
      error_set(kor_err_internal, "cannot restore incomplete trial state arrays", ierr);
      return;
    }
    if (!same_shape(ip.stress, t.stress_trial_backup) ||
        !same_shape(ip.strain, t.strain_trial_backup) ||
        !same_shape(ip.statev, t.statev_trial_backup) ||
        !same_shape(ip.shell_resultant, t.shell_resultant_trial_backup)) {
      error_set(kor_err_internal, "trial state backup size mismatch", ierr);
      return;
    }
    copy_back(ip.stress, t.stress_trial_backup);
    copy_back(ip.strain, t.strain_trial_backup);
    copy_back(ip.statev, t.statev_trial_backup);
    copy_back(ip.shell_resultant, t.shell_resultant_trial_backup);
  }
  // The same check before copying, for the layer arrays; a model without layer points has no copy
  // and skips this.
  if (t.shell_layer_stress_backup.has_storage()) {
    shell_layer_point_state& sl = db.shell_layer_point_state;
    if (!sl.shell_layer_stress.has_storage() || !sl.shell_layer_strain.has_storage() ||
        !sl.shell_layer_statev.has_storage() || !t.shell_layer_strain_backup.has_storage() ||
        !t.shell_layer_statev_backup.has_storage()) {
      error_set(kor_err_internal, "cannot restore incomplete shell layer trial state", ierr);
      return;
    }
    if (!same_shape(sl.shell_layer_stress, t.shell_layer_stress_backup) ||
        !same_shape(sl.shell_layer_strain, t.shell_layer_strain_backup) ||
        !same_shape(sl.shell_layer_statev, t.shell_layer_statev_backup)) {
      error_set(kor_err_internal, "shell layer trial state backup size mismatch", ierr);
      return;
    }
    copy_back(sl.shell_layer_stress, t.shell_layer_stress_backup);
    copy_back(sl.shell_layer_strain, t.shell_layer_strain_backup);
    copy_back(sl.shell_layer_statev, t.shell_layer_statev_backup);
  }
  shell_rotation_restore_trial(ierr);
}

void element_state_restore_trial(int& ierr) {
  element_state_restore_trial_points(ierr);
  // The points routine also reports success when no trial is open, so the flag is tested again
  // before the contact history is touched.
  if (ierr != 0 || !trial().trial_backup_active) return;
  contact_history_restore_trial(ierr);
}

void element_state_commit_trial(int& ierr) {
  trial_state& t = trial();
  // Read before the flag is cleared below. A commit is recorded only for a trial that was really
  // open and is not being aborted, so the cleanup calls and the call at the start of a trial
  // without a predecessor leave no entry.
  const bool audited = t.trial_backup_active && !t.trial_abort_in_progress;
  // Only the copies go; the live arrays are not written, and that is what accepts their current
  // values.
  t.free_backups();
  contact_history_commit_trial();
  shell_rotation_commit_trial(ierr);
  if (ierr != 0) return;
  t.trial_backup_active = false;
  t.trial_state_checksum = 0.0;
  if (audited) nl_lifecycle_record_audit(nlc_audit_commit_ok);
  ierr = 0;
}

void element_state_abort_trial(int& ierr) {
  nl_lifecycle_record_audit(nlc_audit_rollback_requested);
  element_state_restore_trial(ierr);
  // On this path the commit is not reached, so the trial stays open and its copies remain.
  if (ierr != 0) {
    nl_lifecycle_record_audit(nlc_audit_rollback_failed);
    return;
  }
  trial_state& t = trial();
  // Has to be read before the commit, which resets it to 0.
  const double s = t.trial_state_checksum;
  // The tolerance is relative above 1 and absolute below: a checksum of 1000 allows about 2.2e-11,
  // one of 0.5 about 2.2e-14.
  const double scale = std::fabs(s) > 1.0 ? std::fabs(s) : 1.0;
  // A NaN on either side fails the comparison: a mismatch.
  const bool match = std::fabs(element_state_checksum() - s) <= trial_checksum_tolerance * scale;
  // The outcome of the comparison goes to the audit only; ierr comes from the restore and the
  // commit.
  nl_lifecycle_record_audit(match ? nlc_audit_rollback_ok : nlc_audit_rollback_failed);
  // Tells the commit that it is ending a rollback, so it does not record an accepted trial.
  // Cleared again right after, even if the commit fails.
  t.trial_abort_in_progress = true;
  element_state_commit_trial(ierr);
  t.trial_abort_in_progress = false;
}

bool element_state_trial_is_open() {
  return trial().trial_backup_active;
}

// Gives the stress column of integration point q as it was when the trial began, or null without
// an open trial, without a copy, or for q outside it. The row test ensures that ip_stress_rows
// values can be read. The pointer leads into the trial's own copy, so it must not be used after a
// commit, an abort or the start of another trial.
const double* element_state_trial_start_stress(long long q) {
  const trial_state& t = trial();
  if (!t.trial_backup_active || !t.stress_trial_backup.has_storage() ||
      t.stress_trial_backup.nrow() < static_cast<std::size_t>(ip_stress_rows) ||
      !t.stress_trial_backup.col_in_range(q))
    return nullptr;
  return t.stress_trial_backup.col(q);
}

} // namespace kor
