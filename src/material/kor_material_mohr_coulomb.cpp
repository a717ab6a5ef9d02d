#include "material/kor_material_mohr_coulomb.hpp"

#include <algorithm>
#include <cmath>

#include "base/kor_error.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

constexpr double tiny = mc_tiny;

// Slot k (1-based) of a 32-slot state vector.
inline double& slot(double* state, int k) {
  return state[k - 1];
}
inline double slot(const double* state, int k) {
  return state[k - 1];
}

// Column-major 6 x 6 entry (i, j), 1-based.
inline double& d66(double* dmat, int i, int j) {
  return dmat[(j - 1) * 6 + (i - 1)];
}

// A row that exists in every material array this module reads.
bool mc_row_exists(int mat) {
  const material_table& mt = db.material_table;
  return mat >= 1 && mat <= db.n_material && mt.mat_e.in_range(mat) &&
         mt.mat_mc_reduction.in_range(mat);
}

// Nearest integer of a stored slot value; fallback where it is not a
// representable branch number (NaN, huge).
int slot_to_int(double x, int fallback) {
  if (!(std::fabs(x) < 1.0e9)) return fallback;
  return static_cast<int>(std::lround(x));
}

// Largest off-diagonal |a(p,q)|, pivot (1,2), (1,3) or (2,3); ties keep the earlier.
double max_offdiag(const mc_mat3& a, int& p, int& q) {
  p = 1;
  q = 2;
  double amax = std::fabs(a(1, 2));
  if (std::fabs(a(1, 3)) > amax) {
    p = 1;
    q = 3;
    amax = std::fabs(a(1, 3));
  }
  if (std::fabs(a(2, 3)) > amax) {
    p = 2;
    q = 3;
    amax = std::fabs(a(2, 3));
  }
  return amax;
}

// a' = R^T a R for the plane rotation (p, q) that zeroes a(p,q).
void rotate_tensor(mc_mat3& a, int p, int q, double cs, double sn) {
  const int r = 6 - p - q;
  const double app = a(p, p);
  const double aqq = a(q, q);
  const double apq = a(p, q);
  const double arp = a(r, p);
  const double arq = a(r, q);
  a(p, p) = cs * cs * app - 2.0 * cs * sn * apq + sn * sn * aqq;
  a(q, q) = sn * sn * app + 2.0 * cs * sn * apq + cs * cs * aqq;
  a(p, q) = 0.0;
  a(q, p) = 0.0;
  a(r, p) = cs * arp - sn * arq;
  a(p, r) = a(r, p);
  a(r, q) = cs * arq + sn * arp;
  a(q, r) = a(r, q);
}

void swap_pair(mc_vec3& values, mc_mat3& vectors, int i, int j) {
  std::swap(values(i), values(j));
  for (int row = 1; row <= 3; ++row)
    std::swap(vectors(row, i), vectors(row, j));
}

// Effective parameters with the derived values of one evaluation: Kp and b
// of the shear criterion.
struct mc_surface {
  double phi = 0.0;
  double c = 0.0;
  double psi = 0.0;
  double t = 0.0;
  double kp = 0.0;
  double b = 0.0;
};

// Isotropic elastic constants of the material.
struct mc_elastic {
  double lambda = 0.0;
  double g = 0.0;
  double bulk = 0.0;
};

void surface_of(int mat, mc_surface& sf, int& ierr) {
  material_mc_params(mat, sf.phi, sf.c, sf.psi, sf.t, ierr);
  if (ierr != 0) return;
  const double sphi = std::sin(sf.phi);
  sf.kp = (1.0 + sphi) / std::max(tiny, 1.0 - sphi);
  sf.b = 2.0 * sf.c * std::sqrt(sf.kp);
}

void elastic_of(int mat, mc_elastic& el, int& ierr) {
  lame_params(mat, el.lambda, el.g, ierr);
  if (ierr != 0) return;
  el.bulk = el.lambda + 2.0 * el.g / 3.0;
}

// Both, for the returns and the tangent.
void material_of(int mat, mc_surface& sf, mc_elastic& el, int& ierr) {
  surface_of(mat, sf, ierr);
  if (ierr != 0) return;
  elastic_of(mat, el, ierr);
}

void elastic_increment_of(const mc_elastic& el, const double* deps, double* dsig) {
  const double vol = deps[0] + deps[1] + deps[2];
  double out[6];
  for (int i = 0; i < 3; ++i)
    out[i] = 2.0 * el.g * deps[i] + el.lambda * vol;
  for (int i = 3; i < 6; ++i)
    out[i] = el.g * deps[i];
  std::copy(out, out + 6, dsig);
}

