// Times explicit steps of the model the facade holds, at its stable time
// step: the first warm_up steps (the first creates the integration-point
// state) stay out of the timing. A failed set-up or step skips the benchmark
// with the error's message; the facade is finalized either way.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "api/kor_api.hpp"
#include "api/kor_api_explicit.hpp"
#include "api/kor_api_stable_dt.hpp"
#include "base/kor_error.hpp"

namespace kor_bench {

inline void skip_with_last_error(benchmark::State& state, const char* what) {
  int code = 0, ierr = 0;
  std::string message;
  kor::kor_get_last_error(code, message, ierr);
  state.SkipWithError((std::string(what) + ": " + message).c_str());
}

// setup_ierr: the status of building the model; extra(state) adds the
// benchmark's own counters after the timed steps.
template <class Extra>
void time_explicit_steps(benchmark::State& state, int setup_ierr, int warm_up, Extra&& extra) {
  int ierr = setup_ierr;
  double dt = 0.0;
  if (ierr == 0) kor::kor_estimate_stable_dt(dt, ierr);
  for (int step = 0; step < warm_up && ierr == 0; ++step)
    kor::kor_advance_explicit(dt, ierr);
  if (ierr != 0) {
    skip_with_last_error(state, "model setup failed");
  } else {
    for (auto _ : state) {
      kor::kor_advance_explicit(dt, ierr);
      if (ierr != 0) {
        skip_with_last_error(state, "explicit step failed");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations());
    extra(state);
  }
  kor::kor_finalize(ierr);
}

} // namespace kor_bench
