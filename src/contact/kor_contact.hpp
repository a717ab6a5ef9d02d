// kor_contact: the contact driver, the only way the analyses reach contact,
// with the rigid contact planes and the pairs whose master is an analytical
// rigid plane.
//
// A force assembly rebuilds fcontact from zero: planes, analytical pairs,
// facet pairs, then the pair status is finalised and the deepest pair
// penetration published to the convergence controls. A tangent assembly adds
// the matching stiffness (damping terms times velocity_scale, 0 in statics)
// on top of what the caller assembled and changes no contact state.
//
// Node targets read left-adjusted: blank, "ALL" or "all" is every node, an
// integer an external node id, anything else a node-set name (for an
// analytical pair, failing that, a node surface). A rigid plane N.x = D acts
// as n = N/|N|, d = D/|N|; a node's gap is (coord0 + u).n - d, the force
// acts along +n on nodes with a negative gap.
//
// Facet pairs between element surfaces are kor_contact_force's (forces) and
// kor_contact_tangent's (stiffness), after the planes and analytical pairs.
#pragma once

#include <string_view>
#include <vector>

#include "base/kor_array.hpp"

namespace kor {

struct csr_matrix;

// Failures: 9000 "contact force vector is not allocated" (nothing touched);
// any stage's failure passed up unchanged, fcontact keeping what was added,
// the status not finalised, the time still recorded.
void contact_apply_plane_forces(int& ierr);
// The round-off floor of the last force assembly's fcontact, equation by
// equation (ndof entries, empty before the first): the penalty pressure of
// a facet pair is formed from positions, so its nodal forces keep the
// round-off of a gap, penalty x closed area x 2.2e-16 x the facets' size,
// however small the pressure; a model unloaded to nothing keeps it.
const array1<double>& contact_force_floor();
void contact_apply_plane_tangent(csr_matrix& kmat, double velocity_scale, int& ierr);
// Gap norm = the largest pair gap residual that is a number (0 without
// pairs or without one); combined norm = max(relative residual, correction,
// gap). Also the convergence record's own update after every residual.
void contact_update_convergence_gap();

// One rigid contact plane record (1..ncontact_plane).
void apply_contact_plane(int plane, int& ierr);
void apply_contact_plane_tangent(int plane, csr_matrix& kmat, double velocity_scale, int& ierr);
void apply_contact_plane_node(int plane, int node, int& ierr);
void apply_contact_node_tangent(int plane, int node, csr_matrix& kmat, double velocity_scale,
                                int& ierr);

// Every pair whose master surface is of type "ANALYTICAL".
void apply_analytic_pair_forces(int& ierr);
void apply_analytic_pair_tangents(csr_matrix& kmat, double velocity_scale, int& ierr);
bool pair_has_analytic_master(int pair);
// Failures: 1000 "analytical contact pair has unknown master", 1000
// "analytical contact normal must be non-zero".
void pair_analytic_plane(int pair, double normal[3], double& offset, int& ierr);
// One node against the pair's unit plane: force mode adds the penalty force
// (with the pair's multiplier and approach damping) and records it under the
// pair; tangent mode adds (penalty + damping x velocity_scale if approaching)
// n n^T to the node's block (kmat may be null: nothing added).
void apply_analytic_node(int pair, int node, const double normal[3], double offset,
                         bool tangent_mode, double velocity_scale, int& ierr,
                         csr_matrix* kmat = nullptr);

// k[node - 1] = the normal penalty stiffness contact can put on each node
// (internal index), for the explicit stable step: a rigid plane's or an
// analytical pair's penalty on each of its target nodes, and for a facet pair
// twice its penalty x facet area over the facet's nodes, on both sides.
// Where c is given, c[node - 1] is the approach damping shared alike (the
// pair's DAMPING in place of its penalty), the largest of the pairs' shares
// on the node (a master surface that several pairs share is closed by one
// slave at a spot). Failures: those of the targets
// and of the facet set; 9000 "failed to allocate contact stiffness
// workspace".
void contact_node_penalty_stiffness(std::vector<double>& k, int& ierr,
                                    std::vector<double>* c = nullptr);
// Forgets which analytical pairs already warned that their friction is
// ignored (a new run warns again), the kept sides of shell masters and the
// model's kept contact facets (their storage goes with the model).
void contact_driver_reset();

} // namespace kor
