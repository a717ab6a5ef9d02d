// The mortar patch test of facet contact through the nonlinear static
// analysis: a unit block with a 3 x 3 base pressed by a uniform p onto a unit
// block with a 2 x 2 (or 5 x 5) top that rests on z = 0, symmetry on x = 0
// and y = 0, frictionless. The exact answer of the discrete problem is
// uniform: s33 = -p at every point of both blocks, the same penetration
// p / penalty under every slave facet, and slave node forces p times their
// tributary area. 2 x 2 masters take the all-masters route, 5 x 5 (25 > 16)
// the hierarchy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/kor_solver_static_nonlinear.hpp"
#include "api/kor_api_contact.hpp"
#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using kor::db;

constexpr double pressure = 1.0, penalty = 1000.0;
constexpr int slave_n = 3;

// Node id of grid point (i, j, k) of an n x n x 1 block numbered from base.
int block_node(int base, int n, int i, int j, int k) {
  return base + 1 + i + (n + 1) * (j + (n + 1) * k);
}

// Tributary fraction of grid point i of n cells along a unit edge.
double tributary(int i, int n) { return (i == 0 || i == n ? 0.5 : 1.0) / n; }

// Writes an n x n x 1 C3D8 block over [0, 1]^2 x [z0, z0 + 1]: nodes from
// base, elements from base, in the element set name; the x = 0 and y = 0
// nodes join the sets X0 and Y0 of the deck (lists collected here).
void add_block(std::string& nodes, std::string& elements, std::string& x0, std::string& y0,
               int base, int n, double z0, const std::string& name) {
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const int id = block_node(base, n, i, j, k);
        char line[96];
        std::snprintf(line, sizeof line, "%d, %.17g, %.17g, %.17g\n", id,
                      static_cast<double>(i) / n, static_cast<double>(j) / n, z0 + k);
        nodes += line;
        if (i == 0) x0 += std::to_string(id) + "\n";
        if (j == 0) y0 += std::to_string(id) + "\n";
      }
  elements += "*ELEMENT, TYPE=C3D8, ELSET=" + name + "\n";
  int e = base;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      elements += std::to_string(++e);
      for (int k = 0; k <= 1; ++k)
        for (const auto& c : {std::pair{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}})
          elements += ", " + std::to_string(block_node(base, n, c.first, c.second, k));
      elements += "\n";
    }
}

// The upper block starts sunk by `sink` (by default the final penetration
// p / penalty, so that the pair is active from the first iteration); the
// pair line takes `options` after its penalty.
// With a push, the upper block's top takes that total force along x too and
// the block has no x support: only friction holds it.
std::string patch_deck(int master_n, double sink = pressure / penalty,
                       const std::string& options = "", double push = 0.0) {
  std::string nodes = "*NODE\n", elements, x0, y0, upper_x0;
  add_block(nodes, elements, x0, y0, 0, master_n, 0.0, "LOWER");
  add_block(nodes, elements, push != 0.0 ? upper_x0 : x0, y0, 1000, slave_n, 1.0 - sink, "UPPER");
  std::string d = nodes + elements;
  d += "*NSET, NSET=X0\n" + x0 + "*NSET, NSET=Y0\n" + y0 + "*NSET, NSET=FLOOR, GENERATE\n1, " +
       std::to_string((master_n + 1) * (master_n + 1)) + ", 1\n";
  d += "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
       "*SOLID SECTION, ELSET=LOWER, MATERIAL=STEEL\n"
       "*SOLID SECTION, ELSET=UPPER, MATERIAL=STEEL\n"
       "*SURFACE, NAME=UPPER_BASE\nUPPER, S1\n*SURFACE, NAME=LOWER_TOP\nLOWER, S2\n"
       "*CONTACT PAIR, PENALTY=1000.0" +
       options +
       "\nUPPER_BASE, LOWER_TOP\n"
       "*BOUNDARY\nX0, 1, 1\nY0, 2, 2\nFLOOR, 3, 3\n*CLOAD\n";
  // p times the tributary area on every top node of the upper block.
  for (int j = 0; j <= slave_n; ++j)
    for (int i = 0; i <= slave_n; ++i) {
      char value[40];
      std::snprintf(value, sizeof value, "%.17g",
                    -pressure * tributary(i, slave_n) * tributary(j, slave_n));
      d += std::to_string(block_node(1000, slave_n, i, j, 1)) + ", 3, " + value + "\n";
      if (push == 0.0) continue;
      std::snprintf(value, sizeof value, "%.17g",
                    push * tributary(i, slave_n) * tributary(j, slave_n));
      d += std::to_string(block_node(1000, slave_n, i, j, 1)) + ", 1, " + value + "\n";
    }
  d += "*STATIC\n0.5, 1.0\n";
  return d;
}

