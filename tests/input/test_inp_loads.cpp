/*
 * Feeds small decks with amplitude, boundary, concentrated and distributed load lines to the
 * reader and checks the records it leaves in kor::db. A test appends its lines to tet_mesh, hands
 * the text to read_deck and gets back an error code, 0 on success. The checks then read the global
 * tables, whose indices start at 1, so they describe the latest read and must come before the next
 * one. Failing decks are listed with the exact error text they must leave behind.
 */
#include <gtest/gtest.h>

#include "input/deck_test.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "input/kor_inp_helpers.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor_test::tet_mesh;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class inp_loads : public kor_test::deck_test {};

using point_list = std::vector<std::pair<double, double>>;

// Collects the points of amplitude a, counted from 1. Points of different amplitudes share one
// pair of arrays: amp_start is the index of the first point and amp_count says how many follow.
// With start 4 and count 3 the loop reads entries 4, 5 and 6; with count 0 it touches no entry and
// returns an empty list.
point_list amplitude_points(int a) {
  const auto& t = kor::db.amplitude_table;
  point_list v;
  for (int i = 0; i < t.amp_count(a); ++i)
    v.emplace_back(t.amp_time(t.amp_start(a) + i), t.amp_value(t.amp_start(a) + i));
  return v;
}

TEST_F(inp_loads, amplitude_points_follow_each_other_in_deck_order) {
  // RAMP has two pairs on its first line and a third on the next, so points may be spread over
  // lines freely. The D exponent in 3.0D0 must read as 3.0.
  const std::string deck = tet_mesh +
                           "*AMPLITUDE, NAME=ramp\n0.0, 0.0, 1.0, 2.5\n2, 3.0D0\n"
                           "*AMPLITUDE, NAME=\"Empty\"\n"
                           "*AMPLITUDE, NAME=STEP\n, 9\n" // a blank first time ends the line
                           "0, 1, 1, 1, 1, 4\n"
                           "*AMPLITUDE, NAME=RAMP\n5, 5\n"; // same name: unreachable second
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  ASSERT_EQ(kor::db.n_amp, 4);
  // 3 points for RAMP, 0 for EMPTY, 3 for STEP and 1 for the second RAMP.
  ASSERT_EQ(kor::db.n_amp_item, 7);
  const auto& t = kor::db.amplitude_table;
  EXPECT_EQ(t.amp_name(1), "RAMP");
  EXPECT_EQ(amplitude_points(1), (point_list{{0.0, 0.0}, {1.0, 2.5}, {2.0, 3.0}}));
  EXPECT_EQ(t.amp_name(2), "EMPTY");
  EXPECT_EQ(t.amp_count(2), 0);
  // An amplitude without points still gets a start: the next unused entry after the three points
  // of RAMP. STEP begins at the same entry.
  EXPECT_EQ(t.amp_start(2), 4);
  // A step keeps both of its equal times.
  EXPECT_EQ(amplitude_points(3), (point_list{{0.0, 1.0}, {1.0, 1.0}, {1.0, 4.0}}));
  EXPECT_EQ(amplitude_points(4), (point_list{{5.0, 5.0}}));
  // Names are stored in upper case, so ramp and RAMP collide, and the lookup answers with the
  // first of them.
  EXPECT_EQ(kor::database_find_amplitude("RAMP"), 1);
  // Halfway between (1, 2.5) and (2, 3): 2.5 + 0.5 * 0.5 = 2.75.
  EXPECT_DOUBLE_EQ(kor::database_amplitude_value(1, 1.5), 2.75);
}

