/*
 * Turns density, section data and reference coordinates into the diagonal mass vector, giving each
 * node of an element the same share, whether corner or mid-side. The full pass checks the
 * densities, zeroes the vector, lets threads compute the shares into separate slots and then adds
 * them serially through the equation map. A share rests on the volume or area from the element's
 * own quadrature rule, and for a composite section on the sums over its layers too. Failures
 * travel through ierr: a routine sets it and returns, and its caller tests it before using the
 * result.
 */
#include "element/kor_element_mass.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_text.hpp"
#include "element/kor_quadrature.hpp"
#include "element/kor_shape_functions.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_database_validation.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

namespace {

// This number sizes the stack arrays and is also the limit passed to quadrature_get_rule, so the
// two agree as long as both use it.
constexpr int solid_max_points = 32;
constexpr int shell_max_points = 16;

// The unknown code is answered directly, without asking element_type_of for an entry.
int mass_class(element_type_code type) {
  return type == elem_type_unknown ? elem_kind_unknown : element_type_of(type).kind;
}

// Every node of the element inside the node table, so coord0 can be read.
bool element_nodes_valid(int elem) {
  // The node count is bounded before the loop, because it decides how many rows of the
  // connectivity are read.
  const element_table& et = db.element_table;
  const int n = et.elem_nnode(elem);
  if (n < 1 || n > elem_max_nodes) return false;
  for (int a = 1; a <= n; ++a) {
    const int node = et.elem_conn(a, elem);
    if (node < 1 || node > db.nnode || !db.node_table.coord0.col_in_range(node)) return false;
  }
  return true;
}

// Works on three consecutive components from first_component, so 1 covers 1-3 and 4 covers 4-6.
// Elements that share a node add to the same entry without a lock, so calls must not run in
// parallel.
void add_nodal_value(int elem, int first_component, double value) {
  const element_table& et = db.element_table;
  const array2<int>& dof_id = db.dof_table.dof_id;
  array1<double>& mass = db.global_vectors.mass_diag;
  const int n = et.elem_nnode(elem);
  for (int a = 1; a <= n; ++a) {
    const int node = et.elem_conn(a, elem);
    if (!dof_id.col_in_range(node)) continue;
    for (int c = first_component; c < first_component + 3; ++c) {
      const int eq = dof_id(c, node);
      if (eq >= 1 && mass.in_range(eq)) mass(eq) += value;
    }
  }
}

// Mass and rotary inertia per unit area of a composite stack centred on the
// mid-surface, bottom layer first: sum rho_l t_l and sum rho_l int z^2 dz.
void composite_section_inertia(int sec, double& mass_per_area, double& inertia_per_area,
                               int& ierr) {
  // The outputs are meaningful only when ierr is 0: a bad layer found in the second loop leaves
  // partial sums in them.
  const section_table& st = db.section_table;
  const section_layer_table& lt = db.section_layer_table;
  // A section outside the layer tables gets start 0 and count 0, which the range test below
  // refuses. The last index is inclusive: start 5 and count 3 end at layer 7.
  const std::int64_t first = st.section_layer_start.in_range(sec) ? st.section_layer_start(sec) : 0;
  const std::int64_t count = st.section_layer_count.in_range(sec) ? st.section_layer_count(sec) : 0;
  const std::int64_t last = first + count - 1;
  if (first < 1 || count < 1 || last > db.n_section_layer ||
      !lt.section_layer_thickness.in_range(last) || !lt.section_layer_material.in_range(last)) {
    error_set(kor_err_input, "composite shell section layer range is invalid", ierr);
    return;
  }
  // The total must be known before the second loop, since the bottom of the stack lies at minus
  // half of it. Writing the test as a negated comparison also refuses a NaN thickness.
  double total = 0.0;
  for (std::int64_t l = first; l <= last; ++l) {
    if (!(lt.section_layer_thickness(l) > 0.0)) {
      error_set(kor_err_input, "composite shell layer thickness must be positive", ierr);
      return;
    }
    total += lt.section_layer_thickness(l);
  }
  mass_per_area = 0.0;
  inertia_per_area = 0.0;
  double z0 = -total / 2.0;
  for (std::int64_t l = first; l <= last; ++l) {
    const int mat = lt.section_layer_material(l);
    if (mat < 1 || mat > db.n_material || !db.material_table.mat_density.in_range(mat)) {
      error_set(kor_err_input, "composite shell layer has invalid material index", ierr);
      return;
    }
    const double rho_l = db.material_table.mat_density(mat);
    if (!(rho_l > 0.0)) {
      error_set(kor_err_material, "material density must be positive", ierr);
      return;
    }
    const double t_l = lt.section_layer_thickness(l);
    const double z1 = z0 + t_l;
    mass_per_area += rho_l * t_l;
    // The integral of z^2 over the layer is (z1^3 - z0^3) / 3. Two layers of density 2 and
    // thickness 1 run from -1 to 0 and from 0 to 1 and add 2/3 each; the sum 4/3 equals rho t^3 /
    // 12 for one layer of thickness 2.
    inertia_per_area += rho_l * (z1 * z1 * z1 - z0 * z0 * z0) / 3.0;
    z0 = z1;
  }
  ierr = 0;
}

} // namespace

