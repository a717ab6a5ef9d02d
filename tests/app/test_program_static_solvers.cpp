// The linear static solve's chain of methods, on a nearly incompressible
// Cook's membrane (nu 0.4999, C3D20 and C3D10) whose stiffness defeats the
// Krylov methods:
// the run solves it, says which method did, and the answer is the dense
// solver's and balances the load.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "support/csv_table.hpp"
#include "support/program_runner.hpp"

namespace {

// Cook's tapered panel (corners (0,0), (48,44), (48,60), (0,44)), one element
// of thickness 1, n x n C3D20 elements; clamped on x = 0, a shear load of
// 0.25 on each node of the free end x = 48. At n = 4 (465 equations) CG
// alone does not converge within its limit of 50 iterations per equation.
std::string cook_c20_deck(int n) {
  // Grid points in half-element steps; a serendipity brick uses those with
  // at most one odd index.
  const int ni = 2 * n, nj = 2 * n, nk = 2;
  std::map<std::array<int, 3>, int> id;
  std::string d = "*HEADING\nCook membrane C3D20\n*NODE\n";
  for (int k = 0; k <= nk; ++k)
    for (int j = 0; j <= nj; ++j)
      for (int i = 0; i <= ni; ++i) {
        if ((i % 2) + (j % 2) + (k % 2) > 1) continue;
        const double xi = static_cast<double>(i) / ni, eta = static_cast<double>(j) / nj;
        const double x = 48.0 * xi;
        const double y = (1 - xi) * eta * 44.0 + xi * ((1 - eta) * 44.0 + eta * 60.0);
        const int node = static_cast<int>(id.size()) + 1;
        id[{i, j, k}] = node;
        d += std::to_string(node) + ", " + std::to_string(x) + ", " + std::to_string(y) + ", " +
             std::to_string(0.5 * k) + "\n";
      }
  // Natural positions of the 20 nodes (corners, then mid-sides).
  const int rst[20][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1},
                          {1, -1, 1},   {1, 1, 1},   {-1, 1, 1}, {0, -1, -1}, {1, 0, -1},
                          {0, 1, -1},   {-1, 0, -1}, {0, -1, 1}, {1, 0, 1},   {0, 1, 1},
                          {-1, 0, 1},   {-1, -1, 0}, {1, -1, 0}, {1, 1, 0},   {-1, 1, 0}};
  d += "*ELEMENT, TYPE=C3D20, ELSET=PANEL\n";
  int e = 0;
  for (int ej = 0; ej < n; ++ej)
    for (int ei = 0; ei < n; ++ei) {
      d += std::to_string(++e);
      for (const auto& p : rst)
        d += ", " + std::to_string(id.at({2 * ei + 1 + p[0], 2 * ej + 1 + p[1], 1 + p[2]}));
      d += "\n";
    }
  std::string clamp = "*NSET, NSET=CLAMP\n", tip;
  for (const auto& [ijk, node] : id) {
    if (ijk[0] == 0) clamp += std::to_string(node) + "\n";
    if (ijk[0] == ni) tip += std::to_string(node) + ", 2, 0.25\n";
  }
  d += clamp;
  d += "*MATERIAL, NAME=RUBBER\n*DENSITY\n1.0e-9\n*ELASTIC\n250.0, 0.4999\n"
       "*SOLID SECTION, ELSET=PANEL, MATERIAL=RUBBER\n"
       "*STEP\n*STATIC\n*BOUNDARY\nCLAMP, 1, 3, 0.0\n*CLOAD\n" +
       tip + "*END STEP\n";
  return d;
}