TEST_F(inp_loads, bad_amplitude_headers_and_lines_stop_the_read_with_their_message) {
  struct fault_case {
    std::string tail;
    const char* message;
  };
  // An empty quoted name counts as no name. A time whose value field is absent or blank is
  // unmatched, even when more fields follow, while a value that is present but no finite number is
  // a parse failure. That is why nan, inf and 1e999 are refused like plain text.
  const fault_case cases[] = {
      {"*AMPLITUDE\n0, 0\n", "*AMPLITUDE is missing NAME parameter"},
      {"*AMPLITUDE, NAME=''\n0, 0\n", "*AMPLITUDE is missing NAME parameter"},
      {"*AMPLITUDE, NAME=A\nT, 0\n", "failed to parse amplitude time"},
      {"*AMPLITUDE, NAME=A\n0, 1, 2\n", "amplitude data has unmatched time value"},
      // No point is counted, so no point storage exists: the field is named.
      {"*AMPLITUDE, NAME=A\n0, , 2, 2\n", "amplitude data has unmatched time value"},
      {"*AMPLITUDE, NAME=A\n0, x\n", "failed to parse amplitude value"},
      {"*AMPLITUDE, NAME=A\n0, nan\n", "failed to parse amplitude value"},
      {"*AMPLITUDE, NAME=A\n0, 1e999\n", "failed to parse amplitude value"},
      {"*AMPLITUDE, NAME=A\ninf, 1\n", "failed to parse amplitude time"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_deck(tet_mesh + c.tail), kor::kor_err_input) << c.tail;
    EXPECT_EQ(kor_test::last_error_message(), c.message) << c.tail;
  }
  // The pair before the unmatched time stays stored.
  ASSERT_EQ(read_deck(tet_mesh + "*AMPLITUDE, NAME=A\n0, 1, 2\n"), kor::kor_err_input);
  EXPECT_EQ(amplitude_points(1), (point_list{{0.0, 1.0}}));
}

// Calls the line parser directly, with indices that do not fit the tables the read has sized for
// one amplitude of one point. Index 0 means no header came yet, index 2 lies past the last
// amplitude, and position 1 means the only slot is already taken.
TEST_F(inp_loads, amplitude_line_outside_the_allocated_table_fails) {
  ASSERT_EQ(read_deck(tet_mesh + "*AMPLITUDE, NAME=A\n0, 1\n"), 0)
      << kor_test::last_error_message();
  struct fault_case {
    int index;
    int pos;
    int code;
    const char* message;
  };
  const fault_case cases[] = {
      {0, 0, kor::kor_err_input, "*AMPLITUDE data appears before *AMPLITUDE"},
      {2, 0, kor::kor_err_internal, "amplitude index is out of range"},
      {1, 1, kor::kor_err_internal, "amplitude data count overflow"},
  };
  for (const auto& c : cases) {
    // The parser updates the position it is given, so it gets a copy and the case keeps the old
    // value to compare with.
    int pos = c.pos;
    int ierr = 0;
    kor::parse_amplitude_line("3, 4", c.index, pos, ierr);
    EXPECT_EQ(ierr, c.code) << c.message;
    EXPECT_EQ(kor_test::last_error_message(), c.message);
    // A refused point must not move the position.
    EXPECT_EQ(pos, c.pos);
  }
  // A deck without amplitude points has no point storage; a line without a
  // point still reads.
  ASSERT_EQ(read_deck(tet_mesh + "*AMPLITUDE, NAME=A\n, 9\n"), 0) << kor_test::last_error_message();
  int pos = 0;
  int ierr = 0;
  kor::parse_amplitude_line("3, 4", 1, pos, ierr);
  // Index 1 is valid here because the header was counted; the missing point storage is what fails,
  // and it is reported as an input error, not an internal one.
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(kor_test::last_error_message(), "*AMPLITUDE data storage is not allocated");
}

