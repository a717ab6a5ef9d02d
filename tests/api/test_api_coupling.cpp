// The coupling facade: partner loads validated as a batch, cached with their
// moments, reported, and the direct force operations on fsph.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "api/kor_api.hpp"
#include "api/kor_api_coupling.hpp"
#include "api/kor_api_explicit.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor::db;

// A free bar of two unit C3D8 along x (nodes 1..12) and node 99, which no
// element uses (no equations).
const std::string bar_deck = "*NODE\n"
                             "1, 0, 0, 0\n2, 1, 0, 0\n3, 2, 0, 0\n4, 0, 1, 0\n5, 1, 1, 0\n"
                             "6, 2, 1, 0\n7, 0, 0, 1\n8, 1, 0, 1\n9, 2, 0, 1\n10, 0, 1, 1\n"
                             "11, 1, 1, 1\n12, 2, 1, 1\n99, 5, 5, 5\n"
                             "*ELEMENT, TYPE=C3D8, ELSET=BAR\n"
                             "1, 1, 2, 5, 4, 7, 8, 11, 10\n2, 2, 3, 6, 5, 8, 9, 12, 11\n"
                             "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000, 0.3\n"
                             "*SOLID SECTION, ELSET=BAR, MATERIAL=STEEL\n";

// Starts at zero throughout, so a default diag also serves as the expected state before any batch
// is rejected.
struct diag {
  kor::coupling_vector force{}, moment{};
  int accepted = 0, nonfinite = 0, unknown = 0, capacity = 0;
};

// Returns a value, so it has to use EXPECT: the ASSERT macros return without a value and compile
// only in void functions.
diag read_diag() {
  diag d;
  int ierr = -1;
  kor::kor_get_coupling_load_diag(d.force, d.moment, d.accepted, d.nonfinite, d.unknown,
                                  d.capacity, ierr);
  EXPECT_EQ(ierr, 0);
  return d;
}

// One batch of loads.
struct batch {
  // Parallel lists with one entry per load, while forces holds three values per load in x, y, z
  // order. Adding through add keeps them in step.
  std::vector<int> nodes, sources, modes, flags;
  std::vector<double> forces;
  // The default flag 1 makes a load count; with flag 0 the batch carries it but the facade ignores
  // it.
  void add(int node, std::array<double, 3> f, int source = 1, int mode = 0, int flag = 1) {
    nodes.push_back(node);
    sources.push_back(source);
    modes.push_back(mode);
    flags.push_back(flag);
    forces.insert(forces.end(), f.begin(), f.end());
  }
  int apply() const {
    int ierr = -1;
    kor::kor_apply_coupling_nodal_forces(static_cast<int>(nodes.size()), nodes, forces, sources,
                                         modes, flags, ierr);
    return ierr;
  }
};