// Every point of both blocks at s33 = -p and nothing else.
void expect_uniform_pressure() {
  const kor::integration_point_state& ip = db.integration_point_state;
  for (int p = 1; p <= db.ngauss_total; ++p) {
    EXPECT_NEAR(ip.stress(3, p), -pressure, 1e-6 * pressure) << "point " << p;
    for (int c : {1, 2, 4, 5, 6})
      EXPECT_NEAR(ip.stress(c, p), 0.0, 1e-6 * pressure) << "point " << p << " component " << c;
  }
}

// Solves in two increments; the Newton iterations taken, -1 on a failure.
// The console text goes to *out when asked for.
int solve_patch(std::string* out = nullptr) {
  int iter = 0, ierr = -1;
  double res = 0.0;
  ::testing::internal::CaptureStdout();
  kor::kor_solve_static_nonlinear(2, 25, 1e-12, iter, res, ierr);
  const std::string text = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ierr, 0) << text << kor_test::last_error_message();
  if (out != nullptr) *out = text;
  return ierr == 0 ? iter : -1;
}

class contact_patch : public kor_test::facade_session, public ::testing::WithParamInterface<int> {};

TEST_P(contact_patch, uniform_pressure_passes_through_non_matching_facets_exactly) {
  const int master_n = GetParam();
  ASSERT_NO_FATAL_FAILURE(read_and_build(patch_deck(master_n)));
  ASSERT_GT(solve_patch(), 0);
  ASSERT_EQ(db.ngauss_total, 8 * (master_n * master_n + slave_n * slave_n));
  ASSERT_NO_FATAL_FAILURE(expect_uniform_pressure());
  // Penetration p / penalty; the facets grow laterally by the Poisson strain
  // nu p / E (twice over the area), so the penalty needs that much less of it.
  EXPECT_NEAR(db.contact_pair_state.contact_pair_gap_residual(1), pressure / penalty,
              1e-5 * pressure / penalty);
  // Every slave node carries p times its tributary area, up.
  const kor::array1<double>& f = db.global_vectors.fcontact;
  for (int j = 0; j <= slave_n; ++j)
    for (int i = 0; i <= slave_n; ++i) {
      const int node = kor::database_find_node(block_node(1000, slave_n, i, j, 0));
      ASSERT_GT(node, 0);
      const double expected = pressure * tributary(i, slave_n) * tributary(j, slave_n);
      EXPECT_NEAR(f(db.dof_table.dof_id(3, node)), expected, 1e-6 * expected)
          << "slave node " << i << ", " << j;
    }
  // The route: over more than 16 masters a hierarchy, or the candidates it
  // left in the cache; else neither.
  int facets = 0, masters = 0, broad = 0, active = 0, bvh_nodes = 0, cache_used = 0, overflow = 0;
  int ierr = -1;
  kor::kor_get_contact_search_stats(facets, masters, broad, active, bvh_nodes, ierr);
  kor::kor_get_contact_cache_stats(cache_used, overflow, ierr);
  EXPECT_EQ(masters, master_n * master_n);
  EXPECT_EQ(bvh_nodes > 0 || cache_used > 0, master_n * master_n > 16);
}

// Starting exactly touching, the block is held by nothing but contact: gap 0
// counts closed for the tangent, so the first matrix is regular and the
// solve reaches the same uniform answer.
TEST_P(contact_patch, a_start_exactly_touching_reaches_the_same_answer) {
  ASSERT_NO_FATAL_FAILURE(read_and_build(patch_deck(GetParam(), 0.0)));
  std::string out;
  ASSERT_GT(solve_patch(&out), 0);
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out; // no shifted dense fallback
  ASSERT_NO_FATAL_FAILURE(expect_uniform_pressure());
  EXPECT_NEAR(db.contact_pair_state.contact_pair_gap_residual(1), pressure / penalty,
              1e-5 * pressure / penalty);
}

