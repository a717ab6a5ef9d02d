// kor_vector3: the small 3-vector operations shared by the element, load and
// contact geometry code.
#pragma once

namespace kor {

// c = a x b; c may be a or b.
inline void cross3(const double* a, const double* b, double* c) {
  const double c1 = a[1] * b[2] - a[2] * b[1];
  const double c2 = a[2] * b[0] - a[0] * b[2];
  const double c3 = a[0] * b[1] - a[1] * b[0];
  c[0] = c1;
  c[1] = c2;
  c[2] = c3;
}

} // namespace kor
