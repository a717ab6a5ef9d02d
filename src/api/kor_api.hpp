// kor_api: the facade lifecycle. Owns the one flag api_initialized, set by a
// successful kor_initialize and cleared by a successful kor_finalize; every
// facade operation other than the lifecycle, the version and the count, size
// and time queries refuses to run while it is clear.
#pragma once

#include <string_view>

namespace kor {

// Clears the error store, sets every run control to its default, resets the
// contact statistics, the VTU series and the lifecycle record, and opens the
// log file "korvane.log" in the current directory (replacing it; a link there
// is replaced, a FIFO or a device refused without waiting on it). Failure to
// open: 6000 "failed to open korvane.log in DIR: REASON" (DIR the current
// directory, REASON the system's words), and the facade stays not
// initialised. The log stays locked while it is open: a log another
// process holds is left whole and refused with 6000 "korvane.log in DIR is
// in use by another run (process PID)".
void kor_initialize(int& ierr);

// Releases the facets, the statistics, the lifecycle record and the model
// database, logs "Korvane finalized" and closes the log. Also valid when the
// facade is not initialised. A failing database release leaves the log open
// and the facade initialised.
void kor_finalize(int& ierr);

// Version 0.6.4; works in every state.
void kor_get_version(int& major, int& minor, int& patch, int& ierr);

// Reads a deck into the model database. A missing file: 1000 "input file does
// not exist: <name>", nothing changed. Otherwise the facets are dropped, the
// CSV headers and the VTU series restart, the five time controls return to 0
// and the reader runs; after a good read time and step are 0.
void kor_read_inp(std::string_view filename, int& ierr);

// Validates the model, then builds the boundary facets.
void kor_build_model(int& ierr);

// Queries that answer in every state (0 before a deck), status 0.
void kor_get_model_size(int& num_nodes, int& num_elems, int& num_dof, int& ierr);
void kor_get_model_counts(int& num_nodes, int& num_elems, int& num_dof, int& num_nsets,
                          int& num_elsets, int& num_materials, int& num_sections,
                          int& num_nset_items, int& num_elset_items, int& ierr);
void kor_get_load_counts(int& num_bc, int& num_cload, int& num_dload, int& ierr);
void kor_get_time_control(double& dt, double& end_time, int& max_steps, bool& user_dt, int& ierr);
void kor_get_current_time(double& time, int& step, int& ierr);

// The CSV tables of this output point, then (only if they succeeded) the VTU
// step file and the series index.
void kor_write_output(int step, double time, int& ierr);

// Restart file of the solution state (kor_restart): written from, and read
// into, a model built from the same deck.
void kor_write_restart(std::string_view filename, int& ierr);
void kor_read_restart(std::string_view filename, int& ierr);

// Both factors non-negative, else 1000 and neither stored.
void kor_set_rayleigh_damping(double alpha_mass, double beta_stiffness, int& ierr);

// Sum of the lumped mass over the x-translation equations (each node once)
// and over the rotational equations. 9000 "mass vector is not allocated".
void kor_get_mass_summary(double& total_mass, double& rotational_inertia, int& ierr);

// fint for the current displacements; logs "internal force computed".
void kor_compute_internal_force(int& ierr);

// mass_diag from the active elements; logs "lumped mass computed".
void kor_compute_lumped_mass(int& ierr);

// Output interval of the runs (0 switches result output off); a negative
// interval fails with 6000.
void kor_set_output_interval(int interval, int& ierr);

// Directory of the result files, created when missing.
void kor_set_output_directory(std::string_view path, int& ierr);

bool api_is_initialized();

// The precondition of the checked facade operations: true when initialised;
// otherwise sets 9000 "<operation> called before kor_initialize" and returns false.
bool api_require_initialized(std::string_view operation, int& ierr);

} // namespace kor
