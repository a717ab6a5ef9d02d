// The thread counts a contact benchmark compares: one thread, eight (the
// figure users quote) and the machine's default, each once.
#pragma once

#include <omp.h>

#include <vector>

namespace kor_bench {

inline std::vector<int> contact_thread_counts() {
  std::vector<int> counts{1};
  for (const int n : {8, omp_get_num_procs()})
    if (n > counts.back()) counts.push_back(n);
  return counts;
}

} // namespace kor_bench