void add_translational_mass(int elem, double nodal_mass) {
  add_nodal_value(elem, 1, nodal_mass);
}

void add_rotational_mass(int elem, double nodal_inertia) {
  add_nodal_value(elem, 4, nodal_inertia);
}

// The volume stays 0 unless the whole integration succeeds. The node numbers are used unchecked
// here, so element_nodes_valid must hold first, as element_lumped_mass_shares ensures.
void solid_volume_by_quadrature(int elem, double& volume, int& ierr) {
  volume = 0.0;
  const element_table& et = db.element_table;
  const array2<double>& x0 = db.node_table.coord0;
  // Point p has its three natural coordinates from 3p on, and node a its three derivatives from 3a
  // on.
  std::array<double, 3 * solid_max_points> xi{};
  std::array<double, solid_max_points> weight{};
  int npoint = 0;
  const element_type_code type = database_element_type(elem);
  quadrature_get_rule(type, solid_max_points, npoint, xi, weight, ierr);
  if (ierr != 0) return;
  std::array<double, shape_max_nodes> nshape{};
  std::array<double, 3 * shape_max_nodes> dndr{};
  const int n = et.elem_nnode(elem);
  double v = 0.0;
  for (int p = 0; p < npoint; ++p) {
    shape_evaluate(type, &xi[3 * p], nshape, dndr, ierr);
    if (ierr != 0) return;
    // J(i, j) = sum_a dN_a/dxi_i x_a(j)
    double jac[3][3] = {};
    for (int a = 0; a < n; ++a) {
      const double* xa = x0.col(et.elem_conn(a + 1, elem));
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          jac[i][j] += dndr[3 * a + i] * xa[j];
    }
    const double det = jac[0][0] * (jac[1][1] * jac[2][2] - jac[1][2] * jac[2][1]) -
                       jac[0][1] * (jac[1][0] * jac[2][2] - jac[1][2] * jac[2][0]) +
                       jac[0][2] * (jac[1][0] * jac[2][1] - jac[1][1] * jac[2][0]);
    // Tested at each point and not just on the sum, so that an element folded at one corner is
    // refused even if the other points would outweigh it. A NaN fails here as well.
    if (!(det > 0.0)) {
      error_set(kor_err_mesh, "solid element has non-positive Jacobian", ierr);
      return;
    }
    // The determinant scales natural volume to real volume: a map that doubles all three
    // directions has det = 8, so a point of weight 1 adds 8.
    v += weight[p] * det;
  }
  if (!(v > 0.0)) {
    error_set(kor_err_mesh, "solid element has non-positive volume", ierr);
    return;
  }
  volume = v;
  ierr = 0;
}

