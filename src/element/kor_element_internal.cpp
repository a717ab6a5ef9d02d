#include "element/kor_element_internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <omp.h>
#include <span>
#include <string_view>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "base/kor_system.hpp"
#include "element/kor_element_force_gather.hpp"
#include "element/kor_element_internal_helpers.hpp"
#include "element/kor_element_internal_shell.hpp"
#include "element/kor_element_state.hpp"
#include "element/kor_point_work.hpp"
#include "element/kor_quadrature.hpp"
#include "element/kor_shape_functions.hpp"
#include "element/kor_shell_finite_element.hpp"
#include "element/kor_shell_rotation.hpp"
#include "material/kor_material_j2.hpp"
#include "mesh/kor_database_lifecycle.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

namespace {

// Spin slots of a solid point (first of three): 14 in general, 17 for the
// stress-dependent elastic model, which keeps its total strain in 11-16.
constexpr int spin_slot_general = 14;
constexpr int spin_slot_sde = 17;

// Most points of a solid rule the kernels accept (C3D20 has 27).
constexpr int solid_max_points = 32;

// The type name left-adjusted, without trailing blanks and cut to 16
// characters; a view, so the element loop allocates nothing.
std::string_view trimmed_type(std::string_view s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  s.remove_prefix(first);
  if (s.size() > element_type_length) s = s.substr(0, element_type_length);
  const std::size_t last = s.find_last_not_of(' ');
  return s.substr(0, last + 1);
}

int element_gp_start(int elem) {
  const array1<int>& start = db.integration_point_state.elem_gp_start;
  return start.in_range(elem) ? start(elem) : 0;
}

// The nodes of an element must be nodes of the model, and its point columns
// must lie inside the state arrays: checked once per element, before anything
// is read through them.
void check_element_storage(int elem, int nlocal, int gp_start, int npoint, int& ierr) {
  const array2<int>& conn = db.element_table.elem_conn;
  for (int a = 1; a <= nlocal; ++a) {
    const int node = conn(a, elem);
    if (node < 1 || node > db.nnode || !db.dof_table.dof_id.col_in_range(node)) {
      error_set(kor_err_mesh, "element references a node outside the model", ierr);
      return;
    }
  }
  if (gp_start > 0) {
    const integration_point_state& ip = db.integration_point_state;
    const std::int64_t last = static_cast<std::int64_t>(gp_start) + npoint - 1;
    if (!ip.stress.col_in_range(last) || !ip.strain.col_in_range(last) ||
        !ip.statev.col_in_range(last)) {
      error_set(kor_err_internal, "integration point state of element is out of range", ierr);
      return;
    }
  }
  ierr = 0;
}

// u at the element's first nlocal nodes, node by node (x y z), 0 where a node
// has no equation: read once per element, not once per point.
void element_nodal_u(int elem, int nlocal, double* ue) {
  const array1<double>& u = db.global_vectors.u;
  const array2<int>& conn = db.element_table.elem_conn;
  for (int a = 1; a <= nlocal; ++a) {
    const int node = conn(a, elem);
    for (int i = 1; i <= 3; ++i)
      ue[3 * (a - 1) + i - 1] = get_dof_value(u, i, node);
  }
}

void strain_of_gathered(int nlocal, const double* dndx, const double* ue, double* eps) {
  for (int i = 0; i < 6; ++i)
    eps[i] = 0.0;
  for (int a = 0; a < nlocal; ++a) {
    const double u1 = ue[3 * a], u2 = ue[3 * a + 1], u3 = ue[3 * a + 2];
    const double* g = &dndx[3 * a];
    const double gx = g[0], gy = g[1], gz = g[2];
    eps[0] += u1 * gx;
    eps[1] += u2 * gy;
    eps[2] += u3 * gz;
    eps[3] += u1 * gy + u2 * gx;
    eps[4] += u1 * gz + u3 * gx;
    eps[5] += u2 * gz + u3 * gy;
  }
}

void spin_of_gathered(int nlocal, const double* dndx, const double* ue, double* spin_current) {
  mat33 gradu;
  gradu.zero();
  for (int a = 0; a < nlocal; ++a) {
    const double* g = &dndx[3 * a];
    for (int i = 1; i <= 3; ++i) {
      const double ui = ue[3 * a + i - 1];
      for (int j = 1; j <= 3; ++j)
        gradu(i, j) += ui * g[j - 1];
    }
  }
  spin_current[0] = 0.5 * (gradu(1, 2) - gradu(2, 1));
  spin_current[1] = 0.5 * (gradu(1, 3) - gradu(3, 1));
  spin_current[2] = 0.5 * (gradu(2, 3) - gradu(3, 2));
}

// What the points of one solid element dispatch on, resolved once for the
// element: the material's model codes and the state slot of its spin.
struct solid_point_codes {
  material_point_codes material;
  int spin_slot = spin_slot_general;
};

solid_point_codes element_point_codes(int elem) {
  solid_point_codes codes;
  codes.material = material_codes_of(db.element_table.elem_mat(elem));
  codes.spin_slot = codes.material.model == mat_model_sde ? spin_slot_sde : spin_slot_general;
  return codes;
}

// One point from its total strain and spin: increments against the stored
// values, material update, storage. sig receives the new stress; failed is
// set when the stored state carries the failed flag (only for stored points).
// A stored point that flowed books its path work's difference from the
// trapezoid, of weight w (w x detJ), where that is asked for.
void solid_point_material(int elem, int gp, const double* eps, const double* spin_current,
                          const solid_point_codes& codes, double dt, double w, double* sig,
                          bool& failed, int& ierr) {
  const int spin_slot = codes.spin_slot;
  integration_point_state& ip = db.integration_point_state;
  double deps[6], stress_old[6], state_none[material_nstate], state_new[material_nstate];
  double spin_inc[3];
  failed = false;

  // The stored state is read in place: the update copies its inputs first.
  const double* state_old = state_none;
  if (gp > 0) {
    const double* strain_gp = ip.strain.col(gp);
    const double* stress_gp = ip.stress.col(gp);
    for (int i = 0; i < 6; ++i) {
      deps[i] = eps[i] - strain_gp[i];
      stress_old[i] = stress_gp[i];
    }
    state_old = ip.statev.col(gp);
  } else {
    for (int i = 0; i < 6; ++i) {
      deps[i] = eps[i];
      stress_old[i] = 0.0;
    }
    for (double& x : state_none)
      x = 0.0;
  }

  for (int i = 0; i < 3; ++i)
    spin_inc[i] = spin_current[i] - state_old[spin_slot - 1 + i];

  material_update_small_strain_codes(db.element_table.elem_mat(elem), codes.material, dt, deps,
                                     state_old, stress_old, sig, state_new, ierr, spin_inc);
  if (ierr != 0) return;
  for (int i = 0; i < 3; ++i)
    state_new[spin_slot - 1 + i] = spin_current[i];

  if (gp > 0 && state_new[0] > state_old[0] && point_work_requested()) {
    // The return started from the rotated stress: the rotation does no work.
    double stress_from[6];
    apply_jaumann_increment(stress_old, spin_inc, stress_from);
    point_work_add(elem, w * point_work_difference(db.element_table.elem_mat(elem), 1.0, dt,
                                                   state_old, state_new, stress_from, sig, deps));
  }

  if (gp > 0) {
    double* strain_gp = ip.strain.col(gp);
    double* stress_gp = ip.stress.col(gp);
    double* statev_gp = ip.statev.col(gp);
    for (int i = 0; i < 6; ++i) {
      strain_gp[i] = eps[i];
      stress_gp[i] = sig[i];
    }
    // Only the parts that changed are stored: most of a point's state stays
    // as it was from step to step, and a store, even of the same value,
    // makes the memory line written back, which a pass bound by memory
    // bandwidth (an explicit step on many threads) pays for.
    constexpr int part = 8;
    static_assert(material_nstate % part == 0);
    for (int i = 0; i < material_nstate; i += part) {
      if (std::memcmp(statev_gp + i, state_new + i, part * sizeof(double)) != 0)
        std::memcpy(statev_gp + i, state_new + i, part * sizeof(double));
    }
    failed = state_new[3] >= 0.5;
  }
  ierr = 0;
}

// The same from the gradients of the element's first nlocal nodes.
void solid_point_update(int elem, int gp, int nlocal, const double* dndx,
                        const solid_point_codes& codes, double dt, double w, double* sig,
                        bool& failed, int& ierr) {
  double ue[3 * shape_max_nodes];
  element_nodal_u(elem, nlocal, ue);
  double eps[6], spin_current[3];
  strain_of_gathered(nlocal, dndx, ue, eps);
  spin_of_gathered(nlocal, dndx, ue, spin_current);
  solid_point_material(elem, gp, eps, spin_current, codes, dt, w, sig, failed, ierr);
}

// B_a^T sig of one node, before the weight: the spec'd sum order per component.
inline void node_force(double gx, double gy, double gz, const double* sig, double* f) {
  f[0] = gx * sig[0] + gy * sig[3] + gz * sig[4];
  f[1] = gx * sig[3] + gy * sig[1] + gz * sig[5];
  f[2] = gx * sig[4] + gy * sig[5] + gz * sig[2];
}

// Deletion: status 1 and zero stress at every stored point of the element;
// strain and state (the failed flag included) stay as the update left them.
void delete_solid_element(int elem, int gp_start, int npoint) {
  db.element_table.elem_status(elem) = 1;
  if (gp_start <= 0) return;
  array2<double>& stress = db.integration_point_state.stress;
  for (int p = 0; p < npoint; ++p) {
    double* s = stress.col(gp_start + p);
    for (int i = 0; i < 6; ++i)
      s[i] = 0.0;
  }
}

// A solid with failed points is deleted: a tetrahedron of the deleting kind
// at its first, any other at half of its points.
bool solid_deleted(bool deletes_at_first, int failed_count, int npoint) {
  if (failed_count <= 0) return false;
  if (deletes_at_first) return true;
  return 2 * static_cast<std::int64_t>(failed_count) >= npoint;
}

} // namespace