// Pushed sideways by 0.1 p A against mu p A = 0.3 p A, without x support:
// a static solve carries the push by friction (the pair's ftx is -0.1 p A)
// and the block stays put, displaced only by the stick spring, push /
// (penalty A), every point sticking.
TEST_P(contact_patch, a_sideways_push_below_the_coulomb_limit_sticks_statically) {
  const double push = 0.1 * pressure;
  ASSERT_NO_FATAL_FAILURE(
      read_and_build(patch_deck(GetParam(), pressure / penalty, ", FRICTION=0.3", push)));
  ASSERT_GT(solve_patch(), 0);
  const kor::contact_pair_state& ps = db.contact_pair_state;
  // The contact force on the upper block balances the push (its normal
  // part leans a little with the master facets, the rest is friction).
  double fx = 0.0;
  for (int j = 0; j <= slave_n; ++j)
    for (int i = 0; i <= slave_n; ++i) {
      const int node = kor::database_find_node(block_node(1000, slave_n, i, j, 0));
      fx += db.global_vectors.fcontact(db.dof_table.dof_id(1, node));
    }
  EXPECT_NEAR(fx, -push, 1e-8 * push);
  EXPECT_NEAR(ps.contact_pair_tangent_force(1, 1), -push, 1e-3 * push);
  EXPECT_NEAR(ps.contact_pair_tangent_force(2, 1), 0.0, 1e-2 * push);
  EXPECT_EQ(ps.contact_pair_slip_count(1), 0);
  EXPECT_GT(ps.contact_pair_stick_count(1), 0);
  double slide = 0.0;
  for (int j = 0; j <= slave_n; ++j)
    for (int i = 0; i <= slave_n; ++i) {
      const int node = kor::database_find_node(block_node(1000, slave_n, i, j, 0));
      slide += tributary(i, slave_n) * tributary(j, slave_n) *
               db.global_vectors.u(db.dof_table.dof_id(1, node));
    }
  EXPECT_NEAR(slide, push / penalty, 0.02 * push / penalty);
}

INSTANTIATE_TEST_SUITE_P(masters, contact_patch, ::testing::Values(2, 5));

// The augmented multiplier moves once per converged increment, never inside
// Newton: with AUGMENT 0.1 and 1.0 the solve takes about the iterations of
// plain penalty and s33 = -p still holds. Held at the full load, every
// further increment is one more augmentation: with the multiplier carrying
// lambda of p, the penetration is (p - lambda) / penalty, so each increment
// shrinks it by the factor (1 - AUGMENT).
class contact_patch_augmented : public kor_test::facade_session {};

TEST_F(contact_patch_augmented, converges_like_plain_penalty_and_shrinks_the_penetration) {
  ASSERT_NO_FATAL_FAILURE(read_and_build(patch_deck(2)));
  const int plain = solve_patch();
  ASSERT_GT(plain, 0);
  for (const double factor : {0.1, 1.0}) {
    SCOPED_TRACE(factor);
    int ierr = 0;
    kor::kor_finalize(ierr);
    kor::kor_initialize(ierr);
    char options[48];
    std::snprintf(options, sizeof options, ", AUGMENT=%g", factor);
    ASSERT_NO_FATAL_FAILURE(read_and_build(patch_deck(2, pressure / penalty, options)));
    const int iter = solve_patch();
    ASSERT_GT(iter, 0);
    EXPECT_LE(iter, plain + 2);
    ASSERT_NO_FATAL_FAILURE(expect_uniform_pressure());
    const kor::contact_pair_state& ps = db.contact_pair_state;
    // Held at the full load.
    double before = ps.contact_pair_gap_residual(1);
    EXPECT_LT(before, pressure / penalty); // the first increment's multiplier already carries
    for (int hold = 1; hold <= 3 && before > 1e-3 * pressure / penalty; ++hold) {
      SCOPED_TRACE(hold);
      int used = 0;
      double res = 0.0;
      ::testing::internal::CaptureStdout();
      kor::nonlinear_static_increment(10 + hold, kor::control.current_time, 0.5, 25, 1e-12, used,
                                      res, ierr);
      const std::string out = ::testing::internal::GetCapturedStdout();
      ASSERT_EQ(ierr, 0) << out << kor_test::last_error_message();
      EXPECT_LE(used, plain + 2);
      const double now = ps.contact_pair_gap_residual(1);
      EXPECT_NEAR(now / before, 1.0 - factor, 1e-3);
      ASSERT_NO_FATAL_FAILURE(expect_uniform_pressure());
      before = now;
    }
  }
}

} // namespace

