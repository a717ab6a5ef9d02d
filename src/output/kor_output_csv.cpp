/*
 * Writes the results of a finite element run as CSV text: one table per step for nodes, reactions,
 * elements and contact, a continuation path table rewritten whole at every call that has path
 * rows, and two files that gain a row per call, the history and the nonlinear lifecycle. The
 * writers read the global db and control objects, build a row in a string and hand it to a file
 * helper; errors come back through ierr, and the chain stops at the first one. The output
 * directory, the flags that say a growing file has been started and the lifecycle file's mark sit
 * in one shared state object. Set the directory before the first row, because changing it makes
 * both growing files start over their checks. A full output point writes the tables first and the
 * two growing rows last.
 */
#include "output/kor_output_csv.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_log.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "base/kor_system.hpp"
#include "base/kor_text.hpp"
#include "contact/kor_contact_output.hpp"
#include "contact/kor_contact_state.hpp"
#include "linalg/kor_linear_solver_dispatch.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"
#include "output/kor_output_file.hpp"
#include "output/kor_output_values.hpp"

namespace kor {

namespace {

// Process-wide state of the writers. The flags and the mark describe files in the current
// directory, so whatever changes the directory must clear them too, as output_csv_set_directory
// does.
struct output_csv_state {
  std::string csv_output_directory = ".";
  // Set once a history row has been written and closed. While false, write_history_row inspects
  // whatever file already bears the name before it appends.
  bool history_header_written = false;
  // Selects the open mode of the lifecycle file: false truncates it and writes a header, true
  // appends. It turns true after the first row has been closed without error.
  bool lifecycle_header_written = false;
  // The lifecycle file as the last row left it: a file found otherwise at the
  // next row was changed by someone else and is checked whole.
  file_mark lifecycle_mark;
  // False means lifecycle_mark must not be compared, and the next appended row is followed by a
  // check of the whole file.
  bool lifecycle_mark_valid = false;
};

// A function-local static is built at first use, so the state is ready even when called during
// another object's static initialisation. Nothing here locks the members; callers writing from
// several threads must serialise themselves.
output_csv_state& output_csv_store() {
  static output_csv_state state;
  return state;
}

// Here x,y,z are the deformed coordinates, not the reference ones: output_csv_write_nodes adds the
// displacement before it puts them.
const char* const node_header = "node_id,x,y,z,ux,uy,uz,vx,vy,vz,ax,ay,az";
// Six reaction columns after the id. The row loop runs to dofs_per_node, so header and rows agree
// as long as that constant is 6.
const char* const reaction_header =
    "node_id,reaction_ux,reaction_uy,reaction_uz,reaction_rx,reaction_ry,reaction_rz";
// Besides heading new files, this text is what history_file_whole compares an existing file with.
// After a change to it, a history left by an earlier run no longer matches and is set aside
// instead of continued.
const char* const history_header =
    "step,time,total_mass,kinetic_energy,max_displacement,max_velocity,max_acceleration,"
    "contact_active_count,contact_work_step,contact_work_total,contact_friction_work_step,"
    "contact_friction_work_total,contact_max_penetration,contact_force_norm";
// 28 columns: id and status, three groups of six tensor components, then eight scalars. The
// component order 11, 22, 33, 12, 13, 23 is also the index order 0 to 5 of the arrays in
// output_csv_average_element.
const char* const element_header =
    "elem_id,status,s11,s22,s33,s12,s13,s23,e11,e22,e33,e12,e13,e23,pe11,pe22,pe33,pe12,pe13,"
    "pe23,eqps,damage,shell_mem_max,shell_ben_max,shell_shr_max,shell_k11,shell_k22,shell_k12";
// 45 columns shared by two kinds of row, told apart by the first field. build_contact_summary and
// build_contact_pair each put 45 fields in this order, with zeros where a column does not apply,
// so a new column has to go into the header and both builders at the same place.
const char* const contact_header =
    "kind,pair_id,active_count,max_penetration,force_norm,work_estimate,cumulative_work,"
    "stick_count,slip_count,accumulated_slip,slip_increment_norm,slip_residual,"
    "friction_residual,friction_work,friction_work_total,friction_regularization,ftx,fty,ftz,"
    "status,activation_count,release_count,gap_residual,gap_mean,gap_l2,"
    "failed_projection_count,active_set_flip_count,open_count,closed_stick_count,"
    "closed_slip_count,closed_restick_count,separating_count,state_failed_projection_count,"
    "aug_factor,aug_lambda,search_facets,search_masters,search_candidates,search_active,"
    "search_bvh_nodes,search_cache_used,search_cache_overflow,search_cpu_time,"
    "contact_force_cpu_time,contact_tangent_cpu_time";

// Names that path_schema_required_ok looks for by substring search, so their order here is free.
// Renaming a header column listed here makes that check fail until the list follows.
const char* const path_required[] = {"linear_method",
                                     "linear_precond",
                                     "linear_iterations",
                                     "linear_status",
                                     "linear_initial_residual",
                                     "linear_final_residual",
                                     "linear_relative_residual",
                                     "lifecycle_event_id",
                                     "lifecycle_event_name",
                                     "lifecycle_audit_status",
                                     "lifecycle_audit_name",
                                     "lifecycle_increment",
                                     "lifecycle_iteration",
                                     "lifecycle_accept_count",
                                     "lifecycle_reject_count",
                                     "residual_arc",
                                     "arc_mode",
                                     "arc_predictor_consistent",
                                     "arc_load_reversal",
                                     "arc_turning_point",
                                     "arc_length",
                                     "arc_load_delta",
                                     "arc_predictor_dot"};

// The same kind of list for the lifecycle header, searched by life_schema_required_ok.
const char* const life_required[] = {"event_id",
                                     "event_name",
                                     "reason_id",
                                     "reason_name",
                                     "convergence_status",
                                     "failure_code",
                                     "failure_reason_id",
                                     "cutback_reason_id",
                                     "residual_total",
                                     "residual_force",
                                     "residual_contact",
                                     "residual_constraint",
                                     "residual_arc",
                                     "linear_matrix_class",
                                     "linear_status",
                                     "linear_method",
                                     "linear_precond",
                                     "linear_iterations",
                                     "linear_initial_residual",
                                     "linear_final_residual",
                                     "linear_relative_residual",
                                     "linear_fail_class",
                                     "audit_status",
                                     "audit_name",
                                     "audit_begin_trial",
                                     "audit_rollback_requested",
                                     "audit_rollback_ok",
                                     "audit_rollback_failed",
                                     "audit_commit_ok",
                                     "accept_count",
                                     "reject_count",
                                     "cutback_count"};


// Nodes and elements that the tables of the database actually hold.
int node_rows() {
  // The row count is the smallest of the declared count and the two array extents, so that
  // indexing ids and coordinates from 1 to the result stays in range. With nnode 10, 8 ids and 9
  // coordinate columns it gives 8; a missing array gives 0.
  const auto& nt = db.node_table;
  if (db.nnode < 1 || !nt.node_id_ext.has_storage() || !nt.coord0.has_storage()) return 0;
  std::size_t n = static_cast<std::size_t>(db.nnode);
  if (nt.node_id_ext.size() < n) n = nt.node_id_ext.size();
  if (nt.coord0.ncol() < n) n = nt.coord0.ncol();
  return static_cast<int>(n);
}

// Same rule as node_rows, with the id and status arrays as the limits, because
// output_csv_write_elements reads both directly by element number.
int element_rows() {
  const auto& et = db.element_table;
  if (db.nelem < 1 || !et.elem_id_ext.has_storage() || !et.elem_status.has_storage()) return 0;
  std::size_t n = static_cast<std::size_t>(db.nelem);
  if (et.elem_id_ext.size() < n) n = et.elem_id_ext.size();
  if (et.elem_status.size() < n) n = et.elem_status.size();
  return static_cast<int>(n);
}

// The put_sep helpers put the comma in front of the value. The first field of a row must therefore
// be put without them, and no row ends in a stray comma.
void put_sep_es(std::string& line, double x) {
  line.push_back(',');
  put_es(line, x, 24, 16);
}

void put_sep_i(std::string& line, long long v) {
  line.push_back(',');
  put_i(line, v, 12);
}

// The text goes in unquoted. A comma inside it would add a field, which the count check on path
// and lifecycle rows then turns into an error.
void put_sep_text(std::string& line, std::string_view text) {
  line.push_back(',');
  line.append(text_trim_right(text));
}

// Takes the raw result of getenv, which is null for an unset variable; that reads as false. The
// search covers the first 128 characters.
bool contains_windows(const char* value) {
  if (value == nullptr) return false;
  std::string head(value);
  if (head.size() > 128) head.resize(128);
  return head.find("Windows") != std::string::npos;
}

// ---- continuation path rows ------------------------------------------------

void path_life_counts(int& accept_count, int& reject_count) {
  // Counts over the whole event log, not per path row. output_csv_write_path calls this once
  // before its loop, so the rows of one file carry the same two totals.
  accept_count = 0;
  reject_count = 0;
  const int n = nl_lifecycle_get_event_count();
  // Events are numbered from 1 to the count, inclusive.
  for (int k = 1; k <= n; ++k) {
    int step, increment, iteration, event_id, reason_id;
    std::string event_name, reason_name;
    nl_lifecycle_get_event(k, step, increment, iteration, event_id, event_name, reason_id,
                           reason_name);
    if (event_id == nlc_event_accept) ++accept_count;
    if (event_id == nlc_event_reject) ++reject_count;
  }
}

// Builds the 60 fields in the order of path_schema_header. The caller checks the number of fields
// but not their order, so two swapped columns would go unnoticed there. Several loops run over a
// range of index constants: those constants must stay consecutive and in header order, and one
// inserted inside a range adds a column.
void build_path_row(std::string& line, int r, int accept_count, int reject_count) {
  const auto& pr = control.nlc_path_real;
  const auto& pi = control.nlc_path_int;
  // The field index comes first and the path row second, which is why output_csv_write_path takes
  // the number of stored rows from ncol().
  auto re = [&](int k) { return pr(k, r); };
  auto in = [&](int k) { return pi(k, r); };
  int audit_status, c1, c2, c3, c4, c5;
  std::string audit_name;
  // The audit is read as it stands at the time of writing, not as it was when row r was stored. Of
  // its results the status and name are used; the five counters only fill the argument list.
  nl_lifecycle_get_audit(audit_status, audit_name, c1, c2, c3, c4, c5);

  line.clear();
  put_i(line, in(nlc_path_i_step), 12);
  put_sep_es(line, re(nlc_path_r_time));
  put_sep_es(line, re(nlc_path_r_parameter));
  put_sep_i(line, in(nlc_path_i_control_dof_count));
  // Nine columns, prescribed_l2 to control_work.
  for (int k = nlc_path_r_prescribed_l2; k <= nlc_path_r_work; ++k)
    put_sep_es(line, re(k));
  put_sep_i(line, in(nlc_path_i_iteration));
  put_sep_es(line, re(nlc_path_r_residual_norm));
  put_sep_es(line, re(nlc_path_r_relative_residual));
  put_sep_es(line, re(nlc_path_r_correction_norm));
  // Seven columns, target_dt to trust_merit_ratio.
  for (int k = nlc_path_r_target_dt; k <= nlc_path_r_trust_merit_ratio; ++k)
    put_sep_es(line, re(k));
  // Four integer columns, adapt_adjust to trust_rejections.
  for (int k = nlc_path_i_adapt_adjust; k <= nlc_path_i_trust_rejections; ++k)
    put_sep_i(line, in(k));
  put_sep_i(line, in(nlc_path_i_status_code));
  put_sep_i(line, in(nlc_path_i_failure_code));
  // Four integer columns, linear_method to linear_status, followed by the three linear residuals
  // from the real array.
  for (int k = nlc_path_i_lin_method; k <= nlc_path_i_lin_status; ++k)
    put_sep_i(line, in(k));
  for (int k = nlc_path_r_lin_init_resid; k <= nlc_path_r_lin_rel_resid; ++k)
    put_sep_es(line, re(k));
  // Residual parts.
  for (int k = nlc_path_r_total_residual; k <= nlc_path_r_arc_residual; ++k)
    put_sep_es(line, re(k));
  put_sep_i(line, in(nlc_path_i_material_fail_count));
  // Reason, lifecycle and arc indicators.
  put_sep_i(line, in(nlc_path_i_reason_id));
  put_sep_text(line, convergence_failure_reason_name(in(nlc_path_i_reason_id)));
  // The event columns are constant: a stored path row is reported as an accepted step, whatever
  // event the lifecycle log recorded last.
  put_sep_i(line, nlc_event_accept);
  put_sep_text(line, nl_lifecycle_event_name(nlc_event_accept));
  put_sep_i(line, audit_status);
  put_sep_text(line, audit_name);
  // lifecycle_increment and lifecycle_iteration repeat the step and iteration of the path row;
  // they are not read from the lifecycle log.
  put_sep_i(line, in(nlc_path_i_step));
  put_sep_i(line, in(nlc_path_i_iteration));
  put_sep_i(line, accept_count);
  put_sep_i(line, reject_count);
  // The four arc indicators are integers and the three arc measures after them reals, so the two
  // loops read different arrays.
  for (int k = nlc_path_i_arc_mode; k <= nlc_path_i_arc_turning_point; ++k)
    put_sep_i(line, in(k));
  for (int k = nlc_path_r_arc_length; k <= nlc_path_r_arc_predictor_dot; ++k)
    put_sep_es(line, re(k));
}

// Reads a table back: header equal to the schema, carrying the required
// names and the column count, and every later line of the header's field count.
struct schema_check_messages {
  const char* reopen;
  const char* read_header;
  const char* header_mismatch;
  const char* missing_required;
  const char* column_count;
  const char* read_row;
  const char* row_mismatch;
  const char* row_count; // used when expected_rows is not below 0
};

// The checks run from the header down to the rows and stop at the first failure, whose message is
// the one reported. ierr becomes success only at the end. A negative expected_rows skips the final
// count, for files whose number of rows the caller does not know.
void validate_csv(const std::string& filename, const std::string& schema,
                  bool (*required_ok)(std::string_view), int column_count,
                  const schema_check_messages& msg, int expected_rows, int& ierr) {
  output_text_file file;
  if (!file.open(filename, "rb")) {
    error_set(kor_err_output, msg.reopen, ierr);
    return;
  }
  std::string line;
  if (!file.get_line(line)) {
    error_set(kor_err_output, msg.read_header, ierr);
    return;
  }
  const std::string header = text_trim_right(line);
  if (header != schema) {
    error_set(kor_err_output, msg.header_mismatch, ierr);
    return;
  }
  if (!required_ok(header)) {
    error_set(kor_err_output, msg.missing_required, ierr);
    return;
  }
  // The header already equals the schema here, so a difference means that the column count
  // constant and the schema text have drifted apart, not that the file is damaged.
  const int nfield = csv_field_count(header);
  if (nfield != column_count) {
    error_set(kor_err_output, msg.column_count, ierr);
    return;
  }
  int rows = 0;
  // The loop ends both at the end of the file and on a read error; the read_failed test after it
  // tells the two apart, so that a half-read file does not pass as a short one.
  while (file.get_line(line)) {
    if (csv_field_count(line) != nfield) {
      error_set(kor_err_output, msg.row_mismatch, ierr);
      return;
    }
    ++rows;
  }
  if (file.read_failed()) {
    error_set(kor_err_output, msg.read_row, ierr);
    return;
  }
  if (expected_rows >= 0 && rows != expected_rows) {
    error_set(kor_err_output, msg.row_count, ierr);
    return;
  }
  ierr = kor_success;
}

// ---- contact rows ----------------------------------------------------------

// Per-pair values kept in the database (active points, largest penetration,
// force norm, work of the latest assembly); an array that does not exist, or
// a pair beyond it, reads as 0.
void contact_pair_database_values(int pair, int& active, double& max_penetration,
                                  double& force_norm, double& work) {
  const contact_pair_state& ps = db.contact_pair_state;
  active = contact_pair_entry(ps.contact_pair_active, pair);
  max_penetration = contact_pair_entry(ps.contact_pair_max_penetration, pair);
  force_norm = contact_pair_entry(ps.contact_pair_force_norm, pair);
  work = contact_pair_entry(ps.contact_pair_work, pair);
}

// output_csv_contact_state_stats sets exactly one member to 1. Adding up one of these columns over
// the PAIR rows therefore gives the number of pairs in that state.
struct contact_state_flags {
  int open = 0, closed_stick = 0, closed_slip = 0, closed_restick = 0, separating = 0,
      failed_projection = 0;
};

contact_state_flags output_csv_contact_state_stats(int pair) {
  contact_state_flags f;
  switch (contact_derived_state(contact_pair_status_value(pair), contact_pair_stick_value(pair),
                                contact_pair_slip_value(pair))) {
  case contact_state_open: f.open = 1; break;
  case contact_state_closed_stick: f.closed_stick = 1; break;
  case contact_state_closed_slip: f.closed_slip = 1; break;
  case contact_state_closed_restick: f.closed_restick = 1; break;
  case contact_state_separating: f.separating = 1; break;
  // A derived state not listed above lands here too, which keeps the sum of the six flags at 1.
  default: f.failed_projection = 1; break;
  }
  return f;
}

// The row for the whole model, pair_id 0. Totals come from db.contact_totals, the rest from the
// contact module's summary, search, cache and timing queries.
void build_contact_summary(std::string& line) {
  const contact_totals& t = db.contact_totals;
  int open, stick, slip, restick, separating, failed, flips;
  double gap_max, gap_mean, gap_l2, slip_inc, slip_res, fric_res;
  contact_get_state_summary(open, stick, slip, restick, separating, failed, gap_max, gap_mean,
                            gap_l2, slip_inc, slip_res, fric_res, flips);
  int facets, masters, broad, active, bvh, used, overflow;
  double search_time, force_time, tangent_time;
  contact_get_search_stats(facets, masters, broad, active, bvh);
  contact_get_cache_stats(used, overflow);
  contact_get_perf_stats(search_time, force_time, tangent_time);

  line = "SUMMARY";
  put_sep_i(line, 0);
  put_sep_i(line, t.contact_active_count);
  put_sep_es(line, t.contact_max_penetration);
  put_sep_es(line, t.contact_force_norm);
  put_sep_es(line, t.contact_work_step);
  put_sep_es(line, t.contact_work_total);
  // stick_count, slip_count and accumulated_slip are zero placeholders in this row; the state
  // counts of the model follow further on, from open_count.
  put_sep_i(line, 0);
  put_sep_i(line, 0);
  put_sep_es(line, 0.0);
  put_sep_es(line, slip_inc);
  put_sep_es(line, slip_res);
  put_sep_es(line, fric_res);
  put_sep_es(line, t.contact_friction_work_step);
  put_sep_es(line, t.contact_friction_work_total);
  for (int k = 0; k < 4; ++k)
    put_sep_es(line, 0.0); // regularisation, ftx, fty, ftz
  for (int k = 0; k < 3; ++k)
    put_sep_i(line, 0); // status, activations, releases
  // The largest gap goes into the column named gap_residual.
  put_sep_es(line, gap_max);
  put_sep_es(line, gap_mean);
  put_sep_es(line, gap_l2);
  // The same count fills two columns: failed_projection_count here and
  // state_failed_projection_count after the other states.
  put_sep_i(line, failed);
  put_sep_i(line, flips);
  put_sep_i(line, open);
  put_sep_i(line, stick);
  put_sep_i(line, slip);
  put_sep_i(line, restick);
  put_sep_i(line, separating);
  put_sep_i(line, failed);
  // aug_factor and aug_lambda are kept per pair, so the summary holds their places with zeros.
  put_sep_es(line, 0.0);
  put_sep_es(line, 0.0);
  for (int v : {facets, masters, broad, active, bvh, used, overflow})
    put_sep_i(line, v);
  put_sep_es(line, search_time);
  put_sep_es(line, force_time);
  put_sep_es(line, tangent_time);
}

// The row of pair p, counted from 1. Where the summary carries a mean or a norm over many pairs,
// the pair's single value stands in those columns.
void build_contact_pair(std::string& line, int p) {
  int active;
  double max_pen, force_norm, work;
  contact_pair_database_values(p, active, max_pen, force_norm, work);
  int facets, masters, broad, sactive, bvh, used, overflow;
  double search_time, force_time, tangent_time;
  contact_get_pair_stats(p, facets, masters, broad, sactive, bvh, used, overflow, search_time,
                         force_time, tangent_time);
  // Gap, slip and state values of the pair.
  const double gap = contact_pair_gap_value(p);
  const int activations = contact_pair_activation_value(p);
  const int releases = contact_pair_release_value(p);
  const double acc_slip = contact_pair_accumulated_slip(p);
  const int slip_count = contact_pair_slip_value(p);
  // The slip residual is the accumulated slip while the pair has a positive slip count, otherwise
  // 0. A pair with accumulated slip 0.02 that now has slip count 0 thus shows 0.02 as
  // accumulated_slip and 0 as slip_residual.
  const double slip_res = slip_count > 0 ? acc_slip : 0.0;
  const double ft1 = contact_pair_tangent_component(p, 1);
  const double ft2 = contact_pair_tangent_component(p, 2);
  const double ft3 = contact_pair_tangent_component(p, 3);
  // Length of the tangential force vector; components 3, 4 and 0 give 5.
  const double fric_res = std::sqrt(ft1 * ft1 + ft2 * ft2 + ft3 * ft3);
  const contact_state_flags f = output_csv_contact_state_stats(p);

  line = "PAIR";
  put_sep_i(line, p);
  put_sep_i(line, active);
  put_sep_es(line, max_pen);
  put_sep_es(line, force_norm);
  put_sep_es(line, work);
  // cumulative_work is put as 0 for a pair; the running total appears in the SUMMARY row.
  put_sep_es(line, 0.0);
  put_sep_i(line, contact_pair_stick_value(p));
  put_sep_i(line, slip_count);
  put_sep_es(line, acc_slip);
  // The second copy is for slip_increment_norm, which carries the accumulated slip in a pair row.
  put_sep_es(line, acc_slip);
  put_sep_es(line, slip_res);
  put_sep_es(line, fric_res);
  put_sep_es(line, contact_pair_fric_work_value(p));
  put_sep_es(line, contact_pair_fric_total_value(p));
  put_sep_es(line, contact_pair_fric_reg_value(p));
  put_sep_es(line, ft1);
  put_sep_es(line, ft2);
  put_sep_es(line, ft3);
  put_sep_i(line, contact_pair_status_value(p));
  put_sep_i(line, activations);
  put_sep_i(line, releases);
  // One gap value fills gap_residual, gap_mean and gap_l2, with its sign kept in each.
  put_sep_es(line, gap);
  put_sep_es(line, gap);
  put_sep_es(line, gap);
  put_sep_i(line, 0);
  // active_set_flip_count is activations plus releases: 3 and 2 give 5. Widening one operand first
  // keeps the sum of two large ints from overflowing.
  put_sep_i(line, static_cast<long long>(activations) + releases);
  for (int v :
       {f.open, f.closed_stick, f.closed_slip, f.closed_restick, f.separating, f.failed_projection})
    put_sep_i(line, v);
  put_sep_es(line, contact_pair_aug_factor_value(p));
  put_sep_es(line, contact_pair_aug_lambda_value(p));
  for (int v : {facets, masters, broad, sactive, bvh, used, overflow})
    put_sep_i(line, v);
  put_sep_es(line, search_time);
  put_sep_es(line, force_time);
  put_sep_es(line, tangent_time);
}

} // namespace

// ---- directory, interval, file names ----------------------------------------

void output_csv_set_directory(std::string_view path, int& ierr) {
  // The new directory is checked, and created if need be, before the state changes. On failure the
  // old directory and its flags stay in force.
  std::string dir = text_trim_right(path);
  if (dir.empty()) {
    error_set(kor_err_output, "output directory path is empty", ierr);
    return;
  }
  dir.erase(0, dir.find_first_not_of(' '));
  output_csv_ensure_directory(dir, ierr);
  if (ierr != 0) return;
  output_csv_state& st = output_csv_store();
  st.csv_output_directory = dir;
  // The flags are cleared even when the same directory is set again. The next lifecycle row then
  // truncates its file, while the history file is inspected and, if whole, continued.
  st.history_header_written = false;
  st.lifecycle_header_written = false;
  st.lifecycle_mark_valid = false;
  ierr = kor_success;
}

// An empty path or "." needs no work and succeeds. Another path is created with its missing
// parents, then tested for writing whether it was there before or not.
void output_csv_ensure_directory(std::string_view path, int& ierr) {
  const std::string dir = text_trim_right(path);
  if (!dir.empty() && dir != ".") {
    std::error_code ec;
    // symlink_status does not follow a link, so a link with a missing target counts as existing:
    // nothing is created through it, and the writability test below decides.
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(dir, ec));
    if (!exists) {
      // No shell ever sees the path: a quote is only a character of it,
      // except where the platform's names cannot hold a double quote.
      if (contains_windows(std::getenv("OS")) && dir.find('"') != std::string::npos) {
        error_set(kor_err_output, "output directory path must not contain double quotes", ierr);
        return;
      }
      std::filesystem::create_directories(dir, ec);
      // create_directories reports through ec, and is_directory then uses the same ec. If it is
      // clear yet the path is no directory, there is no system message to show, so ENOTDIR
      // supplies the text.
      if (ec || !std::filesystem::is_directory(dir, ec)) {
        const std::string reason = ec ? ec.message() : std::strerror(ENOTDIR);
        error_set(kor_err_output, "failed to create output directory " + dir + ": " + reason, ierr);
        return;
      }
    }
    // Found now, before any analysis, instead of at the first table after it.
    std::string reason;
    if (!system_directory_writable(dir, reason)) {
      error_set(kor_err_output, "output directory " + dir + " is not writable: " + reason, ierr);
      return;
    }
  }
  error_clear(ierr);
}