namespace {

// The point rule of a brick type, taken once per pass instead of per element.
// The natural derivatives at its points are those of every brick.
struct hex8_rule {
  double xi[3 * 8];
  double weight[8];
  grad3x8 dndr[8];
  int npoint = 0;
};

void hex8_rule_of(element_type_code type, hex8_rule& rule, int& ierr) {
  quadrature_get_rule(type, 8, rule.npoint, std::span<double>(rule.xi),
                      std::span<double>(rule.weight), ierr);
  if (ierr != 0) return;
  for (int q = 0; q < rule.npoint; ++q)
    shape_hex8_derivatives(&rule.xi[3 * q], rule.dndr[q].v);
}

// What one brick leaves for the ordered gather besides its local force (kept
// apart, contiguous, for the gather by equation): whether that force is to
// be added, its failed-point count, its error.
struct hex8_result {
  int kind = 0; // brick_kind of an element computed in this pass, 3 a finite S4, else 0
  double shell_force[24]; // a finite S4's
  double shell_floor[24]; // and the round-off bound of it
  int failed_count = 0;
  bool add_force = false;
  bool kept_geometry = false; // its gradients came from a kept, matching entry
  error_record error;
};

// The point gradients and weights of one brick on coord0 are kept between
// the passes of a run that asks for them: they depend only on the reference
// geometry, which the pass checks (the type and node rows in this key, the
// coordinates against the copy the store keeps) before it uses them.
struct hex8_geometry {
  int kind = 0; // brick_kind the entry holds, 0 none
  int conn[8] = {};
};
// The gradients themselves, apart from the keys: left unset when made, so
// their pages are first touched by the threads that fill them.
struct hex8_kept_gradients {
  double wdet[8];
  grad3x8 dndx[8];
};

bool hex8_geometry_matches(const hex8_geometry& geo, int kind, const int* conn) {
  if (geo.kind != kind) return false;
  for (int a = 0; a < 8; ++a)
    if (geo.conn[a] != conn[a]) return false;
  return true;
}

// One C3D8/C3D8R element: points, material update, deletion and hourglass
// force; touches only its own points, status and geometry entry, so elements
// may run on different threads. geo and kept (both null or neither) hold the
// element's point gradients from an earlier pass, or receive them.
void c3d8_element_force(int elem, double dt, bool reduced, const hex8_rule& rule, hex8_result& out,
                        grad3x8& out_force, hex8_geometry* geo, hex8_kept_gradients* kept,
                        int& ierr) {
  out.failed_count = 0;
  out.add_force = false;
  const element_table& et = db.element_table;
  if (et.elem_nnode(elem) != 8) {
    error_set(kor_err_mesh, "C3D8/C3D8R element must have 8 nodes", ierr);
    return;
  }
  const int npoint = rule.npoint;
  const int gp_start = element_gp_start(elem);
  check_element_storage(elem, 8, gp_start, npoint, ierr);
  if (ierr != 0) return;

  const solid_point_codes codes = element_point_codes(elem);
  const int* conn = et.elem_conn.col(elem);
  const int kind = reduced ? 2 : 1;
  const bool known = geo != nullptr && hex8_geometry_matches(*geo, kind, conn);
  out.kept_geometry = known;
  // Coordinates (when the gradients are to be made) and displacements read
  // once for all points.
  double x[8][3], ue[24];
  if (!known) {
    hex8_nodal_coords(elem, x);
    if (geo != nullptr) geo->kind = 0;
  }
  element_nodal_u(elem, 8, ue);
  grad3x8 own;
  const grad3x8* dndx = &own;
  // Summed here, not in the slot, which the compiler must take as aliased.
  grad3x8 local_force;
  local_force.zero();
  double volume = 0.0;
  int failed_count = 0;
  int gp = gp_start;
  for (int q = 1; q <= npoint; ++q) {
    double wdet = 0.0;
    if (known) {
      dndx = &kept->dndx[q - 1];
      wdet = kept->wdet[q - 1];
    } else {
      grad3x8& made = kept != nullptr ? kept->dndx[q - 1] : own;
      double detj = 0.0;
      hex8_gradients(x, rule.dndr[q - 1], made, detj, ierr);
      if (ierr != 0) return;
      wdet = detj * rule.weight[q - 1];
      // The one point takes the element's mean gradients and exact volume.
      if (reduced && !hex8_mean_gradients(x, made, wdet)) {
        error_set(kor_err_mesh, "C3D8 element has non-positive Jacobian", ierr);
        return;
      }
      if (kept != nullptr) kept->wdet[q - 1] = wdet;
      dndx = &made;
    }
    double eps[6], spin_current[3], sig[6];
    strain_of_gathered(8, dndx->v, ue, eps);
    spin_of_gathered(8, dndx->v, ue, spin_current);
    bool failed = false;
    solid_point_material(elem, gp, eps, spin_current, codes, dt, wdet, sig, failed, ierr);
    if (ierr != 0) return;
    if (failed) ++failed_count;
    for (int a = 1; a <= 8; ++a)
      c3d8_accumulate_local_force(local_force, a, wdet, *dndx, sig);
    volume += wdet;
    if (gp > 0) ++gp;
  }
  if (!known && geo != nullptr) {
    for (int a = 0; a < 8; ++a)
      geo->conn[a] = conn[a];
    geo->kind = kind;
  }

  out.failed_count = failed_count;
  if (!solid_deleted(false, failed_count, npoint)) {
    // The one point's gradients are the mean ones the projection needs.
    if (reduced) add_c3d8r_hourglass_force(elem, volume, local_force, dndx);
    out_force = local_force;
    out.add_force = true;
  } else {
    delete_solid_element(elem, gp_start, npoint);
  }
  ierr = 0;
}

// Every active element other than the bricks, on the calling thread: its
// kernel adds into fint itself.
void other_element_force(int e, double dt, int& ierr) {
  const element_type_code type = database_element_type(e);
  if (element_code_is_shell(type)) {
    if (control.shell_finite_strain_requested && type != elem_type_s4) {
      error_set(kor_err_input, "finite-strain shell currently supports S4 elements only", ierr);
      return;
    }
    if (control.shell_finite_strain_requested) {
      shell4_finite_internal_force(e, dt, ierr);
      return;
    }
    if (type == elem_type_s3)
      shell3_internal_force(e, dt, ierr);
    else if (type == elem_type_s6)
      shell6_internal_force(e, dt, ierr);
    else if (type == elem_type_s8)
      shell8_internal_force(e, dt, ierr);
    else
      shell4_internal_force(e, dt, ierr); // S4 and S4R
    return;
  }
  if (type == elem_type_c3d10 || type == elem_type_c3d20) {
    solid_quadratic_internal_force(e, dt, ierr);
  } else if (type == elem_type_c3d4) {
    c3d4_internal_force(e, dt, ierr);
  } else {
    ierr = 0;
  }
}

// Bricks of a pass are computed this many at a time on all threads, then
// added in element order: the slots of one group stay small whatever the mesh.
constexpr int hex8_group = 4096;

// The slots of the brick groups, kept from pass to pass: an explicit run
// makes one pass per step. The bricks' point gradients, kept only for the
// passes that ask (an explicit run), with the coordinates they are of, and
// each group's gather.
struct internal_force_state {
  std::vector<hex8_result> slots;
  std::vector<grad3x8> forces; // the slots' local forces
  std::vector<hex8_geometry> geometry;
  std::unique_ptr<hex8_kept_gradients[]> gradients;
  std::vector<double> geometry_coord0;
  int geometry_generation = 0;
  std::vector<element_force_gather> gathers;
  std::vector<int> group_whole, group_failed; // per group of a pass
  // The round-off bound of fint by equation, from the elements that form
  // their forces from positions; empty when the pass had none.
  array1<double> floor;
};

internal_force_state& internal_force_store() {
  static internal_force_state state;
  return state;
}

// A finite S4's force bound into the floor, on the equations its force went
// to (checked by the force's scatter).
void add_force_floor(int e, const double* local_floor) {
  array1<double>& floor = internal_force_store().floor;
  if (!floor.has_storage()) return;
  const array2<int>& dof_id = db.dof_table.dof_id;
  const std::size_t n = floor.size();
  for (int a = 1; a <= 4; ++a)
    for (int j = 1; j <= 6; ++j) {
      const int d = dof_id(j, db.element_table.elem_conn(a, e));
      if (d >= 1 && static_cast<std::size_t>(d) <= n) floor(d) += local_floor[6 * (a - 1) + j - 1];
    }
}

} // namespace