void yield_values_of(const mc_surface& sf, const double* stress, double& shear_f, double& tension_f,
                     int& branch) {
  mc_vec3 s;
  mc_mat3 v;
  int ierr = 0;
  material_mc_principal(stress, s, v, ierr);
  shear_f = sf.kp * s(1) - s(3) - sf.b;
  tension_f = s(1) - sf.t;
  const double tol = 1e-10 * std::max({1.0, std::fabs(sf.b), std::fabs(sf.t)});
  if (tension_f > tol && shear_f > tol)
    branch = mc_branch_mixed;
  else if (tension_f > tol)
    branch = mc_branch_tension;
  else if (shear_f > tol)
    branch = mc_branch_shear;
  else
    branch = mc_branch_elastic;
}

void project_of(const mc_surface& sf, const double* stress_in, double* stress_out) {
  mc_vec3 s;
  mc_mat3 v;
  int ierr = 0;
  material_mc_principal(stress_in, s, v, ierr);
  // Compression positive: a1 >= a2 >= a3.
  double a1 = -s(3);
  double a2 = -s(2);
  double a3 = -s(1);
  const double f = a1 - sf.kp * a3 - sf.b;
  if (f > 0.0) {
    // Closest point of the plane a1 - Kp a3 = b in principal space.
    const double dl = f / (1.0 + sf.kp * sf.kp);
    a1 -= dl;
    a3 += sf.kp * dl;
    a2 = std::min(a1, std::max(a3, a2));
  }
  mc_vec3 r;
  r(1) = -a3;
  r(2) = -a2;
  r(3) = -a1;
  principal_to_stress(r, v, stress_out);
}

// ---- Return in principal-stress space ---------------------------------------
//
// Six planes bound the elastic region of ordered principal stresses
// s1 >= s2 >= s3 (tension positive): the shear planes F1 = Kp s1 - s3 - b,
// F2 = Kp s2 - s3 - b (they meet at the edge s1 = s2 of triaxial compression)
// and F3 = Kp s1 - s2 - b (edge s2 = s3, triaxial extension), with the flows
// Kpsi of the dilation angle in place of Kp, and the cut-offs T1..T3 =
// s_i - t with associated flow. The other three shear planes of the criterion
// (F4..F6, Kp s2 - s1 - b, Kp s3 - s2 - b, Kp s3 - s1 - b) meet these only at
// the apex, where their flows join in. The return takes the feature (plane, edge or
// corner) whose stress s = trial - D sum dl_k g_k lies on its planes with
// every dl_k >= 0, inside the others and in order: the closest point in the
// energy of the flows. Planes and flows are linear, so each feature's return
// is a small linear solve and its derivative is exact.

// The planes: a . s = r, flow g, and D g with D the principal elasticity.
constexpr int mc_nplane = 9;
struct mc_planes {
  double a[mc_nplane][3];
  double r[mc_nplane];
  double dg[mc_nplane][3];
  double d[3][3];
  double tol;
};

// A feature: its independent planes (con) and the flows that may act there
// (gen); the corner s1 = s2 = t and the apex have more flows than planes.
struct mc_feature {
  int ncon;
  int con[3];
  int ngen;
  int gen[6];
  int kind; // 1 shear only, 2 cut-off only, 3 both
};

constexpr int mc_nfeature = 10;
constexpr mc_feature mc_features[mc_nfeature] = {
    {1, {0, 0, 0}, 1, {0}, 1},                // shear plane F1
    {1, {3, 0, 0}, 1, {3}, 2},                // cut-off plane s1 = t
    {2, {0, 1, 0}, 2, {0, 1}, 1},             // compression edge s1 = s2
    {2, {0, 2, 0}, 2, {0, 2}, 1},             // extension edge s2 = s3
    {2, {0, 3, 0}, 2, {0, 3}, 3},             // shear plane meets the cut-off
    {2, {3, 4, 0}, 2, {3, 4}, 2},             // cut-off edge s1 = s2 = t
    {3, {0, 3, 4}, 4, {0, 1, 3, 4}, 3},       // corner s1 = s2 = t on the shear planes
    {3, {0, 2, 3}, 3, {0, 2, 3}, 3},          // corner s1 = t, s2 = s3 on the shear planes
    {3, {3, 4, 5}, 3, {3, 4, 5}, 2},          // cut-off apex
    {3, {0, 1, 2}, 6, {0, 1, 2, 6, 7, 8}, 1}, // shear apex
};

