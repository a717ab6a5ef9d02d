/*
 * Evaluates the shape functions of an element type and their natural derivatives at one point. The
 * shape_evaluate forms check the output sizes and pass raw pointers to evaluate, which clears all
 * 20 nodes, refuses an unknown type and switches to the function for the type's node pattern.
 * Those functions write only the nodes they have and rely on the clearing for the rest.
 * shape_hex8_derivatives goes past the checks and the switch, but shares c3d8_node with the
 * general route, so both give the same derivatives. The node tables fix the numbering, and the
 * formulas depend on their order.
 */
#include "element/kor_shape_functions.hpp"

#include "base/kor_error.hpp"
#include "element/kor_element_type_index.hpp"

namespace kor {

namespace {

using namespace element_detail;

// Natural positions of the hexahedron and quadrilateral nodes.
constexpr double hex_node[20][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1},
                                    {1, -1, 1},   {1, 1, 1},   {-1, 1, 1}, {0, -1, -1}, {1, 0, -1},
                                    {0, 1, -1},   {-1, 0, -1}, {0, -1, 1}, {1, 0, 1},   {0, 1, 1},
                                    {-1, 0, 1},   {-1, -1, 0}, {1, -1, 0}, {1, 1, 0},   {-1, 1, 0}};
// Runs in the same order as the r and s of the first four hex_node rows. Both S4 and S8 take their
// corners from it; the S8 mid-sides are written out in eval_s8.
constexpr double quad_node[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};

// Corner pairs of the mid-side nodes (0-based corners).
constexpr int tet_edge[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
// Entry e describes node ncorner + e, so the order of the pairs is the numbering of the mid-side
// nodes: {2, 0} is index 5, node 6 of S6.
constexpr int tri_edge[3][2] = {{0, 1}, {1, 2}, {2, 0}};

// Raw output: n[i] and d[3 i + k] for 0-based node i and coordinate k.
struct shape_out {
  double* n;
  double* d;
};

void set_node(const shape_out& out, int i, double value, double dr, double ds, double dt) {
  out.n[i] = value;
  out.d[3 * i] = dr;
  out.d[3 * i + 1] = ds;
  out.d[3 * i + 2] = dt;
}

// The values are the barycentric coordinates, which sum to 1, so the derivatives are constant and
// sum to 0 over the nodes.
void eval_c3d4(double r, double s, double t, const shape_out& out) {
  set_node(out, 0, 1.0 - r - s - t, -1.0, -1.0, -1.0);
  set_node(out, 1, r, 1.0, 0.0, 0.0);
  set_node(out, 2, s, 0.0, 1.0, 0.0);
  set_node(out, 3, t, 0.0, 0.0, 1.0);
}

void eval_s3(double r, double s, const shape_out& out) {
  set_node(out, 0, 1.0 - r - s, -1.0, -1.0, 0.0);
  set_node(out, 1, r, 1.0, 0.0, 0.0);
  set_node(out, 2, s, 0.0, 1.0, 0.0);
}

// Node i of the trilinear brick: value and its three natural derivatives.
inline void c3d8_node(int i, double r, double s, double t, double& n, double* d) {
  const double ri = hex_node[i][0];
  const double si = hex_node[i][1];
  const double ti = hex_node[i][2];
  const double fr = 1.0 + ri * r;
  const double fs = 1.0 + si * s;
  const double ft = 1.0 + ti * t;
  // At node i each factor is 2, giving 8 / 8 = 1; at another node at least one factor is 0. Each
  // derivative replaces its own factor by the node's sign.
  n = fr * fs * ft / 8.0;
  d[0] = ri * fs * ft / 8.0;
  d[1] = si * fr * ft / 8.0;
  d[2] = ti * fr * fs / 8.0;
}

void eval_c3d8(double r, double s, double t, const shape_out& out) {
  for (int i = 0; i < 8; ++i)
    c3d8_node(i, r, s, t, out.n[i], out.d + 3 * i);
}

void eval_s4(double r, double s, const shape_out& out) {
  for (int i = 0; i < 4; ++i) {
    const double ri = quad_node[i][0];
    const double si = quad_node[i][1];
    const double fr = 1.0 + ri * r;
    const double fs = 1.0 + si * s;
    set_node(out, i, fr * fs / 4.0, ri * fs / 4.0, si * fr / 4.0, 0.0);
  }
}

// Quadratic simplex: corners L (2L - 1), mid-sides 4 La Lb, from barycentric
// coordinates L with constant gradients dl.
void eval_quadratic_simplex(int ncorner, const double* l, const double (*dl)[3],
                            const int (*edge)[2], int nedge, const shape_out& out) {
  for (int i = 0; i < ncorner; ++i) {
    // f is the derivative of L (2L - 1) by L, and the chain rule multiplies it by the gradient of
    // L. At L = 1 the value is 1 and f is 3; at a mid-side, L = 1/2, the value is 0 and f is 1.
    const double f = 4.0 * l[i] - 1.0;
    set_node(out, i, l[i] * (2.0 * l[i] - 1.0), f * dl[i][0], f * dl[i][1], f * dl[i][2]);
  }
  for (int e = 0; e < nedge; ++e) {
    const int a = edge[e][0];
    const int b = edge[e][1];
    // The product rule on La Lb gives the two terms. Halfway along the edge La = Lb = 1/2 and the
    // value is 4 * 1/4 = 1; it is 0 wherever either coordinate is 0.
    set_node(out, ncorner + e, 4.0 * l[a] * l[b], 4.0 * (l[b] * dl[a][0] + l[a] * dl[b][0]),
             4.0 * (l[b] * dl[a][1] + l[a] * dl[b][1]), 4.0 * (l[b] * dl[a][2] + l[a] * dl[b][2]));
  }
}

void eval_c3d10(double r, double s, double t, const shape_out& out) {
  const double l[4] = {1.0 - r - s - t, r, s, t};
  constexpr double dl[4][3] = {{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  eval_quadratic_simplex(4, l, dl, tet_edge, 6, out);
}

void eval_s6(double r, double s, const shape_out& out) {
  const double l[3] = {1.0 - r - s, r, s};
  constexpr double dl[3][3] = {{-1, -1, 0}, {1, 0, 0}, {0, 1, 0}};
  eval_quadratic_simplex(3, l, dl, tri_edge, 3, out);
}

void eval_c3d20(double r, double s, double t, const shape_out& out) {
  for (int i = 0; i < 8; ++i) {
    const double ri = hex_node[i][0];
    const double si = hex_node[i][1];
    const double ti = hex_node[i][2];
    const double fr = 1.0 + ri * r;
    const double fs = 1.0 + si * s;
    const double ft = 1.0 + ti * t;
    const double rr = ri * r;
    const double ss = si * s;
    const double tt = ti * t;
    // The bracket makes the corner function vanish at the mid-edge nodes: node index 0 at (0, -1,
    // -1) has rr = 0, ss = tt = 1 and 0 + 1 + 1 - 2 = 0, while at the corner itself 8 * (3 - 2) /
    // 8 = 1. In each derivative the product rule doubles that direction's own term and turns -2
    // into -1.
    set_node(out, i, fr * fs * ft * (rr + ss + tt - 2.0) / 8.0,
             ri * fs * ft * (2.0 * rr + ss + tt - 1.0) / 8.0,
             si * fr * ft * (rr + 2.0 * ss + tt - 1.0) / 8.0,
             ti * fr * fs * (rr + ss + 2.0 * tt - 1.0) / 8.0);
  }
  for (int i = 8; i < 20; ++i) {
    const double ri = hex_node[i][0];
    const double si = hex_node[i][1];
    const double ti = hex_node[i][2];
    const double fr = 1.0 + ri * r;
    const double fs = 1.0 + si * s;
    const double ft = 1.0 + ti * t;
    // The edge direction follows from the index, so this test has to match hex_node: the even rows
    // 8 to 14 have r = 0, the odd rows 9 to 15 have s = 0, and rows 16 to 19 have t = 0.
    if (i == 8 || i == 10 || i == 12 || i == 14) { // edges along r
      const double b = 1.0 - r * r;
      // b is 0 at both ends of the edge and 1 at its middle, where the value is 1 * 2 * 2 / 4 = 1.
      // Its derivative -2r over 4 gives the -r / 2.
      set_node(out, i, b * fs * ft / 4.0, -r * fs * ft / 2.0, si * b * ft / 4.0, ti * b * fs / 4.0);
    } else if (i < 16) { // edges along s
      const double b = 1.0 - s * s;
      set_node(out, i, b * fr * ft / 4.0, ri * b * ft / 4.0, -s * fr * ft / 2.0, ti * b * fr / 4.0);
    } else { // edges along t
      const double b = 1.0 - t * t;
      set_node(out, i, b * fr * fs / 4.0, ri * b * fs / 4.0, si * b * fr / 4.0, -t * fr * fs / 2.0);
    }
  }
}

void eval_s8(double r, double s, const shape_out& out) {
  for (int i = 0; i < 4; ++i) {
    const double ri = quad_node[i][0];
    const double si = quad_node[i][1];
    const double fr = 1.0 + ri * r;
    const double fs = 1.0 + si * s;
    const double rr = ri * r;
    const double ss = si * s;
    // The same construction as the C3D20 corners in two dimensions. At the centre each corner
    // gives -1/4 and each mid-side 1/2, and 4 * (-1/4) + 4 * 1/2 = 1.
    set_node(out, i, fr * fs * (rr + ss - 1.0) / 4.0, ri * fs * (2.0 * rr + ss) / 4.0,
             si * fr * (rr + 2.0 * ss) / 4.0, 0.0);
  }
  const double br = 1.0 - r * r;
  const double bs = 1.0 - s * s;
  // Node index 4 sits at (0, -1), where br = 1 and 1 - s = 2 give the value 1; br removes it at r
  // = -1 and r = 1, and 1 - s on the opposite side.
  set_node(out, 4, br * (1.0 - s) / 2.0, -r * (1.0 - s), -br / 2.0, 0.0);
  set_node(out, 5, (1.0 + r) * bs / 2.0, bs / 2.0, -(1.0 + r) * s, 0.0);
  set_node(out, 6, br * (1.0 + s) / 2.0, -r * (1.0 + s), br / 2.0, 0.0);
  set_node(out, 7, (1.0 - r) * bs / 2.0, -bs / 2.0, -(1.0 - r) * s, 0.0);
}

void evaluate(type_index type, const double* natural, const shape_out& out, int& ierr) {
  // Runs before the type test, so an unknown type leaves zeros. The point is read only afterwards,
  // so natural must not share storage with the outputs.
  for (int i = 0; i < shape_max_nodes; ++i) {
    out.n[i] = 0.0;
    out.d[3 * i] = 0.0;
    out.d[3 * i + 1] = 0.0;
    out.d[3 * i + 2] = 0.0;
  }
  if (type == type_unknown) {
    error_set(kor_err_mesh, "unsupported Abaqus element type", ierr);
    return;
  }
  const double r = natural[0];
  const double s = natural[1];
  // Read for shells as well, so natural needs three reals even when t has no effect.
  const double t = natural[2];
  switch (type) {
  case type_c3d4:
    eval_c3d4(r, s, t, out);
    break;
  case type_c3d8:
  case type_c3d8r:
    // Reduced integration changes the quadrature rule, not the interpolation, so both bricks share
    // one evaluation.
    eval_c3d8(r, s, t, out);
    break;
  case type_c3d10:
    eval_c3d10(r, s, t, out);
    break;
  case type_c3d20:
    eval_c3d20(r, s, t, out);
    break;
  case type_s3:
    eval_s3(r, s, out);
    break;
  case type_s4:
  case type_s4r:
    eval_s4(r, s, out);
    break;
  case type_s6:
    eval_s6(r, s, out);
    break;
  case type_s8:
    eval_s8(r, s, out);
    break;
  case type_unknown:
    break;
  }
  ierr = kor_success;
}

constexpr char msg_too_small[] = "shape function output arrays are too small";

} // namespace

void shape_hex8_derivatives(const double* natural, double* dndr) {
  // Takes the values that c3d8_node also computes and is then dropped. The loop writes 24 reals
  // into dndr, and nothing here checks its size.
  double n = 0.0;
  for (int i = 0; i < 8; ++i)
    c3d8_node(i, natural[0], natural[1], natural[2], n, dndr + 3 * i);
}

void shape_evaluate(std::string_view type_name, const double* natural, array1<double>& nshape,
                    array2<double>& dndr, int& ierr) {
  constexpr auto m = static_cast<std::size_t>(shape_max_nodes);
  // The row count must be exactly 3, because the evaluation writes coordinate k of node i at the
  // flat index 3 i + k; another row count would put the entries in the wrong places.
  if (nshape.size() < m || dndr.nrow() != 3 || dndr.ncol() < m) {
    error_set(kor_err_internal, msg_too_small, ierr);
    return;
  }
  evaluate(element_type_code_of(type_name), natural, {nshape.data(), dndr.data()}, ierr);
}

void shape_evaluate(std::string_view type_name, const double* natural, std::span<double> nshape,
                    std::span<double> dndr, int& ierr) {
  constexpr auto m = static_cast<std::size_t>(shape_max_nodes);
  if (nshape.size() < m || dndr.size() < 3 * m) {
    error_set(kor_err_internal, msg_too_small, ierr);
    return;
  }
  evaluate(element_type_code_of(type_name), natural, {nshape.data(), dndr.data()}, ierr);
}

void shape_evaluate(element_type_code type, const double* natural, std::span<double> nshape,
                    std::span<double> dndr, int& ierr) {
  constexpr auto m = static_cast<std::size_t>(shape_max_nodes);
  // The full 60 reals are required even for a three-node type, since evaluate clears all 20 nodes.
  if (nshape.size() < m || dndr.size() < 3 * m) {
    error_set(kor_err_internal, msg_too_small, ierr);
    return;
  }
  evaluate(type, natural, {nshape.data(), dndr.data()}, ierr);
}

} // namespace kor