// ---- Driver ---------------------------------------------------------------

void element_internal_force_reset() {
  internal_force_state& store = internal_force_store();
  store.slots = {};
  store.forces = {};
  store.geometry = {};
  store.gradients.reset();
  store.geometry_coord0 = {};
  store.gathers = {};
  store.floor.release();
  point_work_reset();
}

const array1<double>& element_force_floor() {
  return internal_force_store().floor;
}

bool should_delete_solid(std::string_view etype, int failed_count, int npoint) {
  const std::string_view type = trimmed_type(etype);
  return solid_deleted(type == "C3D4" || type == "C3D10", failed_count, npoint);
}

namespace {

// Whether the kept geometry entries may be checked against the coordinates:
// the store holds them for this model's size.
bool hex8_geometry_sized() {
  const internal_force_state& store = internal_force_store();
  const array2<double>& x0 = db.node_table.coord0;
  const std::size_t nx = x0.has_storage() ? x0.size() : 0;
  const auto nelem = static_cast<std::size_t>(std::max(db.nelem, 0));
  return store.geometry_coord0.size() == nx && store.geometry.size() == nelem &&
         store.gradients != nullptr;
}

// Whether block b (parallel_block values) of the coordinates is the one the
// kept entries were made on; for a store of this model's size.
bool hex8_coord0_block_same(std::size_t b) {
  const internal_force_state& store = internal_force_store();
  const array2<double>& x0 = db.node_table.coord0;
  const std::size_t nx = store.geometry_coord0.size();
  const std::size_t i0 = b * parallel_block;
  if (i0 >= nx) return true;
  const std::size_t len = std::min(nx - i0, parallel_block);
  return std::memcmp(store.geometry_coord0.data() + i0, x0.data() + i0, len * sizeof(double)) == 0;
}

// The geometry entries for this pass, one per element, or false when they
// cannot be had (no memory: the pass then makes the gradients as it goes).
// Entries of an element whose coordinates changed since they were made
// (same_coord false, or a store of another size) are all dropped; an entry
// of changed nodes or type fails its own check.
bool hex8_geometry_for_pass(bool same_coord, hex8_geometry*& geo, hex8_kept_gradients*& kept) {
  internal_force_state& store = internal_force_store();
  const array2<double>& x0 = db.node_table.coord0;
  const std::size_t nx = x0.has_storage() ? x0.size() : 0;
  const auto nelem = static_cast<std::size_t>(std::max(db.nelem, 0));
  if (!same_coord || !hex8_geometry_sized()) {
    ++store.geometry_generation;
    store.gradients.reset();
    if (!array_obtain([&] {
          store.geometry.assign(nelem, hex8_geometry{});
          const std::size_t n = std::max<std::size_t>(nelem, 1);
          store.gradients.reset(new hex8_kept_gradients[n]);
          // Tens of megabytes for a large mesh: on large pages the first
          // pass does not take a page fault every 4 kB.
          system_advise_large_pages(store.gradients.get(), n * sizeof(hex8_kept_gradients));
          store.geometry_coord0.assign(x0.data(), x0.data() + nx);
        })) {
      store.geometry = {};
      store.gradients.reset();
      store.geometry_coord0 = {};
      return false;
    }
  }
  geo = store.geometry.data();
  kept = store.gradients.get();
  return true;
}

// The gather of a group answers while the kept geometry entries it was made
// from are the store's.
bool hex8_gather_holds(const element_force_gather& gather) {
  return element_force_gather_holds(gather, internal_force_store().geometry_generation);
}

// The gather of the bricks g0..g1, whose geometry entries hold their node
// rows; false when it cannot be had (no memory).
bool hex8_gather_make(element_force_gather& gather, int g0, int g1, const hex8_geometry* geometry) {
  return element_force_gather_make(gather, g0, g1, internal_force_store().geometry_generation,
                                   [geometry](int e) { return geometry[e - 1].conn; });
}

// What the element loop of one pass reads: made before the threads start
// (the rules) or settled before they use it (the geometry entries).
struct hex8_pass {
  double dt = 0.0;
  bool finite_shells = false;
  hex8_rule rules[2];
  error_record rule_error[2];
  hex8_geometry* geometry = nullptr;
  hex8_kept_gradients* kept = nullptr;
};

// 0 computed in element order, 1 C3D8, 2 C3D8R, 3 a finite S4.
int brick_kind(const hex8_pass& pass, int e) {
  const element_type_code type = database_element_type(e);
  if (pass.finite_shells && type == elem_type_s4) return 3;
  return type == elem_type_c3d8 ? 1 : type == elem_type_c3d8r ? 2 : 0;
}

// Brick or finite S4 e into its own slot; false where the group may not be
// gathered by equation for it (it is no active brick that adds with its
// kept geometry).
bool hex8_slot_force(const hex8_pass& pass, int e, hex8_result& slot, grad3x8& force) {
  slot.error.code = 0;
  slot.kind = db.element_table.elem_status(e) == 0 ? brick_kind(pass, e) : 0;
  slot.kept_geometry = false;
  if (slot.kind == 0) return false;
  if (slot.kind <= 2 && pass.rule_error[slot.kind - 1].code != 0) {
    slot.error = pass.rule_error[slot.kind - 1];
    return false;
  }
  int status = 0;
  error_capture capture(slot.error);
  if (slot.kind == 3) {
    shell4_finite_element_force(e, pass.dt, slot.shell_force, slot.add_force, status,
                                slot.shell_floor);
    return false;
  }
  c3d8_element_force(e, pass.dt, slot.kind == 2, pass.rules[slot.kind - 1], slot, force,
                     pass.geometry != nullptr ? &pass.geometry[e - 1] : nullptr,
                     pass.geometry != nullptr ? &pass.kept[e - 1] : nullptr, status);
  return status == 0 && slot.add_force && slot.kept_geometry;
}

// The group g0..g1 in element order, on the calling thread: the bricks'
// forces and counts from their slots (slots and forces: the group's first),
// every other active element by its own kernel, the first failure reported
// (false). Then the group's gather is made again where a brick's entry was
// (it may have other nodes), once all are bricks that add.
bool hex8_group_in_order(const hex8_pass& pass, int g0, int g1, const hex8_result* slots,
                         const grad3x8* forces, element_force_gather* gather, int& ierr) {
  for (int e = g0; e <= g1; ++e) {
    const hex8_result& slot = slots[e - g0];
    if (slot.kind != 0) {
      if (slot.error.code != 0) {
        error_set(slot.error.code, slot.error.message, ierr);
        return false;
      }
      if (slot.kind == 3) {
        if (slot.add_force) {
          shell4_finite_scatter_force(e, slot.shell_force, ierr);
          if (ierr == 0) add_force_floor(e, slot.shell_floor);
        }
        if (ierr != 0) return false;
        continue;
      }
      control.convergence_material_fail_count += slot.failed_count;
      if (slot.add_force) c3d8_scatter_local_force(e, forces[e - g0]);
      continue;
    }
    if (db.element_table.elem_status(e) != 0) continue;
    other_element_force(e, pass.dt, ierr);
    if (ierr != 0) return false;
  }
  if (gather != nullptr && pass.geometry != nullptr) {
    bool whole = true;
    for (int e = g0; e <= g1; ++e) {
      const hex8_result& slot = slots[e - g0];
      if (slot.kind != 0 && !slot.kept_geometry) gather->made = false;
      if (slot.kind == 0 || !slot.add_force || pass.geometry[e - 1].kind != slot.kind)
        whole = false;
    }
    if (whole && !hex8_gather_holds(*gather) &&
        !hex8_gather_make(*gather, g0, g1, pass.geometry))
      gather->made = false;
  }
  return true;
}

} // namespace

