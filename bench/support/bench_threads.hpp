// The thread counts a contact benchmark compares: one thread, eight (the
// figure users quote) and the machine's default, each once.
#pragma once

#include <omp.h>

#include <algorithm>
#include <vector>

namespace kor_bench {

// Ascending; on fewer than eight cores the default comes before eight.
inline std::vector<int> contact_thread_counts() {
  std::vector<int> counts{1, 8, std::max(1, omp_get_num_procs())};
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

} // namespace kor_bench
