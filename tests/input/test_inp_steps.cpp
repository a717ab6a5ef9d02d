/*
 * Reads input decks that end in step keywords such as *STATIC, *DYNAMIC, *BUCKLING and *CYCLIC
 * SYMMETRY, and checks what they leave in the global kor::control or which error text they raise.
 * A deck is the tet_mesh text plus a tail, often taken from a table row; read_deck returns 0 or an
 * error code, and the fields are compared afterwards. Because kor::control outlives a read, the
 * table loops over control values restore its defaults before each row. The step count rule is
 * also tested alone through kor::inp_step_count, and the last test looks at the log text in out.
 */
#include <gtest/gtest.h>

#include "input/deck_test.hpp"

#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "input/kor_inp_helpers.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_database.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor_test::tet_mesh;

class inp_steps : public kor_test::deck_test {};

// The quotient total / dt is truncated, and one more step is added when the time left over exceeds
// 1e-10 of the total. With dt 0.25, a total of 1.0 + 5e-11 gives 4 whole steps and leaves 5e-11,
// which is dropped; 1.0 + 2e-10 leaves 2e-10, which is above the limit, so the count is 5. The
// same rule mends 0.3 / 0.1: truncation gives 2, about 0.1 is left, and the count becomes 3.
TEST_F(inp_steps, step_count_adds_a_last_step_only_for_a_remainder_above_1e_10_of_the_total) {
  struct count_case {
    double total;
    double dt;
    // False when the count does not fit an int: 1.0 / 1.0e-12 asks for 1e12 steps, far above
    // 2147483647.
    bool fits;
    int count;
  };
  const count_case cases[] = {
      {1.0, 0.25, true, 4},
      {0.3, 0.1, true, 3}, // the quotient 2.9999999999999996 truncates to 2
      {1.0, 0.3, true, 4},
      {1.0, 2.0, true, 1},
      {1.0 + 5.0e-11, 0.25, true, 4},
      {1.0 + 2.0e-10, 0.25, true, 5},
      {2147483646.0, 1.0, true, 2147483646},
      {1.0, 1.0e-12, false, 0},
      {1.0e300, 1.0e-300, false, 0}, // the quotient is infinite
  };
  for (const auto& c : cases) {
    int n = 0;
    EXPECT_EQ(kor::inp_step_count(c.total, c.dt, n), c.fits) << c.total << " / " << c.dt;
    // The value left in n after a refusal is not checked, so the 0 in those rows is a filler.
    if (c.fits) {
      EXPECT_EQ(n, c.count) << c.total << " / " << c.dt;
    }
  }
}

// A single number means different things to the two keywords: after *STATIC it is the increment
// and the total stays 1.0, after *DYNAMIC it is the total time and no user step is set. With two
// numbers both read increment, then total. *STATIC writes its count to nstep_max and
// max_increment, *DYNAMIC to nstep_max alone, which is why the last row ends with nstep_max 0 but
// still has the 10 of the earlier *STATIC line.
TEST_F(inp_steps, static_and_dynamic_lines_set_the_time_controls) {
  struct step_case {
    std::string tail;
    int analysis;
    double time_end;
    double dt_user;
    bool use_user_dt;
    int nstep_max;
    int max_increment; // the default 0 unless *STATIC sets it
  };
  const step_case cases[] = {
      {"*STATIC\n", 2, 1.0, 1.0, true, 1, 1},
      {"*STATIC\n0.1, 1.0\n", 2, 1.0, 0.1, true, 10, 10},
      {"*STATIC\n0.3, 1.0\n", 2, 1.0, 0.3, true, 4, 4},
      {"*STATIC\n0.25, 1.0\n", 2, 1.0, 0.25, true, 4, 4},
      {"*STATIC\n2.0, 1.0\n", 2, 1.0, 2.0, true, 1, 1},
      {"*STATIC\n0.1\n", 2, 1.0, 0.1, true, 10, 10},
      {"*STATIC\n0.1, 0.3\n", 2, 0.3, 0.1, true, 3, 3},
      {"*STATIC\n, 5.0\n", 2, 1.0, 1.0, true, 1, 1},              // blank first field: defaults
      {"*STATIC\n0.5, 2.0\n0.1, 1.0\n", 2, 2.0, 0.5, true, 4, 4}, // one line only
      {"*DYNAMIC\n5.0\n", 1, 5.0, 0.0, false, 0, 0},
      // A blank increment before the total time: the total time alone.
      {"*DYNAMIC\n, 5.0\n", 1, 5.0, 0.0, false, 0, 0},
      {"*DYNAMIC\n1.0e-3, 1.0\n", 1, 1.0, 1.0e-3, true, 1000, 0},
      {"*DYNAMIC\n0.3, 1.0\n", 1, 1.0, 0.3, true, 4, 0},
      {"*DYNAMIC\n*STATIC\n", 2, 1.0, 1.0, true, 1, 1},
      // The last keyword wins what it writes; *DYNAMIC alone writes only the kind.
      {"*STATIC\n0.1, 1.0\n*DYNAMIC\n", 1, 1.0, 0.1, true, 10, 10},
      {"*STATIC\n0.1, 1.0\n*DYNAMIC\n2.0\n", 1, 2.0, 0.0, false, 0, 10},
  };
  for (const auto& c : cases) {
    // Starting from the defaults keeps a row from passing or failing on values of the row before:
    // the first *DYNAMIC row expects max_increment 0 right after a *STATIC row that sets it to 4.
    kor::control_set_defaults();
    ASSERT_EQ(read_deck(tet_mesh + c.tail), 0) << c.tail << kor_test::last_error_message();
    const kor::run_controls& k = kor::control;
    EXPECT_EQ(k.analysis_type, c.analysis) << c.tail;
    // Exact comparison of doubles works here because the deck text and the literal in the table
    // are the same decimal number, converted without further arithmetic.
    EXPECT_EQ(k.time_end, c.time_end) << c.tail;
    EXPECT_EQ(k.dt_user, c.dt_user) << c.tail;
    EXPECT_EQ(k.use_user_dt, c.use_user_dt) << c.tail;
    EXPECT_EQ(k.nstep_max, c.nstep_max) << c.tail;
    EXPECT_EQ(k.max_increment, c.max_increment) << c.tail;
  }
}