void element_compute_internal_force(int& ierr, double dt, bool keep_gradients) {
  global_vectors& gv = db.global_vectors;
  if (!gv.fint.has_storage()) {
    error_set(kor_err_internal, "internal force vector is not allocated", ierr);
    return;
  }
  if (!gv.u.has_storage() || gv.u.size() != gv.fint.size()) {
    error_set(kor_err_internal, "displacement vector does not match the internal force vector",
              ierr);
    return;
  }
  element_state_ensure(ierr);
  if (ierr != 0) return;
  shell_rotation_sync_trial(ierr);
  if (ierr != 0) return;

  point_work_begin_pass(ierr);
  if (ierr != 0) return;
  control.convergence_material_fail_count = 0;

  hex8_pass pass;
  pass.dt = dt;
  pass.finite_shells = control.shell_finite_strain_requested;
  if (pass.finite_shells) {
    shell4_finite_prepare_pass(ierr);
    if (ierr != 0) return;
  }
  // Both rules made before the threads need them; a rule that cannot be
  // had fails only the bricks of its kind.
  for (int kind = 1; kind <= 2; ++kind) {
    error_capture capture(pass.rule_error[kind - 1]);
    int status = 0;
    hex8_rule_of(kind == 1 ? elem_type_c3d8 : elem_type_c3d8r, pass.rules[kind - 1], status);
  }
  internal_force_state& store = internal_force_store();
  // The floor of this pass: the finite shells form their strains from
  // positions. Without room for it the pass has none.
  if (pass.finite_shells) {
    if (store.floor.size() != gv.fint.size() || !store.floor.has_storage()) {
      store.floor.release();
      array_obtain([&] { store.floor.allocate(gv.fint.size(), 0.0); });
    } else {
      store.floor.fill(0.0);
    }
  } else if (store.floor.has_storage()) {
    store.floor.release();
  }
  std::vector<hex8_result>& slots = store.slots;
  std::vector<grad3x8>& forces = store.forces;
  const int nelem = std::max(db.nelem, 0);
  const auto nslot = static_cast<std::size_t>(std::min(hex8_group, nelem));
  const auto ngroup = static_cast<std::size_t>((nelem + hex8_group - 1) / hex8_group);
  // Two sets of local forces where there are several groups: a group's
  // forces are gathered while the next group's elements fill the other set
  // (the gather reads nothing else of the slots).
  const std::size_t nset = ngroup > 1 ? 2 : 1;
  // Per group: 1 while it may be gathered by equation, its failed points.
  if ((slots.size() < nslot || forces.size() < nset * nslot ||
       store.group_whole.size() < ngroup || store.group_failed.size() < ngroup) &&
      !array_obtain([&] {
        slots.resize(std::max(slots.size(), nslot));
        forces.resize(std::max(forces.size(), nset * nslot));
        store.group_whole.resize(std::max(store.group_whole.size(), ngroup));
        store.group_failed.resize(std::max(store.group_failed.size(), ngroup));
      })) {
    error_set(kor_err_internal, "failed to allocate internal force workspace", ierr);
    return;
  }
  const bool threaded = nelem >= 64;
  const bool on_team = threaded && parallel_max_threads() > 1;
  int* group_whole = store.group_whole.data();
  int* group_failed = store.group_failed.data();
  // The geometry entries for the pass (same_coord: the kept coordinates are
  // the mesh's), the gathers, and per group whether its gather answers,
  // settled before the work in element order may make one again. The
  // gather gives the scatter's bits; on one thread the scatter is faster.
  auto settle = [&](bool same_coord) {
    if (keep_gradients && !hex8_geometry_for_pass(same_coord, pass.geometry, pass.kept))
      pass.geometry = nullptr;
    if (pass.geometry != nullptr && store.gathers.size() != ngroup &&
        !array_obtain([&] { store.gathers.assign(ngroup, element_force_gather{}); }))
      store.gathers = {};
    for (std::size_t g = 0; g < ngroup; ++g) {
      group_whole[g] = pass.geometry != nullptr && !store.gathers.empty() && on_team &&
                               hex8_gather_holds(store.gathers[g])
                           ? 1
                           : 0;
      group_failed[g] = 0;
    }
  };
  // Kept gradients of this model's size are taken as they are; the threads
  // check their coordinates first and settle again where one changed.
  const bool checkable = keep_gradients && hex8_geometry_sized();
  settle(checkable);
  // The pass in one parallel region: fint cleared and the kept gradients'
  // coordinates checked, then group by group the elements into their slots
  // and the slots into fint (each loop shared the same way on any team, each
  // entry written by one thread), the work in element order on the calling
  // thread alone. Waking the team once, not at every loop, and few
  // barriers matter where a pass takes a millisecond (an explicit step).
  const std::size_t ncoord = checkable ? store.geometry_coord0.size() : 0;
  const std::size_t nfint = gv.fint.size();
  const std::size_t nblock = (std::max(ncoord, nfint) + parallel_block - 1) / parallel_block;
  double* fint = gv.fint.data();
  int coord_changed = 0;
  bool stopped = false; // an element failed: ierr holds its error
#pragma omp parallel if (threaded)
  {
#pragma omp for schedule(static) reduction(| : coord_changed)
    for (std::ptrdiff_t b = 0; b < static_cast<std::ptrdiff_t>(nblock); ++b) {
      const std::size_t i0 = static_cast<std::size_t>(b) * parallel_block;
      if (i0 < nfint) std::fill_n(fint + i0, std::min(parallel_block, nfint - i0), 0.0);
      if (checkable && !hex8_coord0_block_same(static_cast<std::size_t>(b))) coord_changed = 1;
    }
    if (coord_changed != 0) {
      if (omp_get_thread_num() == 0) settle(false);
#pragma omp barrier
    }
    for (std::size_t g = 0; g < ngroup && !stopped; ++g) {
      const int g0 = 1 + static_cast<int>(g) * hex8_group;
      const int g1 = std::min(nelem, g0 + hex8_group - 1);
      hex8_result* group_slots = slots.data();
      grad3x8* group_forces = forces.data() + (g % nset) * nslot;
      // Bricks and finite S4 on all threads, each into its own slot. A group
      // of active bricks only, each with its kept geometry, is gathered by
      // equation where its gather answers.
#pragma omp for schedule(dynamic, 64)
      for (int e = g0; e <= g1; ++e) {
        hex8_result& slot = group_slots[e - g0];
        if (hex8_slot_force(pass, e, slot, group_forces[e - g0])) {
          if (slot.failed_count != 0) {
#pragma omp atomic
            group_failed[g] += slot.failed_count;
          }
          continue;
        }
        // Written once, not by every element of a group that is not gathered.
        int whole = 0;
#pragma omp atomic read
        whole = group_whole[g];
        if (whole != 0) {
#pragma omp atomic write
          group_whole[g] = 0;
        }
      }
      element_force_gather* gather = store.gathers.empty() ? nullptr : &store.gathers[g];
      if (group_whole[g] != 0) {
        if (omp_get_thread_num() == 0) control.convergence_material_fail_count += group_failed[g];
        element_force_gather_add(*gather, group_forces->v);
        continue;
      }
      if (omp_get_thread_num() == 0 &&
          !hex8_group_in_order(pass, g0, g1, group_slots, group_forces, gather, ierr))
        stopped = true;
#pragma omp barrier
    }
  }
  if (stopped) return;
  material_report_curve_ends();
  ierr = 0;
}

