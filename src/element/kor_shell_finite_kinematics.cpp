#include "element/kor_shell_finite_kinematics.hpp"

#include <cmath>
#include <cstring>
#include <span>

#include "base/kor_error.hpp"
#include "base/kor_vector3.hpp"
#include "element/kor_shape_functions.hpp"

// ---------------------------------------------------------------------------
// The differentiated scalar.
//
// The strain evaluation runs several hundred operations on 601-real records,
// so the work is done by in-place kernels that fuse an operation with the sum
// it feeds (acc += c a, acc += a b, ...). Each kernel performs, entry by
// entry, exactly the floating-point operations of the separate steps, so the
// results are those of the plain rules bit for bit. Every kernel writes hess
// first, then grad, then val, and reads an operand entry only before it
// writes the same entry: the result may be one of the operands.
// ---------------------------------------------------------------------------

namespace kor::shell_finite_detail {

namespace {

constexpr int nd = shell4_ndof;
constexpr int nh = shell4_ndof * shell4_ndof;

void set_const(ad_scalar& r, double value) {
  for (double& x : r.hess)
    x = 0.0;
  for (double& x : r.grad)
    x = 0.0;
  r.val = value;
}

// acc = acc + c a
void axpy(ad_scalar& acc, double c, const ad_scalar& a) {
  for (int n = 0; n < nh; ++n)
    acc.hess[n] = acc.hess[n] + c * a.hess[n];
  for (int i = 0; i < nd; ++i)
    acc.grad[i] = acc.grad[i] + c * a.grad[i];
  acc.val = acc.val + c * a.val;
}

// acc = acc + c a for an a that depends on the six unknowns of one node
// only (node 0..3): a coordinate or a director. Only that node's gradient
// entries and Hessian block are touched; elsewhere c a is zero, so the
// result is that of axpy.
void axpy_node(ad_scalar& acc, double c, const ad_scalar& a, int node) {
  const int base = 6 * node;
  for (int j = base; j < base + 6; ++j)
    for (int i = base; i < base + 6; ++i)
      acc.hess[nd * j + i] = acc.hess[nd * j + i] + c * a.hess[nd * j + i];
  for (int i = base; i < base + 6; ++i)
    acc.grad[i] = acc.grad[i] + c * a.grad[i];
  acc.val = acc.val + c * a.val;
}

// acc = acc + (c1 a) c2
void axpy2(ad_scalar& acc, double c1, const ad_scalar& a, double c2) {
  for (int n = 0; n < nh; ++n)
    acc.hess[n] = acc.hess[n] + c1 * a.hess[n] * c2;
  for (int i = 0; i < nd; ++i)
    acc.grad[i] = acc.grad[i] + c1 * a.grad[i] * c2;
  acc.val = acc.val + c1 * a.val * c2;
}

// r = c1 a + c2 b
void lincomb(ad_scalar& r, double c1, const ad_scalar& a, double c2, const ad_scalar& b) {
  for (int n = 0; n < nh; ++n)
    r.hess[n] = c1 * a.hess[n] + c2 * b.hess[n];
  for (int i = 0; i < nd; ++i)
    r.grad[i] = c1 * a.grad[i] + c2 * b.grad[i];
  r.val = c1 * a.val + c2 * b.val;
}

// r = c a
void scale(ad_scalar& r, double c, const ad_scalar& a) {
  for (int n = 0; n < nh; ++n)
    r.hess[n] = c * a.hess[n];
  for (int i = 0; i < nd; ++i)
    r.grad[i] = c * a.grad[i];
  r.val = c * a.val;
}

// The product a b of the rule table, entry (i, j) at hess[24 j + i]:
// v K(i,j) + w H(i,j) + g(i) h(j) + g(j) h(i). The three forms store it,
// add it to an accumulator or subtract it from c.
enum class product_to { store, add, subtract_from };

template <product_to mode>
void product(const ad_scalar& a, const ad_scalar& b, const ad_scalar& c, ad_scalar& r) {
  const double v = a.val;
  const double w = b.val;
  for (int j = 0; j < nd; ++j) {
    const double gj = a.grad[j];
    const double hj = b.grad[j];
    const double* hk = b.hess + j * nd;
    const double* hh = a.hess + j * nd;
    const double* hc = c.hess + j * nd;
    double* hr = r.hess + j * nd;
    for (int i = 0; i < nd; ++i) {
      const double p = v * hk[i] + w * hh[i] + a.grad[i] * hj + gj * b.grad[i];
      if constexpr (mode == product_to::store)
        hr[i] = p;
      else if constexpr (mode == product_to::add)
        hr[i] = hc[i] + p;
      else
        hr[i] = hc[i] - p;
    }
  }
  for (int i = 0; i < nd; ++i) {
    const double p = v * b.grad[i] + w * a.grad[i];
    if constexpr (mode == product_to::store)
      r.grad[i] = p;
    else if constexpr (mode == product_to::add)
      r.grad[i] = c.grad[i] + p;
    else
      r.grad[i] = c.grad[i] - p;
  }
  const double p = v * w;
  if constexpr (mode == product_to::store)
    r.val = p;
  else if constexpr (mode == product_to::add)
    r.val = c.val + p;
  else
    r.val = c.val - p;
}

// r = a b
void mul_into(const ad_scalar& a, const ad_scalar& b, ad_scalar& r) {
  product<product_to::store>(a, b, r, r);
}

// acc = acc + a b
void mul_acc(ad_scalar& acc, const ad_scalar& a, const ad_scalar& b) {
  product<product_to::add>(a, b, acc, acc);
}

// r = c - a b
void sub_mul_into(const ad_scalar& c, const ad_scalar& a, const ad_scalar& b, ad_scalar& r) {
  product<product_to::subtract_from>(a, b, c, r);
}

// r = 1 / a
void inverse_into(const ad_scalar& a, ad_scalar& r) {
  const double v = a.val;
  const double v2 = v * v;
  const double v3 = v2 * v;
  for (int j = 0; j < nd; ++j) {
    const double gj = a.grad[j];
    for (int i = 0; i < nd; ++i)
      r.hess[j * nd + i] = -a.hess[j * nd + i] / v2 + 2.0 * a.grad[i] * gj / v3;
  }
  for (int i = 0; i < nd; ++i)
    r.grad[i] = -a.grad[i] / v2;
  r.val = 1.0 / v;
}

// r = sqrt(a), the root of the value itself.
void sqrt_into(const ad_scalar& a, ad_scalar& r) {
  const double root = std::sqrt(a.val);
  const double two_r = 2.0 * root;
  const double four_r3 = 4.0 * (root * root * root);
  for (int j = 0; j < nd; ++j) {
    const double gj = a.grad[j];
    for (int i = 0; i < nd; ++i)
      r.hess[j * nd + i] = a.hess[j * nd + i] / two_r - a.grad[i] * gj / four_r3;
  }
  for (int i = 0; i < nd; ++i)
    r.grad[i] = a.grad[i] / two_r;
  r.val = root;
}

// r = a . b, from 0 in the order 1, 2, 3; r is none of the operands.
void dot3_into(const ad_vec3& a, const ad_vec3& b, ad_scalar& r) {
  set_const(r, 0.0);
  for (int m = 0; m < 3; ++m)
    mul_acc(r, a[m], b[m]);
}

// unit_deriv(i) = (raw_deriv(i) - (u . r') u(i)) / length, with inv = 1 / length
// formed once (a quotient is the product with the inverse); axial and tmp
// are scratch, unit_deriv none of the inputs.
void normalized_derivative_inv(const ad_vec3& unit_dir, const ad_vec3& raw_deriv,
                               const ad_scalar& inv, ad_vec3& unit_deriv, ad_scalar& axial,
                               ad_scalar& tmp) {
  dot3_into(unit_dir, raw_deriv, axial);
  for (int m = 0; m < 3; ++m) {
    sub_mul_into(raw_deriv[m], axial, unit_dir[m], tmp);
    mul_into(tmp, inv, unit_deriv[m]);
  }
}

} // namespace

ad_scalar ad_const(double value) {
  ad_scalar r;
  set_const(r, value);
  return r;
}

ad_scalar ad_variable(double value, int col) {
  ad_scalar r;
  set_const(r, value);
  if (col >= 1 && col <= nd) r.grad[col - 1] = 1.0;
  return r;
}

ad_scalar ad_add_aa(const ad_scalar& a, const ad_scalar& b) {
  ad_scalar r;
  for (int n = 0; n < nh; ++n)
    r.hess[n] = a.hess[n] + b.hess[n];
  for (int i = 0; i < nd; ++i)
    r.grad[i] = a.grad[i] + b.grad[i];
  r.val = a.val + b.val;
  return r;
}

ad_scalar ad_add_ar(const ad_scalar& a, double b) {
  return ad_add_aa(a, ad_const(b));
}

ad_scalar ad_add_ra(double a, const ad_scalar& b) {
  return ad_add_aa(ad_const(a), b);
}

ad_scalar ad_sub_aa(const ad_scalar& a, const ad_scalar& b) {
  ad_scalar r;
  for (int n = 0; n < nh; ++n)
    r.hess[n] = a.hess[n] - b.hess[n];
  for (int i = 0; i < nd; ++i)
    r.grad[i] = a.grad[i] - b.grad[i];
  r.val = a.val - b.val;
  return r;
}

ad_scalar ad_sub_ar(const ad_scalar& a, double b) {
  // Subtracting the zero derivatives of the constant changes no entry.
  ad_scalar r = a;
  r.val = a.val - b;
  return r;
}

ad_scalar ad_sub_ra(double a, const ad_scalar& b) {
  return ad_sub_aa(ad_const(a), b);
}

ad_scalar ad_mul_aa(const ad_scalar& a, const ad_scalar& b) {
  ad_scalar r;
  mul_into(a, b, r);
  return r;
}

ad_scalar ad_mul_ar(const ad_scalar& a, double b) {
  ad_scalar r;
  scale(r, b, a);
  return r;
}

ad_scalar ad_mul_ra(double a, const ad_scalar& b) {
  return ad_mul_ar(b, a);
}

ad_scalar ad_div_aa(const ad_scalar& a, const ad_scalar& b) {
  ad_scalar r;
  inverse_into(b, r);
  mul_into(a, r, r);
  return r;
}

ad_scalar ad_div_ar(const ad_scalar& a, double b) {
  ad_scalar r;
  for (int n = 0; n < nh; ++n)
    r.hess[n] = a.hess[n] / b;
  for (int i = 0; i < nd; ++i)
    r.grad[i] = a.grad[i] / b;
  r.val = a.val / b;
  return r;
}

ad_scalar ad_neg(const ad_scalar& a) {
  ad_scalar r;
  for (int n = 0; n < nh; ++n)
    r.hess[n] = -a.hess[n];
  for (int i = 0; i < nd; ++i)
    r.grad[i] = -a.grad[i];
  r.val = -a.val;
  return r;
}

ad_scalar ad_inverse(const ad_scalar& a) {
  ad_scalar r;
  inverse_into(a, r);
  return r;
}

ad_scalar ad_sqrt(const ad_scalar& a) {
  ad_scalar r;
  sqrt_into(a, r);
  return r;
}

ad_scalar ad_dot3(const ad_vec3& a, const ad_vec3& b) {
  ad_scalar r;
  dot3_into(a, b, r);
  return r;
}

void ad_normalized_derivative(const ad_vec3& unit_dir, const ad_vec3& raw_deriv,
                              const ad_scalar& length, ad_vec3& unit_deriv) {
  ad_scalar inv;
  ad_scalar axial;
  ad_scalar tmp;
  inverse_into(length, inv);
  normalized_derivative_inv(unit_dir, raw_deriv, inv, unit_deriv, axial, tmp);
}

double norm3(const double* a) {
  const double sum = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
  return std::sqrt(sum < 0.0 ? 0.0 : sum);
}

} // namespace kor::shell_finite_detail