// The same panel of n x n x 1 bricks each cut into six C3D10 tetrahedra
// about its diagonal from the low corner (the cut conforms across bricks).
std::string cook_c10_deck(int n) {
  // Points in half-element steps, made as the tetrahedra ask for them.
  std::map<std::array<int, 3>, int> id;
  std::string nodes = "*NODE\n";
  const auto node_at = [&](const std::array<int, 3>& p) {
    const auto it = id.find(p);
    if (it != id.end()) return it->second;
    const double xi = static_cast<double>(p[0]) / (2 * n), eta = static_cast<double>(p[1]) / (2 * n);
    const double x = 48.0 * xi;
    const double y = (1 - xi) * eta * 44.0 + xi * ((1 - eta) * 44.0 + eta * 60.0);
    const int node = static_cast<int>(id.size()) + 1;
    id[p] = node;
    nodes += std::to_string(node) + ", " + std::to_string(x) + ", " + std::to_string(y) + ", " +
             std::to_string(0.5 * p[2]) + "\n";
    return node;
  };
  std::string elements = "*ELEMENT, TYPE=C3D10, ELSET=PANEL\n";
  int e = 0;
  const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (int bj = 0; bj < n; ++bj)
    for (int bi = 0; bi < n; ++bi)
      for (const auto& perm : perms) {
        std::array<std::array<int, 3>, 4> v;
        v[0] = {2 * bi, 2 * bj, 0};
        for (int s = 0; s < 3; ++s) {
          v[s + 1] = v[s];
          v[s + 1][perm[s]] += 2;
        }
        // Positive volume in the panel's (x, y, z) orientation: an odd
        // permutation of the axes turns the tetrahedron over.
        const bool odd = (perm[0] == 0 && perm[1] == 2) || (perm[0] == 1 && perm[1] == 0) ||
                         (perm[0] == 2 && perm[1] == 1);
        if (odd) std::swap(v[2], v[3]);
        const auto mid = [&](int a, int b) {
          return node_at({(v[a][0] + v[b][0]) / 2, (v[a][1] + v[b][1]) / 2,
                          (v[a][2] + v[b][2]) / 2});
        };
        int c[10];
        for (int k = 0; k < 4; ++k)
          c[k] = node_at(v[k]);
        c[4] = mid(0, 1);
        c[5] = mid(1, 2);
        c[6] = mid(2, 0);
        c[7] = mid(0, 3);
        c[8] = mid(1, 3);
        c[9] = mid(2, 3);
        elements += std::to_string(++e);
        for (const int k : c)
          elements += ", " + std::to_string(k);
        elements += "\n";
      }
  std::string clamp = "*NSET, NSET=CLAMP\n", tip;
  for (const auto& [ijk, node] : id) {
    if (ijk[0] == 0) clamp += std::to_string(node) + "\n";
    if (ijk[0] == 2 * n) tip += std::to_string(node) + ", 2, 0.25\n";
  }
  return "*HEADING\nCook membrane C3D10\n" + nodes + elements + clamp +
         "*MATERIAL, NAME=RUBBER\n*DENSITY\n1.0e-9\n*ELASTIC\n250.0, 0.4999\n"
         "*SOLID SECTION, ELSET=PANEL, MATERIAL=RUBBER\n"
         "*STEP\n*STATIC\n*BOUNDARY\nCLAMP, 1, 3, 0.0\n*CLOAD\n" +
         tip + "*END STEP\n";
}

// Nodes of the deck loaded at the tip (lines "node, 2, 0.25").
int tip_node_count(const std::string& deck) {
  int count = 0;
  for (std::size_t at = deck.find(", 2, 0.25\n"); at != std::string::npos;
       at = deck.find(", 2, 0.25\n", at + 1))
    ++count;
  return count;
}

struct cook_run {
  kor_test::program_result result;
  std::string nodes, reactions;
};

cook_run run_cook(const std::string& deck, const std::vector<std::string>& options) {
  kor_test::temp_dir dir;
  dir.write("cook.inp", deck);
  std::vector<std::string> args = {"cook.inp", "--static-linear", "--output-dir", "out"};
  args.insert(args.end(), options.begin(), options.end());
  cook_run run;
  run.result = kor_test::run_program(args, dir.path());
  if (run.result.exit_code == 0) {
    run.nodes = kor_test::read_file(dir.path() / "out" / kor_test::step_file("nodes", 1));
    run.reactions = kor_test::read_file(dir.path() / "out" / kor_test::step_file("reactions", 1));
  }
  return run;
}

