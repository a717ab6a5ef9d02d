// kor_shell_rotation: the nodal rotation store of the shells.
//
// Owns the quaternion arrays shell_rotation_committed and shell_rotation_trial
// of the model database (4 reals per node, w x y z, scalar part first; the
// identity (1, 0, 0, 0) at creation and after a reset) and, in this module, the
// rotation trial: a snapshot of the committed rotations and two copies of the
// rotational displacements u(4..6) of every node (the values at the start of
// the trial and the values last synchronised into the trial rotations).
//
// The element state's trial transaction is the one caller of begin, restore
// and commit: the solvers never open a rotation trial themselves. The arrays
// are created here on first use and released with the model database.
//
// The committed rotations also travel through the restart file, in the
// section "SHELL_ROTATION" written and read here.
//
// Every operation that can fail ends with ierr, set by error_set: 9000 for the
// store itself, 1000 for a node number outside 1..nnode, 6000 for a bad
// restart section.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/kor_function_ref.hpp"

namespace kor {

// Creates both arrays at the identity for a model with nodes (dropping any
// rotation trial of an earlier model); when either
// exists only checks them. 9000 "negative node count in shell rotation state",
// "shell rotation state size mismatch", "failed to allocate shell rotation
// state". A model without nodes needs nothing.
void shell_rotation_ensure(int& ierr);

// Every existing quaternion to the identity; the snapshot and the displacement
// copies are freed and no rotation trial is open. Never fails.
void shell_rotation_reset_values(int& ierr);

// False for a negative node count, true without nodes, otherwise true exactly
// when both arrays have 4 rows and one column per node.
bool shell_rotation_is_available();

// Commits an open rotation trial, ensures the arrays, then snapshot = trial =
// committed and records u(4..6) of every node (0 without an equation) as the
// start and the synchronised values; opens the rotation trial. 9000 "failed to
// allocate shell rotation backup", "shell rotation DOF index is out of range".
void shell_rotation_begin_trial(int& ierr);

// With an open trial: committed = trial = snapshot and the synchronised values
// = the start values; the trial stays open, and the next sync applies the
// whole change since the begin at once. 9000 "shell rotation backup is
// missing", "shell rotation backup size mismatch".
void shell_rotation_restore_trial(int& ierr);

// With an open trial: applies to each node's trial rotation the change of its
// u(4..6) since the last synchronisation, as the rotation-vector increment
// multiplied on the left (about the global axes, after the stored rotation),
// and records the synchronised values. Without an open trial nothing happens.
// 9000 "shell rotation DOF start is missing", "shell rotation synced DOF state
// is missing", "shell rotation DOF start size mismatch", "shell rotation
// synced DOF size mismatch", "shell rotation sync requires DOF vectors",
// "shell rotation DOF index is out of range".
void shell_rotation_sync_trial(int& ierr);

// The same for the listed nodes only, in their order (a node listed twice
// gets a zero increment the second time): what one element needs before it
// turns its directors, at a cost independent of the model's size. A node
// outside 1..nnode fails with 1000 "shell rotation node index is invalid"
// (the nodes before it are synchronised).
void shell_rotation_sync_trial_nodes(std::span<const int> nodes, int& ierr);

// With an open trial and both arrays present: committed = trial. Frees the
// snapshot and the copies and closes the trial. Never fails.
void shell_rotation_commit_trial(int& ierr);

// Restore, then (when that succeeded) commit: the rotations return to where
// the trial began and the trial closes.
void shell_rotation_abort_trial(int& ierr);

// Whether a rotation trial is open.
bool shell_rotation_trial_is_open();

// The rotation vector the open trial has applied to node since it began (or
// since the last restore), as last synchronised: its u(4..6) then less those
// at the begin. After a restore and one sync the trial rotation is exactly
// q(theta) (x) the rotation the trial began from, so a Newton step on u moves
// it along theta, not by a spin on top of it. Zero without an open trial or
// for a node outside 1..nnode. Never fails.
void shell_rotation_trial_vector(int node, double* theta);

// t (3 x 3, column-major) maps a change dtheta of the rotation vector theta to
// the spin about the global axes it causes, q(theta + dtheta) = q(t dtheta)
// (x) q(theta) to first order: t = I + (1 - cos a) / a^2 [theta]x
// + (a - sin a) / a^3 [theta]x^2, a = |theta| (series for small a). Singular
// only at a = 2 pi k, k >= 1.
void shell_rotation_vector_tangent(const double* theta, double* t);

// ---- One node ------------------------------------------------------------
// Each ensures the arrays first; a node outside 1..nnode fails with 1000
// "shell rotation node index is invalid". A failure changes nothing.

// The trial / committed quaternion of node (4 reals, w x y z).
void shell_rotation_get_trial(int node, double* quat, int& ierr);
void shell_rotation_get_committed(int node, double* quat, int& ierr);

// quat normalised (a norm at or below the smallest normal double gives the
// identity, w made non-negative) as both the committed and the trial rotation
// of node, whether or not a trial is open.
void shell_rotation_set_committed(int node, const double* quat, int& ierr);

// Trial rotation of node = the rotation vector dtheta (3 reals, about the
// global axes) applied after its committed rotation; committed unchanged.
// Outside a trial the value lasts until the next begin, which starts from the
// committed rotations.
void shell_rotation_update_trial(int node, const double* dtheta, int& ierr);

// rotated (3) = vec (3) turned by the node's trial rotation, or by its
// committed one when use_trial is false.
void shell_rotation_rotate_vector(int node, const double* vec, double* rotated, int& ierr,
                                  bool use_trial = true);

// ---- Restart section "SHELL_ROTATION" --------------------------------------
// A header line "SHELL_ROTATION" and nnode (A,1X,I12), then one line per node
// i = 1..nnode: i and the committed w, x, y, z (I12,4(1X,ES24.16)). Only the
// committed rotations are kept; the trial copy, the trial flag and its backups
// are not.

// Writes the section through put_line (false: the line could not be written).
// ios 0, or non-zero at the first failed write (the lines before it stay
// written) and when the store cannot be ensured (nothing written). ios is an
// I/O status: no error message is set.
void shell_rotation_write_restart(function_ref<bool(std::string_view)> put_line, int& ios);

// Reads the section from get_line (false: no further line) in free format
// and stages the rotations, normalised, without storing any: a failure leaves
// every rotation as it was and nothing staged. 6000 "restart missing shell
// rotation state" (header unreadable, or its first word not exactly
// "SHELL_ROTATION"), 6000 "restart shell rotation count does not match"
// (count not nnode), 6000 "invalid restart shell rotation state" (a node line
// unreadable or not numbered next in sequence); the errors of ensure; 9000
// "failed to allocate shell rotation restart buffer". A new read replaces
// what an earlier one staged.
void shell_rotation_read_restart(function_ref<bool(std::string&)> get_line, int& ierr);

// Stores the staged rotations in both copies, once the restart reader has
// found its whole file good, and drops them; the trial flag and backups stay
// as they are. Nothing staged: nothing happens. Staged for another node count
// than the current model: 6000 "restart shell rotation count does not match",
// nothing stored.
void shell_rotation_commit_restart(int& ierr);

// Drops staged rotations (a restart read that failed after this section).
void shell_rotation_discard_restart();

// Whether a read has staged rotations that are not yet stored.
bool shell_rotation_restart_pending();

} // namespace kor
