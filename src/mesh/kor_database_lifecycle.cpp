#include "mesh/kor_database_lifecycle.hpp"

#include <string>

#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

void fill_identity_quaternions(array2<double>& q) {
  if (!q.has_storage()) return;
  for (std::size_t j = 1; j <= q.ncol(); ++j) {
    double* col = q.col(static_cast<std::int64_t>(j));
    col[0] = 1.0;
    for (std::size_t i = 1; i < q.nrow(); ++i)
      col[i] = 0.0;
  }
}

} // namespace

void database_initialize_storage(int& ierr) {
  // The contact history, multiplier and candidate stores are reset here first
  // once they exist; then the model arrays, then the tables of the other
  // groups (materials, steps, contact) as they are added.
  database_init_model_arrays();
  database_init_material_arrays();
  database_init_section_arrays();
  ierr = 0;
}

void database_finalize_storage(int& ierr) {
  // The contact history and multiplier stores are reset here first once they
  // exist; the material, step and contact tables are released after the
  // model arrays as they are added.
  database_free_model_arrays();
  database_free_material_arrays();
  database_free_section_arrays();
  db_state_reset_counts();
  ierr = 0;
}

void database_free_model_arrays() {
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
}

void database_init_model_arrays() {
  node_table& nt = db.node_table;
  db_fill(0.0, nt.coord0, nt.coord);
  db_fill(0, nt.node_id_ext);

  element_table& et = db.element_table;
  db_fill(0, et.elem_conn, et.elem_id_ext, et.elem_nnode, et.elem_mat, et.elem_sec, et.elem_status);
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

  fill_identity_quaternions(db.shell_rotation_state.shell_rotation_committed);
  fill_identity_quaternions(db.shell_rotation_state.shell_rotation_trial);

  database_init_set_arrays();
}

} // namespace kor