namespace {

// tests/fixtures/block_drag_static.inp: a block pressed by 100 N onto a
// plate in one increment, then dragged 0.5 mm by its top in five, mu 0.3.
// With the default controls each increment converges in a few Newton
// iterations (the friction tangent is that of the slide), the block slides
// at every point and the top's x reaction is the Coulomb force mu N = 30 N.
class contact_drag : public kor_test::facade_session {
protected:
  // The deck with its friction coefficient, solved with the default
  // controls: each of its six increments within its iteration bound, the
  // normal contact force the press. rx: the top's reaction along x, normal:
  // the contact force on the block along z.
  void drag(const std::string& mu, const std::vector<int>& bounds, double& rx, double& normal) {
    std::string deck = kor_test::read_file(std::filesystem::path(KOR_SOURCE_DIR) / "tests" /
                                           "fixtures" / "block_drag_static.inp");
    const std::string friction = "*FRICTION\n0.3\n";
    const std::size_t at = deck.find(friction);
    ASSERT_NE(at, std::string::npos);
    deck.replace(at, friction.size(), "*FRICTION\n" + mu + "\n");
    ASSERT_NO_FATAL_FAILURE(read_and_build(deck));
    std::vector<int> iterations;
    ASSERT_NO_FATAL_FAILURE(solve_static_as_the_deck_says(&iterations));
    ASSERT_EQ(iterations.size(), bounds.size());
    for (std::size_t k = 0; k < iterations.size(); ++k)
      EXPECT_LE(iterations[k], bounds[k]) << "increment " << k + 1;
    rx = normal = 0.0;
    for (int id = 110; id <= 118; ++id)
      rx += db.global_vectors.freaction(db.dof_table.dof_id(1, kor::database_find_node(id)));
    for (int id = 101; id <= 109; ++id)
      normal += db.global_vectors.fcontact(db.dof_table.dof_id(3, kor::database_find_node(id)));
    EXPECT_NEAR(normal, 100.0, 1e-6 * 100.0);
  }
};

TEST_F(contact_drag, a_pressed_block_dragged_over_a_plate_slides_at_mu_n) {
  // The press, the first drag and four more of sliding. The first drag
  // starts from a stick away from the limit; its first iteration keeps the
  // friction law in its linear response, so the block slides from there
  // instead of shearing through the stick spring, tilting and lifting half
  // its base off.
  double rx = 0.0, normal = 0.0;
  ASSERT_NO_FATAL_FAILURE(drag("0.3", {3, 4, 4, 4, 4, 4}, rx, normal));
  const kor::contact_pair_state& ps = db.contact_pair_state;
  EXPECT_EQ(ps.contact_pair_stick_count(1), 0);
  EXPECT_GT(ps.contact_pair_slip_count(1), 0);
  EXPECT_NEAR(rx, 0.3 * normal, 1e-6 * 30.0);
}

// With mu 2 the Coulomb force (200 N) is more than the drag that tips the
// block over its front edge: by the moments about that edge, N x half width
// / height = 100 N. The block rocks onto the edge and sticks there (only the
// points along the strip's inner border, where the pressure falls to 0,
// slip, by less than 1 % of the drag); the linear response through the
// slide would hold the block's rear down in tension, so the first iteration
// keeps the plain one.
TEST_F(contact_drag, a_block_too_rough_to_slide_tips_onto_its_front_edge) {
  double rx = 0.0, normal = 0.0;
  ASSERT_NO_FATAL_FAILURE(drag("2.0", {3, 10, 7, 7, 6, 6}, rx, normal));
  const kor::contact_pair_state& ps = db.contact_pair_state;
  EXPECT_GT(ps.contact_pair_stick_count(1), 0);
  EXPECT_LT(ps.contact_pair_slip(1), 0.01 * 0.5);
  EXPECT_LT(ps.contact_pair_active(1), 16); // a strip along the front edge
  EXPECT_LT(rx, normal);
  EXPECT_GT(rx, 0.98 * normal);
}

// A 12 x 12 x 6 block of 3 x 3 x 2 C3D8 pressed by 120 N on a 20 x 20 x 4
// plate of 5 x 5 x 1 (bottom held), mu 0.4, penalty 1e4, in one increment
// of 0.2, then its top dragged by drag mm in x (held in y) over ten. The
// block's edges lie on the plate's element edges, so as it shears and tilts
// a corner of one base facet crosses an edge of the plate facet under it
// and its overlap gains or loses a fan triangle: the pair's stored friction
// is then spread over its points, once for the rest of the increment.
std::string pressed_block_deck(double drag) {
  std::ostringstream d;
  d.precision(17);
  d << "*NODE\n";
  const auto grid = [&](int first, double x0, double z0, double lx, double lz, int n, int nz) {
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
          d << first + 1 + i + (n + 1) * (j + (n + 1) * k) << ", " << x0 + lx * i / n << ", "
            << x0 + lx * j / n << ", " << z0 + lz * k / nz << "\n";
  };
  grid(0, 0.0, 0.0, 20.0, 4.0, 5, 1);
  grid(1000, 4.0, 4.0, 12.0, 6.0, 3, 2);
  const auto elements = [&](const char* name, int first_node, int first, int n, int nz) {
    d << "*ELEMENT, TYPE=C3D8, ELSET=" << name << "\n";
    const auto id = [&](int i, int j, int k) {
      return first_node + 1 + i + (n + 1) * (j + (n + 1) * k);
    };
    int e = first;
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          d << ++e << ", " << id(i, j, k) << ", " << id(i + 1, j, k) << ", " << id(i + 1, j + 1, k)
            << ", " << id(i, j + 1, k) << ", " << id(i, j, k + 1) << ", " << id(i + 1, j, k + 1)
            << ", " << id(i + 1, j + 1, k + 1) << ", " << id(i, j + 1, k + 1) << "\n";
  };
  elements("PLATE", 0, 0, 5, 1);
  elements("BLOCK", 1000, 100, 3, 2);
  d << "*NSET, NSET=PLATE_BOTTOM, GENERATE\n1, 36, 1\n*NSET, NSET=TOP, GENERATE\n1033, 1048, 1\n"
       "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
       "*SOLID SECTION, ELSET=PLATE, MATERIAL=STEEL\n*SOLID SECTION, ELSET=BLOCK, MATERIAL=STEEL\n"
       "*SURFACE, NAME=BLOCK_BASE\nBLOCK, S1\n*SURFACE, NAME=PLATE_TOP\nPLATE, S2\n"
       "*SURFACE INTERACTION, NAME=ROUGH\n*FRICTION\n0.4\n"
       "*CONTACT PAIR, INTERACTION=ROUGH, PENALTY=1.0e4\nBLOCK_BASE, PLATE_TOP\n"
       "*AMPLITUDE, NAME=PRESS\n0.0, 0.0, 0.2, 1.0, 1.2, 1.0\n"
       "*AMPLITUDE, NAME=DRAG\n0.0, 0.0, 0.2, 0.0, 1.2, 1.0\n"
       "*BOUNDARY\nPLATE_BOTTOM, 1, 3\nTOP, 2, 2\n*BOUNDARY, AMPLITUDE=DRAG\nTOP, 1, 1, "
    << drag << "\n*CLOAD, AMPLITUDE=PRESS\n";
  const double w[4] = {0.5, 1.0, 1.0, 0.5};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i)
      d << 1033 + i + 4 * j << ", 3, " << -120.0 * w[i] * w[j] / 9.0 << "\n";
  d << "*STATIC\n0.1, 1.2\n";
  return d.str();
}

