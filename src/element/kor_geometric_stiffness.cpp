/*
 * Builds the matrices by which an existing stress or axial force changes the stiffness of solids,
 * two-node lines and plane beam-columns. For a solid, control runs from checks of the element row,
 * type and stress storage to the shared solid setup, then through a point loop that contracts
 * shape gradients with the stored stress. The line matrix takes its projector and length from one
 * helper, so both come from the same unit vector. Thin wrappers hand this module's failure texts
 * to the shared kernels. Nothing is kept between calls, and ierr must be tested before an output
 * is used.
 */
#include "element/kor_geometric_stiffness.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/kor_error.hpp"
#include "base/kor_limits.hpp"
#include "base/kor_text.hpp"
#include "element/kor_element_stiffness.hpp"
#include "mesh/kor_element_topology.hpp"
#include "element/kor_shape_functions.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// Zero test of lengths and directions: the smallest positive normal double.

constexpr solid_kernel_messages geometric_messages{
    "geometric stiffness element index is out of range",
    "geometric stiffness requires assigned dof_id table",
    "geometric stiffness element references invalid node",
    "geometric stiffness element has inactive translation dof",
    "geometric stiffness dof list overflow",
    "geometric stiffness element Jacobian is singular",
    "geometric stiffness element has non-positive Jacobian",
    "geometric stiffness element node count does not match its type",
    "geometric stiffness dof buffer is too small",
    "geometric stiffness matrix buffer is too small"};

// The element exists in every element array read here.
bool element_row_valid(int elem) {
  const element_table& et = db.element_table;
  // The range tests on the arrays make the later reads of type and connectivity valid. The
  // connectivity must have rows for the largest element, not just for the nodes of this one.
  return elem >= 1 && elem <= db.nelem && et.elem_nnode.in_range(elem) &&
         et.elem_type.in_range(elem) && et.elem_conn.col_in_range(elem) &&
         et.elem_conn.nrow() >= elem_max_nodes;
}

// n . sig n for a unit n and sig column-major.
double normal_component(const std::array<double, 9>& sig, const double (&n)[3]) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i) {
    // Entries i, 3+i and 6+i form row i of the column-major matrix, so ti is one component of the
    // traction sig n. With only xx = 100 and n = (0.6, 0.8, 0) the traction is (60, 0, 0) and the
    // result 36.
    const double ti = sig[static_cast<std::size_t>(i)] * n[0] +
                      sig[static_cast<std::size_t>(3 + i)] * n[1] +
                      sig[static_cast<std::size_t>(6 + i)] * n[2];
    s += n[i] * ti;
  }
  return s;
}

} // namespace

void geom_inverse3(std::span<const double, 9> a, std::span<double, 9> ainv, double& det,
                   int& ierr) {
  inverse3(a, ainv, det, geometric_messages.singular_jacobian, ierr);
}

void geom_fill_solid_dofs(int elem, array1<int>& elem_dofs, int n_elem_dof, int& ierr) {
  fill_solid_dofs(elem, elem_dofs, n_elem_dof, geometric_messages, ierr);
}

void geom_shape_gradients(int elem, int nlocal, std::span<const double, 60> dndr,
                          std::span<double, 60> dndx, double& detj, int& ierr) {
  shape_gradients_current(elem, nlocal, dndr, dndx, detj, geometric_messages, ierr);
}

void stress_to_matrix(std::span<const double, 6> stress_vec, std::span<double, 9> sig) {
  // The fifth component is xz and the sixth yz, so s5 goes to entries 2 and 6 and s6 to entries 5
  // and 7. Swapping them would still give a symmetric matrix, so a symmetry check would not catch
  // it. Shear stresses enter whole, without a factor of one half.
  const double s1 = stress_vec[0], s2 = stress_vec[1], s3 = stress_vec[2];
  const double s4 = stress_vec[3], s5 = stress_vec[4], s6 = stress_vec[5];
  sig[0] = s1;
  sig[1] = s4;
  sig[2] = s5;
  sig[3] = s4;
  sig[4] = s2;
  sig[5] = s6;
  sig[6] = s5;
  sig[7] = s6;
  sig[8] = s3;
}

