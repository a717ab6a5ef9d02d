// The CSV tables of one output point on a one-element model: exact files,
// file names, the order of the tables and the read-back checks.
#include <gtest/gtest.h>
#include <omp.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/kor_format.hpp"
#include "base/kor_listread.hpp"
#include "contact/kor_contact_state.hpp"
#include "output/kor_output_file.hpp"
#include "output/output_model.hpp"
#include "support/last_error.hpp"

namespace {

namespace fs = std::filesystem;
using kor_test::output_fixture;

// ES24.16 and I12 fields used below.
const std::string Z = "  0.0000000000000000E+00";
const std::string ONE = "  1.0000000000000000E+00";
const std::string HALF = "  5.0000000000000000E-01";
const std::string QUARTER = "  2.5000000000000000E-01";
const std::string EIGHTH = "  1.2500000000000000E-01";
const std::string TWO = "  2.0000000000000000E+00";
const std::string ONE_HALF = "  1.5000000000000000E+00";
const std::string M_ONE = " -1.0000000000000000E+00";
const std::string M_HALF = " -5.0000000000000000E-01";
const std::string M_THREE = " -3.0000000000000000E+00";
const std::string HUNDRED = "  1.0000000000000000E+02";

std::string i12(int v) {
  std::string s = std::to_string(v);
  return std::string(12 - s.size(), ' ') + s;
}

std::string join(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k) out.push_back(',');
    out += fields[k];
  }
  return out;
}

std::vector<std::string> repeat(const std::string& s, int n) {
  return std::vector<std::string>(static_cast<std::size_t>(n), s);
}

std::vector<std::string> cat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == ',')
      out.emplace_back();
    else
      out.back().push_back(c);
  }
  return out;
}

// The history header (as a fresh file gets it) and one old row after it.
std::string history_with_an_old_row() {
  return "step,time,total_mass,kinetic_energy,max_displacement,max_velocity,max_acceleration,"
         "contact_active_count,contact_work_step,contact_work_total,contact_friction_work_step,"
         "contact_friction_work_total,contact_max_penetration,contact_force_norm\nold row\n";
}

// One C3D4 (element 7, nodes 101..104) and node 105 that belongs to no element.
// Node 2 moves 0.5 in x, node 3 has velocity 2 in y, node 4 acceleration -1 in
// z; every equation carries a lumped mass of 0.25; the reaction at node 1 in x
// is -3. The single integration point holds s11 = 100, e12 = -0.5,
// e13 = 0.25, eqps = 0.125 and statev 10 = 2.
class one_element_tables : public output_fixture {
protected:
  void SetUp() override {
    output_fixture::SetUp();
    kor_test::build_model(
        {{101, 0, 0, 0}, {102, 1, 0, 0}, {103, 0, 1, 0}, {104, 0, 0, 1}, {105, 2, 2, 2}},
        {{7, "C3D4", {1, 2, 3, 4}}}, 1);
    ASSERT_EQ(kor::db.ndof, 12);
    auto& gv = kor::db.global_vectors;
    const auto& dof = kor::db.dof_table.dof_id;
    gv.u(dof(1, 2)) = 0.5;
    gv.v(dof(2, 3)) = 2.0;
    gv.a(dof(3, 4)) = -1.0;
    gv.mass_diag.fill(0.25);
    gv.freaction(dof(1, 1)) = -3.0;
    auto& ip = kor::db.integration_point_state;
    ip.stress(1, 1) = 100.0;
    ip.strain(4, 1) = -0.5;
    ip.strain(5, 1) = 0.25;
    ip.statev(1, 1) = 0.125;
    ip.statev(10, 1) = 2.0;
  }
};