// Dragged by a few stick lengths (the block shears and partly slips) it
// converges in every increment with the default controls, the top's
// reaction within mu N = 48 N; dragged 0.3 mm it slides at mu N. The
// contact force is the press throughout.
TEST_F(contact_drag, a_block_dragged_in_partial_and_full_slip_converges) {
  for (const double drag : {1.5e-5, 2.0e-5, 2.2e-5, 3.0e-5, 0.3}) {
    SCOPED_TRACE(drag);
    ASSERT_NO_FATAL_FAILURE(read_and_build(pressed_block_deck(drag)));
    std::vector<int> iterations;
    ASSERT_NO_FATAL_FAILURE(solve_static_as_the_deck_says(&iterations));
    ASSERT_EQ(iterations.size(), 12u);
    for (std::size_t k = 0; k < iterations.size(); ++k)
      EXPECT_LE(iterations[k], 10) << "increment " << k + 1;
    double rx = 0.0, normal = 0.0;
    for (int id = 1033; id <= 1048; ++id)
      rx += db.global_vectors.freaction(db.dof_table.dof_id(1, kor::database_find_node(id)));
    for (int id = 1001; id <= 1016; ++id)
      normal += db.global_vectors.fcontact(db.dof_table.dof_id(3, kor::database_find_node(id)));
    EXPECT_NEAR(normal, 120.0, 1e-6 * 120.0);
    EXPECT_GT(rx, 0.0);
    if (drag < 1e-3)
      EXPECT_LT(rx, 0.4 * normal);
    else
      EXPECT_NEAR(rx, 0.4 * normal, 1e-5 * 48.0);
    ASSERT_NO_FATAL_FAILURE(TearDown());
    ASSERT_NO_FATAL_FAILURE(SetUp());
  }
}

