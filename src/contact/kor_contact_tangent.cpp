#include "contact/kor_contact_tangent.hpp"

#include <cmath>

#include "base/kor_error.hpp"
#include "contact/kor_contact.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_large_routes.hpp"
#include "contact/kor_contact_routes.hpp"
#include "contact/kor_contact_search.hpp"
#include "contact/kor_contact_state.hpp"
#include "contact/kor_contact_target.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// The value of a per-pair array, or fallback where it is absent or too short.
double pair_value(const array1<double>& a, int pair, double fallback) {
  if (pair < 1 || !a.has_storage() || pair > static_cast<int>(a.size())) return fallback;
  return a(pair);
}

double largest_abs(const contact_matrix3& k) {
  double m = 0.0;
  for (const auto& row : k)
    for (double v : row)
      if (std::fabs(v) > m) m = std::fabs(v);
  return m;
}

// The tangent twin of the small-master routes.
struct tangent_twin {
  csr_matrix& kmat;
  int pair;
  const contact_facet_set& set;
  double velocity_scale, mu;
  const contact_pair_membership* members = nullptr;
  void apply(int sf, int mf, double gap, double vn, double area_scale, int& ierr) {
    if (members == nullptr) {
      contact_add_pair_tangent(kmat, pair, set, sf, mf, gap, vn, area_scale, velocity_scale, mu,
                               ierr);
      return;
    }
    contact_tangent_prep prep;
    contact_prepare_pair_tan(pair, set, sf, mf, members->master_sign(mf), gap, vn, area_scale,
                             velocity_scale, mu, prep, ierr);
    if (ierr != 0 || !prep.do_add) return;
    add_contact_pair_tan_mortar(kmat, prep.nslave, prep.slave_conn, prep.nmaster,
                                prep.master_conn, prep.ktan, prep.w, prep.scale, ierr);
  }
  void record_test(bool) {}
  void record_time(double) {}
};

// The tangent twin of the large-master routes: prepares from any thread,
// scatters in slave order; records nothing and stores no candidate lists.
struct tangent_large_twin {
  using prep = contact_tangent_prep;
  static constexpr bool records = false;
  static constexpr const char* bvh_alloc_message =
      "failed to allocate contact bvh tangent weights";
  static constexpr const char* cached_alloc_message =
      "failed to allocate cached contact tangent weights";
  csr_matrix& kmat;
  int pair;
  const contact_facet_set& set;
  const contact_pair_membership& members;
  double velocity_scale, mu;
  void prepare(const contact_pair_apply& a, prep& p, int& ierr) const {
    contact_prepare_pair_tan(pair, set, a.sf, a.mf, members.master_sign(a.mf), a.gap, a.vn,
                             a.area_scale, velocity_scale, mu, p, ierr);
  }
  void commit(const contact_pair_apply&, const prep& p, int& ierr) {
    ierr = kor_success;
    if (!p.do_add) return;
    // The routes already commit one pair at a time; the section keeps the
    // matrix to one writer whatever calls this.
#pragma omp critical(korvane_contact_tangent)
    add_contact_pair_tan_mortar(kmat, p.nslave, p.slave_conn, p.nmaster, p.master_conn, p.ktan,
                                p.w, p.scale, ierr);
  }
};

// What the tangent driver says where an allocation fails.
constexpr contact_route_messages tangent_route_messages{
    "failed to allocate contact tangent facets", "failed to allocate contact tangent bvh",
    "failed to allocate contact tangent grid"};

} // namespace

void contact_prepare_pair_tan(int pair, const contact_facet_set& set, int sf, int mf, double gap,
                              double vn, double area_scale, double velocity_scale, double mu,
                              contact_tangent_prep& prep, int& ierr) {
  contact_prepare_pair_tan(pair, set, sf, mf, pair_master_normal_sign(pair, set, mf), gap, vn,
                           area_scale, velocity_scale, mu, prep, ierr);
}

