/*
 * Implements the calls a host program makes to run the solver, working on the shared model
 * database `db` and the run settings in `control`. Initialisation clears module state and opens
 * the log, reading a deck fills the model, and building validates it and derives the contact and
 * coupling data. Mass, force, output and restart calls then act on that model until finalisation
 * releases it. One started flag guards the calls that need a running session, while the size,
 * count and time getters simply copy present values. Failures travel back through `ierr`, and a
 * multi-stage call stops at the first stage that reports one.
 */
#include "api/kor_api.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_log.hpp"
#include "base/kor_text.hpp"
#include "boundary/kor_boundary.hpp"
#include "contact/kor_contact.hpp"
#include "contact/kor_contact_state.hpp"
#include "api/kor_api_coupling.hpp"
#include "coupling/kor_coupling.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_element_mass.hpp"
#include "input/kor_inp_nlc.hpp"
#include "input/kor_inp_reader.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_database_surface.hpp"
#include "mesh/kor_database_validation.hpp"
#include "output/kor_output_csv.hpp"
#include "output/kor_restart.hpp"
#include "output/kor_output_values.hpp"
#include "output/kor_output_vtk.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"

namespace kor {

namespace {

struct api_state {
  bool api_initialized = false;
};

// The flag lives in a function-local static, so it is constructed on first use and does not depend
// on the initialisation order of other translation units.
api_state& api_store() {
  static api_state state;
  return state;
}

} // namespace

// Starts a session, and may be called again in the same process. Settings and module state are
// reset before the log is opened, so they are already cleared when opening fails. The started flag
// is set only after the log is open, which makes the flag imply a usable log.
void kor_initialize(int& ierr) {
  error_clear(ierr);
  control_set_defaults();
  // Module state of an earlier run in the same process does not carry over:
  // the last load time, and the continuation values an earlier deck replaced.
  boundary_reset_state();
  nlc_reset_deck_memory();
  contact_reset_search_stats();
  contact_driver_reset();
  output_vtu_reset();
  nl_lifecycle_reset();
  log_open("korvane.log", ierr);
  if (ierr != 0) {
    // Cleared explicitly because an earlier call may have set it: after a failed restart of the
    // session the guarded calls must refuse to run.
    api_store().api_initialized = false;
    // Where the log was to be, for a run started in a directory it cannot
    // write into.
    std::error_code ec;
    // The error-code overload does not report failure by a filesystem exception. When the
    // directory cannot be determined, `ec` is set and the message names the log file alone.
    const std::string here = std::filesystem::current_path(ec).string();
    const std::string log = "korvane.log" + (ec ? std::string() : " in " + here);
    // Stays 0 when the holder's process number is not known, in which case the message leaves the
    // number out.
    long holder = 0;
    if (log_open_held(holder))
      error_set(kor_err_output,
                log + " is in use by another run" +
                    (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()),
                ierr);
    else
      error_set(kor_err_output, "failed to open " + log + ": " + log_open_failure(), ierr);
    return;
  }
  api_store().api_initialized = true;
  log_info("Korvane initialized");
  ierr = kor_success;
}

// Carries no started check, so it can also follow a failed initialisation. The caches and indices
// derived from the model are dropped before the database itself. If the database reports a
// failure, the call returns with the log open and the started flag unchanged.
void kor_finalize(int& ierr) {
  cpl_finalize_facets();
  coupling_clear_node_index();
  contact_reset_search_stats();
  contact_driver_reset();
  nl_lifecycle_reset();
  element_internal_force_reset();
  assembly_release_pattern_cache();
  database_finalize(ierr);
  if (ierr != 0) return;
  // Must come before the log is closed, or the message would have nowhere to go.
  log_info("Korvane finalized");
  log_close();
  api_store().api_initialized = false;
  ierr = kor_success;
}

void kor_get_version(int& major, int& minor, int& patch, int& ierr) {
  major = 0;
  minor = 6;
  patch = 4;
  ierr = kor_success;
}

// Replaces the current model's input with the deck in `filename`. Trailing blanks are trimmed
// first, so a blank-padded name works and an all-blank one is refused as missing. A missing file
// is refused before any existing state is touched.
void kor_read_inp(std::string_view filename, int& ierr) {
  if (!api_require_initialized("kor_read_inp", ierr)) return;
  const std::string name = text_trim_right(filename);
  std::error_code ec;
  if (name.empty() || !std::filesystem::exists(name, ec)) {
    error_set(kor_err_input, "input file does not exist: " + name, ierr);
    return;
  }
  // Facets and the coupling node index were derived from the previous model. They are dropped here
  // and made again by `kor_build_model`, so a build has to follow each read.
  cpl_finalize_facets();
  coupling_clear_node_index();
  output_csv_reset();
  output_vtu_reset();
  // Time settings go back to zero before parsing so that values from a previous deck cannot stand
  // in for ones the new deck omits.
  control.time_start = 0.0;
  control.time_end = 0.0;
  control.dt_user = 0.0;
  control.nstep_max = 0;
  control.use_user_dt = false;
  inp_read_file(name, ierr);
  if (ierr != 0) return;
  // The clock is rewound only once the deck has been read; after a failed read the old time and
  // step remain.
  control.current_time = 0.0;
  control.current_step = 0;
  ierr = kor_success;
}

namespace {

// The second *FRICTION field is a slip length (friction = mu N tanh(slip /
// length)); a stick stiffness written there would leave next to no
// friction. A length beyond the smallest facet of the pairs that take it
// from the property is refused at that line.
void check_friction_lengths(int& ierr) {
  ierr = kor_success;
  const contact_property_table& ct = db.contact_property_table;
  const contact_pair_table& pt = db.contact_pair_table;
  if (!ct.contact_property_friction_reg.has_storage() || !pt.contact_pair_property.has_storage())
    return;
  // Every facet's external element, face and size (the root of its area),
  // made once when a length asks for them.
  std::vector<int> elem, face;
  // `elem`, `face` and `size` are parallel: entry f of each describes the same facet. `size` is a
  // length, so that it compares with a slip length; an area of 0.04 gives 0.2.
  std::vector<double> size;
  bool measured = false;
  const auto measure = [&] {
    const int n = cpl_facet_table_size();
    for (int row = 1; row <= n; ++row) {
      const int e = cpl_facet_element(row);
      // The table row can refer to an element outside the model's range, which has no external
      // number to look up.
      if (e < 1 || e > db.nelem) continue;
      face_coords coords{}, velocities{};
      face_vector normal{};
      double area = 0.0;
      bool valid = false;
      facet_current_geometry_safe(row, coords, velocities, normal, area, valid);
      // A facet without valid geometry gives no usable size and is left out of the minimum.
      if (!valid) continue;
      elem.push_back(db.element_table.elem_id_ext(e));
      face.push_back(cpl_facet_face(row));
      size.push_back(std::sqrt(area));
    }
    measured = true;
  };
  for (int p = 1; p <= db.n_contact_property; ++p) {
    const double length = ct.contact_property_friction_reg(p);
    // Only a length that was explicitly set and is positive is checked; the negated comparison
    // also skips a NaN.
    if (ct.contact_prop_fric_reg_set(p) == 0 || !(length > 0.0)) continue;
    const model_row_ref row{model_row_kind::friction, p};
    if (inp_model_row_location(row).empty()) continue; // not from a *FRICTION line
    // Starts at infinity, so a property that no pair uses, or whose surfaces match no measured
    // facet, passes the test below.
    double smallest = HUGE_VAL;
    for (int pair = 1; pair <= db.ncontact_pair; ++pair) {
      if (pt.contact_pair_friction_reg_set(pair) != 0) continue; // its own length
      if (database_find_contact_property(pt.contact_pair_property(pair)) != p) continue;
      if (!measured && !array_obtain(measure)) {
        error_set(kor_err_internal, "failed to allocate contact facet sizes", ierr);
        return;
      }
      // One entry per measured facet, in the order of `size`. Only `match` is read here; `side`
      // and `sign` are there because the matching call takes them.
      std::vector<unsigned char> match, side;
      std::vector<signed char> sign;
      if (!array_obtain([&] {
            match.assign(size.size(), 0);
            side.assign(size.size(), 0);
            sign.assign(size.size(), 1);
          })) {
        error_set(kor_err_internal, "failed to allocate contact facet sizes", ierr);
        return;
      }
      // Both surfaces of the pair count. With facet sizes 0.5 on the slave and 0.2 on the master,
      // the smallest is 0.2, so a length of 0.3 is refused and 0.1 accepted.
      for (const std::string* target : {&pt.contact_pair_slave(pair), &pt.contact_pair_master(pair)}) {
        std::fill(match.begin(), match.end(), 0);
        if (!db_contact_facets_match(*target, elem, face, match, side, sign)) continue;
        for (std::size_t f = 0; f < size.size(); ++f)
          if (match[f] != 0 && size[f] < smallest) smallest = size[f];
      }
    }
    if (length > smallest) {
      error_set(kor_err_input,
                "friction regularisation length " + text_trim(fmt_es(length, 12, 1)) +
                    " exceeds the smallest facet size " + text_trim(fmt_es(smallest, 12, 1)) +
                    " of the pairs that use it: the second *FRICTION field is a slip length, "
                    "not a stiffness",
                ierr);
      // Records the *FRICTION row as the failed one, so that the error can be tied to its place in
      // the deck.
      database_validation_set_failed_row(row);
      return;
    }
  }
}

} // namespace

// The order matters: facets are built from a validated model, and the friction check measures
// those facets, so it cannot run earlier.
void kor_build_model(int& ierr) {
  if (!api_require_initialized("kor_build_model", ierr)) return;
  database_validate_model(ierr);
  if (ierr != 0) return;
  cpl_build_facets(ierr);
  if (ierr != 0) return;
  check_friction_lengths(ierr);
  if (ierr != 0) return;
  coupling_index_nodes(ierr);
  if (ierr != 0) return;
  log_info("model build completed");
  ierr = kor_success;
}

void kor_get_model_size(int& num_nodes, int& num_elems, int& num_dof, int& ierr) {
  num_nodes = db.nnode;
  num_elems = db.nelem;
  num_dof = db.ndof;
  ierr = kor_success;
}

void kor_get_model_counts(int& num_nodes, int& num_elems, int& num_dof, int& num_nsets,
                          int& num_elsets, int& num_materials, int& num_sections,
                          int& num_nset_items, int& num_elset_items, int& ierr) {
  num_nodes = db.nnode;
  num_elems = db.nelem;
  num_dof = db.ndof;
  num_nsets = db.n_nset;
  num_elsets = db.n_elset;
  num_materials = db.n_material;
  num_sections = db.n_section;
  // Item totals are sums of set sizes, so an entry listed in two sets counts twice: sets of 3 and
  // 5 items give 8. Without set storage the totals stay 0.
  num_nset_items = 0;
  num_elset_items = 0;
  const set_table& st = db.set_table;
  if (st.nset_count.has_storage())
    for (int i = 1; i <= db.n_nset; ++i)
      num_nset_items += st.nset_count(i);
  if (st.elset_count.has_storage())
    for (int i = 1; i <= db.n_elset; ++i)
      num_elset_items += st.elset_count(i);
  ierr = kor_success;
}

void kor_get_load_counts(int& num_bc, int& num_cload, int& num_dload, int& ierr) {
  num_bc = db.nbc;
  num_cload = db.ncload;
  num_dload = db.ndload;
  ierr = kor_success;
}

void kor_get_time_control(double& dt, double& end_time, int& max_steps, bool& user_dt, int& ierr) {
  dt = control.dt_user;
  end_time = control.time_end;
  max_steps = control.nstep_max;
  user_dt = control.use_user_dt;
  ierr = kor_success;
}

void kor_get_current_time(double& time, int& step, int& ierr) {
  time = control.current_time;
  step = control.current_step;
  ierr = kor_success;
}

void kor_write_output(int step, double time, int& ierr) {
  if (!api_require_initialized("kor_write_output", ierr)) return;
  // The step's files first, then the rows that list the step: a run stopped
  // in between lists no step whose files are not all in place.
  output_csv_write_tables(step, ierr);
  if (ierr != 0) return;
  output_vtu_write_step_file(step, ierr);
  if (ierr != 0) return;
  output_csv_write_rows(step, time, ierr);
  if (ierr != 0) return;
  output_vtu_add_to_series(step, time, ierr);
}

void kor_write_restart(std::string_view filename, int& ierr) {
  if (!api_require_initialized("kor_write_restart", ierr)) return;
  restart_write(filename, ierr);
}

void kor_read_restart(std::string_view filename, int& ierr) {
  if (!api_require_initialized("kor_read_restart", ierr)) return;
  restart_read(filename, ierr);
}

void kor_set_rayleigh_damping(double alpha_mass, double beta_stiffness, int& ierr) {
  if (!api_require_initialized("kor_set_rayleigh_damping", ierr)) return;
  // Both factors are checked before either is stored, so a refused call leaves the previous
  // damping in place.
  if (alpha_mass < 0.0 || beta_stiffness < 0.0) {
    error_set(kor_err_input, "Rayleigh damping factors must be non-negative", ierr);
    return;
  }
  control.rayleigh_alpha_mass = alpha_mass;
  control.rayleigh_beta_stiffness = beta_stiffness;
  ierr = kor_success;
}

void kor_get_mass_summary(double& total_mass, double& rotational_inertia, int& ierr) {
  if (!api_require_initialized("kor_get_mass_summary", ierr)) return;
  total_mass = 0.0;
  rotational_inertia = 0.0;
  const array1<double>& mass = db.global_vectors.mass_diag;
  if (!mass.has_storage()) {
    error_set(kor_err_internal, "mass vector is not allocated", ierr);
    return;
  }
  const array2<int>& dof_id = db.dof_table.dof_id;
  if (dof_id.has_storage()) {
    for (int n = 1; n <= db.nnode; ++n) {
      // Translational mass is taken from component 1 alone, since adding the other directions
      // would count a node's mass again. A node without an equation there adds nothing to the
      // total. Components 4 to 6 are all summed for the rotational figure.
      if (dof_id(1, n) >= 1) total_mass += mass(dof_id(1, n));
      for (int c = 4; c <= 6; ++c)
        if (dof_id(c, n) >= 1) rotational_inertia += mass(dof_id(c, n));
    }
  }
  ierr = kor_success;
}

void kor_compute_internal_force(int& ierr) {
  if (!api_require_initialized("kor_compute_internal_force", ierr)) return;
  element_compute_internal_force(ierr);
  if (ierr != 0) return;
  log_info("internal force computed");
}

namespace {

// A mass that overflows (a density near the largest double, an element of
// huge volume) would run on as Infinity and NaN: refused before the run,
// with the first node whose mass is not finite, or the total of the history
// table when only the sum overflows.
void check_lumped_mass_finite(int& ierr) {
  const array1<double>& mass = db.global_vectors.mass_diag;
  double total = 0.0;
  for (int n = 1; n <= db.nnode; ++n) {
    for (int c = 1; c <= dofs_per_node; ++c) {
      const int d = dof_of(c, n);
      // Components without an equation number, or with one outside the mass vector, have no entry
      // to test.
      if (d < 1 || !mass.in_range(d)) continue;
      if (!std::isfinite(mass(d))) {
        error_set(kor_err_solver,
                  "lumped mass is not finite at node " +
                      std::to_string(db.node_table.node_id_ext(n)),
                  ierr);
        return;
      }
      // Sums one component per node. Each entry can be finite while the sum is not: two nodes of
      // 1e308 each exceed the largest double, about 1.8e308, which the check after the loop
      // catches.
      if (c == 1) total += mass(d);
    }
  }
  if (!std::isfinite(total)) {
    error_set(kor_err_solver, "total lumped mass is not finite", ierr);
    return;
  }
  ierr = kor_success;
}

} // namespace

void kor_compute_lumped_mass(int& ierr) {
  if (!api_require_initialized("kor_compute_lumped_mass", ierr)) return;
  element_compute_lumped_mass(ierr);
  if (ierr != 0) return;
  // The success message is logged only after the finiteness check, so a logged mass has passed it.
  check_lumped_mass_finite(ierr);
  if (ierr != 0) return;
  log_info("lumped mass computed");
}

void kor_set_output_interval(int interval, int& ierr) {
  if (!api_require_initialized("kor_set_output_interval", ierr)) return;
  output_csv_set_interval(interval, ierr);
}

void kor_set_output_directory(std::string_view path, int& ierr) {
  if (!api_require_initialized("kor_set_output_directory", ierr)) return;
  output_csv_set_directory(path, ierr);
}

bool api_is_initialized() {
  return api_store().api_initialized;
}

// On refusal the error is already set with the name of the calling operation, so callers need only
// return.
bool api_require_initialized(std::string_view operation, int& ierr) {
  if (api_store().api_initialized) return true;
  error_set(kor_err_internal, std::string(operation) + " called before kor_initialize", ierr);
  return false;
}

} // namespace kor
