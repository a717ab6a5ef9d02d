#include "api/kor_api_stable_dt.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/kor_api.hpp"
#include "base/kor_array.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "base/kor_text.hpp"
#include "contact/kor_contact.hpp"
#include "element/kor_element_mass.hpp"
#include "element/kor_element_stiffness.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

namespace {
constexpr double huge_length = std::numeric_limits<double>::max();
constexpr int max_elem_dof = 60;
constexpr int power_iterations = 80;

// An element's shape as the estimate sees it: type, material, section and
// the node positions relative to its first node. Elements of one shape share
// their eigenvalue, so a regular mesh costs one element matrix per shape.
struct shape_key {
  std::string type;
  int mat = 0;
  int sec = 0;
  std::vector<double> rel;
  bool operator==(const shape_key&) const = default;
};

struct shape_key_hash {
  std::size_t operator()(const shape_key& k) const {
    std::uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](std::uint64_t v) {
      h ^= v;
      h *= 1099511628211ull;
    };
    for (const char c : k.type)
      mix(static_cast<unsigned char>(c));
    mix(static_cast<std::uint64_t>(k.mat));
    mix(static_cast<std::uint64_t>(k.sec));
    for (const double x : k.rel)
      mix(std::bit_cast<std::uint64_t>(x));
    return static_cast<std::size_t>(h);
  }
};

// Work arrays of the estimate, sized once for the largest element, and the
// eigenvalues of the shapes met so far.
struct estimate_work {
  array1<int> dofs{max_elem_dof, 0};
  array2<double> ke{max_elem_dof, max_elem_dof, 0.0};
  shape_key key;
  std::unordered_map<shape_key, double, shape_key_hash> known;
};

// key = the shape of element e (its storage reused from element to element).
void shape_of(int e, shape_key& key) {
  const element_table& et = db.element_table;
  key.type = et.elem_type(e);
  key.mat = et.elem_mat(e);
  key.sec = et.elem_sec(e);
  key.rel.clear();
  const int n = et.elem_nnode(e);
  const int first = et.elem_conn(1, e);
  for (int a = 1; a <= n; ++a)
    for (int c = 1; c <= 3; ++c)
      key.rel.push_back(db.node_table.coord0(c, et.elem_conn(a, e)) -
                        db.node_table.coord0(c, first));
}

// Largest eigenvalue of M^-1/2 K M^-1/2 (n x n, column-major, scaled in
// place) by power iteration from a vector that meets every mode; the
// Rayleigh quotient rises to the top eigenvalue from below, so it is capped
// by the row-sum bound above and raised by the last change.
double largest_eigenvalue(int n, double* k, const double* inv_sqrt_mass) {
  double bound = 0.0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      k[j * n + i] *= inv_sqrt_mass[i] * inv_sqrt_mass[j];
  for (int i = 0; i < n; ++i) {
    double row = 0.0;
    for (int j = 0; j < n; ++j)
      row += std::abs(k[j * n + i]);
    bound = std::fmax(bound, row);
  }
  double x[max_elem_dof];
  double y[max_elem_dof];
  for (int i = 0; i < n; ++i)
    x[i] = ((i % 2) ? -1.0 : 1.0) * (1.0 + 0.37 * ((i * 7) % 5));
  double lambda = 0.0;
  double change = 0.0;
  for (int it = 0; it < power_iterations; ++it) {
    double xx = 0.0;
    for (int i = 0; i < n; ++i)
      xx += x[i] * x[i];
    if (!(xx > 0.0)) break;
    double xy = 0.0;
    double yy = 0.0;
    for (int i = 0; i < n; ++i) {
      double v = 0.0;
      for (int j = 0; j < n; ++j)
        v += k[j * n + i] * x[j];
      y[i] = v;
      xy += x[i] * v;
      yy += v * v;
    }
    const double next = xy / xx;
    change = std::abs(next - lambda);
    lambda = next;
    if (!(yy > 0.0)) break;
    const double scale = 1.0 / std::sqrt(yy);
    for (int i = 0; i < n; ++i)
      x[i] = y[i] * scale;
    if (it > 10 && change <= 1e-6 * lambda) break;
  }
  return std::fmin(bound, 1.02 * lambda + change);
}