// The four fields are initial increment, total time, minimum increment and maximum increment. A
// minimum of 0 is accepted, and the maximum of 0.5 has no part in the count.
TEST_F(inp_steps, static_line_sets_the_increment_controls_and_resets_the_load_controls) {
  // Both load controls get values different from the ones expected below, so the checks show that
  // the read wrote them.
  kor::control.load_factor = 3.0;
  kor::control.static_ramp_load = false;
  ASSERT_EQ(read_deck(tet_mesh + "*STATIC\n0.2, 1.0, 0, 0.5\n"), 0)
      << kor_test::last_error_message();
  const kor::run_controls& k = kor::control;
  EXPECT_EQ(k.static_initial_increment, 0.2);
  EXPECT_EQ(k.static_min_increment, 0.0);
  EXPECT_EQ(k.static_max_increment, 0.5);
  EXPECT_EQ(k.load_factor, 1.0);
  EXPECT_TRUE(k.static_ramp_load);
  // The total 1.0 divided by the initial increment 0.2 gives 5.
  EXPECT_EQ(k.max_increment, 5);
}

// What counts is the analysis in force when plain *BUCKLING is met. A *DYNAMIC in between replaces
// *STATIC, and so does a *BUCKLING GEOMETRIC LINE block, so both rows end without a preload. A
// geometric line block that comes after *BUCKLING leaves the request already made as it is.
TEST_F(inp_steps, buckling_asks_for_a_preload_only_straight_after_static) {
  struct buckling_case {
    std::string tail;
    bool preload;
    int modes;
  };
  const buckling_case cases[] = {
      {"*STATIC\n*BUCKLING\n3\n", true, 3},
      {"*BUCKLING\n", false, 1},
      {"*BUCKLING\n, 7\n", false, 1}, // a blank field keeps the count
      {"*STATIC\n*DYNAMIC\n*BUCKLING\n2\n", false, 2},
      {"*STATIC\n*BUCKLING GEOMETRIC LINE\n*BUCKLING\n", false, 1},
      {"*STATIC\n*BUCKLING\n*BUCKLING GEOMETRIC LINE\n", true, 1},
      {"*BUCKLING\n4\n5\n", false, 4}, // one line only
  };
  for (const auto& c : cases) {
    kor::control_set_defaults();
    ASSERT_EQ(read_deck(tet_mesh + c.tail), 0) << c.tail << kor_test::last_error_message();
    EXPECT_EQ(kor::control.analysis_type, kor::analysis_buckling) << c.tail;
    EXPECT_EQ(kor::control.buckling_static_preload_req, c.preload) << c.tail;
    EXPECT_EQ(kor::control.buckling_num_modes, c.modes) << c.tail;
  }
}