// Zero is accepted. A negative value is refused and leaves the interval already in control as it
// was.
void output_csv_set_interval(int interval, int& ierr) {
  if (interval < 0) {
    error_set(kor_err_output, "output interval must be non-negative", ierr);
    return;
  }
  control.output_interval = interval;
  ierr = kor_success;
}

// Makes both growing files count as not yet started but keeps the directory, unlike
// output_csv_set_directory.
void output_csv_reset() {
  output_csv_state& st = output_csv_store();
  st.history_header_written = false;
  st.lifecycle_header_written = false;
  st.lifecycle_mark_valid = false;
}

// The reference points into the shared state, so its text changes with the next successful
// output_csv_set_directory. Copy it to keep the old value.
const std::string& output_csv_directory() {
  return output_csv_store().csv_output_directory;
}

// In the default directory the bare name is returned without "./" in front; with directory "out",
// "history.csv" becomes "out/history.csv".
std::string output_csv_build_path(std::string_view name) {
  const std::string& dir = output_csv_store().csv_output_directory;
  std::string bare = text_trim_right(name);
  if (dir == ".") return bare;
  std::string path;
  path.reserve(dir.size() + 1 + bare.size());
  path.append(dir).push_back('/');
  path.append(bare);
  return path;
}

std::string output_csv_filename() {
  return output_csv_build_path("history.csv");
}
std::string output_csv_path_filename() {
  return output_csv_build_path("continuation_path.csv");
}
std::string output_csv_lifecycle_filename() {
  return output_csv_build_path("nonlinear_lifecycle.csv");
}