// Gives each test the built bar in a fresh facade session, with the diagnostic counters at zero.
class api_coupling : public kor_test::facade_session {
protected:
  void SetUp() override {
    facade_session::SetUp();
    int ierr = -1;
    // Done here and again in TearDown, so the counts of one test cannot reach the next, whichever
    // fixture that uses.
    kor::reset_coupling_load_diagnostics();
    dir_.write("bar.inp", bar_deck);
    kor::kor_read_inp("bar.inp", ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    kor::kor_build_model(ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  }
  void TearDown() override {
    kor::reset_coupling_load_diagnostics();
    facade_session::TearDown();
  }
  // Sums absolute values because opposite forces would cancel in a plain sum; a result of 0 proves
  // that every entry is 0.
  static double fsph_sum() {
    double s = 0.0;
    for (int e = 1; e <= db.ndof; ++e)
      s += std::fabs(db.global_vectors.fsph(e));
    return s;
  }
};

TEST_F(api_coupling, node_index_gives_the_rows_of_the_database_lookup) {
  // Ids 1..12 and 99 are sparse for their range; 1..13 compact. A repeated
  // id resolves to its first row in both forms.
  for (const int last_id : {99, 13, 5}) {
    // Renames the last of the 13 rows. With 5 the id occurs twice, in rows 5 and 13, and the
    // lookup must give row 5.
    db.node_table.node_id_ext(db.nnode) = last_id;
    int ierr = -1;
    // The index is built from the ids as they are now, so it has to be rebuilt after each
    // renaming.
    kor::coupling_index_nodes(ierr);
    ASSERT_EQ(ierr, 0);
    // The list also holds ids that miss: 0, -4 and 100 lie outside every range, and 13 falls in a
    // gap while the last id is 99. Misses must agree with the database lookup too.
    for (int id : {1, 5, 7, 12, 13, 99, 0, -4, 100})
      EXPECT_EQ(kor::coupling_find_node(id), kor::database_find_node(id)) << id << " " << last_id;
  }
}

TEST_F(api_coupling, accepted_loads_enter_fsph_and_the_cache_with_their_moment) {
  batch b;
  b.add(2, {0, 1, 0}); // node 2 at (1, 0, 0): moment (0, 0, 1)
  b.add(99, {5, 5, 5}); // no equations: accepted, fsph unchanged
  // Node 3 lies on the x axis, so a force along x has no moment and even the largest double leaves
  // the moment sum finite.
  b.add(3, {std::numeric_limits<double>::max(), 0, 0});
  b.add(4, {std::nan(""), 0, 0}, 1, 0, 0); // unflagged: ignored, NaN and all
  b.add(12345, {1, 1, 1}, 1, 0, 0);
  ASSERT_EQ(b.apply(), 0) << kor_test::last_error_message();
  const diag d = read_diag();
  // Three of the five loads are flagged. The ignored NaN and the ignored unknown node neither
  // count nor reject the batch.
  EXPECT_EQ(d.accepted, 3);
  EXPECT_EQ(d.moment[2], 1.0);
  kor::coupling_vector total{};
  int ierr = -1;
  kor::kor_get_sph_force_summary(total, ierr);
  // Node 99 carries 5 in each direction; 1 here and 0 in z show that its load never reached fsph.
  EXPECT_EQ(total[1], 1.0);
  EXPECT_EQ(total[0], std::numeric_limits<double>::max());
  EXPECT_EQ(total[2], 0.0);
}

TEST_F(api_coupling, a_rejected_batch_changes_only_its_counter) {
  struct reject_case {
    batch b;
    const char* message;
    int nonfinite, unknown, capacity;
  };
  std::vector<reject_case> cases(3);
  // Two of the three components are not finite, and the counter rises by 2: it counts components,
  // not loads.
  cases[0].b.add(1, {std::nan(""), 0, std::numeric_limits<double>::infinity()});
  cases[0].b.add(12345, {1, 0, 0}); // unknown, but not counted: the first rule wins
  // The right side copies the batch into a temporary before the assignment, so the loads added
  // above survive while the other members are filled in.
  cases[0] = {cases[0].b, "coupling nodal force is not finite", 2, 0, 0};
  cases[1].b.add(1, {1, 0, 0});
  cases[1].b.add(12345, {1, 0, 0});
  cases[1] = {cases[1].b, "coupling nodal force references unknown node", 0, 1, 0};
  // A negative source id is refused as bad metadata and booked under the capacity counter.
  cases[2].b.add(1, {1, 0, 0}, -1);
  cases[2] = {cases[2].b, "coupling load metadata is invalid", 0, 0, 1};
  // Each load finite, their sum not: on one node, or in the total over two;
  // the loads added before the overflow are undone.
  const double big = std::numeric_limits<double>::max();
  cases.resize(5);
  cases[3].b.add(2, {0, 1, 0});
  // Finite alone, but big + big overflows on the same equation.
  cases[3].b.add(3, {big, 0, 0});
  cases[3].b.add(3, {big, 0, 0});
  cases[3] = {cases[3].b, "coupling nodal force is not finite", 1, 0, 0};
  // Here each node's own entry stays finite at -big; only the total over both nodes overflows.
  cases[4].b.add(2, {0, -big, 0});
  cases[4].b.add(3, {0, -big, 0});
  cases[4] = {cases[4].b, "coupling nodal force is not finite", 1, 0, 0};
  // The counters run on from batch to batch, so the expected values are accumulated: nonfinite
  // goes 2, 2, 2, 3, 4 over the five cases.
  diag expect{};
  for (const reject_case& c : cases) {
    EXPECT_EQ(c.b.apply(), kor::kor_err_coupling);
    EXPECT_EQ(kor_test::last_error_message(), c.message);
    expect.nonfinite += c.nonfinite;
    expect.unknown += c.unknown;
    expect.capacity += c.capacity;
    const diag d = read_diag();
    EXPECT_EQ(d.nonfinite, expect.nonfinite) << c.message;
    EXPECT_EQ(d.unknown, expect.unknown) << c.message;
    EXPECT_EQ(d.capacity, expect.capacity) << c.message;
    EXPECT_EQ(d.accepted, 0);
    // Several cases begin with a valid load, so a zero sum shows that nothing of a rejected batch
    // stays behind.
    EXPECT_EQ(fsph_sum(), 0.0);
  }
  int ierr = -1;
  kor::kor_apply_coupling_nodal_forces(-1, {}, {}, {}, {}, {}, ierr);
  EXPECT_EQ(kor_test::last_error_message(), "number of coupling loads is negative");
  // A negative load count also goes to the capacity counter.
  EXPECT_EQ(read_diag().capacity, expect.capacity + 1);
}

TEST_F(api_coupling, the_cache_holds_one_hundred_thousand_loads) {
  batch fill;
  // Loads of zero force still take a cache entry each, so this leaves room for exactly one more.
  for (int i = 0; i < kor::coupling_load_cache_max - 1; ++i)
    fill.add(1, {0, 0, 0});
  ASSERT_EQ(fill.apply(), 0);
  batch two;
  two.add(1, {1, 0, 0});
  two.add(2, {1, 0, 0});
  // One of the two loads would fit, but a batch is taken whole or not at all.
  EXPECT_EQ(two.apply(), kor::kor_err_coupling);
  EXPECT_EQ(kor_test::last_error_message(), "coupling load cache capacity exceeded");
  // This single refusal of two loads raises the counter by 2.
  EXPECT_EQ(read_diag().capacity, 2);
  batch one;
  one.add(1, {1, 0, 0});
  EXPECT_EQ(one.apply(), 0);
  // The batch of one takes the last free entry, so the limit itself can be reached.
  EXPECT_EQ(read_diag().accepted, kor::coupling_load_cache_max);
  int ierr = -1;
  kor::kor_clear_coupling_loads(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(read_diag().accepted, 0);
  EXPECT_EQ(fsph_sum(), 0.0);
}

TEST_F(api_coupling, reports_list_loads_then_sources_in_first_seen_order) {
  int ierr = -1;
  kor::kor_write_cpl_reports("load.csv", "surface.csv", ierr);
  ASSERT_EQ(ierr, 0);
  // With no loads cached, both reports still get their header line.
  EXPECT_EQ(kor_test::read_file("load.csv"), "index,node_id,source_id,load_mode,fx,fy,fz,mx,my,mz\n");
  EXPECT_EQ(kor_test::read_file("surface.csv"), "source_id,count,fx,fy,fz,mx,my,mz\n");
  batch b;
  // Source 7 comes first and returns in the third load, so the surface report must list 7 with a
  // count of 2 before 3, which rules out sorting by id.
  b.add(2, {0, 1, 0}, 7, 2);
  b.add(1, {1, 0, 0}, 3);
  b.add(3, {0, 0, -1e-120}, 7);
  ASSERT_EQ(b.apply(), 0);
  kor::kor_write_cpl_reports("load.csv", "surface.csv", ierr);
  ASSERT_EQ(ierr, 0);
  const std::vector<std::string> load = kor_test::split_lines(kor_test::read_file("load.csv"));
  ASSERT_EQ(load.size(), 4u);
  // Index 1, node 2, source 7, mode 2, then force and moment. The unit y force at (1, 0, 0) gives
  // the moment (0, 0, 1); each real fills 16 characters.
  EXPECT_EQ(load[1], "1,2,7,2,  0.00000000E+00,  1.00000000E+00,  0.00000000E+00,  0.00000000E+00,"
                     "  0.00000000E+00,  1.00000000E+00");
  EXPECT_EQ(load[3].substr(0, 6), "3,3,7,");
  EXPECT_NE(load[3].find(",-1.00000000E-120,"), std::string::npos) << load[3]; // a three-digit exponent keeps its letter
  const std::vector<std::string> surf = kor_test::split_lines(kor_test::read_file("surface.csv"));
  ASSERT_EQ(surf.size(), 3u);
  EXPECT_EQ(surf[1].substr(0, 4), "7,2,");
  EXPECT_EQ(surf[2].substr(0, 4), "3,1,");
  kor::coupling_vector f{}, m{};
  int count = -1;
  kor::kor_get_cpl_source_load_diag(5, f, m, count, ierr);
  // A source without loads is not an error: the count changes from its preset -1 to 0.
  EXPECT_EQ(count, 0);
  kor::kor_get_cpl_source_load_diag(-1, f, m, count, ierr);
  EXPECT_EQ(kor_test::last_error_message(), "coupling source id is negative");
  // A name of blanks is treated as empty.
  kor::kor_write_cpl_reports("  ", "surface.csv", ierr);
  EXPECT_EQ(ierr, kor::kor_err_output);
  EXPECT_EQ(kor_test::last_error_message(), "coupling load report filename empty");
  kor::kor_write_cpl_reports("load.csv", "", ierr);
  EXPECT_EQ(kor_test::last_error_message(), "coupling surface report filename empty");
}

TEST_F(api_coupling, a_coupling_force_applied_once_gives_momentum_force_times_time) {
  int ierr = -1;
  // The explicit step divides by the lumped mass and refuses a non-positive one, so the masses
  // must be there before the first advance.
  kor::kor_compute_lumped_mass(ierr);
  ASSERT_EQ(ierr, 0);
  kor::kor_set_output_interval(0, ierr);
  batch b;
  for (int node : {3, 6, 9, 12})
    b.add(node, {25.0, 0, 0}); // 100 in x on the end face
  ASSERT_EQ(b.apply(), 0);
  const double dt = 1e-7;
  const int nsteps = 50;
  // The loads were applied once, before the loop, and must act in each step: 100 * 50 * 1e-7 =
  // 5e-4 of momentum. Internal forces cancel in the sum over the free bar.
  for (int s = 0; s < nsteps; ++s) {
    kor::kor_advance_explicit(dt, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  }
  double momentum = 0.0;
  for (int p = 1; p <= db.nnode; ++p) {
    const int eq = db.dof_table.dof_id(1, p);
    // Node 99 has no equation, so its number must not be used as an index.
    if (eq > 0) momentum += db.global_vectors.mass_diag(eq) * db.global_vectors.v(eq);
  }
  EXPECT_NEAR(momentum, 100.0 * nsteps * dt, 1e-9 * 100.0 * nsteps * dt);
}

TEST_F(api_coupling, direct_forces_check_every_node_first) {
  int ierr = -1;
  const std::vector<double> f{1, 2, 3, 4, 5, 6};
  // The first node is valid and the second unknown; the zero sum below shows that all nodes are
  // checked before any force is added.
  kor::kor_apply_sph_nodal_forces(2, std::vector<int>{1, 12345}, f, ierr);
  EXPECT_EQ(kor_test::last_error_message(), "SPH nodal force references unknown node");
  EXPECT_EQ(fsph_sum(), 0.0);
  kor::kor_apply_sph_nodal_forces(-1, {}, {}, ierr);
  EXPECT_EQ(kor_test::last_error_message(), "number of SPH force nodes is negative");
  kor::kor_apply_sph_nodal_forces(2, std::vector<int>{1, 2}, f, ierr);
  ASSERT_EQ(ierr, 0);
  kor::kor_apply_sph_nodal_force(3, {1, 1, 1}, ierr);
  ASSERT_EQ(ierr, 0);
  kor::coupling_vector total{};
  kor::kor_get_sph_force_summary(total, ierr);
  // The loads add up over both calls, in x for example 1 + 4 + 1 = 6.
  EXPECT_EQ(total, (kor::coupling_vector{6, 8, 10}));
  kor::kor_clear_sph_forces(ierr);
  EXPECT_EQ(fsph_sum(), 0.0);
}

// A plain TEST without the fixture, because the fixture would initialize the facade.
TEST(api_coupling_guard, every_operation_needs_the_facade) {
  int ierr = 0;
  kor::coupling_vector v{};
  int a = 0, b = 0, c = 0, d = 0;
  kor::kor_apply_coupling_nodal_forces(0, {}, {}, {}, {}, {}, ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  EXPECT_EQ(kor_test::last_error_message(),
            "kor_apply_coupling_nodal_forces called before kor_initialize");
  kor::kor_get_coupling_surface_count(a, b, ierr);
  // The message names another operation than the one called, as does the one for clearing the
  // coupling loads below; the test fixes these texts as they are.
  EXPECT_EQ(kor_test::last_error_message(), "kor_get_boundary_facet_count called before kor_initialize");
  kor::kor_get_coupling_load_diag(v, v, a, b, c, d, ierr);
  EXPECT_EQ(kor_test::last_error_message(), "kor_get_coupling_load_diag called before kor_initialize");
  kor::kor_clear_coupling_loads(ierr);
  EXPECT_EQ(kor_test::last_error_message(), "kor_clear_sph_forces called before kor_initialize");
  // Preset to a nonzero value, so the 0 below shows that a refused query still writes its default.
  int count = 5;
  kor::kor_get_surface_node_count("S", count, ierr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(kor_test::last_error_message(), "kor_get_surface_node_count called before kor_initialize");
}

} // namespace
