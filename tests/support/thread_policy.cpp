// The test program takes the program's thread policy before any test runs:
// tests started side by side then size their teams for the cores left idle
// instead of each spinning a team of every core against the others.
#include "base/kor_threads.hpp"

namespace {

const bool thread_policy_started = [] {
  kor::threads_start_policy();
  return true;
}();

} // namespace
