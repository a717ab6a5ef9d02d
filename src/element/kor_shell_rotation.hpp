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
// Every operation that can fail ends with ierr (code 9000), set by error_set.
#pragma once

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

// With an open trial and both arrays present: committed = trial. Frees the
// snapshot and the copies and closes the trial. Never fails.
void shell_rotation_commit_trial(int& ierr);

// Whether a rotation trial is open.
bool shell_rotation_trial_is_open();

} // namespace kor
