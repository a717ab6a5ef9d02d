/*
 * Adds to a sparse matrix the change of shell pressure loads with the nodal translations.
 * dload_apply_tangent walks the load items; each item gets one scale, its target is resolved to
 * elements, and its label decides whether an element contributes. For pressure, the surface points
 * of the element supply tangents, shape values and weights, from which
 * add_shell_pressure_tangent_gp forms the entries. Loads and connectivity come from the shared db,
 * which must be filled beforehand, and a nonzero ierr ends the walk.
 */
#include "boundary/kor_dload_tangent.hpp"

#include <array>
#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_text.hpp"
#include "base/kor_vector3.hpp"
#include "boundary/kor_boundary.hpp"
#include "mesh/kor_element_topology.hpp"
#include "mesh/kor_database_loads.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

constexpr boundary_target_messages tangent_target_messages{
    "DLOAD tangent references unknown element", "DLOAD tangent references unknown element set",
    "DLOAD tangent element set contains unknown element"};

// Equation of translation d of internal node node; 0 when it has none.
int translation_equation(int d, int node) {
  const auto& id = db.dof_table.dof_id;
  if (!id.has_storage() || !id.col_in_range(node)) return 0;
  return id(d, node);
}

} // namespace

void pressure_dnormal_component(double dndr1, double dndr2, std::span<const double, 3> tangent1,
                                std::span<const double, 3> tangent2, int col_dir,
                                std::span<double, 3> dnormal) {
  // Moving the node along e changes the first tangent by dndr1 e and the second by dndr2 e, and
  // the product rule gives the two cross products below. With tangents (1, 0, 0) and (0, 1, 0),
  // direction 1 yields (0, 0, dndr1) and direction 3 yields (-dndr1, -dndr2, 0).
  dnormal[0] = dnormal[1] = dnormal[2] = 0.0;
  if (col_dir < 1 || col_dir > 3) return;
  double e[3] = {0.0, 0.0, 0.0};
  e[col_dir - 1] = 1.0;
  double a[3], b[3];
  cross3(e, tangent2.data(), a);
  cross3(tangent1.data(), e, b);
  for (int k = 0; k < 3; ++k)
    dnormal[static_cast<std::size_t>(k)] = dndr1 * a[k] + dndr2 * b[k];
}

void add_shell_pressure_tangent_gp(csr_matrix& kmat, int elem, double pressure, double weight,
                                   std::span<const double, 20> nshape,
                                   std::span<const double, 60> dndr,
                                   std::span<const double, 3> tangent1,
                                   std::span<const double, 3> tangent2, int& ierr) {
  const auto& et = db.element_table;
  const int nn = et.elem_nnode(elem);
  // Row and column equations of the element's translations.
  std::array<int, 3 * elem_max_nodes> eqs{};
  // Equations are looked up once here because the loops below use them for both rows and columns.
  // Direction 3 of node 2 lands in slot 5. The bound on elem_max_nodes keeps the index inside eqs.
  for (int a = 1; a <= nn && a <= elem_max_nodes; ++a)
    for (int d = 1; d <= 3; ++d)
      eqs[static_cast<std::size_t>(3 * (a - 1) + d - 1)] =
          translation_equation(d, et.elem_conn(a, elem));
  std::array<double, 3> dn{};
  for (int a = 1; a <= nn && a <= elem_max_nodes; ++a) {
    const double ca = pressure * nshape[static_cast<std::size_t>(a - 1)] * weight;
    for (int i = 1; i <= 3; ++i) {
      const int r = eqs[static_cast<std::size_t>(3 * (a - 1) + i - 1)];
      // A translation without an equation has no matrix row; the same test on s below drops its
      // column.
      if (r < 1) continue;
      for (int b = 1; b <= nn && b <= elem_max_nodes; ++b) {
        // The derivatives are stored three per node, and the surface needs the first two: node 2
        // reads slots 3 and 4.
        const double d1 = dndr[static_cast<std::size_t>(3 * (b - 1))];
        const double d2 = dndr[static_cast<std::size_t>(3 * (b - 1) + 1)];
        for (int l = 1; l <= 3; ++l) {
          const int s = eqs[static_cast<std::size_t>(3 * (b - 1) + l - 1)];
          if (s < 1) continue;
          pressure_dnormal_component(d1, d2, tangent1, tangent2, l, dn);
          const double value = dn[static_cast<std::size_t>(i - 1)] * ca;
          // A cross product has no component along either factor, so entries with i equal to l
          // come out zero. Skipping zeros spares the matrix these calls.
          if (value == 0.0) continue;
          csr_add_value(kmat, r, s, value, ierr);
          if (ierr != 0) return;
        }
      }
    }
  }
  ierr = 0;
}