void contact_prepare_pair_tan(int pair, const contact_facet_set& set, int sf, int mf,
                              int master_sign, double gap, double vn, double area_scale,
                              double velocity_scale, double mu, contact_tangent_prep& prep,
                              int& ierr) {
  prep.do_add = false;
  prep.nslave = prep.nmaster = 0;
  prep.slave_conn.fill(0);
  prep.master_conn.fill(0);
  prep.ktan = {};
  prep.scale = area_scale;
  ierr = kor_success;
  if (gap >= 0.0) return;
  prep.nslave = set.fnnode(sf);
  prep.nmaster = set.fnnode(mf);
  const int ncopy = set.max_nodes < contact_max_face_nodes ? set.max_nodes : contact_max_face_nodes;
  for (int i = 1; i <= ncopy; ++i) {
    prep.slave_conn[static_cast<std::size_t>(i - 1)] = set.fconn(i, sf);
    prep.master_conn[static_cast<std::size_t>(i - 1)] = set.fconn(i, mf);
  }
  const double* raw = set.normal.col(mf);
  const contact_vector n = sign_oriented_contact_normal({raw[0], raw[1], raw[2]}, master_sign, ierr);
  if (ierr != 0) return;
  contact_mortar_integrate(set, sf, mf, n, prep.w, ierr);
  if (ierr != 0) return;
  const double contact_area = prep.w.overlap_area * area_scale;
  if (contact_area <= contact_tiny) return;
  const contact_pair_table& t = db.contact_pair_table;
  double coeff = pair_value(t.contact_pair_penalty, pair, 0.0);
  if (vn < 0.0) coeff = pair_value(t.contact_pair_damping, pair, 0.0) * velocity_scale + coeff;
  contact_vector tdir{};
  double vt_norm = 0.0;
  contact_tangent_direction(set, sf, mf, n, tdir, vt_norm);
  const double mu_eff = contact_tangent_mu(pair, mu, vt_norm);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double k = n[j] * (n[i] * coeff);
      if (mu_eff > 0.0) {
        if (i == j) k += mu_eff * coeff;
        k -= n[j] * (mu_eff * coeff * n[i]);
      }
      prep.ktan[i][j] = k;
    }
  prep.do_add = largest_abs(prep.ktan) > contact_tiny;
}

double contact_tangent_mu(int pair, double mu, double vslip) {
  if (mu <= 0.0) return mu;
  const double stored_reg = pair_value(db.contact_pair_table.contact_pair_friction_reg, pair, 0.0);
  const double reg = stored_reg > 0.0 ? stored_reg : 0.0;
  if (reg <= 0.0) return mu;
  double slip_scale = std::fabs(vslip);
  const double slip = pair_value(db.contact_pair_state.contact_pair_slip, pair, 0.0);
  if (slip > slip_scale) slip_scale = slip;
  return mu * std::tanh(slip_scale / reg);
}

void add_contact_pair_tan_mortar(csr_matrix& kmat, int nslave, std::span<const int> slave_conn,
                                 int nmaster, std::span<const int> master_conn,
                                 const contact_matrix3& kmat3, const contact_mortar_weights& w,
                                 double scale, int& ierr) {
  ierr = kor_success;
  if (largest_abs(kmat3) <= contact_tiny) return;
  if (nslave > contact_max_face_nodes || nmaster > contact_max_face_nodes ||
      nslave > static_cast<int>(slave_conn.size()) ||
      nmaster > static_cast<int>(master_conn.size())) {
    error_set(kor_err_coupling, "unsupported contact face node count", ierr);
    return;
  }
  const auto block = [&](int a, int b, double weight) {
    add_contact_pair_mat_block(kmat, a, b, weight * scale, kmat3, ierr);
    return ierr == 0;
  };
  const auto at = [](std::span<const int> conn, int i) {
    return conn[static_cast<std::size_t>(i - 1)];
  };
  for (int i = 1; i <= nslave; ++i) {
    for (int j = 1; j <= nslave; ++j)
      if (!block(at(slave_conn, i), at(slave_conn, j), w.ss_w[w.block_index(i, j)])) return;
    for (int j = 1; j <= nmaster; ++j)
      if (!block(at(slave_conn, i), at(master_conn, j), -w.sm_w[w.block_index(i, j)])) return;
  }
  for (int i = 1; i <= nmaster; ++i) {
    for (int j = 1; j <= nslave; ++j)
      if (!block(at(master_conn, i), at(slave_conn, j), -w.ms_w[w.block_index(i, j)])) return;
    for (int j = 1; j <= nmaster; ++j)
      if (!block(at(master_conn, i), at(master_conn, j), w.mm_w[w.block_index(i, j)])) return;
  }
  ierr = kor_success;
}

