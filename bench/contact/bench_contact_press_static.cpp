// Nonlinear statics of a 10 x 10 x 5 mm steel block of 8 x 8 x 2 C3D8
// pressed 0.01 mm by its top onto a 120 x 30 x 2 mm steel plate of 96 x 24
// C3D8 (2,304 master facets, the plate held at its bottom), against the same
// model with the block's base held instead of the contact pair, and against
// the block bonded to the plate (its base nodes merged into the plate's top,
// the block on the plate's node lines): the same elastic problem of block
// and plate together without the contact law. The held base leaves the
// plate unloaded, so its solves work on the block alone. Args: case (0 held
// base, 1 frictionless pair, 2 pair with mu 0.3, 3 bonded), increments (1
// or 12). Each solve runs in a child process of its own, so that its peak
// resident memory is its own: the manual time is the child's solve (wall
// seconds), and the counters are its Newton iterations, the entries of its
// last tangent's pattern and its peak resident memory (MiB).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "api/kor_api.hpp"
#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "contact/kor_contact_pattern.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/bench_clock.hpp"

namespace {

constexpr int plate_nx = 96, plate_ny = 24, block_n = 8, block_h = 2;
constexpr double plate_h = 1.25, block_a = 1.25, block_dz = 2.5;

std::string deck(int which, int increments) {
  std::ostringstream d;
  d.precision(17);
  const int pmx = plate_nx + 1, pmy = plate_ny + 1;
  const auto plate_node = [&](int i, int j, int k) { return 1 + i + pmx * (j + pmy * k); };
  d << "*NODE\n";
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= plate_ny; ++j)
      for (int i = 0; i <= plate_nx; ++i)
        d << plate_node(i, j, k) << ", " << i * plate_h << ", " << j * plate_h << ", "
          << 2.0 * (k - 1) << "\n";
  const int base = 2 * pmx * pmy, bm = block_n + 1;
  // Over the plate's middle, off its node lines; bonded, on them.
  const bool bonded = which == 3;
  const int i0 = plate_nx / 2 - 4, j0 = plate_ny / 2 - 4;
  const auto block_node = [&](int i, int j, int k) {
    return bonded && k == 0 ? plate_node(i0 + i, j0 + j, 1) : base + 1 + i + bm * (j + bm * k);
  };
  const double shift = bonded ? 0.0 : 0.3;
  const double x0 = i0 * plate_h + shift, y0 = j0 * plate_h + shift;
  for (int k = bonded ? 1 : 0; k <= block_h; ++k)
    for (int j = 0; j <= block_n; ++j)
      for (int i = 0; i <= block_n; ++i)
        d << block_node(i, j, k) << ", " << x0 + i * block_a << ", " << y0 + j * block_a << ", "
          << k * block_dz << "\n";
  const auto brick = [&d](int id, auto node, int i, int j, int k) {
    d << id << ", " << node(i, j, k) << ", " << node(i + 1, j, k) << ", " << node(i + 1, j + 1, k)
      << ", " << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", " << node(i + 1, j, k + 1)
      << ", " << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
  };
  d << "*ELEMENT, TYPE=C3D8, ELSET=PLATE\n";
  int e = 0;
  for (int j = 0; j < plate_ny; ++j)
    for (int i = 0; i < plate_nx; ++i)
      brick(++e, plate_node, i, j, 0);
  d << "*ELEMENT, TYPE=C3D8, ELSET=BLOCK\n";
  for (int k = 0; k < block_h; ++k)
    for (int j = 0; j < block_n; ++j)
      for (int i = 0; i < block_n; ++i)
        brick(++e, block_node, i, j, k);
  const auto node_set = [&d](const char* name, auto node, int ni, int nj, int k) {
    d << "*NSET, NSET=" << name << "\n";
    int count = 0;
    for (int j = 0; j <= nj; ++j)
      for (int i = 0; i <= ni; ++i)
        d << node(i, j, k) << (++count % 16 == 0 ? "\n" : ", ");
    d << "\n";
  };
  node_set("PLATE_BOTTOM", plate_node, plate_nx, plate_ny, 0);
  node_set("TOP", block_node, block_n, block_n, block_h);
  node_set("BASE", block_node, block_n, block_n, 0);
  d << "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
       "*SOLID SECTION, ELSET=PLATE, MATERIAL=STEEL\n*SOLID SECTION, ELSET=BLOCK, MATERIAL=STEEL\n";
  if (which == 1 || which == 2) {
    d << "*SURFACE, NAME=BLOCK_BASE\nBLOCK, S1\n*SURFACE, NAME=PLATE_TOP\nPLATE, S2\n";
    if (which == 2) d << "*SURFACE INTERACTION, NAME=ROUGH\n*FRICTION\n0.3\n";
    d << "*CONTACT PAIR, " << (which == 2 ? "INTERACTION=ROUGH, " : "")
      << "PENALTY=1.0e5\nBLOCK_BASE, PLATE_TOP\n";
  }
  d << "*BOUNDARY\nPLATE_BOTTOM, 1, 3\nTOP, 1, 2\nTOP, 3, 3, -0.01\n";
  if (which == 0) d << "BASE, 1, 3\n";
  d << "*STATIC\n" << 1.0 / increments << ", 1.0\n";
  return d.str();
}