// Uses the two surface tangents directly, so the shell may lie at any angle in space and needs no
// local frame. The same condition on the node numbers holds as for the solid volume.
void shell_area_by_quadrature(int elem, double& area, int& ierr) {
  area = 0.0;
  const element_table& et = db.element_table;
  const array2<double>& x0 = db.node_table.coord0;
  std::array<double, 3 * shell_max_points> xi{};
  std::array<double, shell_max_points> weight{};
  int npoint = 0;
  const element_type_code type = database_element_type(elem);
  quadrature_get_rule(type, shell_max_points, npoint, xi, weight, ierr);
  if (ierr != 0) return;
  std::array<double, shape_max_nodes> nshape{};
  std::array<double, 3 * shape_max_nodes> dndr{};
  const int n = et.elem_nnode(elem);
  double s = 0.0;
  for (int p = 0; p < npoint; ++p) {
    shape_evaluate(type, &xi[3 * p], nshape, dndr, ierr);
    if (ierr != 0) return;
    double g1[3] = {};
    double g2[3] = {};
    for (int a = 0; a < n; ++a) {
      const double* xa = x0.col(et.elem_conn(a + 1, elem));
      for (int j = 0; j < 3; ++j) {
        // The derivatives keep a stride of three per node for shells too; the first two belong to
        // the surface directions and the third is not read.
        g1[j] += dndr[3 * a] * xa[j];
        g2[j] += dndr[3 * a + 1] * xa[j];
      }
    }
    const double c0 = g1[1] * g2[2] - g1[2] * g2[1];
    const double c1 = g1[2] * g2[0] - g1[0] * g2[2];
    const double c2 = g1[0] * g2[1] - g1[1] * g2[0];
    // The length of g1 x g2 is the area scale: tangents (2,0,0) and (0,3,0) give (0,0,6), hence 6.
    // A length has no sign, so the test below catches collapsed or parallel tangents, not the node
    // order.
    const double len = std::sqrt(c0 * c0 + c1 * c1 + c2 * c2);
    if (!(len > 0.0)) {
      error_set(kor_err_mesh, "shell element has non-positive surface Jacobian", ierr);
      return;
    }
    s += weight[p] * len;
  }
  if (!(s > 0.0)) {
    error_set(kor_err_mesh, "shell element has non-positive area", ierr);
    return;
  }
  area = s;
  ierr = 0;
}

// Both outputs are zeroed first and set only after the last check, so a failure leaves zeros. The
// checks run from table indices to node numbers, each guarding the reads that follow it.
void element_lumped_mass_shares(int e, double& nodal_mass, double& nodal_inertia, int& ierr) {
  nodal_mass = 0.0;
  nodal_inertia = 0.0;
  const element_table& et = db.element_table;
  const int mat = et.elem_mat(e);
  if (mat < 1 || mat > db.n_material || !db.material_table.mat_density.in_range(mat)) {
    error_set(kor_err_material, "element has invalid material index", ierr);
    return;
  }
  // A valid section is required of solids too, although their mass does not use it.
  const int sec = et.elem_sec(e);
  if (sec < 1 || sec > db.n_section || !db.section_table.section_thickness.in_range(sec)) {
    error_set(kor_err_input, "element has invalid section index", ierr);
    return;
  }
  // The element's own material must have a positive density even for a composite section, whose
  // mass comes from the layer densities.
  const double rho = db.material_table.mat_density(mat);
  if (!(rho > 0.0)) {
    error_set(kor_err_material, "material density must be positive", ierr);
    return;
  }
  const element_type_code type = database_element_type(e);
  const int kind = mass_class(type);
  if (kind == elem_kind_unknown) {
    error_set(kor_err_mesh, "unsupported element type for lumped mass", ierr);
    return;
  }
  const int n = et.elem_nnode(e);
  // This has to precede the division by n and the loops over the nodes.
  element_validate_node_count(type, n, ierr);
  if (ierr != 0) return;
  if (!element_nodes_valid(e)) {
    error_set(kor_err_mesh, "element references a node outside the model", ierr);
    return;
  }
  if (kind == elem_kind_solid) {
    double volume = 0.0;
    solid_volume_by_quadrature(e, volume, ierr);
    if (ierr != 0) return;
    nodal_mass = rho * volume / n;
    ierr = 0;
    return;
  }
  const double t = db.section_table.section_thickness(sec);
  if (!(t > 0.0)) {
    error_set(kor_err_input, "shell section thickness must be positive", ierr);
    return;
  }
  double area = 0.0;
  shell_area_by_quadrature(e, area, ierr);
  if (ierr != 0) return;
  // In this branch the layers' own thicknesses set the mass; the section thickness t has only been
  // checked for being positive.
  if (text_trim(db.section_table.section_type(sec)) == "SHELL_COMPOSITE") {
    double mass_per_area = 0.0;
    double inertia_per_area = 0.0;
    composite_section_inertia(sec, mass_per_area, inertia_per_area, ierr);
    if (ierr != 0) return;
    nodal_mass = mass_per_area * area / n;
    nodal_inertia = inertia_per_area * area / n;
  } else {
    nodal_mass = rho * area * t / n;
    // With rho 12, area 4, t 1 and 4 nodes, each node gets mass 12 and rotary inertia 48 / 48 = 1.
    nodal_inertia = rho * area * t * t * t / (12.0 * n);
  }
  ierr = 0;
}

