/*
 * Defines the one store object and the routine that empties the model by zeroing its counts, so
 * that scans bounded by a count visit no rows although the arrays keep their storage.
 */
#include "mesh/kor_database_state.hpp"

namespace kor {

// Constant-initialised, so that it exists before any other static code runs.
constinit model_database db;

void db_state_reset_counts() {
  db.nnode = 0;
  db.nelem = 0;
  db.ndof = 0;
  db.ngauss_total = 0;
  db.n_nset = 0;
  db.n_elset = 0;
  db.n_surface = 0;
  db.n_surface_item = 0;
  db.n_material = 0;
  db.n_section = 0;
  db.n_section_layer = 0;
  db.n_shell_layer_gp = 0;
  db.n_plastic_item = 0;
  db.n_amp = 0;
  db.n_amp_item = 0;
  db.nbc = 0;
  db.ncload = 0;
  db.ndload = 0;
  db.nrobin = 0;
  db.nmpc = 0;
  db.nmpc_term = 0;
  db.ncontact_plane = 0;
  db.ncontact_pair = 0;
  db.n_contact_property = 0;
  // A fresh value carries the zero defaults of the struct.
  db.contact_totals = contact_totals{};
}

} // namespace kor