std::string output_step_digits(int step) {
  std::string s;
  put_i(s, step, 0, 8);
  return s;
}

// The name depends on the prefix, the step and the current directory alone, so writing the same
// step twice goes to the same file.
std::string output_csv_step_filename(std::string_view prefix, int step) {
  std::string bare = text_trim_right(prefix);
  bare.push_back('_');
  bare.append(output_step_digits(step));
  bare.append(".csv");
  return output_csv_build_path(bare);
}

// ---- history -----------------------------------------------------------------

void output_csv_collect_history(double& total_mass, double& kinetic_energy,
                                double& max_displacement, double& max_velocity,
                                double& max_acceleration) {
  // Cleared first so that the results are defined when the model has no nodes or no mass vector;
  // without a mass vector, mass and kinetic energy stay 0.
  total_mass = 0.0;
  kinetic_energy = 0.0;
  max_displacement = 0.0;
  max_velocity = 0.0;
  max_acceleration = 0.0;
  const global_vectors& gv = db.global_vectors;
  const int nnode = node_rows();
  if (gv.mass_diag.has_storage()) {
    // The x-translation entry counts a lumped nodal mass once per node.
    for (int i = 1; i <= nnode; ++i)
      total_mass += vec_at(gv.mass_diag, dof_of(1, i));
    // The energy sum is bounded by the shorter of the dof count and the mass vector, since
    // mass_diag is indexed directly.
    const int n = db.ndof < static_cast<int>(gv.mass_diag.size())
                      ? db.ndof
                      : static_cast<int>(gv.mass_diag.size());
    // This loop runs over degrees of freedom, not nodes, so rotational entries count in the energy
    // though they are left out of the total mass. An entry with mass 2 and velocity 3 adds 0.5 * 2
    // * 9 = 9.
    for (int k = 1; k <= n; ++k) {
      const double vk = vec_at(gv.v, k);
      kinetic_energy += 0.5 * gv.mass_diag(k) * vk * vk;
    }
  }
  // The maxima are of vector lengths per node, over the three translations, not of single
  // components: displacements 3, 4 and 0 count as 5.
  for (int i = 1; i <= nnode; ++i) {
    double su = 0.0, sv = 0.0, sa = 0.0;
    for (int c = 1; c <= 3; ++c) {
      const int d = dof_of(c, i);
      // A number of 0 or below marks a component without an entry in the vectors; it adds nothing
      // to the node's length.
      if (d <= 0) continue;
      const double uc = vec_at(gv.u, d), vc = vec_at(gv.v, d), ac = vec_at(gv.a, d);
      su += uc * uc;
      sv += vc * vc;
      sa += ac * ac;
    }
    const double mu = std::sqrt(su), mv = std::sqrt(sv), ma = std::sqrt(sa);
    if (mu > max_displacement) max_displacement = mu;
    if (mv > max_velocity) max_velocity = mv;
    if (ma > max_acceleration) max_acceleration = ma;
  }
}