// Highest free frequency squared of element e: its elastic stiffness against
// its lumped mass, translations and rotary inertia. Bounds the mesh's.
void element_highest_eigenvalue(int e, estimate_work& work, double& lambda, int& ierr) {
  lambda = 0.0;
  double m = 0.0;
  double inertia = 0.0;
  element_lumped_mass_shares(e, m, inertia, ierr);
  if (ierr != 0) return;
  int n = 0;
  element_linear_stiffness(e, work.dofs, n, work.ke, ierr);
  if (ierr != 0) return;
  const std::string type = text_trim(db.element_table.elem_type(e));
  const bool shell = element_is_shell(type);
  const int per_node = shell ? 6 : 3;
  double inv_sqrt_mass[max_elem_dof];
  for (int i = 0; i < n; ++i) {
    const bool rotation = shell && (i % per_node) >= 3;
    const double mi = rotation ? inertia : m;
    if (!(mi > 0.0)) {
      error_set(kor_err_mesh, "element has non-positive characteristic length", ierr);
      return;
    }
    inv_sqrt_mass[i] = 1.0 / std::sqrt(mi);
  }
  // Compact the leading n x n block (ke has leading dimension max_elem_dof).
  double k[max_elem_dof * max_elem_dof];
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      k[(j - 1) * n + (i - 1)] = work.ke(i, j);
  lambda = largest_eigenvalue(n, k, inv_sqrt_mass);
  // An element matrix that overflowed gives no limit of its own: the edge
  // transit time stands in, as for an element without a matrix.
  if (!std::isfinite(lambda)) {
    lambda = 0.0;
    error_set(kor_err_mesh, "stable time step found an element frequency that is not finite", ierr);
    return;
  }
  ierr = 0;
}

// Shortest corner-to-corner edge on the reference coordinates.
void element_reference_hchar(int e, double& href) {
  const std::string& type = db.element_table.elem_type(e);
  const int nedge = element_num_edges(type);
  for (int k = 1; k <= nedge; ++k) {
    int nnode = 0;
    element_node_list local{};
    int ierr = 0;
    element_edge_nodes(type, k, nnode, local, ierr);
    if (ierr != 0 || nnode < 2) continue;
    const int a = db.element_table.elem_conn(local[0], e);
    const int b = db.element_table.elem_conn(local[1], e);
    double d2 = 0.0;
    for (int c = 1; c <= 3; ++c) {
      const double d = db.node_table.coord0(c, b) - db.node_table.coord0(c, a);
      d2 += d * d;
    }
    href = std::fmin(href, std::sqrt(d2));
  }
}

// The largest k / m of the contact springs on the nodes: each node's penalty
// stiffness against the lumped mass its elements give it (point masses only
// add to that, so they can only lower k / m). 0 without contact. damped_dt
// receives the smallest over the nodes of the central difference's limit
// with the contact's approach damping c on the node's spring k, 2 / (sqrt(k
// / m + (c / 2m)^2) + c / 2m) (huge without damping). The force takes the
// velocity of the step before extrapolated by half a step, which halves the
// limit of a damper acting both ways; acting only while the surfaces close,
// every other step of the overshoot, it is this limit (a lone node measured
// so, and a pressed block within 30 %). The elements' frequency is left out:
// their own limit holds it, and the damper scarcely moves their highest mode.
void contact_highest_eigenvalue(double& lambda, double& damped_dt, int& ierr) {
  lambda = 0.0;
  damped_dt = huge_length;
  ierr = kor_success;
  if (db.ncontact_plane < 1 && db.ncontact_pair < 1) return;
  std::vector<double> k, c;
  contact_node_penalty_stiffness(k, ierr, &c);
  if (ierr != 0) return;
  std::vector<double> mass(k.size(), 0.0);
  const element_table& et = db.element_table;
  for (int e = 1; e <= db.nelem; ++e) {
    if (et.elem_status(e) != 0) continue;
    double m = 0.0;
    double inertia = 0.0;
    element_lumped_mass_shares(e, m, inertia, ierr);
    if (ierr != 0) return;
    for (int a = 1; a <= et.elem_nnode(e); ++a) {
      const int node = et.elem_conn(a, e);
      if (node >= 1 && node <= static_cast<int>(mass.size()))
        mass[static_cast<std::size_t>(node - 1)] += m;
    }
  }
  for (std::size_t n = 0; n < k.size(); ++n)
    if (k[n] > 0.0 && mass[n] > 0.0) lambda = std::fmax(lambda, k[n] / mass[n]);
  for (std::size_t n = 0; n < c.size(); ++n) {
    if (!(c[n] > 0.0) || !(mass[n] > 0.0)) continue;
    const double half_rate = c[n] / (2.0 * mass[n]);
    const double spring = k[n] > 0.0 ? k[n] / mass[n] : 0.0;
    damped_dt = std::fmin(damped_dt, 2.0 / (std::sqrt(spring + half_rate * half_rate) + half_rate));
  }
}