void planes_of(const mc_surface& sf, const mc_elastic& el, double scale, mc_planes& pl) {
  const double spsi = std::sin(sf.psi);
  const double kpsi = (1.0 + spsi) / std::max(tiny, 1.0 - spsi);
  const double a[mc_nplane][3] = {{sf.kp, 0.0, -1.0}, {0.0, sf.kp, -1.0}, {sf.kp, -1.0, 0.0},
                                  {1.0, 0.0, 0.0},    {0.0, 1.0, 0.0},    {0.0, 0.0, 1.0},
                                  {-1.0, sf.kp, 0.0}, {0.0, -1.0, sf.kp}, {-1.0, 0.0, sf.kp}};
  const double g[mc_nplane][3] = {{kpsi, 0.0, -1.0}, {0.0, kpsi, -1.0}, {kpsi, -1.0, 0.0},
                                  {1.0, 0.0, 0.0},   {0.0, 1.0, 0.0},   {0.0, 0.0, 1.0},
                                  {-1.0, kpsi, 0.0}, {0.0, -1.0, kpsi}, {-1.0, 0.0, kpsi}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      pl.d[i][j] = el.lambda + (i == j ? 2.0 * el.g : 0.0);
  for (int k = 0; k < mc_nplane; ++k) {
    pl.r[k] = k >= 3 && k < 6 ? sf.t : sf.b;
    for (int i = 0; i < 3; ++i) {
      pl.a[k][i] = a[k][i];
      double x = 0.0;
      for (int j = 0; j < 3; ++j)
        x += pl.d[i][j] * g[k][j];
      pl.dg[k][i] = x;
    }
  }
  pl.tol = 1e-10 * std::max({1.0, std::fabs(sf.b), std::fabs(sf.t), scale});
}

double dot3(const double* x, const double* y) {
  return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
}

// Solves m x = rhs (n = 1..3, row-major n x n in m) by elimination with
// partial pivoting; false when m is singular to round-off.
bool solve_small(int n, double m[3][3], double* rhs) {
  double scale = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      scale = std::max(scale, std::fabs(m[i][j]));
  if (!(scale > tiny)) return false;
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int i = c + 1; i < n; ++i)
      if (std::fabs(m[i][c]) > std::fabs(m[piv][c])) piv = i;
    if (!(std::fabs(m[piv][c]) > 1e-13 * scale)) return false;
    if (piv != c) {
      for (int j = 0; j < n; ++j)
        std::swap(m[c][j], m[piv][j]);
      std::swap(rhs[c], rhs[piv]);
    }
    for (int i = c + 1; i < n; ++i) {
      const double f = m[i][c] / m[c][c];
      for (int j = c; j < n; ++j)
        m[i][j] -= f * m[c][j];
      rhs[i] -= f * rhs[c];
    }
  }
  for (int c = n - 1; c >= 0; --c) {
    double x = rhs[c];
    for (int j = c + 1; j < n; ++j)
      x -= m[c][j] * rhs[j];
    rhs[c] = x / m[c][c];
  }
  return true;
}

// Return of a trial to one feature: the stress and how far it misses the
// feature's conditions (<= 0 when it is the return; stress units).
double feature_return(const mc_planes& pl, const mc_feature& ft, const double* tr, double* s) {
  constexpr double miss_singular = 1e300;
  double miss = -1.0;
  if (ft.ngen == ft.ncon) {
    // F_i(tr - sum_j dl_j D g_j) = 0 on the feature's planes.
    double m[3][3];
    double dl[3];
    for (int i = 0; i < ft.ncon; ++i) {
      const int ci = ft.con[i];
      dl[i] = dot3(pl.a[ci], tr) - pl.r[ci];
      for (int j = 0; j < ft.ncon; ++j)
        m[i][j] = dot3(pl.a[ci], pl.dg[ft.gen[j]]);
    }
    if (!solve_small(ft.ncon, m, dl)) return miss_singular;
    for (int i = 0; i < 3; ++i) {
      s[i] = tr[i];
      for (int j = 0; j < ft.ncon; ++j)
        s[i] -= dl[j] * pl.dg[ft.gen[j]][i];
    }
    for (int j = 0; j < ft.ncon; ++j)
      miss = std::max(miss, -dl[j] * std::sqrt(dot3(pl.dg[ft.gen[j]], pl.dg[ft.gen[j]])));
  } else {
    // The corner point, and a non-negative mix of three of its flows that
    // reaches it from the trial.
    double m[3][3];
    for (int i = 0; i < 3; ++i) {
      s[i] = pl.r[ft.con[i]];
      for (int j = 0; j < 3; ++j)
        m[i][j] = pl.a[ft.con[i]][j];
    }
    if (!solve_small(3, m, s)) return miss_singular;
    double best = miss_singular;
    for (int j0 = 0; j0 < ft.ngen; ++j0)
      for (int j1 = j0 + 1; j1 < ft.ngen; ++j1)
        for (int j2 = j1 + 1; j2 < ft.ngen; ++j2) {
          const int gens[3] = {ft.gen[j0], ft.gen[j1], ft.gen[j2]};
          double mm[3][3];
          double dl[3];
          for (int i = 0; i < 3; ++i) {
            dl[i] = tr[i] - s[i];
            for (int c = 0; c < 3; ++c)
              mm[i][c] = pl.dg[gens[c]][i];
          }
          if (!solve_small(3, mm, dl)) continue;
          double worst = -1.0;
          for (int c = 0; c < 3; ++c)
            worst = std::max(worst, -dl[c] * std::sqrt(dot3(pl.dg[gens[c]], pl.dg[gens[c]])));
          best = std::min(best, worst);
        }
    miss = best;
  }
  for (int k = 0; k < mc_nplane; ++k)
    miss = std::max(miss, dot3(pl.a[k], s) - pl.r[k]);
  miss = std::max({miss, s[1] - s[0], s[2] - s[1]});
  return miss - pl.tol;
}

