#include <gtest/gtest.h>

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

const std::string tet_mesh = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n"
                             "*ELEMENT, TYPE=C3D4\n10, 1, 2, 3, 4\n";

class inp_loads : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    kor::control_set_defaults();
    int ierr = 0;
    kor::database_finalize(ierr);
    kor::error_clear(ierr);
  }

  int read_deck(const std::string& text) {
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::inp_read_file(dir.write("loads.inp", text).string(), ierr);
    out = ::testing::internal::GetCapturedStdout();
    return ierr;
  }

  kor_test::temp_dir dir;
  std::string out;
};

using point_list = std::vector<std::pair<double, double>>;

point_list amplitude_points(int a) {
  const auto& t = kor::db.amplitude_table;
  point_list v;
  for (int i = 0; i < t.amp_count(a); ++i)
    v.emplace_back(t.amp_time(t.amp_start(a) + i), t.amp_value(t.amp_start(a) + i));
  return v;
}

TEST_F(inp_loads, amplitude_points_follow_each_other_in_deck_order) {
  const std::string deck = tet_mesh +
                           "*AMPLITUDE, NAME=ramp\n0.0, 0.0, 1.0, 2.5\n2, 3.0D0\n"
                           "*AMPLITUDE, NAME=\"Empty\"\n"
                           "*AMPLITUDE, NAME=STEP\n, 9\n" // a blank first time ends the line
                           "0, 1, 1, 1, 1, 4\n"
                           "*AMPLITUDE, NAME=RAMP\n5, 5\n"; // same name: unreachable second
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  ASSERT_EQ(kor::db.n_amp, 4);
  ASSERT_EQ(kor::db.n_amp_item, 7);
  const auto& t = kor::db.amplitude_table;
  EXPECT_EQ(t.amp_name(1), "RAMP");
  EXPECT_EQ(amplitude_points(1), (point_list{{0.0, 0.0}, {1.0, 2.5}, {2.0, 3.0}}));
  EXPECT_EQ(t.amp_name(2), "EMPTY");
  EXPECT_EQ(t.amp_count(2), 0);
  EXPECT_EQ(t.amp_start(2), 4);
  // A step keeps both of its equal times.
  EXPECT_EQ(amplitude_points(3), (point_list{{0.0, 1.0}, {1.0, 1.0}, {1.0, 4.0}}));
  EXPECT_EQ(amplitude_points(4), (point_list{{5.0, 5.0}}));
  EXPECT_EQ(kor::database_find_amplitude("RAMP"), 1);
  EXPECT_DOUBLE_EQ(kor::database_amplitude_value(1, 1.5), 2.75);
}

TEST_F(inp_loads, bad_amplitude_headers_and_lines_stop_the_read_with_their_message) {
  struct fault_case {
    std::string tail;
    const char* message;
  };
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
    int pos = c.pos;
    int ierr = 0;
    kor::parse_amplitude_line("3, 4", c.index, pos, ierr);
    EXPECT_EQ(ierr, c.code) << c.message;
    EXPECT_EQ(kor_test::last_error_message(), c.message);
    EXPECT_EQ(pos, c.pos);
  }
  // A deck without amplitude points has no point storage; a line without a
  // point still reads.
  ASSERT_EQ(read_deck(tet_mesh + "*AMPLITUDE, NAME=A\n, 9\n"), 0) << kor_test::last_error_message();
  int pos = 0;
  int ierr = 0;
  kor::parse_amplitude_line("3, 4", 1, pos, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(kor_test::last_error_message(), "*AMPLITUDE data storage is not allocated");
}

} // namespace
