// kor_element_state: the integration-point state of the model and its trial
// transaction.
//
// Creates and fills, inside the model database, the point map (elem_gp_start,
// elem_ngp, ngauss_total), the per-point arrays stress, strain (6 each, xx yy
// zz xy xz yz, engineering shear), statev (32 slots) and shell_resultant
// (N 3, M 3, Q 2), and the through-thickness layer points of shells
// (shell_layer_*: material, z from the mid-surface, weight, stress, strain,
// statev). The points of element e are the columns elem_gp_start(e) ..
// elem_gp_start(e) + elem_ngp(e) - 1 in the order of its quadrature rule; the
// layer points of point g run layer by layer from the bottom layer up, two
// Gauss points per layer, lower one first. The state is built once per model on
// first use, with every value 0; the database frees it with the model.
//
// Layer points exist only at the points of shells with a "SHELL_COMPOSITE"
// section (two per layer) or a single-material section whose plastic model is
// "J2" or "J2_JC" (two over the whole thickness).
//
// The trial transaction snapshots the point and layer values, elem_status,
// (through kor_shell_rotation) the nodal shell rotations and (through
// kor_contact_history) the friction history with the pairs' slip and friction
// work run totals, so that friction advances only on a converged increment:
// begin (audit 10),
// restore (no audit), commit (audit 50), abort (audits 20, then 30 when the
// weighted checksum is back to its begin value, else 40). Trials do not nest:
// begin on an open trial commits it first. One trial exists for the whole model.
//
// Every operation that can fail ends with ierr, set by error_set.
#pragma once

#include <cstdint>

namespace kor {

// Two Gauss points per shell layer.
inline constexpr int shell_tp_per_layer = 2;

// Builds the state of the current model when it does not exist; on a built
// state only checks it (9000 "element state map exists but arrays are
// incomplete"). Ends with shell_rotation_ensure.
void element_state_ensure(int& ierr);

// Whether the point map and every array the current counts call for exist.
bool element_state_is_available();

// Through-thickness layer points the state has, or would have once built;
// -1 when they cannot be counted (the build would fail and say why).
std::int64_t element_state_layer_point_count();

// Every point and layer value to 0, every nodal rotation to the identity. The
// point and layer maps and a trial snapshot stay as they are.
void element_state_reset_values(int& ierr);

// Commits an open trial, ensures the state and opens a new trial.
void element_state_begin_trial(int& ierr);
// Copies the snapshot of the open trial back; the trial stays open.
void element_state_restore_trial(int& ierr);
// The same for the element state alone (point and layer values, status,
// shell rotations): the contact history keeps what the trial stored in it,
// for an evaluation of the internal force off the trial's iterate.
void element_state_restore_trial_points(int& ierr);
// Keeps the current values, frees the snapshot and closes the trial.
void element_state_commit_trial(int& ierr);
// Restores the snapshot, compares the checksum with that of the begin and
// closes the trial. A checksum mismatch is reported by audit 40 only.
void element_state_abort_trial(int& ierr);

// S = 1 sum|stress| + 2 sum|strain| + 3 sum|statev| + 4 sum|shell_resultant|
//   + 5 sum|shell_layer_stress| + 6 sum|shell_layer_strain|
//   + 7 sum|shell_layer_statev| + 8 sum|elem_status|, each sum in storage order,
// an absent array left out.
double element_state_checksum();

// Whether a trial is open.
bool element_state_trial_is_open();

// The stress of point column q as the open trial began (the stress every
// residual of the increment starts from), or nullptr without an open trial
// or outside the snapshot.
const double* element_state_trial_start_stress(long long q);

} // namespace kor
