// The model's contact facets with few slaves on a large moving master: a
// 2 x 2 block resting under gravity and pulled across a 16 x 16 plate whose
// bottom rises, so that every master facet moves in every step. A step
// measures the slaves and their listed candidates only and tests no other
// master, with the forces of a search that measures and searches every
// facet anew at every step; a facet crushed far from the block still ends
// the step it is crushed in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "api/kor_api_explicit.hpp"
#include "contact/kor_contact_state.hpp"
#include "mesh/kor_contact_candidate_cache.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"
#include "support/plate_block_mesh.hpp"

namespace {

using kor::db;

constexpr int plate_n = 16, block_n = 2;
constexpr double dt = 5.0e-8;
constexpr kor_test::plate_block_mesh mesh{plate_n, block_n};

int plate_node(int i, int j, int k) {
  return mesh.plate_node(i, j, k);
}

// The plate's bottom rises; its corner node (16, 16) at the bottom is held
// in x unless corner_x says otherwise. extra: deck lines after the loads.
std::string deck(const std::string& extra, const std::string& corner_x = "") {
  std::ostringstream d;
  d.precision(17);
  mesh.write(d, 0.5 * (plate_n - block_n) + 0.25, 0.0);
  const int pm = plate_n + 1;
  const int corner = pm * pm;
  d << "*NSET, NSET=PLATE_BOTTOM, GENERATE\n1, " << corner - 1 << ", 1\n*NSET, NSET=CORNER\n"
    << corner << "\n*NSET, NSET=BLOCK_NODES, GENERATE\n"
    << mesh.block_node(0, 0, 0) << ", " << mesh.block_node(block_n, block_n, 1) << ", 1\n";
  d << "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
       "*SOLID SECTION, ELSET=PLATE, MATERIAL=STEEL\n"
       "*SOLID SECTION, ELSET=BLOCK, MATERIAL=STEEL\n"
       "*SURFACE, NAME=BLOCK_BASE\nBLOCK, S1\n*SURFACE, NAME=PLATE_TOP\nPLATE, S2\n"
       "*CONTACT PAIR, PENALTY=1.0e4, FRICTION=0.3, DAMPING=0.001\nBLOCK_BASE, PLATE_TOP\n"
       "*AMPLITUDE, NAME=RISE\n0.0, 0.0, 1.0, 1.0\n"
       "*BOUNDARY\nPLATE_BOTTOM, 1, 2\nCORNER, 2, 2\n*BOUNDARY, AMPLITUDE=RISE\n"
       "PLATE_BOTTOM, 3, 3, 1.0\nCORNER, 3, 3, 1.0\n"
    << (corner_x.empty() ? std::string("*BOUNDARY\nCORNER, 1, 1\n") : corner_x)
    // The block pressed by 0.9 N and pulled by 2.25 N at its mid-height
    // slides by more than the candidate lists reach.
    << "*DLOAD\nBLOCK, GRAV, 9810.0, 0.0, 0.0, -1.0\n*CLOAD\nBLOCK_NODES, 1, 0.125\nBLOCK_NODES, "
       "3, -0.05\n"
    << extra << "*DYNAMIC\n"
    << dt << ", 1.0\n";
  return d.str();
}

class contact_model_facets : public kor_test::facade_session {
protected:
  void build(const std::string& extra = "", const std::string& corner_x = "") {
    ASSERT_NO_FATAL_FAILURE(read_and_build(deck(extra, corner_x)));
    int ierr = 0;
    kor::kor_compute_lumped_mass(ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  }
  // steps explicit steps; with fresh_search the candidate lists are
  // forgotten before every step, so that every facet is measured and the
  // hierarchy searched anew. Returns the largest number of masters tested
  // in a step; touching counts the steps with the pair active.
  int advance(int steps, bool fresh_search, int& ierr) {
    int most = 0;
    touching = 0;
    for (int s = 0; s < steps; ++s) {
      if (fresh_search) kor::contact_candidate_cache_reset();
      kor::kor_advance_explicit(dt, ierr);
      if (ierr != 0) return most;
      int facets = 0, masters = 0, broad = 0, active = 0, nodes = 0;
      kor::contact_get_search_stats(facets, masters, broad, active, nodes);
      most = std::max(most, broad);
      if (active > 0) ++touching;
    }
    return most;
  }
  int touching = 0;
  static std::vector<double> state() {
    std::vector<double> s;
    for (const auto* v : {&db.global_vectors.u, &db.global_vectors.v, &db.global_vectors.fcontact})
      s.insert(s.end(), v->data(), v->data() + v->size());
    return s;
  }
};

TEST_F(contact_model_facets, a_step_tests_the_candidates_only_with_the_forces_of_a_full_search) {
  constexpr int steps = 1500;
  ASSERT_NO_FATAL_FAILURE(build());
  int ierr = 0;
  const int tested = advance(steps, false, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  int hits = 0, misses = 0, invalid = 0, stores = 0, overflows = 0;
  kor::contact_candidate_cache_stats(hits, misses, invalid, stores, overflows);
  const std::vector<double> kept = state();
  const double slid = db.global_vectors.u(
      db.dof_table.dof_id(1, kor::database_find_node(mesh.block_node(0, 0, 0))));
  const int touched = touching;
  int finalize = 0;
  kor::kor_finalize(finalize);
  kor::kor_initialize(finalize);

  ASSERT_NO_FATAL_FAILURE(build());
  const int full_tested = advance(steps, true, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const std::vector<double> full = state();

  // The block stays on the plate and slides past the lists' reach (a
  // quarter of half the smallest facet radius, 0.088 mm), so the lists were
  // made again, and served the other steps.
  EXPECT_GT(touched, steps / 2);
  EXPECT_GT(slid, 0.1);
  EXPECT_GT(stores, 1);
  EXPECT_GT(hits, steps - 2 * stores);
  // The 4 slaves test the masters near them, as the full search does, not
  // the plate's 256.
  EXPECT_EQ(tested, full_tested);
  EXPECT_LT(tested, 256 / 2);
  ASSERT_EQ(kept.size(), full.size());
  double largest = 0.0, worst = 0.0;
  for (std::size_t i = 0; i < full.size(); ++i) {
    largest = std::max(largest, std::fabs(full[i]));
    worst = std::max(worst, std::fabs(kept[i] - full[i]));
  }
  EXPECT_LE(worst, 1e-10 * largest);
}

// A corner node of the plate driven to reach its neighbour exactly at step 40
// crushes the facets between them, far from the block: a master facet of
// the pair (top: the two nodes otherwise held) or only facets no pair names
// (bottom: the two rise together). The next step's contact assembly, at the
// positions the step starts from, refuses it.
TEST_F(contact_model_facets, a_facet_crushed_far_from_the_slaves_ends_its_step) {
  std::ostringstream jump;
  jump << "*AMPLITUDE, NAME=JUMP\n0.0, 0.0, " << 39.5 * dt << ", 1.0, 1.0, 1.0\n";
  const int top = plate_node(plate_n, plate_n, 1), beside = plate_node(plate_n - 1, plate_n, 1);
  const std::string top_case = jump.str() + "*BOUNDARY\n" + std::to_string(top) + ", 2, 3\n" +
                               std::to_string(beside) + ", 1, 3\n*BOUNDARY, AMPLITUDE=JUMP\n" +
                               std::to_string(top) + ", 1, 1, -1.0\n";
  const std::string bottom_case = "*BOUNDARY, AMPLITUDE=JUMP\nCORNER, 1, 1, -1.0\n";
  for (const bool at_top : {true, false}) {
    SCOPED_TRACE(at_top ? "master facet" : "facet of no pair");
    if (at_top)
      ASSERT_NO_FATAL_FAILURE(build(top_case));
    else
      ASSERT_NO_FATAL_FAILURE(build("", jump.str() + bottom_case));
    int ierr = 0;
    advance(40, false, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    ::testing::internal::CaptureStdout();
    kor::kor_advance_explicit(dt, ierr);
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(ierr, 0);
    EXPECT_EQ(kor_test::last_error_message(), "facet has zero area triangle");
    int finalize = 0;
    kor::kor_finalize(finalize);
    kor::kor_initialize(finalize);
  }
}

} // namespace