// The return of an ordered trial over the features of the given kinds (bit
// 1 shear, bit 2 cut-off, both for the full return): the first feature
// whose conditions hold, else the one that misses them least (round-off).
int principal_return(const mc_planes& pl, int kinds, const double* tr, double* s) {
  int best = -1;
  double best_miss = 0.0;
  for (int f = 0; f < mc_nfeature; ++f) {
    const mc_feature& ft = mc_features[f];
    if ((ft.kind & kinds) != ft.kind) continue;
    double y[3];
    const double miss = feature_return(pl, ft, tr, y);
    if (best < 0 || miss < best_miss) {
      best = f;
      best_miss = miss;
      std::copy(y, y + 3, s);
    }
    if (miss <= 0.0) break;
  }
  return best;
}

// d s / d tr of a feature's return: I - D G (A D G)^-1 A, zero at a corner.
void feature_slope(const mc_planes& pl, const mc_feature& ft, double (&r)[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i][j] = i == j ? 1.0 : 0.0;
  if (ft.ncon == 3) {
    for (auto& row : r)
      for (double& x : row)
        x = 0.0;
    return;
  }
  // Column j of (A D G)^-1 A for each unit trial change j.
  for (int j = 0; j < 3; ++j) {
    double m[3][3];
    double dl[3];
    for (int i = 0; i < ft.ncon; ++i) {
      dl[i] = pl.a[ft.con[i]][j];
      for (int k = 0; k < ft.ncon; ++k)
        m[i][k] = dot3(pl.a[ft.con[i]], pl.dg[ft.gen[k]]);
    }
    if (!solve_small(ft.ncon, m, dl)) continue;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < ft.ncon; ++k)
        r[i][j] -= pl.dg[ft.gen[k]][i] * dl[k];
  }
}

// Return of a stress vector over the given feature kinds, in its principal axes.
void return_of(const mc_surface& sf, const mc_elastic& el, int kinds, const double* stress_in,
               double* stress_out) {
  mc_vec3 s;
  mc_mat3 v;
  int ierr = 0;
  material_mc_principal(stress_in, s, v, ierr);
  mc_planes pl;
  planes_of(sf, el, std::max(std::fabs(s(1)), std::fabs(s(3))), pl);
  double y[3];
  principal_return(pl, kinds, s.v, y);
  mc_vec3 r;
  std::copy(y, y + 3, r.v);
  principal_to_stress(r, v, stress_out);
}

bool branch_known(int branch) {
  return branch >= mc_branch_elastic && branch <= mc_branch_mixed;
}

// The return of a known branch: shear and cut-off features for the mixed one.
void active_of(const mc_surface& sf, const mc_elastic& el, int branch, const double* stress_in,
               double* stress_out) {
  if (branch == mc_branch_elastic)
    std::copy(stress_in, stress_in + 6, stress_out);
  else
    return_of(sf, el, branch, stress_in, stress_out);
}

void fail_branch(int& ierr) {
  error_set(kor_err_material, "invalid Mohr-Coulomb active branch for tangent", ierr);
}

} // namespace

// ---------------------------------------------------------------------------
// Parameters and elasticity