// 2 / omega_max of element e from the eigenvalue of its reference shape:
// an element squeezed since then has its limit lowered by the ratio of its
// shortest edges. No limit (huge) for a zero eigenvalue.
double matrix_limit(int e, double hchar, double lambda) {
  double href = huge_length;
  element_reference_hchar(e, href);
  const double shrink = href > 0.0 && hchar < href ? hchar / href : 1.0;
  return lambda > 0.0 ? shrink * 2.0 / std::sqrt(lambda) : huge_length;
}

// The elements' limit, element by element: the first element whose
// material or shape the estimate refuses ends it with its message.
void elements_limit_in_order(double& elem_dt, bool& has_active, int& ierr) {
  estimate_work work;
  for (int e = 1; e <= db.nelem; ++e) {
    if (db.element_table.elem_status(e) != 0) continue;
    has_active = true;
    // The material and the shape first, with their own messages.
    double wave_speed = 0.0;
    estimate_material_wave_speed(db.element_table.elem_mat(e), wave_speed, ierr);
    if (ierr != 0) return;
    double hchar = 0.0;
    estimate_element_hchar(e, hchar, ierr);
    if (ierr != 0) return;
    // The central-difference limit 2 / omega_max of the element. Where the
    // element matrix is not available (a plastic shell before its layer
    // state exists), half the edge transit time stands in.
    double lambda = 0.0;
    shape_of(e, work.key);
    const auto seen = work.known.find(work.key);
    if (seen != work.known.end()) {
      lambda = seen->second;
    } else {
      element_highest_eigenvalue(e, work, lambda, ierr);
      if (ierr == 0) work.known.emplace(work.key, lambda);
    }
    if (ierr != 0) {
      error_clear(ierr);
      elem_dt = std::fmin(elem_dt, 0.5 * hchar / wave_speed);
      continue;
    }
    elem_dt = std::fmin(elem_dt, matrix_limit(e, hchar, lambda));
  }
  ierr = kor_success;
}

