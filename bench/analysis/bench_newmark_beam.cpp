// The speed decks of the Newmark runs and of a C3D20 cantilever, built in a
// temporary directory and run through the facade as the program runs them
// (no output files), on one thread unless a benchmark says otherwise.
//
// bm_beam_newmark_vs_static: a 500 x 50 x 50 mm steel beam of 40 x 4 x 4
// C3D8 (3,075 equations) clamped at x = 0 with a sudden tip load in y: its
// linear static solve, then 100 linear Newmark steps of 2e-5 s. Counters:
// the two times, the time per step, their ratio, the effective matrices the
// run built (one for a run of one step size) and the CG iterations; the
// times are the best of the iterations (the machine may be shared).
//
// bm_c3d20_cg: a 10 x 1 x 1 cantilever of 60 x 6 x 6 C3D20 (33,159
// equations), 100 N down over the tip, assembled as the linear static solve
// assembles it and solved by Jacobi CG alone (tolerance 1e-10, 50
// iterations per equation), which goes on from its true residual while each
// round lowers it. Counters: time, iterations, the true relative residual
// reached against its tolerance, whether the solve is a solution, whether it
// was taken at the round-off floor of its residual (the residual and the
// floor), the tip deflection, the peak memory.
//
// Both print the machine's size (hardware threads).
#include <benchmark/benchmark.h>

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>

#include "analysis/kor_solver_implicit_support.hpp"
#include "analysis/kor_solver_newmark.hpp"
#include "api/kor_api.hpp"
#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "boundary/kor_boundary.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_linear_solver_dispatch.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

#include "support/bench_clock.hpp"

namespace {

namespace fs = std::filesystem;
using kor_bench::clock_type;
using kor_bench::seconds_since;

// The beam: nodes i + 41 (j + 5 k) + 1, the tip nodes loaded with `load`
// each in y; "*STATIC" or "*DYNAMIC" as `step`.
std::string beam_deck(const std::string& step, const std::string& step_data, double load) {
  const int nx = 40, ny = 4, nz = 4;
  const auto id = [&](int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
  std::string d = "*HEADING\nbeam\n*NODE, NSET=NALL\n";
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i)
        d += std::to_string(id(i, j, k)) + ", " + std::to_string(12.5 * i) + ", " +
             std::to_string(12.5 * j) + ", " + std::to_string(12.5 * k) + "\n";
  d += "*ELEMENT, TYPE=C3D8, ELSET=EALL\n";
  int e = 0;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        d += std::to_string(++e);
        for (const int n : {id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k), id(i, j + 1, k),
                            id(i, j, k + 1), id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1),
                            id(i, j + 1, k + 1)})
          d += ", " + std::to_string(n);
        d += "\n";
      }
  d += "*NSET, NSET=FIX\n";
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      d += std::to_string(id(0, j, k)) + "\n";
  d += "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000.0, 0.3\n*DENSITY\n7.85e-09\n"
       "*SOLID SECTION, ELSET=EALL, MATERIAL=STEEL\n*BOUNDARY\nFIX, 1, 3, 0.0\n"
       "*STEP, INC=1000\n" +
       step + "\n" + step_data + "\n*CLOAD\n";
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      d += std::to_string(id(nx, j, k)) + ", 2, " + std::to_string(load) + "\n";
  return d + "*END STEP\n";
}

