// kor_shell_element_map: how a small-strain shell element's global DOFs
// reach its flat local ones, for both its stiffness and its internal force.
// It owns the nodal axes where shells meet smoothly (shell_node_axes and the
// tilted rotation rows of the transform), the warped-element test, the
// rigid links of a curved 6- or 8-node element's nodes to its plane and the
// projection onto the non-rigid part of the nodal motion of an element off
// its plane (shell_element_map). The transform and the node limits are those
// of kor_shell_stiffness.
//
// No state of its own. Reads kor::db (coord0, the connectivity) and the smooth
// nodal normals of kor_shell_node_map, which it builds when missing.
#pragma once

#include <string_view>

#include "base/kor_array.hpp"
#include "element/kor_shell_section.hpp"
#include "element/kor_shell_stiffness.hpp"

namespace kor {

// Nodal axes where a shell meets its neighbours smoothly. A flat element on
// a curved mesh turns about its own normal e3, but its neighbours' normals
// differ: were each element to take its bending rotations from the whole
// nodal rotation (e1, e2 . theta), the rotation about the node's normal
// would reach every element's bending at its own small angle, and a node
// could give its elements different bending rotations for almost no
// drilling energy; the mesh then folds about its shared edges, softer the
// finer it is and the smaller the drilling factor. At a node with a smooth
// normal n (shell_node_map_smooth_normal) the element's bending rotations
// take the nodal rotation in the node's tangent plane only, and the element's
// own membrane rotation for the rest:
//   theta_k = m_k . theta + c_k omega,  m_k = e_k - (e_k . n) n,  c_k = e_k . n,
// omega the element's in-plane rotation (v,x - u,y) / 2 at its centre, whose
// row over the global translations of node b is w_b. The node's rotation about
// n then meets only the drilling term. Where n is e3 (a flat mesh, a lone
// element, a fold) nothing changes. A rigid rotation leaves the element
// unstrained up to the square of the angle between n and e3.
struct shell_node_axes {
  int nlocal = 0;
  bool tilted = false; // some node's axes differ from the element frame's
  double m[shell_stiff_max_nodes][2][3];
  double c[shell_stiff_max_nodes][2];
  double w[shell_stiff_max_nodes][3];
};
// The rotation rows of transform (shell_transform_matrix) for tilted axes.
void shell_transform_tilt(const shell_node_axes& axes, shell_transform& transform);

// How an element's global DOFs reach its flat local ones. Besides the axes,
// an element whose nodes leave its projected plane (a warped quadrilateral,
// a curved 6- or 8-node element), or whose axes are tilted, works on the
// part of its nodal motion that is not rigid: the projector
//   P = I - R (R^T R)^-1 R^T,
// R the six rigid motions of the element's own nodes on coord0 (u = w x (x -
// xc), theta = w), is applied to the DOFs before the local map and to the
// forces after it, so P^T K P and P^T f(P u) keep exactly the six zero-energy
// modes a flat projection of a warped element would strain. P is symmetric.
//
// A curved 6- or 8-node element's nodes lie off its plane by the sagitta of
// its curvature, not by a warp of rounding size. Each node's motion reaches
// the flat element at the node's foot in the plane, through a rigid link of
// its height z along e3: the translation there is u - z theta x e3 (and the
// membrane rotation omega is taken from those). A rigid motion of the nodes
// is then one of the feet, so the projector only mends the tilt's second
// order; without the links it would take out the best-fit rigid motion of
// nodes whose offsets carry the curvature (the Scordelis-Lo roof of 4 x 4
// fell by a fifth, of S8 and S6 alike).
struct shell_element_map {
  shell_node_axes axes;
  bool project = false;
  int ndof = 0;                      // 6 nlocal
  // The nodes from their centroid, and the inverse of the rotations' block
  // of R^T R (the translations' is nlocal I, and the two do not couple).
  double x[shell_stiff_max_nodes][3];
  double minv[3][3];
  // The links: each node's height over the frame plane, and its normal e3.
  bool linked = false;
  double z[shell_stiff_max_nodes];
  double e3[3];
  // Whether the plain map of the element frame is all there is.
  bool plain() const { return !axes.tilted && !project && !linked; }
};
// The translation at node a's foot, from its global DOFs ua (6 entries):
// ua - z_a theta_a x e3, or ua's translation without links.
void shell_element_map_foot(const shell_element_map& map, int a, const double* ua, double* foot);
// The translation and rotation rows of transform for the links, after the
// tilt's rows are set.
void shell_transform_link(const shell_element_map& map, shell_transform& transform);
// The map of the first nlocal nodes of elem, of element type type (3, 4, 6
// or 8 nodes), on its frame basis and in-plane coordinates xloc (2 x nlocal,
// column-major). The node map is built when missing (its failure passes
// on). An element without a positive Jacobian at its centre keeps the plain
// map (its own checks report it).
void shell_element_map_build(int elem, std::string_view type, int nlocal,
                             const shell_matrix3& basis, const double* xloc,
                             shell_element_map& map, int& ierr);
// v = P v over the map's ndof entries (nothing without a projection).
void shell_element_map_project(const shell_element_map& map, double* v);
// ke = P ke P over the leading ndof block, exactly symmetric.
void shell_element_map_project_matrix(const shell_element_map& map, array2<double>& ke);

} // namespace kor