void add_contact_pair_mat_block(csr_matrix& kmat, int node_a_ext, int node_b_ext, double scale,
                                const contact_matrix3& kmat3, int& ierr) {
  const int node_a = database_find_node(node_a_ext);
  const int node_b = database_find_node(node_b_ext);
  const array2<int>& dof_id = db.dof_table.dof_id;
  const int ncol = dof_id.has_storage() ? static_cast<int>(dof_id.ncol()) : 0;
  if (node_a == 0 || node_b == 0 || node_a > ncol || node_b > ncol) {
    error_set(kor_err_input, "contact pair tangent references unknown node", ierr);
    return;
  }
  for (int idir = 1; idir <= 3; ++idir) {
    const int row = dof_id(idir, node_a);
    if (row <= 0) continue;
    for (int jdir = 1; jdir <= 3; ++jdir) {
      const int col = dof_id(jdir, node_b);
      if (col <= 0) continue;
      csr_add_value(kmat, row, col, kmat3[idir - 1][jdir - 1] * scale, ierr);
      if (ierr != 0) return;
    }
  }
  ierr = kor_success;
}

void contact_add_pair_tangent(csr_matrix& kmat, int pair, const contact_facet_set& set, int sf,
                              int mf, double gap, double vn, double area_scale,
                              double velocity_scale, double mu, int& ierr) {
  contact_tangent_prep prep;
  contact_prepare_pair_tan(pair, set, sf, mf, gap, vn, area_scale, velocity_scale, mu, prep, ierr);
  if (ierr != 0 || !prep.do_add) return;
  add_contact_pair_tan_mortar(kmat, prep.nslave, prep.slave_conn, prep.nmaster, prep.master_conn,
                              prep.ktan, prep.w, prep.scale, ierr);
}

void contact_add_pair_tan_omp(csr_matrix& kmat, int pair, const contact_facet_set& set, int sf,
                              int mf, double gap, double vn, double area_scale,
                              double velocity_scale, double mu, std::atomic<int>& parallel_ierr) {
  if (parallel_ierr.load() != 0) return;
  contact_tangent_prep prep; // this call's own: threads share nothing prepared
  int local_ierr = 0;
  contact_prepare_pair_tan(pair, set, sf, mf, gap, vn, area_scale, velocity_scale, mu, prep,
                           local_ierr);
  if (local_ierr != 0) {
#pragma omp critical(korvane_contact_error)
    {
      int expected = 0;
      parallel_ierr.compare_exchange_strong(expected, local_ierr);
    }
    return;
  }
  if (!prep.do_add) return;
#pragma omp critical(korvane_contact_tangent)
  {
    if (parallel_ierr.load() == 0) {
      add_contact_pair_tan_mortar(kmat, prep.nslave, prep.slave_conn, prep.nmaster,
                                  prep.master_conn, prep.ktan, prep.w, prep.scale, local_ierr);
      if (local_ierr != 0) parallel_ierr.store(local_ierr);
    }
  }
}

double contact_tangent_area_scale(double slave_area, double total_weight) {
  return contact_area_scale(slave_area, total_weight);
}

// ---- Tangent pair driver -----------------------------------------------------------------

void apply_contact_pair_tangent(csr_matrix& kmat, double velocity_scale, int& ierr) {
  ierr = kor_success;
  for (int pair = 1; pair <= db.ncontact_pair; ++pair) {
    if (pair_has_analytic_master(pair)) continue; // the contact driver's own
    const double time_start = contact_routes::processor_seconds();
    apply_contact_pair_tan_one(pair, kmat, velocity_scale, ierr);
    ct_pair_tangent_time(pair, contact_routes::processor_seconds() - time_start);
    if (ierr != 0) return;
  }
  ierr = kor_success;
}

void apply_contact_pair_tan_one(int pair, csr_matrix& kmat, double velocity_scale, int& ierr) {
  contact_facet_set set;
  contact_facet_set_build(set, tangent_route_messages.facets, ierr);
  if (ierr == 0 && set.nf > 0) apply_pair_tan_facets(pair, kmat, velocity_scale, set, ierr);
}

