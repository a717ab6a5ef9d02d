// One nonlinear static solve of a deck through the facade, as the program
// runs it, once per benchmark iteration, in a temporary directory of its own
// (the working directory meanwhile): initialise, read, build, the caller's
// preparation, the timed solve (wall and processor seconds), and after the
// last iteration the caller's report, before the facade is finalised.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/kor_api.hpp"
#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "support/bench_clock.hpp"

namespace kor_bench {

struct static_run {
  int iter = 0;
  double res_norm = 0.0;
  double wall = 0.0;
  double cpu = 0.0; // processor seconds of all threads
};

template <class Prepare, class Report>
void run_static_nonlinear(benchmark::State& state, const std::string& name,
                          const std::string& deck_text, Prepare prepare, Report report) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / (name + "_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path deck = dir / "deck.inp";
  {
    std::ofstream out(deck);
    out << deck_text;
  }
  const fs::path saved = fs::current_path();
  fs::current_path(dir);
  static_run run;
  int ierr = 0;
  for (auto _ : state) {
    kor::kor_initialize(ierr);
    if (ierr == 0) kor::kor_read_inp(deck.string(), ierr);
    if (ierr == 0) kor::kor_build_model(ierr);
    if (ierr != 0) {
      state.SkipWithError("model construction failed");
      break;
    }
    prepare();
    const auto t0 = clock_type::now();
    const std::clock_t c0 = std::clock();
    kor::kor_solve_static_nonlinear(kor::control.max_increment, kor::control.max_newton_iter,
                                    kor::control.newton_tol_force, run.iter, run.res_norm, ierr);
    run.cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    run.wall = seconds_since(t0);
    if (ierr != 0) state.SkipWithError("nonlinear static solve failed");
  }
  report(run);
  kor::kor_finalize(ierr);
  fs::current_path(saved);
  fs::remove_all(dir);
}

} // namespace kor_bench