// The same limit on all threads where every active element is a solid (whose
// matrix has no side effects) and no element's estimate fails: each shape's
// eigenvalue from its first element, as above, each element's limit into its
// own slot; their minimum is the same in any order. False, with nothing
// changed, where the pass in element order must run instead.
bool solid_elements_limit(double& elem_dt, bool& has_active) {
  const element_table& et = db.element_table;
  const int nelem = db.nelem;
  std::vector<int> shape(static_cast<std::size_t>(nelem), -1);
  std::vector<int> firsts;
  {
    std::unordered_map<shape_key, int, shape_key_hash> known;
    shape_key key;
    for (int e = 1; e <= nelem; ++e) {
      if (et.elem_status(e) != 0) continue;
      if (!element_code_is_solid(database_element_type(e))) return false;
      shape_of(e, key);
      const auto [at, added] = known.try_emplace(key, static_cast<int>(firsts.size()));
      if (added) firsts.push_back(e);
      shape[static_cast<std::size_t>(e - 1)] = at->second;
    }
  }
  if (firsts.empty()) return false;
  const int nshape = static_cast<int>(firsts.size());
  std::vector<double> lambda(firsts.size(), 0.0);
  std::vector<unsigned char> failed(firsts.size(), 0);
#pragma omp parallel if (nshape >= 8)
  {
    estimate_work work;
#pragma omp for schedule(dynamic, 4)
    for (int k = 0; k < nshape; ++k) {
      int status = 0;
      element_highest_eigenvalue(firsts[static_cast<std::size_t>(k)], work,
                                 lambda[static_cast<std::size_t>(k)], status);
      failed[static_cast<std::size_t>(k)] = status != 0;
    }
  }
  for (const unsigned char f : failed)
    if (f != 0) return false;
  std::vector<double> limit(static_cast<std::size_t>(nelem), huge_length);
  int refused = 0;
#pragma omp parallel for schedule(dynamic, 256) reduction(| : refused) \
    if (static_cast<std::size_t>(nelem) >= parallel_min_rows())
  for (int e = 1; e <= nelem; ++e) {
    const std::size_t i = static_cast<std::size_t>(e - 1);
    if (shape[i] < 0) continue;
    int status = 0;
    double wave_speed = 0.0;
    estimate_material_wave_speed(et.elem_mat(e), wave_speed, status);
    double hchar = 0.0;
    if (status == 0) estimate_element_hchar(e, hchar, status);
    if (status != 0) {
      refused = 1;
      continue;
    }
    limit[i] = matrix_limit(e, hchar, lambda[static_cast<std::size_t>(shape[i])]);
  }
  if (refused != 0) return false;
  for (const double x : limit)
    elem_dt = std::fmin(elem_dt, x);
  has_active = true;
  return true;
}

} // namespace

void kor_estimate_stable_dt(double& dtcrit, int& ierr) {
  dtcrit = 0.0;
  if (!api_require_initialized("kor_estimate_stable_dt", ierr)) return;
  api_estimate_stable_dt(dtcrit, ierr);
}

double contact_damped_stable_dt(int& ierr) {
  ierr = kor_success;
  if (db.nelem < 1) return huge_length;
  double lambda = 0.0;
  double damped_dt = huge_length;
  contact_highest_eigenvalue(lambda, damped_dt, ierr);
  if (ierr != 0 || !(damped_dt < huge_length)) return huge_length;
  return control.stable_dt_safety * damped_dt;
}

void api_estimate_stable_dt(double& dtcrit, int& ierr) {
  dtcrit = 0.0;
  if (db.nelem < 1) {
    error_set(kor_err_mesh, "stable time step requires at least one element", ierr);
    return;
  }
  // An estimate that overflows is refused with its element named.
  stable_dt_refuse_overflow(ierr);
  if (ierr != 0) return;
  double elem_dt = huge_length;
  bool has_active = false;
  if (!solid_elements_limit(elem_dt, has_active)) {
    elements_limit_in_order(elem_dt, has_active, ierr);
    if (ierr != 0) return;
  }
  // Contact springs stiffen the nodes they act on: their k / m adds to the
  // elements' highest eigenvalue (the eigenvalue of a sum is at most the sum).
  // A pair's approach damping bounds the step on its own.
  if (has_active) {
    double contact_lambda = 0.0;
    double damped_dt = huge_length;
    contact_highest_eigenvalue(contact_lambda, damped_dt, ierr);
    if (ierr != 0) return;
    if (contact_lambda > 0.0)
      elem_dt = 2.0 / std::sqrt(4.0 / (elem_dt * elem_dt) + contact_lambda);
    elem_dt = std::fmin(elem_dt, damped_dt);
  }
  dtcrit = has_active ? control.stable_dt_safety * elem_dt : 0.0;
  control.dt_stable = dtcrit;
  ierr = kor_success;
}

