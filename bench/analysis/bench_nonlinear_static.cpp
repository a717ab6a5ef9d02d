// Nonlinear static solve of a generated block of 32 x 32 x 32 J2 C3D8 bricks
// (35,937 nodes, 107,811 equations): steel (E 200000, yield 250, linear
// hardening 2000) on symmetry supports x = 0, y = 0, z = 0, pulled at x = 32
// to a mean stress of 300, past yield, in 4 increments, under load control
// (the fixed loop) and under ARC_LENGTH (the load factor solved with the
// displacements).
//
// One solve per case through the facade, as the program runs it. The stage
// trace gives the processor seconds of the correction solves (pattern,
// stiffness assembly, linear solve); the rest of the wall time is residual
// evaluation (internal forces, loads, line search) and bookkeeping. Counters:
// Newton iterations and iterations per second, the seconds of each phase and
// the peak resident memory of the process (getrusage ru_maxrss).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "api/kor_api.hpp"
#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/bench_static_run.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int block_n = 32;

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

int node_of(int i, int j, int k) {
  const int m = block_n + 1;
  return 1 + i + m * (j + m * k);
}

// The deck of the block; the end load is consistent with a uniform stress
// (bilinear face weights: corner 1/4, edge 1/2, interior 1).
std::string block_deck(bool arc_length) {
  const int n = block_n, m = n + 1;
  std::ostringstream d;
  d << "*NODE\n";
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i)
        d << node_of(i, j, k) << ", " << i << ", " << j << ", " << k << "\n";
  d << "*ELEMENT, TYPE=C3D8, ELSET=BLOCK\n";
  int e = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        d << ++e << ", " << node_of(i, j, k) << ", " << node_of(i + 1, j, k) << ", "
          << node_of(i + 1, j + 1, k) << ", " << node_of(i, j + 1, k) << ", "
          << node_of(i, j, k + 1) << ", " << node_of(i + 1, j, k + 1) << ", "
          << node_of(i + 1, j + 1, k + 1) << ", " << node_of(i, j + 1, k + 1) << "\n";
  const char* names[3] = {"X0", "Y0", "Z0"};
  for (int c = 0; c < 3; ++c) {
    d << "*NSET, NSET=" << names[c] << "\n";
    int count = 0;
    for (int a = 0; a < m; ++a)
      for (int b = 0; b < m; ++b) {
        const int id = c == 0 ? node_of(0, a, b) : (c == 1 ? node_of(a, 0, b) : node_of(a, b, 0));
        d << id << (++count % 16 == 0 ? "\n" : ", ");
      }
    d << "\n";
  }
  d << "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n200000.0, 0.3\n"
       "*PLASTIC\n250.0, 0.0\n450.0, 0.1\n*SOLID SECTION, ELSET=BLOCK, MATERIAL=STEEL\n"
       "*BOUNDARY\nX0, 1, 1\nY0, 2, 2\nZ0, 3, 3\n*CLOAD\n";
  const double total = 300.0 * n * n;
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j) {
      const double wj = (j == 0 || j == n) ? 0.5 : 1.0;
      const double wk = (k == 0 || k == n) ? 0.5 : 1.0;
      d << node_of(n, j, k) << ", 1, " << total * wj * wk / (n * n) << "\n";
    }
  if (arc_length) d << "*NONLINEAR CONTINUATION, METHOD=ARC_LENGTH\n";
  d << "*STATIC\n0.25, 1.0\n";
  return d.str();
}

// Processor seconds between the begin and done lines of each stage.
std::map<std::string, double> stage_seconds(const fs::path& trace) {
  std::map<std::string, double> total, open;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const std::size_t c1 = line.find(',');
    const std::size_t c2 = line.find(',', c1 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos) continue;
    const std::string stage = line.substr(0, c1);
    const double t = std::stod(line.substr(c1 + 1, c2 - c1 - 1));
    const std::size_t cut = stage.rfind('_');
    const std::string name = stage.substr(0, cut);
    if (stage.substr(cut + 1) == "begin")
      open[name] = t;
    else
      total[name] += t - open[name];
  }
  return total;
}

void bm_nonlinear_static_block(benchmark::State& state) {
  const bool arc_length = state.range(0) != 0;
  // In the run's own directory, the working directory while it runs.
  const std::string trace = "trace.csv";
  kor_bench::run_static_nonlinear(
      state, "korvane_bench_nl", block_deck(arc_length),
      [&] {
        fs::remove(trace);
        kor::control.nonlinear_trace_file = trace;
      },
      [&](const kor_bench::static_run& run) {
        const int iter = run.iter;
        const double wall = run.wall;
        const auto stages = stage_seconds(trace);
        const auto seconds = [&](const char* name) {
          const auto it = stages.find(name);
          return it == stages.end() ? 0.0 : it->second;
        };
        const std::string prefix = arc_length ? "arc_" : "";
        const double pattern = seconds((prefix + "pattern").c_str());
        const double assembly = seconds((prefix + "stiffness").c_str());
        const double linear = arc_length
                                  ? seconds("arc_linear_res") + seconds("arc_linear_load")
                                  : seconds("linear");
        state.counters["ndof"] = kor::db.ndof;
        state.counters["increments"] = kor::control.current_step;
        state.counters["load_factor"] = kor::control.load_factor;
        state.counters["newton_iter"] = iter;
        state.counters["newton_iter_per_s"] = wall > 0.0 ? iter / wall : 0.0;
        state.counters["total_s"] = wall;
        state.counters["pattern_s"] = pattern;
        state.counters["assembly_s"] = assembly;
        state.counters["linear_solve_s"] = linear;
        state.counters["residual_and_rest_s"] = wall - pattern - assembly - linear;
        state.counters["peak_rss_MiB"] = peak_rss_mib();
      });
}

BENCHMARK(bm_nonlinear_static_block)
    ->ArgName("arc_length")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