// The C3D20 cantilever: corner and mid-side nodes of a (2 nx + 1) (2 ny +
// 1) (2 nz + 1) lattice, clamped at x = 0, 100 N down spread over the tip.
std::string c3d20_deck() {
  const int nx = 60, ny = 6, nz = 6;
  const double length = 10.0, width = 1.0, height = 1.0;
  std::map<std::tuple<int, int, int>, int> nid;
  std::string d = "*NODE, NSET=NALL\n";
  char line[160];
  for (int k = 0; k <= 2 * nz; ++k)
    for (int j = 0; j <= 2 * ny; ++j)
      for (int i = 0; i <= 2 * nx; ++i) {
        if ((i % 2) + (j % 2) + (k % 2) > 1) continue;
        const int n = static_cast<int>(nid.size()) + 1;
        nid[{i, j, k}] = n;
        std::snprintf(line, sizeof line, "%d, %.12g, %.12g, %.12g\n", n, length * i / (2 * nx),
                      width * j / (2 * ny), height * k / (2 * nz));
        d += line;
      }
  d += "*ELEMENT, TYPE=C3D20, ELSET=EALL\n";
  int e = 0;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const int I = 2 * i, J = 2 * j, K = 2 * k;
        const int c[20][3] = {{I, J, K},         {I + 2, J, K},         {I + 2, J + 2, K},
                              {I, J + 2, K},     {I, J, K + 2},         {I + 2, J, K + 2},
                              {I + 2, J + 2, K + 2}, {I, J + 2, K + 2}, {I + 1, J, K},
                              {I + 2, J + 1, K}, {I + 1, J + 2, K},     {I, J + 1, K},
                              {I + 1, J, K + 2}, {I + 2, J + 1, K + 2}, {I + 1, J + 2, K + 2},
                              {I, J + 1, K + 2}, {I, J, K + 1},         {I + 2, J, K + 1},
                              {I + 2, J + 2, K + 1}, {I, J + 2, K + 1}};
        d += std::to_string(++e);
        for (const auto& p : c)
          d += ", " + std::to_string(nid[{p[0], p[1], p[2]}]);
        d += "\n";
      }
  std::string fix = "*NSET, NSET=FIX\n", tip = "*NSET, NSET=TIP\n";
  int ntip = 0;
  for (const auto& [ijk, n] : nid) {
    if (std::get<0>(ijk) == 0) fix += std::to_string(n) + ",\n";
    if (std::get<0>(ijk) == 2 * nx) {
      tip += std::to_string(n) + ",\n";
      ++ntip;
    }
  }
  std::snprintf(line, sizeof line, "TIP,3,%.12g\n", -100.0 / ntip);
  return d + fix + tip +
         "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000., 0.3\n"
         "*SOLID SECTION, ELSET=EALL, MATERIAL=STEEL\n*BOUNDARY\nFIX,1,3\n*STEP\n*STATIC\n"
         "*CLOAD\n" +
         line + "*END STEP\n";
}

// The facade with deck read and built in a directory of its own, which is
// the working directory while it lives.
struct facade_model {
  fs::path dir, saved;
  bool ok = false;
  facade_model(const std::string& name, const std::string& deck) {
    dir = fs::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "deck.inp") << deck;
    saved = fs::current_path();
    fs::current_path(dir);
    int ierr = 0;
    kor::kor_initialize(ierr);
    if (ierr == 0) kor::kor_read_inp("deck.inp", ierr);
    if (ierr == 0) kor::kor_build_model(ierr);
    kor::control.output_interval = 0;
    ok = ierr == 0;
  }
  ~facade_model() {
    int ierr = 0;
    kor::kor_finalize(ierr);
    fs::current_path(saved);
    fs::remove_all(dir);
  }
};

int program_linear_limit() { return std::max(500, 50 * kor::db.ndof); }

