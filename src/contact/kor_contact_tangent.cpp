#include "contact/kor_contact_tangent.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "base/kor_error.hpp"
#include "contact/kor_contact.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_friction.hpp"
#include "contact/kor_contact_large_routes.hpp"
#include "contact/kor_contact_routes.hpp"
#include "contact/kor_contact_search.hpp"
#include "contact/kor_contact_state.hpp"
#include "contact/kor_contact_target.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// The friction prediction (contact_set_friction_prediction); check: count
// branch changes and pulled pairs (contact_friction_prediction_check), add
// nothing.
struct friction_prediction {
  const array1<double>* du = nullptr;
  const array1<double>* du_was = nullptr;
  array1<double>* rhs = nullptr;
  bool check = false;
  std::atomic<int> changes{0};
  std::atomic<int> pulled{0};
};
friction_prediction prediction;

// Defined with the scatter below.
void add_predicted_force(const contact_tangent_prep& prep);

// The value of a per-pair array, or fallback where it is absent or too short.
double pair_value(const array1<double>& a, int pair, double fallback) {
  if (pair < 1 || !a.has_storage() || pair > static_cast<int>(a.size())) return fallback;
  return a(pair);
}

// Defined with the scatter below.
void scatter_prepared(csr_matrix& kmat, const contact_tangent_prep& prep, int& ierr);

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
    contact_prepare_pair_tan(pair, set, sf, mf,
                             contact_pair_master_sign(pair, set, *members, sf, mf), gap, vn,
                             area_scale, velocity_scale, mu, prep, ierr);
    if (ierr != 0 || !prep.do_add) return;
    scatter_prepared(kmat, prep, ierr);
    if (ierr == 0) add_predicted_force(prep);
  }
  void record_test(bool) {}
  void record_tests(int) {}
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
    contact_prepare_pair_tan(pair, set, a.sf, a.mf,
                             contact_pair_master_sign(pair, set, members, a.sf, a.mf), a.gap, a.vn,
                             a.area_scale, velocity_scale, mu, p, ierr);
    if (ierr == 0) contact_locate_pair_tan(kmat, p);
  }
  void commit(const contact_pair_apply&, const prep& p, int& ierr) {
    ierr = kor_success;
    if (!p.do_add) return;
    // The routes already commit one pair at a time; the section keeps the
    // matrix to one writer whatever calls this.
#pragma omp critical(korvane_contact_tangent)
    {
      contact_scatter_pair_tan(kmat, p, ierr);
      if (ierr == 0) add_predicted_force(p);
    }
  }
};

// What the tangent driver says where an allocation fails.
constexpr contact_route_messages tangent_route_messages{
    "failed to allocate contact tangent facets", "failed to allocate contact tangent bvh",
    "failed to allocate contact tangent grid"};

// The internal index of an external node id; 0 unless it is a node of the
// equation table.
int tangent_node(int node_ext) {
  const int node = database_find_node(node_ext);
  const array2<int>& dof_id = db.dof_table.dof_id;
  const int ncol = dof_id.has_storage() ? static_cast<int>(dof_id.ncol()) : 0;
  return node >= 1 && node <= ncol ? node : 0;
}