TEST_F(inp_loads, load_lines_become_records_with_the_amplitude_of_their_block) {
  // The shell gives nodes 1 to 3 the rotations loaded below.
  const std::string deck = tet_mesh + "*ELEMENT, TYPE=S3\n20, 1, 2, 3\n" +
                           "*NSET, NSET=Fixed\n1, 2\n"
                           "*AMPLITUDE, NAME=Ramp\n0, 0, 1, 1\n"
                           "*BOUNDARY, AMPLITUDE=ramp\n"
                           "12, 1\n"              // one component, value 0
                           "fixed, 1, 3\n"        // a range, set name upper-cased
                           "'fixed', 1, 3, 0.5\n" // quotes kept
                           "4, 3, 1, -2.5, 99\n"  // start above end; field 5 ignored
                           "*BOUNDARY\n3, 6, 6, 1.0D-2\n"
                           "*CLOAD, amplitude='RAMP'\n3, 2, 1.5\n"
                           "*CLOAD\nFIXED, 6, -4\n"
                           "*DLOAD, AMPLITUDE=RAMP\n"
                           "SKIN, p, 2.0e5, 7, 8, 9\n" // a pressure keeps (0, 0, 1)
                           "10, grav, 9.81\n"
                           "10, GRAV, 9.81, 0, -2, 0\n"
                           "*DLOAD\n10, HEAT, 1\n";
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  ASSERT_EQ(kor::db.nbc, 5);
  const auto& b = kor::db.boundary_table;
  // One expected *BOUNDARY record. amp is the index of the amplitude, with 0 for none.
  struct bc_row {
    std::string target;
    int first;
    int last;
    double value;
    int amp;
  };
  // Without a last dof the first one is repeated, so 12, 1 covers 1 to 1, and a missing value is
  // 0. A range given as 3 to 1 is stored in that order, not sorted. The last row has amplitude 0
  // because the second *BOUNDARY header names none: nothing carries over from the block before.
  const bc_row bcs[] = {{"12", 1, 1, 0.0, 1},
                        {"FIXED", 1, 3, 0.0, 1},
                        {"'FIXED'", 1, 3, 0.5, 1},
                        {"4", 3, 1, -2.5, 1},
                        {"3", 6, 6, 1.0e-2, 0}};
  for (int i = 1; i <= 5; ++i) {
    const bc_row& r = bcs[i - 1];
    EXPECT_EQ(b.bc_target(i), r.target) << i;
    EXPECT_EQ(b.bc_dof_start(i), r.first) << i;
    EXPECT_EQ(b.bc_dof_end(i), r.last) << i;
    EXPECT_EQ(b.bc_value(i), r.value) << i;
    EXPECT_EQ(b.bc_amp(i), r.amp) << i;
  }

  ASSERT_EQ(kor::db.ncload, 2);
  const auto& c = kor::db.concentrated_load_table;
  EXPECT_EQ(c.cload_target(1), "3");
  EXPECT_EQ(c.cload_dof(1), 2);
  EXPECT_EQ(c.cload_value(1), 1.5);
  // The quotes around RAMP are dropped in the header parameter, whereas the quoted target on a
  // data line above keeps them.
  EXPECT_EQ(c.cload_amp(1), 1);
  EXPECT_EQ(c.cload_target(2), "FIXED");
  EXPECT_EQ(c.cload_dof(2), 6);
  EXPECT_EQ(c.cload_value(2), -4.0);
  EXPECT_EQ(c.cload_amp(2), 0);

  ASSERT_EQ(kor::db.ndload, 4);
  const auto& d = kor::db.distributed_load_table;
  struct dload_row {
    std::string target;
    std::string label;
    double value;
    double dir[3];
    int amp;
  };
  // Only GRAV takes its direction from the line, and falls back to (0, 0, 1) when none is given. P
  // ignores 7, 8, 9. HEAT is stored under its own label with the default direction.
  const dload_row dloads[] = {{"SKIN", "P", 2.0e5, {0, 0, 1}, 1},
                              {"10", "GRAV", 9.81, {0, 0, 1}, 1},
                              {"10", "GRAV", 9.81, {0, -2, 0}, 1},
                              {"10", "HEAT", 1.0, {0, 0, 1}, 0}};
  for (int i = 1; i <= 4; ++i) {
    const dload_row& r = dloads[i - 1];
    EXPECT_EQ(d.dload_target(i), r.target) << i;
    EXPECT_EQ(d.dload_label(i), r.label) << i;
    EXPECT_EQ(d.dload_value(i), r.value) << i;
    // The component is the first index of dload_direction and the record the second.
    for (int k = 1; k <= 3; ++k)
      EXPECT_EQ(d.dload_direction(k, i), r.dir[k - 1]) << i << " " << k;
    EXPECT_EQ(d.dload_amp(i), r.amp) << i;
  }
}