// ---- Solid kernels --------------------------------------------------------

void c3d4_internal_force(int elem, double dt, int& ierr) {
  grad3x4 dndx;
  double volume = 0.0;
  c3d4_shape_gradients(elem, dndx, volume, ierr);
  if (ierr != 0) return;
  const int gp = element_gp_start(elem);
  check_element_storage(elem, 4, gp, 1, ierr);
  if (ierr != 0) return;

  double sig[6];
  bool failed = false;
  solid_point_update(elem, gp, 4, dndx.v, element_point_codes(elem), dt, volume, sig, failed,
                     ierr);
  if (ierr != 0) return;
  if (failed) {
    control.convergence_material_fail_count += 1;
    delete_solid_element(elem, gp, 1);
    ierr = 0;
    return;
  }

  const array2<int>& conn = db.element_table.elem_conn;
  const array2<int>& dof_id = db.dof_table.dof_id;
  array1<double>& fint = db.global_vectors.fint;
  for (int a = 1; a <= 4; ++a) {
    const int node = conn(a, elem);
    double f[3];
    node_force(dndx(1, a), dndx(2, a), dndx(3, a), sig, f);
    for (int i = 1; i <= 3; ++i) {
      const int eq = dof_id(i, node);
      if (eq >= 1) fint(eq) += volume * f[i - 1];
    }
  }
  ierr = 0;
}