// ---------------------------------------------------------------------------
// The kinematics.
// ---------------------------------------------------------------------------

namespace kor {

namespace {

using namespace shell_finite_detail;

constexpr char msg_zero_area[] = "S4 finite kinematics has zero area";
constexpr char msg_zero_director[] = "S4 finite kinematics has zero director";
constexpr char msg_zero_tangent[] = "S4 finite kinematics has zero tangent";
constexpr char msg_singular_basis[] = "S4 finite kinematics tangent basis is singular";
constexpr char msg_singular_transform[] = "S4 finite kinematics local transform is singular";
constexpr char msg_director_in_surface[] = "S4 finite kinematics director lies in the surface";

// Tying points of the transverse shear, in evaluation order: q_1 is tied at
// A and B, q_2 at C and D.
constexpr double tying_point[4][3] = {
    {0.0, -1.0, 0.0}, {0.0, 1.0, 0.0}, {-1.0, 0.0, 0.0}, {1.0, 0.0, 0.0}};

double dot3(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The membrane shear is taken at the element centre at every point: the
// bilinear field's shear at the Gauss points in in-plane bending is parasitic
// and locks a beam a few elements deep, as in the small-strain S4.
constexpr double centre_point[3] = {0.0, 0.0, 0.0};

// Column alpha of a covariant basis.
const double* col(const shell4_cov& cov, int alpha) {
  return cov.a + 3 * (alpha - 1);
}

// S4 shape functions at one point: N_a and dN_a / d(r, s).
struct s4_shape {
  double n[shape_max_nodes];
  double d[3 * shape_max_nodes];
  double N(int a) const { return n[a - 1]; }
  double dn(int alpha, int a) const { return d[3 * (a - 1) + (alpha - 1)]; }
};

void s4_shape_at(const double* natural, s4_shape& sh, int& ierr) {
  shape_evaluate("S4", natural, std::span<double>(sh.n), std::span<double>(sh.d), ierr);
}

// G_alpha = sum of dN_a/d(alpha) X_a, each component from 0 in node order.
void covariant_basis(const shell4_nodal& xyz, const s4_shape& sh, shell4_cov& cov) {
  for (int alpha = 1; alpha <= 2; ++alpha)
    for (int i = 1; i <= 3; ++i) {
      double s = 0.0;
      for (int a = 1; a <= 4; ++a)
        s += sh.dn(alpha, a) * xyz(i, a);
      cov(i, alpha) = s;
    }
}

// (raw_deriv - (unit . raw_deriv) unit) / length
void normalized_derivative(const double* unit, const double* raw_deriv, double length,
                           double* unit_deriv) {
  const double axial = dot3(unit, raw_deriv);
  for (int m = 0; m < 3; ++m)
    unit_deriv[m] = (raw_deriv[m] - axial * unit[m]) / length;
}

// The interpolated unit director with its derivatives along r and s, and the
// unnormalised sums it comes from (the variations need them).
struct director_field {
  double raw[3];
  double raw_dr[3];
  double raw_ds[3];
  double length;
  double unit[3];
  double unit_dr[3];
  double unit_ds[3];
};

void shell4_director_field(const shell4_nodal& nodal_dir, const s4_shape& sh, director_field& f,
                           int& ierr) {
  for (int m = 0; m < 3; ++m) {
    double r = 0.0;
    double rr = 0.0;
    double rs = 0.0;
    for (int a = 1; a <= 4; ++a) {
      r += sh.N(a) * nodal_dir(m + 1, a);
      rr += sh.dn(1, a) * nodal_dir(m + 1, a);
      rs += sh.dn(2, a) * nodal_dir(m + 1, a);
    }
    f.raw[m] = r;
    f.raw_dr[m] = rr;
    f.raw_ds[m] = rs;
  }
  f.length = norm3(f.raw);
  if (f.length <= 0.0) {
    error_set(kor_err_mesh, msg_zero_director, ierr);
    return;
  }
  for (int m = 0; m < 3; ++m)
    f.unit[m] = f.raw[m] / f.length;
  normalized_derivative(f.unit, f.raw_dr, f.length, f.unit_dr);
  normalized_derivative(f.unit, f.raw_ds, f.length, f.unit_ds);
  ierr = kor_success;
}

// unit = v / |v|; a length of 0 or less fails with message.
void unit_vector(const double* v, double* unit, const char* message, int& ierr) {
  const double len = norm3(v);
  if (len <= 0.0) {
    error_set(kor_err_mesh, message, ierr);
    return;
  }
  for (int m = 0; m < 3; ++m)
    unit[m] = v[m] / len;
  ierr = kor_success;
}

// Tilt factor of the bending strain along a tangent g: s = |g| / |g - (g . d) d|,
// the reciprocal cosine of the director's tilt out of g's normal plane.
// d_,alpha . g alone measures the turning of d times that cosine: at the
// Gauss points of a bent element, where the interpolated director leans
// towards the nodes, that loses phi^2 / 24 of the curvature and, through
// the derivative along the nodal rotations, phi^2 / 6 of the rotation at a
// given moment (phi the element's turning). With the factor both are of
// fourth order, and a director normal to g gives s = 1.
void tilt_factor(const double* g, const double* d, double& s, int& ierr) {
  const double gg = dot3(g, g);
  const double gd = dot3(g, d);
  const double den = gg - gd * gd;
  if (den <= 0.0) {
    error_set(kor_err_mesh, msg_director_in_surface, ierr);
    return;
  }
  s = std::sqrt(gg / den);
  ierr = kor_success;
}

// The local frame's matrix T(a, alpha) = e_a . G_alpha and its inverse.
void reference_tangent_transform(const shell4_cov& ref_cov, shell_matrix2& transform, int& ierr) {
  const double* g2 = col(ref_cov, 2);
  double e1[3];
  unit_vector(col(ref_cov, 1), e1, msg_zero_tangent, ierr);
  if (ierr != kor_success) return;
  const double along = dot3(e1, g2);
  double tangent[3];
  for (int m = 0; m < 3; ++m)
    tangent[m] = g2[m] - along * e1[m];
  double e2[3];
  unit_vector(tangent, e2, msg_singular_basis, ierr);
  if (ierr != kor_success) return;
  const double* e[2] = {e1, e2};
  for (int a = 1; a <= 2; ++a)
    for (int alpha = 1; alpha <= 2; ++alpha)
      transform(a, alpha) = dot3(e[a - 1], col(ref_cov, alpha));
  ierr = kor_success;
}

void inverse2(const shell_matrix2& mat, shell_matrix2& inv, int& ierr) {
  const double det = mat(1, 1) * mat(2, 2) - mat(2, 1) * mat(1, 2);
  if (std::abs(det) <= 0.0) {
    error_set(kor_err_mesh, msg_singular_transform, ierr);
    return;
  }
  inv(1, 1) = mat(2, 2) / det;
  inv(1, 2) = -mat(1, 2) / det;
  inv(2, 1) = -mat(2, 1) / det;
  inv(2, 2) = mat(1, 1) / det;
  ierr = kor_success;
}

// tinv = T^-1: maps covariant surface components to the local frame.
void local_inverse(const shell4_cov& ref_cov, shell_matrix2& tinv, int& ierr) {
  shell_matrix2 transform;
  reference_tangent_transform(ref_cov, transform, ierr);
  if (ierr != kor_success) return;
  inverse2(transform, tinv, ierr);
}

// Output entries of the tensor transformation: (1,1), (2,2), (1,2).
constexpr int tensor_entry[3][2] = {{1, 1}, {2, 2}, {1, 2}};

// local = tinv^T C tinv with C = [[c1, c3/2], [c3/2, c2]]; out (l11, l22, 2 l12).
void tensor_to_local(const shell_matrix2& tinv, const double* c, double* out) {
  const double half = 0.5 * c[2];
  const double cm[2][2] = {{c[0], half}, {half, c[1]}};
  for (int k = 0; k < 3; ++k) {
    const int i = tensor_entry[k][0];
    const int j = tensor_entry[k][1];
    double s = 0.0;
    for (int a = 1; a <= 2; ++a)
      for (int b = 1; b <= 2; ++b)
        s += tinv(a, i) * cm[a - 1][b - 1] * tinv(b, j);
    out[k] = s;
  }
  out[2] = 2.0 * out[2];
}

// local(i) = sum of tinv(a, i) v(a)
void vector_to_local(const shell_matrix2& tinv, const double* v, double* out) {
  for (int i = 1; i <= 2; ++i) {
    double s = 0.0;
    for (int a = 1; a <= 2; ++a)
      s += tinv(a, i) * v[a - 1];
    out[i - 1] = s;
  }
}

void tensor_cov_to_local(const shell4_cov& ref_cov, const double* tensor_cov_eng,
                         double* tensor_local_eng, int& ierr) {
  shell_matrix2 tinv;
  local_inverse(ref_cov, tinv, ierr);
  if (ierr != kor_success) return;
  tensor_to_local(tinv, tensor_cov_eng, tensor_local_eng);
}

void vector_cov_to_local(const shell4_cov& ref_cov, const double* vector_cov, double* vector_local,
                         int& ierr) {
  vector_local[0] = 0.0;
  vector_local[1] = 0.0;
  shell_matrix2 tinv;
  local_inverse(ref_cov, tinv, ierr);
  if (ierr != kor_success) return;
  vector_to_local(tinv, vector_cov, vector_local);
}

// ---------------------------------------------------------------------------
// Plain-real route.
// ---------------------------------------------------------------------------

// Bases and director fields at one point.
struct point_fields {
  s4_shape sh;
  shell4_cov ref_cov;
  shell4_cov cur_cov;
  director_field ref;
  director_field cur;
};

void shell4_kinematic_fields(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                             const shell4_nodal& ref_dir, const shell4_nodal& cur_dir,
                             const double* natural, point_fields& f, double& detj, int& ierr) {
  s4_shape_at(natural, f.sh, ierr);
  if (ierr != kor_success) return;
  covariant_basis(ref_xyz, f.sh, f.ref_cov);
  covariant_basis(cur_xyz, f.sh, f.cur_cov);
  double normal[3];
  cross3(col(f.ref_cov, 1), col(f.ref_cov, 2), normal);
  detj = norm3(normal);
  if (detj <= 0.0) {
    error_set(kor_err_mesh, msg_zero_area, ierr);
    return;
  }
  shell4_director_field(ref_dir, f.sh, f.ref, ierr);
  if (ierr != kor_success) return;
  shell4_director_field(cur_dir, f.sh, f.cur, ierr);
}

void shell4_metrics(const shell4_cov& ref_cov, const shell4_cov& cur_cov, double* ref_metric,
                    double* cur_metric, double* strain_mem) {
  const double* G1 = col(ref_cov, 1);
  const double* G2 = col(ref_cov, 2);
  const double* g1 = col(cur_cov, 1);
  const double* g2 = col(cur_cov, 2);
  ref_metric[0] = dot3(G1, G1);
  ref_metric[1] = dot3(G2, G2);
  ref_metric[2] = dot3(G1, G2);
  cur_metric[0] = dot3(g1, g1);
  cur_metric[1] = dot3(g2, g2);
  cur_metric[2] = dot3(g1, g2);
  strain_mem[0] = 0.5 * (cur_metric[0] - ref_metric[0]);
  strain_mem[1] = 0.5 * (cur_metric[1] - ref_metric[1]);
  strain_mem[2] = cur_metric[2] - ref_metric[2];
}

// Tilt factors of the current (s) and the reference (ref_s) tangents.
void shell4_tilt_factors(const point_fields& f, double* s, double* ref_s, int& ierr) {
  for (int alpha = 1; alpha <= 2; ++alpha) {
    tilt_factor(col(f.ref_cov, alpha), f.ref.unit, ref_s[alpha - 1], ierr);
    if (ierr != kor_success) return;
    tilt_factor(col(f.cur_cov, alpha), f.cur.unit, s[alpha - 1], ierr);
    if (ierr != kor_success) return;
  }
}

void shell4_curvature(const point_fields& f, double* strain_ben, int& ierr) {
  double s[2];
  double rs[2];
  shell4_tilt_factors(f, s, rs, ierr);
  if (ierr != kor_success) return;
  const double* G1 = col(f.ref_cov, 1);
  const double* G2 = col(f.ref_cov, 2);
  const double* g1 = col(f.cur_cov, 1);
  const double* g2 = col(f.cur_cov, 2);
  strain_ben[0] = s[0] * dot3(f.cur.unit_dr, g1) - rs[0] * dot3(f.ref.unit_dr, G1);
  strain_ben[1] = s[1] * dot3(f.cur.unit_ds, g2) - rs[1] * dot3(f.ref.unit_ds, G2);
  strain_ben[2] = s[1] * dot3(f.cur.unit_dr, g2) + s[0] * dot3(f.cur.unit_ds, g1) -
                  rs[1] * dot3(f.ref.unit_dr, G2) - rs[0] * dot3(f.ref.unit_ds, G1);
}

// Variation of the tilt factor s of tangent g with director d when g
// changes by dg and d by dd: s/2 (dgg / gg - dden / den).
double tilt_variation(double s, const double* g, const double* d, const double* dg,
                      const double* dd) {
  const double gg = dot3(g, g);
  const double gd = dot3(g, d);
  const double den = gg - gd * gd;
  const double dgg = 2.0 * dot3(g, dg);
  const double dgd = dot3(dg, d) + dot3(g, dd);
  const double dden = dgg - 2.0 * gd * dgd;
  return 0.5 * s * (dgg / gg - dden / den);
}

void shell4_shear_cov_from_fields(const point_fields& f, double* shear) {
  for (int alpha = 1; alpha <= 2; ++alpha)
    shear[alpha - 1] =
        dot3(col(f.cur_cov, alpha), f.cur.unit) - dot3(col(f.ref_cov, alpha), f.ref.unit);
}

// The fields at the four tying points, A, B, C, D in order.
void tying_fields(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                  const shell4_nodal& ref_dir, const shell4_nodal& cur_dir, point_fields* tf,
                  int& ierr) {
  for (int t = 0; t < 4; ++t) {
    double detj = 0.0;
    shell4_kinematic_fields(ref_xyz, cur_xyz, ref_dir, cur_dir, tying_point[t], tf[t], detj, ierr);
    if (ierr != kor_success) return;
  }
}

// q_1 from its values at A and B, q_2 from C and D.
void mitc_interpolate(const double* natural, const double (&tied)[4][2], double* q) {
  const double r = natural[0];
  const double s = natural[1];
  q[0] = 0.5 * (1.0 + s) * tied[1][0] + 0.5 * (1.0 - s) * tied[0][0];
  q[1] = 0.5 * (1.0 + r) * tied[3][1] + 0.5 * (1.0 - r) * tied[2][1];
}

// First variation of the unit director field and its two derivatives when
// the director of one node changes by delta_node_dir.
void shell4_director_variation(const director_field& f, const s4_shape& sh, int node,
                               const double* delta_node_dir, double* delta_unit, double* delta_dr,
                               double* delta_ds) {
  double delta_raw[3];
  double delta_raw_d[2][3];
  for (int m = 0; m < 3; ++m) {
    delta_raw[m] = sh.N(node) * delta_node_dir[m];
    delta_raw_d[0][m] = sh.dn(1, node) * delta_node_dir[m];
    delta_raw_d[1][m] = sh.dn(2, node) * delta_node_dir[m];
  }
  // normalized_variation
  const double delta_length = dot3(f.unit, delta_raw);
  for (int m = 0; m < 3; ++m)
    delta_unit[m] = (delta_raw[m] - f.unit[m] * delta_length) / f.length;
  // normalized_deriv_variation along r and s
  const double* raw_d[2] = {f.raw_dr, f.raw_ds};
  const double* unit_d[2] = {f.unit_dr, f.unit_ds};
  double* out[2] = {delta_dr, delta_ds};
  for (int k = 0; k < 2; ++k) {
    const double axial = dot3(raw_d[k], f.unit);
    const double delta_axial = dot3(delta_raw_d[k], f.unit) + dot3(raw_d[k], delta_unit);
    const double dlen = dot3(delta_raw, f.unit);
    for (int m = 0; m < 3; ++m)
      out[k][m] = (delta_raw_d[k][m] - delta_unit[m] * axial - f.unit[m] * delta_axial) / f.length -
                  unit_d[k][m] * dlen / f.length;
  }
}

// Variation of the covariant direct shear at a point caused by unknown
// (node, idir), a translation or a rotation of the node's current director.
void shell4_direct_shear_bcov(const point_fields& f, const shell4_nodal& cur_dir, int node,
                              int idir, bool is_rotation, double* shear_cov) {
  double e[3] = {0.0, 0.0, 0.0};
  e[idir - 1] = 1.0;
  double dg[2][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  double dd[3] = {0.0, 0.0, 0.0};
  if (is_rotation) {
    double delta_node_dir[3];
    double unused_r[3];
    double unused_s[3];
    cross3(e, &cur_dir.a[3 * (node - 1)], delta_node_dir);
    shell4_director_variation(f.cur, f.sh, node, delta_node_dir, dd, unused_r, unused_s);
  } else {
    for (int m = 0; m < 3; ++m) {
      dg[0][m] = f.sh.dn(1, node) * e[m];
      dg[1][m] = f.sh.dn(2, node) * e[m];
    }
  }
  for (int alpha = 1; alpha <= 2; ++alpha)
    shear_cov[alpha - 1] = dot3(f.cur.unit, dg[alpha - 1]) + dot3(dd, col(f.cur_cov, alpha));
}

// The covariant membrane shear of the centre, g_1 . g_2 - G_1 . G_2 there.
void centre_membrane_shear(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                           double& shear, int& ierr) {
  s4_shape sh;
  s4_shape_at(centre_point, sh, ierr);
  if (ierr != kor_success) return;
  shell4_cov ref_cov, cur_cov;
  covariant_basis(ref_xyz, sh, ref_cov);
  covariant_basis(cur_xyz, sh, cur_cov);
  shear = dot3(col(cur_cov, 1), col(cur_cov, 2)) - dot3(col(ref_cov, 1), col(ref_cov, 2));
}

} // namespace

// ---------------------------------------------------------------------------
// Differentiated route.
// ---------------------------------------------------------------------------

namespace {

// second = e_idir x (e_jdir x vec)
void rotation_second(const double* vec, int idir, int jdir, double* second) {
  double ei[3] = {0.0, 0.0, 0.0};
  double ej[3] = {0.0, 0.0, 0.0};
  ei[idir - 1] = 1.0;
  ej[jdir - 1] = 1.0;
  double first[3];
  cross3(ej, vec, first);
  cross3(ei, first, second);
}

} // namespace

void shell_finite_detail::shell4_ad_init_vars(const shell4_nodal& cur_xyz,
                                              const shell4_nodal& cur_dir, ad_nodes& v) {
  for (int a = 1; a <= 4; ++a) {
    const int base = 6 * (a - 1);
    const double* da = &cur_dir.a[3 * (a - 1)];
    for (int i = 1; i <= 3; ++i) {
      ad_scalar& x = v.x[a - 1][i - 1];
      set_const(x, cur_xyz(i, a));
      x.grad[base + i - 1] = 1.0;
      set_const(v.d[a - 1][i - 1], cur_dir(i, a));
    }
    for (int k = 1; k <= 3; ++k) {
      double ek[3] = {0.0, 0.0, 0.0};
      ek[k - 1] = 1.0;
      double first[3];
      cross3(ek, da, first);
      for (int m = 0; m < 3; ++m)
        v.d[a - 1][m].grad[base + 3 + k - 1] = first[m];
    }
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        double second[3];
        rotation_second(da, i, j, second);
        const int entry = (base + 3 + j - 1) * nd + (base + 3 + i - 1);
        for (int m = 0; m < 3; ++m)
          v.d[a - 1][m].hess[entry] = second[m];
      }
  }
}

namespace {

// g_alpha from the seeded coordinates, each component from 0 in node order.
void shell4_ad_cov_vector(const ad_nodes& v, const s4_shape& sh, int alpha, ad_vec3& g) {
  for (int i = 0; i < 3; ++i) {
    set_const(g[i], 0.0);
    for (int a = 1; a <= 4; ++a)
      axpy_node(g[i], sh.dn(alpha, a), v.x[a - 1][i], a - 1);
  }
}

// Scratch of one differentiated director field.
struct ad_director_scratch {
  ad_vec3 raw;
  ad_vec3 raw_d;
  ad_scalar length;
  ad_scalar inv;
  ad_scalar axial;
  ad_scalar tmp;
};

// raw = sum of w_a d_a with the weights w_a = N_a (along 0) or dN_a/d(along).
void ad_director_sum(const ad_nodes& v, const s4_shape& sh, int along, ad_vec3& raw) {
  for (int m = 0; m < 3; ++m) {
    set_const(raw[m], 0.0);
    for (int a = 1; a <= 4; ++a)
      axpy_node(raw[m], along == 0 ? sh.N(a) : sh.dn(along, a), v.d[a - 1][m], a - 1);
  }
}

// The unit director at a point, and its derivatives along r and s when
// unit_dr and unit_ds are given (the tying points need the director only).
void shell4_ad_director_field(const ad_nodes& v, const s4_shape& sh, ad_director_scratch& w,
                              ad_vec3& unit, ad_vec3* unit_dr, ad_vec3* unit_ds, int& ierr) {
  ad_director_sum(v, sh, 0, w.raw);
  dot3_into(w.raw, w.raw, w.tmp);
  sqrt_into(w.tmp, w.length);
  if (w.length.val <= 0.0) {
    error_set(kor_err_mesh, msg_zero_director, ierr);
    return;
  }
  inverse_into(w.length, w.inv);
  for (int m = 0; m < 3; ++m)
    mul_into(w.raw[m], w.inv, unit[m]);
  ad_vec3* out[2] = {unit_dr, unit_ds};
  for (int along = 1; along <= 2; ++along) {
    if (out[along - 1] == nullptr) continue;
    ad_director_sum(v, sh, along, w.raw_d);
    normalized_derivative_inv(unit, w.raw_d, w.inv, *out[along - 1], w.axial, w.tmp);
  }
  ierr = kor_success;
}

// Covariant direct shear q_alpha = g_alpha . d - G_alpha . D at a tying
// point; only the component tied there is formed.
void shell4_ad_direct_shear_at(const shell4_nodal& ref_xyz, const shell4_nodal& ref_dir,
                               const ad_nodes& v, const double* natural, int alpha,
                               ad_director_scratch& w, ad_scalar& shear_cov, int& ierr) {
  s4_shape sh;
  s4_shape_at(natural, sh, ierr);
  if (ierr != kor_success) return;
  shell4_cov ref_cov;
  covariant_basis(ref_xyz, sh, ref_cov);
  director_field ref;
  shell4_director_field(ref_dir, sh, ref, ierr);
  if (ierr != kor_success) return;
  ad_vec3 g;
  shell4_ad_cov_vector(v, sh, alpha, g);
  ad_vec3 d;
  shell4_ad_director_field(v, sh, w, d, nullptr, nullptr, ierr);
  if (ierr != kor_success) return;
  dot3_into(g, d, shear_cov);
  shear_cov.val = shear_cov.val - dot3(col(ref_cov, alpha), ref.unit);
}

// MITC shear: q_1 = (1-s)/2 q_1(A) + (1+s)/2 q_1(B), q_2 = (1-r)/2 q_2(C) +
// (1+r)/2 q_2(D), the tying values formed afresh.
void shell4_ad_tying_values(const shell4_nodal& ref_xyz, const shell4_nodal& ref_dir,
                            const ad_nodes& v, ad_director_scratch& w, ad_scalar (&tied)[4],
                            int& ierr) {
  for (int t = 0; t < 4; ++t) {
    shell4_ad_direct_shear_at(ref_xyz, ref_dir, v, tying_point[t], t < 2 ? 1 : 2, w, tied[t], ierr);
    if (ierr != kor_success) return;
  }
}

// The tying values are those of pre when given (they depend on the element's
// configuration only), else formed here.
void shell4_ad_mitc_shear_at(const shell4_nodal& ref_xyz, const shell4_nodal& ref_dir,
                             const ad_nodes& v, const double* natural, ad_director_scratch& w,
                             const shell4_tying* pre, ad_scalar (&shear_cov)[2], int& ierr) {
  ad_scalar own[4];
  const ad_scalar* tied = own;
  if (pre != nullptr) {
    tied = pre->q;
  } else {
    shell4_ad_tying_values(ref_xyz, ref_dir, v, w, own, ierr);
    if (ierr != kor_success) return;
  }
  const double r = natural[0];
  const double s = natural[1];
  lincomb(shear_cov[0], 0.5 * (1.0 - s), tied[0], 0.5 * (1.0 + s), tied[1]);
  lincomb(shear_cov[1], 0.5 * (1.0 - r), tied[2], 0.5 * (1.0 + r), tied[3]);
}

// local = tinv^T C tinv on differentiated components; out (l11, l22, 2 l12).
void tensor_ad_to_local(const shell_matrix2& tinv, const ad_scalar (&c)[3], ad_scalar& half,
                        ad_scalar* out) {
  scale(half, 0.5, c[2]);
  const ad_scalar* cm[2][2] = {{&c[0], &half}, {&half, &c[1]}};
  for (int k = 0; k < 3; ++k) {
    const int i = tensor_entry[k][0];
    const int j = tensor_entry[k][1];
    set_const(out[k], 0.0);
    for (int a = 1; a <= 2; ++a)
      for (int b = 1; b <= 2; ++b)
        axpy2(out[k], tinv(a, i), *cm[a - 1][b - 1], tinv(b, j));
  }
  scale(out[2], 2.0, out[2]);
}

void vector_ad_to_local(const shell_matrix2& tinv, const ad_scalar (&v)[2], ad_scalar* out) {
  for (int i = 1; i <= 2; ++i) {
    set_const(out[i - 1], 0.0);
    for (int a = 1; a <= 2; ++a)
      axpy(out[i - 1], tinv(a, i), v[a - 1]);
  }
}

// s = sqrt((g . g) / (g . g - (g . d)^2)) on differentiated g and d; the
// scratch of w is used, s is none of its records.
void shell4_ad_tilt_factor(const ad_vec3& g, const ad_vec3& d, ad_director_scratch& w,
                           ad_scalar& s, int& ierr) {
  dot3_into(g, g, w.length);
  dot3_into(g, d, w.axial);
  sub_mul_into(w.length, w.axial, w.axial, w.tmp);
  if (w.tmp.val <= 0.0) {
    error_set(kor_err_mesh, msg_director_in_surface, ierr);
    return;
  }
  inverse_into(w.tmp, w.inv);
  mul_into(w.length, w.inv, w.tmp);
  sqrt_into(w.tmp, s);
  ierr = kor_success;
}

// Everything one differentiated strain evaluation works on.
struct ad_workspace {
  ad_nodes v;
  ad_vec3 g[2];
  ad_vec3 gc[2]; // g_alpha at the centre
  ad_vec3 d;
  ad_vec3 d_r;
  ad_vec3 d_s;
  ad_director_scratch w;
  ad_scalar tilt[2];
  ad_scalar mem[3];
  ad_scalar ben[3];
  ad_scalar shear[2];
};

void shell4_ad_strain_at(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                         const shell4_nodal& ref_dir, const shell4_nodal& cur_dir,
                         const double* natural, const shell4_tying* tying, ad_workspace& ws,
                         ad_scalar (&strain)[8], double& detj, int& ierr) {
  s4_shape sh;
  s4_shape_at(natural, sh, ierr);
  if (ierr != kor_success) return;
  shell4_cov ref_cov;
  covariant_basis(ref_xyz, sh, ref_cov);
  const double* G1 = col(ref_cov, 1);
  const double* G2 = col(ref_cov, 2);
  double normal[3];
  cross3(G1, G2, normal);
  detj = norm3(normal);
  if (detj <= 0.0) {
    error_set(kor_err_mesh, msg_zero_area, ierr);
    return;
  }
  director_field ref;
  shell4_director_field(ref_dir, sh, ref, ierr);
  if (ierr != kor_success) return;
  const double a11 = dot3(G1, G1);
  const double a22 = dot3(G2, G2);

  shell4_ad_init_vars(cur_xyz, cur_dir, ws.v);
  shell4_ad_cov_vector(ws.v, sh, 1, ws.g[0]);
  shell4_ad_cov_vector(ws.v, sh, 2, ws.g[1]);
  shell4_ad_director_field(ws.v, sh, ws.w, ws.d, &ws.d_r, &ws.d_s, ierr);
  if (ierr != kor_success) return;

  // Membrane: 0.5 (g_1 . g_1 - A_11), 0.5 (g_2 . g_2 - A_22), g_1 . g_2 - A_12
  // (the last of the centre).
  dot3_into(ws.g[0], ws.g[0], ws.w.tmp);
  ws.w.tmp.val = ws.w.tmp.val - a11;
  scale(ws.mem[0], 0.5, ws.w.tmp);
  dot3_into(ws.g[1], ws.g[1], ws.w.tmp);
  ws.w.tmp.val = ws.w.tmp.val - a22;
  scale(ws.mem[1], 0.5, ws.w.tmp);
  // The membrane shear g_1 . g_2 - A_12 of the centre.
  {
    s4_shape shc;
    s4_shape_at(centre_point, shc, ierr);
    if (ierr != kor_success) return;
    shell4_cov ref_cov_c;
    covariant_basis(ref_xyz, shc, ref_cov_c);
    shell4_ad_cov_vector(ws.v, shc, 1, ws.gc[0]);
    shell4_ad_cov_vector(ws.v, shc, 2, ws.gc[1]);
    dot3_into(ws.gc[0], ws.gc[1], ws.mem[2]);
    ws.mem[2].val = ws.mem[2].val - dot3(col(ref_cov_c, 1), col(ref_cov_c, 2));
  }

  // Bending: s_1 d_,r . g_1, s_2 d_,s . g_2 and s_2 d_,r . g_2 + s_1 d_,s . g_1,
  // less the same of the reference, s_alpha the tilt factors.
  double ref_tilt[2];
  for (int alpha = 1; alpha <= 2; ++alpha) {
    tilt_factor(col(ref_cov, alpha), ref.unit, ref_tilt[alpha - 1], ierr);
    if (ierr != kor_success) return;
    shell4_ad_tilt_factor(ws.g[alpha - 1], ws.d, ws.w, ws.tilt[alpha - 1], ierr);
    if (ierr != kor_success) return;
  }
  dot3_into(ws.d_r, ws.g[0], ws.w.tmp);
  mul_into(ws.w.tmp, ws.tilt[0], ws.ben[0]);
  ws.ben[0].val = ws.ben[0].val - ref_tilt[0] * dot3(ref.unit_dr, G1);
  dot3_into(ws.d_s, ws.g[1], ws.w.tmp);
  mul_into(ws.w.tmp, ws.tilt[1], ws.ben[1]);
  ws.ben[1].val = ws.ben[1].val - ref_tilt[1] * dot3(ref.unit_ds, G2);
  dot3_into(ws.d_r, ws.g[1], ws.w.tmp);
  mul_into(ws.w.tmp, ws.tilt[1], ws.ben[2]);
  dot3_into(ws.d_s, ws.g[0], ws.w.tmp);
  mul_acc(ws.ben[2], ws.w.tmp, ws.tilt[0]);
  ws.ben[2].val = ws.ben[2].val - ref_tilt[1] * dot3(ref.unit_dr, G2) -
                  ref_tilt[0] * dot3(ref.unit_ds, G1);

  shell4_ad_mitc_shear_at(ref_xyz, ref_dir, ws.v, natural, ws.w, tying, ws.shear, ierr);
  if (ierr != kor_success) return;

  // One frame serves the three transformations: it depends on ref_cov only.
  shell_matrix2 tinv;
  local_inverse(ref_cov, tinv, ierr);
  if (ierr != kor_success) return;
  tensor_ad_to_local(tinv, ws.mem, ws.w.tmp, strain);
  tensor_ad_to_local(tinv, ws.ben, ws.w.tmp, strain + 3);
  vector_ad_to_local(tinv, ws.shear, strain + 6);
  ierr = kor_success;
}

} // namespace

void shell4_finite_derivs_at(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                             const shell4_nodal& ref_dir, const shell4_nodal& cur_dir,
                             const double* natural, double* strain, shell4_bmat& bmat,
                             shell4_hess& hess, double& detj, int& ierr,
                             const shell4_tying* tying) {
  ad_workspace ws;
  ad_scalar strain_ad[8];
  shell4_ad_strain_at(ref_xyz, cur_xyz, ref_dir, cur_dir, natural, tying, ws, strain_ad, detj,
                      ierr);
  if (ierr != kor_success) return;
  for (int k = 1; k <= shell4_nstrain; ++k) {
    const ad_scalar& s = strain_ad[k - 1];
    strain[k - 1] = s.val;
    for (int i = 1; i <= nd; ++i)
      bmat(k, i) = s.grad[i - 1];
    std::memcpy(hess.a + (k - 1) * shell4_hess::block, s.hess, sizeof s.hess);
  }
}

void shell4_finite_tying_at(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                            const shell4_nodal& ref_dir, const shell4_nodal& cur_dir,
                            shell4_tying& tying, int& ierr) {
  ad_nodes v;
  ad_director_scratch w;
  shell4_ad_init_vars(cur_xyz, cur_dir, v);
  shell4_ad_tying_values(ref_xyz, ref_dir, v, w, tying.q, ierr);
}

void shell4_mitc_shear_at(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                          const shell4_nodal& ref_dir, const shell4_nodal& cur_dir,
                          const double* natural, double* shear_mitc, int& ierr) {
  point_fields f;
  double tied[4][2];
  double detj = 0.0;
  for (int t = 0; t < 4; ++t) {
    shell4_kinematic_fields(ref_xyz, cur_xyz, ref_dir, cur_dir, tying_point[t], f, detj, ierr);
    if (ierr != kor_success) return;
    shell4_shear_cov_from_fields(f, tied[t]);
  }
  double q[2];
  mitc_interpolate(natural, tied, q);
  shell4_kinematic_fields(ref_xyz, cur_xyz, ref_dir, cur_dir, natural, f, detj, ierr);
  if (ierr != kor_success) return;
  vector_cov_to_local(f.ref_cov, q, shear_mitc, ierr);
}

void shell4_finite_kinematics_at(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                                 const shell4_nodal& ref_dir, const shell4_nodal& cur_dir,
                                 const double* natural, shell4_cov& ref_cov, shell4_cov& cur_cov,
                                 double* ref_metric, double* cur_metric, double* strain_mem,
                                 double* strain_ben, double* shear_direct, double* shear_mitc,
                                 double& detj, int& ierr) {
  point_fields f;
  shell4_kinematic_fields(ref_xyz, cur_xyz, ref_dir, cur_dir, natural, f, detj, ierr);
  if (ierr != kor_success) return;
  ref_cov = f.ref_cov;
  cur_cov = f.cur_cov;
  double cov[3];
  shell4_metrics(f.ref_cov, f.cur_cov, ref_metric, cur_metric, cov);
  cov[2] = 0.0;
  centre_membrane_shear(ref_xyz, cur_xyz, cov[2], ierr);
  if (ierr != kor_success) return;
  tensor_cov_to_local(f.ref_cov, cov, strain_mem, ierr);
  if (ierr != kor_success) return;
  shell4_curvature(f, cov, ierr);
  if (ierr != kor_success) return;
  tensor_cov_to_local(f.ref_cov, cov, strain_ben, ierr);
  if (ierr != kor_success) return;
  shell4_shear_cov_from_fields(f, cov);
  vector_cov_to_local(f.ref_cov, cov, shear_direct, ierr);
  if (ierr != kor_success) return;
  shell4_mitc_shear_at(ref_xyz, cur_xyz, ref_dir, cur_dir, natural, shear_mitc, ierr);
}

void shell4_finite_bmat_at(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                           const shell4_nodal& ref_dir, const shell4_nodal& cur_dir,
                           const double* natural, shell4_bmat& bmat, double& detj, int& ierr) {
  double strain[shell4_nstrain];
  shell4_finite_strain_bmat_at(ref_xyz, cur_xyz, ref_dir, cur_dir, natural, strain, bmat, detj,
                               ierr);
}

namespace {

// The sizes of the terms the fields of a point are summed from, component by
// component: |g_alpha|_i = sum over a of |dN_a,alpha| |x_a,i|, the same for
// the unit director (the nodal directors times |N_a|, over the length) and
// its two derivatives (their own sums and the part along the director that
// is taken off, both over the length).
struct term_sizes {
  double g[2][3];
  double d[3];
  double d_rs[2][3];
};

void field_term_sizes(const shell4_nodal& xyz, const shell4_nodal& dir, const s4_shape& sh,
                      const director_field& df, term_sizes& t) {
  for (int m = 1; m <= 3; ++m) {
    double n = 0.0, r = 0.0, s = 0.0;
    double gr = 0.0, gs = 0.0;
    for (int a = 1; a <= 4; ++a) {
      n += std::fabs(sh.N(a) * dir(m, a));
      r += std::fabs(sh.dn(1, a) * dir(m, a));
      s += std::fabs(sh.dn(2, a) * dir(m, a));
      gr += std::fabs(sh.dn(1, a) * xyz(m, a));
      gs += std::fabs(sh.dn(2, a) * xyz(m, a));
    }
    t.g[0][m - 1] = gr;
    t.g[1][m - 1] = gs;
    t.d[m - 1] = n / df.length;
    t.d_rs[0][m - 1] = r / df.length;
    t.d_rs[1][m - 1] = s / df.length;
  }
  for (int k = 0; k < 2; ++k) {
    const double* raw = k == 0 ? df.raw_dr : df.raw_ds;
    double axial = 0.0;
    for (int m = 0; m < 3; ++m)
      axial += std::fabs(df.unit[m] * raw[m]);
    for (int m = 0; m < 3; ++m)
      t.d_rs[k][m] += std::fabs(df.unit[m]) * axial / df.length;
  }
}

double dot3_sizes(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The round-off of the eight strains: the unit round-off times the sizes of
// the products each is formed from, the current and the reference ones (a
// strain measured between positions keeps the round-off of the positions
// however small it is), taken to the local frame through |tinv|.
void strain_round_off(const point_fields& f, const point_fields* tf, const shell4_nodal& ref_xyz,
                      const shell4_nodal& cur_xyz, const shell4_nodal& ref_dir,
                      const shell4_nodal& cur_dir, const double* natural, const double* ts,
                      const double* ref_ts, const shell_matrix2& tinv, double* floor) {
  term_sizes c, r;
  field_term_sizes(cur_xyz, cur_dir, f.sh, f.cur, c);
  field_term_sizes(ref_xyz, ref_dir, f.sh, f.ref, r);
  const double mem[3] = {dot3_sizes(c.g[0], c.g[0]) + dot3_sizes(r.g[0], r.g[0]),
                         dot3_sizes(c.g[1], c.g[1]) + dot3_sizes(r.g[1], r.g[1]),
                         dot3_sizes(c.g[0], c.g[1]) + dot3_sizes(r.g[0], r.g[1])};
  const double ben[3] = {
      ts[0] * dot3_sizes(c.d_rs[0], c.g[0]) + ref_ts[0] * dot3_sizes(r.d_rs[0], r.g[0]),
      ts[1] * dot3_sizes(c.d_rs[1], c.g[1]) + ref_ts[1] * dot3_sizes(r.d_rs[1], r.g[1]),
      ts[1] * dot3_sizes(c.d_rs[0], c.g[1]) + ts[0] * dot3_sizes(c.d_rs[1], c.g[0]) +
          ref_ts[1] * dot3_sizes(r.d_rs[0], r.g[1]) + ref_ts[0] * dot3_sizes(r.d_rs[1], r.g[0])};
  double tied[4][2];
  for (int t = 0; t < 4; ++t) {
    term_sizes ct, rt;
    field_term_sizes(cur_xyz, cur_dir, tf[t].sh, tf[t].cur, ct);
    field_term_sizes(ref_xyz, ref_dir, tf[t].sh, tf[t].ref, rt);
    for (int alpha = 0; alpha < 2; ++alpha)
      tied[t][alpha] = dot3_sizes(ct.g[alpha], ct.d) + dot3_sizes(rt.g[alpha], rt.d);
  }
  double q[2];
  mitc_interpolate(natural, tied, q);
  shell_matrix2 sizes;
  for (double& x : sizes.a)
    x = 0.0;
  for (int i = 0; i < 4; ++i)
    sizes.a[i] = std::fabs(tinv.a[i]);
  tensor_to_local(sizes, mem, floor);
  tensor_to_local(sizes, ben, floor + 3);
  vector_to_local(sizes, q, floor + 6);
  constexpr double unit_round_off = 2.220446049250313e-16;
  for (int k = 0; k < shell4_nstrain; ++k)
    floor[k] *= unit_round_off;
}

} // namespace

void shell4_finite_strain_bmat_at(const shell4_nodal& ref_xyz, const shell4_nodal& cur_xyz,
                                  const shell4_nodal& ref_dir, const shell4_nodal& cur_dir,
                                  const double* natural, double* strain, shell4_bmat& bmat,
                                  double& detj, int& ierr, double* strain_floor) {
  bmat.zero();
  point_fields f;
  shell4_kinematic_fields(ref_xyz, cur_xyz, ref_dir, cur_dir, natural, f, detj, ierr);
  if (ierr != kor_success) return;
  // The tying-point fields and the frame are the same for every column:
  // formed once, in the order in which the first column would need them.
  point_fields tf[4];
  tying_fields(ref_xyz, cur_xyz, ref_dir, cur_dir, tf, ierr);
  if (ierr != kor_success) return;
  shell_matrix2 tinv;
  local_inverse(f.ref_cov, tinv, ierr);
  if (ierr != kor_success) return;
  // The centre's shape derivatives and current basis, for the membrane shear.
  s4_shape shc;
  s4_shape_at(centre_point, shc, ierr);
  if (ierr != kor_success) return;
  shell4_cov cur_cov_c;
  covariant_basis(cur_xyz, shc, cur_cov_c);

  // The strains from the same fields.
  {
    double ref_metric[3];
    double cur_metric[3];
    double cov[3];
    shell4_metrics(f.ref_cov, f.cur_cov, ref_metric, cur_metric, cov);
    shell4_cov ref_cov_c;
    covariant_basis(ref_xyz, shc, ref_cov_c);
    cov[2] = dot3(col(cur_cov_c, 1), col(cur_cov_c, 2)) - dot3(col(ref_cov_c, 1), col(ref_cov_c, 2));
    tensor_to_local(tinv, cov, strain);
    shell4_curvature(f, cov, ierr);
    if (ierr != kor_success) return;
    tensor_to_local(tinv, cov, strain + 3);
    double tied[4][2];
    for (int t = 0; t < 4; ++t)
      shell4_shear_cov_from_fields(tf[t], tied[t]);
    double q[2];
    mitc_interpolate(natural, tied, q);
    vector_to_local(tinv, q, strain + 6);
  }

  double ts[2];
  double ref_ts[2];
  shell4_tilt_factors(f, ts, ref_ts, ierr);
  if (ierr != kor_success) return;
  if (strain_floor != nullptr)
    strain_round_off(f, tf, ref_xyz, cur_xyz, ref_dir, cur_dir, natural, ts, ref_ts, tinv,
                     strain_floor);
  const double* g1 = col(f.cur_cov, 1);
  const double* g2 = col(f.cur_cov, 2);
  // d_,r . g_1, d_,s . g_2, d_,r . g_2, d_,s . g_1: what the tilt variations multiply.
  const double c11 = dot3(f.cur.unit_dr, g1);
  const double c22 = dot3(f.cur.unit_ds, g2);
  const double c12 = dot3(f.cur.unit_dr, g2);
  const double c21 = dot3(f.cur.unit_ds, g1);
  for (int a = 1; a <= 4; ++a)
    for (int idir = 1; idir <= 3; ++idir) {
      double e[3] = {0.0, 0.0, 0.0};
      e[idir - 1] = 1.0;
      for (int is_rot = 0; is_rot <= 1; ++is_rot) {
        double mem[3];
        double ben[3];
        if (is_rot == 0) {
          double dg1[3];
          double dg2[3];
          for (int m = 0; m < 3; ++m) {
            dg1[m] = f.sh.dn(1, a) * e[m];
            dg2[m] = f.sh.dn(2, a) * e[m];
          }
          mem[0] = dot3(g1, dg1);
          mem[1] = dot3(g2, dg2);
          double dg1c[3];
          double dg2c[3];
          for (int m = 0; m < 3; ++m) {
            dg1c[m] = shc.dn(1, a) * e[m];
            dg2c[m] = shc.dn(2, a) * e[m];
          }
          mem[2] = dot3(col(cur_cov_c, 2), dg1c) + dot3(col(cur_cov_c, 1), dg2c);
          const double zero[3] = {0.0, 0.0, 0.0};
          const double ds1 = tilt_variation(ts[0], g1, f.cur.unit, dg1, zero);
          const double ds2 = tilt_variation(ts[1], g2, f.cur.unit, dg2, zero);
          ben[0] = ts[0] * dot3(f.cur.unit_dr, dg1) + ds1 * c11;
          ben[1] = ts[1] * dot3(f.cur.unit_ds, dg2) + ds2 * c22;
          ben[2] = ts[1] * dot3(f.cur.unit_dr, dg2) + ds2 * c12 + ts[0] * dot3(f.cur.unit_ds, dg1) +
                   ds1 * c21;
        } else {
          double delta_node_dir[3];
          cross3(e, &cur_dir.a[3 * (a - 1)], delta_node_dir);
          double dd[3];
          double dd_r[3];
          double dd_s[3];
          shell4_director_variation(f.cur, f.sh, a, delta_node_dir, dd, dd_r, dd_s);
          mem[0] = 0.0;
          mem[1] = 0.0;
          mem[2] = 0.0;
          const double zero[3] = {0.0, 0.0, 0.0};
          const double ds1 = tilt_variation(ts[0], g1, f.cur.unit, zero, dd);
          const double ds2 = tilt_variation(ts[1], g2, f.cur.unit, zero, dd);
          ben[0] = ts[0] * dot3(g1, dd_r) + ds1 * c11;
          ben[1] = ts[1] * dot3(g2, dd_s) + ds2 * c22;
          ben[2] = ts[1] * dot3(g2, dd_r) + ds2 * c12 + ts[0] * dot3(g1, dd_s) + ds1 * c21;
        }
        double tied[4][2];
        for (int t = 0; t < 4; ++t)
          shell4_direct_shear_bcov(tf[t], cur_dir, a, idir, is_rot == 1, tied[t]);
        double shear[2];
        mitc_interpolate(natural, tied, shear);
        double local[8];
        tensor_to_local(tinv, mem, local);
        tensor_to_local(tinv, ben, local + 3);
        vector_to_local(tinv, shear, local + 6);
        const int column = 6 * (a - 1) + 3 * is_rot + idir;
        for (int k = 1; k <= shell4_nstrain; ++k)
          bmat(k, column) = local[k - 1];
      }
    }
  ierr = kor_success;
}

} // namespace kor