struct child_result {
  double seconds = 0.0;
  int iterations = 0;
  int status = 1;
  long long entries = 0;
};

// The solve of one case in this (child) process.
child_result solve(int which, int increments) {
  namespace fs = std::filesystem;
  child_result r;
  const fs::path dir = fs::temp_directory_path() / ("kor_bench_press_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  std::ofstream("deck.inp") << deck(which, increments);
  int ierr = 0;
  kor::kor_initialize(ierr);
  if (ierr == 0) kor::kor_read_inp("deck.inp", ierr);
  if (ierr == 0) kor::kor_build_model(ierr);
  if (ierr == 0) {
    double res = 0.0;
    const auto t0 = kor_bench::clock_type::now();
    kor::kor_solve_static_nonlinear(kor::control.max_increment, kor::control.max_newton_iter,
                                    kor::control.newton_tol_force, r.iterations, res, ierr);
    r.seconds = kor_bench::seconds_since(t0);
  }
  if (ierr == 0) {
    kor::csr_matrix k;
    kor::contact_build_csr_pattern(k, ierr);
    r.entries = k.nnz;
    int ignore = 0;
    kor::csr_free(k, ignore);
  }
  r.status = ierr;
  fs::remove_all(dir);
  return r;
}

void contact_press_static(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int increments = static_cast<int>(state.range(1));
  child_result r;
  double peak_mib = 0.0;
  for (auto _ : state) {
    int fd[2];
    if (pipe(fd) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fd[0]);
      const child_result c = solve(which, increments);
      const ssize_t written = write(fd[1], &c, sizeof c);
      _exit(written == static_cast<ssize_t>(sizeof c) ? 0 : 1);
    }
    close(fd[1]);
    const ssize_t got = pid > 0 ? read(fd[0], &r, sizeof r) : -1;
    close(fd[0]);
    int wstatus = 0;
    rusage usage{};
    if (pid > 0) wait4(pid, &wstatus, 0, &usage);
    if (got != static_cast<ssize_t>(sizeof r) || r.status != 0) {
      state.SkipWithError("the static solve failed");
      break;
    }
    state.SetIterationTime(r.seconds);
    peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
  }
  state.counters["newton_iter"] = r.iterations;
  state.counters["pattern_entries"] = static_cast<double>(r.entries);
  state.counters["peak_rss_MiB"] = peak_mib;
}

} // namespace

BENCHMARK(contact_press_static)
    ->Args({0, 1})
    ->Args({3, 1})
    ->Args({1, 1})
    ->Args({0, 12})
    ->Args({3, 12})
    ->Args({2, 12})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