// The third field of a member line goes to one of two arrays, chosen by the block header: to the
// force in a plain block, to the area in a PRELOAD block, while the other array holds 0.0. So
// 5.0e3 is stored as a force and 0.01 as an area. The headers also show that a space, an
// underscore or a hyphen may join GEOMETRIC and LINE.
TEST_F(inp_steps, geometric_line_members_accumulate_over_blocks_with_their_block_kind) {
  ASSERT_EQ(read_deck(tet_mesh + "*BUCKLING GEOMETRIC LINE\n1, 2, 5.0e3\n3, 4, 1.5\n"
                                 "*BUCKLING GEOMETRIC_LINE, PRELOAD\n2, 3, 0.01\n"),
            0)
      << kor_test::last_error_message();
  const kor::run_controls& k = kor::control;
  EXPECT_EQ(k.analysis_type, kor::analysis_buckling);
  ASSERT_EQ(k.buckling_geom_line_count, 3);
  const int node1[] = {1, 3, 2};
  const int node2[] = {2, 4, 3};
  const int kind[] = {kor::buck_geom_explicit, kor::buck_geom_explicit, kor::buck_geom_preload};
  const double force[] = {5.0e3, 1.5, 0.0};
  const double area[] = {0.0, 0.0, 0.01};
  // The control arrays count from 1 and the expected arrays from 0, hence i - 1.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(k.buckling_geom_line_node1(i), node1[i - 1]) << i;
    EXPECT_EQ(k.buckling_geom_line_node2(i), node2[i - 1]) << i;
    EXPECT_EQ(k.buck_geom_line_kind(i), kind[i - 1]) << i;
    EXPECT_EQ(k.buckling_geom_line_force(i), force[i - 1]) << i;
    EXPECT_EQ(k.buck_geom_line_area(i), area[i - 1]) << i;
  }

  // 64 members over two blocks fit; the 65th fails.
  std::string deck = tet_mesh + "*BUCKLING GEOMETRIC LINE\n";
  // A second header goes in before member 33, so each block holds 32 members; the limit of 64
  // therefore applies to the total and not to one block.
  for (int i = 1; i <= 64; ++i)
    deck += (i == 33 ? "*BUCKLING GEOMETRIC-LINE, PRELOAD\n" : "") + std::to_string(i) + ", 1, 1\n";
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  EXPECT_EQ(kor::control.buckling_geom_line_count, 64);
  EXPECT_EQ(read_deck(deck + "65, 1, 1\n"), kor::kor_err_input);
  EXPECT_EQ(kor_test::last_error_message(), "too many *BUCKLING GEOMETRIC LINE entries");
}

// The later header gives neither WAVE nor PENALTY, and the result is 0 and 1.0e12 instead of the 1
// and 5e8 of the first block. A repeated block thus starts again from the defaults and does not
// merge with the earlier one.
TEST_F(inp_steps, cyclic_block_replaces_the_settings_and_pairs_of_an_earlier_one) {
  // The constraint builder runs after the read: every paired node exists.
  // (Node 8 is node 7 turned by the 30 degrees of the later block's 12 sectors.)
  ASSERT_EQ(read_deck(tet_mesh + "*NODE\n7, 2, 0, 0\n8, 1.7320508075688772, 1, 0\n" +
                      "*CYCLIC SYMMETRY, SECTORS=4, WAVE=1, DOF=3, PENALTY=5e8\n"
                      "1, 2\n3, 4\n"
                      "*cyclic_symmetry, sectors=12, dof=6\n7, 8\n"),
            0)
      << kor_test::last_error_message();
  const kor::run_controls& k = kor::control;
  EXPECT_EQ(k.cyclic_num_sectors, 12);
  EXPECT_EQ(k.cyclic_wave_number, 0);
  EXPECT_EQ(k.cyclic_dof_count, 6);
  EXPECT_EQ(k.cyclic_penalty, 1.0e12);
  ASSERT_EQ(k.cyclic_pair_count, 1);
  EXPECT_EQ(k.cyclic_master_node(1), 7);
  EXPECT_EQ(k.cyclic_slave_node(1), 8);
  // Slot 2 held master node 3 from the first block; reading 0 shows that old pairs are cleared and
  // not just hidden by the smaller count.
  EXPECT_EQ(k.cyclic_master_node(2), 0);

  std::string deck = tet_mesh + "*NODE\n";
  // Points at the origin stay in place under a turn about z, so these masters match slaves that
  // also lie at the origin.
  for (int i = 5; i <= 128; ++i)
    deck += std::to_string(i) + ", 0, 0, 0\n";
  // Each paired node where its first lands turned by 180 degrees about z.
  for (int i = 1001; i <= 1129; ++i)
    deck += std::to_string(i) + (i == 1002 ? ", -1, 0, 0\n"
                                 : i == 1003 ? ", 0, -1, 0\n"
                                 : i == 1004 ? ", 0, 0, 1\n"
                                             : ", 0, 0, 0\n");
  // Two sectors make the sector angle 360 / 2 = 180 degrees, the turn the slave coordinates above
  // were chosen for.
  deck += "*CYCLIC-SYMMETRY, SECTORS=2\n";
  for (int i = 1; i <= 128; ++i)
    deck += std::to_string(i) + ", " + std::to_string(1000 + i) + "\n";
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  EXPECT_EQ(kor::control.cyclic_pair_count, 128);
  EXPECT_EQ(kor::control.cyclic_slave_node(128), 1128);
  // Both fields of the 129th pair are read before the limit is checked.
  EXPECT_EQ(read_deck(deck + "129, x\n"), kor::kor_err_input);
  EXPECT_EQ(kor_test::last_error_message(), "failed to parse cyclic slave node");
  EXPECT_EQ(read_deck(deck + "129, 1129\n"), kor::kor_err_input);
  EXPECT_EQ(kor_test::last_error_message(), "too many cyclic symmetry node pairs");

  // A new deck starts without the settings of the last one.
  ASSERT_EQ(read_deck(tet_mesh), 0) << kor_test::last_error_message();
  EXPECT_EQ(kor::control.cyclic_pair_count, 0);
  EXPECT_EQ(kor::control.cyclic_num_sectors, 0);
}

