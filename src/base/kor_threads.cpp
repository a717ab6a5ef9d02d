#include "base/kor_threads.hpp"

#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include <unistd.h>

#include "base/kor_system.hpp"

namespace kor {

namespace {

// Seconds between two readings of the load: long enough for the busy time
// (counted in ticks of 1/100 s per processor) to mean something.
constexpr double follow_interval = 0.25;

struct thread_policy_state {
  bool following = false;
  int cpus = 1;
  int team = 1;
  std::chrono::steady_clock::time_point last_time{};
  double last_busy = -1.0;
  double last_self = 0.0;
};

thread_policy_state policy;

// A thread of the team that waits for work spins, by the runtime's default
// for some milliseconds, before it sleeps. A run whose parallel loops come
// between long serial stretches (a Newmark step of a small model: a serial
// solve, the output) then keeps every core spinning while one works, which
// slows that one and everyone else's work. The program's default spins
// about a tenth of a millisecond: enough to carry the team across the loops
// of one solver iteration, not across the stretches between them.
constexpr const char* default_spin_count = "10000";

void set_team(int team) {
  policy.team = team;
  omp_set_num_threads(team);
}

void remember_reading(std::chrono::steady_clock::time_point now) {
  policy.last_time = now;
  policy.last_busy = system_busy_cpu_seconds();
  policy.last_self = system_process_cpu_seconds();
}

} // namespace

int threads_for_load(int cpus, double others_busy) {
  if (cpus < 1) return 1;
  const double idle = static_cast<double>(cpus) - (others_busy > 0.0 ? others_busy : 0.0);
  const double rounded = std::floor(idle + 0.5);
  if (!(rounded >= 1.0)) return 1;
  return rounded >= cpus ? cpus : static_cast<int>(rounded);
}

void threads_start_policy() {
  const char* user = std::getenv("OMP_NUM_THREADS");
  if (user != nullptr && user[0] != '\0') {
    policy.following = false;
    return;
  }
  policy.cpus = system_cpu_count();
  const int running = system_running_tasks();
  // The reading task is this process's own.
  const double others = running > 1 ? static_cast<double>(running - 1) : 0.0;
  set_team(threads_for_load(policy.cpus, others));
  remember_reading(std::chrono::steady_clock::now());
  policy.following = true;
}

void threads_follow_load() {
  if (!policy.following || omp_in_parallel()) return;
  if (omp_get_max_threads() != policy.team) {
    // Someone chose a count: it rules from now on.
    policy.following = false;
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  const double wall = std::chrono::duration<double>(now - policy.last_time).count();
  if (wall < follow_interval) return;
  const double busy0 = policy.last_busy;
  const double self0 = policy.last_self;
  remember_reading(now);
  if (busy0 < 0.0 || policy.last_busy < 0.0) return;
  // Busy time of the processors less this process's own, per second.
  const double others = ((policy.last_busy - busy0) - (policy.last_self - self0)) / wall;
  const int team = threads_for_load(policy.cpus, others);
  if (team != policy.team) set_team(team);
}

void threads_default_wait_policy(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr)
    return;
  if (argv == nullptr || argv[0] == nullptr) return;
  // The runtime reads its wait policy once, as it is loaded, before any code
  // of the program runs: the program starts again with it set, once (it is
  // set then).
  if (setenv("GOMP_SPINCOUNT", default_spin_count, 0) != 0) return;
  // Started again by its own path, not by the link to it, so that the
  // process keeps its name (ps, top and pkill see "korvane", not "exe").
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    execv(self, argv);
  }
  execv("/proc/self/exe", argv);
  // Where the program cannot start again, it runs with the runtime's default.
  unsetenv("GOMP_SPINCOUNT");
}

bool threads_follow_active() {
  return policy.following;
}

} // namespace kor
