// kor_parallel: loops over long index ranges that give the same bits on any
// number of threads. A sum over a range is taken in blocks of a fixed size,
// each block summed in index order by the caller, the block sums added in
// block order; the split never depends on the thread count. A range of one
// block is the plain serial sum.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>

namespace kor {

// Terms of one block of a parallel sum.
inline constexpr std::size_t parallel_block = 4096;

// Below this many entries a loop stays on the calling thread: starting the
// team (and, on a busy machine, waiting for its threads) would cost more
// than the loop. Only the speed depends on it, never a result; tests lower it
// so that small models take the parallel paths.
inline constexpr std::size_t parallel_default_min_length = 32768;

inline std::size_t& parallel_min_length_setting() {
  static std::size_t length = parallel_default_min_length;
  return length;
}

inline std::size_t parallel_min_length() {
  return parallel_min_length_setting();
}

inline void parallel_set_min_length(std::size_t length) {
  parallel_min_length_setting() = length;
}

// The same for a loop whose iterations each do some tens of vector entries'
// work (a facet's geometry, a contact pair's force): it splits at a
// proportionally shorter length.
inline std::size_t parallel_min_rows() {
  return parallel_min_length() / 32;
}

// Threads a parallel loop may use, and the calling thread's number among
// them (0 outside a parallel loop): for scratch kept per thread, never for
// splitting work that a result depends on.
inline int parallel_max_threads() {
  return omp_get_max_threads();
}
inline int parallel_thread_number() {
  return omp_get_thread_num();
}

// Sum over [0, n) of block(i0, i1), the caller's in-order sum of the terms
// i0 .. i1-1, for consecutive blocks of parallel_block terms added in order.
template <class Block> double parallel_block_sum(std::size_t n, Block&& block) {
  // Block sums are kept for a group of blocks at a time, so nothing is
  // allocated whatever n is.
  constexpr std::size_t group = 256;
  const std::size_t nb = (n + parallel_block - 1) / parallel_block;
  const bool split = n >= parallel_min_length();
  double total = 0.0;
  for (std::size_t g0 = 0; g0 < nb; g0 += group) {
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(std::min(nb - g0, group));
    double part[group];
#pragma omp parallel for schedule(static) if (split && count > 1)
    for (std::ptrdiff_t k = 0; k < count; ++k) {
      const std::size_t i0 = (g0 + static_cast<std::size_t>(k)) * parallel_block;
      part[k] = block(i0, std::min(n, i0 + parallel_block));
    }
    for (std::ptrdiff_t k = 0; k < count; ++k)
      total += part[k];
  }
  return total;
}

// Two such sums taken in one pass: block(i0, i1, s, t) sums the two terms of
// i0 .. i1-1 in index order into s and t (each from 0); each sum's blocks
// are added in order, the same as two calls of parallel_block_sum.
template <class Block> std::pair<double, double> parallel_block_sum2(std::size_t n, Block&& block) {
  constexpr std::size_t group = 256;
  const std::size_t nb = (n + parallel_block - 1) / parallel_block;
  const bool split = n >= parallel_min_length();
  double total_s = 0.0, total_t = 0.0;
  for (std::size_t g0 = 0; g0 < nb; g0 += group) {
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(std::min(nb - g0, group));
    double part_s[group], part_t[group];
#pragma omp parallel for schedule(static) if (split && count > 1)
    for (std::ptrdiff_t k = 0; k < count; ++k) {
      const std::size_t i0 = (g0 + static_cast<std::size_t>(k)) * parallel_block;
      double s = 0.0, t = 0.0;
      block(i0, std::min(n, i0 + parallel_block), s, t);
      part_s[k] = s;
      part_t[k] = t;
    }
    for (std::ptrdiff_t k = 0; k < count; ++k) {
      total_s += part_s[k];
      total_t += part_t[k];
    }
  }
  return {total_s, total_t};
}

// body(i) for every i in [0, n), each i written by one thread only; for loops
// whose entries do not depend on each other.
template <class Body> void parallel_for_each(std::size_t n, Body&& body) {
  const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(n);
#pragma omp parallel for schedule(static) if (n >= parallel_min_length())
  for (std::ptrdiff_t i = 0; i < len; ++i)
    body(static_cast<std::size_t>(i));
}

// body(i, status) for i in [0, n) in parallel (from parallel_min_rows() on),
// each i writing its own entries only, until some body sets status nonzero:
// the lowest such i, or n when none failed. Items past a failed one may be
// skipped or not, depending on the threads; those before it all ran. The
// caller repeats the failing item on its own thread where the error's
// message must be that item's.
template <class Body> std::size_t parallel_first_failure(std::size_t n, Body&& body) {
  const auto len = static_cast<std::ptrdiff_t>(n);
  std::atomic<std::ptrdiff_t> first_bad{len};
#pragma omp parallel for schedule(static) if (n >= parallel_min_rows())
  for (std::ptrdiff_t i = 0; i < len; ++i) {
    std::ptrdiff_t bad = first_bad.load(std::memory_order_relaxed);
    if (i > bad) continue;
    int status = 0;
    body(static_cast<std::size_t>(i), status);
    if (status == 0) continue;
    // first_bad only ever moves down.
    while (i < bad && !first_bad.compare_exchange_weak(bad, i)) {
    }
  }
  return static_cast<std::size_t>(first_bad.load());
}

// Asks for every cache line of the bytes [from, from + bytes) ahead of
// their use: for reading, or owned where this thread writes them next (a
// line read first and owned later costs two transfers from the thread
// that wrote it last). Only the speed depends on it.
inline void prefetch_lines(const void* from, std::size_t bytes, bool owned = false) {
  if (from == nullptr || bytes == 0) return;
  const char* c = static_cast<const char*>(from);
  const auto ask = [owned](const char* at) {
    if (owned)
      __builtin_prefetch(at, 1);
    else
      __builtin_prefetch(at, 0);
  };
  for (std::size_t b = 0; b < bytes; b += 64)
    ask(c + b);
  ask(c + bytes - 1); // the last line, where the bytes do not start one
}

} // namespace kor
