/*
 * Checks the loaded model table by table and fills in the few values that depend on several
 * tables: composite shell thickness, layer material rows, a composite section's blank material
 * name, and contact pair values taken over from a property. The driver runs the checks in a fixed
 * order and stops at the first one that leaves ierr nonzero. Faults go through one helper that
 * sets the error, and a scope object in many of the row loops notes the row being checked in a
 * single static store, which callers can read afterwards. Pair properties must be applied before
 * the pairs are checked, since the checks test the resulting values.
 */
#include "mesh/kor_database_validation.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/kor_error.hpp"
#include "base/kor_listread.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"
#include "mesh/kor_material_mohr_coulomb_db.hpp"

namespace kor {

namespace {

// The smallest normal double, about 2.2e-308. A test against it is a test for zero that also
// catches subnormal values; it is no tolerance, so a normal of length 1e-200 still passes.
constexpr double tiny = std::numeric_limits<double>::min();
constexpr std::size_t target_length = 80;

// The result is a view into s and lives no longer than the text behind it. Only blanks are
// dropped; a tab stays.
std::string_view trim_right(std::string_view s) {
  const std::size_t end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

bool is_blank(std::string_view s) {
  return trim_right(s).empty();
}

// Only s is trimmed, so code must be given without trailing blanks. The comparison is
// case-sensitive.
bool same(std::string_view s, std::string_view code) {
  return trim_right(s) == code;
}

// The target as an 80-character field with its leading blanks removed
// (trailing blanks dropped: comparisons ignore them anyway).
std::string_view left_adjusted(std::string_view target) {
  // The cut comes before the leading blanks go: 3 blanks followed by 80 letters leave 77 letters,
  // not 80.
  if (target.size() > target_length) target = target.substr(0, target_length);
  const std::size_t first = target.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : trim_right(target.substr(first));
}

// Expects a target that is already left-adjusted. Just these two spellings count; "All" is looked
// up as a name.
bool is_all(std::string_view adjusted) {
  return adjusted == "ALL" || adjusted == "all";
}

// id is written only when the text reads as an integer, so on false the caller's value is
// untouched and the text is to be taken as a name.
bool reads_as_int(std::string_view target, int& id) {
  std::int32_t value = 0;
  if (!listread_first_int(target, value)) return false;
  id = value;
  return true;
}

// std::hypot scales its arguments, so components near 1e200, whose squares would overflow, still
// give a finite length. Column j must exist; callers test that where it is in doubt.
double column_length(const array2<double>& a, int j) {
  return std::hypot(a(1, j), a(2, j), a(3, j));
}

// 0 passes, as rows are numbered from 1 and 0 refers to none of them. With 2 amplitudes the values
// 0, 1 and 2 are accepted, -1 and 3 are not.
bool amp_ref_invalid(int amp) {
  return amp < 0 || amp > db.n_amp;
}

bool dof_invalid(int dof) {
  return dof < 1 || dof > 6;
}

// Sets the error and reports true, so a check reads `if (cond) return fail(...)`.
bool fail(int code, const std::string& message, int& ierr) {
  error_set(code, message, ierr);
  return true;
}

// One store for the whole program, created on first use. The row scopes write it, the driver
// clears it, and the two accessor functions below expose it.
model_row_ref& failed_row_store() {
  static model_row_ref row;
  return row;
}

// The checks of one row: when one of them failed, that row is where to look.
struct row_scope {
  model_row_kind kind;
  int row;
  // A reference and not a copy: the destructor must see the value ierr has when the row's checks
  // end, so it has to be bound to the same ierr those checks write.
  const int& ierr;
  ~row_scope() {
    // Runs on each way out of the loop body, early returns included. A row that passes leaves the
    // store alone, so a recorded failure is not wiped by later successes.
    if (ierr != 0) failed_row_store() = {kind, row};
  }
};

// "cload target is not a node or node set: 999": the target as given.
std::string target_fault(const char* message, std::string_view target) {
  return std::string(message) + ": " + std::string(left_adjusted(target));
}

// True means invalid, with the error already set. Testing mat_name alone stands for the other
// per-material arrays, which are created together at one size.
bool material_row_invalid(int mat, int& ierr) {
  if (mat >= 1 && mat <= db.n_material && db.material_table.mat_name.in_range(mat)) return false;
  return fail(kor_err_material, "invalid material index", ierr);
}

// A gravity load anywhere in the model.
bool model_has_gravity() {
  // A model without load arrays has no gravity. The second loop condition ends the scan at the end
  // of the label array even if the load count is larger.
  const distributed_load_table& dt = db.distributed_load_table;
  if (!dt.dload_label.has_storage()) return false;
  for (int d = 1; d <= db.ndload && dt.dload_label.in_range(d); ++d)
    if (same(dt.dload_label(d), "GRAV")) return true;
  return false;
}

// Whatever the analysis, the deck itself asks for the density of mat: a
// gravity load weighs the model, and plastic heating divides the heat by it.
// The mass of a dynamic analysis is asked for when it starts.
bool material_density_used(int mat, bool gravity) {
  // Example: density 0 with a heat fraction of 0.9 counts as used and is then refused; density 0
  // with fraction 0 and no gravity load is let through.
  return gravity || db.material_table.mat_jc_chi(mat) > 0.0;
}

// A negative density fails in any case, a zero one only when the deck needs it. The index test
// comes first because the reads after it rely on a valid row.
void check_material_base(int mat, bool gravity, int& ierr) {
  ierr = kor_success;
  if (material_row_invalid(mat, ierr)) return;
  const material_table& mt = db.material_table;
  // Both limits are excluded: the bulk modulus E/(3(1-2nu)) has no finite value at nu = 0.5, nor
  // has the shear modulus E/(2(1+nu)) at nu = -1.
  const double nu = mt.mat_nu(mat);
  if (is_blank(mt.mat_name(mat)))
    fail(kor_err_material, "material is missing name", ierr);
  else if (mt.mat_density(mat) < 0.0 ||
           (mt.mat_density(mat) <= 0.0 && material_density_used(mat, gravity)))
    fail(kor_err_material, "material density must be positive", ierr);
  else if (mt.mat_e(mat) <= 0.0)
    fail(kor_err_material, "elastic modulus must be positive", ierr);
  else if (nu >= 0.5 || nu <= -1.0)
    fail(kor_err_material, "Poisson ratio must be in (-1,0.5)", ierr);
}

} // namespace

// ---------------------------------------------------------------- drivers

void database_validate_model_storage(int& ierr) {
  using step = void (*)(int&);
  // The order matters. Surfaces are checked before the contact pairs that name them, and
  // apply_contact_pair_properties stands before validate_contact_data because a pair may get its
  // penalty only from its property.
  static constexpr step steps[] = {
      validate_materials,    validate_sections,           validate_element_coverage,
      validate_amplitudes,   validate_boundary_data,      validate_cload_data,
      validate_dload_data,   validate_robin_data,         validate_mpc_data,
      validate_surface_data, validate_contact_properties, apply_contact_pair_properties,
      validate_contact_data};
  ierr = kor_success;
  // Cleared first because some steps, such as amplitudes and MPC equations, record no row; without
  // this a failure there would be reported with the row of an earlier run.
  failed_row_store() = {};
  for (step run : steps) {
    run(ierr);
    if (ierr != 0) return;
  }
}

model_row_ref database_validation_failed_row() {
  return failed_row_store();
}

// Lets a check made elsewhere report its row through the same store. The value stays until the
// next recorded failure or the next run of the driver.
void database_validation_set_failed_row(model_row_ref row) {
  failed_row_store() = row;
}

// ---------------------------------------------------------------- materials

void validate_materials(int& ierr) {
  ierr = kor_success;
  if (db.n_material < 1) {
    fail(kor_err_material, "model has no material definitions", ierr);
    return;
  }
  // Worked out once for the model, since it scans the load table; inside the loop that scan would
  // be repeated for each material.
  const bool gravity = model_has_gravity();
  for (int m = 1; m <= db.n_material; ++m) {
    // Declared ahead of the three checks so that it is still alive, and records material m,
    // whichever of them returns early.
    const row_scope scope{model_row_kind::material, m, ierr};
    check_material_base(m, gravity, ierr);
    if (ierr != 0) return;
    validate_material_plastic(m, ierr);
    if (ierr != 0) return;
    validate_material_failure(m, ierr);
    if (ierr != 0) return;
  }
}

// The single-material form of the check in validate_materials. It scans the loads for gravity on
// each call and does not record a failed row.
void validate_material_base(int mat, int& ierr) {
  check_material_base(mat, model_has_gravity(), ierr);
}

// Stricter than the base check: a density of 0 fails here whether or not there is a gravity load
// or plastic heating, which is what an analysis that needs mass requires.
void validate_material_densities(int& ierr) {
  ierr = kor_success;
  const material_table& mt = db.material_table;
  for (int m = 1; m <= db.n_material && mt.mat_density.in_range(m); ++m) {
    const row_scope scope{model_row_kind::material, m, ierr};
    if (mt.mat_density(m) <= 0.0) {
      fail(kor_err_material, "material density must be positive", ierr);
      return;
    }
  }
}

// Picks the parameter check by model name. "ELASTIC" passes at once because its constants are
// covered by the base check, which validate_materials runs before this.
void validate_material_plastic(int mat, int& ierr) {
  ierr = kor_success;
  if (material_row_invalid(mat, ierr)) return;
  const std::string_view model = trim_right(db.material_table.mat_plastic_model(mat));
  if (model == "ELASTIC") return;
  if (model == "J2")
    validate_j2_material(mat, ierr);
  else if (model == "J2_JC")
    validate_jc_material(mat, ierr);
  else if (model == "MOHR_COULOMB")
    mc_validate_material(mat, ierr);
  else if (model == "STRESS_DEPENDENT_ELASTIC")
    validate_sde_material(mat, ierr);
  else
    fail(kor_err_material, "unsupported plastic material model", ierr);
}

void validate_j2_material(int mat, int& ierr) {
  ierr = kor_success;
  if (material_row_invalid(mat, ierr)) return;
  const material_table& mt = db.material_table;
  // The curve is tested before the yield stress: a material left at its defaults has neither, and
  // the missing curve is the more useful message.
  if (mt.mat_plastic_count(mat) < 1)
    fail(kor_err_material, "plastic material has no plastic curve", ierr);
  else if (mt.mat_yield0(mat) <= 0.0)
    fail(kor_err_material, "initial yield stress must be positive", ierr);
}

void validate_jc_material(int mat, int& ierr) {
  ierr = kor_success;
  if (material_row_invalid(mat, ierr)) return;
  const material_table& mt = db.material_table;
  // A heat fraction of 0 switches plastic heating off, so the specific heat is tested only above
  // 0: fraction 0.9 with specific heat 0 fails, fraction 0 with specific heat 0 passes. The melt
  // temperature matters only for the Johnson-Cook temperature model, which divides by melt minus
  // room temperature; at the defaults of 0 and 293.15 that test fails until a melt temperature is
  // given.
  const double chi = mt.mat_jc_chi(mat);
  // The rate model is not consulted: C and the reference rate always count.
  if (mt.mat_jc_a(mat) <= 0.0)
    fail(kor_err_material, "Johnson-Cook A must be positive", ierr);
  else if (mt.mat_jc_b(mat) < 0.0)
    fail(kor_err_material, "Johnson-Cook B must be non-negative", ierr);
  else if (mt.mat_jc_n(mat) < 0.0)
    fail(kor_err_material, "Johnson-Cook n must be non-negative", ierr);
  else if (mt.mat_jc_c(mat) < 0.0)
    fail(kor_err_material, "Johnson-Cook C must be non-negative", ierr);
  else if (mt.mat_jc_epsdot0(mat) <= 0.0)
    fail(kor_err_material, "Johnson-Cook reference strain rate must be positive", ierr);
  else if (mt.mat_jc_m(mat) < 0.0)
    fail(kor_err_material, "Johnson-Cook m must be non-negative", ierr);
  else if (same(mt.mat_temp_model(mat), "JOHNSON_COOK") &&
           mt.mat_jc_tmelt(mat) <= mt.mat_jc_troom(mat))
    fail(kor_err_material, "Johnson-Cook melt temperature must exceed room temperature", ierr);
  else if (chi < 0.0 || chi > 1.0)
    fail(kor_err_material, "inelastic heat fraction must be in [0,1]", ierr);
  else if (chi > 0.0 && mt.mat_jc_cp(mat) <= 0.0)
    fail(kor_err_material, "specific heat must be positive when heat fraction is active", ierr);
}

// These moduli come in addition to mat_e, which the base check still requires to be positive. A
// transition pressure of 0 is allowed.
void validate_sde_material(int mat, int& ierr) {
  ierr = kor_success;
  if (material_row_invalid(mat, ierr)) return;
  const material_table& mt = db.material_table;
  if (mt.mat_sde_e_tension(mat) <= 0.0)
    fail(kor_err_material, "stress-dependent tensile elastic modulus must be positive", ierr);
  else if (mt.mat_sde_e_compression(mat) <= 0.0)
    fail(kor_err_material, "stress-dependent compressive elastic modulus must be positive", ierr);
  else if (mt.mat_sde_transition(mat) < 0.0)
    fail(kor_err_material, "stress-dependent elastic transition pressure must be non-negative",
         ierr);
}

void validate_material_failure(int mat, int& ierr) {
  ierr = kor_success;
  if (material_row_invalid(mat, ierr)) return;
  const material_table& mt = db.material_table;
  const std::string_view model = trim_right(mt.mat_failure_model(mat));
  if (model == "NONE") return;
  if (model == "EQPS") {
    // The default threshold is 0, so choosing "EQPS" without giving a value is caught here.
    if (mt.mat_eqps_fail(mat) <= 0.0)
      fail(kor_err_material, "EQPS failure threshold must be positive", ierr);
  } else if (model == "JOHNSON_COOK") {
    // The failure strain is built on D1 + D2*exp(D3*triaxiality), which cannot be positive when
    // neither D1 nor D2 is. One positive value is enough: D1 = -0.1 with D2 = 0.8 passes.
    if (!same(mt.mat_plastic_model(mat), "J2_JC"))
      fail(kor_err_material, "Johnson-Cook damage requires Johnson-Cook plasticity", ierr);
    else if (mt.mat_jc_d1(mat) <= 0.0 && mt.mat_jc_d2(mat) <= 0.0)
      fail(kor_err_material, "Johnson-Cook damage D1 or D2 must be positive", ierr);
  } else {
    fail(kor_err_material, "unsupported failure material model", ierr);
  }
}

// ---------------------------------------------------------------- sections

void validate_sections(int& ierr) {
  ierr = kor_success;
  if (db.n_section < 1) {
    fail(kor_err_input, "model has no section definitions", ierr);
    return;
  }
  // Not const, as composite sections are completed here: total thickness, a blank material name,
  // and the material row of each layer.
  section_table& st = db.section_table;
  section_layer_table& lt = db.section_layer_table;
  const material_table& mt = db.material_table;
  for (int s = 1; s <= db.n_section; ++s) {
    const row_scope scope{model_row_kind::section, s, ierr};
    if (database_find_elset(st.section_elset_name(s)) == 0) {
      fail(kor_err_input, "section references unknown element set", ierr);
      return;
    }
    const std::string_view type = trim_right(st.section_type(s));
    if (type == "SHELL_COMPOSITE") {
      if (st.section_layer_count(s) < 1 || !st.section_layer_start.has_storage() ||
          !st.section_layer_count.has_storage() || !lt.section_layer_thickness.has_storage() ||
          !lt.section_layer_material_name.has_storage() ||
          !lt.section_layer_material.has_storage()) {
        fail(kor_err_input, "composite shell section has no layer data", ierr);
        return;
      }
      // Computed in 64 bits so that start plus count cannot overflow an int. Start 4 with count 3
      // gives last = 6; since the count is at least 1, testing first and last covers the layers
      // between them.
      const std::int64_t first = st.section_layer_start(s);
      const std::int64_t last = first + st.section_layer_count(s) - 1;
      // The storage test keeps a layer count that disagrees with the arrays
      // from reading outside them.
      if (last > db.n_section_layer || first < 1 || !lt.section_layer_thickness.in_range(last) ||
          !lt.section_layer_material_name.in_range(last) ||
          !lt.section_layer_material.in_range(last)) {
        fail(kor_err_input, "composite shell section layer range is invalid", ierr);
        return;
      }
      // The sum starts afresh, so validating twice gives the same thickness. Layers of 0.5, 1.0
      // and 0.5 give 2.0; without this line a second run would give 4.0.
      st.section_thickness(s) = 0.0;
      for (std::int64_t k = first; k <= last; ++k) {
        if (lt.section_layer_thickness(k) <= 0.0) {
          fail(kor_err_input, "composite shell layer thickness must be positive", ierr);
          return;
        }
        // A lookup result of 0 means no such material; rows start at 1.
        const int mat = database_find_material(lt.section_layer_material_name(k));
        if (mat == 0) {
          fail(kor_err_input, "composite shell layer references unknown material", ierr);
          return;
        }
        const std::string_view model = trim_right(mt.mat_plastic_model(mat));
        if (model != "ELASTIC" && model != "J2" && model != "J2_JC") {
          fail(kor_err_input, "composite shell layers support ELASTIC, J2 and J2_JC materials",
               ierr);
          return;
        }
        // Stores the row that the name resolved to, once the material is known to exist and its
        // model to be one that layers support.
        lt.section_layer_material(k) = mat;
        // Only a blank name is filled, so it takes the first layer's material; from the second
        // layer on, and on later runs, it is no longer blank and stays.
        if (is_blank(st.section_material_name(s)))
          st.section_material_name(s) = lt.section_layer_material_name(k);
        st.section_thickness(s) += lt.section_layer_thickness(k);
      }
    } else if (database_find_material(st.section_material_name(s)) == 0) {
      fail(kor_err_input, "section references unknown material", ierr);
      return;
    }
    // For a composite this tests the sum just built, for a plain shell the value in its row. Other
    // section types may keep thickness 0.
    if ((type == "SHELL" || type == "SHELL_COMPOSITE") && st.section_thickness(s) <= 0.0) {
      fail(kor_err_input, "shell section thickness must be positive", ierr);
      return;
    }
  }
}

// ---------------------------------------------------------------- elements

namespace {

// Uses the external id, the number by which the deck knows the element, and not the row e.
std::string element_name(int e) {
  return std::string(trim_right(db.element_table.elem_type(e))) + " element " +
         std::to_string(db.element_table.elem_id_ext(e));
}

} // namespace

// Takes plain values instead of a row, so it needs no stored element; the expected count is looked
// up from the type. A type of 8 nodes given 6 reads "... has 6 nodes where its type has 8".
std::string element_node_count_fault(std::string_view type, int id, int nnode) {
  return std::string(type) + " element " + std::to_string(id) + " has " + std::to_string(nnode) +
         " nodes where its type has " +
         std::to_string(element_type_of(element_type_code_of(type)).nnode) +
         ": an element's nodes go on one line";
}

void validate_element_nodes(int& ierr) {
  ierr = kor_success;
  const element_table& et = db.element_table;
  for (int e = 1; e <= db.nelem; ++e) {
    const row_scope scope{model_row_kind::element, e, ierr};
    const std::string_view type = trim_right(et.elem_type(e));
    // Tested before the node count, which can only be compared for a type that is known.
    if (!element_is_supported(type)) {
      fail(kor_err_mesh, "unsupported element type", ierr);
      return;
    }
    element_validate_node_count(type, et.elem_nnode(e), ierr);
    if (ierr != 0) {
      // Replaces the error set by the count check with one that names the element and both counts.
      fail(kor_err_mesh, element_node_count_fault(type, et.elem_id_ext(e), et.elem_nnode(e)), ierr);
      return;
    }
  }
}

void validate_element_coverage(int& ierr) {
  // A complete pass over the elements before the assignment loop: a wrong node count in the last
  // element is reported ahead of a missing material in the first.
  validate_element_nodes(ierr);
  if (ierr != 0) return;
  const element_table& et = db.element_table;
  for (int e = 1; e <= db.nelem; ++e) {
    const row_scope scope{model_row_kind::element, e, ierr};
    if (et.elem_mat(e) < 1) {
      fail(kor_err_input, element_name(e) + " has no material assignment", ierr);
      return;
    }
    if (et.elem_sec(e) < 1) {
      fail(kor_err_input, element_name(e) + " has no section assignment", ierr);
      return;
    }
  }
}

// ---------------------------------------------------------------- amplitudes

void validate_amplitudes(int& ierr) {
  ierr = kor_success;
  const amplitude_table& at = db.amplitude_table;
  for (int a = 1; a <= db.n_amp; ++a) {
    if (is_blank(at.amp_name(a))) {
      fail(kor_err_input, "amplitude is missing name", ierr);
      return;
    }
    const int count = at.amp_count(a);
    if (count < 1) {
      fail(kor_err_input, "amplitude has no data", ierr);
      return;
    }
    if (count < 2) continue; // one point has no order to test
    // In 64 bits, so that a large start plus count cannot wrap around and slip past the range
    // test.
    const std::int64_t first = at.amp_start(a);
    const std::int64_t last = first + count - 1;
    // Points outside the point list cannot be read, let alone ordered.
    if (first < 1 || last > db.n_amp_item || !at.amp_time.in_range(last)) {
      fail(kor_err_input, "amplitude data range is invalid", ierr);
      return;
    }
    // Each point is compared with the one before it, hence the start at first + 1. Equal times are
    // allowed, so a curve may jump: 0, 1, 1, 2 passes, while 0, 2, 1 fails at its third point.
    for (std::int64_t k = first + 1; k <= last; ++k) {
      if (at.amp_time(k) < at.amp_time(k - 1)) {
        fail(kor_err_input, "amplitude time values must be nondecreasing", ierr);
        return;
      }
    }
  }
}

// ---------------------------------------------------------------- loads

void validate_boundary_data(int& ierr) {
  ierr = kor_success;
  const boundary_table& bt = db.boundary_table;
  for (int b = 1; b <= db.nbc; ++b) {
    const row_scope scope{model_row_kind::boundary, b, ierr};
    const int first = bt.bc_dof_start(b);
    const int last = bt.bc_dof_end(b);
    if (!node_or_nset_exists(bt.bc_target(b))) {
      fail(kor_err_input,
           target_fault("boundary target is not a node or node set", bt.bc_target(b)), ierr);
      return;
    }
    if (dof_invalid(first)) {
      fail(kor_err_input, "boundary first dof is outside 1..6", ierr);
      return;
    }
    // first is already known to be 1..6, so last >= first also keeps last above 0. The range 2..4
    // passes, 4..2 and 5..7 do not.
    if (last > 6 || last < first) {
      fail(kor_err_input, "boundary last dof is invalid", ierr);
      return;
    }
    if (amp_ref_invalid(bt.bc_amp(b))) {
      fail(kor_err_input, "boundary references invalid amplitude", ierr);
      return;
    }
  }
}

void validate_cload_data(int& ierr) {
  ierr = kor_success;
  const concentrated_load_table& ct = db.concentrated_load_table;
  for (int c = 1; c <= db.ncload; ++c) {
    const row_scope scope{model_row_kind::cload, c, ierr};
    // The target may be a node id or a node set; a text that reads as an integer is tried as a
    // node only. The message carries the target text, because the row alone does not show what was
    // misspelt.
    if (!node_or_nset_exists(ct.cload_target(c))) {
      fail(kor_err_input,
           target_fault("cload target is not a node or node set", ct.cload_target(c)), ierr);
      return;
    }
    if (dof_invalid(ct.cload_dof(c))) {
      fail(kor_err_input, "cload dof is outside 1..6", ierr);
      return;
    }
    if (amp_ref_invalid(ct.cload_amp(c))) {
      fail(kor_err_input, "cload references invalid amplitude", ierr);
      return;
    }
  }
}

void validate_dload_data(int& ierr) {
  ierr = kor_success;
  const distributed_load_table& dt = db.distributed_load_table;
  for (int d = 1; d <= db.ndload; ++d) {
    const row_scope scope{model_row_kind::dload, d, ierr};
    if (!elem_or_elset_exists(dt.dload_target(d))) {
      fail(kor_err_input,
           target_fault("dload target is not an element or element set", dt.dload_target(d)), ierr);
      return;
    }
    const std::string_view label = trim_right(dt.dload_label(d));
    if (label.empty()) {
      fail(kor_err_input, "dload label is empty", ierr);
      return;
    }
    // Only gravity needs a direction vector. Its storage and its column d are tested before the
    // length is taken, since column_length reads the column without a check of its own.
    if (label == "GRAV") {
      if (!dt.dload_direction.has_storage() || !dt.dload_direction.col_in_range(d)) {
        fail(kor_err_input, "dload GRAV direction is not allocated", ierr);
        return;
      }
      if (column_length(dt.dload_direction, d) <= tiny) {
        fail(kor_err_input, "dload GRAV direction is zero", ierr);
        return;
      }
    } else if (label != "P") {
      fail(kor_err_input, "unsupported dload label", ierr);
      return;
    }
    // Reached by both accepted labels, so the amplitude test applies to gravity and pressure
    // alike.
    if (amp_ref_invalid(dt.dload_amp(d))) {
      fail(kor_err_input, "dload references invalid amplitude", ierr);
      return;
    }
  }
}

void validate_robin_data(int& ierr) {
  ierr = kor_success;
  const robin_table& rt = db.robin_table;
  for (int r = 1; r <= db.nrobin; ++r) {
    const double k = rt.robin_stiffness(r);
    const double c = rt.robin_damping(r);
    // Points at a string literal or stays null; the else-if chain keeps the first fault found. The
    // both-zero test comes after the sign tests, so stiffness 0 with damping 5 passes and 0 with 0
    // fails.
    const char* fault = nullptr;
    if (!node_or_nset_exists(rt.robin_target(r)))
      fault = "Robin target is not a node or node set";
    else if (dof_invalid(rt.robin_dof(r)))
      fault = "Robin dof is outside 1..6";
    else if (k < 0.0)
      fault = "Robin stiffness must be non-negative";
    else if (c < 0.0)
      fault = "Robin damping must be non-negative";
    else if (std::abs(c) <= tiny && std::abs(k) <= tiny)
      fault = "Robin stiffness and damping cannot both be zero";
    else if (amp_ref_invalid(rt.robin_amp(r)))
      fault = "Robin references invalid amplitude";
    if (fault != nullptr) {
      fail(kor_err_input, fault, ierr);
      return;
    }
  }
}

void validate_mpc_data(int& ierr) {
  ierr = kor_success;
  const mpc_table& mt = db.mpc_table;
  for (int e = 1; e <= db.nmpc; ++e) {
    // The terms of equation e are one consecutive run. Start 5 with count 3 gives last = 7, which
    // needs at least 7 terms in the list and in each of the three term arrays.
    const std::int64_t first = mt.mpc_start(e);
    const std::int64_t last = first + mt.mpc_count(e) - 1;
    // A count of 0 would make last = first - 1 and the term loop would run zero times, so an empty
    // equation has to be refused here.
    if (mt.mpc_count(e) < 1) {
      fail(kor_err_input, "MPC equation has no terms", ierr);
      return;
    }
    if (last > db.nmpc_term || first < 1 || !mt.mpc_node.in_range(last) ||
        !mt.mpc_dof.in_range(last) || !mt.mpc_coeff.in_range(last)) {
      fail(kor_err_input, "MPC equation term range is invalid", ierr);
      return;
    }
    if (mt.mpc_penalty(e) <= 0.0) {
      fail(kor_err_input, "MPC penalty must be positive", ierr);
      return;
    }
    // Nodes are external ids and are only looked up, not replaced by their internal index. A
    // coefficient may have either sign, hence the absolute value in its test.
    for (std::int64_t k = first; k <= last; ++k) {
      const char* fault = nullptr;
      if (database_find_node(mt.mpc_node(k)) == 0)
        fault = "MPC term references unknown node";
      else if (dof_invalid(mt.mpc_dof(k)))
        fault = "MPC term dof is outside 1..6";
      else if (std::abs(mt.mpc_coeff(k)) <= tiny)
        fault = "MPC term coefficient must be non-zero";
      if (fault != nullptr) {
        fail(kor_err_input, fault, ierr);
        return;
      }
    }
  }
}

// ---------------------------------------------------------------- surfaces

void validate_surface_data(int& ierr) {
  ierr = kor_success;
  const surface_table& st = db.surface_table;
  // Without the three item arrays the surfaces are still checked for a name and a line count, and
  // the item checks are skipped.
  const bool has_items = st.surface_owner.has_storage() && st.surface_target.has_storage() &&
                         st.surface_face.has_storage();
  for (int s = 1; s <= db.n_surface; ++s) {
    if (is_blank(st.surface_name(s))) {
      fail(kor_err_input, "surface is missing name", ierr);
      return;
    }
    if (st.surface_count(s) < 1) {
      fail(kor_err_input, "surface has no data lines", ierr);
      return;
    }
    if (!has_items) continue;
    const std::string_view type = trim_right(st.surface_type(s));
    // Walks the full item table for each surface and picks rows by owner, so a surface's items
    // need not be consecutive. The cost is surfaces times items.
    for (int k = 1; k <= db.n_surface_item; ++k) {
      if (st.surface_owner(k) != s) continue;
      // Created only for items the surface owns, so the failed row points at a data line and not
      // at the surface.
      const row_scope scope{model_row_kind::surface_item, k, ierr};
      const std::string& target = st.surface_target(k);
      const std::string& face = st.surface_face(k);
      const char* fault = nullptr;
      if (type == "NODE") {
        // Node surfaces accept "ALL" but not a blank target, and a face label makes no sense on a
        // node, so it must be blank.
        if (!node_or_nset_or_all_exists(target))
          fault = "node surface references unknown node or nset";
        else if (!is_blank(face))
          fault = "node surface data line must not have a face label";
      } else if (type == "ANALYTICAL") {
        // Called at the first item of the surface and looks at the others itself, so a failure is
        // recorded with that first item's row. The break leaves the item loop only; the next
        // surface is still checked.
        validate_analytical_surface(s, ierr);
        if (ierr != 0) return;
        break; // its checks cover every item of the surface
      } else if (type == "ELEMENT") {
        if (!elem_or_elset_exists(target))
          fault = "surface references unknown element or elset";
        else if (!surface_face_label_valid(face))
          fault = "surface has invalid face label";
      } else {
        fault = "surface has unsupported TYPE";
      }
      if (fault != nullptr) {
        fail(kor_err_input, fault, ierr);
        return;
      }
    }
  }
}

// Can be called on its own, so it tests the index against the count and against both arrays it
// reads. The plane normal belongs to the surface row, while the word "PLANE" stands in the item.
void validate_analytical_surface(int surface_id, int& ierr) {
  ierr = kor_success;
  const surface_table& st = db.surface_table;
  const int s = surface_id;
  if (s < 1 || s > db.n_surface || !st.surface_count.in_range(s) ||
      !st.surface_plane_normal.col_in_range(s)) {
    fail(kor_err_input, "invalid surface index", ierr);
    return;
  }
  if (st.surface_count(s) != 1) {
    fail(kor_err_input, "analytical surface requires one PLANE line", ierr);
    return;
  }
  if (column_length(st.surface_plane_normal, s) <= tiny) {
    fail(kor_err_input, "analytical surface plane normal must be non-zero", ierr);
    return;
  }
  // With no item arrays there is no line to inspect, and the surface passes on its count and
  // normal alone.
  if (!st.surface_owner.has_storage() || !st.surface_target.has_storage() ||
      !st.surface_face.has_storage())
    return;
  for (int k = 1; k <= db.n_surface_item; ++k) {
    if (st.surface_owner(k) != s) continue;
    if (!same(st.surface_target(k), "PLANE")) {
      fail(kor_err_input, "analytical surface supports only PLANE", ierr);
      return;
    }
    if (!is_blank(st.surface_face(k))) {
      fail(kor_err_input, "analytical surface line must not have a face label", ierr);
      return;
    }
  }
}

// ---------------------------------------------------------------- contact

void validate_contact_properties(int& ierr) {
  ierr = kor_success;
  const contact_property_table& ct = db.contact_property_table;
  for (int c = 1; c <= db.n_contact_property; ++c) {
    // Only the penalty depends on its flag: a value not given holds 0.
    const char* fault = nullptr;
    // A penalty of 0 passes while its flag is 0 and fails once the flag is set. A penalty given
    // neither here nor on the pair is caught later, when the pair itself is tested. The other
    // values may be 0.
    if (is_blank(ct.contact_property_name(c)))
      fault = "contact property is missing name";
    else if (ct.contact_property_penalty_set(c) != 0 && ct.contact_property_penalty(c) <= 0.0)
      fault = "contact property penalty must be positive";
    else if (ct.contact_property_damping(c) < 0.0)
      fault = "contact property damping must be non-negative";
    else if (ct.contact_property_search(c) < 0.0)
      fault = "contact property search must be non-negative";
    else if (ct.contact_property_friction(c) < 0.0)
      fault = "contact property friction must be non-negative";
    else if (ct.contact_property_friction_reg(c) < 0.0)
      fault = "contact property friction regularization must be non-negative";
    else if (ct.contact_property_aug_factor(c) < 0.0)
      fault = "contact property augment must be non-negative";
    if (fault != nullptr) {
      fail(kor_err_input, fault, ierr);
      return;
    }
  }
}

void apply_contact_pair_properties(int& ierr) {
  ierr = kor_success;
  contact_pair_table& pt = db.contact_pair_table;
  const contact_property_table& ct = db.contact_property_table;
  // A value given on the pair stays; one given only on the property is
  // copied. Pair flags stay as they are, so the copy repeats identically.
  const auto inherit = [](double& pair_value, db_flag pair_set, double property_value,
                          db_flag property_set) {
    // With a property search distance of 0.5, a pair that gave none gets 0.5 and a pair that gave
    // 0.2 keeps 0.2. When neither side gave a value, the pair keeps what it holds.
    if (pair_set == 0 && property_set != 0) pair_value = property_value;
  };
  for (int p = 1; p <= db.ncontact_pair; ++p) {
    // A pair without a property must carry its own values; naming one that does not exist is an
    // error, not a pair without property.
    if (is_blank(pt.contact_pair_property(p))) continue;
    const int c = database_find_contact_property(pt.contact_pair_property(p));
    if (c == 0) {
      fail(kor_err_input, "contact pair references unknown interaction", ierr);
      return;
    }
    inherit(pt.contact_pair_penalty(p), pt.contact_pair_penalty_set(p),
            ct.contact_property_penalty(c), ct.contact_property_penalty_set(c));
    inherit(pt.contact_pair_damping(p), pt.contact_pair_damping_set(p),
            ct.contact_property_damping(c), ct.contact_property_damping_set(c));
    inherit(pt.contact_pair_search(p), pt.contact_pair_search_set(p), ct.contact_property_search(c),
            ct.contact_property_search_set(c));
    inherit(pt.contact_pair_friction(p), pt.contact_pair_friction_set(p),
            ct.contact_property_friction(c), ct.contact_property_friction_set(c));
    inherit(pt.contact_pair_friction_reg(p), pt.contact_pair_friction_reg_set(p),
            ct.contact_property_friction_reg(c), ct.contact_prop_fric_reg_set(c));
    inherit(pt.contact_pair_aug_factor(p), pt.contact_pair_aug_set(p),
            ct.contact_property_aug_factor(c), ct.contact_property_aug_set(c));
  }
}

void validate_contact_data(int& ierr) {
  // Planes go first and pairs are looked at only if the planes pass, as the second call would
  // otherwise overwrite ierr with success.
  validate_contact_planes(ierr);
  if (ierr != 0) return;
  validate_contact_pairs(ierr);
}

void validate_contact_planes(int& ierr) {
  ierr = kor_success;
  const contact_plane_table& pt = db.contact_plane_table;
  for (int i = 1; i <= db.ncontact_plane; ++i) {
    const char* fault = nullptr;
    // A blank target passes and means the same as "ALL" here, unlike the slave or master of a
    // contact pair, which must not be blank.
    if (!contact_target_exists(pt.contact_target(i)))
      fault = "contact target is not ALL, a node, or a node set";
    else if (column_length(pt.contact_normal, i) <= tiny)
      fault = "contact plane normal must be non-zero";
    else if (pt.contact_penalty(i) <= 0.0)
      fault = "contact plane penalty must be positive";
    else if (pt.contact_damping(i) < 0.0)
      fault = "contact plane damping must be non-negative";
    if (fault != nullptr) {
      fail(kor_err_input, fault, ierr);
      return;
    }
  }
}

void validate_contact_pairs(int& ierr) {
  ierr = kor_success;
  // The values tested are those left by apply_contact_pair_properties; running this first would
  // refuse a pair whose penalty is given only on its property.
  const contact_pair_table& pt = db.contact_pair_table;
  for (int p = 1; p <= db.ncontact_pair; ++p) {
    const row_scope scope{model_row_kind::contact_pair, p, ierr};
    const std::string& slave = pt.contact_pair_slave(p);
    const std::string& master = pt.contact_pair_master(p);
    const char* fault = nullptr;
    // Blank has to be refused by itself, since contact_surface_target_exists accepts a blank
    // target as everything.
    if (is_blank(slave)) {
      fault = "contact pair slave is missing";
    } else if (is_blank(master)) {
      fault = "contact pair master is missing";
    } else {
      // The kind of the master decides which slave tests apply.
      const bool rigid_master = contact_target_is_analytic(master);
      // With an analytical master the surface test on the slave is skipped, because a node id or
      // node set is then allowed and would fail it; contact_plane_slave_ok decides instead. The
      // existence test accepts a surface of either kind, so slave and master are tested again for
      // the types that are not supported. The friction, regularization and augment arrays may have
      // no storage, in which case their tests are passed over.
      if (!rigid_master && !contact_surface_target_exists(slave))
        fault = "contact pair slave is not ALL, a surface, an element, or an element set";
      else if (contact_target_is_analytic(slave))
        fault = "contact pair slave analytical surface is not supported";
      else if (rigid_master && !contact_plane_slave_ok(slave))
        fault = "analytical contact pair slave must be ALL, a node, nset, or node surface";
      else if (!rigid_master && contact_target_is_node_surface(slave))
        fault = "node-based contact pair slave is only supported with analytical master";
      else if (!contact_surface_target_exists(master))
        fault = "contact pair master is not ALL, a surface, an element, or an element set";
      else if (contact_target_is_node_surface(master))
        fault = "contact pair master node-based surface is not yet supported";
      else if (pt.contact_pair_penalty(p) <= 0.0)
        fault = "contact pair penalty must be positive: it is given as PENALTY= on *CONTACT "
                "PAIR or *SURFACE INTERACTION";
      else if (pt.contact_pair_damping(p) < 0.0)
        fault = "contact pair damping must be non-negative";
      else if (pt.contact_pair_search(p) < 0.0)
        fault = "contact pair search distance must be non-negative";
      else if (pt.contact_pair_friction.has_storage() && pt.contact_pair_friction(p) < 0.0)
        fault = "contact pair friction must be non-negative";
      else if (pt.contact_pair_friction_reg.has_storage() && pt.contact_pair_friction_reg(p) < 0.0)
        fault = "contact pair friction regularization must be non-negative";
      else if (pt.contact_pair_aug_factor.has_storage() && pt.contact_pair_aug_factor(p) < 0.0)
        fault = "contact pair augment must be non-negative";
    }
    if (fault != nullptr) {
      fail(kor_err_input, fault, ierr);
      return;
    }
  }
}

// ---------------------------------------------------------------- targets

bool elem_or_elset_exists(std::string_view target) {
  int id = 0;
  if (reads_as_int(target, id)) return database_find_elem(id) != 0;
  return database_find_elset(target) != 0;
}

// Same rule for nodes: a text that reads as an integer is not tried as a set name.
bool node_or_nset_exists(std::string_view target) {
  int id = 0;
  if (reads_as_int(target, id)) return database_find_node(id) != 0;
  return database_find_nset(target) != 0;
}

// Blank covers everything here. The adjusted text is passed on, so leading blanks do not spoil the
// set lookup.
bool contact_target_exists(std::string_view target) {
  const std::string_view t = left_adjusted(target);
  return t.empty() || is_all(t) || node_or_nset_exists(t);
}

// Differs from contact_target_exists only in refusing a blank target, because here a missing
// target is a fault and not a short form of "ALL".
bool node_or_nset_or_all_exists(std::string_view target) {
  const std::string_view t = left_adjusted(target);
  return !t.empty() && (is_all(t) || node_or_nset_exists(t));
}

// The second test is needed for a node surface, whose name is normally neither a node id nor a
// node set.
bool contact_plane_slave_ok(std::string_view target) {
  return node_or_nset_or_all_exists(target) || contact_target_is_node_surface(target);
}

// A surface counts whatever its type, so true does not yet mean that it is usable as slave or
// master; the callers ask for the type separately.
bool contact_surface_target_exists(std::string_view target) {
  const std::string_view t = left_adjusted(target);
  return t.empty() || is_all(t) || database_find_surface(t) != 0 || elem_or_elset_exists(t);
}

namespace {

// False for anything that is no surface name, such as "ALL", blank or an element id, unless a
// surface is called that. The code passed as type must have no trailing blanks.
bool surface_has_type(std::string_view target, std::string_view type) {
  const int s = database_find_surface(left_adjusted(target));
  const surface_table& st = db.surface_table;
  return s != 0 && st.surface_type.in_range(s) && same(st.surface_type(s), type);
}

} // namespace

// The slave and master checks both use this; a master of "ALL" or an element set gives false and
// so is treated as not analytical.
bool contact_target_is_analytic(std::string_view target) {
  return surface_has_type(target, "ANALYTICAL");
}

bool contact_target_is_node_surface(std::string_view target) {
  return surface_has_type(target, "NODE");
}

} // namespace kor