void material_mc_params(int mat, double& phi, double& cohesion, double& dilation, double& tension,
                        int& ierr) {
  ierr = 0;
  if (!mc_row_exists(mat)) {
    error_set(kor_err_material, "invalid Mohr-Coulomb material index", ierr);
    return;
  }
  const material_table& mt = db.material_table;
  const double f = std::max(1.0, mt.mat_mc_reduction(mat)); // a factor below 1 reduces nothing
  phi = std::max(mt.mat_mc_res_phi(mat), std::atan(std::tan(mt.mat_mc_phi(mat)) / f));
  cohesion = std::max(mt.mat_mc_res_cohesion(mat), mt.mat_mc_cohesion(mat) / f);
  dilation =
      std::max(mt.mat_mc_res_dilation(mat), std::atan(std::tan(mt.mat_mc_dilation(mat)) / f));
  tension = mt.mat_mc_tension(mat) / f;
}

void lame_params(int mat, double& lambda, double& shear, int& ierr) {
  ierr = 0;
  if (!mc_row_exists(mat)) {
    error_set(kor_err_material, "invalid material index for MC elasticity", ierr);
    return;
  }
  const double e = db.material_table.mat_e(mat);
  const double nu = db.material_table.mat_nu(mat);
  if (!(e > 0.0)) {
    error_set(kor_err_material, "MC material modulus must be positive", ierr);
    return;
  }
  if (!(nu < 0.5 && nu > -1.0)) {
    error_set(kor_err_material, "MC material Poisson ratio must be in (-1,0.5)", ierr);
    return;
  }
  lambda = e * nu / ((1.0 - 2.0 * nu) * (1.0 + nu));
  shear = e / (2.0 * (1.0 + nu));
}

void bulk_shear(int mat, double& bulk, double& shear, int& ierr) {
  double lambda = 0.0;
  lame_params(mat, lambda, shear, ierr);
  if (ierr != 0) return;
  bulk = lambda + 2.0 * shear / 3.0;
}

void elastic_increment(int mat, const double* deps, double* dsig, int& ierr) {
  ierr = 0;
  if (!mc_row_exists(mat)) {
    error_set(kor_err_material, "invalid material index for MC update", ierr);
    return;
  }
  mc_elastic el;
  elastic_of(mat, el, ierr);
  if (ierr != 0) return;
  elastic_increment_of(el, deps, dsig);
}

void elastic_tangent(int mat, double* dmat, int& ierr) {
  double lambda = 0.0;
  double g = 0.0;
  lame_params(mat, lambda, g, ierr);
  if (ierr != 0) return;
  std::fill(dmat, dmat + 36, 0.0);
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j)
      d66(dmat, i, j) = lambda;
    d66(dmat, i, i) = lambda + 2.0 * g;
  }
  for (int i = 4; i <= 6; ++i)
    d66(dmat, i, i) = g;
}

void elastic_strain_from_stress(int mat, const double* stress, double* strain, int& ierr) {
  ierr = 0;
  if (!mc_row_exists(mat)) {
    error_set(kor_err_material, "invalid material index for MC compliance", ierr);
    return;
  }
  const double e = db.material_table.mat_e(mat);
  const double nu = db.material_table.mat_nu(mat);
  if (!(e > 0.0)) {
    error_set(kor_err_material, "MC compliance requires positive modulus", ierr);
    return;
  }
  const double g = e / (2.0 * (1.0 + nu));
  double out[6];
  out[0] = (stress[0] - nu * (stress[1] + stress[2])) / e;
  out[1] = (stress[1] - nu * (stress[2] + stress[0])) / e;
  out[2] = (stress[2] - nu * (stress[0] + stress[1])) / e;
  for (int i = 3; i < 6; ++i)
    out[i] = stress[i] / g;
  std::copy(out, out + 6, strain);
}

// ---------------------------------------------------------------------------
// Principal stresses

void stress_to_tensor(const double* stress, mc_mat3& a) {
  a(1, 1) = stress[0];
  a(2, 2) = stress[1];
  a(3, 3) = stress[2];
  a(1, 2) = a(2, 1) = stress[3];
  a(1, 3) = a(3, 1) = stress[4];
  a(2, 3) = a(3, 2) = stress[5];
}