void c3d8_internal_force(int elem, double dt, int& ierr) {
  const element_type_code type = database_element_type(elem);
  hex8_rule rule;
  hex8_rule_of(type, rule, ierr);
  if (ierr != 0) return;
  hex8_result result;
  grad3x8 force;
  c3d8_element_force(elem, dt, type == elem_type_c3d8r, rule, result, force, nullptr, nullptr,
                     ierr);
  if (ierr != 0) return;
  control.convergence_material_fail_count += result.failed_count;
  if (result.add_force) c3d8_scatter_local_force(elem, force);
}

void solid_quadratic_internal_force(int elem, double dt, int& ierr) {
  const element_table& et = db.element_table;
  const element_type_code type = database_element_type(elem);
  const int nlocal = et.elem_nnode(elem);
  element_validate_node_count(type, nlocal, ierr);
  if (ierr != 0) return;
  double xi[3 * solid_max_points], weight[solid_max_points];
  int npoint = 0;
  quadrature_get_rule(type, solid_max_points, npoint, std::span<double>(xi),
                      std::span<double>(weight), ierr);
  if (ierr != 0) return;
  const int gp_start = element_gp_start(elem);
  check_element_storage(elem, nlocal, gp_start, npoint, ierr);
  if (ierr != 0) return;

  const solid_point_codes codes = element_point_codes(elem);
  double nshape[shape_max_nodes];
  grad3x20 dndr, dndx, local_force;
  local_force.zero();
  int failed_count = 0;
  int gp = gp_start;
  for (int q = 1; q <= npoint; ++q) {
    shape_evaluate(type, &xi[3 * (q - 1)], std::span<double>(nshape), std::span<double>(dndr.v),
                   ierr);
    if (ierr != 0) return;
    double detj = 0.0;
    solid_shape_gradients(elem, nlocal, dndr, dndx, detj, ierr);
    if (ierr != 0) return;
    const double wdet = detj * weight[q - 1];
    double sig[6];
    bool failed = false;
    solid_point_update(elem, gp, nlocal, dndx.v, codes, dt, wdet, sig, failed, ierr);
    if (ierr != 0) return;
    if (failed) ++failed_count;
    for (int a = 1; a <= nlocal; ++a) {
      double f[3];
      node_force(dndx(1, a), dndx(2, a), dndx(3, a), sig, f);
      for (int i = 1; i <= 3; ++i)
        local_force(i, a) += wdet * f[i - 1];
    }
    if (gp > 0) ++gp;
  }

  control.convergence_material_fail_count += failed_count;
  if (!solid_deleted(type == elem_type_c3d10, failed_count, npoint)) {
    const array2<int>& dof_id = db.dof_table.dof_id;
    array1<double>& fint = db.global_vectors.fint;
    for (int a = 1; a <= nlocal; ++a) {
      const int node = et.elem_conn(a, elem);
      for (int i = 1; i <= 3; ++i) {
        const int eq = dof_id(i, node);
        if (eq >= 1) fint(eq) += local_force(i, a);
      }
    }
  } else {
    delete_solid_element(elem, gp_start, npoint);
  }
  ierr = 0;
}

// ---- Hourglass ------------------------------------------------------------

void fill_hex8_hourglass_modes(hourglass8x4& hg) {
  static constexpr double r[8] = {-1, 1, 1, -1, -1, 1, 1, -1};
  static constexpr double s[8] = {-1, -1, 1, 1, -1, -1, 1, 1};
  static constexpr double t[8] = {-1, -1, -1, -1, 1, 1, 1, 1};
  for (int a = 1; a <= 8; ++a) {
    const int k = a - 1;
    hg(a, 1) = s[k] * t[k];
    hg(a, 2) = r[k] * t[k];
    hg(a, 3) = r[k] * s[k];
    hg(a, 4) = r[k] * s[k] * t[k];
  }
}

bool hex8_hourglass_build(const double (&x)[8][3], double young, double shear, double factor,
                          hex8_hourglass& hg, const grad3x8* mean) {
  static constexpr double r[8] = {-1, 1, 1, -1, -1, 1, 1, -1};
  static constexpr double s[8] = {-1, -1, 1, 1, -1, -1, 1, 1};
  static constexpr double t[8] = {-1, -1, -1, -1, 1, 1, 1, 1};
  // Centre Jacobian jac[j][k] = d x_j / d xi_k; dN_a/dxi_k = xi_k(a) / 8 there.
  double jac[3][3] = {};
  for (int a = 0; a < 8; ++a) {
    const double d[3] = {r[a] / 8.0, s[a] / 8.0, t[a] / 8.0};
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        jac[j][k] += x[a][j] * d[k];
  }
  const double det = jac[0][0] * (jac[1][1] * jac[2][2] - jac[1][2] * jac[2][1]) -
                     jac[0][1] * (jac[1][0] * jac[2][2] - jac[1][2] * jac[2][0]) +
                     jac[0][2] * (jac[1][0] * jac[2][1] - jac[1][1] * jac[2][0]);
  if (!(det > 0.0)) return false;
  // inv[k][j] = d xi_k / d x_j
  double inv[3][3];
  inv[0][0] = (jac[1][1] * jac[2][2] - jac[1][2] * jac[2][1]) / det;
  inv[0][1] = -(jac[0][1] * jac[2][2] - jac[0][2] * jac[2][1]) / det;
  inv[0][2] = (jac[0][1] * jac[1][2] - jac[0][2] * jac[1][1]) / det;
  inv[1][0] = -(jac[1][0] * jac[2][2] - jac[1][2] * jac[2][0]) / det;
  inv[1][1] = (jac[0][0] * jac[2][2] - jac[0][2] * jac[2][0]) / det;
  inv[1][2] = -(jac[0][0] * jac[1][2] - jac[0][2] * jac[1][0]) / det;
  inv[2][0] = (jac[1][0] * jac[2][1] - jac[1][1] * jac[2][0]) / det;
  inv[2][1] = -(jac[0][0] * jac[2][1] - jac[0][1] * jac[2][0]) / det;
  inv[2][2] = (jac[0][0] * jac[1][1] - jac[0][1] * jac[1][0]) / det;
  // Mean gradients b(j, a) = dN_a / dx_j, those of the one-point stress term.
  grad3x8 own;
  double mean_volume = 0.0;
  if (mean == nullptr && !hex8_mean_gradients(x, own, mean_volume)) return false;
  const grad3x8& b = mean != nullptr ? *mean : own;
  hourglass8x4 h;
  fill_hex8_hourglass_modes(h);
  for (int m = 0; m < 4; ++m) {
    double hx[3] = {};
    for (int a = 0; a < 8; ++a)
      for (int j = 0; j < 3; ++j)
        hx[j] += h(a + 1, m + 1) * x[a][j];
    for (int a = 0; a < 8; ++a)
      hg.gamma[m][a] =
          h(a + 1, m + 1) - (hx[0] * b(1, a + 1) + hx[1] * b(2, a + 1) + hx[2] * b(3, a + 1));
  }
  // Frame from the natural axes: Gram-Schmidt on the Jacobian columns.
  double e1[3] = {jac[0][0], jac[1][0], jac[2][0]};
  double e2[3] = {jac[0][1], jac[1][1], jac[2][1]};
  const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
  for (double& c : e1)
    c /= l1;
  const double p = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
  for (int j = 0; j < 3; ++j)
    e2[j] -= p * e1[j];
  const double l2 = std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
  if (!(l1 > 0.0) || !(l2 > 0.0)) return false;
  for (double& c : e2)
    c /= l2;
  double e3[3];
  cross3(e1, e2, e3);
  for (int j = 0; j < 3; ++j) {
    hg.axis[0][j] = e1[j];
    hg.axis[1][j] = e2[j];
    hg.axis[2][j] = e3[j];
  }
  // g[k][i] = d xi_k / d x'_i, the natural rates along the frame directions.
  double g[3][3];
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i)
      g[k][i] = inv[k][0] * hg.axis[i][0] + inv[k][1] * hg.axis[i][1] + inv[k][2] * hg.axis[i][2];
  // The mode's field H(xi): modes 1..3 are products of two natural
  // coordinates (all but coordinate m), mode 4 of all three. Means over the
  // element of the squared derivatives: 1/3 for a single coordinate, 1/9 for
  // a product of two. Amplitude q = gamma . u / 8, so the stiffness on
  // gamma . u is the field's energy coefficient / 64.
  const double volume = 8.0 * det;
  for (int m = 0; m < 4; ++m) {
    for (int i = 0; i < 3; ++i) {
      double c = 0.0;
      if (m == 3) {
        c = young * (g[0][i] * g[0][i] + g[1][i] * g[1][i] + g[2][i] * g[2][i]) / 9.0;
      } else if (i != m) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k)
          if (k != m) sum += g[k][i] * g[k][i];
        c = young * sum / 3.0;
      } else {
        // Along the axis the mode does not vary in: its shear strains.
        double sum = 0.0;
        for (int k = 0; k < 3; ++k)
          if (k != m)
            for (int j = 0; j < 3; ++j)
              sum += g[k][j] * g[k][j];
        c = shear * sum / 3.0;
      }
      hg.coeff[m][i] = factor * volume * c / 64.0;
    }
  }
  return true;
}