// A number that cannot be used fails in one of two ways. For *STATIC and *DYNAMIC, text, nan, inf
// and an overflowing 1e999 give a parse message, while a readable value out of range, such as 0,
// gives a message about the range. The cyclic SECTORS, WAVE and PENALTY parameters report both
// kinds as a parse failure; DOF=4 has a message of its own.
TEST_F(inp_steps, bad_step_lines_stop_the_read_with_their_message) {
  struct fault_case {
    std::string tail;
    const char* message;
  };
  const fault_case cases[] = {
      {"*STATIC\nx\n", "failed to parse *STATIC initial increment"},
      {"*STATIC\nnan\n", "failed to parse *STATIC initial increment"},
      {"*STATIC\n0\n", "*STATIC initial increment must be positive"},
      {"*STATIC\n0.1, t\n", "failed to parse *STATIC total time"},
      {"*STATIC\n0.1, -1\n", "*STATIC total time must be positive"},
      {"*STATIC\n0.1, 1.0, m\n", "failed to parse *STATIC minimum increment"},
      {"*STATIC\n0.1, 1.0, -0.01\n", "*STATIC minimum increment must be non-negative"},
      {"*STATIC\n0.1, 1.0, 0, 1e999\n", "failed to parse *STATIC maximum increment"},
      {"*STATIC\n0.1, 1.0, 0, 0\n", "*STATIC maximum increment must be positive"},
      {"*STATIC\n1e-12, 1.0\n", "*STATIC increment count is too large"},
      {"*DYNAMIC\n,\n", "*DYNAMIC data line is empty"},
      {"*DYNAMIC\n, -1\n", "*DYNAMIC total time must be positive"},
      {"*DYNAMIC\n, soon\n", "failed to parse *DYNAMIC total time"},
      {"*DYNAMIC\nfast\n", "failed to parse *DYNAMIC first value"},
      {"*DYNAMIC\n-1\n", "*DYNAMIC first value must be positive"},
      {"*DYNAMIC\n0.1, inf\n", "failed to parse *DYNAMIC total time"},
      {"*DYNAMIC\n0.1, 0\n", "*DYNAMIC total time must be positive"},
      {"*DYNAMIC\n1e-300, 1e300\n", "*DYNAMIC step count is too large"},
      {"*BUCKLING\n2.5\n", "failed to parse *BUCKLING mode count"},
      {"*BUCKLING\n0\n", "*BUCKLING mode count must be positive"},
      {"*BUCKLING GEOMETRIC LINE\nA, 2, 1\n", "failed to parse buckling geometric line node 1"},
      {"*BUCKLING GEOMETRIC LINE\n1\n", "failed to parse buckling geometric line node 2"},
      {"*BUCKLING GEOMETRIC LINE\n1, 2\n", "failed to parse buckling geometric line value"},
      {"*BUCKLING GEOMETRIC LINE\n1, 2, -3\n", "buckling geometric line value must be positive"},
      {"*CYCLIC SYMMETRY\n1, 2\n", "*CYCLIC SYMMETRY requires SECTORS"},
      {"*CYCLIC SYMMETRY, SECTORS=0\n", "failed to parse cyclic sector count"},
      {"*CYCLIC SYMMETRY, SECTORS=1.5\n", "failed to parse cyclic sector count"},
      {"*CYCLIC SYMMETRY, SECTORS=4, WAVE=-1\n", "failed to parse cyclic wave number"},
      {"*CYCLIC SYMMETRY, SECTORS=4, DOF=x\n", "failed to parse cyclic dof count"},
      {"*CYCLIC SYMMETRY, SECTORS=4, DOF=4\n", "cyclic symmetry DOF must be 3 or 6"},
      {"*CYCLIC SYMMETRY, SECTORS=4, PENALTY=0\n", "failed to parse cyclic penalty"},
      {"*CYCLIC SYMMETRY, SECTORS=4, PENALTY=inf\n", "failed to parse cyclic penalty"},
      {"*CYCLIC SYMMETRY, SECTORS=4\nx, 2\n", "failed to parse cyclic master node"},
  };
  for (const auto& c : cases) {
    // A failed read can leave fields already stored, as the checks after this loop show, so the
    // defaults are restored for each row.
    kor::control_set_defaults();
    EXPECT_EQ(read_deck(tet_mesh + c.tail), kor::kor_err_input) << c.tail;
    EXPECT_EQ(kor_test::last_error_message(), c.message) << c.tail;
  }
  // Fields stored before the failing check keep their values.
  ASSERT_EQ(read_deck(tet_mesh + "*STATIC\n0.5, 2.0, -1\n"), kor::kor_err_input);
  // The third field, a minimum of -1, stops the read after the first two were stored. Callers
  // cannot rely on a failed read leaving kor::control as it was.
  EXPECT_EQ(kor::control.dt_user, 0.5);
  EXPECT_EQ(kor::control.time_end, 2.0);
  ASSERT_EQ(read_deck(tet_mesh + "*CYCLIC SYMMETRY, SECTORS=4, DOF=4\n"), kor::kor_err_input);
  // SECTORS was stored before DOF=4 was refused.
  EXPECT_EQ(kor::control.cyclic_num_sectors, 4);
}

} // namespace