void jacobi_sym(mc_mat3& a, mc_vec3& values, mc_mat3& vectors, int& ierr) {
  ierr = 0;
  vectors = mc_mat3{};
  for (int i = 1; i <= 3; ++i)
    vectors(i, i) = 1.0;
  for (int sweep = 1; sweep <= 60; ++sweep) {
    int p = 1;
    int q = 2;
    const double off = max_offdiag(a, p, q);
    double amax = 0.0;
    for (double x : a.a)
      amax = std::max(amax, std::fabs(x));
    if (off <= 1e-12 * std::max(1.0, amax)) break;
    if (std::fabs(a(p, q)) > tiny) {
      const double theta = (a(q, q) - a(p, p)) / (2.0 * a(p, q));
      const double root = std::sqrt(1.0 + theta * theta);
      const double tt = theta >= 0.0 ? 1.0 / (root + theta) : -1.0 / (root - theta);
      const double cs = 1.0 / std::sqrt(1.0 + tt * tt);
      const double sn = tt * cs;
      rotate_tensor(a, p, q, cs, sn);
      for (int j = 1; j <= 3; ++j) {
        const double vjp = vectors(j, p);
        const double vjq = vectors(j, q);
        vectors(j, p) = cs * vjp - sn * vjq;
        vectors(j, q) = sn * vjp + cs * vjq;
      }
    }
  }
  for (int i = 1; i <= 3; ++i)
    values(i) = a(i, i);
}

void sort_principal_desc(mc_vec3& values, mc_mat3& vectors) {
  for (int i = 1; i <= 2; ++i)
    for (int j = i + 1; j <= 3; ++j)
      if (values(j) > values(i)) swap_pair(values, vectors, i, j);
}

void principal_to_stress(const mc_vec3& principal, const mc_mat3& vectors, double* stress) {
  mc_mat3 t;
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i)
        t(i, j) += principal(k) * vectors(i, k) * vectors(j, k);
  stress[0] = t(1, 1);
  stress[1] = t(2, 2);
  stress[2] = t(3, 3);
  stress[3] = t(1, 2);
  stress[4] = t(1, 3);
  stress[5] = t(2, 3);
}

void material_mc_principal(const double* stress, mc_vec3& principal, mc_mat3& vectors, int& ierr) {
  mc_mat3 a;
  stress_to_tensor(stress, a);
  jacobi_sym(a, principal, vectors, ierr);
  sort_principal_desc(principal, vectors);
}

// ---------------------------------------------------------------------------
// Yield values and returns

void dp_slopes(double angle, double cohesion, double& alpha, double& k) {
  const double den = std::max(tiny, 3.0 - std::sin(angle));
  alpha = 6.0 * std::sin(angle) / den;
  k = 6.0 * cohesion * std::cos(angle) / den;
}

int mc_branch_bit(int branch) {
  switch (branch) {
  case mc_branch_elastic:
    return 1;
  case mc_branch_shear:
    return 2;
  case mc_branch_tension:
    return 4;
  case mc_branch_mixed:
    return 8;
  default:
    return 0;
  }
}

void material_mc_yield_values(int mat, const double* stress, double& shear_f, double& tension_f,
                              int& branch, int& ierr) {
  mc_surface sf;
  surface_of(mat, sf, ierr);
  if (ierr != 0) return;
  yield_values_of(sf, stress, shear_f, tension_f, branch);
}

void project_mc_plane(int mat, const double* stress_in, double* stress_out, int& ierr) {
  mc_surface sf;
  surface_of(mat, sf, ierr);
  if (ierr != 0) return;
  project_of(sf, stress_in, stress_out);
}

void return_shear(int mat, const double* stress_in, double* stress_out, int& ierr) {
  active_set_return(mat, mc_branch_shear, stress_in, stress_out, ierr);
}

void return_tension(int mat, const double* stress_in, double* stress_out, int& ierr) {
  active_set_return(mat, mc_branch_tension, stress_in, stress_out, ierr);
}

void active_set_return(int mat, int branch, const double* stress_in, double* stress_out,
                       int& ierr) {
  ierr = 0;
  if (!branch_known(branch)) {
    fail_branch(ierr);
    return;
  }
  if (branch == mc_branch_elastic) {
    std::copy(stress_in, stress_in + 6, stress_out);
    return;
  }
  mc_surface sf;
  mc_elastic el;
  material_of(mat, sf, el, ierr);
  if (ierr != 0) return;
  active_of(sf, el, branch, stress_in, stress_out);
}

// ---------------------------------------------------------------------------
// Single step

void set_single_step_diag(double* state_new, int branch, double shear_f, double tension_f,
                          double plastic_mag) {
  slot(state_new, mc_state_substeps) = 1.0;
  slot(state_new, mc_state_requested_steps) = 1.0;
  slot(state_new, mc_state_driver_status) = 0.0;
  slot(state_new, mc_state_branch_mask) = mc_branch_bit(branch);
  slot(state_new, mc_state_max_yield) = std::max({0.0, shear_f, tension_f});
  slot(state_new, mc_state_max_plastic_step) = std::max(0.0, plastic_mag);
}

