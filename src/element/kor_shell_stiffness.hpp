// kor_shell_stiffness: the building blocks shared by the small-strain shell
// stiffness of S3, S4, S4R, S6 and S8.
//
// Degrees of freedom of a shell node:
//   local  (element frame), 5 per node at 5(a-1)+k: u, v, w along e1, e2, e3,
//          theta1, theta2 about e1, e2 (no drilling rotation);
//   global (model frame),   6 per node at 6(a-1)+k: ux uy uz, thx thy thz,
//          the dof_id rows 1..6 of the node.
// local = transform . global, transform 5n x 6n (n = nlocal nodes).
// The basis holds e1, e2, e3 (unit normal) in its columns.
//
// Generalized strains at a point, engineering shear:
//   bmem: e_xx = u,x         e_yy = v,y          g_xy = u,y + v,x
//   bben: k_xx = th2,x       k_yy = -th1,y       k_xy = th2,y - th1,x
//   bshr: g_xz = w,x + th2   g_yz = w,y - th1
// Point stiffness (section A, B, D, S of kor_shell_section):
//   klocal += w (bmem^T A bmem + bmem^T B bben + bben^T B bmem + bben^T D bben)
//   klocal += w bshr^T S bshr
// and the global matrix ke = transform^T klocal transform, to which the
// drilling term (shell_drilling) is added.
//
// Work matrices are fixed-size stack types sized for eight nodes; an element
// of nlocal nodes uses their leading 5 nlocal (local) or 6 nlocal (global)
// rows and columns, and the routines touch nothing beyond those.
//
// No state of its own. Reads kor::db and the run controls; record_shell_stability
// writes the shell stability statistics of the run controls.
#pragma once

#include <string_view>

#include "base/kor_array.hpp"
#include "element/kor_shell_section.hpp"

