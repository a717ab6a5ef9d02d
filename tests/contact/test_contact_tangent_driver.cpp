// The tangent pair driver on plate decks: the stiffness it assembles against
// the change of the contact force, its structure without and with friction,
// the route choice at 16 and 17 master facets and a failing middle pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "contact/contact_plates_fixture.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_state.hpp"
#include "contact/kor_contact_tangent.hpp"
#include "coupling/kor_coupling.hpp"
#include "input/deck_test.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_contact_candidate_cache.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/last_error.hpp"

namespace {

using kor::db;

class contact_tangent_driver : public kor_test::deck_test {
protected:
  void SetUp() override {
    deck_test::SetUp();
    kor::contact_candidate_cache_reset();
  }
  void TearDown() override {
    kor::cpl_finalize_facets();
    kor::contact_candidate_cache_reset();
    kor::contact_reset_search_stats();
    deck_test::TearDown();
  }
  void read(const std::string& deck) {
    ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
    kor::contact_reset_search_stats();
    ASSERT_TRUE(db.global_vectors.u.has_storage() && db.global_vectors.fcontact.has_storage());
  }
  // The model's own pattern (it couples the elements of every pair), zeroed.
  void pattern() {
    int ierr = -1;
    kor::assembly_build_csr_pattern(kmat, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  }
  int dof(int node_ext, int c) const {
    return db.dof_table.dof_id(c, kor::database_find_node(node_ext));
  }
  double entry(int row, int col) const {
    double v = 0.0;
    int ierr = 0;
    kor::csr_get_value(kmat, row, col, v, ierr);
    return v;
  }
  // Slave nodes have external ids from 100001 on.
  static bool moved(int p, bool slave) { return (db.node_table.node_id_ext(p) >= 100001) == slave; }
  // fcontact of the pair's small-master force route with every slave (or
  // every master) node moved by dz along z.
  std::vector<double> force_at(double dz, bool slave) {
    for (int p = 1; p <= db.nnode; ++p)
      db.global_vectors.u(db.dof_table.dof_id(3, p)) = moved(p, slave) ? dz : 0.0;
    db.global_vectors.fcontact.fill(0.0);
    kor::contact_facet_set set;
    int ierr = -1;
    kor::contact_facet_set_build(set, ierr);
    EXPECT_EQ(ierr, 0) << kor_test::last_error_message();
    kor::contact_vector t{};
    kor::apply_pair_force_slaves_all(1, set, t, ierr);
    EXPECT_EQ(ierr, 0) << kor_test::last_error_message();
    kor::contact_facet_set_release(set);
    std::vector<double> f(db.global_vectors.fcontact.data(),
                          db.global_vectors.fcontact.data() + db.ndof);
    db.global_vectors.u.fill(0.0);
    return f;
  }

  kor::csr_matrix kmat;
};

// A 3x3 slave plate, offset over a 4x4 master, 0.01 deep.
kor_test::plate_pair small_pair(double friction = 0.0) {
  kor_test::plate_pair p;
  p.master = {4, 4, 4.0, 4.0, 0.0, 0.0, 0.0};
  p.slave = {3, 3, 2.7, 2.7, 0.45, 0.65, -0.01};
  p.friction = friction;
  return p;
}

TEST_F(contact_tangent_driver, stiffness_times_a_rigid_normal_translation_is_minus_the_force_change) {
  ASSERT_NO_FATAL_FAILURE(read(kor_test::plate_pair_deck(small_pair())));
  ASSERT_NO_FATAL_FAILURE(pattern());
  int ierr = -1;
  kor::apply_contact_pair_tangent(kmat, 0.0, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();

  // The slave plate (the Must-show case), then the master plate, whose
  // columns are the slave-master and master-master blocks.
  for (const bool slave : {true, false}) {
    SCOPED_TRACE(slave ? "slave moved" : "master moved");
    const double delta = 1e-5;
    const std::vector<double> f_plus = force_at(delta, slave), f_minus = force_at(-delta, slave);
    std::vector<double> u(static_cast<std::size_t>(db.ndof), 0.0);
    for (int p = 1; p <= db.nnode; ++p)
      if (moved(p, slave)) u[static_cast<std::size_t>(db.dof_table.dof_id(3, p) - 1)] = delta;
    double largest = 0.0;
    std::vector<double> ku(u.size()), df(u.size());
    for (int i = 1; i <= db.ndof; ++i) {
      const auto k = static_cast<std::size_t>(i - 1);
      for (int e = kmat.row_ptr(i); e < kmat.row_ptr(i + 1); ++e)
        ku[k] += kmat.val(e) * u[static_cast<std::size_t>(kmat.col_ind(e) - 1)];
      df[k] = (f_plus[k] - f_minus[k]) / 2.0;
      largest = std::max(largest, std::fabs(df[k]));
    }
    ASSERT_GT(largest, 0.0);
    for (std::size_t k = 0; k < u.size(); ++k)
      EXPECT_NEAR(ku[k], -df[k], 1e-6 * largest) << "dof " << k + 1;
  }
}

// Flat plates in z = const: the oriented normal is +z, so a frictionless
// block is k e3 e3^T and friction adds mu k on the two in-plane diagonals.
TEST_F(contact_tangent_driver, node_blocks_are_normal_only_without_friction) {
  for (const double mu : {0.0, 0.3}) {
    SCOPED_TRACE(mu);
    ASSERT_NO_FATAL_FAILURE(read(kor_test::plate_pair_deck(small_pair(mu))));
    ASSERT_NO_FATAL_FAILURE(pattern());
    int ierr = -1;
    kor::apply_contact_pair_tangent(kmat, 0.0, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    int blocks = 0;
    for (int a = 1; a <= db.nnode; ++a)
      for (int b = 1; b <= db.nnode; ++b) {
        const int ea = db.node_table.node_id_ext(a), eb = db.node_table.node_id_ext(b);
        const double kzz = entry(dof(ea, 3), dof(eb, 3));
        if (kzz == 0.0) continue;
        ++blocks;
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j) {
            const double expected = i == 3 && j == 3 ? kzz : (i == j ? mu * kzz : 0.0);
            EXPECT_NEAR(entry(dof(ea, i), dof(eb, j)), expected, 1e-13 * std::fabs(kzz))
                << ea << " " << eb << " " << i << j;
          }
        // Rotations take nothing.
        EXPECT_EQ(entry(dof(ea, 4), dof(eb, 4)), 0.0);
      }
    EXPECT_GT(blocks, 0);
    kor::cpl_finalize_facets();
  }
}

// The route choice: only a pair of more than 16 master facets asks the
// candidate cache (nothing stored: a miss). Both stiffnesses stay symmetric.
TEST_F(contact_tangent_driver, only_more_than_sixteen_masters_look_up_the_cache) {
  struct row {
    int nx, ny, misses;
  };
  for (const row r : {row{4, 4, 0}, row{17, 1, 1}}) {
    SCOPED_TRACE(r.nx);
    kor_test::plate_pair p;
    p.master = {r.nx, r.ny, 4.25, 1.0, 0.0, 0.0, 0.0};
    p.slave = {2, 1, 3.0, 0.6, 0.5, 0.2, -0.02};
    ASSERT_NO_FATAL_FAILURE(read(kor_test::plate_pair_deck(p)));
    ASSERT_NO_FATAL_FAILURE(pattern());
    kor::contact_candidate_cache_reset();
    int ierr = -1;
    kor::apply_contact_pair_tangent(kmat, 0.0, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    int hit = 0, miss = 0, invalid = 0, store = 0, overflow = 0;
    kor::contact_candidate_cache_stats(hit, miss, invalid, store, overflow);
    EXPECT_EQ(miss, r.misses);
    EXPECT_EQ(store, 0);
    double largest = 0.0;
    for (int i = 1; i <= db.ndof; ++i)
      for (int e = kmat.row_ptr(i); e < kmat.row_ptr(i + 1); ++e) {
        largest = std::max(largest, std::fabs(kmat.val(e)));
        EXPECT_EQ(kmat.val(e), entry(kmat.col_ind(e), i));
      }
    EXPECT_GT(largest, 0.0);
    kor::cpl_finalize_facets();
  }
}

// Three slave plates on one master; the pattern leaves out the second
// plate's couplings, so its first block fails.
TEST_F(contact_tangent_driver, a_failing_second_pair_keeps_the_first_and_skips_the_third) {
  std::ostringstream d;
  kor_test::write_plate(d, {2, 2, 3.0, 3.0, 0.0, 0.0, 0.0}, 1, 1, "MASTER");
  kor_test::write_plate(d, {1, 1, 1.0, 1.0, 0.2, 0.2, -0.01}, 100001, 100001, "A");
  kor_test::write_plate(d, {1, 1, 1.0, 1.0, 1.6, 0.2, -0.01}, 200001, 200001, "B");
  kor_test::write_plate(d, {1, 1, 1.0, 1.0, 0.2, 1.6, -0.01}, 300001, 300001, "C");
  for (const char* s : {"A", "B", "C"})
    d << "*CONTACT PAIR, SLAVE=" << s << ", MASTER=MASTER, PENALTY=1000\n";
  ASSERT_NO_FATAL_FAILURE(read(d.str()));
  // Every coupling of the translations, except at B's nodes (diagonal only).
  const int ndof = db.ndof;
  std::vector<char> in_b(static_cast<std::size_t>(ndof) + 1, 0);
  for (int p = 1; p <= db.nnode; ++p)
    if (db.node_table.node_id_ext(p) / 100000 == 2)
      for (int c = 1; c <= 6; ++c) in_b[static_cast<std::size_t>(db.dof_table.dof_id(c, p))] = 1;
  kor::array1<int> row_ptr(static_cast<std::size_t>(ndof) + 1);
  std::vector<int> cols;
  row_ptr(1) = 1;
  for (int i = 1; i <= ndof; ++i) {
    for (int j = 1; j <= ndof; ++j)
      if (i == j || (in_b[static_cast<std::size_t>(i)] == 0 && in_b[static_cast<std::size_t>(j)] == 0))
        cols.push_back(j);
    row_ptr(i + 1) = static_cast<int>(cols.size()) + 1;
  }
  kor::array1<int> col_ind(cols.size());
  for (std::size_t k = 0; k < cols.size(); ++k) col_ind(static_cast<std::int64_t>(k + 1)) = cols[k];
  int ierr = -1;
  kor::csr_create_pattern(kmat, ndof, ndof, row_ptr, col_ind, ierr);
  ASSERT_EQ(ierr, 0);

  kor::apply_contact_pair_tangent(kmat, 0.0, ierr);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(kor_test::last_error_message(), "CSR entry is not present in matrix pattern");
  // A's slave-slave stiffness is in, C's is not.
  EXPECT_GT(entry(dof(100001, 3), dof(100001, 3)), 0.0);
  EXPECT_EQ(entry(dof(300001, 3), dof(300001, 3)), 0.0);
  const auto tangent_time = [](int pair) {
    int n[7];
    double search = 0.0, force = 0.0, tangent = 0.0;
    kor::contact_get_pair_stats(pair, n[0], n[1], n[2], n[3], n[4], n[5], n[6], search, force,
                                tangent);
    return tangent;
  };
  EXPECT_GT(tangent_time(2), 0.0);
  EXPECT_EQ(tangent_time(3), 0.0);
}

} // namespace