namespace {

// Whether a history file left by an earlier run can take more rows: it
// starts with the header and ends with a whole row (a run stopped by a full
// disk or a kill may have left half of one).
bool history_file_whole(const std::string& filename) {
  // Looks at the start and the last byte only, so the cost does not grow with the length of the
  // history. Rows in between are not examined.
  std::FILE* file = std::fopen(filename.c_str(), "rb");
  if (file == nullptr) return true; // the open for appending says why
  // The newline is part of the comparison, so a header cut off just before it, or followed by
  // further columns, does not match.
  const std::string expected = std::string(history_header) + '\n';
  std::string head(expected.size(), '\0');
  bool whole = std::fread(head.data(), 1, head.size(), file) == head.size() && head == expected;
  char last = 0;
  // Each test runs only if the ones before it held. A file with just the header passes, because
  // its last byte is the header's own newline.
  whole = whole && fseeko(file, -1, SEEK_END) == 0 && std::fread(&last, 1, 1, file) == 1 &&
          last == '\n';
  std::fclose(file);
  return whole;
}

// Appends one row, starting the file if needed. The order matters: the existing file is judged
// before the open, since opening for append may create it and would hide whether a header is due.
void write_history_row(int step, double time, int& ierr) {
  output_csv_state& st = output_csv_store();
  const std::string filename = output_csv_filename();
  // Only the first row of a run looks at what it appends to: later rows
  // follow the run's own.
  bool existed = false;
  if (!st.history_header_written) {
    std::error_code ec;
    // A symbolic link under the name is replaced by a fresh file, which gets
    // a header.
    const std::filesystem::file_status found = std::filesystem::symlink_status(filename, ec);
    // existed decides whether a header is put. It stays true for a file that can be continued and
    // is false for a missing name or a link.
    existed = std::filesystem::exists(found) && !std::filesystem::is_symlink(found);
    // A file the run cannot follow starts a new one; the old one is kept
    // beside it, under a name no earlier kept file has.
    if (existed && std::filesystem::is_regular_file(found) && !history_file_whole(filename)) {
      std::string kept;
      int error = 0;
      // If the old file cannot be moved aside, nothing is written: appending to it would mix rows
      // with a broken or foreign table.
      if (!file_keep_aside(filename, filename + ".bad", kept, error)) {
        error_set(kor_err_output,
                  "failed to start history CSV output " + filename +
                      " afresh: " + file_error_reason(error),
                  ierr);
        return;
      }
      log_warning("history file " + filename +
                  " has no header or does not end with a whole row; kept as " + kept +
                  ", a new one started");
      // The name is free again, so the new file needs a header.
      existed = false;
    }
  }
  double mass, energy, umax, vmax, amax;
  output_csv_collect_history(mass, energy, umax, vmax, amax);
  // A second name of the file (a snapshot of the directory made of hard
  // links) gives way to a copy: the history keeps its header and rows.
  output_text_file file;
  if (!file.open_extend(filename)) {
    output_file_fail("failed to open history CSV output", filename, file, ierr);
    return;
  }
  // The header is put for a name that did not exist, and at the first row of the run only; if the
  // write fails, the flag stays false and the next call judges the file anew.
  if (!existed && !st.history_header_written && !file.put_line(history_header)) {
    file.close();
    output_file_fail("failed to write history CSV header", filename, file, ierr);
    return;
  }
  const contact_totals& t = db.contact_totals;
  std::string line;
  line.reserve(400);
  put_i(line, step, 12);
  // These loops must keep the order of history_header; this row is not counted against the header
  // before it is put.
  for (double x : {time, mass, energy, umax, vmax, amax})
    put_sep_es(line, x);
  put_sep_i(line, t.contact_active_count);
  for (double x : {t.contact_work_step, t.contact_work_total, t.contact_friction_work_step,
                   t.contact_friction_work_total, t.contact_max_penetration, t.contact_force_norm})
    put_sep_es(line, x);
  // The result is kept instead of returning at once, so that the file is closed in either case;
  // close stands first in the test below for the same reason.
  const bool row_ok = file.put_line(line);
  if (!file.close() || !row_ok) {
    output_file_fail("failed to write history CSV row", filename, file, ierr);
    return;
  }
  // Set last, after a successful close, so that a failed first row does not switch off the
  // inspection of the file.
  st.history_header_written = true;
  ierr = kor_success;
}

} // namespace

