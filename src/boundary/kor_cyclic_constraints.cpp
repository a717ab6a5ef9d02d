/*
 * Turns the cyclic symmetry pairs in control into penalty constraint equations, one for each pair
 * and component, tying a slave node to the rotated motion of its master. The build checks the
 * settings, forms the rotation block, counts the terms, sizes the table and then fills it in the
 * same order. Terms lie in one flat list, and each equation records where its run starts and how
 * long it is.
 */
#include "boundary/kor_cyclic_constraints.hpp"

#include <cmath>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "boundary/kor_cyclic_symmetry.hpp"
#include "mesh/kor_database_loads.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// Rotation entries at or below this are rounding of exact zeros (cos(pi/2)).
constexpr double cyclic_drop_tolerance = 1.0e-12;

// Counting and filling must share this test, or the allocated number of terms would differ from
// the number written.
bool kept(double b) { return std::fabs(b) > cyclic_drop_tolerance; }

} // namespace

void cyclic_constraints_block(array2<double>& block, int& ierr) {
  const auto& c = control;
  cyclic_validate_wave(c.cyclic_num_sectors, c.cyclic_wave_number, ierr);
  if (ierr != 0) return;
  if (c.cyclic_wave_number != 0) {
    error_set(kor_err_input, "main-solver cyclic symmetry currently supports WAVE=0 only", ierr);
    return;
  }
  if (c.cyclic_dof_count != cyclic_dof_translation && c.cyclic_dof_count != cyclic_dof_shell) {
    error_set(kor_err_input, "cyclic symmetry DOF must be 3 or 6", ierr);
    return;
  }
  // Written as a negated comparison so that a NaN penalty is refused too.
  if (!(c.cyclic_penalty > 0.0)) {
    error_set(kor_err_input, "cyclic symmetry penalty must be positive", ierr);
    return;
  }
  double angle = 0.0;
  cyclic_sector_angle(c.cyclic_num_sectors, angle, ierr);
  if (ierr != 0) return;
  array2<double> rot;
  cyclic_rotation_z(angle, rot);
  // The block is 6 by 6 even for three components; the loops here read just its leading
  // cyclic_dof_count rows and columns.
  block.allocate(6, 6, 0.0);
  fill_block(c.cyclic_dof_count, rot, 1.0, block);
  ierr = 0;
}

// Each row has one slave term plus its kept master entries. With three components and a quarter
// turn about z, each row keeps one entry, giving 6 terms per pair, or 60 for ten pairs.
void cyclic_count_terms(const array2<double>& block, int& term_count) {
  const int ndof = control.cyclic_dof_count;
  int per_pair = 0;
  for (int r = 1; r <= ndof; ++r) {
    per_pair += 1;
    for (int c = 1; c <= ndof; ++c)
      if (kept(block(r, c))) ++per_pair;
  }
  term_count = control.cyclic_pair_count * per_pair;
}

// The counter moves before the bounds check, so it starts at 0 and names the last term written
// after a success. The node is stored as the external id, not as a row.
void append_term(int node_id, int dof_num, double coeff, int& term, int& ierr) {
  ++term;
  auto& mt = db.mpc_table;
  if (term > db.nmpc_term || !mt.mpc_node.in_range(term)) {
    error_set(kor_err_internal, "cyclic MPC term count overflow", ierr);
    return;
  }
  mt.mpc_node(term) = node_id;
  mt.mpc_dof(term) = dof_num;
  mt.mpc_coeff(term) = coeff;
  ierr = 0;
}

// Writes slave(row) - sum of block(row, col) x master(col) = 0, so a block entry of -1 becomes a
// coefficient of +1.
void add_cyclic_equation_terms(int pair, int row, const array2<double>& block, int& term,
                               int& ierr) {
  const auto& c = control;
  append_term(c.cyclic_slave_node(pair), row, 1.0, term, ierr);
  if (ierr != 0) return;
  for (int col = 1; col <= c.cyclic_dof_count; ++col) {
    if (!kept(block(row, col))) continue;
    append_term(c.cyclic_master_node(pair), col, -block(row, col), term, ierr);
    if (ierr != 0) return;
  }
}

void validate_pair_nodes(int pair, int& ierr) {
  if (database_find_node(control.cyclic_master_node(pair)) == 0) {
    error_set(kor_err_input, "cyclic symmetry references unknown master node", ierr);
    return;
  }
  if (database_find_node(control.cyclic_slave_node(pair)) == 0) {
    error_set(kor_err_input, "cyclic symmetry references unknown slave node", ierr);
    return;
  }
  ierr = 0;
}

void cyclic_constraints_build_mpc(int& ierr) {
  const auto& c = control;
  ierr = 0;
  // Without pairs the table stays untouched and the other cyclic settings aren't checked.
  if (c.cyclic_pair_count <= 0) return;
  array2<double> block;
  cyclic_constraints_block(block, ierr);
  if (ierr != 0) return;
  if (c.cyclic_pair_count > cyclic_max_pair ||
      !c.cyclic_master_node.in_range(c.cyclic_pair_count) ||
      !c.cyclic_slave_node.in_range(c.cyclic_pair_count)) {
    error_set(kor_err_input, "cyclic symmetry pair count exceeds the pair table", ierr);
    return;
  }
  const int neq = c.cyclic_pair_count * c.cyclic_dof_count;
  int nterm = 0;
  cyclic_count_terms(block, nterm);
  database_allocate_mpc(neq, nterm, ierr);
  if (ierr != 0) return;

  auto& mt = db.mpc_table;
  int eqn = 0;
  int term = 0;
  for (int p = 1; p <= c.cyclic_pair_count; ++p) {
    validate_pair_nodes(p, ierr);
    if (ierr != 0) return;
    for (int r = 1; r <= c.cyclic_dof_count; ++r) {
      ++eqn;
      // The start is taken before the terms are added and the count after: with 8 terms already
      // stored, the run starts at 9, and three more terms give 11 - 9 + 1 = 3.
      mt.mpc_start(eqn) = term + 1;
      mt.mpc_rhs(eqn) = 0.0;
      mt.mpc_penalty(eqn) = c.cyclic_penalty;
      add_cyclic_equation_terms(p, r, block, term, ierr);
      if (ierr != 0) return;
      mt.mpc_count(eqn) = term - mt.mpc_start(eqn) + 1;
    }
  }
  ierr = 0;
}

} // namespace kor
