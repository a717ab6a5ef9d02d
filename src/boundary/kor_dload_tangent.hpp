// kor_dload_tangent: the Newton-matrix terms of the distributed loads.
//
// A follower pressure p on a shell loads node a with
//   f_a = -p sum_points w N_a (t1 x t2),  t_k = sum_b (dN_b/dr_k) x_b,
// on the current mid-surface x = coord0 + u (the load of kor_boundary, over
// the same points, geometry and normal). The matrix receives minus its
// derivative by the nodal translations,
//   K(a i, b l) += p w N_a d(t1 x t2)_i / dx_bl,
//   d(t1 x t2)/dx_bl = dN_b/dr1 (e_l x t2) + dN_b/dr2 (t1 x e_l),
// so that adding it to the stiffness gives the derivative of internal minus
// external forces. It is not symmetric in general. Rotations take no part;
// gravity is a dead load and adds nothing.
//
// Scale of an item: boundary_load_scale at time, as for the load. Entries
// go in through csr_add_value: the pattern must hold the element's node
// couplings (assembly_build_csr_pattern does). No state; the first failure
// ends a pass and keeps the entries added before it.
#pragma once

#include <span>

#include "linalg/kor_sparse_csr.hpp"

namespace kor {

// Items 1..ndload in order. Failures: those of the items.
void dload_apply_tangent(csr_matrix& kmat, double time, int& ierr);

// One item: scale and target. 1000 "DLOAD tangent item index is out of
// range", "DLOAD tangent references unknown element", "DLOAD tangent
// references unknown element set", "DLOAD tangent element set contains
// unknown element"; targets are resolved whatever the label.
void dload_apply_item_tangent(csr_matrix& kmat, int item, double time, int& ierr);

// By the trimmed label: "GRAV" nothing, "P" the pressure value x scale;
// 1000 "unsupported DLOAD type for tangent" otherwise.
void dload_add_element_tangent(csr_matrix& kmat, int elem, int item, double scale, int& ierr);

// One element: deleted elements add nothing; 1000 "DLOAD P tangent is
// implemented for shell elements only"; the node-count and connectivity
// checks of the load; 2000 "shell pressure tangent has non-positive Jacobian".
void shell_pressure_tangent(csr_matrix& kmat, int elem, double pressure, int& ierr);

// The entries of one integration point (nshape, dndr as shape_evaluate's span
// form); nonzero values only. The error of csr_add_value.
void add_shell_pressure_tangent_gp(csr_matrix& kmat, int elem, double pressure, double weight,
                                   std::span<const double, 20> nshape,
                                   std::span<const double, 60> dndr,
                                   std::span<const double, 3> tangent1,
                                   std::span<const double, 3> tangent2, int& ierr);

// d(t1 x t2) by coordinate col_dir (1..3) of a node with natural derivatives
// dndr1, dndr2; zero for any other col_dir.
void pressure_dnormal_component(double dndr1, double dndr2, std::span<const double, 3> tangent1,
                                std::span<const double, 3> tangent2, int col_dir,
                                std::span<double, 3> dnormal);

} // namespace kor
