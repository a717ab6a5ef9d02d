// kor_restart: the restart file, the solution state of a model as text.
//
// The file carries state only, never the model: it is read back into a model
// built from the same deck, whose node, element, DOF and integration-point
// counts it must match. Version 5 is written; versions 1 to 5 are read.
// Sections, in order (tags upper case, each first on its line):
//
//   KORVANE_RESTART    5                      magic and version (A,1X,I4)
//   COUNTS nnode nelem ndof ngauss_total      (A,4(1X,I12))
//   TIME current_step current_time            (A,1X,I12,1X,ES24.16)
//   DOF_STATE, then per equation i, u v a vhalf         rows of 112 characters
//   ELEMENT_STATUS, then per element its id and status  rows of 21
//   GAUSS_STATE, then per point p, stress strain statev rows of 1112
//   SHELL_ROTATION nnode, then n, w x y z (version 3 on; kor_shell_rotation)
//   CONTACT_HISTORY count, then its slots               rows of 215
//   CONTACT_MULTIPLIER count, then its slots            rows of 140
//   CONTACT_PAIR_DIAGNOSTICS npair and the contact totals (200), pair rows (378)
//   LIFECYCLE_DIAGNOSTICS position, arc state and audit counters (227)
//   END
//
// Reals are ES24.16 through kor_format (a three-digit exponent keeps its
// letter); everything is read in free form through kor_listread, so both
// exponent forms, commas and rows continued on the next line are accepted.
// After the shell rotations (the "tail") a file of an older version may lack
// any of the four later sections, in the order above; a version-5 file has
// them all. "END" is required and only blank lines may follow it.
//
// Reading checks the whole file before it changes anything: a failed read
// leaves the model, the rotations, the contact stores, totals and pair
// values, the lifecycle record, the step and the time as they were, and the
// integration-point state is created only for a complete file. Counts in the
// file never size an allocation on their own. Writing refuses a state that is
// not finite, and writes a temporary file beside the target that replaces it
// only once "END" is written: a failed write leaves an earlier file whole. A
// name that holds no regular file (a FIFO, a device, a socket) is refused
// before anything is written, without waiting on it; a link there is
// replaced, its target never written. Lines are read up to 64 MiB: a longer
// one (an endless stream or a device named as the file) is refused with its
// line number and the section it stands in.
//
// Every failure carries code 6000, except refused storage and memory that
// runs out while the file is read (9000) and those of
// the stores it calls (element state and shell rotations: 9000, 2000), which
// keep their own. The one store that can refuse storage after the file was
// found good is the multiplier store: it is then left empty, nothing else
// changed.
#pragma once

#include <string_view>

namespace kor {

inline constexpr int restart_version_written = 5;

// Writes the restart file named filename (trailing blanks ignored). 6000
// "restart filename is empty", "restart write requires allocated vectors",
// "restart write requires a finite state"; "failed to open restart output"
// and "failed to write restart output" followed by the path and the system's
// reason ("not a regular file" for a FIFO, a device or a socket).
void restart_write(std::string_view filename, int& ierr);

// Reads a restart file into the current model: the DOF vectors, element
// statuses, integration-point values, shell rotations, contact stores and
// diagnostics, the lifecycle record, current_step and current_time; then
// recomputes coord. 6000 with the message of the first fault found.
void restart_read(std::string_view filename, int& ierr);

// coord = coord0 plus the translational displacements u of each node (a
// component without an equation adds nothing). Nothing without coord.
void update_current_coordinates();

} // namespace kor