TEST(program_static_solvers, nearly_incompressible_cook_membrane_is_solved_and_says_how) {
  for (const std::string& deck : {cook_c20_deck(4), cook_c10_deck(4)}) {
    SCOPED_TRACE(deck.substr(0, deck.find("*NODE")));
    const cook_run chain = run_cook(deck, {});
    ASSERT_EQ(chain.result.exit_code, 0) << chain.result.out;
    EXPECT_NE(chain.result.out.find("[INFO] linear static system solved by "), std::string::npos)
        << chain.result.out;
    const cook_run dense = run_cook(deck, {"--linear-solver", "dense"});
    ASSERT_EQ(dense.result.exit_code, 0) << dense.result.out;
    EXPECT_NE(dense.result.out.find("[INFO] linear static system solved by dense in "),
              std::string::npos)
        << dense.result.out;

    // The same displacements as the direct solve, and the clamp holds the load.
    const kor_test::csv_table a(chain.nodes), b(dense.nodes);
    ASSERT_EQ(a.rows.size(), b.rows.size());
    double top = 0.0;
    for (std::size_t r = 0; r < b.rows.size(); ++r)
      top = std::max(top, std::fabs(b.value(r, "uy")));
    ASSERT_GT(top, 0.0);
    for (std::size_t r = 0; r < a.rows.size(); ++r)
      for (const char* c : {"ux", "uy", "uz"})
        ASSERT_NEAR(a.value(r, c), b.value(r, c), 1e-6 * top) << "row " << r << " " << c;
    const kor_test::csv_table reactions(chain.reactions);
    double ry = 0.0;
    for (std::size_t r = 0; r < reactions.rows.size(); ++r)
      ry += reactions.value(r, "reaction_uy");
    EXPECT_NEAR(ry, -0.25 * tip_node_count(deck), 1e-9);
  }
}

TEST(program_static_solvers, a_solve_that_every_method_fails_names_them_and_the_cause) {
  // A free body: nothing holds it, every method fails, the dense one on a
  // singular pivot.
  std::string deck = cook_c20_deck(1);
  deck.replace(deck.find("CLAMP, 1, 3, 0.0\n"), 17, "");
  const cook_run run = run_cook(deck, {});
  EXPECT_EQ(run.result.exit_code, 1) << run.result.out;
  EXPECT_NE(run.result.out.find("linear static solve failed with CG, GMRES, BiCGSTAB and dense ("),
            std::string::npos)
      << run.result.out;
  EXPECT_NE(run.result.out.find("the stiffness matrix is singular"), std::string::npos)
      << run.result.out;
  // A method chosen alone fails alone, and the message points to the chain.
  const cook_run alone = run_cook(deck, {"--linear-solver", "gmres"});
  EXPECT_EQ(alone.result.exit_code, 1) << alone.result.out;
  EXPECT_NE(alone.result.out.find("linear static solve failed with GMRES ("), std::string::npos)
      << alone.result.out;
  EXPECT_NE(alone.result.out.find("--linear-solver cg falls back"), std::string::npos)
      << alone.result.out;
}

// One C3D8 cube of 10 mm held on the edge x = 0..10, y = z = 0 only: a hinge.
// A force of 1000 N in y at (0, 0, 10) turns it about the edge, and no
// displacement balances it. CG's running residual once fell below its bound
// there while the true one stayed at the load's size.
std::string hinge_deck() {
  return "*NODE\n1, 0, 0, 0\n2, 10, 0, 0\n3, 10, 10, 0\n4, 0, 10, 0\n"
         "5, 0, 0, 10\n6, 10, 0, 10\n7, 10, 10, 10\n8, 0, 10, 10\n"
         "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
         "*NSET, NSET=EDGE\n1, 2\n"
         "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
         "*SOLID SECTION, ELSET=CUBE, MATERIAL=STEEL\n"
         "*STEP\n*STATIC\n*BOUNDARY\nEDGE, 1, 3, 0.0\n*CLOAD\n5, 2, 1000.0\n*END STEP\n";
}