void geom_solid_initial_kg(int elem, array1<int>& elem_dofs, int& n_elem_dof, array2<double>& kg,
                           int& ierr) {
  // Both buffers are cleared before the first check, so a refused element leaves zeros. The point
  // loop also relies on it, because it adds into kg.
  elem_dofs.fill(0);
  kg.fill(0.0);
  n_elem_dof = 0;
  if (!element_row_valid(elem)) {
    error_set(kor_err_mesh, geometric_messages.element_out_of_range, ierr);
    return;
  }
  const element_table& et = db.element_table;
  const std::string etype = text_trim(et.elem_type(elem));
  // The match is exact after trimming, so C3D8R is refused here although the shared setup knows
  // it.
  if (etype != "C3D4" && etype != "C3D8") {
    error_set(kor_err_solver, "solid initial-stress buckling supports C3D4/C3D8 only", ierr);
    return;
  }
  const integration_point_state& ips = db.integration_point_state;
  // Storage is tested before the ranges, and six stress rows are required because six consecutive
  // values of a column are read below.
  if (!ips.stress.has_storage() || !ips.elem_gp_start.has_storage() ||
      !ips.elem_ngp.has_storage() || !ips.elem_gp_start.in_range(elem) ||
      !ips.elem_ngp.in_range(elem) || ips.stress.nrow() < 6) {
    error_set(kor_err_solver, "solid initial-stress buckling requires element stress state", ierr);
    return;
  }
  solid_element_setup setup;
  // From here on a failure can leave n_elem_dof and part of elem_dofs set, while kg is still zero
  // because the setup takes it as const.
  solid_element_begin(elem, element_type_code_of(etype), elem_dofs, n_elem_dof, kg,
                      geometric_messages, setup, ierr);
  if (ierr != 0) return;
  const int nlocal = setup.nlocal;
  const int npoint = setup.npoint;
  // Extra stored points are tolerated and ignored. With fewer than the rule needs, the loop would
  // run past this element's own stress columns.
  if (ips.elem_ngp(elem) < npoint) {
    error_set(kor_err_solver, "solid initial-stress buckling stress point count is too small",
              ierr);
    return;
  }

  // The gradient kernel takes a span of exactly 60 values, so this compiles only while
  // shape_max_nodes is 20.
  std::array<double, 3 * shape_max_nodes> dndx;
  std::array<double, 9> sig;
  for (int gp = 1; gp <= npoint; ++gp) {
    double detj = 0.0;
    solid_point_gradients(elem, setup, gp, dndx, detj, geometric_messages, ierr);
    if (ierr != 0) return;
    // Start column and gp both count from 1, hence the minus one: a start of 17 gives column 17
    // for gp 1 and 24 for gp 8. The sum is formed in 64 bits so that it cannot overflow int. If
    // the column is invalid, kg already holds the earlier points.
    const std::int64_t q = static_cast<std::int64_t>(ips.elem_gp_start(elem)) + gp - 1;
    if (!ips.stress.col_in_range(q)) {
      error_set(kor_err_solver, "solid initial-stress buckling stress index is invalid", ierr);
      return;
    }
    stress_to_matrix(std::span<const double, 6>(ips.stress.col(q), 6), sig);
    const double factor = setup.gp_weight[static_cast<std::size_t>(gp - 1)] * detj;
    // s_ab = factor dN_a . sig dN_b, computed for b >= a and mirrored so that
    // the matrix is exactly symmetric; it sits on the three diagonals i = j of
    // the node block.
    for (int b = 1; b <= nlocal; ++b) {
      const double* gb = &dndx[static_cast<std::size_t>(3 * (b - 1))];
      double sg[3];
      // sig dN_b is formed once for node b and reused for every a up to b.
      for (int i = 0; i < 3; ++i)
        sg[i] = sig[static_cast<std::size_t>(i)] * gb[0] +
                sig[static_cast<std::size_t>(3 + i)] * gb[1] +
                sig[static_cast<std::size_t>(6 + i)] * gb[2];
      for (int a = 1; a <= b; ++a) {
        const double* ga = &dndx[static_cast<std::size_t>(3 * (a - 1))];
        const double s = factor * (ga[0] * sg[0] + ga[1] * sg[1] + ga[2] * sg[2]);
        for (int i = 1; i <= 3; ++i) {
          kg(3 * (a - 1) + i, 3 * (b - 1) + i) += s;
          // For a = 1, b = 2 the value goes to (1,4), (2,5), (3,6) and their mirrors (4,1), (5,2),
          // (6,3). Without the test a diagonal block would be counted twice.
          if (a != b) kg(3 * (b - 1) + i, 3 * (a - 1) + i) += s;
        }
      }
    }
  }
  ierr = 0;
}

