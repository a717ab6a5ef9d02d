// kor_cyclic_constraints: the penalty constraint equations that close a
// sector model, built once per deck read from the cyclic-symmetry run
// controls (pairs of external master and slave node ids, sector count N,
// wave number, components per pair, penalty). The one writer of the MPC
// table of kor::db.
//
// Pair p, row r (r = 1..cyclic_dof_count) gives equation (p-1) dof_count + r:
//   u_slave(r) - sum_c B(r, c) u_master(c) = 0,  penalty cyclic_penalty,
// B = diag(R, R) (R alone for 3 components), R the rotation by 2 pi / N about
// z. Terms: the slave term (coefficient 1) first, then a master term -B(r, c)
// for every c with |B(r, c)| > 1e-12. Node ids are stored as read and
// resolved when the equations are used. Only WAVE=0 is built.
#pragma once

#include "base/kor_array.hpp"

namespace kor {

// Builds the whole MPC table; nothing (and no check) without pairs. Failures,
// 1000: "cyclic wave check needs positive sector count", "cyclic wave number
// is outside valid range", "main-solver cyclic symmetry currently supports
// WAVE=0 only", "cyclic symmetry DOF must be 3 or 6", "cyclic symmetry
// penalty must be positive", "cyclic symmetry pair count exceeds the pair
// table", "cyclic symmetry references unknown master node", "... slave
// node"; 9000 "cyclic MPC term count overflow"; those of
// database_allocate_mpc. A node failure leaves the table sized, with the
// equations of earlier pairs written.
void cyclic_constraints_build_mpc(int& ierr);
// Checks the settings and makes block the 6 x 6 B.
void cyclic_constraints_block(array2<double>& block, int& ierr);
// Terms the builder writes for the current pairs and component count.
void cyclic_count_terms(const array2<double>& block, int& term_count);
void add_cyclic_equation_terms(int pair, int row, const array2<double>& block, int& term,
                               int& ierr);
void append_term(int node_id, int dof_num, double coeff, int& term, int& ierr);
void validate_pair_nodes(int pair, int& ierr);

} // namespace kor