// Walks the node blocks of a facet pair in scatter order (slave rows: slave
// then master columns; master rows: slave then master columns), nodes given
// as internal indices (0 unknown). block(a, b) comes first for every block
// and may stop the walk (false); entry(row, col, value) follows for each
// translation pair with equations, value = kmat3 x weight x scale plus,
// where fb is active, the friction block of the node pair, and may stop it
// too.
template <class Block, class Entry>
void walk_tan_blocks(int nslave, const int* s, int nmaster, const int* m,
                     const contact_matrix3& kmat3, const contact_mortar_weights& w, double scale,
                     const contact_friction_blocks* fb, Block&& block, Entry&& entry) {
  const array2<int>& dof_id = db.dof_table.dof_id;
  const bool friction = fb != nullptr && fb->active;
  // Node i of the slave (false) or master (true) side: its friction weights.
  const auto row_share = [&](bool master, int i) {
    return master ? fb->master_row[static_cast<std::size_t>(i)]
                  : fb->slave_row[static_cast<std::size_t>(i)];
  };
  const auto one = [&](int a, int b, double weight, bool a_master, int ia, bool b_master,
                       int ib) {
    if (!block(a, b)) return false;
    const double f = weight * scale;
    contact_matrix3 k;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        k[i][j] = kmat3[i][j] * f;
    if (friction) {
      const auto jb = static_cast<std::size_t>(ib);
      const auto ja = static_cast<std::size_t>(ia);
      const double r = row_share(a_master, ia);
      const double slip = b_master ? fb->master_slip[jb] : fb->slave_slip[jb];
      const double fs = r * slip;
      const double fp = r * (b_master ? fb->master_press[jb] : fb->slave_press[jb]);
      const double fd = (a_master ? fb->master_press[ja] : fb->slave_press[ja]) * slip;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          k[i][j] += fs * fb->kslip[i][j] + fp * fb->knormal[i][j] + fd * fb->kdamp[i][j] +
                     weight * fb->kshare[i][j];
    }
    for (int idir = 1; idir <= 3; ++idir) {
      const int row = dof_id(idir, a);
      if (row <= 0) continue;
      for (int jdir = 1; jdir <= 3; ++jdir) {
        const int col = dof_id(jdir, b);
        if (col > 0 && !entry(row, col, k[idir - 1][jdir - 1])) return false;
      }
    }
    return true;
  };
  for (int i = 0; i < nslave; ++i) {
    for (int j = 0; j < nslave; ++j)
      if (!one(s[i], s[j], w.ss_w[w.block_index(i + 1, j + 1)], false, i, false, j)) return;
    for (int j = 0; j < nmaster; ++j)
      if (!one(s[i], m[j], -w.sm_w[w.block_index(i + 1, j + 1)], false, i, true, j)) return;
  }
  for (int i = 0; i < nmaster; ++i) {
    for (int j = 0; j < nslave; ++j)
      if (!one(m[i], s[j], -w.ms_w[w.block_index(i + 1, j + 1)], true, i, false, j)) return;
    for (int j = 0; j < nmaster; ++j)
      if (!one(m[i], m[j], w.mm_w[w.block_index(i + 1, j + 1)], true, i, true, j)) return;
  }
}

// Position of (row, col) in kmat, 0 when absent, for the entries of the node
// blocks in walk order. A block's entries come row by row, three columns of
// one node each, and the rows of one node's translations usually hold the
// same columns, so a guess is tried before the search: the entry after the
// row's previous one, or the previous row's entry of the same column moved
// by that row's length. Every guess is checked against the stored column.
struct entry_finder {
  const csr_matrix& kmat;
  int row = 0, n = 0, prev_row = 0, prev_n = 0;
  int col[3] = {}, pos[3] = {}, prev_col[3] = {}, prev_pos[3] = {};