void hex8_hourglass_apply(const hex8_hourglass& hg, const double u[8][3], double f[8][3]) {
  for (int m = 0; m < 4; ++m) {
    double q[3] = {};
    for (int a = 0; a < 8; ++a)
      for (int j = 0; j < 3; ++j)
        q[j] += hg.gamma[m][a] * u[a][j];
    double w[3] = {};
    for (int i = 0; i < 3; ++i) {
      const double* e = hg.axis[i];
      const double amp = hg.coeff[m][i] * (e[0] * q[0] + e[1] * q[1] + e[2] * q[2]);
      for (int j = 0; j < 3; ++j)
        w[j] += amp * e[j];
    }
    for (int a = 0; a < 8; ++a)
      for (int j = 0; j < 3; ++j)
        f[a][j] += hg.gamma[m][a] * w[j];
  }
}

void hex8_hourglass_add_matrix(const hex8_hourglass& hg, double* k, std::size_t ld) {
  for (int m = 0; m < 4; ++m) {
    // Direction block t(i, j) = sum over the frame of coeff e e^T; the
    // products are grouped so that the matrix is exactly symmetric.
    double t[3][3] = {};
    for (int d = 0; d < 3; ++d)
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          t[i][j] += hg.coeff[m][d] * (hg.axis[d][i] * hg.axis[d][j]);
    for (int b = 0; b < 8; ++b)
      for (int j = 0; j < 3; ++j) {
        double* col = k + static_cast<std::size_t>(3 * b + j) * ld;
        for (int a = 0; a < 8; ++a)
          for (int i = 0; i < 3; ++i)
            col[3 * a + i] += (hg.gamma[m][a] * hg.gamma[m][b]) * t[i][j];
      }
  }
}

bool c3d8r_hourglass_of(int elem, hex8_hourglass& hg, const grad3x8* mean) {
  const double factor = control.solid8r_hourglass_factor;
  if (!(factor > 0.0)) return false;
  const int mat = db.element_table.elem_mat(elem);
  const material_table& mt = db.material_table;
  if (mat < 1 || mat > db.n_material || !mt.mat_e.in_range(mat) || !mt.mat_nu.in_range(mat))
    return false;
  const double young = mt.mat_e(mat);
  const double g = young / (2.0 * (1.0 + mt.mat_nu(mat)));
  if (!(g > 0.0) || !(young > 0.0)) return false;
  double x[8][3];
  for (int a = 1; a <= 8; ++a) {
    const int node = db.element_table.elem_conn(a, elem);
    for (int i = 1; i <= 3; ++i)
      x[a - 1][i - 1] = db.node_table.coord0(i, node);
  }
  return hex8_hourglass_build(x, young, g, factor, hg, mean);
}

void add_c3d8r_hourglass_force(int elem, double volume, grad3x8& local_force, const grad3x8* mean) {
  if (!(volume > 0.0)) return;
  hex8_hourglass hg;
  if (!c3d8r_hourglass_of(elem, hg, mean)) return;
  double u[8][3];
  const array1<double>& uglob = db.global_vectors.u;
  for (int a = 1; a <= 8; ++a) {
    const int node = db.element_table.elem_conn(a, elem);
    for (int i = 1; i <= 3; ++i)
      u[a - 1][i - 1] = get_dof_value(uglob, i, node);
  }
  double f[8][3] = {};
  hex8_hourglass_apply(hg, u, f);
  for (int a = 1; a <= 8; ++a)
    for (int i = 1; i <= 3; ++i)
      local_force(i, a) += f[a - 1][i - 1];
}

// ---- Kinematics -----------------------------------------------------------

void hex8_shape_gradients(int elem, double r, double s, double t, grad3x8& dndr, grad3x8& dndx,
                          double& detj, int& ierr) {
  const double natural[3] = {r, s, t};
  shape_hex8_derivatives(natural, dndr.v);
  double x[8][3];
  hex8_nodal_coords(elem, x);
  hex8_gradients(x, dndr, dndx, detj, ierr);
}

void hex8_nodal_coords(int elem, double (&x)[8][3]) {
  const array2<double>& x0 = db.node_table.coord0;
  const array2<int>& conn = db.element_table.elem_conn;
  for (int a = 1; a <= 8; ++a) {
    const double* xa = x0.col(conn(a, elem));
    for (int i = 0; i < 3; ++i)
      x[a - 1][i] = xa[i];
  }
}