// The decks moved whole by an offset: every node coordinate plus offset.
std::string moved_deck(const std::string& deck, double offset) {
  std::istringstream in(deck);
  std::ostringstream out;
  out.precision(17);
  bool nodes = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '*') {
      nodes = line.rfind("*NODE", 0) == 0;
      out << line << "\n";
      continue;
    }
    if (!nodes) {
      out << line << "\n";
      continue;
    }
    std::istringstream fields(line);
    std::string id, x, y, z;
    std::getline(fields, id, ',');
    std::getline(fields, x, ',');
    std::getline(fields, y, ',');
    std::getline(fields, z, ',');
    out << id << ", " << std::stod(x) + offset << ", " << std::stod(y) + offset << ", "
        << std::stod(z) + offset << "\n";
  }
  return out.str();
}

// The drag, and the same block resting on the plate under gravity with its
// top held in the plane (so that nothing but friction is left to hold its
// turn and slide, and friction has nothing to carry), moved by up to 1e5:
// the contact geometry measures in the facets' own frames, so every
// increment takes the Newton iterations it takes at the origin, and the
// contact force is the press (or the weight) wherever the model lies.
TEST_F(contact_drag, a_moved_model_converges_in_the_same_iterations) {
  const std::string drag = kor_test::read_file(std::filesystem::path(KOR_SOURCE_DIR) / "tests" /
                                               "fixtures" / "block_drag_static.inp");
  std::string rest = drag;
  const auto replace = [&rest](const std::string& from, const std::string& to) {
    const std::size_t at = rest.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    rest.replace(at, from.size(), to);
  };
  replace("*BOUNDARY, AMPLITUDE=DRAG\nTOP, 1, 1, 0.5\n", "*BOUNDARY\nTOP, 1, 1\n");
  replace("*CLOAD, AMPLITUDE=PRESS\n", "*DLOAD\nBLOCK, GRAV, 9810.0, 0.0, 0.0, -1.0\n** ");
  rest.erase(rest.find("111, 3, -12.5"), rest.find("*STATIC") - rest.find("111, 3, -12.5"));
  const double weight = 7.85e-9 * 500.0 * 9810.0;
  struct deck_case {
    const char* name;
    const std::string* deck;
    double normal;
  };
  for (const deck_case& c : {deck_case{"drag", &drag, 100.0}, deck_case{"rest", &rest, weight}}) {
    std::vector<int> at_origin;
    for (const double offset : {0.0, 1.0e3, 1.0e4, 1.0e5}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(offset));
      ASSERT_NO_FATAL_FAILURE(read_and_build(moved_deck(*c.deck, offset)));
      std::vector<int> iterations;
      ASSERT_NO_FATAL_FAILURE(solve_static_as_the_deck_says(&iterations));
      if (offset == 0.0)
        at_origin = iterations;
      else
        EXPECT_EQ(iterations, at_origin);
      double normal = 0.0;
      for (int id = 101; id <= 109; ++id)
        normal += db.global_vectors.fcontact(db.dof_table.dof_id(3, kor::database_find_node(id)));
      EXPECT_NEAR(normal, c.normal, 1e-6 * c.normal);
      ASSERT_NO_FATAL_FAILURE(TearDown());
      ASSERT_NO_FATAL_FAILURE(SetUp());
    }
  }
}

} // namespace