// ---- nodes, reactions, elements, contact ---------------------------------------

void output_csv_write_nodes(int step, int& ierr) {
  const auto& x0 = db.node_table.coord0;
  const auto& ids = db.node_table.node_id_ext;
  const global_vectors& gv = db.global_vectors;
  output_write_table<true>(
      output_csv_step_filename("nodes", step), node_header, node_rows(),
      [&](std::string& line, int i) {
        line.clear();
        put_i(line, ids(i), 12);
        // The numbers of the three translations are looked up once and reused for position,
        // displacement, velocity and acceleration.
        int d[3];
        for (int c = 1; c <= 3; ++c)
          d[c - 1] = dof_of(c, i);
        // Current position: a reference coordinate of 1.0 with displacement 0.25 is written as
        // 1.25.
        for (int c = 1; c <= 3; ++c)
          put_sep_es(line, x0(c, i) + vec_at(gv.u, d[c - 1]));
        for (const array1<double>* vec : {&gv.u, &gv.v, &gv.a})
          for (int c = 0; c < 3; ++c)
            put_sep_es(line, vec_at(*vec, d[c]));
      },
      "failed to open node CSV output", "failed to write node CSV header",
      "failed to write node CSV row", ierr);
}

void output_csv_write_reactions(int step, int& ierr) {
  const auto& ids = db.node_table.node_id_ext;
  const array1<double>& fr = db.global_vectors.freaction;
  output_write_table<true>(
      output_csv_step_filename("reactions", step), reaction_header, node_rows(),
      [&](std::string& line, int i) {
        line.clear();
        put_i(line, ids(i), 12);
        for (int c = 1; c <= dofs_per_node; ++c)
          put_sep_es(line, vec_at(fr, dof_of(c, i)));
      },
      "failed to open reaction CSV output", "failed to write reaction CSV header",
      "failed to write reaction CSV row", ierr);
}

