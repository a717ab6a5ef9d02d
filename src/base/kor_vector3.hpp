// kor_vector3: the small 3-vector operations shared by the element, load and
// contact geometry code.
#pragma once

namespace kor {

// c = a x b (c must not alias a or b).
inline void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

} // namespace kor