void apply_pair_tan_facets(int pair, csr_matrix& kmat, double velocity_scale,
                           const contact_facet_set& set, int& ierr) {
  const double mu = contact_pair_friction_value(pair);
  contact_pair_route route;
  contact_pair_route_choose(pair, set, tangent_route_messages, route, ierr);
  if (ierr != 0) return;
  contact_pair_route_grid(pair, set, tangent_route_messages, route, ierr);
  if (ierr != 0) return;
  const contact_pair_membership& members = route.members;
  if (route.use_bvh && route.use_cached)
    contact_cache_apply_tan(pair, kmat, velocity_scale, mu, set, members, ierr,
                            route_mode::parallel);
  else if (route.use_bvh)
    contact_bvh_apply_pair_tangent(pair, kmat, velocity_scale, mu, set, members, route.tree, ierr,
                                   route_mode::parallel);
  else if (route.grid.use_grid)
    apply_pair_tangent_slaves_grid(kmat, pair, set, route.grid, velocity_scale, mu, ierr,
                                   &members);
  else
    apply_pair_tangent_slaves_all(kmat, pair, set, velocity_scale, mu, ierr, &members);
}

// ---- Large-master tangent routes ----------------------------------------------------------

void contact_bvh_apply_pair_tangent(int pair, csr_matrix& kmat, double velocity_scale, double mu,
                                    const contact_facet_set& set,
                                    const contact_pair_membership& members,
                                    const contact_bvh& tree, int& ierr, route_mode mode) {
  tangent_large_twin twin{kmat, pair, set, members, velocity_scale, mu};
  contact_large_routes::bvh_route(twin, pair, set, members, tree, mode, ierr);
}

void contact_cache_apply_tan(int pair, csr_matrix& kmat, double velocity_scale, double mu,
                             const contact_facet_set& set, const contact_pair_membership& members,
                             int& ierr, route_mode mode) {
  tangent_large_twin twin{kmat, pair, set, members, velocity_scale, mu};
  contact_large_routes::cached_route(twin, pair, set, members, mode, ierr);
}

// ---- Small-master tangent routes ----------------------------------------------------------

void apply_pair_tangent_slaves_all(csr_matrix& kmat, int pair, const contact_facet_set& set,
                                   double velocity_scale, double mu, int& ierr,
                                   const contact_pair_membership* members) {
  contact_routes::slaves(
      pair, set,
      [&](int sf, int& status) {
        apply_pair_tangent_slave_all(kmat, pair, sf, set, velocity_scale, mu, status, members);
      },
      ierr, members);
}

void apply_pair_tangent_slave_all(csr_matrix& kmat, int pair, int sf, const contact_facet_set& set,
                                  double velocity_scale, double mu, int& ierr,
                                  const contact_pair_membership* members) {
  tangent_twin twin{kmat, pair, set, velocity_scale, mu, members};
  contact_routes::slave_all(twin, pair, sf, set, ierr, members);
}

void apply_pair_tangent_slaves_grid(csr_matrix& kmat, int pair, const contact_facet_set& set,
                                    const contact_grid& grid, double velocity_scale, double mu,
                                    int& ierr, const contact_pair_membership* members) {
  contact_routes::slaves(
      pair, set,
      [&](int sf, int& status) {
        apply_pair_tangent_slave_grid(kmat, pair, sf, set, grid, velocity_scale, mu, status,
                                      members);
      },
      ierr, members);
}

void apply_pair_tangent_slave_grid(csr_matrix& kmat, int pair, int sf,
                                   const contact_facet_set& set, const contact_grid& grid,
                                   double velocity_scale, double mu, int& ierr,
                                   const contact_pair_membership* members) {
  tangent_twin twin{kmat, pair, set, velocity_scale, mu, members};
  contact_routes::slave_grid(twin, pair, sf, set, grid, ierr, members);
}

void pair_tangent_grid_pass(csr_matrix& kmat, int pair, int sf, const contact_facet_set& set,
                            const contact_grid& grid, int ix0, int ix1, int iy0, int iy1, int iz0,
                            int iz1, double area_scale, double velocity_scale, double mu,
                            double& total_weight, bool apply_tangent, int& ierr) {
  tangent_twin twin{kmat, pair, set, velocity_scale, mu};
  contact_routes::grid_pass(twin, pair, sf, set, grid, ix0, ix1, iy0, iy1, iz0, iz1, area_scale,
                            total_weight, apply_tangent, ierr);
}

} // namespace kor