void bm_beam_newmark_vs_static(benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  double static_s = 0.0, newmark_s = 0.0;
  int builds = 0, steps = 0, cg_iter = 0;
  for (auto _ : state) {
    {
      facade_model m("beam_static", beam_deck("*STATIC", "1.0, 1.0", 480.0));
      if (!m.ok) {
        state.SkipWithError("static model construction failed");
        break;
      }
      int iter = 0, ierr = 0;
      double res = 0.0;
      const auto t0 = clock_type::now();
      kor::kor_solve_static_linear(program_linear_limit(), 1.0e-10, iter, res, ierr);
      const double t = seconds_since(t0);
      static_s = static_s > 0.0 ? std::min(static_s, t) : t;
      if (ierr != 0) {
        state.SkipWithError("linear static solve failed");
        break;
      }
    }
    facade_model m("beam_newmark", beam_deck("*DYNAMIC, DIRECT", "2e-05, 0.002", 80.0));
    if (!m.ok) {
      state.SkipWithError("Newmark model construction failed");
      break;
    }
    int ierr = 0;
    double res = 0.0;
    const auto t0 = clock_type::now();
    kor::kor_run_implicit_newmark(program_linear_limit(), kor::control.newton_tol_force, cg_iter,
                                  res, ierr);
    const double t = seconds_since(t0);
    newmark_s = newmark_s > 0.0 ? std::min(newmark_s, t) : t;
    if (ierr != 0) {
      state.SkipWithError("linear Newmark run failed");
      break;
    }
    builds = kor::newmark_linear_matrix_builds();
    steps = kor::control.current_step;
  }
  state.counters["static_s"] = static_s;
  state.counters["newmark_s"] = newmark_s;
  state.counters["steps"] = steps;
  state.counters["per_step_s"] = steps > 0 ? newmark_s / steps : 0.0;
  state.counters["newmark_over_static"] = static_s > 0.0 ? newmark_s / static_s : 0.0;
  state.counters["matrix_builds"] = builds;
  state.counters["cg_iter"] = cg_iter;
  state.counters["hw_threads"] = std::thread::hardware_concurrency();
}

void bm_c3d20_cg(benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  facade_model m("c3d20", c3d20_deck());
  if (!m.ok) {
    state.SkipWithError("model construction failed");
    return;
  }
  int ierr = 0;
  kor::csr_matrix k;
  kor::array1<double> rhs(static_cast<std::size_t>(kor::db.ndof), 0.0);
  kor::array1<double> x(rhs.size(), 0.0);
  kor::assembly_build_csr_pattern(k, ierr);
  if (ierr == 0) kor::assemble_linear_stiffness(k, ierr);
  if (ierr == 0) kor::boundary_apply_prescribed_loads(1.0, ierr);
  if (ierr == 0) kor::add_applied_force_vectors(rhs);
  if (ierr == 0) kor::apply_implicit_dirichlet(k, rhs, 1.0, ierr);
  if (ierr == 0) kor::linear_solver_configure(kor::lsolver_cg, kor::lprecond_jacobi, ierr);
  if (ierr != 0) {
    state.SkipWithError("assembly failed");
    return;
  }
  const double tol = 1.0e-10;
  int iter = 0;
  double res = 0.0, seconds = 0.0;
  for (auto _ : state) {
    x.fill(0.0);
    const auto t0 = clock_type::now();
    kor::linear_solver_solve(k, rhs, x, program_linear_limit(), tol, iter, res, ierr);
    seconds = seconds_since(t0);
  }
  // The tip deflection: the least uz over the nodes.
  double tip = 0.0;
  for (int n = 1; n <= kor::db.nnode; ++n) {
    const int eq = kor::db.dof_table.dof_id(3, n);
    if (eq > 0) tip = std::min(tip, x(eq));
  }
  state.counters["solve_s"] = seconds;
  state.counters["ndof"] = kor::db.ndof;
  state.counters["iter"] = iter;
  state.counters["true_rel_resid"] = kor::control.linear_solver_relative_resid;
  state.counters["tolerance"] = tol;
  state.counters["met"] = ierr == 0 ? 1 : 0;
  state.counters["at_floor"] = kor::control.linear_solver_last_floor > 0.0 ? 1 : 0;
  state.counters["resid"] = res;
  state.counters["floor"] = kor::control.linear_solver_last_floor;
  state.counters["tip_uz"] = tip;
  state.counters["peak_rss_MiB"] = kor_bench::peak_rss_mib();
  state.counters["hw_threads"] = std::thread::hardware_concurrency();
  kor::csr_free(k, ierr);
}

BENCHMARK(bm_beam_newmark_vs_static)->Arg(1)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(bm_c3d20_cg)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
