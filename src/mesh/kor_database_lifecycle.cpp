/*
 * Drives the model database through its two whole-store transitions: default-filling arrays that
 * already have storage, and releasing them. Both entry points first bump a shared generation
 * counter, then empty stores derived from contact pairs, and only then walk the tables group by
 * group, handing sets, sections, surfaces, materials and contact tables to their own modules. The
 * group routines leave the counts alone, so finalisation ends with a separate count reset. Neither
 * path sizes an array; allocation must come before initialisation for the fill to have any effect.
 */
#include "mesh/kor_database_lifecycle.hpp"

#include <string>

#include "mesh/kor_contact_candidate_cache.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_contact_multiplier.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_loads.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_shell_node_map.hpp"

namespace kor {

namespace {

// Writes the scalar part 1 into the first row of each column and 0 into the remaining rows, so a
// four-row column becomes (1, 0, 0, 0). Columns are numbered from 1, while the pointer returned
// for a column is indexed from 0. An array without storage is left as it is.
void fill_identity_quaternions(array2<double>& q) {
  if (!q.has_storage()) return;
  for (std::size_t j = 1; j <= q.ncol(); ++j) {
    double* col = q.col(static_cast<std::int64_t>(j));
    col[0] = 1.0;
    for (std::size_t i = 1; i < q.nrow(); ++i)
      col[i] = 0.0;
  }
}

// Goes up on initialisation and on finalisation and is not set back by either, so one init and
// finalise cycle moves it by 2. A holder of derived data should compare for a changed value, not
// for a particular one.
int storage_generation = 0;

} // namespace

int database_storage_generation() { return storage_generation; }

void database_initialize_storage(int& ierr) {
  ++storage_generation;
  // The contact stores keyed by pair first (the friction history, the
  // multiplier store, then the candidate cache), then the model arrays and
  // the material, step and contact tables.
  contact_history_reset();
  contact_multiplier_reset();
  contact_candidate_cache_reset();
  // The id indexes are not reset on this path. That does no harm to lookups, because an index hit
  // is accepted only if the row still holds the id: once node ids are filled with 0, an old hit
  // for id 17 fails that test and the scan decides.
  database_init_model_arrays();
  database_init_material_arrays();
  database_init_step_arrays();
  db_state_init_contact_arrays();
  ierr = 0;
}

void database_finalize_storage(int& ierr) {
  ++storage_generation;
  // The friction history and the multiplier store first, then the model
  // arrays and the material, step and contact tables.
  contact_history_reset();
  contact_multiplier_reset();
  database_free_model_arrays();
  database_free_material_arrays();
  database_free_step_arrays();
  db_state_free_contact_arrays();
  // The release routines called above do not touch the counts, so this step has to accompany them;
  // otherwise the tables would report rows whose arrays are gone.
  db_state_reset_counts();
  ierr = 0;
}

void database_free_model_arrays() {
  // The indexes and cached codes are derived from the id, type and material model arrays, so they
  // are dropped together with the model they describe.
  database_reset_node_index();
  database_reset_element_index();
  database_reset_codes();
  // The shells at each node belong to the connectivity released here.
  shell_node_map_reset();
  node_table& nt = db.node_table;
  db_release(nt.coord0, nt.coord, nt.node_id_ext);

  element_table& et = db.element_table;
  db_release(et.elem_conn, et.elem_id_ext, et.elem_nnode, et.elem_type, et.elem_mat, et.elem_sec,
             et.elem_status);

  db_release(db.dof_table.dof_id);

  global_vectors& g = db.global_vectors;
  db_release(g.u, g.v, g.a, g.vhalf, g.mass_diag, g.fint, g.fext, g.fsph, g.fcontact, g.freaction);

  integration_point_state& ip = db.integration_point_state;
  db_release(ip.elem_gp_start, ip.elem_ngp, ip.stress, ip.strain, ip.statev, ip.shell_resultant,
             ip.shell_layer_gp_start, ip.shell_layer_gp_count);

  shell_layer_point_state& sl = db.shell_layer_point_state;
  db_release(sl.shell_layer_material, sl.shell_layer_z, sl.shell_layer_weight,
             sl.shell_layer_stress, sl.shell_layer_strain, sl.shell_layer_statev);

  shell_rotation_state& rot = db.shell_rotation_state;
  db_release(rot.shell_rotation_committed, rot.shell_rotation_trial);

  database_free_set_arrays();
  db_state_free_surface_arrays();
}

void database_init_model_arrays() {
  node_table& nt = db.node_table;
  db_fill(0.0, nt.coord0, nt.coord);
  db_fill(0, nt.node_id_ext);

  element_table& et = db.element_table;
  db_fill(0, et.elem_conn, et.elem_id_ext, et.elem_nnode, et.elem_mat, et.elem_sec, et.elem_status);
  // Texts need a call of their own because one db_fill call writes a single value into the arrays
  // it is given.
  db_fill(std::string(), et.elem_type);

  db_fill(0, db.dof_table.dof_id);

  global_vectors& g = db.global_vectors;
  db_fill(0.0, g.u, g.v, g.a, g.vhalf, g.mass_diag, g.fint, g.fext, g.fsph, g.fcontact,
          g.freaction);

  integration_point_state& ip = db.integration_point_state;
  db_fill(0, ip.shell_layer_gp_start, ip.shell_layer_gp_count);

  shell_layer_point_state& sl = db.shell_layer_point_state;
  db_fill(0, sl.shell_layer_material);
  db_fill(0.0, sl.shell_layer_z, sl.shell_layer_weight, sl.shell_layer_stress,
          sl.shell_layer_strain, sl.shell_layer_statev);

  // An all-zero quaternion does not represent a rotation, so these arrays cannot share the zero
  // fill used above. The committed and trial states both start from the identity and therefore
  // agree.
  fill_identity_quaternions(db.shell_rotation_state.shell_rotation_committed);
  fill_identity_quaternions(db.shell_rotation_state.shell_rotation_trial);

  database_init_set_arrays();
  db_state_init_surface_arrays();
}

// The amplitudes, then the section and section-layer arrays, then the loads,
// springs and constraints.
void database_free_step_arrays() {
  amplitude_table& at = db.amplitude_table;
  db_release(at.amp_name, at.amp_start, at.amp_count, at.amp_time, at.amp_value);

  database_free_section_arrays();

  boundary_table& bt = db.boundary_table;
  db_release(bt.bc_target, bt.bc_dof_start, bt.bc_dof_end, bt.bc_value, bt.bc_amp);
  concentrated_load_table& ct = db.concentrated_load_table;
  db_release(ct.cload_target, ct.cload_dof, ct.cload_value, ct.cload_amp);
  distributed_load_table& dt = db.distributed_load_table;
  db_release(dt.dload_target, dt.dload_label, dt.dload_value, dt.dload_direction, dt.dload_amp);

  robin_table& rt = db.robin_table;
  db_release(rt.robin_target, rt.robin_dof, rt.robin_stiffness, rt.robin_damping,
             rt.robin_reference, rt.robin_amp);
  mpc_table& mt = db.mpc_table;
  db_release(mt.mpc_start, mt.mpc_count, mt.mpc_rhs, mt.mpc_penalty, mt.mpc_node, mt.mpc_dof,
             mt.mpc_coeff);
}

void database_init_step_arrays() {
  amplitude_table& at = db.amplitude_table;
  db_fill(std::string(), at.amp_name);
  // With start and count at 0, database_amplitude_value finds no points and returns the neutral
  // factor 1.0 for such a row.
  db_fill(0, at.amp_start, at.amp_count);
  db_fill(0.0, at.amp_time, at.amp_value);

  database_init_section_arrays();

  boundary_table& bt = db.boundary_table;
  db_fill(std::string(), bt.bc_target);
  db_fill(0, bt.bc_dof_start, bt.bc_dof_end, bt.bc_amp);
  db_fill(0.0, bt.bc_value);
  concentrated_load_table& ct = db.concentrated_load_table;
  db_fill(std::string(), ct.cload_target);
  db_fill(0, ct.cload_dof, ct.cload_amp);
  db_fill(0.0, ct.cload_value);
  distributed_load_table& dt = db.distributed_load_table;
  db_fill(std::string(), dt.dload_target, dt.dload_label);
  db_fill(0.0, dt.dload_value);
  // Filled separately because a zero vector has no direction; the third component must be 1 even
  // in a default row.
  db_fill_default_direction(dt.dload_direction);
  db_fill(0, dt.dload_amp);

  robin_table& rt = db.robin_table;
  db_fill(std::string(), rt.robin_target);
  // The zero in robin_amp means no amplitude, which gives factor 1.0 and not 0; a default row
  // exerts no force because its stiffness and damping are 0.
  db_fill(0, rt.robin_dof, rt.robin_amp);
  db_fill(0.0, rt.robin_stiffness, rt.robin_damping, rt.robin_reference);
  mpc_table& mt = db.mpc_table;
  db_fill(0, mt.mpc_start, mt.mpc_count, mt.mpc_node, mt.mpc_dof);
  db_fill(0.0, mt.mpc_rhs, mt.mpc_penalty, mt.mpc_coeff);
}

} // namespace kor
