// kor_geometric_stiffness: initial-stress (geometric) matrices for linear
// buckling.
//
// Solids (C3D4, C3D8): Kg = sum_gp w detJ G^T S G on the reference
// coordinates coord0, with the stress stored at each integration point as
// S = [sig 0 0; 0 sig 0; 0 0 sig] and G the displacement-gradient operator,
// so that for nodes a, b and components i, j
//   kg(3(a-1)+i, 3(b-1)+j) += w detJ (dN_a . sig dN_b) delta_ij.
// Hence u^T Kg u = integral of sum_i grad(u_i) . sig grad(u_i): symmetric for
// every stress, linear in it, zero at zero stress. The stored stress is used
// with its sign (tension positive), so a compressive preload gives the matrix
// its destabilising sign; the caller decides how the eigenproblem uses it.
// The displacements of the preload are not read.
//
// Line members: Kg = N / L [P, -P; -P, P] with P = I - t t^T across the line
// (t the unit direction) and N the axial force, tension positive.
// Plane beam-columns: the consistent cubic-Hermite matrix N / (30 L) [...] in
// the order (v1, theta1, v2, theta2) of the Euler-Bernoulli bending matrix.
//
// No state. Reads kor::db and writes only its arguments. Failures carry this
// module's own texts, also where it reuses the DOF list, gradient mapping and
// 3 x 3 inverse of kor_element_stiffness.
#pragma once

#include <span>

#include "base/kor_array.hpp"

namespace kor {

// Equation numbers and initial-stress matrix of a C3D4 or C3D8 element
// (internal index). Clears every entry of elem_dofs and kg first and sets
// n_elem_dof = 3 x nodes. Failures: 2000 "geometric stiffness element index is
// out of range"; 4000 "solid initial-stress buckling supports C3D4/C3D8 only",
// "solid initial-stress buckling requires element stress state", "solid
// initial-stress buckling stress point count is too small", "solid
// initial-stress buckling stress index is invalid"; 2000 "geometric stiffness
// element node count does not match its type"; 9000 "geometric stiffness dof
// buffer is too small", "geometric stiffness matrix buffer is too small"; the
// errors of geom_fill_solid_dofs, geom_shape_gradients, the rule and the shape
// functions.
void geom_solid_initial_kg(int elem, array1<int>& elem_dofs, int& n_elem_dof, array2<double>& kg,
                           int& ierr);

// x y z equation numbers of each node in connectivity order; n_elem_dof is the
// capacity. 9000 "geometric stiffness requires assigned dof_id table",
// "geometric stiffness dof list overflow"; 2000 "geometric stiffness element
// references invalid node", "geometric stiffness element has inactive
// translation dof".
void geom_fill_solid_dofs(int elem, array1<int>& elem_dofs, int n_elem_dof, int& ierr);

// Derivatives by x, y, z on coord0 from the natural ones (layout of
// shape_gradients_current) and the Jacobian determinant. 2000 "geometric
// stiffness element has non-positive Jacobian", "geometric stiffness element
// Jacobian is singular".
void geom_shape_gradients(int elem, int nlocal, std::span<const double, 60> dndr,
                          std::span<double, 60> dndx, double& detj, int& ierr);

// 3 x 3 inverse and determinant, column-major; 2000 "geometric stiffness
// element Jacobian is singular" at |det| <= the smallest normal double.
void geom_inverse3(std::span<const double, 9> a, std::span<double, 9> ainv, double& det, int& ierr);

// Stress xx yy zz xy xz yz to the symmetric 3 x 3 matrix, column-major.
void stress_to_matrix(std::span<const double, 6> stress_vec, std::span<double, 9> sig);

// force = area n . sig n with n = direction / |direction|. 4000 "geometric
// stiffness area must be positive", "geometric stiffness direction is zero"
// (force untouched).
void geom_effective_axial_force(std::span<const double, 6> stress,
                                std::span<const double, 3> direction, double area, double& force,
                                int& ierr);

// projector = I - t t^T (column-major) with t the unit vector from x1 to x2,
// length = |x2 - x1|. 4000 "geometric stiffness element length is zero".
void geom_projector_transverse(std::span<const double, 3> x1, std::span<const double, 3> x2,
                               std::span<double, 9> projector, double& length, int& ierr);

// 6 x 6 geometric matrix of a two-node line, column-major, rows and columns
// x y z of x1 then of x2. The error of geom_projector_transverse.
void geom_truss3d_stiffness(std::span<const double, 3> x1, std::span<const double, 3> x2,
                            double axial_force, std::span<double, 36> kg, int& ierr);

// 4 x 4 geometric matrix of a plane beam-column, column-major, order v1,
// theta1, v2, theta2. 4000 "beam-column geometric stiffness length is invalid"
// for length <= 0 (kg untouched).
void geom_beam2d_column_stiffness(double length, double axial_force, std::span<double, 16> kg,
                                  int& ierr);

} // namespace kor