void material_mc_update_dt(int mat, double dt, const double* deps, const double* state_old,
                           const double* stress_old, double* stress_new, double* state_new,
                           int& ierr) {
  double dsig[6];
  elastic_increment(mat, deps, dsig, ierr);
  if (ierr != 0) return;
  double trial[6];
  for (int i = 0; i < 6; ++i)
    trial[i] = stress_old[i] + dsig[i];

  // One evaluation of the parameters serves the whole step.
  mc_surface sf;
  surface_of(mat, sf, ierr);
  if (ierr != 0) return;
  double fs = 0.0;
  double ft = 0.0;
  int branch = mc_branch_elastic;
  yield_values_of(sf, trial, fs, ft, branch);

  // Built locally so that the outputs may alias the inputs.
  double st[32];
  std::copy(state_old, state_old + 32, st);
  slot(st, mc_state_shear_f) = std::max(fs, 0.0);
  slot(st, mc_state_tension_f) = std::max(ft, 0.0);
  slot(st, mc_state_reduction) = db.material_table.mat_mc_reduction(mat);

  double sig[6];
  if (branch == mc_branch_elastic) {
    std::copy(trial, trial + 6, sig);
    slot(st, mc_state_branch) = 0.0;
    slot(st, 20) = 0.0;
    slot(st, 21) = std::max(fs, ft);
    slot(st, 22) = 0.0;
    set_single_step_diag(st, mc_branch_elastic, fs, ft, 0.0);
  } else {
    mc_elastic el;
    elastic_of(mat, el, ierr);
    if (ierr != 0) return;
    // Every feature is open to the return, whichever criterion the trial
    // broke: a shear return may end on the cut-off and the reverse.
    return_of(sf, el, mc_branch_mixed, trial, sig);
    // Plastic strain from the stress correction through the compliance.
    double corr[6];
    for (int i = 0; i < 6; ++i)
      corr[i] = trial[i] - sig[i];
    double dep[6];
    elastic_strain_from_stress(mat, corr, dep, ierr);
    if (ierr != 0) return;
    // Tensor norm of the increment (half the engineering shears), so that
    // the accumulated value does not depend on the coordinate frame.
    double m2 = 0.0;
    for (int i = 0; i < 3; ++i)
      m2 += dep[i] * dep[i];
    for (int i = 3; i < 6; ++i)
      m2 += 0.5 * dep[i] * dep[i];
    const double m = std::sqrt(m2);
    int branch_after = 0;
    yield_values_of(sf, sig, fs, ft, branch_after);
    slot(st, 1) = slot(state_old, 1) + m;
    for (int i = 0; i < 6; ++i)
      slot(st, 5 + i) = slot(state_old, 5 + i) + dep[i];
    slot(st, mc_state_branch) = branch;
    slot(st, mc_state_shear_f) = std::max(fs, 0.0);
    slot(st, mc_state_tension_f) = std::max(ft, 0.0);
    slot(st, 21) = std::max(fs, ft);
    slot(st, 22) = m;
    slot(st, 20) = dt > 0.0 ? m / dt : 0.0;
    for (int i = 0; i < 6; ++i)
      slot(st, mc_state_trial_slots[i]) = trial[i];
    set_single_step_diag(st, branch, fs, ft, m);
  }
  std::copy(sig, sig + 6, stress_new);
  std::copy(st, st + 32, state_new);
}

// ---------------------------------------------------------------------------
// Tangent

void clean_tangent_noise(double* dmat) {
  double scale = 1.0;
  for (int i = 0; i < 36; ++i)
    scale = std::max(scale, std::fabs(dmat[i]));
  for (int i = 0; i < 36; ++i)
    if (std::fabs(dmat[i]) < 1e-10 * scale) dmat[i] = 0.0;
}