namespace {

// One C3D8 block, 10 x 10 x 5 mm over [-5, 5]^2, on one C3D8 plate element
// of 20 x 20 x 2 mm held at its bottom: a single facet pair. The top is
// pressed by 100 N (to 0.2 s), then turned by 0.05 rad about the block's
// axis by prescribed x and y (to 1.2 s), mu 0.3. Every point of the base
// slides around the axis, so the friction torque is mu p times the integral
// of r over the base: mu (100 / a^2) a^3 (sqrt 2 + asinh 1) / 6 = 114.8 N mm
// for a = 10.
class contact_turn : public kor_test::facade_session {
protected:
  static std::string block_on_plate(double x0, double x1, double y0, double y1, int nx,
                                    int ny) {
    std::ostringstream d;
    d.precision(17);
    d << "*NODE\n";
    for (int k = 0; k <= 1; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
          d << 1 + i + (nx + 1) * (j + (ny + 1) * k) << ", " << x0 + (x1 - x0) * i / nx << ", "
            << y0 + (y1 - y0) * j / ny << ", " << (k == 0 ? -2.0 : 0.0) << "\n";
    d << "*ELEMENT, TYPE=C3D8, ELSET=PLATE\n";
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const int n1 = 1 + i + (nx + 1) * j, up = (nx + 1) * (ny + 1);
        d << 1 + i + nx * j << ", " << n1 << ", " << n1 + 1 << ", " << n1 + nx + 2 << ", "
          << n1 + nx + 1 << ", " << n1 + up << ", " << n1 + 1 + up << ", " << n1 + nx + 2 + up
          << ", " << n1 + nx + 1 + up << "\n";
      }
    d << "*NSET, NSET=PLATE_BOTTOM, GENERATE\n1, " << (nx + 1) * (ny + 1) << ", 1\n";
    return d.str();
  }
  // The block's nodes 101-108 (base, then top), over [cx - 5, cx + 5] x
  // [cy - 5, cy + 5], its element, material and the pair (mu 0.3).
  static std::string block(double cx, double cy) {
    std::ostringstream d;
    d.precision(17);
    d << "*NODE\n";
    const double x[4] = {-5, 5, 5, -5}, y[4] = {-5, -5, 5, 5};
    for (int i = 0; i < 8; ++i)
      d << 101 + i << ", " << cx + x[i % 4] << ", " << cy + y[i % 4] << ", "
        << (i < 4 ? 0.0 : 5.0) << "\n";
    d << "*ELEMENT, TYPE=C3D8, ELSET=BLOCK\n100, 101, 102, 103, 104, 105, 106, 107, 108\n"
      << "*NSET, NSET=TOP, GENERATE\n105, 108, 1\n"
      << "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
      << "*SOLID SECTION, ELSET=PLATE, MATERIAL=STEEL\n"
      << "*SOLID SECTION, ELSET=BLOCK, MATERIAL=STEEL\n"
      << "*SURFACE, NAME=BLOCK_BASE\nBLOCK, S1\n*SURFACE, NAME=PLATE_TOP\nPLATE, S2\n"
      << "*CONTACT PAIR, PENALTY=1.0e4, FRICTION=0.3\nBLOCK_BASE, PLATE_TOP\n";
    return d.str();
  }
  void solve(int& increments) {
    std::vector<int> iterations;
    increments = 0;
    ASSERT_NO_FATAL_FAILURE(solve_static_as_the_deck_says(&iterations));
    increments = static_cast<int>(iterations.size());
  }
};

TEST_F(contact_turn, a_block_turned_on_a_plate_feels_the_torque_of_its_sliding_base) {
  // A small turn: u = theta (-y, x) strains nothing.
  const double theta = 0.05;
  std::ostringstream d;
  d.precision(17);
  d << block_on_plate(-10.0, 10.0, -10.0, 10.0, 1, 1) << block(0.0, 0.0)
    << "*AMPLITUDE, NAME=PRESS\n0.0, 0.0, 0.2, 1.0, 1.2, 1.0\n"
    << "*AMPLITUDE, NAME=TURN\n0.0, 0.0, 0.2, 0.0, 1.2, 1.0\n"
    << "*BOUNDARY\nPLATE_BOTTOM, 1, 3\n*BOUNDARY, AMPLITUDE=TURN\n";
  const double x[4] = {-5, 5, 5, -5}, y[4] = {-5, -5, 5, 5};
  for (int i = 0; i < 4; ++i)
    d << 105 + i << ", 1, 1, " << -theta * y[i] << "\n" << 105 + i << ", 2, 2, " << theta * x[i]
      << "\n";
  d << "*CLOAD, AMPLITUDE=PRESS\nTOP, 3, -25.0\n*STATIC\n0.2, 1.2\n";
  ASSERT_NO_FATAL_FAILURE(read_and_build(d.str()));
  int increments = 0;
  ASSERT_NO_FATAL_FAILURE(solve(increments));
  EXPECT_EQ(increments, 6);
  // The torques about the axis of the top's reactions and of the contact
  // forces on the base, which balance.
  const auto torque = [&](int first, const kor::array1<double>& f) {
    double t = 0.0;
    for (int i = 0; i < 4; ++i) {
      const int p = kor::database_find_node(first + i);
      t += x[i] * f(db.dof_table.dof_id(2, p)) - y[i] * f(db.dof_table.dof_id(1, p));
    }
    return t;
  };
  const double a = 10.0;
  const double closed = 0.3 * 100.0 / (a * a) * a * a * a * (std::sqrt(2.0) + std::asinh(1.0)) / 6.0;
  EXPECT_NEAR(closed, 114.8, 0.05);
  const double top = torque(105, db.global_vectors.freaction);
  EXPECT_NEAR(top / closed, 1.0, 0.01);
  EXPECT_NEAR(torque(101, db.global_vectors.fcontact) / -top, 1.0, 1e-6);
  const kor::contact_pair_state& ps = db.contact_pair_state;
  EXPECT_GT(ps.contact_pair_slip_count(1), 0);
  EXPECT_EQ(ps.contact_pair_stick_count(1), 0);
  // The friction work of the turn is the torque times the angle.
  EXPECT_NEAR(ps.contact_pair_fric_work_total(1) / (closed * theta), 1.0, 0.01);
}

// The same block resting under gravity on a 3 x 2 plate, its base over two
// plate facets and free in every direction: the stick springs at the mortar
// points hold its turn as well as its shift, so statics converges and the
// plate carries the weight.
TEST_F(contact_turn, a_block_resting_across_plate_facets_is_held_in_statics) {
  std::ostringstream d;
  d << block_on_plate(0.0, 30.0, 0.0, 20.0, 3, 2) << block(15.0, 10.0)
    << "*BOUNDARY\nPLATE_BOTTOM, 1, 3\n*DLOAD\nBLOCK, GRAV, 9810.0, 0.0, 0.0, -1.0\n"
    << "*STATIC\n0.5, 1.0\n";
  ASSERT_NO_FATAL_FAILURE(read_and_build(d.str()));
  int increments = 0;
  ASSERT_NO_FATAL_FAILURE(solve(increments));
  EXPECT_EQ(increments, 2);
  const double weight = 7.85e-9 * 500.0 * 9810.0;
  double fz = 0.0;
  for (int id = 101; id <= 104; ++id)
    fz += db.global_vectors.fcontact(db.dof_table.dof_id(3, kor::database_find_node(id)));
  EXPECT_NEAR(fz, weight, 1e-6 * weight);
}

} // namespace