void geom_effective_axial_force(std::span<const double, 6> stress,
                                std::span<const double, 3> direction, double area, double& force,
                                int& ierr) {
  // Written as a negated comparison so that a NaN area is refused as well.
  if (!(area > 0.0)) {
    error_set(kor_err_solver, "geometric stiffness area must be positive", ierr);
    return;
  }
  const double len = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                               direction[2] * direction[2]);
  if (!(len > smallest_normal)) {
    error_set(kor_err_solver, "geometric stiffness direction is zero", ierr);
    return;
  }
  const double n[3] = {direction[0] / len, direction[1] / len, direction[2] / len};
  std::array<double, 9> sig;
  stress_to_matrix(stress, sig);
  // The normal enters twice, so reversing the direction does not change the force. Area 2, xx =
  // 100 and direction (3, 0, 0) give n = (1, 0, 0) and force 200.
  force = area * normal_component(sig, n);
  ierr = 0;
}

void geom_projector_transverse(std::span<const double, 3> x1, std::span<const double, 3> x2,
                               std::span<double, 9> projector, double& length, int& ierr) {
  double t[3] = {x2[0] - x1[0], x2[1] - x1[1], x2[2] - x1[2]};
  // length is written even when the call then fails, whereas projector stays untouched.
  length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  if (!(length > smallest_normal)) {
    error_set(kor_err_solver, "geometric stiffness element length is zero", ierr);
    return;
  }
  for (double& c : t)
    c /= length;
  // For points (0, 0, 0) and (2, 0, 0), t is (1, 0, 0) and the projector is diag(0, 1, 1): motion
  // along the line is removed, motion across it kept.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      projector[static_cast<std::size_t>(3 * j + i)] = (i == j ? 1.0 : 0.0) - t[i] * t[j];
  ierr = 0;
}

void geom_truss3d_stiffness(std::span<const double, 3> x1, std::span<const double, 3> x2,
                            double axial_force, std::span<double, 36> kg, int& ierr) {
  std::array<double, 9> p;
  double length = 0.0;
  geom_projector_transverse(x1, x2, p, length, ierr);
  if (ierr != 0) return;
  // The helper has refused a zero length by now, so the division is defined and a failed call
  // leaves kg as it was.
  const double coeff = axial_force / length;
  for (double& x : kg)
    x = 0.0;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      // Adding 3 to j selects the second node's columns, adding 3 to the index its rows. With
      // force 10 on a line of length 2 along x, coeff is 5, so entry (2,2) is 5, (2,5) is -5 and
      // (1,1) is 0. The opposite signs make an equal translation of both nodes produce no force.
      const double v = coeff * p[static_cast<std::size_t>(3 * j + i)];
      kg[static_cast<std::size_t>(6 * j + i)] = v;
      kg[static_cast<std::size_t>(6 * (j + 3) + i)] = -v;
      kg[static_cast<std::size_t>(6 * j + i + 3)] = -v;
      kg[static_cast<std::size_t>(6 * (j + 3) + i + 3)] = v;
    }
  ierr = 0;
}

void geom_beam2d_column_stiffness(double length, double axial_force, std::span<double, 16> kg,
                                  int& ierr) {
  if (!(length > 0.0)) {
    error_set(kor_err_solver, "beam-column geometric stiffness length is invalid", ierr);
    return;
  }
  const double l = length;
  // With length 2 and force 60, c is 1 and the first row becomes 36, 6, -36, 6. Its two
  // translation terms cancel, so a rigid shift gives no force.
  const double c = axial_force / (30.0 * l);
  // Symmetric, so the row-major table reads the same column-major.
  const double table[16] = {36.0,    3.0 * l,     -36.0,    3.0 * l,  //
                            3.0 * l, 4.0 * l * l, -3.0 * l, -l * l,   //
                            -36.0,   -3.0 * l,    36.0,     -3.0 * l, //
                            3.0 * l, -l * l,      -3.0 * l, 4.0 * l * l};
  for (std::size_t k = 0; k < 16; ++k)
    kg[k] = c * table[k];
  ierr = 0;
}

} // namespace kor