namespace {

// The refusals of the material constants the estimate reads, without the
// one of a wave speed that overflows; 0 when they can be read.
const char* material_constants_fault(int mat) {
  if (mat < 1 || mat > db.n_material) return "stable time step found invalid material index";
  const material_table& mt = db.material_table;
  if (!(mt.mat_density(mat) > 0.0)) return "stable time step requires positive density";
  if (!(mt.mat_e(mat) > 0.0)) return "stable time step requires positive elastic modulus";
  if (!(mt.mat_nu(mat) > -1.0 && mt.mat_nu(mat) < 0.5))
    return "stable time step found invalid Poisson ratio";
  return nullptr;
}

double dilatational_wave_speed(int mat) {
  const double rho = db.material_table.mat_density(mat);
  const double young = db.material_table.mat_e(mat);
  const double nu = db.material_table.mat_nu(mat);
  const double lambda = young * nu / ((1.0 + nu) * (1.0 - 2.0 * nu));
  const double mu = young / (2.0 * (1.0 + nu));
  return std::sqrt((lambda + 2.0 * mu) / rho);
}

} // namespace

void estimate_material_wave_speed(int mat, double& wave_speed, int& ierr) {
  wave_speed = 0.0;
  if (const char* fault = material_constants_fault(mat)) {
    error_set(kor_err_material, fault, ierr);
    return;
  }
  wave_speed = dilatational_wave_speed(mat);
  // Constants near the ends of the range of a double overflow here.
  if (!(std::isfinite(wave_speed) && wave_speed > 0.0)) {
    wave_speed = 0.0;
    error_set(kor_err_material, "stable time step found a wave speed that is not finite", ierr);
    return;
  }
  ierr = kor_success;
}

void stable_dt_refuse_overflow(int& ierr) {
  const element_table& et = db.element_table;
  ierr = kor_success;
  for (int e = 1; e <= db.nelem; ++e) {
    if (et.elem_status(e) != 0) continue;
    const int mat = et.elem_mat(e);
    // The estimate refuses these constants itself, in this order.
    if (material_constants_fault(mat) != nullptr) return;
    const double c = dilatational_wave_speed(mat);
    if (std::isfinite(c) && c > 0.0) continue;
    error_set(kor_err_material,
              "stable time step found a wave speed that is not finite in element " +
                  std::to_string(et.elem_id_ext(e)) + " (material " +
                  text_trim(db.material_table.mat_name(mat)) +
                  "): its elastic modulus over its density overflows",
              ierr);
    return;
  }
}

void estimate_element_hchar(int elem, double& hchar, int& ierr) {
  hchar = huge_length;
  const std::string& type = db.element_table.elem_type(elem);
  const int nedge = element_num_edges(type);
  if (nedge < 1) {
    error_set(kor_err_mesh, "unsupported element type for stable time step", ierr);
    return;
  }
  for (int k = 1; k <= nedge; ++k) {
    int nnode = 0;
    element_node_list local{};
    element_edge_nodes(type, k, nnode, local, ierr);
    if (ierr != 0) return;
    if (nnode < 2) {
      error_set(kor_err_mesh, "element edge has fewer than two nodes", ierr);
      return;
    }
    update_min_edge(elem, local[0], local[1], hchar);
  }
  if (hchar > 0.0 && hchar <= 0.5 * huge_length) {
    ierr = kor_success;
    return;
  }
  error_set(kor_err_mesh, "element has non-positive characteristic length", ierr);
}

void update_min_edge(int elem, int local_a, int local_b, double& hchar) {
  double pa[3];
  double pb[3];
  current_node_position(db.element_table.elem_conn(local_a, elem), pa);
  current_node_position(db.element_table.elem_conn(local_b, elem), pb);
  const double dx = pb[0] - pa[0];
  const double dy = pb[1] - pa[1];
  const double dz = pb[2] - pa[2];
  const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (d <= hchar) hchar = d;
}

void current_node_position(int node, double xyz[3]) {
  const bool moved = db.global_vectors.u.has_storage() && db.dof_table.dof_id.has_storage();
  for (int c = 1; c <= 3; ++c) {
    xyz[c - 1] = db.node_table.coord0(c, node);
    if (!moved) continue;
    const int eq = db.dof_table.dof_id(c, node);
    if (eq >= 1 && eq <= db.ndof) xyz[c - 1] += db.global_vectors.u(eq);
  }
}

} // namespace kor