void active_set_algorithmic_tangent(int mat, const double* stress_ref, int branch, double* dmat,
                                    int& ierr) {
  ierr = 0;
  if (!branch_known(branch)) {
    fail_branch(ierr);
    return;
  }
  mc_surface sf;
  mc_elastic el;
  if (branch != mc_branch_elastic) {
    surface_of(mat, sf, ierr);
    if (ierr != 0) return;
  }
  // The perturbations need the elasticity in every branch.
  elastic_of(mat, el, ierr);
  if (ierr != 0) return;
  double base[6];
  active_of(sf, el, branch, stress_ref, base);
  double out[36];
  for (int j = 1; j <= 6; ++j) {
    double e[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    e[j - 1] = mc_tangent_strain_eps;
    double dsig[6];
    elastic_increment_of(el, e, dsig);
    double trial[6];
    for (int i = 0; i < 6; ++i)
      trial[i] = stress_ref[i] + dsig[i];
    double ret[6];
    active_of(sf, el, branch, trial, ret);
    for (int i = 1; i <= 6; ++i)
      d66(out, i, j) = (ret[i - 1] - base[i - 1]) / mc_tangent_strain_eps;
  }
  clean_tangent_noise(out);
  std::copy(out, out + 36, dmat);
}

void material_mc_tangent(int mat, const double* /*stress_cur*/, const double* state_cur,
                         double* dmat, int& ierr) {
  elastic_tangent(mat, dmat, ierr);
  if (ierr != 0) return;
  const int branch = slot_to_int(slot(state_cur, mc_state_branch), -1);
  if (branch == mc_branch_elastic || slot(state_cur, 22) <= tiny) return;
  if (!branch_known(branch)) {
    fail_branch(ierr);
    return;
  }
  mc_surface sf;
  mc_elastic el;
  material_of(mat, sf, el, ierr);
  if (ierr != 0) return;

  // The return taken, again from the trial stress it started from: its axes
  // are the stress's, also where the return made principal values equal.
  double trial[6];
  for (int i = 0; i < 6; ++i)
    trial[i] = slot(state_cur, mc_state_trial_slots[i]);
  // A state that keeps no plastic trial (written before the trial was kept)
  // has nothing to retrace: the elastic tangent stands.
  double fs = 0.0;
  double ft = 0.0;
  int trial_branch = mc_branch_elastic;
  yield_values_of(sf, trial, fs, ft, trial_branch);
  if (trial_branch == mc_branch_elastic) return;
  mc_vec3 s;
  mc_mat3 v;
  material_mc_principal(trial, s, v, ierr);
  const double* tr = s.v;
  mc_planes pl;
  planes_of(sf, el, std::max(std::fabs(tr[0]), std::fabs(tr[2])), pl);
  double y[3];
  const int f = principal_return(pl, mc_branch_mixed, tr, y);
  double r[3][3];
  feature_slope(pl, mc_features[f], r);

  // Principal part: C = (d s / d tr) D on the axes' dyads m_a.
  double c[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double x = 0.0;
      for (int k = 0; k < 3; ++k)
        x += r[i][k] * pl.d[k][j];
      c[i][j] = x;
    }
  double m[3][6];
  for (int a = 0; a < 3; ++a) {
    const int col = a + 1;
    m[a][0] = v(1, col) * v(1, col);
    m[a][1] = v(2, col) * v(2, col);
    m[a][2] = v(3, col) * v(3, col);
    m[a][3] = v(1, col) * v(2, col);
    m[a][4] = v(1, col) * v(3, col);
    m[a][5] = v(2, col) * v(3, col);
  }
  double out[36] = {};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i)
          out[j * 6 + i] += c[a][b] * m[a][i] * m[b][j];
  // Shear in the plane of two axes: the axes stay, so the stress turns with
  // the trial by (s_a - s_b) / (tr_a - tr_b); for equal trial values the
  // limit, the slope of s_a - s_b along tr_a - tr_b.
  const double spread = 1e-12 * std::max({1.0, std::fabs(tr[0]), std::fabs(tr[2])});
  constexpr int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (const auto& pr : pairs) {
    const int a = pr[0];
    const int b = pr[1];
    const double dtr = tr[a] - tr[b];
    const double ratio = std::fabs(dtr) > spread ? (y[a] - y[b]) / dtr
                                                 : 0.5 * (r[a][a] - r[a][b] - r[b][a] + r[b][b]);
    double n[6];
    const int ca = a + 1;
    const int cb = b + 1;
    n[0] = v(1, ca) * v(1, cb);
    n[1] = v(2, ca) * v(2, cb);
    n[2] = v(3, ca) * v(3, cb);
    n[3] = 0.5 * (v(1, ca) * v(2, cb) + v(1, cb) * v(2, ca));
    n[4] = 0.5 * (v(1, ca) * v(3, cb) + v(1, cb) * v(3, ca));
    n[5] = 0.5 * (v(2, ca) * v(3, cb) + v(2, cb) * v(3, ca));
    const double w = 4.0 * el.g * ratio;
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 6; ++i)
        out[j * 6 + i] += w * n[i] * n[j];
  }
  clean_tangent_noise(out);
  std::copy(out, out + 36, dmat);
}

} // namespace kor
