#include "contact/kor_contact_tangent.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "base/kor_error.hpp"
#include "contact/kor_contact.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_model_facets.hpp"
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
  static_assert(std::is_trivially_copyable_v<prep> && std::is_standard_layout_v<prep>);
  static_assert(offsetof(prep, add) + sizeof(prep::add) == sizeof(prep));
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
                             a.area_scale, velocity_scale, mu, p, ierr, a.kept);
    if (ierr == 0) contact_locate_pair_tan(kmat, p);
  }
  // The record: the members before ktan; those before pos too where the
  // scatter walks the blocks (not all located); the npos located additions.
  static constexpr std::size_t head = offsetof(prep, ktan), walk = offsetof(prep, pos);
  static std::size_t kept(const prep& p) { return p.do_add && !p.located_all ? walk : head; }
  std::size_t packed_bytes(const prep& p) const {
    const auto n = static_cast<std::size_t>(p.do_add ? p.npos : 0);
    return kept(p) + n * (sizeof(int) + sizeof(double));
  }
  std::size_t pack(const prep& p, std::byte* to) const {
    const auto n = static_cast<std::size_t>(p.do_add ? p.npos : 0);
    std::byte* end = contact_large_routes::record_put(to, &p, kept(p));
    end = contact_large_routes::record_put(end, p.pos.data(), n * sizeof(int));
    end = contact_large_routes::record_put(end, p.add.data(), n * sizeof(double));
    return static_cast<std::size_t>(end - to);
  }
  void unpack(const std::byte* from, prep& p) const {
    from = contact_large_routes::record_get(from, &p, head);
    if (p.do_add && !p.located_all)
      from = contact_large_routes::record_get(from, reinterpret_cast<std::byte*>(&p) + head,
                                              walk - head);
    const auto n = static_cast<std::size_t>(p.do_add ? p.npos : 0);
    from = contact_large_routes::record_get(from, p.pos.data(), n * sizeof(int));
    contact_large_routes::record_get(from, p.add.data(), n * sizeof(double));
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
  // A commit adds to the matrix's values and to the predicted right-hand
  // side; the preparations read the matrix's pattern and the predicted
  // motion, never those, unless the motion is that right-hand side.
  bool commits_beside_preparing(const prep& p) const {
    return !p.do_add || !p.predicted || static_cast<const void*>(prediction.rhs) !=
                                            static_cast<const void*>(prediction.du);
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
  const bool pointwise = friction && fb->pointwise;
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
      const double slip = b_master ? fb->master_slip[jb] : fb->slave_slip[jb];
      const double fd = (a_master ? fb->master_press[ja] : fb->slave_press[ja]) * slip;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          k[i][j] += fd * fb->kdamp[i][j];
      if (pointwise) {
        const std::size_t at = (a_master ? contact_max_face_nodes : 0) + ja;
        const std::size_t bt = (b_master ? contact_max_face_nodes : 0) + jb;
        const contact_matrix3& kf = fb->kf[2 * contact_max_face_nodes * at + bt];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            k[i][j] += kf[i][j];
      }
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
      for (int i = 0; i < 3; ++i) { // all three: a fixed copy, no call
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
  const auto spread = [&](int n, std::span<const int> conn, std::size_t first) {
    for_each_facet_node_equations(
        n, conn, rhs.size(), [&](std::size_t k, const std::array<std::ptrdiff_t, 3>& eq) {
          const contact_vector& f = prep.predicted_force[first + k];
          for (std::size_t d = 0; d < 3; ++d)
            if (eq[d] >= 0) rhs.data()[eq[d]] += f[d];
        });
  };
  spread(prep.nslave, prep.slave_conn, 0);
  spread(prep.nmaster, prep.master_conn, contact_max_face_nodes);
}

// The force assembly's preparation of a facet pair and each mortar point's
// stored force as the trial began; false where the force assembly adds
// nothing.
bool present_friction(int pair, const contact_facet_set& set, int sf, int mf, int master_sign,
                      double gap, double vn, double mu, const contact_tangent_prep& prep,
                      contact_force_prep& force, std::span<contact_vector> old,
                      std::span<const contact_overlap_corner> kept = {}) {
  int ierr = 0;
  contact_prepare_force_state(pair, set, sf, mf, master_sign, gap, vn, prep.scale, force, ierr,
                              kept);
  if (ierr != 0) {
    error_clear(ierr);
    return false;
  }
  if (!force.do_add) return false;
  if (!force.friction && mu > 0.0) contact_prepare_point_slips(set, sf, mf, force);
  if (force.friction) contact_point_history(pair, set, sf, mf, force, true, old);
  return true;
}

// The change du at the facet pair's nodes (slave 0.., master from
// contact_max_face_nodes).
void facet_pair_change(const contact_tangent_prep& prep, const array1<double>& du,
                       std::array<contact_vector, 2 * contact_max_face_nodes>& out) {
  out.fill(contact_vector{0.0, 0.0, 0.0});
  const auto take = [&](int count, std::span<const int> conn, std::size_t first) {
    for_each_facet_node_equations(count, conn, du.size(),
                                  [&](std::size_t k, const std::array<std::ptrdiff_t, 3>& eq) {
                                    for (std::size_t d = 0; d < 3; ++d)
                                      if (eq[d] >= 0) out[first + k][d] = du.data()[eq[d]];
                                  });
  };
  take(prep.nslave, prep.slave_conn, 0);
  take(prep.nmaster, prep.master_conn, contact_max_face_nodes);
}

// The slip that the nodal change adds at mortar point q: P (slave surface
// change - master surface change) there, as the force assembly measures slip.
contact_vector point_change(const contact_force_prep& force, const contact_tangent_prep& prep,
                            int q, const contact_vector& n,
                            const std::array<contact_vector, 2 * contact_max_face_nodes>& change) {
  const contact_point_shapes& sh = force.qshape[static_cast<std::size_t>(q)];
  contact_vector d{0.0, 0.0, 0.0};
  for (int i = 0; i < std::min(prep.nslave, contact_max_face_nodes); ++i)
    for (std::size_t c = 0; c < 3; ++c)
      d[c] += sh[static_cast<std::size_t>(i)] * change[static_cast<std::size_t>(i)][c];
  for (int j = 0; j < std::min(prep.nmaster, contact_max_face_nodes); ++j) {
    const auto at = static_cast<std::size_t>(contact_max_face_nodes + j);
    for (std::size_t c = 0; c < 3; ++c)
      d[c] -= sh[at] * change[at][c];
  }
  const double dn = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
  return {d[0] - n[0] * dn, d[1] - n[1] * dn, d[2] - n[2] * dn};
}

contact_vector add_vectors(const contact_vector& a, const contact_vector& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

// The weights of the blocks beyond the friction: slip_b = +1/ns, -1/nm (a
// node's share of its facet's centre) and press_b = + or - the closed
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

// Scratch of one friction preparation: each thread its own.
struct friction_scratch {
  contact_force_prep force;
  std::array<contact_vector, contact_max_mortar_qp> old;
  std::array<contact_vector, 2 * contact_max_face_nodes> change, change_was;
};
friction_scratch& the_friction_scratch() {
  thread_local friction_scratch s;
  return s;
}

// Whether a point's friction derivatives are those of a stick: df/ds = -kt I
// and no dependence on the normal force.
bool stick_spring(const contact_friction_state& st) {
  const double kt = st.dforce_dslip[0][0];
  for (int i = 0; i < 3; ++i) {
    if (st.dforce_dnormal[i] != 0.0) return false;
    for (int j = 0; j < 3; ++j)
      if (st.dforce_dslip[i][j] != (i == j ? kt : 0.0)) return false;
  }
  return true;
}

// The friction stiffness of a facet pair, consistent with its force: the
// force assembly's own preparation gives every mortar point's normal force
// N_q, closed area A_q, slip s_q since the trial's start and shapes; the
// friction law there, from the point's force as the trial began, gives f_q,
// df/ds and df/dN, and the blocks of contact_friction_blocks follow. A
// point exactly touching (no pressure) takes the stick spring penalty x A_q,
// so that a body held only by friction starts regular. Sliding, it is
// unsymmetric.
void prepare_friction_blocks(int pair, const contact_facet_set& set, int sf, int mf,
                             int master_sign, const contact_vector& n, double gap, double vn,
                             double penalty, double damping, double mu, contact_tangent_prep& prep,
                             std::span<const contact_overlap_corner> kept) {
  contact_friction_blocks& fb = prep.friction;
  friction_scratch& sc = the_friction_scratch();
  contact_force_prep& force = sc.force;
  const std::span<contact_vector> old{sc.old.data(), sc.old.size()};
  if (!present_friction(pair, set, sf, mf, master_sign, gap, vn, mu, prep, force, old, kept) ||
      !force.friction)
    return;
  const bool predict = prediction.du != nullptr;
  if (predict) facet_pair_change(prep, *prediction.du, sc.change);
  const int ns = std::min(prep.nslave, contact_max_face_nodes);
  const int nm = std::min(prep.nmaster, contact_max_face_nodes);
  // The facet pair's nodes: their slots in kf and their signs.
  std::array<std::size_t, 2 * contact_max_face_nodes> slot{};
  std::array<double, 2 * contact_max_face_nodes> sign{}, centre{};
  int nn = 0;
  for (int i = 0; i < ns; ++i, ++nn) {
    slot[static_cast<std::size_t>(nn)] = static_cast<std::size_t>(i);
    sign[static_cast<std::size_t>(nn)] = 1.0;
    centre[static_cast<std::size_t>(nn)] = 1.0 / ns;
  }
  for (int j = 0; j < nm; ++j, ++nn) {
    slot[static_cast<std::size_t>(nn)] = static_cast<std::size_t>(contact_max_face_nodes + j);
    sign[static_cast<std::size_t>(nn)] = -1.0;
    centre[static_cast<std::size_t>(nn)] = -1.0 / nm;
  }
  const auto un = static_cast<std::size_t>(nn);
  for (std::size_t a = 0; a < un; ++a)
    for (std::size_t b = 0; b < un; ++b)
      fb.kf[2 * contact_max_face_nodes * slot[a] + slot[b]] = {};
  std::array<contact_matrix3, 2 * contact_max_face_nodes> kdamp_row{};
  double proj[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      proj[i][j] = (i == j ? 1.0 : 0.0) - n[i] * n[j];
  bool any = false, any_stick = false;
  std::array<double, 4 * contact_max_face_nodes * contact_max_face_nodes> stick{};
  for (int q = 0; q < force.qcount; ++q) {
    const auto k = static_cast<std::size_t>(q);
    contact_friction_state st;
    contact_point_friction(pair, mu, force, q, sc.old[k], force.qslip[k], st);
    if (predict && st.active) {
      const contact_vector ds = point_change(force, prep, q, n, sc.change);
      contact_friction_state at;
      contact_point_friction(pair, mu, force, q, sc.old[k], add_vectors(force.qslip[k], ds), at);
      contact_vector df{};
      for (int i = 0; i < 3; ++i) {
        double along = 0.0;
        for (int j = 0; j < 3; ++j)
          along += at.dforce_dslip[i][j] * ds[static_cast<std::size_t>(j)];
        df[static_cast<std::size_t>(i)] = at.force[i] - along - st.force[i];
      }
      const contact_point_shapes& sh = force.qshape[k];
      for (std::size_t a = 0; a < un; ++a)
        for (std::size_t d = 0; d < 3; ++d)
          prep.predicted_force[slot[a]][d] += sign[a] * sh[slot[a]] * df[d];
      prep.predicted = true;
      st = at;
    }
    if (!st.active && !(force.qnormal[k] > 0.0)) {
      const double kt = penalty * force.qarea[k];
      if (!(kt > contact_tiny)) continue;
      st = contact_friction_state{};
      st.active = true;
      for (int i = 0; i < 3; ++i)
        st.dforce_dslip[i][i] = -kt;
    }
    if (!st.active) continue;
    any = true;
    const contact_point_shapes& sh = force.qshape[k];
    if (stick_spring(st)) {
      // A stick's block is its spring times the tangential projector: the
      // blocks take the pair's spring-weighted shape products at the end.
      const double kt = -st.dforce_dslip[0][0];
      for (std::size_t a = 0; a < un; ++a) {
        const double wa = sign[a] * sh[slot[a]] * kt;
        if (wa == 0.0) continue;
        for (std::size_t b = 0; b < un; ++b)
          stick[a * un + b] += wa * sign[b] * sh[slot[b]];
      }
      any_stick = true;
      continue;
    }
    contact_matrix3 m, e;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double v = 0.0;
        for (int l = 0; l < 3; ++l)
          v -= st.dforce_dslip[i][l] * proj[l][j];
        m[i][j] = v + penalty * force.qarea[k] * st.dforce_dnormal[i] * n[j];
        e[i][j] = damping * force.qarea[k] * st.dforce_dnormal[i] * n[j];
      }
    for (std::size_t a = 0; a < un; ++a) {
      const double wa = sign[a] * sh[slot[a]];
      if (wa == 0.0) continue;
      contact_matrix3& da = kdamp_row[a];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          da[i][j] += wa * e[i][j];
      for (std::size_t b = 0; b < un; ++b) {
        const double w = wa * sign[b] * sh[slot[b]];
        contact_matrix3& kab = fb.kf[2 * contact_max_face_nodes * slot[a] + slot[b]];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            kab[i][j] += w * m[i][j];
      }
    }
  }
  if (!any) return;
  if (any_stick)
    for (std::size_t a = 0; a < un; ++a)
      for (std::size_t b = 0; b < un; ++b) {
        const double w = stick[a * un + b];
        contact_matrix3& kab = fb.kf[2 * contact_max_face_nodes * slot[a] + slot[b]];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            kab[i][j] += w * proj[i][j];
      }
  if (damping != 0.0)
    for (std::size_t a = 0; a < un; ++a)
      for (std::size_t b = 0; b < un; ++b) {
        contact_matrix3& kab = fb.kf[2 * contact_max_face_nodes * slot[a] + slot[b]];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            kab[i][j] += centre[b] * kdamp_row[a][i][j];
      }
  fb.pointwise = true;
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
// holds only while the pair stays closed), and, with friction, whether the
// friction law of some mortar point is linearised at du on another branch
// than at du_was.
void check_prediction(int pair, const contact_facet_set& set, int sf, int mf, int master_sign,
                      const contact_vector& n, double gap, double vn, double penalty, double mu,
                      const contact_tangent_prep& prep) {
  friction_scratch& sc = the_friction_scratch();
  contact_force_prep& force = sc.force;
  const std::span<contact_vector> old{sc.old.data(), sc.old.size()};
  if (!present_friction(pair, set, sf, mf, master_sign, gap, vn, mu, prep, force, old)) return;
  const array1<double>& du = *prediction.du;
  if (model_normal_force(force.normal_mag, penalty, n, prep, du) < 0.0)
    prediction.pulled.fetch_add(1, std::memory_order_relaxed);
  if (!force.friction) return;
  facet_pair_change(prep, du, sc.change);
  if (prediction.du_was != nullptr) facet_pair_change(prep, *prediction.du_was, sc.change_was);
  for (int q = 0; q < force.qcount; ++q) {
    const auto k = static_cast<std::size_t>(q);
    contact_friction_state st, at;
    contact_point_friction(pair, mu, force, q, sc.old[k], force.qslip[k], st);
    if (!st.active) continue;
    contact_point_friction(pair, mu, force, q, sc.old[k],
                           add_vectors(force.qslip[k], point_change(force, prep, q, n, sc.change)),
                           at);
    if (prediction.du_was != nullptr)
      contact_point_friction(
          pair, mu, force, q, sc.old[k],
          add_vectors(force.qslip[k], point_change(force, prep, q, n, sc.change_was)), st);
    if (at.slide_tangent != st.slide_tangent) {
      prediction.changes.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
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
                              int& ierr, std::span<const contact_overlap_corner> kept) {
  prep.do_add = false;
  prep.npos = 0;
  prep.located_all = false;
  prep.nslave = prep.nmaster = 0;
  prep.slave_conn.fill(0);
  prep.master_conn.fill(0);
  prep.ktan = {};
  prep.friction.active = prep.friction.pointwise = false;
  prep.friction.kdamp = {};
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
  contact_mortar_integrate_closed(set, sf, mf, n, closing, prep.w, ierr, kept);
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
    prepare_friction_blocks(pair, set, sf, mf, master_sign, n, gap, vn, penalty, damping, mu, prep,
                            kept);
  if (prep.friction.pointwise || largest_abs(prep.friction.kdamp) > contact_tiny) {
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
