// kor_output_csv: the CSV result tables and the directory of every result file.
//
// Owns the result directory (initially ".", kept for the life of the process
// and changed only by a successful output_csv_set_directory) and the two
// "header written" flags of the history and lifecycle tables, cleared by
// output_csv_reset (reading a deck) and by every directory change. The output
// interval itself is the run control control.output_interval; this module
// validates and stores it.
//
// At an output point output_csv_write writes, in this order: the continuation
// path table (continuation_path.csv, rewritten from the path store when it
// holds rows), the per-step tables nodes_S.csv, reactions_S.csv,
// elements_S.csv and, when the model has contact pairs or planes,
// contact_S.csv (output_csv_write_tables), then the rows that list the point:
// the history row (history.csv, appended) and the lifecycle row
// (nonlinear_lifecycle.csv, started anew at the first row of a run;
// output_csv_write_rows), so that a point is listed only once its tables are
// in place. It stops at the first failure (code 6000, the message followed by
// the file's name and the system's reason where the system refused); tables
// already written stay on disk. Every table is written to a temporary beside
// its name and renamed over it when whole: a run stopped part-way leaves the
// earlier file or none, never a part. A history file that does not start with
// the header or end with a whole row is kept as history.csv.bad (or, when
// that name is taken, the first free of history.csv.bad.1, .2, ...) at the
// first row of a run and a new one started, with a WARNING that names the
// file kept. A history that shares its file with another name (a snapshot of
// hard links) is given a copy of its own before a row is added, so that it
// keeps its header and rows and the other name its file. Every row is
// checked against its schema as it is made; the lifecycle
// file is read back whole only when it is no longer as its last row left it
// (another program changed it), so that a point costs the same late in a
// run as early. No table is written through a link at its name.
//
// Tables are plain comma-separated text without quoting, integers as I12 (the
// element status as I4), reals as ES24.16, names as bare text. Step numbers in
// file names have eight digits at least, zero-filled, and grow wider beyond
// 99999999. The model database and the run controls are only read.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kor {

inline constexpr int path_csv_column_count = 60;
inline constexpr int life_csv_column_count = 38;

// ---- directory, interval, file names --------------------------------------

// Validates, creates when missing and stores the result directory; clears both
// header flags. Blank path: 6000 "output directory path is empty". The path is
// stored left-adjusted, without trailing blanks and whole.
void output_csv_set_directory(std::string_view path, int& ierr);

// Makes sure a writable directory exists, creating missing parents. An empty
// path or "." succeeds at once; an existing entry is not created again. On
// Windows (the variable OS contains "Windows") a path with a double quote is
// refused; quotes are otherwise characters like any other; a failed creation
// gives 6000 "failed to create output directory PATH: REASON", an entry that
// is no directory or cannot be written into 6000 "output directory PATH is not
// writable: REASON" (REASON the system's words), so that a run learns it
// before its analysis. Success clears the error store.
void output_csv_ensure_directory(std::string_view path, int& ierr);

// Stores control.output_interval; a negative interval fails with 6000.
void output_csv_set_interval(int interval, int& ierr);

// Marks the history and lifecycle headers as not written.
void output_csv_reset();

// The stored directory, "." when none was set.
const std::string& output_csv_directory();

// name alone when the directory is ".", else directory + "/" + name.
std::string output_csv_build_path(std::string_view name);
std::string output_csv_filename();           // history.csv
std::string output_csv_path_filename();      // continuation_path.csv
std::string output_csv_lifecycle_filename(); // nonlinear_lifecycle.csv
// prefix + "_" + step (eight digits at least, zero-filled) + ".csv".
std::string output_csv_step_filename(std::string_view prefix, int step);
// The step as it appears in every per-step file name: at least eight digits,
// zero-filled, wider when needed, a minus sign before a negative step.
std::string output_step_digits(int step);

// The file in the output directory on which a run holds its lock.
inline constexpr const char* output_lock_name = ".korvane.lock";

// ---- output point and tables ----------------------------------------------

// Writes every CSV table of one output point (order above).
void output_csv_write(int step, double time, int& ierr);
// Its two halves: the tables of the step, then the rows that list it.
void output_csv_write_tables(int step, int& ierr);
void output_csv_write_rows(int step, double time, int& ierr);

// Total lumped mass (x-translation entry of every node), kinetic energy over
// all equations, and the largest translational magnitude of u, v and a over
// the nodes. A missing mass_diag gives 0 mass and energy.
void output_csv_collect_history(double& total_mass, double& kinetic_energy,
                                double& max_displacement, double& max_velocity,
                                double& max_acceleration);

void output_csv_write_nodes(int step, int& ierr);
void output_csv_write_reactions(int step, int& ierr);
void output_csv_write_elements(int step, int& ierr);
void output_csv_write_contact(int step, int& ierr);
void output_csv_write_path(int& ierr);
void output_csv_write_nl_lifecycle(int& ierr);

// Equal-weight mean over the integration points of element elem of stress,
// strain, plastic strain (statev 5..10; at a shell point, whose slots 10..12
// hold its curvatures, the thickness average of its layer points' slots
// 5..10, 0 without layer points), eqps (statev 1) and damage
// (statev 2); the optional outputs get the largest membrane strain magnitude
// (strain 1, 2, 4), curvature magnitude (statev 10..12) and transverse shear
// magnitude (strain 5, 6) over the points, and the mean curvatures
// (statev 10..12). Zeros when the state does not exist, the element is out of
// range or has no points. Never fails.
void output_csv_average_element(int elem, std::array<double, 6>& sig, std::array<double, 6>& eps,
                                std::array<double, 6>& peps, double& eqps, double& damage,
                                double* shell_mem_max = nullptr, double* shell_ben_max = nullptr,
                                double* shell_shr_max = nullptr,
                                std::array<double, 3>* shell_kappa = nullptr);

// ---- schemas and read-back checks -----------------------------------------

// 0 for a blank line, else 1 + the commas up to the last non-blank character.
int csv_field_count(std::string_view line);

const std::string& path_schema_header(); // 60 columns, 979 characters
const std::string& life_schema_header(); // 38 columns, 610 characters
bool path_schema_required_ok(std::string_view header);
bool life_schema_required_ok(std::string_view header);
// Whole-file checks: header equal to the schema, every row of its field
// count (the path table also of the store's row count).
void validate_path_csv(const std::string& filename, int& ierr);
void validate_life_csv(const std::string& filename, int& ierr);

} // namespace kor