TEST_F(one_element_tables, output_point_writes_every_table_exactly) {
  int ierr = -1;
  kor::database_allocate_contact_pair(1, ierr);
  ASSERT_EQ(ierr, 0);
  kor::db.contact_pair_state.contact_pair_active(1) = 2;
  kor::db.contact_pair_state.contact_pair_max_penetration(1) = 0.5;
  kor::db.contact_totals.contact_work_total = 1.5;
  kor::nl_lifecycle_record_event(3, 3, 2, kor::nlc_event_accept);
  kor::output_csv_write(1, 0.5, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();

  EXPECT_EQ(lines("history.csv"),
            (std::vector<std::string>{
                "step,time,total_mass,kinetic_energy,max_displacement,max_velocity,"
                "max_acceleration,contact_active_count,contact_work_step,contact_work_total,"
                "contact_friction_work_step,contact_friction_work_total,"
                "contact_max_penetration,contact_force_norm",
                // mass 4 nodes x 0.25; kinetic energy 0.5 x 0.25 x 2^2
                join(cat({{i12(1), HALF, ONE, HALF, HALF, TWO, ONE, i12(0), Z, ONE_HALF},
                          repeat(Z, 4)}))}));

  const std::vector<std::string> z9 = repeat(Z, 9);
  EXPECT_EQ(lines("nodes_00000001.csv"),
            (std::vector<std::string>{
                "node_id,x,y,z,ux,uy,uz,vx,vy,vz,ax,ay,az", join(cat({{i12(101), Z, Z, Z}, z9})),
                join(cat({{i12(102), ONE_HALF, Z, Z, HALF}, repeat(Z, 8)})),
                join(cat({{i12(103), Z, ONE, Z}, repeat(Z, 4), {TWO}, repeat(Z, 4)})),
                join(cat({{i12(104), Z, Z, ONE}, repeat(Z, 8), {M_ONE}})),
                join(cat({{i12(105), TWO, TWO, TWO}, z9}))}));

  EXPECT_EQ(lines("reactions_00000001.csv"),
            (std::vector<std::string>{
                "node_id,reaction_ux,reaction_uy,reaction_uz,reaction_rx,reaction_ry,"
                "reaction_rz",
                join(cat({{i12(101), M_THREE}, repeat(Z, 5)})),
                join(cat({{i12(102)}, repeat(Z, 6)})), join(cat({{i12(103)}, repeat(Z, 6)})),
                join(cat({{i12(104)}, repeat(Z, 6)})), join(cat({{i12(105)}, repeat(Z, 6)}))}));

  EXPECT_EQ(lines("elements_00000001.csv"),
            (std::vector<std::string>{
                "elem_id,status,s11,s22,s33,s12,s13,s23,e11,e22,e33,e12,e13,e23,pe11,pe22,"
                "pe33,pe12,pe13,pe23,eqps,damage,shell_mem_max,shell_ben_max,shell_shr_max,"
                "shell_k11,shell_k22,shell_k12",
                // statev 10 is both pe23 and shell_k11
                join(cat({{i12(7), "   0", HUNDRED},
                          repeat(Z, 5),
                          repeat(Z, 3),
                          {M_HALF, QUARTER, Z},
                          repeat(Z, 5),
                          {TWO, EIGHTH, Z, HALF, TWO, QUARTER, TWO, Z, Z}}))}));

  const std::vector<std::string> contact = lines("contact_00000001.csv");
  ASSERT_EQ(contact.size(), 3u);
  EXPECT_EQ(kor::csv_field_count(contact[0]), 45);
  EXPECT_EQ(contact[0].substr(0, 48), "kind,pair_id,active_count,max_penetration,force_");
  const std::vector<std::string> summary = split_fields(contact[1]);
  const std::vector<std::string> pair = split_fields(contact[2]);
  ASSERT_EQ(summary.size(), 45u);
  ASSERT_EQ(pair.size(), 45u);
  EXPECT_EQ(summary[0], "SUMMARY");
  EXPECT_EQ(pair[0], "PAIR");
  EXPECT_EQ(summary[1], i12(0));
  EXPECT_EQ(pair[1], i12(1));
  EXPECT_EQ(summary[6], ONE_HALF); // cumulative_work
  EXPECT_EQ(pair[2], i12(2));      // active points of the pair
  EXPECT_EQ(pair[3], HALF);        // its largest penetration
  // Otherwise a pair that has never touched: open, every value 0.
  for (std::size_t k = 2; k < 45; ++k) {
    const bool open_count = k == 27;
    const bool is_int = summary[k].find('E') == std::string::npos;
    if (k == 6) continue;
    if (k == 2 || k == 3) {
      EXPECT_EQ(summary[k], k == 2 ? i12(0) : Z);
      continue;
    }
    const std::string expect = open_count ? i12(1) : (is_int ? i12(0) : Z);
    EXPECT_EQ(summary[k], expect) << "summary column " << k + 1;
    EXPECT_EQ(pair[k], expect) << "pair column " << k + 1;
  }

  const std::vector<std::string> life = lines("nonlinear_lifecycle.csv");
  ASSERT_EQ(life.size(), 2u);
  EXPECT_EQ(life[0], kor::life_schema_header());
  EXPECT_EQ(life[0].size(), 610u);
  EXPECT_EQ(life[1], join(cat({{i12(3), i12(3), i12(2), i12(40), "accept", i12(0), "none", i12(0),
                                i12(0), i12(0), "none", i12(0), "none"},
                               repeat(Z, 5),
                               {i12(0), i12(1), i12(0), i12(1), i12(1), i12(0), Z,
                                Z,      Z,      i12(0), i12(0), "none", i12(0), i12(0),
                                i12(0), i12(0), i12(0), i12(1), i12(0), i12(0)}})));
  // The path store is empty: no path table.
  EXPECT_FALSE(fs::exists(file("continuation_path.csv")));
}

TEST_F(one_element_tables, continuation_path_table_shows_every_stored_row) {
  int ierr = 0;
  kor::nl_lifecycle_record_event(1, 1, 0, kor::nlc_event_accept);
  kor::nl_lifecycle_record_event(2, 2, 0, kor::nlc_event_reject);
  kor::nl_lifecycle_record_event(2, 2, 0, kor::nlc_event_accept);
  kor::control.convergence_failure_reason_id = 110;
  kor::nlc_path_append(4, 0.5, 0.25, 2, 1, 1, 1, 1, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, ierr);
  ASSERT_EQ(ierr, 0);
  kor::output_csv_write_path(ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const std::vector<std::string> path = lines("continuation_path.csv");
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[0], kor::path_schema_header());
  EXPECT_EQ(path[0].size(), 979u);
  const std::vector<std::string> f = split_fields(path[1]);
  ASSERT_EQ(f.size(), 60u);
  struct column {
    int number;
    std::string text;
  };
  const column expect[] = {
      {1, i12(4)},   {2, HALF},      {3, QUARTER},   {4, i12(2)},
      {14, i12(3)},  {29, i12(2)},   {44, i12(110)}, {45, "minimum-step-exhausted"},
      {46, i12(40)}, {47, "accept"}, {49, "none"},   {50, i12(4)},
      {51, i12(3)},  {52, i12(2)},   {53, i12(1)},   {55, i12(1)},
      {59, Z}};
  for (const column& c : expect)
    EXPECT_EQ(f[c.number - 1], c.text) << "column " << c.number;

  // An empty store leaves the earlier file alone.
  kor::nlc_path_reset();
  kor::output_csv_write_path(ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(lines("continuation_path.csv").size(), 2u);
}

TEST_F(one_element_tables, history_appends_and_lifecycle_restarts_with_each_run) {
  const std::string old_history = history_with_an_old_row();
  std::ofstream(file("history.csv")) << old_history;
  std::ofstream(file("nonlinear_lifecycle.csv")) << "old row\n";
  int ierr = -1;
  kor::output_csv_write(1, 0.0, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  kor::output_csv_write(2, 0.5, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const std::vector<std::string> history = lines("history.csv");
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[1], "old row");
  EXPECT_EQ(history[2].substr(0, 12), i12(1));
  EXPECT_EQ(history[3].substr(0, 12), i12(2));
  const std::vector<std::string> life = lines("nonlinear_lifecycle.csv");
  ASSERT_EQ(life.size(), 3u);
  EXPECT_EQ(life[0], kor::life_schema_header());

  // The next run (a deck read resets the flags) starts the lifecycle file anew.
  kor::output_csv_reset();
  fs::remove(file("history.csv"));
  kor::output_csv_write(1, 0.0, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(lines("nonlinear_lifecycle.csv").size(), 2u);
  EXPECT_EQ(lines("history.csv").size(), 2u);
  // A history file deleted during a run comes back without a header.
  fs::remove(file("history.csv"));
  kor::output_csv_write(2, 0.5, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(lines("history.csv").size(), 1u);
}

// A history file an earlier run left without its header or cut inside a row
// is kept as history.csv.bad at the next run's first row, which starts a new
// one; a whole file is appended to.
TEST_F(one_element_tables, history_without_a_header_or_a_whole_last_row_is_started_afresh) {
  const std::string header = kor_test::split_lines(history_with_an_old_row())[0];
  struct history_case {
    const char* what;
    std::string text;
    bool kept;
  };
  const history_case cases[] = {
      {"empty", "", true},
      {"rows without a header", "old row\n", true},
      {"a last row cut short", header + "\n" + i12(3) + ",  1.00", true},
      {"whole", header + "\n" + i12(3) + "\n", false},
  };
  for (const history_case& c : cases) {
    fs::remove(file("history.csv.bad"));
    std::ofstream(file("history.csv"), std::ios::binary) << c.text;
    kor::output_csv_reset();
    int ierr = -1;
    kor::output_csv_write(4, 0.0, ierr);
    ASSERT_EQ(ierr, 0) << c.what << ": " << kor_test::last_error_message();
    const std::vector<std::string> history = lines("history.csv");
    EXPECT_EQ(history.front(), header) << c.what;
    EXPECT_EQ(history.size(), c.kept ? 2u : 3u) << c.what;
    EXPECT_EQ(history.back().substr(0, 12), i12(4)) << c.what;
    EXPECT_EQ(fs::exists(file("history.csv.bad")), c.kept) << c.what;
    if (c.kept) {
      EXPECT_EQ(kor_test::read_file(dir.path() / "history.csv.bad"), c.text) << c.what;
    }
  }
}

// A second history the next run cannot follow is kept beside the first one
// kept, never over it, and the WARNING names the file it was kept as.
TEST_F(one_element_tables, successive_bad_histories_are_all_kept) {
  const std::string kept[] = {file("history.csv.bad"), file("history.csv.bad.1"),
                              file("history.csv.bad.2")};
  for (int run = 0; run < 3; ++run) {
    const std::string text = "rows of run " + std::to_string(run) + " without a header\n";
    std::ofstream(file("history.csv"), std::ios::binary) << text;
    kor::output_csv_reset();
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::output_csv_write(4, 0.0, ierr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    EXPECT_NE(out.find("[WARNING] history file " + file("history.csv") +
                       " has no header or does not end with a whole row; kept as " + kept[run] +
                       ", a new one started"),
              std::string::npos)
        << out;
    EXPECT_EQ(lines("history.csv").size(), 2u);
  }
  for (int run = 0; run < 3; ++run)
    EXPECT_EQ(kor_test::read_file(kept[run]),
              "rows of run " + std::to_string(run) + " without a header\n");
}

// A history that shares its file with a snapshot of the directory made of
// hard links (cp -al out snap) keeps its header and rows when the next run
// adds to it, or when the run going on does; the snapshot stays as it was.
TEST_F(one_element_tables, a_hard_linked_history_keeps_its_header_and_rows_and_the_snapshot) {
  const std::string header = kor_test::split_lines(history_with_an_old_row())[0];
  for (const bool next_run : {true, false}) {
    for (const auto& e : fs::directory_iterator(dir.path()))
      fs::remove_all(e.path());
    kor::output_csv_reset();
    int ierr = -1;
    kor::output_csv_write(1, 0.25, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    fs::create_directory(file("snap"));
    fs::create_hard_link(file("history.csv"), file("snap/history.csv"));
    const std::string snapshot = kor_test::read_file(file("snap/history.csv"));
    if (next_run) kor::output_csv_reset();
    kor::output_csv_write(2, 0.5, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    const std::vector<std::string> history = lines("history.csv");
    const char* what = next_run ? "next run" : "same run";
    ASSERT_EQ(history.size(), 3u) << what;
    EXPECT_EQ(history[0], header) << what;
    EXPECT_EQ(history[1].substr(0, 12), i12(1)) << what;
    EXPECT_EQ(history[2].substr(0, 12), i12(2)) << what;
    EXPECT_EQ(fs::hard_link_count(file("history.csv")), 1u) << what;
    EXPECT_EQ(kor_test::read_file(file("snap/history.csv")), snapshot) << what;
    EXPECT_FALSE(fs::exists(file("history.csv.bad"))) << what;
  }
}

// Two output points into a fresh directory: each table opens with its header
// text, exactly once; the appended tables gain rows, not a second header.
TEST_F(one_element_tables, every_table_has_its_header_once_and_rows_of_as_many_fields) {
  int ierr = -1;
  kor::database_allocate_contact_pair(1, ierr);
  ASSERT_EQ(ierr, 0);
  kor::nlc_path_append(2, 0.5, 0.25, 2, 1, 1, 1, 1, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, ierr);
  ASSERT_EQ(ierr, 0);
  kor::output_csv_write(1, 0.0, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  kor::output_csv_write(2, 0.5, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  struct header_case {
    const char* file;
    const char* header;
    std::size_t rows;
  };
  const header_case cases[] = {
      {"history.csv",
       "step,time,total_mass,kinetic_energy,max_displacement,max_velocity,max_acceleration,"
       "contact_active_count,contact_work_step,contact_work_total,contact_friction_work_step,"
       "contact_friction_work_total,contact_max_penetration,contact_force_norm",
       2},
      {"continuation_path.csv",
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
       "arc_load_delta,arc_predictor_dot",
       1},
      {"nonlinear_lifecycle.csv",
       "step,increment,iteration,event_id,event_name,reason_id,reason_name,convergence_status,"
       "failure_code,failure_reason_id,failure_reason_name,cutback_reason_id,"
       "cutback_reason_name,residual_total,residual_force,residual_contact,residual_constraint,"
       "residual_arc,material_failure_count,linear_matrix_class,linear_status,linear_method,"
       "linear_precond,linear_iterations,linear_initial_residual,linear_final_residual,"
       "linear_relative_residual,linear_fail_class,audit_status,audit_name,audit_begin_trial,"
       "audit_rollback_requested,audit_rollback_ok,audit_rollback_failed,audit_commit_ok,"
       "accept_count,reject_count,cutback_count",
       2},
      {"nodes_00000002.csv", "node_id,x,y,z,ux,uy,uz,vx,vy,vz,ax,ay,az", 5},
      {"reactions_00000002.csv",
       "node_id,reaction_ux,reaction_uy,reaction_uz,reaction_rx,reaction_ry,reaction_rz", 5},
      {"elements_00000002.csv",
       "elem_id,status,s11,s22,s33,s12,s13,s23,e11,e22,e33,e12,e13,e23,pe11,pe22,pe33,pe12,"
       "pe13,pe23,eqps,damage,shell_mem_max,shell_ben_max,shell_shr_max,shell_k11,shell_k22,"
       "shell_k12",
       1},
      {"contact_00000002.csv",
       "kind,pair_id,active_count,max_penetration,force_norm,work_estimate,cumulative_work,"
       "stick_count,slip_count,accumulated_slip,slip_increment_norm,slip_residual,"
       "friction_residual,friction_work,friction_work_total,friction_regularization,ftx,fty,"
       "ftz,status,activation_count,release_count,gap_residual,gap_mean,gap_l2,"
       "failed_projection_count,active_set_flip_count,open_count,closed_stick_count,"
       "closed_slip_count,closed_restick_count,separating_count,state_failed_projection_count,"
       "aug_factor,aug_lambda,search_facets,search_masters,search_candidates,search_active,"
       "search_bvh_nodes,search_cache_used,search_cache_overflow,search_cpu_time,"
       "contact_force_cpu_time,contact_tangent_cpu_time",
       2},
  };
  for (const header_case& c : cases) {
    const std::vector<std::string> got = lines(c.file);
    ASSERT_EQ(got.size(), 1 + c.rows) << c.file;
    EXPECT_EQ(got[0], c.header) << c.file;
    const int columns = kor::csv_field_count(c.header);
    for (std::size_t k = 1; k < got.size(); ++k) {
      EXPECT_NE(got[k].substr(0, 4), std::string(c.header).substr(0, 4)) << c.file << " row " << k;
      EXPECT_EQ(kor::csv_field_count(got[k]), columns) << c.file << " row " << k;
    }
  }
  // The history rows are those of steps 1 and 2, in order.
  const std::vector<std::string> history = lines("history.csv");
  EXPECT_EQ(history[1].substr(0, 12), i12(1));
  EXPECT_EQ(history[2].substr(0, 12), i12(2));
}

// Values beyond 1E+99 or below 1E-99 in magnitude keep the exponent letter
// and read back bit for bit through the free-format reader. The double
// nearest 1E-120 lies just below it and is written so.
TEST_F(one_element_tables, three_digit_exponents_keep_their_letter_and_read_back_exactly) {
  struct tiny_case {
    bool velocity; // else displacement
    int component;
    double value;
    const char* text;
  };
  const tiny_case cases[] = {
      {false, 1, 1e-120, " 9.9999999999999998E-121"},
      {false, 2, -2.2250738585072014e-308, "-2.2250738585072014E-308"},
      {false, 3, 4.9406564584124654e-324, " 4.9406564584124654E-324"},
      {true, 1, 1e-100, " 1.0000000000000000E-100"},
      {true, 2, 1.25e-120, " 1.2500000000000000E-120"},
      {true, 3, -1e100, "-1.0000000000000000E+100"},
  };
  const auto& dof = kor::db.dof_table.dof_id;
  auto& gv = kor::db.global_vectors;
  gv.v.fill(0.0);
  for (const tiny_case& c : cases)
    (c.velocity ? gv.v : gv.u)(dof(c.component, 3)) = c.value;
  int ierr = -1;
  kor::output_csv_write_nodes(9, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const std::vector<std::string> rows = lines("nodes_00000009.csv");
  ASSERT_EQ(rows.size(), 6u);
  const std::vector<std::string> f = split_fields(rows[3]); // node 103
  ASSERT_EQ(f.size(), 13u);
  for (const tiny_case& c : cases) {
    // ux is the fifth column, vx the eighth
    const std::string& field = f[static_cast<std::size_t>((c.velocity ? 6 : 3) + c.component)];
    EXPECT_EQ(field, c.text);
    double back = 1.0;
    std::vector<std::string_view> parts;
    kor::listread_fields(field, parts);
    ASSERT_EQ(parts.size(), 1u) << field;
    ASSERT_TRUE(kor::listread_real(parts[0], back)) << field;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(c.value)) << field;
  }
  // Node 103 sits at (0, 1, 0): its x is the displacement itself.
  EXPECT_EQ(f[1], " 9.9999999999999998E-121");
  EXPECT_EQ(f[2], ONE);
}

TEST_F(one_element_tables, lifecycle_check_refuses_a_file_altered_between_output_points) {
  struct alteration {
    const char* what;
    std::string text; // whole file before the next row
    const char* message;
  };
  const alteration cases[] = {
      {"header changed", "step,increment\n",
       "nonlinear lifecycle CSV header does not match schema"},
      {"blank line", kor::life_schema_header() + "\n\n",
       "nonlinear lifecycle CSV row does not match schema"},
      {"short row", kor::life_schema_header() + "\n1,2\n",
       "nonlinear lifecycle CSV row does not match schema"},
      {"rows removed", kor::life_schema_header() + "\n", nullptr},
  };
  for (const alteration& c : cases) {
    int ierr = -1;
    kor::output_csv_reset();
    kor::output_csv_write_nl_lifecycle(ierr);
    ASSERT_EQ(ierr, 0);
    std::ofstream(file("nonlinear_lifecycle.csv"), std::ios::binary) << c.text;
    kor::output_csv_write_nl_lifecycle(ierr);
    if (c.message == nullptr) {
      EXPECT_EQ(ierr, 0) << c.what;
      EXPECT_EQ(lines("nonlinear_lifecycle.csv").size(), 2u) << c.what;
    } else {
      EXPECT_EQ(ierr, 6000) << c.what;
      EXPECT_EQ(kor_test::last_error_message(), c.message) << c.what;
    }
  }
}

// Blocking one table's file name with a directory shows which tables the
// output point wrote before it and that it wrote none after it: the tables
// of the step first, then the rows that list the step.
TEST_F(one_element_tables, output_point_writes_tables_in_order_and_stops_at_the_first_failure) {
  kor::db.ncontact_plane = 1;
  int ierr = 0;
  kor::nlc_path_append(1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, ierr);
  ASSERT_EQ(ierr, 0);
  const std::vector<std::string> order = {
      "continuation_path.csv", "nodes_00000005.csv",   "reactions_00000005.csv",
      "elements_00000005.csv", "contact_00000005.csv", "history.csv",
      "nonlinear_lifecycle.csv"};
  const char* messages[] = {"failed to open continuation path CSV output",
                            "failed to open node CSV output",
                            "failed to open reaction CSV output",
                            "failed to open element CSV output",
                            "failed to open contact CSV output",
                            "failed to open history CSV output",
                            "failed to open nonlinear lifecycle CSV output"};
  for (std::size_t blocked = 0; blocked < order.size(); ++blocked) {
    for (const std::string& name : order)
      fs::remove_all(file(name));
    kor::output_csv_reset();
    fs::create_directory(file(order[blocked]));
    kor::output_csv_write(5, 1.0, ierr);
    EXPECT_EQ(ierr, 6000) << order[blocked];
    // The message names the file and the reason.
    EXPECT_EQ(kor_test::last_error_message(),
              std::string(messages[blocked]) + " " + file(order[blocked]) + ": not a regular file");
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k == blocked) continue;
      EXPECT_EQ(fs::is_regular_file(file(order[k])), k < blocked)
          << order[k] << " with " << order[blocked] << " blocked";
    }
  }
  // Unblocked, all seven are written; the contact table of a model with a
  // plane only has its header and the summary row. No temporary is left.
  fs::remove_all(file(order.back()));
  kor::output_csv_write(5, 1.0, ierr);
  ASSERT_EQ(ierr, 0);
  for (const std::string& name : order)
    EXPECT_TRUE(fs::is_regular_file(file(name))) << name;
  EXPECT_EQ(lines("contact_00000005.csv").size(), 2u);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

// Every result name of an output point, with the facade's order of writing.
const char* const result_names[] = {
    "history.csv",          "continuation_path.csv",  "nonlinear_lifecycle.csv",
    "nodes_00000005.csv",   "reactions_00000005.csv", "elements_00000005.csv",
    "contact_00000005.csv", "result_00000005.vtu",    "results.pvd"};

void write_point(int step, double time, int& ierr) {
  kor::output_csv_write_tables(step, ierr);
  if (ierr == 0) kor::output_vtu_write_step_file(step, ierr);
  if (ierr == 0) kor::output_csv_write_rows(step, time, ierr);
  if (ierr == 0) kor::output_vtu_add_to_series(step, time, ierr);
}

// A link planted in the output directory under a result's name (symbolic, or
// a second name of another file) is replaced by the result; the file it
// names is never written. Before the run and between output points alike.
TEST_F(one_element_tables, links_under_result_names_are_replaced_and_their_targets_kept) {
  kor::db.ncontact_plane = 1;
  int ierr = 0;
  kor::nlc_path_append(1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, ierr);
  ASSERT_EQ(ierr, 0);
  for (const bool hard : {false, true}) {
    for (const bool between_points : {false, true}) {
      for (const auto& e : fs::directory_iterator(dir.path()))
        fs::remove_all(e.path());
      kor::output_csv_reset();
      kor::output_vtu_reset();
      if (between_points) {
        write_point(4, 0.5, ierr);
        ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
      }
      for (const char* name : result_names) {
        const std::string precious = file(std::string("precious_") + name);
        std::ofstream(precious) << "precious\n";
        fs::remove(file(name));
        if (hard)
          fs::create_hard_link(precious, file(name));
        else
          fs::create_symlink(precious, file(name));
      }
      write_point(5, 1.0, ierr);
      const std::string what = std::string(hard ? "hard" : "symbolic") +
                               (between_points ? " links between points" : " links");
      ASSERT_EQ(ierr, 0) << what << ": " << kor_test::last_error_message();
      for (const char* name : result_names) {
        EXPECT_EQ(kor_test::read_file(file(std::string("precious_") + name)), "precious\n")
            << name << ", " << what;
        EXPECT_FALSE(fs::is_symlink(file(name))) << name << ", " << what;
        EXPECT_TRUE(fs::is_regular_file(file(name))) << name << ", " << what;
        EXPECT_EQ(fs::hard_link_count(file(name)), 1u) << name << ", " << what;
      }
      if (!between_points) {
        // The appended tables start as fresh files: a header and the row.
        EXPECT_EQ(lines("history.csv").size(), 2u) << what;
        EXPECT_EQ(lines("nonlinear_lifecycle.csv").size(), 2u) << what;
      }
      EXPECT_EQ(lines("results.pvd").size(), between_points ? 7u : 6u) << what;
    }
  }
}

// A FIFO under a result's name (a device or a socket alike) is refused with
// the file's name and the reason, without waiting on it; before the run and
// between output points.
TEST_F(one_element_tables, a_fifo_under_a_result_name_is_refused_without_waiting) {
  kor::db.ncontact_plane = 1;
  int ierr = 0;
  kor::nlc_path_append(1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, ierr);
  ASSERT_EQ(ierr, 0);
  for (const bool between_points : {false, true}) {
    for (const char* name : result_names) {
      for (const auto& e : fs::directory_iterator(dir.path()))
        fs::remove_all(e.path());
      kor::output_csv_reset();
      kor::output_vtu_reset();
      if (between_points) {
        write_point(4, 0.5, ierr);
        ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
        fs::remove(file(name));
      }
      ASSERT_EQ(mkfifo(file(name).c_str(), 0600), 0);
      write_point(5, 1.0, ierr);
      EXPECT_EQ(ierr, 6000) << name;
      const std::string message = kor_test::last_error_message();
      EXPECT_NE(message.find(file(name) + ": not a regular file"), std::string::npos)
          << name << ": " << message;
      EXPECT_EQ(fs::status(file(name)).type(), fs::file_type::fifo) << name;
    }
  }
}

// A write the system refuses (here the file-size limit) names the file and
// the system's reason.
TEST_F(one_element_tables, a_failed_write_names_the_file_and_the_reason) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 200;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int ierr = 0;
  kor::output_csv_write_nodes(3, ierr);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(ierr, 6000);
  EXPECT_EQ(kor_test::last_error_message(),
            "failed to write node CSV row " + file("nodes_00000003.csv") + ": File too large");
}

// Runs fn with the file-size limit at bytes: a write past it fails
// (SIGXFSZ ignored) as on a full disk, data the stream held until a flush
// included.
template <class Fn> void with_file_size_limit(rlim_t bytes, Fn fn) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = bytes;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  fn();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
}

// A row that reaches the appended lifecycle file or the series index only
// when the stream is flushed, and cannot be written then, fails the output
// point with the file's name and the reason.
TEST_F(one_element_tables, a_failed_flush_of_the_lifecycle_table_or_the_series_fails) {
  int ierr = 0;
  write_point(4, 0.5, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const auto room = [&](const char* name) { return fs::file_size(file(name)) + 10; };
  with_file_size_limit(room("nonlinear_lifecycle.csv"),
                       [&] { kor::output_csv_write_nl_lifecycle(ierr); });
  EXPECT_EQ(ierr, 6000);
  EXPECT_EQ(kor_test::last_error_message(), "failed to write nonlinear lifecycle CSV row " +
                                                file("nonlinear_lifecycle.csv") +
                                                ": File too large");
  with_file_size_limit(room("results.pvd"), [&] { kor::output_vtu_add_to_series(5, 1.0, ierr); });
  EXPECT_EQ(ierr, 6000);
  EXPECT_EQ(kor_test::last_error_message(),
            "failed to write PVD output " + file("results.pvd") + ": File too large");
}

// A process killed while it writes a table (here by the file-size signal,
// part of the table written) leaves no file under the table's name: the
// table is only renamed into place whole.
TEST_F(one_element_tables, a_run_killed_inside_a_table_leaves_no_file_under_its_name) {
  for (const char* name : {"nodes_00000003.csv", "result_00000003.vtu"}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit none{0, 0};
      setrlimit(RLIMIT_CORE, &none);
      rlimit small{200, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &small);
      int ierr = 0;
      if (name[0] == 'n')
        kor::output_csv_write_nodes(3, ierr);
      else
        kor::output_vtu_write_step_file(3, ierr);
      _exit(0); // not reached: the signal ends the process at the limit
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << name;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ) << name;
    EXPECT_FALSE(fs::exists(file(name))) << name;
  }
}

TEST_F(output_fixture, contact_table_is_written_only_with_contact_pairs_or_planes) {
  int ierr = -1;
  kor::output_csv_write_contact(3, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_FALSE(fs::exists(file("contact_00000003.csv")));
}

TEST_F(output_fixture, contact_rows_carry_each_pair_state_and_the_state_summary) {
  int ierr = -1;
  kor::database_allocate_contact_pair(3, ierr);
  ASSERT_EQ(ierr, 0);
  auto& ps = kor::db.contact_pair_state;
  // Pair 1 slides (maintained, slip events only), pair 2 is released, pair 3
  // sticks and slips (restick); deepest penetrations 0.003, 0 and 0.004.
  const int status[] = {2, 3, 1}, stick[] = {0, 4, 2}, slip[] = {3, 1, 1};
  for (int p = 1; p <= 3; ++p) {
    ps.contact_pair_status(p) = status[p - 1];
    ps.contact_pair_stick_count(p) = stick[p - 1];
    ps.contact_pair_slip_count(p) = slip[p - 1];
  }
  ps.contact_pair_gap_residual(1) = 0.003;
  ps.contact_pair_gap_residual(3) = 0.004;
  ps.contact_pair_activation_count(3) = 1;
  kor::output_csv_write_contact(4, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const std::vector<std::string> rows = lines("contact_00000004.csv");
  ASSERT_EQ(rows.size(), 5u);
  // Columns 28..33: open, closed-stick, closed-slip, closed-restick,
  // separating, failed-projection.
  auto states = [](const std::string& row) {
    const std::vector<std::string> f = split_fields(row);
    return std::vector<std::string>(f.begin() + 27, f.begin() + 33);
  };
  const std::string one = i12(1), zero = i12(0);
  EXPECT_EQ(states(rows[2]), (std::vector<std::string>{zero, zero, one, zero, zero, zero}));
  EXPECT_EQ(states(rows[3]), (std::vector<std::string>{zero, zero, zero, zero, one, zero}));
  EXPECT_EQ(states(rows[4]), (std::vector<std::string>{zero, zero, zero, one, zero, zero}));

  // The SUMMARY row is the state summary.
  int c[7];
  double g[6];
  kor::contact_get_state_summary(c[0], c[1], c[2], c[3], c[4], c[5], g[0], g[1], g[2], g[3], g[4],
                                 g[5], c[6]);
  const std::vector<std::string> summary = split_fields(rows[1]);
  EXPECT_EQ(states(rows[1]), (std::vector<std::string>{i12(c[0]), i12(c[1]), i12(c[2]), i12(c[3]),
                                                       i12(c[4]), i12(c[5])}));
  EXPECT_EQ(states(rows[1]), (std::vector<std::string>{zero, zero, one, one, one, zero}));
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(summary[static_cast<std::size_t>(22 + k)], kor::fmt_es(g[k], 24, 16));
  EXPECT_EQ(summary[22], kor::fmt_es(0.004, 24, 16));
  EXPECT_EQ(summary[26], i12(1)); // active-set flips
}

TEST_F(output_fixture, per_step_file_names_carry_eight_digits_and_grow_beyond) {
  const std::string d = dir.path().string();
  struct name_case {
    std::string directory;
    const char* prefix;
    int step;
    std::string name;
  };
  const name_case cases[] = {
      {".", "nodes", 0, "nodes_00000000.csv"},
      {".", "nodes", 12, "nodes_00000012.csv"},
      {".", "elements", 99999999, "elements_99999999.csv"},
      {".", "reactions", 123456789, "reactions_123456789.csv"},
      {".", "contact", -5, "contact_-00000005.csv"},
      {d, "contact", 12, d + "/contact_00000012.csv"},
      {d + "/", "nodes", 1, d + "//nodes_00000001.csv"},
  };
  for (const name_case& c : cases) {
    int ierr = -1;
    kor::output_csv_set_directory(c.directory, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(kor::output_csv_step_filename(c.prefix, c.step), c.name);
  }
  int ierr = -1;
  kor::output_csv_set_directory(".", ierr);
  EXPECT_EQ(kor::output_csv_filename(), "history.csv");
  EXPECT_EQ(kor::output_csv_path_filename(), "continuation_path.csv");
  EXPECT_EQ(kor::output_csv_lifecycle_filename(), "nonlinear_lifecycle.csv");
  kor::output_csv_set_directory("  " + d, ierr);
  EXPECT_EQ(kor::output_csv_filename(), d + "/history.csv");
  EXPECT_EQ(kor::output_csv_build_path("buckling.csv"), d + "/buckling.csv");
  // A trailing slash is kept: the joined names carry two.
  kor::output_csv_set_directory(d + "/", ierr);
  EXPECT_EQ(kor::output_csv_filename(), d + "//history.csv");
  EXPECT_EQ(kor::output_csv_path_filename(), d + "//continuation_path.csv");
  EXPECT_EQ(kor::output_csv_lifecycle_filename(), d + "//nonlinear_lifecycle.csv");
}

TEST_F(output_fixture, a_directory_that_cannot_be_created_fails_and_keeps_the_old_one) {
  const std::string d = dir.path().string();
  std::ofstream(file("plain.txt")) << "x";
  int ierr = -1;
  kor::output_csv_set_directory(d + "/plain.txt/out", ierr);
  EXPECT_EQ(ierr, 6000);
  EXPECT_EQ(kor_test::last_error_message(),
            "failed to create output directory " + d + "/plain.txt/out: Not a directory");
  EXPECT_EQ(kor::output_csv_directory(), d);
}

TEST(output_csv_fields, field_count_counts_commas_up_to_the_last_non_blank) {
  struct count_case {
    const char* line;
    int count;
  };
  const count_case cases[] = {
      {"", 0}, {"    ", 0}, {"text", 1}, {"a,b,,d", 4}, {"a,b   ", 2}, {"a,b,  ", 3},
  };
  for (const count_case& c : cases)
    EXPECT_EQ(kor::csv_field_count(c.line), c.count) << c.line;
  EXPECT_EQ(kor::csv_field_count(kor::path_schema_header()), kor::path_csv_column_count);
  EXPECT_EQ(kor::csv_field_count(kor::life_schema_header()), kor::life_csv_column_count);
  EXPECT_TRUE(kor::path_schema_required_ok(kor::path_schema_header()));
  EXPECT_FALSE(kor::path_schema_required_ok("step,time,arc_mode"));
  EXPECT_TRUE(kor::life_schema_required_ok(kor::life_schema_header()));
}

TEST_F(output_fixture, element_average_is_the_equal_weight_mean_and_maxima_are_not_averaged) {
  kor_test::build_model({{1, 0, 0, 0}, {2, 1, 0, 0}, {3, 0, 1, 0}, {4, 0, 0, 1}},
                        {{1, "C3D10", {1, 2, 3, 4}}}, 4);
  auto& ip = kor::db.integration_point_state;
  for (int p = 1; p <= 4; ++p) {
    ip.stress(1, p) = p;                   // mean 2.5
    ip.strain(2, p) = p == 3 ? -7.0 : 1.0; // membrane maximum 7
    ip.statev(12, p) = 0.5 * p;            // curvature maximum 2, mean 1.25
  }
  std::array<double, 6> sig, eps, peps;
  std::array<double, 3> kappa;
  double eqps, damage, mem, ben, shr;
  kor::output_csv_average_element(1, sig, eps, peps, eqps, damage, &mem, &ben, &shr, &kappa);
  EXPECT_EQ(sig[0], 2.5);
  EXPECT_EQ(eps[1], -1.0);
  EXPECT_EQ(mem, 7.0);
  EXPECT_EQ(ben, 2.0);
  EXPECT_EQ(kappa[2], 1.25);
  EXPECT_EQ(peps[5], 0.0);
  // Out of range, or before the state exists: zeros.
  for (int elem : {0, 2}) {
    kor::output_csv_average_element(elem, sig, eps, peps, eqps, damage, &mem);
    EXPECT_EQ(sig[0], 0.0);
    EXPECT_EQ(mem, 0.0);
  }
  kor::db_release(ip.elem_gp_start, ip.elem_ngp);
  kor::output_csv_average_element(1, sig, eps, peps, eqps, damage);
  EXPECT_EQ(sig[0], 0.0);
}

} // namespace

namespace {

// The quote that a directory name may not hold follows the platform family
// named by the variable OS.
TEST_F(output_fixture, quote_rule_follows_the_platform_family) {
  const char* old = std::getenv("OS");
  const std::string saved = old ? old : "";
  const std::string d = dir.path().string();
  struct quote_case {
    const char* os; // nullptr: variable unset
    const char* name;
    const char* message; // nullptr: accepted
  };
  const quote_case cases[] = {
      {nullptr, "it's", nullptr},
      {nullptr, "say\"hi\"", nullptr},
      {"Windows_NT", "it's", nullptr},
      {"Windows_NT", "say\"so\"", "output directory path must not contain double quotes"},
      {"windows", "say \"it\"", nullptr},
  };
  for (const quote_case& c : cases) {
    if (c.os)
      setenv("OS", c.os, 1);
    else
      unsetenv("OS");
    int ierr = -1;
    kor::output_csv_ensure_directory(d + "/" + c.name, ierr);
    if (c.message) {
      EXPECT_EQ(ierr, 6000) << c.name;
      EXPECT_EQ(kor_test::last_error_message(), c.message) << c.name;
      EXPECT_FALSE(std::filesystem::exists(d + "/" + c.name)) << c.name;
    } else {
      EXPECT_EQ(ierr, 0) << c.name;
      EXPECT_TRUE(std::filesystem::is_directory(d + "/" + c.name)) << c.name;
    }
  }
  if (old)
    setenv("OS", saved.c_str(), 1);
  else
    unsetenv("OS");
}

} // namespace

namespace {

// Lines of three groups and a part, made on 1 and on 8 threads (more lines
// than the serial bound), come out in order; a closed file takes none.
TEST(output_lines, lines_made_on_many_threads_are_put_in_order) {
  const int n = 3 * kor::output_line_group + 17;
  const fs::path path = fs::temp_directory_path() / "kor_test_output_lines.txt";
  auto make = [](std::string& line, int k) {
    line.clear();
    line.append("row ").append(std::to_string(k)).append(std::string(k % 7, '.'));
  };
  std::string expected;
  for (int k = 1; k <= n; ++k) {
    std::string line;
    make(line, k);
    expected += line + "\n";
  }
  const int saved = omp_get_max_threads();
  for (int threads : {1, 8}) {
    omp_set_num_threads(threads);
    kor::output_text_file file;
    ASSERT_TRUE(file.open(path.string(), "wb"));
    EXPECT_TRUE(kor::output_put_lines(file, n, make));
    ASSERT_TRUE(file.close());
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, expected) << threads << " threads";
  }
  omp_set_num_threads(saved);
  fs::remove(path);
  kor::output_text_file closed;
  EXPECT_FALSE(kor::output_put_lines(closed, n, make));
}

} // namespace
