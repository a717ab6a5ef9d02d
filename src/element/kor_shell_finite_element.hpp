// kor_shell_finite_element: the finite-rotation S4 shell element.
//
// Under the run control shell_finite_strain_requested every "S4" shell is
// evaluated here: four nodes with six unknowns each (24, node by node: the
// translations along and the rotations about the global axes, the dof_id
// components in order), nodal directors that turn with the nodal trial
// rotations of kor_shell_rotation, and the eight strains of
// kor_shell_finite_kinematics at the 2 x 2 Gauss points.
//
// Reference director of a node: the angle-weighted sum of the reference
// normals of every shell at the node (deleted ones too, in ascending element
// order, the evaluated element included), each turned to agree with the
// evaluated element's normal, normalised. Current director: the reference
// director turned by the node's trial rotation. Outside a rotation trial
// (explicit, linear static, linear Newmark) the trial rotations do not follow
// u, so there the directors never turn.
//
// Drilling: a penalty k = coeff_mem x shell_drilling_stiffness_factor x area
// / 4 on each node's rotation about its reference director, the force from the
// total rotational displacements in u. Membrane-locking control: every point
// takes the membrane strain of the element centre.
//
// Nothing is kept between calls beyond the model database: the point state
// (resultants, layer state, elem_status) is written by the force, the trial
// rotations moved forward and the shell stability statistics sampled by the
// stiffness. The two entries run on one thread; their split forms below
// let the element loops run on several.
//
// Failures (all through error_set): 2000 "finite S4 element index is out of
// range", "finite shell implementation requires S4", "finite S4 requires 4
// nodes", "finite S4 references invalid node", "finite S4 vector
// normalization failed", "shell reference normal needs 3 nodes", "shell
// reference normal is singular", "shell element angle node is missing",
// "shell element angle is singular", "finite S4 has inactive nodal dof";
// 9000 "finite S4 requires model DOF storage", "finite S4 dof buffer is too
// small", "finite S4 stiffness buffer is too small"; and those of the
// rotation store, the section and the kinematics.
#pragma once

#include "base/kor_array.hpp"
#include "element/kor_shell_finite_kinematics.hpp"

namespace kor {

inline constexpr int s4_nnode = 4;
inline constexpr int s4_ndof = 24;
inline constexpr int s4_nstrain = 8;

// Adds the element's internal force (sum of w B^T r over the points plus the
// drilling force) into fint and stores the new state of its points. A point
// that fails in its section update leaves the element deleted: nothing of it
// reaches fint, status 0. Components without an equation number are skipped.
void shell4_finite_internal_force(int elem, double dt, int& ierr);

// n_elem_dof = 24 (set first), elem_dofs(1..24) the equation numbers (any
// further entries 0) and ke(1..24, 1..24) the tangent, sum of
// w (B^T D B + sum_k r_k H_k) plus the drilling penalty. r is the resultant
// the last force stored for the point, or, when that is zero in all eight
// components or the point has no state, the elastic resultant of its present
// strain. The rotation columns are derivatives along the nodes' rotation
// vectors since the trial began (the solvers restore the trial before every
// residual), through the tangent map of that vector; the drilling part along
// u itself. Synchronises the trial rotations of its own nodes first; samples
// the stability statistics. Every unknown must have an equation number.
void shell4_finite_stiffness(int elem, array1<int>& elem_dofs, int& n_elem_dof, array2<double>& ke,
                             int& ierr);

// The same two, split for element loops on several threads. Once per pass,
// on one thread, before any element: shell4_finite_prepare_pass (the
// node-to-shell list of the directors) and, for tangents, the trial
// rotations synchronised with u. Then per element, touching only its own
// point state, status and outputs: shell4_finite_element_force (local_force
// 24 reals; add false when a failed point deleted the element) and
// shell4_finite_element_tangent (drilling: what the stability statistics
// record). In element order afterwards: shell4_finite_scatter_force and
// shell4_finite_record_stability.
void shell4_finite_prepare_pass(int& ierr);
// local_floor, when given (24 reals), receives the round-off bound of
// local_force, entry by entry (shell4_finite_strain_bmat_at's strain bound
// through the elastic section, with the round-off of the products w B^T r):
// the strains are formed from positions, so it does not shrink with the
// load. Zero where add is false.
void shell4_finite_element_force(int elem, double dt, double* local_force, bool& add, int& ierr,
                                 double* local_floor = nullptr);
void shell4_finite_element_tangent(int elem, array1<int>& elem_dofs, int& n_elem_dof,
                                   array2<double>& ke, double& drilling, int& ierr);
void shell4_finite_scatter_force(int elem, const double* local_force, int& ierr);
void shell4_finite_record_stability(int elem, double drilling);

} // namespace kor

// The set-up of one evaluation: internal to this module, declared here for
// its tests only.
namespace kor::shell_finite_detail {

// The element arrays of one evaluation, column a = local node a.
struct shell4_element_arrays {
  shell4_nodal ref_xyz;
  shell4_nodal cur_xyz;
  shell4_nodal ref_dir;
  shell4_nodal cur_dir;
};

// Validation, reference directors, coordinates (coord0, plus u on numbered
// translations, both less coord0 of the first node) and current directors.
void shell4_finite_prepare(int elem, shell4_element_arrays& g, int& ierr);

// Unit reference normal of any shell element from its first four nodes:
// (x2 - x1) x (x3 - x1), plus (x3 - x1) x (x4 - x1) beyond three nodes.
void shell_element_reference_normal(int elem, double* normal, int& ierr);

// Corner angle (radians) of any shell element at a global node, between its
// cyclic connectivity neighbours; 1.0 when it fails.
void shell_element_node_angle(int elem, int node, double& angle, int& ierr);

} // namespace kor::shell_finite_detail