namespace kor {

inline constexpr int shell_stiff_max_nodes = 8;
inline constexpr int shell_stiff_max_local_dof = 5 * shell_stiff_max_nodes;
inline constexpr int shell_stiff_max_dof = 6 * shell_stiff_max_nodes;

// bmem and bben (3 rows), bshr (2 rows): one column per local DOF.
using shell_strain_matrix3 = shell_matrix<3, shell_stiff_max_local_dof>;
using shell_strain_matrix2 = shell_matrix<2, shell_stiff_max_local_dof>;
// klocal: local DOFs square.
using shell_local_matrix = shell_matrix<shell_stiff_max_local_dof, shell_stiff_max_local_dof>;
// transform: local DOFs x global DOFs.
using shell_transform = shell_matrix<shell_stiff_max_local_dof, shell_stiff_max_dof>;
// The four-node local matrix of the S4R hourglass term.
using shell4_local_matrix = shell_matrix<20, 20>;

// Equation numbers of elem, dof_id rows 1..6 of each node in connectivity
// order, into elem_dofs(1..); n_elem_dof is the capacity (never more than
// elem_dofs holds) and is not changed. 9000 "shell stiffness requires assigned
// dof_id table", "shell stiffness dof list overflow" (after the first
// n_elem_dof entries are stored); 2000 "shell stiffness element index is out of
// range", "shell stiffness element references invalid node", "shell stiffness
// element has inactive dof". A failure leaves the entries stored so far.
void fill_shell_dofs(int elem, array1<int>& elem_dofs, int n_elem_dof, int& ierr);

// State column of point q of elem: elem_gp_start(elem) + q - 1; 0 when the
// point map does not exist or does not reach elem. q is not checked.
int shell_gp_index(int elem, int q);

// The local-from-global transformation of nlocal nodes (rows 5 nlocal,
// columns 6 nlocal cleared, then per node u v w = e1 e2 e3 . translation and
// theta1 theta2 = e1 e2 . rotation). Nodes do not couple.
void shell_transform_matrix(int nlocal, const shell_matrix3& basis, shell_transform& transform);

// The three strain-displacement matrices from the shape values and their
// local x, y derivatives of nlocal nodes (columns 1..5 nlocal cleared first).
void shell_b_matrices(int nlocal, const double* nshape, const double* dndx, const double* dndy,
                      shell_strain_matrix3& bmem, shell_strain_matrix3& bben,
                      shell_strain_matrix2& bshr);

// On entry the elastic section of the element (copies for this point); where
// the point gp has through-thickness layer state they are replaced by its
// layered tangent. gp < 1 leaves them. A "J2"/"J2_JC" material without layer
// state fails 9000 "plastic shell tangent has no through-thickness layer
// state" (no point state at all) or "plastic shell tangent requires
// through-thickness layer state"; gp beyond the state columns fails 9000
// "shell tangent integration point is out of range". Failures of the layer
// tangent pass through.
void shell_apply_section_tangent(int mat, int gp, shell_matrix3& dmem, shell_matrix3& dcpl,
                                 shell_matrix3& dben, shell_matrix2& dshr, int& ierr);

// klocal += weight (bmem^T A bmem + bmem^T B bben + bben^T B bmem + bben^T D bben)
// over the first 5 nlocal rows and columns. Exactly symmetric when A, B, D are.
void shell_add_membrane_bending_stiffness(int nlocal, double weight,
                                          const shell_strain_matrix3& bmem,
                                          const shell_strain_matrix3& bben,
                                          const shell_matrix3& dmem, const shell_matrix3& dcpl,
                                          const shell_matrix3& dben, shell_local_matrix& klocal);

// klocal += weight bshr^T S bshr over the first 5 nlocal rows and columns.
void shell_add_shear_stiffness(int nlocal, double weight, const shell_strain_matrix2& bshr,
                               const shell_matrix2& dshr, shell_local_matrix& klocal);

// The leading 6 nlocal block of ke = transform^T klocal transform, for a
// transform of shell_transform_matrix (the products run over the rows that
// transformation can fill: each node's u v w for its translations, theta1
// theta2 for its rotations). Exactly symmetric when klocal is. Nothing is written when ke
// is smaller than 6 nlocal square.
void shell_global_stiffness(int nlocal, const shell_transform& transform,
                            const shell_local_matrix& klocal, array2<double>& ke);

// Drilling: the rotation about the normal, theta_n = e3 . theta, tied to the
// membrane's own in-plane rotation omega = (v,x - u,y) / 2 by the energy
//   (kdrill / 2) sum_q w_q (theta_n - omega)^2,   kdrill per unit area,
// the independent-rotation form: a rigid rotation, and any membrane field
// whose nodes turn with it, costs nothing, so a node shared by elements of
// different normals keeps its bending free while each element's drilling
// stays held. The points interpolate theta_n (as many as it has nodal
// values, none of them singular), so the term adds no zero-energy mode and
// no membrane constraint inside the element: S4, S4R the 2 x 2 Gauss points,
// S3 and S6 the nodes, S8 the 3 x 3 Gauss points, all on the projected plane.
// b[q] is d theta_n(q) - d omega(q) over the 6 nlocal global DOFs.
inline constexpr int shell_drill_max_points = 9;
struct shell_drilling {
  int nlocal = 0;
  int npoint = 0;
  double weight[shell_drill_max_points];
  double b[shell_drill_max_points][shell_stiff_max_dof];
};
// The points of the four-node (S4, S4R) and three-node (S3) elements; false
// when a point has no positive Jacobian.
bool shell4_drilling_build(const shell_matrix<2, 4>& xloc, const shell_matrix3& basis,
                           shell_drilling& d);
bool shell3_drilling_build(const shell_matrix<2, 3>& xloc, const shell_matrix3& basis,
                           shell_drilling& d);
// The 6- and 8-node elements on xloc (2 x 20, first nlocal columns); the
// errors of the shape functions pass on, 2000 "shell element has
// non-positive Jacobian".
void shell_general_drilling_build(std::string_view type, int nlocal, const double* xloc,
                                  const shell_matrix3& basis, shell_drilling& d, int& ierr);
// ke += kdrill sum_q w_q b_q b_q^T over the leading 6 nlocal block (exactly
// symmetric); nothing for kdrill <= 0 or a ke smaller than that.
void add_shell_drilling_stiffness(const shell_drilling& d, double kdrill, array2<double>& ke);
// fe += kdrill sum_q w_q b_q (b_q . ue), ue and fe over the 6 nlocal global DOFs.
void shell_drilling_force(const shell_drilling& d, double kdrill, const double* ue, double* fe);

// Transverse shear of the four-node element by assumed covariant strains:
// g_rz tied at the midpoints of edges 1-2 and 4-3 and interpolated in s,
// g_sz tied at the midpoints of edges 1-4 and 2-3 and interpolated in r, then
// mapped to g_xz, g_yz at (r, s). Columns 1..20 of bshr (local DOFs). A
// Kirchhoff field (constant curvature and twist) makes no shear, and the
// transverse hourglass pattern of w is resisted.
void shell4_assumed_shear_b(const shell_matrix<2, 4>& xloc, double r, double s,
                            shell_strain_matrix2& bshr);

// Bending and transverse shear of the three-node element, a discrete
// Kirchhoff-Mindlin triangle. The rotations beta = (th2, -th1) are quadratic:
// the linear interpolation of the nodes plus, on each edge k (node i to j,
// length l, tangent t), a bubble 4 L_i L_j t carrying an amount D_k of
// tangential rotation. Each edge acts as a Timoshenko beam: with the gap
// g_k = (w_j - w_i) / l + t . (beta_i + beta_j) / 2 and the edge's ratio
// phi_k = 12 (t t : D : t t) / (t . S t l^2) of bending to shear stiffness,
//   D_k = -3/2 g_k / (1 + phi_k),  edge shear gamma_k = g_k phi_k / (1 + phi_k),
// which is exact for the beam, tends to the discrete Kirchhoff triangle as the
// plate thins (no shear locking) and makes every Kirchhoff field with a
// quadratic w carry no bubble and no shear, so constant curvature and twist
// are reproduced on any mesh. The shear field is the one whose tangential
// component on each edge is gamma_k: gamma = a + b (-(y - yc), x - xc).
// Curvature and shear are split into their means over the element (the
// centroid values, which the one integration point carries through the
// section) and the rest: the curvature beyond its mean (linear, its energy
// integrated exactly at the edge midpoints) and the shear curl b. D and S
// shape the field, so the build takes the elastic section's: the element's
// strains stay linear in its DOFs whatever the point's state.
// The plate DOFs w, theta1, theta2 of node a are 3 a + 0, 1, 2 (0-based),
// local DOFs 5 a + 2, 3, 4.
inline constexpr int shell3_plate_dofs = 9;
constexpr int shell3_plate_dof(int m) {
  return 5 * (m / 3) + 2 + m % 3;
}
struct shell3_plate {
  shell_strain_matrix3 bben;   // mean curvature, columns 1..15 (local DOFs)
  shell_strain_matrix2 bshr;   // mean transverse shear, columns 1..15
  double bhigh[3][3][shell3_plate_dofs]; // curvature beyond the mean at each
                                         // edge midpoint, over the plate DOFs
  double curl[shell3_plate_dofs];        // b, over the plate DOFs
  double area;
  double ixx, iyy, ixy;        // second moments of area about the centroid
};
// false (p unset) when the triangle has no positive area in xloc.
bool shell3_plate_build(const shell_matrix<2, 3>& xloc, const shell_matrix3& dben,
                        const shell_matrix2& dshr, shell3_plate& p);
// f += K_high q, the force of the curvature beyond its mean and of the curl
// on the section D, S; q and f 5 x 3 local DOFs column-major.
void shell3_plate_high_force(const shell3_plate& p, const shell_matrix3& dben,
                             const shell_matrix2& dshr, const double* q, double* f);
// The same term on the leading 15 x 15 block of klocal (exactly symmetric).
void add_shell3_plate_high_stiffness(const shell3_plate& p, const shell_matrix3& dben,
                                     const shell_matrix2& dshr, shell_local_matrix& klocal);

// Hourglass control of the one-point four-node shell, in local DOFs. The
// pattern h = (1, -1, 1, -1) is projected against the element's geometry, so
// linear fields are free of it. In-plane (u, v) and rotation (theta2, -theta1)
// hourglass are resisted along the two natural directions with the normal
// energy of the bilinear mode (membrane scale A11, bending D11 of the
// section); w is held by the part of the assumed transverse shear that the
// centre point cannot see. A constant curvature or twist is not resisted.
struct shell4_hourglass {
  double gamma[4];
  double axis[2][2];
  double cmem[2];
  double cben[2];
  shell4_local_matrix kshear;
};
// false (nothing to add) for a non-positive factor or centre Jacobian.
bool shell4_hourglass_build(const shell_matrix<2, 4>& xloc, double amem, double dben,
                            const shell_matrix2& dshr, double factor, shell4_hourglass& hg);
// f += K_hg q, q and f 5 x 4 local DOFs column-major.
void shell4_hourglass_apply(const shell4_hourglass& hg, const double* q, double* f);
// The same term on the leading 20 x 20 block of klocal.
void add_s4r_hourglass_stiffness(const shell4_hourglass& hg, shell_local_matrix& klocal);

// Stabilised shear of the thin triangle: t^2 / (t^2 + shell3_shear_locking_factor
// x 2 area), at least shell3_shear_locking_min_scale; 1 when thickness or area
// is not positive. The S3 element does not apply it (its edges relax the
// shear themselves, see shell3_plate) and records a scale of 1.
double shell3_shear_locking_scale(double thickness, double area);

// Failure texts of the buffer checks, in the words of each element type.
struct shell_buffer_texts {
  const char* dof_buffer;
  const char* matrix_buffer;
};

// 9000 texts.dof_buffer when elem_dofs holds fewer than n entries,
// texts.matrix_buffer when ke is smaller than n square (n < 0 counts as 0).
void shell_check_buffers(const array1<int>& elem_dofs, const array2<double>& ke, int n,
                         const shell_buffer_texts& texts, int& ierr);

// The common start of a small-strain shell matrix: shell_check_buffers for
// n DOFs, fill_shell_dofs of n entries, then the elastic section of elem.
void shell_stiffness_begin(int elem, array1<int>& elem_dofs, int n, const array2<double>& ke,
                           const shell_buffer_texts& texts, shell_elastic_section& section,
                           int& ierr);

// The map of an element's global DOFs to its flat local ones
// (kor_shell_element_map), which the common end applies when given.
struct shell_element_map;

// The common end: ke = transform^T klocal transform on basis (and the map,
// when given), the drilling term of drill with kdrill =
// shell_drilling_stiffness_factor x coeff_mem, and the stability sample
// (elem, kdrill x area, shear_scale).
void shell_stiffness_finish(int elem, int nlocal, const shell_matrix3& basis,
                            const shell_local_matrix& klocal, const shell_drilling& drill,
                            double coeff_mem, double area, double shear_scale, array2<double>& ke,
                            const shell_element_map* map = nullptr);

// One sample of the shell stability statistics: count, last element, last
// drilling stiffness and shear scale, minimum shear scale, maximum drilling.
void record_shell_stability(int elem, double drilling_stiffness, double shear_scale);

// In-plane shape derivatives dndx, dndy from the natural ones at one point of
// a flat element with local coordinates xloc (x, y per node), and the
// Jacobian detj; false without a positive Jacobian (dndx, dndy then unset).
bool shell_plane_derivatives(int nlocal, const double* xloc, const double* dndr, const double* dnds,
                             double* dndx, double* dndy, double& detj);

} // namespace kor