  bool holds(int p, int r, int c) const {
    return p >= kmat.row_ptr(r) && p < kmat.row_ptr(r + 1) && kmat.col_ind(p) == c;
  }
  int search(int r, int c) const {
    int lo = kmat.row_ptr(r), hi = kmat.row_ptr(r + 1) - 1;
    while (lo <= hi) {
      const int mid = lo + (hi - lo) / 2;
      const int x = kmat.col_ind(mid);
      if (x == c) return mid;
      if (x < c)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    return 0;
  }
  int find(int r, int c) {
    if (r < 1 || r > kmat.nrow) return 0;
    if (r != row) {
      prev_row = row;
      prev_n = n;
      for (int i = 0; i < n; ++i) {
        prev_col[i] = col[i];
        prev_pos[i] = pos[i];
      }
      row = r;
      n = 0;
    }
    int p = 0;
    if (n > 0 && holds(pos[n - 1] + 1, r, c)) p = pos[n - 1] + 1;
    for (int i = 0; p == 0 && i < prev_n; ++i)
      if (prev_col[i] == c) {
        const int guess = prev_pos[i] + (kmat.row_ptr(r) - kmat.row_ptr(prev_row));
        if (holds(guess, r, c)) p = guess;
      }
    if (p == 0) p = search(r, c);
    if (p != 0 && n < 3) {
      col[n] = c;
      pos[n++] = p;
    }
    return p;
  }
};

// The checked scatter, from the skip-th addition on (those before it are
// made already): failures as the block and the matrix report them.
void scatter_blocks(csr_matrix& kmat, int nslave, const int* s, int nmaster, const int* m,
                    const contact_matrix3& kmat3, const contact_mortar_weights& w, double scale,
                    const contact_friction_blocks* fb, int skip, int& ierr) {
  ierr = kor_success;
  int k = 0;
  const bool allocated = csr_is_allocated(kmat);
  entry_finder finder{kmat};
  walk_tan_blocks(
      nslave, s, nmaster, m, kmat3, w, scale, fb,
      [&](int a, int b) {
        if (a != 0 && b != 0) return true;
        error_set(kor_err_input, "contact pair tangent references unknown node", ierr);
        return false;
      },
      [&](int row, int col, double value) {
        if (k++ < skip) return true;
        const int p = allocated ? finder.find(row, col) : 0;
        if (p == 0) {
          csr_add_value(kmat, row, col, value, ierr); // reports why it is not there
          return ierr == 0;
        }
        kmat.val(p) += value;
        return true;
      });
}

void resolve_nodes(int n, std::span<const int> conn, int* nodes) {
  for (int i = 0; i < n; ++i) nodes[i] = tangent_node(conn[static_cast<std::size_t>(i)]);
}

// Every node block of a facet pair, each node looked up once; the node
// counts checked first.
void scatter_checked(csr_matrix& kmat, int nslave, std::span<const int> slave_conn, int nmaster,
                     std::span<const int> master_conn, const contact_matrix3& kmat3,
                     const contact_mortar_weights& w, double scale,
                     const contact_friction_blocks* fb, int& ierr) {
  ierr = kor_success;
  if (nslave > contact_max_face_nodes || nmaster > contact_max_face_nodes ||
      nslave > static_cast<int>(slave_conn.size()) ||
      nmaster > static_cast<int>(master_conn.size())) {
    error_set(kor_err_coupling, "unsupported contact face node count", ierr);
    return;
  }
  int s[contact_max_face_nodes], m[contact_max_face_nodes];
  resolve_nodes(nslave, slave_conn, s);
  resolve_nodes(nmaster, master_conn, m);
  scatter_blocks(kmat, nslave, s, nmaster, m, kmat3, w, scale, fb, 0, ierr);
}

// The whole prepared stiffness of a facet pair, normal and friction.
void scatter_prepared(csr_matrix& kmat, const contact_tangent_prep& prep, int& ierr) {
  ierr = kor_success;
  if (!prep.do_add) return;
  scatter_checked(kmat, prep.nslave, prep.slave_conn, prep.nmaster, prep.master_conn, prep.ktan,
                  prep.w, prep.scale, &prep.friction, ierr);
}

// Calls f(k, eq) for each of the first count nodes of a facet that is a
// node of the equation table: eq[d] the index (from 0) of its translation d
// in a vector of size entries, -1 where it has none there.
template <class F>
void for_each_facet_node_equations(int count, std::span<const int> conn, std::size_t size, F&& f) {
  const array2<int>& dof_id = db.dof_table.dof_id;
  for (int k = 0; k < std::min(count, contact_max_face_nodes); ++k) {
    const auto i = static_cast<std::size_t>(k);
    const int node = tangent_node(conn[i]);
    if (node == 0) continue;
    std::array<std::ptrdiff_t, 3> eq{};
    for (int d = 0; d < 3; ++d) {
      const int e = dof_id(d + 1, node);
      eq[static_cast<std::size_t>(d)] = e >= 1 && static_cast<std::size_t>(e) <= size ? e - 1 : -1;
    }
    f(i, eq);
  }
}

void add_predicted_force(const contact_tangent_prep& prep) {
  if (!prep.predicted || prediction.rhs == nullptr) return;
  array1<double>& rhs = *prediction.rhs;
  const auto spread = [&](int n, std::span<const int> conn,
                          const std::array<double, contact_max_face_nodes>& share) {
    for_each_facet_node_equations(
        n, conn, rhs.size(), [&](std::size_t k, const std::array<std::ptrdiff_t, 3>& eq) {
          for (std::size_t d = 0; d < 3; ++d)
            if (eq[d] >= 0) rhs.data()[eq[d]] += share[k] * prep.predicted_force[d];
        });
  };
  spread(prep.nslave, prep.slave_conn, prep.friction.slave_row);
  spread(prep.nmaster, prep.master_conn, prep.friction.master_row);
}

// The force assembly's preparation of a facet pair and its friction law
// there, from the force the pair held at the trial's start (old; the law
// inactive without friction); false where the force assembly adds nothing.
bool present_friction(int pair, const contact_facet_set& set, int sf, int mf, int master_sign,
                      double gap, double vn, double mu, const contact_tangent_prep& prep,
                      contact_force_prep& force, contact_vector& old, contact_friction_state& st) {
  int ierr = 0;
  contact_prepare_force_state(pair, set, sf, mf, master_sign, gap, vn, prep.scale, force, ierr);
  if (ierr != 0) {
    error_clear(ierr);
    return false;
  }
  if (!force.do_add) return false;
  contact_history_sum_start(pair, set.elem_id(sf), set.face_id(sf), set.elem_id(mf),
                            set.face_id(mf), old.data());
  contact_friction_evaluate(pair, mu, force.normal_mag, force.contact_area, old.data(),
                            force.tdir.data(), force.slip_inc, st);
  return true;
}

// The friction law of a facet pair at the slip that the displacement change
// du adds to its present one; ds the added slip, P (mean slave change - mean
// master change), as the force assembly measures slip.
void friction_at_change(int pair, double mu, const contact_force_prep& force,
                        const contact_vector& old, const contact_vector& n,
                        const contact_tangent_prep& prep, const array1<double>& du,
                        contact_friction_state& at, double ds[3]) {
  const auto mean_change = [&](int count, std::span<const int> conn, double m[3]) {
    m[0] = m[1] = m[2] = 0.0;
    const int nodes = std::min(count, contact_max_face_nodes);
    if (nodes <= 0) return;
    for_each_facet_node_equations(nodes, conn, du.size(),
                                  [&](std::size_t, const std::array<std::ptrdiff_t, 3>& eq) {
                                    for (std::size_t d = 0; d < 3; ++d)
                                      if (eq[d] >= 0) m[d] += du.data()[eq[d]];
                                  });
    for (int d = 0; d < 3; ++d)
      m[d] /= nodes;
  };
  double ms[3], mm[3];
  mean_change(prep.nslave, prep.slave_conn, ms);
  mean_change(prep.nmaster, prep.master_conn, mm);
  const double dd[3] = {ms[0] - mm[0], ms[1] - mm[1], ms[2] - mm[2]};
  const double dn = n[0] * dd[0] + n[1] * dd[1] + n[2] * dd[2];
  double slip[3];
  for (int d = 0; d < 3; ++d) {
    ds[d] = dd[d] - n[d] * dn;
    slip[d] = force.slip_inc * force.tdir[static_cast<std::size_t>(d)] + ds[d];
  }
  const double len = std::sqrt(slip[0] * slip[0] + slip[1] * slip[1] + slip[2] * slip[2]);
  double dir[3] = {0.0, 0.0, 0.0};
  if (len > contact_tiny)
    for (int d = 0; d < 3; ++d)
      dir[d] = slip[d] / len;
  contact_friction_evaluate(pair, mu, force.normal_mag, force.contact_area, old.data(), dir,
                            len > contact_tiny ? len : 0.0, at);
}

// The weights of the blocks beyond the mortar spread: slip_b = +1/ns, -1/nm
// (a node's share of its facet's centre) and press_b = + or - the closed
// mortar weight of b.
void fill_block_weights(contact_tangent_prep& prep) {
  contact_friction_blocks& fb = prep.friction;
  const int ns = std::min(prep.nslave, contact_max_face_nodes);
  const int nm = std::min(prep.nmaster, contact_max_face_nodes);
  for (int k = 0; k < ns; ++k) {
    const auto i = static_cast<std::size_t>(k);
    fb.slave_slip[i] = 1.0 / ns;
    fb.slave_press[i] = prep.w.slave_w[i];
  }
  for (int k = 0; k < nm; ++k) {
    const auto i = static_cast<std::size_t>(k);
    fb.master_slip[i] = -1.0 / nm;
    fb.master_press[i] = -prep.w.master_w[i];
  }
}

// The friction stiffness of a facet pair, consistent with its force. The
// force assembly's own preparation gives the normal force N, the contact
// area, the slip s since the trial's start and the nodal shares r_a = P_a /
// L of the force (P_a the pressure-weighted shares, L their sum; slave +,
// master -); the friction law at that state, from the force the pair held at
// the trial's start, gives f, df/ds and df/dN. With F_a = r_a f,
// s = P (mean slave motion - mean master motion) and the pressure of each
// closed mortar point moving with its gap, K = -dF/du is at row node a,
// column node b
//   r_a slip_b (-df/ds P) + r_a press_b (penalty area_scale df/dN - penalty f / L) n^T
//   + sign W(a, b) penalty f n^T / L,
// W the closed mortar coupling weights (the last term the shares' change,
// added with the normal stiffness' signs). The approach damping's pressure
// c (-vn), with c = damping x velocity_scale its derivative by the facet
// centres' approach, moves P_a by press_a and L by the closed area A_c:
//   r_a slip_b c A_c (area_scale df/dN - f / L) n^T + press_a slip_b c f n^T / L.
// Sliding, it is unsymmetric.
void prepare_friction_blocks(int pair, const contact_facet_set& set, int sf, int mf,
                             int master_sign, const contact_vector& n, double gap, double vn,
                             double penalty, double damping, double mu,
                             contact_tangent_prep& prep) {
  contact_friction_blocks& fb = prep.friction;
  contact_force_prep force;
  contact_vector old{};
  contact_friction_state st;
  if (!present_friction(pair, set, sf, mf, master_sign, gap, vn, mu, prep, force, old, st) ||
      !(force.load_total > contact_tiny))
    return;
  if (prediction.du != nullptr && st.active) {
    contact_friction_state at;
    double ds[3];
    friction_at_change(pair, mu, force, old, n, prep, *prediction.du, at, ds);
    for (int i = 0; i < 3; ++i) {
      double along = 0.0;
      for (int j = 0; j < 3; ++j)
        along += at.dforce_dslip[i][j] * ds[j];
      prep.predicted_force[static_cast<std::size_t>(i)] = at.force[i] - along - st.force[i];
    }
    prep.predicted = true;
    st = at;
  }
  if (!st.active && !(force.normal_mag > 0.0)) {
    // Exactly touching counts closed: the stick spring of the first
    // penetration, so that a body held only by friction starts regular.
    const double k = penalty * force.contact_area;
    st = contact_friction_state{};
    st.active = k > contact_tiny;
    for (int i = 0; i < 3; ++i)
      st.dforce_dslip[i][i] = -k;
  }
  if (!st.active) return;
  double proj[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      proj[i][j] = (i == j ? 1.0 : 0.0) - n[i] * n[j];
  const double per_load = penalty / force.load_total;
  const double closed_area = prep.w.overlap_area;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double k = 0.0;
      for (int l = 0; l < 3; ++l)
        k -= st.dforce_dslip[i][l] * proj[l][j];
      const double share = st.force[i] / force.load_total;
      fb.kslip[i][j] =
          k + damping * closed_area * (prep.scale * st.dforce_dnormal[i] - share) * n[j];
      fb.knormal[i][j] =
          (penalty * prep.scale * st.dforce_dnormal[i] - per_load * st.force[i]) * n[j];
      fb.kshare[i][j] = per_load * st.force[i] * n[j];
      fb.kdamp[i][j] += damping * share * n[j];
    }
  const int ns = std::min(prep.nslave, contact_max_face_nodes);
  const int nm = std::min(prep.nmaster, contact_max_face_nodes);
  for (int k = 0; k < ns; ++k)
    fb.slave_row[static_cast<std::size_t>(k)] =
        force.slave_w[static_cast<std::size_t>(k)] / force.load_total;
  for (int k = 0; k < nm; ++k)
    fb.master_row[static_cast<std::size_t>(k)] =
        -force.master_w[static_cast<std::size_t>(k)] / force.load_total;
  fill_block_weights(prep);
  fb.active = largest_abs(fb.kslip) > contact_tiny || largest_abs(fb.knormal) > contact_tiny ||
              largest_abs(fb.kshare) > contact_tiny || largest_abs(fb.kdamp) > contact_tiny;
}

// The pair's normal force in the linear model at the displacement change
// du: the present force less the penalty times the closed mortar points'
// approach, P = sum_b press_b (n . du_b) (the weights of the normal
// stiffness, slave +, master -), times the area scale.
double model_normal_force(double normal_now, double penalty, const contact_vector& n,
                          const contact_tangent_prep& prep, const array1<double>& du) {
  const auto approach = [&](int count, std::span<const int> conn,
                            const std::array<double, contact_max_face_nodes>& w) {
    double sum = 0.0;
    for_each_facet_node_equations(
        count, conn, du.size(), [&](std::size_t k, const std::array<std::ptrdiff_t, 3>& eq) {
          double along = 0.0;
          for (std::size_t d = 0; d < 3; ++d)
            if (eq[d] >= 0) along += n[d] * du.data()[eq[d]];
          sum += w[k] * along;
        });
    return sum;
  };
  const double closing = approach(prep.nslave, prep.slave_conn, prep.w.slave_w) -
                         approach(prep.nmaster, prep.master_conn, prep.w.master_w);
  return normal_now - penalty * prep.scale * closing;
}

// The check of a prediction for one closed facet pair: whether the linear
// model at du pulls it (its normal force below 0: the model's normal law
// holds only while the pair stays closed), and, with friction, whether its
// friction law is linearised at du on another branch than at du_was.
void check_prediction(int pair, const contact_facet_set& set, int sf, int mf, int master_sign,
                      const contact_vector& n, double gap, double vn, double penalty, double mu,
                      const contact_tangent_prep& prep) {
  contact_force_prep force;
  contact_vector old{};
  contact_friction_state st;
  if (!present_friction(pair, set, sf, mf, master_sign, gap, vn, mu, prep, force, old, st)) return;
  const array1<double>& du = *prediction.du;
  if (model_normal_force(force.normal_mag, penalty, n, prep, du) < 0.0)
    prediction.pulled.fetch_add(1, std::memory_order_relaxed);
  if (!st.active) return;
  double ds[3];
  contact_friction_state at;
  friction_at_change(pair, mu, force, old, n, prep, du, at, ds);
  if (prediction.du_was != nullptr)
    friction_at_change(pair, mu, force, old, n, prep, *prediction.du_was, st, ds);
  if (at.slide_tangent != st.slide_tangent)
    prediction.changes.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

void contact_prepare_pair_tan(int pair, const contact_facet_set& set, int sf, int mf, double gap,
                              double vn, double area_scale, double velocity_scale, double mu,
                              contact_tangent_prep& prep, int& ierr) {
  contact_prepare_pair_tan(pair, set, sf, mf, contact_pair_master_sign(pair, set, sf, mf), gap, vn,
                           area_scale, velocity_scale, mu, prep, ierr);
}

void contact_prepare_pair_tan(int pair, const contact_facet_set& set, int sf, int mf,
                              int master_sign, double gap, double vn, double area_scale,
                              double velocity_scale, double mu, contact_tangent_prep& prep,
                              int& ierr) {
  prep.do_add = false;
  prep.npos = 0;
  prep.located_all = false;
  prep.nslave = prep.nmaster = 0;
  prep.slave_conn.fill(0);
  prep.master_conn.fill(0);
  prep.ktan = {};
  prep.friction = {};
  prep.predicted = false;
  prep.predicted_force = {};
  prep.scale = area_scale;
  ierr = kor_success;
  double offset = 0.0;
  const double closing = contact_pair_closing_gap(pair, offset);
  if (gap > closing) return;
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
  // Stiffness only where the mortar points have closed.
  contact_mortar_integrate_closed(set, sf, mf, n, closing, prep.w, ierr);
  if (ierr != 0) return;
  const double contact_area = prep.w.overlap_area * area_scale;
  if (contact_area <= contact_tiny) return;
  const contact_pair_table& t = db.contact_pair_table;
  const double penalty = pair_value(t.contact_pair_penalty, pair, 0.0);
  // The approach damping's pressure follows the facet centres' velocity,
  // which moves by velocity_scale with the displacement.
  const double damping =
      vn < 0.0 ? pair_value(t.contact_pair_damping, pair, 0.0) * velocity_scale : 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      prep.ktan[i][j] = n[j] * (n[i] * penalty);
      prep.friction.kdamp[i][j] = damping * area_scale * n[i] * n[j];
    }
  if (prediction.check) {
    check_prediction(pair, set, sf, mf, master_sign, n, gap, vn, penalty, mu, prep);
    return; // counted, nothing to add
  }
  if (mu > 0.0)
    prepare_friction_blocks(pair, set, sf, mf, master_sign, n, gap, vn, penalty, damping, mu,
                            prep);
  if (!prep.friction.active && largest_abs(prep.friction.kdamp) > contact_tiny) {
    fill_block_weights(prep);
    prep.friction.active = true;
  }
  prep.do_add = largest_abs(prep.ktan) > contact_tiny || prep.friction.active;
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
  scatter_checked(kmat, nslave, slave_conn, nmaster, master_conn, kmat3, w, scale, nullptr, ierr);
}

void add_contact_pair_mat_block(csr_matrix& kmat, int node_a_ext, int node_b_ext, double scale,
                                const contact_matrix3& kmat3, int& ierr) {
  const int node_a = tangent_node(node_a_ext), node_b = tangent_node(node_b_ext);
  if (node_a == 0 || node_b == 0) {
    error_set(kor_err_input, "contact pair tangent references unknown node", ierr);
    return;
  }
  const array2<int>& dof_id = db.dof_table.dof_id;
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

void contact_locate_pair_tan(const csr_matrix& kmat, contact_tangent_prep& prep) {
  prep.npos = 0;
  prep.located_all = false;
  if (!prep.do_add || !csr_is_allocated(kmat) ||
      prep.nslave > contact_max_face_nodes || prep.nmaster > contact_max_face_nodes)
    return;
  resolve_nodes(prep.nslave, prep.slave_conn, prep.slave_node.data());
  resolve_nodes(prep.nmaster, prep.master_conn, prep.master_node.data());
  entry_finder finder{kmat};
  bool stopped = false;
  walk_tan_blocks(
      prep.nslave, prep.slave_node.data(), prep.nmaster, prep.master_node.data(), prep.ktan,
      prep.w, prep.scale, &prep.friction,
      [&](int a, int b) { return !(stopped = a == 0 || b == 0); },
      [&](int row, int col, double value) {
        const int p = finder.find(row, col);
        if (p == 0) return !(stopped = true);
        const auto k = static_cast<std::size_t>(prep.npos++);
        prep.pos[k] = p;
        prep.add[k] = value;
        return true;
      });
  prep.located_all = !stopped;
}

void contact_scatter_pair_tan(csr_matrix& kmat, const contact_tangent_prep& prep, int& ierr) {
  if (prep.npos == 0 && !prep.located_all) {
    scatter_prepared(kmat, prep, ierr);
    return;
  }
  for (int k = 0; k < prep.npos; ++k)
    kmat.val(prep.pos[static_cast<std::size_t>(k)]) += prep.add[static_cast<std::size_t>(k)];
  ierr = kor_success;
  if (prep.located_all) return;
  // Stopped at an unknown node or an entry outside the pattern: report it
  // where the scatter meets it.
  scatter_blocks(kmat, prep.nslave, prep.slave_node.data(), prep.nmaster,
                 prep.master_node.data(), prep.ktan, prep.w, prep.scale, &prep.friction,
                 prep.npos, ierr);
}

void contact_add_pair_tangent(csr_matrix& kmat, int pair, const contact_facet_set& set, int sf,
                              int mf, double gap, double vn, double area_scale,
                              double velocity_scale, double mu, int& ierr) {
  contact_tangent_prep prep;
  contact_prepare_pair_tan(pair, set, sf, mf, gap, vn, area_scale, velocity_scale, mu, prep, ierr);
  if (ierr != 0 || !prep.do_add) return;
  scatter_prepared(kmat, prep, ierr);
  if (ierr == 0) add_predicted_force(prep);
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
    contact_keep_first_error(parallel_ierr, local_ierr);
    return;
  }
  if (!prep.do_add) return;
#pragma omp critical(korvane_contact_tangent)
  {
    if (parallel_ierr.load() == 0) {
      scatter_prepared(kmat, prep, local_ierr);
      if (local_ierr != 0) contact_keep_first_error(parallel_ierr, local_ierr);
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
    // A pair exactly touching is closed for the tangent: a body held only by
    // contact starts from a regular matrix.
    contact_set_touching_closes(true);
    apply_contact_pair_tan_one(pair, kmat, velocity_scale, ierr);
    contact_set_touching_closes(false);
    ct_pair_tangent_time(pair, contact_routes::processor_seconds() - time_start);
    if (ierr != 0) return;
  }
  ierr = kor_success;
}

void apply_contact_pair_tan_one(int pair, csr_matrix& kmat, double velocity_scale, int& ierr) {
  const contact_facet_set& set = contact_model_facet_set(tangent_route_messages.facets, ierr);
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

// ---- Friction prediction of a moving increment ----------------------------------------------

void contact_set_friction_prediction(const array1<double>* du, array1<double>* rhs) {
  prediction.du = du;
  prediction.du_was = nullptr;
  prediction.rhs = du != nullptr ? rhs : nullptr;
  prediction.check = false;
}

void contact_friction_prediction_check(const array1<double>& du, const array1<double>* du_was,
                                       int& changes, int& pulled, int& ierr) {
  ierr = kor_success;
  changes = pulled = 0;
  bool friction = false;
  for (int pair = 1; pair <= db.ncontact_pair && !friction; ++pair)
    friction = !pair_has_analytic_master(pair) && contact_pair_friction_value(pair) > 0.0;
  if (!friction) return;
  prediction.du = &du;
  prediction.du_was = du_was;
  prediction.rhs = nullptr;
  prediction.check = true;
  prediction.changes.store(0);
  prediction.pulled.store(0);
  // Walked as the tangent is, adding nothing: no matrix is needed.
  csr_matrix none;
  csr_init(none);
  apply_contact_pair_tangent(none, 0.0, ierr);
  if (ierr == 0) {
    changes = prediction.changes.load();
    pulled = prediction.pulled.load();
  }
  contact_set_friction_prediction(nullptr, nullptr);
}

// ---- Large-master tangent routes ----------------------------------------------------------

void contact_bvh_apply_pair_tangent(int pair, csr_matrix& kmat, double velocity_scale, double mu,
                                    const contact_facet_set& set,
                                    const contact_pair_membership& members,
                                    const contact_bvh& tree, int& ierr, route_mode mode) {
  contact_history_index_current(); // the parallel preparations only read the history
  tangent_large_twin twin{kmat, pair, set, members, velocity_scale, mu};
  contact_large_routes::bvh_route(twin, pair, set, members, tree, mode, ierr);
}

void contact_cache_apply_tan(int pair, csr_matrix& kmat, double velocity_scale, double mu,
                             const contact_facet_set& set, const contact_pair_membership& members,
                             int& ierr, route_mode mode) {
  contact_history_index_current(); // the parallel preparations only read the history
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