TEST(program_static_solvers, a_hinge_without_equilibrium_is_refused_by_every_method) {
  struct row {
    const char* option;
    const char* tried;
  };
  const row rows[] = {{"cg", "CG, GMRES, BiCGSTAB and dense"},
                      {"bicgstab", "BiCGSTAB"},
                      {"gmres", "GMRES"},
                      {"dense", "dense"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.option);
    kor_test::temp_dir dir;
    dir.write("hinge.inp", hinge_deck());
    const auto run = kor_test::run_program(
        {"hinge.inp", "--static-linear", "--linear-solver", r.option, "--output-dir", "out"},
        dir.path());
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.out.find("Korvane error code:     2000"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("linear static solve failed with ") + r.tried + " ("),
              std::string::npos)
        << run.out;
    // The residual reached is the load's own size: nothing balanced it.
    const std::string named = "; true relative residual ";
    const std::size_t at = run.out.find(named);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_GT(std::stod(run.out.substr(at + named.size(), 11)), 0.5) << run.out;
    EXPECT_NE(run.out.find("the model may lack supports"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Static linear solve completed"), std::string::npos) << run.out;
  }
  // Held on its whole base the same cube stands, and every method agrees.
  std::string held = hinge_deck();
  held.replace(held.find("1, 2\n*MAT"), 4, "1, 2, 3, 4");
  double first = 0.0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.option);
    kor_test::temp_dir dir;
    dir.write("held.inp", held);
    const auto run = kor_test::run_program(
        {"held.inp", "--static-linear", "--linear-solver", r.option, "--output-dir", "out"},
        dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_NE(run.out.find(std::string("  solver:   ") + r.option + "\n"), std::string::npos)
        << run.out;
    const kor_test::csv_table nodes(
        kor_test::read_file(dir.path() / "out" / kor_test::step_file("nodes", 1)));
    const double uy = nodes.value(4, "uy");
    ASSERT_GT(uy, 0.0);
    if (first == 0.0) first = uy;
    EXPECT_NEAR(uy, first, 1e-8 * first);
    // The base holds the whole load.
    const kor_test::csv_table reactions(
        kor_test::read_file(dir.path() / "out" / kor_test::step_file("reactions", 1)));
    double ry = 0.0;
    for (std::size_t k = 0; k < reactions.rows.size(); ++k)
      ry += reactions.value(k, "reaction_uy");
    EXPECT_NEAR(ry, -1000.0, 1e-6);
  }
}

// A slender C3D8 bar of 200 x 1 x 1 elements of 10 x 5 x 5 mm, clamped at
// x = 0 and pulled along x by 1 N at each tip node (2412 equations): Jacobi
// CG needs some 460 iterations, far more than the work of one dense solve
// buys along so narrow a band.
std::string slender_bar_deck() {
  const int nx = 200;
  const auto id = [&](int i, int j, int k) { return 1 + i + (nx + 1) * (j + 2 * k); };
  std::string d = "*NODE\n";
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= nx; ++i)
        d += std::to_string(id(i, j, k)) + ", " + std::to_string(10.0 * i) + ", " +
             std::to_string(5.0 * j) + ", " + std::to_string(5.0 * k) + "\n";
  d += "*ELEMENT, TYPE=C3D8, ELSET=BAR\n";
  for (int i = 0; i < nx; ++i) {
    d += std::to_string(i + 1);
    for (const int n : {id(i, 0, 0), id(i + 1, 0, 0), id(i + 1, 1, 0), id(i, 1, 0), id(i, 0, 1),
                        id(i + 1, 0, 1), id(i + 1, 1, 1), id(i, 1, 1)})
      d += ", " + std::to_string(n);
    d += "\n";
  }
  std::string root = "*NSET, NSET=ROOT\n", tip = "*NSET, NSET=TIP\n";
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 1; ++j) {
      root += std::to_string(id(0, j, k)) + "\n";
      tip += std::to_string(id(nx, j, k)) + "\n";
    }
  return d + root + tip +
         "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000.0, 0.3\n"
         "*SOLID SECTION, ELSET=BAR, MATERIAL=STEEL\n*STEP\n*STATIC\n*BOUNDARY\n"
         "ROOT, 1, 3, 0.0\n*CLOAD\nTIP, 1, 1.0\n*END STEP\n";
}

