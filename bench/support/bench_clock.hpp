// Wall-clock phases and the peak memory of a benchmark process.
#pragma once

#include <sys/resource.h>

#include <chrono>

namespace kor_bench {

using clock_type = std::chrono::steady_clock;

inline double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Peak resident memory of the process in MiB (getrusage ru_maxrss).
inline double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

} // namespace kor_bench