void element_compute_lumped_mass(int& ierr) {
  array1<double>& mass = db.global_vectors.mass_diag;
  if (!mass.has_storage()) {
    error_set(kor_err_internal, "mass vector is not allocated", ierr);
    return;
  }
  // The model validation leaves a density not given to the analyses that
  // need one; this is where they ask, naming the material.
  validate_material_densities(ierr);
  if (ierr != 0) return;
  // Cleared only after the density check, so a missing density leaves the previous vector as it
  // was. The shares are added with +=, so without this a second call would double the mass.
  mass.fill(0.0);
  const element_table& et = db.element_table;
  const int nelem = db.nelem;
  if (nelem > 0 && (!et.elem_status.in_range(nelem) || !et.elem_type.in_range(nelem))) {
    error_set(kor_err_internal, "element arrays are shorter than the element count", ierr);
    return;
  }
  // Shares on all threads, each element into its own slot, then added in
  // element order, the first failure in element order reported.
  struct share_slot {
    double nodal_mass = 0.0;
    double nodal_inertia = 0.0;
    bool active = false;
    error_record error;
  };
  // Working in groups bounds the memory for slots whatever the model size: 9000 elements run as
  // 1-4096, 4097-8192 and 8193-9000 through the same slots.
  constexpr int group = 4096;
  std::vector<share_slot> slots(static_cast<std::size_t>(std::min(group, std::max(nelem, 0))));
  for (int g0 = 1; g0 <= nelem; g0 += group) {
    const int g1 = std::min(nelem, g0 + group - 1);
#pragma omp parallel for schedule(dynamic, 64) if (g1 - g0 >= 64)
    for (int e = g0; e <= g1; ++e) {
      share_slot& slot = slots[static_cast<std::size_t>(e - g0)];
      // Slots are reused by the next group, so an old error code must not survive.
      slot.error.code = 0;
      slot.active = et.elem_status(e) == 0;
      if (!slot.active) continue;
      int status = 0;
      // The local status is not looked at afterwards; the serial loop judges the element by the
      // record captured in its slot.
      error_capture capture(slot.error);
      element_lumped_mass_shares(e, slot.nodal_mass, slot.nodal_inertia, status);
    }
    // Adding in element order keeps the rounding of shared entries independent of the number of
    // threads and their schedule.
    for (int e = g0; e <= g1; ++e) {
      const share_slot& slot = slots[static_cast<std::size_t>(e - g0)];
      if (!slot.active) continue;
      if (slot.error.code != 0) {
        error_set(slot.error.code, slot.error.message, ierr);
        return;
      }
      add_translational_mass(e, slot.nodal_mass);
      if (mass_class(database_element_type(e)) == elem_kind_shell)
        add_rotational_mass(e, slot.nodal_inertia);
    }
  }
  ierr = 0;
}

} // namespace kor