namespace {

using kor_test::tet_mesh;

class inp_step_warnings : public kor_test::deck_test {};

// Step features the reader does not follow are named in the log, never
// dropped in silence; what it does follow gives no warning.
TEST_F(inp_step_warnings, step_nlgeom_and_several_steps_are_warned_about) {
  // The whole line is compared, newline included, so a change of wording in the reader must be
  // made here too.
  const std::string nlgeom_warning =
      "[WARNING] *STEP NLGEOM is not followed: the step runs with small-displacement kinematics\n";
  struct step_case {
    std::string steps;
    bool nlgeom;
    int merged; // *STEP blocks merged, 0 for none
  };
  const step_case cases[] = {
      {"*STEP\n*STATIC\n*END STEP\n", false, 0},
      {"*STEP, NLGEOM=NO\n*STATIC\n*END STEP\n", false, 0},
      {"*STEP, NLGEOM\n*STATIC\n*END STEP\n", true, 0},
      {"*step, nlgeom=yes\n*STATIC\n*END STEP\n", true, 0},
      {"*STEP\n*STATIC\n*END STEP\n*STEP\n*DYNAMIC\n1e-7, 1e-6\n*END STEP\n", false, 2},
  };
  // Both warnings are checked in both directions: they must appear where the row asks for them and
  // be absent elsewhere. A bare NLGEOM counts as yes, NLGEOM=NO as no.
  for (const step_case& c : cases) {
    SCOPED_TRACE(c.steps);
    ASSERT_EQ(read_deck(tet_mesh + c.steps), 0) << out;
    EXPECT_EQ(out.find(nlgeom_warning) != std::string::npos, c.nlgeom) << out;
    const std::string merged = "[WARNING] deck has " + std::to_string(c.merged) +
                               " *STEP blocks: they are read as one merged step, the last "
                               "analysis keyword deciding the analysis; every load and support "
                               "takes its last value from the start of the run, so a history "
                               "(load, then unload) is not followed\n";
    // The short text is searched first so that a row with merged 0 fails on any form of the
    // message; the full text with its count is needed just for merged decks.
    EXPECT_EQ(out.find("*STEP blocks") != std::string::npos, c.merged > 0) << out;
    if (c.merged > 0) {
      EXPECT_NE(out.find(merged), std::string::npos) << out;
    }
  }
  // The merged deck runs the last analysis keyword it holds.
  EXPECT_EQ(kor::control.analysis_type, kor::analysis_explicit_dynamic);
}

} // namespace