void hex8_gradients(const double (&x)[8][3], const grad3x8& dndr, grad3x8& dndx, double& detj,
                    int& ierr) {
  mat33 jac, invj;
  jac.zero();
  for (int a = 1; a <= 8; ++a)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i)
        jac(i, j) += x[a - 1][i - 1] * dndr(j, a);
  inverse3(jac, invj, detj, ierr);
  if (ierr != 0) return;
  if (!(detj > 0.0)) {
    error_set(kor_err_mesh, "C3D8 element has non-positive Jacobian", ierr);
    return;
  }
  for (int a = 1; a <= 8; ++a)
    for (int j = 1; j <= 3; ++j) {
      double sum = 0.0;
      for (int k = 1; k <= 3; ++k)
        sum += dndr(k, a) * invj(k, j);
      dndx(j, a) = sum;
    }
  ierr = 0;
}

namespace {

// Natural derivatives of the brick at the eight points (+-1/sqrt 3)^3.
struct hex8_gauss8 {
  grad3x8 dndr[8];
};

const hex8_gauss8& hex8_gauss8_table() {
  static const hex8_gauss8 table = [] {
    hex8_gauss8 t;
    const double g = 1.0 / std::sqrt(3.0);
    for (int q = 0; q < 8; ++q) {
      const double xi[3] = {(q & 1) ? g : -g, (q & 2) ? g : -g, (q & 4) ? g : -g};
      shape_hex8_derivatives(xi, t.dndr[q].v);
    }
    return t;
  }();
  return table;
}

} // namespace

bool hex8_mean_gradients(const double (&x)[8][3], grad3x8& b, double& volume) {
  const hex8_gauss8& t = hex8_gauss8_table();
  b.zero();
  volume = 0.0;
  for (int q = 0; q < 8; ++q) {
    const grad3x8& d = t.dndr[q];
    double jac[3][3] = {};
    for (int a = 1; a <= 8; ++a)
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
          jac[i][k] += x[a - 1][i] * d(k + 1, a);
    // cof[i][k] = d det / d jac[i][k]: int dN/dx_i dV = sum_q cof_ik dN/dxi_k.
    double cof[3][3];
    cof[0][0] = jac[1][1] * jac[2][2] - jac[1][2] * jac[2][1];
    cof[0][1] = jac[1][2] * jac[2][0] - jac[1][0] * jac[2][2];
    cof[0][2] = jac[1][0] * jac[2][1] - jac[1][1] * jac[2][0];
    cof[1][0] = jac[0][2] * jac[2][1] - jac[0][1] * jac[2][2];
    cof[1][1] = jac[0][0] * jac[2][2] - jac[0][2] * jac[2][0];
    cof[1][2] = jac[0][1] * jac[2][0] - jac[0][0] * jac[2][1];
    cof[2][0] = jac[0][1] * jac[1][2] - jac[0][2] * jac[1][1];
    cof[2][1] = jac[0][2] * jac[1][0] - jac[0][0] * jac[1][2];
    cof[2][2] = jac[0][0] * jac[1][1] - jac[0][1] * jac[1][0];
    volume += jac[0][0] * cof[0][0] + jac[0][1] * cof[0][1] + jac[0][2] * cof[0][2];
    for (int a = 1; a <= 8; ++a)
      for (int i = 0; i < 3; ++i)
        b(i + 1, a) += cof[i][0] * d(1, a) + cof[i][1] * d(2, a) + cof[i][2] * d(3, a);
  }
  if (!(volume > 0.0)) return false;
  for (double& v : b.v)
    v /= volume;
  return true;
}

void c3d4_shape_gradients(int elem, grad3x4& dndx, double& volume, int& ierr) {
  const element_table& et = db.element_table;
  volume = 0.0;
  if (et.elem_nnode(elem) != 4) {
    error_set(kor_err_mesh, "C3D4 element must have 4 nodes", ierr);
    return;
  }
  for (int a = 1; a <= 4; ++a) {
    const int node = et.elem_conn(a, elem);
    if (node < 1 || node > db.nnode) {
      error_set(kor_err_mesh, "element references a node outside the model", ierr);
      return;
    }
  }
  const array2<double>& x0 = db.node_table.coord0;
  const int n1 = et.elem_conn(1, elem);
  mat33 jac, invj;
  for (int j = 1; j <= 3; ++j) {
    const int nj = et.elem_conn(j + 1, elem);
    for (int i = 1; i <= 3; ++i)
      jac(i, j) = x0(i, nj) - x0(i, n1);
  }
  double detj = 0.0;
  inverse3(jac, invj, detj, ierr);
  if (ierr != 0) return;
  if (!(detj > 0.0)) {
    error_set(kor_err_mesh, "C3D4 element has non-positive Jacobian", ierr);
    return;
  }
  volume = detj / 6.0;
  static constexpr double dndr[4][3] = {{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int a = 1; a <= 4; ++a)
    for (int i = 1; i <= 3; ++i) {
      double sum = 0.0;
      for (int j = 1; j <= 3; ++j)
        sum += dndr[a - 1][j - 1] * invj(j, i);
      dndx(i, a) = sum;
    }
  ierr = 0;
}

void solid_shape_gradients(int elem, int nlocal, const grad3x20& dndr, grad3x20& dndx, double& detj,
                           int& ierr) {
  dndx.zero();
  mat33 jac, invj;
  jac.zero();
  const array2<double>& x0 = db.node_table.coord0;
  const array2<int>& conn = db.element_table.elem_conn;
  for (int a = 1; a <= nlocal; ++a) {
    const int node = conn(a, elem);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i)
        jac(i, j) += x0(i, node) * dndr(j, a);
  }
  inverse3(jac, invj, detj, ierr);
  if (ierr != 0) return;
  if (!(detj > 0.0)) {
    error_set(kor_err_mesh, "solid element has non-positive Jacobian", ierr);
    return;
  }
  for (int a = 1; a <= nlocal; ++a)
    for (int j = 1; j <= 3; ++j) {
      double sum = 0.0;
      for (int l = 1; l <= 3; ++l)
        sum += dndr(l, a) * invj(l, j);
      dndx(j, a) = sum;
    }
  ierr = 0;
}

void solid_strain_from_dndx(int elem, int nlocal, const double* dndx, double* eps) {
  double ue[3 * shape_max_nodes];
  element_nodal_u(elem, nlocal, ue);
  strain_of_gathered(nlocal, dndx, ue, eps);
}

void solid_current_spin(int elem, int nlocal, const double* dndx, double* spin_current) {
  double ue[3 * shape_max_nodes];
  element_nodal_u(elem, nlocal, ue);
  spin_of_gathered(nlocal, dndx, ue, spin_current);
}

double get_dof_value(const array1<double>& vec, int component, int node) {
  const int eq = db.dof_table.dof_id(component, node);
  if (eq < 1) return 0.0;
  return vec(eq);
}

} // namespace kor