// The number after text in out, -1 without text.
int count_after(const std::string& out, const std::string& text) {
  const std::size_t at = out.find(text);
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + text.size()));
}

TEST(program_static_solvers, a_method_or_limit_given_runs_to_its_limit_and_the_chain_names_budgets) {
  // The default chain budgets CG and says so; the same CG given on the
  // command line, or under a limit given there, runs past that budget to
  // its answer, which is the dense solver's.
  struct row {
    std::vector<std::string> options;
    const char* solved;
  };
  const row rows[] = {{{}, nullptr},
                      {{"--linear-solver", "cg"}, "CG"},
                      {{"--linear-iter", "20000"}, "CG"},
                      {{"--linear-solver", "dense"}, "dense"}};
  int budget = 0;
  double reference = 0.0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.options.empty() ? "default" : r.options[0]);
    kor_test::temp_dir dir;
    dir.write("bar.inp", slender_bar_deck());
    std::vector<std::string> args = {"bar.inp", "--static-linear", "--output-dir", "out"};
    args.insert(args.end(), r.options.begin(), r.options.end());
    const auto run = kor_test::run_program(args, dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.out;
    if (r.solved == nullptr) {
      budget = count_after(run.out, "after CG stopped at its budget of ");
      EXPECT_GE(budget, 100) << run.out;
      EXPECT_NE(run.out.find(" iterations (true relative residual "), std::string::npos)
          << run.out;
    } else if (std::string(r.solved) == "CG") {
      EXPECT_GT(count_after(run.out, "[INFO] linear static system solved by CG in "), budget)
          << run.out;
    } else {
      EXPECT_NE(run.out.find("solved by dense in 2412 equations"), std::string::npos) << run.out;
    }
    const kor_test::csv_table nodes(
        kor_test::read_file(dir.path() / "out" / kor_test::step_file("nodes", 1)));
    double tip = 0.0;
    for (std::size_t k = 0; k < nodes.rows.size(); ++k)
      tip = std::max(tip, nodes.value(k, "ux"));
    // F L / E A = 4 x 2000 / (210000 x 25), the clamp's hold on the
    // Poisson contraction aside.
    EXPECT_NEAR(tip / (8000.0 / 5.25e6), 1.0, 0.01);
    if (reference == 0.0) reference = tip;
    EXPECT_NEAR(tip, reference, 1e-6 * reference);
  }
}

// --linear-iter limits the linear solves of the Newton iterations too: the
// slender bar's BiCGSTAB correction needs some 500 iterations, so a limit of
// 50 stops the nonlinear solve at its first correction, while 2000 lets it
// converge, each correction within the limit (the lifecycle table records
// the iterations of the last one).
TEST(program_static_solvers, linear_iter_limits_the_linear_solves_of_the_newton_iterations) {
  struct row {
    const char* limit;
    int exit_code;
  };
  for (const row& r : {row{"50", 1}, row{"2000", 0}}) {
    SCOPED_TRACE(r.limit);
    kor_test::temp_dir dir;
    dir.write("bar.inp", slender_bar_deck());
    const auto run = kor_test::run_program({"bar.inp", "--static-nonlinear", "--linear-solver",
                                            "bicgstab", "--linear-iter", r.limit, "--output-dir",
                                            "out"},
                                           dir.path());
    ASSERT_EQ(run.exit_code, r.exit_code) << run.out;
    if (r.exit_code != 0) {
      EXPECT_NE(run.out.find("Korvane error: BiCGSTAB solver did not converge"), std::string::npos)
          << run.out;
      continue;
    }
    const kor_test::csv_table events(
        kor_test::read_file(dir.path() / "out" / "nonlinear_lifecycle.csv"));
    ASSERT_FALSE(events.rows.empty());
    const double iterations = events.value(events.rows.size() - 1, "linear_iterations");
    EXPECT_GT(iterations, 50.0);
    EXPECT_LE(iterations, 2000.0);
  }
}

} // namespace