namespace {

// A shell point's plastic strain: the thickness average of its layer points'
// (their weights add up to the section thickness), 0 for a point without
// any (an elastic shell). Its own slots 10 to 12 hold its curvatures.
void add_shell_point_plastic_strain(std::int64_t p, std::array<double, 6>& peps) {
  // Adds one point's average to peps without clearing it, because the caller sums over the points
  // of an element and divides by their number afterwards. On an early return the point adds 0 but
  // still counts in that division.
  const integration_point_state& ip = db.integration_point_state;
  const shell_layer_point_state& sl = db.shell_layer_point_state;
  if (!ip.shell_layer_gp_start.in_range(p) || !ip.shell_layer_gp_count.in_range(p)) return;
  const int first = ip.shell_layer_gp_start(p);
  const int count = ip.shell_layer_gp_count(p);
  if (first < 1 || count < 1) return;
  // Widened before the addition so that a large start plus count cannot overflow int.
  const std::int64_t last = static_cast<std::int64_t>(first) + count - 1;
  // first is at least 1 and the layer points are consecutive, so testing the last one covers the
  // whole range.
  if (!sl.shell_layer_statev.has_storage() || !sl.shell_layer_statev.col_in_range(last) ||
      !sl.shell_layer_weight.in_range(last))
    return;
  std::array<double, 6> sum{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  double weight = 0.0;
  for (std::int64_t i = first; i <= last; ++i) {
    // Layer points with weights 1 and 3 and strains 0.04 and 0 give a sum of 0.04 and a weight of
    // 4, so the point adds 0.01.
    const double w = sl.shell_layer_weight(i);
    const double* q = sl.shell_layer_statev.col(i);
    for (int c = 0; c < 6; ++c)
      sum[c] += w * q[4 + c]; // slots 5..10
    weight += w;
  }
  // Written as a negation so that a NaN weight is turned away together with zero and negative
  // ones, before the division.
  if (!(weight > 0.0)) return;
  for (int c = 0; c < 6; ++c)
    peps[c] += sum[c] / weight;
}

} // namespace

// Reduces an element's integration points to one row of values. Stresses, strains, eqps, damage
// and curvatures are plain means in which each point weighs the same; the three shell maxima are
// the largest magnitudes found at any point. The four pointer arguments may be null when the
// caller does not want those values.
void output_csv_average_element(int elem, std::array<double, 6>& sig, std::array<double, 6>& eps,
                                std::array<double, 6>& peps, double& eqps, double& damage,
                                double* shell_mem_max, double* shell_ben_max, double* shell_shr_max,
                                std::array<double, 3>* shell_kappa) {
  // Every output is cleared before the first return, so callers may pass uninitialised variables
  // and still get zeros for an element without usable points.
  sig.fill(0.0);
  eps.fill(0.0);
  peps.fill(0.0);
  eqps = 0.0;
  damage = 0.0;
  if (shell_mem_max) *shell_mem_max = 0.0;
  if (shell_ben_max) *shell_ben_max = 0.0;
  if (shell_shr_max) *shell_shr_max = 0.0;
  if (shell_kappa) shell_kappa->fill(0.0);

  const integration_point_state& ip = db.integration_point_state;
  if (!ip.elem_gp_start.has_storage() || !ip.elem_ngp.has_storage()) return;
  if (elem < 1 || elem > db.nelem || !ip.elem_gp_start.in_range(elem) ||
      !ip.elem_ngp.in_range(elem))
    return;
  const int first = ip.elem_gp_start(elem);
  const int n = ip.elem_ngp(elem);
  if (first < 1 || n < 1) return;
  // Points beyond the stored state are never read: such an element is reported
  // like one without points.
  const std::int64_t last = static_cast<std::int64_t>(first) + n - 1;
  if (!ip.stress.has_storage() || !ip.strain.has_storage() || !ip.statev.has_storage() ||
      !ip.stress.col_in_range(last) || !ip.strain.col_in_range(last) ||
      !ip.statev.col_in_range(last))
    return;

  // A shell point keeps its curvatures in slots 10 to 12, and its plastic
  // strain, if any, at its layer points.
  const bool shell = element_code_is_shell(database_element_type(elem));
  double mem = 0.0, ben = 0.0, shr = 0.0;
  std::array<double, 3> kappa{0.0, 0.0, 0.0};
  for (std::int64_t p = first; p <= last; ++p) {
    const double* s = ip.stress.col(p);
    const double* e = ip.strain.col(p);
    const double* q = ip.statev.col(p);
    for (int c = 0; c < 6; ++c) {
      sig[c] += s[c];
      eps[c] += e[c];
    }
    if (shell)
      add_shell_point_plastic_strain(p, peps);
    else
      for (int c = 0; c < 6; ++c)
        peps[c] += q[4 + c]; // slots 5..10
    // State slots are counted from 1 in the comments and from 0 in the code: q[0] is slot 1, eqps,
    // and q[1] slot 2, damage.
    eqps += q[0];
    damage += q[1];
    for (int c = 0; c < 3; ++c)
      kappa[c] += q[9 + c]; // slots 10..12
    // The in-plane strains are indices 0, 1 and 3 (11, 22, 12) and the transverse shears 4 and 5
    // (13, 23). In-plane strains 0.001, -0.003 and 0.002 give a membrane value of 0.003, the sign
    // being dropped.
    const double m = std::fmax(std::fabs(e[0]), std::fmax(std::fabs(e[1]), std::fabs(e[3])));
    const double b = std::fmax(std::fabs(q[9]), std::fmax(std::fabs(q[10]), std::fabs(q[11])));
    const double t = std::fmax(std::fabs(e[4]), std::fabs(e[5]));
    if (m > mem) mem = m;
    if (b > ben) ben = b;
    if (t > shr) shr = t;
  }
  // The point count was tested to be at least 1 above, so the divisions below are defined.
  const double dn = static_cast<double>(n);
  for (int c = 0; c < 6; ++c) {
    sig[c] /= dn;
    eps[c] /= dn;
    peps[c] /= dn;
  }
  eqps /= dn;
  damage /= dn;
  if (shell_mem_max) *shell_mem_max = mem;
  if (shell_ben_max) *shell_ben_max = ben;
  if (shell_shr_max) *shell_shr_max = shr;
  if (shell_kappa)
    for (int c = 0; c < 3; ++c)
      (*shell_kappa)[c] = kappa[c] / dn;
}

void output_csv_write_elements(int step, int& ierr) {
  const auto& et = db.element_table;
  output_write_table<true>(
      output_csv_step_filename("elements", step), element_header, element_rows(),
      [&](std::string& line, int e) {
        // Left uninitialised on purpose-free grounds of cost alone would not do:
        // output_csv_average_element fills them on each of its return paths, and it must keep
        // doing so.
        std::array<double, 6> sig, eps, peps;
        std::array<double, 3> kappa;
        double eqps, damage, mem, ben, shr;
        output_csv_average_element(e, sig, eps, peps, eqps, damage, &mem, &ben, &shr, &kappa);
        line.clear();
        put_i(line, et.elem_id_ext(e), 12);
        line.push_back(',');
        put_i(line, et.elem_status(e), 4);
        for (const auto* v : {&sig, &eps, &peps})
          for (double x : *v)
            put_sep_es(line, x);
        for (double x : {eqps, damage, mem, ben, shr, kappa[0], kappa[1], kappa[2]})
          put_sep_es(line, x);
      },
      "failed to open element CSV output", "failed to write element CSV header",
      "failed to write element CSV row", ierr);
}

// Without pairs and planes no file is made and the call succeeds. With planes alone the table has
// the header and the SUMMARY row.
void output_csv_write_contact(int step, int& ierr) {
  if (db.ncontact_pair < 1 && db.ncontact_plane < 1) {
    ierr = kor_success;
    return;
  }
  const int npair = db.ncontact_pair > 0 ? db.ncontact_pair : 0;
  const std::string filename = output_csv_step_filename("contact", step);
  output_text_file file;
  if (!file.open(filename, "wb")) {
    output_file_fail("failed to open contact CSV output", filename, file, ierr);
    return;
  }
  if (!file.put_line(contact_header)) {
    file.close();
    output_file_fail("failed to write contact CSV header", filename, file, ierr);
    return;
  }
  std::string line;
  // Room for a full row of 45 fields; the same string is rebuilt for each pair and keeps its
  // storage.
  line.reserve(1100);
  build_contact_summary(line);
  if (!file.put_line(line)) {
    file.close();
    output_file_fail("failed to write contact CSV summary row", filename, file, ierr);
    return;
  }
  for (int p = 1; p <= npair; ++p) {
    build_contact_pair(line, p);
    if (!file.put_line(line)) {
      file.close();
      output_file_fail("failed to write contact CSV pair row", filename, file, ierr);
      return;
    }
  }
  // A failed close counts as a failed row, since written data may still have been waiting in a
  // buffer.
  if (!file.close()) {
    output_file_fail("failed to write contact CSV pair row", filename, file, ierr);
    return;
  }
  ierr = kor_success;
}

// ---- continuation path -----------------------------------------------------------

int csv_field_count(std::string_view line) {
  // Counts commas and knows no quoting. Trailing blanks are ignored: "1,2,3  " has 3 fields,
  // "a,b," has 3 with the last one empty, and a blank line has 0.
  const std::size_t end = line.find_last_not_of(' ');
  if (end == std::string_view::npos) return 0;
  int n = 1;
  for (std::size_t k = 0; k <= end; ++k)
    if (line[k] == ',') ++n;
  return n;
}

// 60 names, built once and then shared by the writer and the check. The order is the one
// build_path_row follows, and path_csv_column_count has to equal the number of names.
const std::string& path_schema_header() {
  static const std::string header =
      "step,time,control_parameter,control_dof_count,prescribed_l2,prescribed_max,actual_l2,"
      "actual_max,constraint_residual_linf,constraint_residual_l2,control_reaction_sum,"
      "control_reaction_generalized,control_work,iterations,residual_norm,relative_residual,"
      "correction_norm,target_dt,actual_dt,next_dt,trust_radius,next_trust_radius,"
      "trust_damping,trust_merit_ratio,adapt_adjust,cutback_count,trust_adjust,"
      "trust_rejections,status_code,failure_code,linear_method,linear_precond,"
      "linear_iterations,linear_status,linear_initial_residual,linear_final_residual,"
      "linear_relative_residual,residual_total,residual_force,residual_contact,"
      "residual_constraint,residual_arc,material_failure_count,reason_id,reason_name,"
      "lifecycle_event_id,lifecycle_event_name,lifecycle_audit_status,lifecycle_audit_name,"
      "lifecycle_increment,lifecycle_iteration,lifecycle_accept_count,lifecycle_reject_count,"
      "arc_mode,arc_predictor_consistent,arc_load_reversal,arc_turning_point,arc_length,"
      "arc_load_delta,arc_predictor_dot";
  return header;
}

bool path_schema_required_ok(std::string_view header) {
  bool ok = true;
  for (const char* name : path_required)
    if (header.find(name) == std::string_view::npos) ok = false;
  return ok;
}

// Reads the whole file back and expects as many rows as control.nlc_path_count holds now, so it
// fits a file written since the path last grew.
void validate_path_csv(const std::string& filename, int& ierr) {
  static const schema_check_messages msg = {
      "failed to reopen continuation path CSV output",
      "failed to read continuation path CSV header",
      "continuation path CSV header does not match schema",
      "continuation path CSV is missing required diagnostics",
      "continuation path CSV schema column count changed",
      "failed to read continuation path CSV row",
      "continuation path CSV row does not match schema",
      "continuation path CSV row count does not match path storage"};
  validate_csv(filename, path_schema_header(), path_schema_required_ok, path_csv_column_count, msg,
               control.nlc_path_count, ierr);
}

// Rewrites the file from the stored path instead of appending, so rows changed or removed in
// storage do not linger. With no path rows it returns success before the open and leaves a file
// from an earlier call untouched.
void output_csv_write_path(int& ierr) {
  const int nrow = control.nlc_path_count;
  if (nrow < 1) {
    ierr = kor_success;
    return;
  }
  // Rows that both arrays hold; the smaller extent counts because build_path_row reads the two
  // side by side.
  const int stored =
      control.nlc_path_real.has_storage() && control.nlc_path_int.has_storage()
          ? static_cast<int>(std::min(control.nlc_path_real.ncol(), control.nlc_path_int.ncol()))
          : 0;
  const std::string filename = output_csv_path_filename();
  output_text_file file;
  if (!file.open(filename, "wb")) {
    output_file_fail("failed to open continuation path CSV output", filename, file, ierr);
    return;
  }
  if (!file.put_line(path_schema_header())) {
    file.close();
    output_file_fail("failed to write continuation path CSV header", filename, file, ierr);
    return;
  }
  int accept_count, reject_count;
  path_life_counts(accept_count, reject_count);
  std::string line;
  line.reserve(1500);
  // The file holds exactly the rows built here, each checked before it is
  // put; reading the file back would add its whole length to every call.
  for (int r = 1; r <= nrow; ++r) {
    // A count beyond the stored rows is a store fault: such a row is not read.
    if (r > stored) {
      file.close();
      error_set(kor_err_output, "failed to write continuation path CSV row", ierr);
      return;
    }
    build_path_row(line, r, accept_count, reject_count);
    if (csv_field_count(line) != path_csv_column_count) {
      file.close();
      error_set(kor_err_output, "continuation path CSV row does not match schema", ierr);
      return;
    }
    if (!file.put_line(line)) {
      file.close();
      output_file_fail("failed to write continuation path CSV row", filename, file, ierr);
      return;
    }
  }
  if (!file.close()) {
    output_file_fail("failed to write continuation path CSV row", filename, file, ierr);
    return;
  }
  ierr = kor_success;
}

// ---- nonlinear lifecycle --------------------------------------------------------------

const std::string& life_schema_header() {
  static const std::string header =
      "step,increment,iteration,event_id,event_name,reason_id,reason_name,convergence_status,"
      "failure_code,failure_reason_id,failure_reason_name,cutback_reason_id,"
      "cutback_reason_name,residual_total,residual_force,residual_contact,residual_constraint,"
      "residual_arc,material_failure_count,linear_matrix_class,linear_status,linear_method,"
      "linear_precond,linear_iterations,linear_initial_residual,linear_final_residual,"
      "linear_relative_residual,linear_fail_class,audit_status,audit_name,audit_begin_trial,"
      "audit_rollback_requested,audit_rollback_ok,audit_rollback_failed,audit_commit_ok,"
      "accept_count,reject_count,cutback_count";
  return header;
}

bool life_schema_required_ok(std::string_view header) {
  bool ok = true;
  for (const char* name : life_required)
    if (header.find(name) == std::string_view::npos) ok = false;
  return ok;
}

// Passes -1 for the row count, because the file grows call by call and no count of its rows is
// kept. The last message stays empty since it cannot be reached then.
void validate_life_csv(const std::string& filename, int& ierr) {
  static const schema_check_messages msg = {
      "failed to reopen nonlinear lifecycle CSV output",
      "failed to read nonlinear lifecycle CSV header",
      "nonlinear lifecycle CSV header does not match schema",
      "nonlinear lifecycle CSV is missing required diagnostics",
      "nonlinear lifecycle CSV schema column count changed",
      "failed to read nonlinear lifecycle CSV row",
      "nonlinear lifecycle CSV row does not match schema",
      ""};
  validate_csv(filename, life_schema_header(), life_schema_required_ok, life_csv_column_count, msg,
               -1, ierr);
}

// Adds one row with the latest lifecycle, convergence and linear solver values. Steps: open,
// compare the file's mark with the one kept, put a header if due, build and count the row, put it,
// take a new mark, close, and read the whole file back if it had changed.
void output_csv_write_nl_lifecycle(int& ierr) {
  output_csv_state& st = output_csv_store();
  const std::string filename = output_csv_lifecycle_filename();
  const bool appending = st.lifecycle_header_written;
  output_text_file file;
  if (!file.open(filename, appending ? "ab" : "wb")) {
    output_file_fail("failed to open nonlinear lifecycle CSV output", filename, file, ierr);
    return;
  }
  // The rows written before were checked as they were put; the file is read
  // back only when it is no longer as the last row left it.
  file_mark found;
  // Taken after the open but before anything is put, so it describes the file as found.
  const bool marked = appending && file.mark(found);
  // Counts as changed if no earlier mark is valid, the new one could not be taken, or the two
  // differ. A file started by this call is not appended to and so is never counted as changed.
  const bool changed = appending && !(st.lifecycle_mark_valid && marked && found == st.lifecycle_mark);
  // Dropped before any write, so each error return below leaves it invalid and the next appended
  // row leads to a full check.
  st.lifecycle_mark_valid = false;
  // An empty file (one put in place of a link under the name) starts with
  // the header as well.
  const bool header = !appending || (marked && found.size == 0);
  if (header && !file.put_line(life_schema_header())) {
    file.close();
    output_file_fail("failed to write nonlinear lifecycle CSV header", filename, file, ierr);
    return;
  }
  int step, increment, iteration, event_id, reason_id, audit_status, begin_trial, rb_req, rb_ok,
      rb_failed, commit_ok, accept_count, reject_count, cutback_count;
  std::string event_name, reason_name, audit_name;
  nl_lifecycle_get_summary(step, increment, iteration, event_id, event_name, reason_id, reason_name,
                           audit_status, audit_name, begin_trial, rb_req, rb_ok, rb_failed,
                           commit_ok, accept_count, reject_count, cutback_count);
  const std::string failure_name =
      convergence_failure_reason_name(control.convergence_failure_reason_id);
  const std::string cutback_name = cutback_reason_name(control.conv_last_cutback_reason_id);
  int matrix_class, lin_status, diag_ierr;
  double init_res, final_res, rel_res;
  linear_solver_get_diagnostics(matrix_class, init_res, final_res, rel_res, lin_status, diag_ierr);

  std::string line;
  line.reserve(900);
  put_i(line, step, 12);
  put_sep_i(line, increment);
  put_sep_i(line, iteration);
  put_sep_i(line, event_id);
  put_sep_text(line, event_name);
  put_sep_i(line, reason_id);
  put_sep_text(line, reason_name);
  put_sep_i(line, control.convergence_status_code);
  put_sep_i(line, control.convergence_failure_code);
  put_sep_i(line, control.convergence_failure_reason_id);
  put_sep_text(line, failure_name);
  put_sep_i(line, control.conv_last_cutback_reason_id);
  put_sep_text(line, cutback_name);
  for (double x : {control.convergence_total_resid_norm, control.convergence_force_resid_norm,
                   control.convergence_contact_resid_norm, control.convergence_cons_resid_norm,
                   control.convergence_arc_resid_norm})
    put_sep_es(line, x);
  put_sep_i(line, control.convergence_material_fail_count);
  put_sep_i(line, matrix_class);
  put_sep_i(line, lin_status);
  put_sep_i(line, control.linear_solver_last_method);
  put_sep_i(line, control.linear_solver_last_prec);
  put_sep_i(line, control.linear_solver_last_iter);
  put_sep_es(line, init_res);
  put_sep_es(line, final_res);
  put_sep_es(line, rel_res);
  put_sep_i(line, control.linsol_last_fail_class);
  put_sep_i(line, audit_status);
  put_sep_text(line, audit_name);
  for (int v : {begin_trial, rb_req, rb_ok, rb_failed, commit_ok, accept_count, reject_count,
                cutback_count})
    put_sep_i(line, v);
  // Counted before the put, so a row with a field too many, for instance from a comma in a name,
  // does not reach the file.
  if (csv_field_count(line) != life_csv_column_count) {
    file.close();
    error_set(kor_err_output, "nonlinear lifecycle CSV row does not match schema", ierr);
    return;
  }
  const bool row_ok = file.put_line(line);
  // The mark includes the row just put and is taken while the file is still open; it is what the
  // next call compares with.
  st.lifecycle_mark_valid = row_ok && file.mark(st.lifecycle_mark);
  if (!file.close() || !row_ok) {
    st.lifecycle_mark_valid = false;
    output_file_fail("failed to write nonlinear lifecycle CSV row", filename, file, ierr);
    return;
  }
  // Set after the close succeeded. If the first row fails, the next call therefore truncates the
  // file and starts again with the header.
  st.lifecycle_header_written = true;
  // The check runs on the closed file and so covers the new row as well. Its failure is returned
  // in ierr although the row itself was written.
  if (changed) {
    validate_life_csv(filename, ierr);
    return;
  }
  ierr = kor_success;
}

// ---- output point -------------------------------------------------------------------

void output_csv_write_tables(int step, int& ierr) {
  // Each writer sets ierr on success as well as on failure, so the tests below see the result of
  // the call just made and not an older value.
  output_csv_write_path(ierr);
  if (ierr != 0) return;
  output_csv_write_nodes(step, ierr);
  if (ierr != 0) return;
  output_csv_write_reactions(step, ierr);
  if (ierr != 0) return;
  output_csv_write_elements(step, ierr);
  if (ierr != 0) return;
  output_csv_write_contact(step, ierr);
  if (ierr != 0) return;
  ierr = kor_success;
}

// The history row goes first; if it fails, no lifecycle row is written for this point.
void output_csv_write_rows(int step, double time, int& ierr) {
  write_history_row(step, time, ierr);
  if (ierr != 0) return;
  output_csv_write_nl_lifecycle(ierr);
}

// Tables come before rows, so that a history row added here stands for a step whose tables were
// written without error.
void output_csv_write(int step, double time, int& ierr) {
  output_csv_write_tables(step, ierr);
  if (ierr != 0) return;
  output_csv_write_rows(step, time, ierr);
}

} // namespace kor