void shell_pressure_tangent(csr_matrix& kmat, int elem, double pressure, int& ierr) {
  const auto& et = db.element_table;
  // This test precedes the shell test, so a deleted element of another type raises no error. An
  // element outside the status array counts as present.
  if (et.elem_status.in_range(elem) && et.elem_status(elem) != 0) {
    ierr = 0;
    return;
  }
  if (!element_is_shell(et.elem_type(elem))) {
    error_set(kor_err_input, "DLOAD P tangent is implemented for shell elements only", ierr);
    return;
  }
  // The node check has to pass before the surface points are formed, since the terms are built
  // from the element's connectivity.
  check_element_nodes(elem, ierr);
  if (ierr != 0) return;
  shell_current_surface_points(
      elem, "shell pressure tangent has non-positive Jacobian",
      [&](const shell_surface_point& pt, int& e) {
        add_shell_pressure_tangent_gp(kmat, elem, pressure, pt.weight, pt.nshape, pt.dndr, pt.g1,
                                      pt.g2, e);
      },
      ierr);
}

void dload_add_element_tangent(csr_matrix& kmat, int elem, int item, double scale, int& ierr) {
  const auto& dt = db.distributed_load_table;
  const std::string label = text_trim(dt.dload_label(item));
  if (label == "GRAV") {
    ierr = 0;
    return;
  }
  if (label == "P") {
    // The tabulated value is multiplied by the item's scale: a value of 2.0 at scale 0.5 acts as a
    // pressure of 1.0.
    shell_pressure_tangent(kmat, elem, dt.dload_value(item) * scale, ierr);
    return;
  }
  error_set(kor_err_input, "unsupported DLOAD type for tangent", ierr);
}

void dload_apply_item_tangent(csr_matrix& kmat, int item, double time, int& ierr) {
  const auto& dt = db.distributed_load_table;
  // The item is tested against the count and against each column read later, since the count alone
  // does not prove that a column reaches that far.
  if (item < 1 || item > db.ndload || !dt.dload_target.in_range(item) ||
      !dt.dload_label.in_range(item) || !dt.dload_value.in_range(item) ||
      !dt.dload_amp.in_range(item)) {
    error_set(kor_err_input, "DLOAD tangent item index is out of range", ierr);
    return;
  }
  // Evaluated once, ahead of the target, so that every element of a set sees the same scale.
  const double scale = boundary_load_scale(dt.dload_amp(item), time);
  resolve_element_target(
      dt.dload_target(item), tangent_target_messages,
      [&](int elem, int& e) { dload_add_element_tangent(kmat, elem, item, scale, e); }, ierr,
      boundary_kept_dload_target(item));
}

void dload_apply_tangent(csr_matrix& kmat, double time, int& ierr) {
  // Without load items the loop does not run, the matrix stays as it was and ierr becomes 0.
  for (int item = 1; item <= db.ndload; ++item) {
    dload_apply_item_tangent(kmat, item, time, ierr);
    if (ierr != 0) return;
  }
  ierr = 0;
}

} // namespace kor