TEST_F(inp_loads, bad_load_headers_and_lines_stop_the_read_with_their_message) {
  struct fault_case {
    std::string tail;
    const char* message;
  };
  // A dof must be a whole number, so 1.0 is refused. Fields with a default may be left out but not
  // be wrong: *BOUNDARY can omit its value, yet zero as a word fails. *CLOAD has no defaults, and
  // a GRAV direction needs three components once it is begun.
  const fault_case cases[] = {
      // Only an amplitude above the load can be named.
      {"*BOUNDARY, AMPLITUDE=LATER\n1, 1\n*AMPLITUDE, NAME=LATER\n0, 1\n",
       "load references unknown amplitude"},
      {"*CLOAD, AMPLITUDE=NONE\n1, 1, 1\n", "load references unknown amplitude"},
      {"*DLOAD, AMPLITUDE=NONE\n10, P, 1\n", "load references unknown amplitude"},
      {"*BOUNDARY\n, 1\n", "boundary line is missing target"},
      {"*BOUNDARY\n1\n", "failed to parse boundary first dof"},
      {"*BOUNDARY\n1, 1.0\n", "failed to parse boundary first dof"},
      {"*BOUNDARY\n1, 1, X\n", "failed to parse boundary last dof"},
      {"*BOUNDARY\n1, 1, 3, zero\n", "failed to parse boundary value"},
      {"*BOUNDARY\n1, 1, 3, nan\n", "failed to parse boundary value"},
      {"*CLOAD\n , 1, 1\n", "cload line is missing target"},
      {"*CLOAD\n1, , 1\n", "failed to parse cload dof"},
      {"*CLOAD\n1, 2\n", "failed to parse cload value"},
      {"*CLOAD\n1, 2, 1e400\n", "failed to parse cload value"},
      {"*DLOAD\n, P, 1\n", "dload line is missing target"},
      {"*DLOAD\n10, , 1\n", "dload line is missing label"},
      {"*DLOAD\n10, P\n", "failed to parse dload value"},
      {"*DLOAD\n10, GRAV, 9.81, 0, -1\n", "failed to parse dload GRAV direction"},
      {"*DLOAD\n10, GRAV, 9.81, 0, inf, 0\n", "failed to parse dload GRAV direction"},
  };
  for (const auto& c : cases) {
    // Amplitude A is defined ahead of each tail, so an unknown amplitude fails on its name and not
    // because the table is empty.
    EXPECT_EQ(read_deck(tet_mesh + "*AMPLITUDE, NAME=A\n0, 1\n" + c.tail), kor::kor_err_input)
        << c.tail;
    EXPECT_EQ(kor_test::last_error_message(), c.message) << c.tail;
  }
  // A failing record keeps the fields before the failing one.
  ASSERT_EQ(read_deck(tet_mesh + "*BOUNDARY\n1, 1\nnodes, 2, 3, zero\n"), kor::kor_err_input);
  const auto& b = kor::db.boundary_table;
  // Record 2 stops at its value, by which time the target, in upper case, and both dofs are
  // written.
  EXPECT_EQ(b.bc_target(2), "NODES");
  EXPECT_EQ(b.bc_dof_start(2), 2);
  EXPECT_EQ(b.bc_dof_end(2), 3);
}

} // namespace
