// Dense checks of small element and model matrices in tests: symmetry, the
// number of zero eigenvalues (cyclic Jacobi rotations) and a linear solve
// (Gaussian elimination with partial pivoting). Matrices are n x n,
// column-major, a(i, j) at [j n + i] with 0-based i, j.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace dense_check {

inline double max_abs(const std::vector<double>& a) {
  double m = 0.0;
  for (double x : a)
    m = std::max(m, std::abs(x));
  return m;
}

// Largest |a(i, j) - a(j, i)|.
inline double asymmetry(const std::vector<double>& a, int n) {
  double m = 0.0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < j; ++i)
      m = std::max(m, std::abs(a[static_cast<std::size_t>(j * n + i)] -
                               a[static_cast<std::size_t>(i * n + j)]));
  return m;
}

// Eigenvalues of the symmetric part of a, ascending.
inline std::vector<double> symmetric_eigenvalues(std::vector<double> a, int n) {
  auto at = [&](int i, int j) -> double& { return a[static_cast<std::size_t>(j * n + i)]; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < j; ++i)
      at(i, j) = at(j, i) = 0.5 * (at(i, j) + at(j, i));
  const double scale = max_abs(a);
  for (int sweep = 0; sweep < 100 && scale > 0.0; ++sweep) {
    double off = 0.0;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < j; ++i)
        off = std::max(off, std::abs(at(i, j)));
    if (off <= 1e-17 * scale) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        const double apq = at(p, q);
        if (apq == 0.0) continue;
        // Rotation that zeroes a(p, q): tan(2 phi) = 2 apq / (aqq - app).
        const double theta = (at(q, q) - at(p, p)) / (2.0 * apq);
        const double t =
            (theta >= 0.0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (int k = 0; k < n; ++k) {
          const double akp = at(k, p), akq = at(k, q);
          at(k, p) = c * akp - s * akq;
          at(k, q) = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {
          const double apk = at(p, k), aqk = at(q, k);
          at(p, k) = c * apk - s * aqk;
          at(q, k) = s * apk + c * aqk;
        }
      }
  }
  std::vector<double> ev(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    ev[static_cast<std::size_t>(i)] = at(i, i);
  std::sort(ev.begin(), ev.end());
  return ev;
}

// Eigenvalues at or below rel_tol times the largest magnitude count as zero.
inline int zero_eigenvalue_count(const std::vector<double>& a, int n, double rel_tol = 1e-10) {
  const std::vector<double> ev = symmetric_eigenvalues(a, n);
  double top = 0.0;
  for (double x : ev)
    top = std::max(top, std::abs(x));
  int count = 0;
  for (double x : ev)
    if (std::abs(x) <= rel_tol * top) ++count;
  return count;
}

// y = a x.
inline std::vector<double> multiply(const std::vector<double>& a, int n,
                                    const std::vector<double>& x) {
  std::vector<double> y(static_cast<std::size_t>(n), 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      y[static_cast<std::size_t>(i)] +=
          a[static_cast<std::size_t>(j * n + i)] * x[static_cast<std::size_t>(j)];
  return y;
}

// Solves a x = b in place of b; false on a zero pivot.
inline bool solve(std::vector<double> a, int n, std::vector<double>& b) {
  auto at = [&](int i, int j) -> double& { return a[static_cast<std::size_t>(j * n + i)]; };
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::abs(at(i, k)) > std::abs(at(p, k))) p = i;
    if (at(p, k) == 0.0) return false;
    if (p != k) {
      for (int j = 0; j < n; ++j)
        std::swap(at(k, j), at(p, j));
      std::swap(b[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(p)]);
    }
    for (int i = k + 1; i < n; ++i) {
      const double f = at(i, k) / at(k, k);
      if (f == 0.0) continue;
      for (int j = k; j < n; ++j)
        at(i, j) -= f * at(k, j);
      b[static_cast<std::size_t>(i)] -= f * b[static_cast<std::size_t>(k)];
    }
  }
  for (int k = n - 1; k >= 0; --k) {
    double s = b[static_cast<std::size_t>(k)];
    for (int j = k + 1; j < n; ++j)
      s -= at(k, j) * b[static_cast<std::size_t>(j)];
    b[static_cast<std::size_t>(k)] = s / at(k, k);
  }
  return true;
}

} // namespace dense_check
