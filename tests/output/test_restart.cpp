// Restart file: write, read, write gives the same bytes; every value comes
// back bit for bit; the tail grammar; a failed read changes nothing; the
// writer never leaves a partial file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "api/kor_api.hpp"
#include "api/kor_api_implicit.hpp"
#include "base/kor_control.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "element/kor_element_state.hpp"
#include "element/kor_shell_rotation.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_contact_multiplier.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "output/kor_restart.hpp"
#include "output/restart_fixture.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor::db;
using lines_t = std::vector<std::string>;

// Reads the raw bytes in one go, so two files can be compared byte for byte. A file that cannot be
// opened gives an empty string, not an error, which is why the tests assert that a write succeeded
// before they compare its text.
std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Splits at the newline only: a carriage return stays at the end of its line, and the newline that
// ends the last line adds no empty entry. For a file that ends in "END\n" the last element is
// therefore "END", which the tests rely on when they cut or extend the tail.
lines_t read_lines(const std::string& path) {
  lines_t lines;
  std::istringstream s(read_text(path));
  std::string l;
  while (std::getline(s, l))
    lines.push_back(l);
  return lines;
}

// Counterpart of read_lines: each line gets one newline, the last one too, and binary mode keeps
// it a single byte. A vector from read_lines written back unchanged gives the same file as long as
// that file ended in a newline.
void write_lines(const std::string& path, const lines_t& lines) {
  std::ofstream f(path, std::ios::binary);
  for (const std::string& l : lines)
    f << l << '\n';
}

// Index of the first line that begins with tag; lines.size() when none does.
std::size_t find_line(const lines_t& lines, const std::string& tag) {
  // rfind with start position 0 can match at the very beginning of the line only, so this is a
  // prefix test. A tag inside a line does not count, and the count behind a tag does not matter.
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (lines[k].rfind(tag, 0) == 0) return k;
  return lines.size();
}

// Fixture for the tests on the small deck model. fill_state puts known values into the model,
// disturb_state overwrites them with others, and read and write wrap the two facade calls. A test
// writes the filled state, disturbs or rebuilds the model and then reads: what comes back can be
// told from what was there before.
class restart_file : public kor_test::facade_session {
protected:
  // An ASSERT in a called function leaves that function only. The wrapper turns a failed deck read
  // or build into a return from SetUp too, and gtest then skips the test body instead of running
  // it on half a model.
  void SetUp() override {
    facade_session::SetUp();
    ASSERT_NO_FATAL_FAILURE(read_and_build(kor_restart_fixture::deck));
  }

  // A state with every kind of value: tiny and negative exponents, -0.0, a
  // deleted element, a turned shell node, contact and lifecycle values.
  void fill_state() {
    // Error code shared by the calls below; each assertion ends fill_state, and the tests call it
    // under ASSERT_NO_FATAL_FAILURE so that they stop as well.
    int ierr = 0;
    // A freshly built model has no point state yet (the tests assert this after a build), so it
    // has to be created before the loops over ngauss_total write stress, strain and statev.
    kor::element_state_ensure(ierr);
    ASSERT_EQ(ierr, 0);
    kor::global_vectors& g = db.global_vectors;
    // Values such as i/3000 or the square root of i have no short decimal form, so they come back
    // exactly only if the file carries enough digits for a double. Indices run from 1 throughout,
    // as in the database arrays.
    for (int i = 1; i <= db.ndof; ++i) {
      g.u(i) = 1.0e-3 * i / 3.0;
      g.v(i) = -2.5 * i;
      g.a(i) = 1.0e5 / i;
      g.vhalf(i) = std::sqrt(static_cast<double>(i));
    }
    // These four replace loop values with the awkward cases: exponents of three digits, which need
    // one more column than the usual two, and a negative zero, which compares equal to 0.0 and so
    // needs a check of its sign bit.
    g.u(1) = 1.0e-300;
    g.v(2) = -1.0e-300;
    g.a(3) = -0.0;
    g.vhalf(4) = 1.0e200;
    // Only element 2 is marked, so the status column holds both values. The round trip test looks
    // for exactly this row, and disturb_state sets the status back to 0.
    db.element_table.elem_status(2) = 1;
    kor::integration_point_state& ip = db.integration_point_state;
    // The value names its place: point 2, component 1 gets 200 + 1/7, which the test on point
    // state checks after a read. Two swapped points or components would give different numbers.
    for (int p = 1; p <= db.ngauss_total; ++p) {
      for (int k = 1; k <= 6; ++k) {
        ip.stress(k, p) = p * 100.0 + k / 7.0;
        ip.strain(k, p) = -1.0e-4 * p * k;
      }
      for (int k = 1; k <= 32; ++k)
        ip.statev(k, p) = k * 0.01 + p;
    }
    // A unit quaternion, since 4 * 0.25 = 1, with no zero component. disturb_state later gives the
    // same node 10 the rotation (0, 1, 0, 0), so a restored rotation and a left-over one differ.
    const double q[4] = {0.5, 0.5, 0.5, 0.5};
    kor::shell_rotation_set_committed(10, q, ierr);
    ASSERT_EQ(ierr, 0);
    kor::contact_pair_state& ps = db.contact_pair_state;
    // Each counter has its own offset (10, 20, 30 and so on) and each real its own factor, so a
    // column read into the wrong field shows up. The status i % 4 stays within the range 0 .. 3
    // that the reader accepts; the three pairs get 1, 2 and 3.
    for (int i = 1; i <= db.ncontact_pair; ++i) {
      ps.contact_pair_active(i) = i;
      ps.contact_pair_prev_active(i) = 10 + i;
      ps.contact_pair_status(i) = i % 4;
      ps.contact_pair_activation_count(i) = 20 + i;
      ps.contact_pair_release_count(i) = 30 + i;
      ps.contact_pair_stick_count(i) = 40 + i;
      ps.contact_pair_slip_count(i) = 50 + i;
      ps.contact_pair_work(i) = 0.1 * i;
      ps.contact_pair_max_penetration(i) = 1.0e-3 / i;
      ps.contact_pair_force_norm(i) = 7.0 * i;
      ps.contact_pair_gap_residual(i) = 2.0e-4 * i;
      for (int c = 1; c <= 3; ++c)
        ps.contact_pair_tangent_force(c, i) = -c * 1.5 * i;
      ps.contact_pair_slip(i) = 0.3 * i;
      ps.contact_pair_friction_work(i) = 0.01 * i;
      ps.contact_pair_fric_work_total(i) = 0.02 * i;
      ps.contact_pair_aug_lambda(i) = 11.0 * i;
    }
    // The first member is the count of active points. The tail cases expect 5 after a file with
    // pair diagnostics and 9, the value from disturb_state, after one that has none.
    db.contact_totals = {5, 1.5, 2.5, 3.5, 4.5, 5.5e-7, 6.5};
    // Three friction points (one slipping) and two multiplier slots, one of
    // them below 1E-99.
    for (int k = 1; k <= 3; ++k) {
      // Only the fifth key argument and the values depend on k. Point k = 2 is the slipping one,
      // and its first tangent component is -1.5 * 2 = -3.0, which the round trip test looks up by
      // key.
      const double t[3] = {-1.5 * k, 1.0e-300, 0.25};
      kor::contact_history_store(1, 2, 1, 1, k, 1, t, 0.1 * k, 0.01 * k, k == 2, ierr);
      ASSERT_EQ(ierr, 0);
    }
    // The multiplier store is told the number of slots first and then filled slot by slot, counted
    // from 1. The two slots differ in key, state and size, so both a tiny active value and a
    // released one pass through the file.
    kor::contact_multiplier_restore_begin(2, ierr);
    ASSERT_EQ(ierr, 0);
    kor::contact_multiplier_restore_slot(1, 1, 2, 1, 1, 1, 1, kor::contact_mult_active, 1.0e-300,
                                         2.0e-5);
    kor::contact_multiplier_restore_slot(2, 1, 2, 1, 1, 3, 2, kor::contact_mult_released, 42.5,
                                         0.0);
    kor::nl_lifecycle_restore(3, 4, 5, kor::nlc_event_accept, 2, 0.75, 1.0e-9, true,
                              kor::nlc_audit_commit_ok, 1, 2, 3, 4, 5);
    // Step 17 marks a successful read: disturb_state sets 99, and the accepted cases expect 17
    // again.
    kor::control.current_step = 17;
    kor::control.current_time = 1.25e-6;
    // Coordinates are derived from coord0 and u. As u was set directly above, they have to be
    // brought up to date here, or the model would hold positions that do not belong to its
    // displacements.
    kor::update_current_coordinates();
  }

  // Something else in every value the file holds.
  void disturb_state() {
    // Run before each read case, for two reasons: an accepted file must replace these values, and
    // a refused one must leave them exactly as they are. A value left equal to the one in
    // fill_state could show neither.
    kor::global_vectors& g = db.global_vectors;
    std::fill(g.u.begin(), g.u.end(), 42.0);
    std::fill(g.v.begin(), g.v.end(), 43.0);
    db.integration_point_state.stress.fill(-1.0);
    db.element_table.elem_status(2) = 0;
    // Rotation with its second component 1 and the rest 0. The version 2 case expects this 1.0 to
    // survive, because such a file carries no rotations.
    const double q[4] = {0.0, 1.0, 0.0, 0.0};
    int ierr = 0;
    kor::shell_rotation_set_committed(10, q, ierr);
    db.contact_totals = {9, 9.0, 9.0, 9.0, 9.0, 9.0, 9.0};
    db.contact_pair_state.contact_pair_aug_lambda(1) = -9.0;
    // Emptied first, so that the store then holds one entry alone, under a key that the written
    // file does not contain. Entries that survive a read by mistake are then visible.
    kor::contact_history_reset();
    const double t[3] = {9.0, 9.0, 9.0};
    kor::contact_history_store(3, 9, 9, 9, 9, 9, t, 9.0, 9.0, true, ierr);
    kor::contact_multiplier_reset();
    kor::nl_lifecycle_reset();
    kor::control.current_step = 99;
    kor::control.current_time = 9.0;
  }

  // Returns the error code of the read, 0 for success. The reason of a refusal is fetched
  // separately with last_error_message, so it has to be looked at before another call can replace
  // it.
  static int read(const std::string& path) {
    int ierr = 0;
    kor::kor_read_restart(path, ierr);
    return ierr;
  }
  // Returns the error code of the write, 0 for success, in the same way as read.
  static int write(const std::string& path) {
    int ierr = 0;
    kor::kor_write_restart(path, ierr);
    return ierr;
  }
};

// Round trip in three steps: the filled state is written and the layout of the file checked, a
// model rebuilt from the deck reads it and must have the fingerprint of the first one, and a
// second write must repeat the bytes of the first.
TEST_F(restart_file, write_read_write_gives_the_same_bytes_and_every_value_back) {
  ASSERT_NO_FATAL_FAILURE(fill_state());
  // Taken before the write, so the comparison after the read would also reveal a write that
  // altered the model.
  const std::string before = kor_restart_fixture::model_fingerprint();
  ASSERT_EQ(write("a.rst"), 0) << kor_test::last_error_message();

  // Line lengths follow from the formats.
  const lines_t lines = read_lines("a.rst");
  // Stops the test before the fixed indices below are used on an empty or truncated file.
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0], "KORVANE_RESTART    5");
  const std::size_t dof = find_line(lines, "DOF_STATE");
  const std::size_t elem = find_line(lines, "ELEMENT_STATUS");
  const std::size_t gauss = find_line(lines, "GAUSS_STATE");
  const std::size_t rot = find_line(lines, "SHELL_ROTATION");
  const std::size_t pair = find_line(lines, "CONTACT_PAIR_DIAGNOSTICS");
  const std::size_t life = find_line(lines, "LIFECYCLE_DIAGNOSTICS");
  ASSERT_LT(life, lines.size());
  // A row number of 12 columns and four values of 25: 12 + 4 * 25 = 112. The width of 25 still
  // leaves a blank before "-1.0000000000000000E-300", which has 24 characters, so neighbouring
  // values cannot run together.
  EXPECT_EQ(lines[dof + 1].size(), 112u);
  EXPECT_EQ(lines[elem + 1].size(), 21u);
  EXPECT_EQ(lines[elem + 2], "           2        1");
  // 6 stress, 6 strain and 32 state values make 44 numbers behind the 12 columns of the point
  // number: 12 + 44 * 25 = 1112.
  EXPECT_EQ(lines[gauss + 1].size(), 1112u);
  EXPECT_EQ(lines[rot + 1].size(), 112u);
  EXPECT_EQ(lines[find_line(lines, "CONTACT_HISTORY")], "CONTACT_HISTORY            3");
  // Seven integers of 12 columns with one blank between them take 7 * 12 + 6 = 90, and five values
  // of 25 make 215. A multiplier row has the same seven integers and two values: 90 + 50 = 140.
  EXPECT_EQ(lines[find_line(lines, "CONTACT_HISTORY") + 1].size(), 215u);
  EXPECT_EQ(lines[find_line(lines, "CONTACT_MULTIPLIER") + 1].size(), 140u);
  // The tag has 24 characters, the two counts take a blank and 12 columns each, and the six totals
  // 25 each: 24 + 26 + 150 = 200.
  EXPECT_EQ(lines[pair].size(), 200u);
  // Eight integers with blanks between them and eleven values: 8 * 12 + 7 + 11 * 25 = 378.
  EXPECT_EQ(lines[pair + 1].size(), 378u);
  EXPECT_EQ(lines[life].size(), 227u);
  EXPECT_EQ(lines.back(), "END");
  // The exponent keeps its letter even with three digits. A form without it, such as 1.0-300, is
  // accepted by the reader in a later case but is not what the writer gives.
  EXPECT_NE(lines[dof + 1].find("1.0000000000000000E-300"), std::string::npos);

  // A new model from the deck, then the file.
  int ierr = 0;
  // Reading the deck and building again gives a model that has no point state, as the assertion
  // below confirms. The read therefore has to create that state, not just overwrite it.
  kor::kor_read_inp("deck.inp", ierr);
  ASSERT_EQ(ierr, 0);
  kor::kor_build_model(ierr);
  ASSERT_EQ(ierr, 0);
  // Reset by hand so that the lifecycle values found after the read can have come from the file
  // alone.
  kor::nl_lifecycle_reset();
  ASSERT_FALSE(kor::element_state_is_available());
  ASSERT_EQ(read("a.rst"), 0) << kor_test::last_error_message();
  EXPECT_TRUE(kor_restart_fixture::model_fingerprint() == before);
  EXPECT_EQ(db.global_vectors.u(1), 1.0e-300);
  // Three rows were read, yet the store has room for 16: its capacity is not the row count. The
  // second capacity check, on the two multiplier rows of a later case, expects 16 as well.
  EXPECT_EQ(kor::contact_history().hist_capacity, 16);
  EXPECT_EQ(kor::contact_history().hist_status(2), kor::contact_hist_slip);
  // The store's lookups find the restored slots.
  double old[3] = {};
  // Looks up the entry stored for k = 2 by its key, not by its slot number. This fails if the read
  // fills the arrays but leaves the lookup without the new keys.
  kor::contact_history_old(1, 2, 1, 1, 2, 1, old);
  EXPECT_EQ(old[0], -3.0);
  EXPECT_EQ(old[1], 1.0e-300);
  int key[7] = {};
  // The trial value starts at -1.0 so that the comparison with lambda can hold only if the call
  // set it. A row of the file holds one multiplier and a trial gap, so the restored trial value is
  // the multiplier itself.
  double lambda = 0.0, trial = -1.0, gap = 0.0;
  kor::contact_multiplier_entry(1, key[0], key[1], key[2], key[3], key[4], key[5], key[6], lambda,
                                trial, gap, ierr);
  EXPECT_EQ(lambda, 1.0e-300);
  EXPECT_EQ(trial, lambda);
  // EXPECT_EQ would accept a plain 0.0 here, as the two zeros compare equal; the sign bit is the
  // only difference.
  EXPECT_TRUE(std::signbit(db.global_vectors.a(3)));
  // coord follows u: coord0 plus the translations.
  const int n = 2;
  // Exact equality is meant: the expected value is the same sum of the same two doubles.
  EXPECT_EQ(db.node_table.coord(1, n),
            db.node_table.coord0(1, n) + db.global_vectors.u(db.dof_table.dof_id(1, n)));

  ASSERT_EQ(write("b.rst"), 0);
  // Together with the fingerprint this covers values that are written but that the fingerprint
  // might not hold, and the other way round.
  EXPECT_EQ(read_text("a.rst"), read_text("b.rst"));
}

// One variation of the written file. The edit works on a copy of its lines; an empty message means
// that the file must be accepted, and check then looks at the result. For any other message the
// read must fail with it and check is not called.
struct file_case {
  const char* name;
  std::function<void(lines_t&)> edit;
  const char* message; // "" reads
  // Does nothing by default, so that the cases that expect a refusal can leave the member out of
  // their initializer.
  std::function<void()> check = [] {};
};

// A table of edited files, run by the loop at the end. Each case starts from the disturbed model
// and the unedited lines of base.rst, so the cases do not build on the files of one another.
TEST_F(restart_file, versions_tail_grammar_and_row_rules) {
  ASSERT_NO_FATAL_FAILURE(fill_state());
  ASSERT_EQ(write("base.rst"), 0);
  const lines_t base = read_lines("base.rst");
  // Kept by value before the loop starts: disturb_state overwrites the database, and the checks
  // need the numbers that went into the file.
  const double u1 = db.global_vectors.u(1);
  const double lambda3 = db.contact_pair_state.contact_pair_aug_lambda(3);
  auto at = [](lines_t& l, const char* tag) { return find_line(l, tag); };
  // Removes the lines from a up to but not including b. Passing the position of the next tag as b
  // thus keeps that tag, and l.size() - 1 keeps the END line.
  auto erase_from = [](lines_t& l, std::size_t a, std::size_t b) {
    l.erase(l.begin() + static_cast<std::ptrdiff_t>(a), l.begin() + static_cast<std::ptrdiff_t>(b));
  };
  // Twelve values in the full layout: six keys, the status 2, three tangent components, the slip
  // 0.4 and the work 0.5.
  const std::string hist_row =
      "           1           2           3           1           4           1           2"
      "   1.0E+00   2.0E+00   3.0E+00   4.0E-01   5.0E-01";
  // Swaps the whole history section for a header and a number of equal rows given by the case.
  // Header and rows are independent, so a case can announce more rows than it supplies.
  auto with_history = [](lines_t& l, const std::string& header, int rows,
                                 const std::string& row) {
    const std::size_t h = find_line(l, "CONTACT_HISTORY");
    // The written rows give way to the case's own.
    const int written = std::stoi(l[h].substr(15));
    // The tag CONTACT_HISTORY has 15 characters, so the text behind it is the count; stoi skips
    // the blanks. For the 3 rows of the base file the lines h + 1 to h + 3 go, and the multiplier
    // section moves up behind the header.
    l.erase(l.begin() + static_cast<std::ptrdiff_t>(h) + 1,
            l.begin() + static_cast<std::ptrdiff_t>(h) + 1 + written);
    l[h] = header;
    l.insert(l.begin() + static_cast<std::ptrdiff_t>(h) + 1, static_cast<std::size_t>(rows), row);
  };

  const std::vector<file_case> cases = {
      {"version 2 has no rotations",
       [&](lines_t& l) {
         l[0] = "KORVANE_RESTART    2";
         // The section is its header and one row per node, so the range ends at r + 1 + nnode.
         // Removing fewer lines would leave rotation rows where the next tag has to stand.
         const std::size_t r = at(l, "SHELL_ROTATION");
         erase_from(l, r, r + 1 + static_cast<std::size_t>(db.nnode));
       },
       "",
       [] {
         // The model's rotation stays: the file had none.
         EXPECT_EQ(db.shell_rotation_state.shell_rotation_committed(2, 10), 1.0);
       }},
      {"version 6", [](lines_t& l) { l[0] = "KORVANE_RESTART    6"; },
       "unsupported restart version"},
      {"lower-case magic", [](lines_t& l) { l[0] = "korvane_restart    5"; },
       "invalid restart file format"},
      // An older version may lack the later sections; a version-5 file lacks
      // none, and nothing but blank lines follows its END.
      {"version 5 without its contact sections",
       [&](lines_t& l) { erase_from(l, at(l, "CONTACT_HISTORY"), at(l, "LIFECYCLE_DIAGNOSTICS")); },
       "restart missing contact history"},
      {"version 5 without multipliers",
       [&](lines_t& l) {
         erase_from(l, at(l, "CONTACT_MULTIPLIER"), at(l, "LIFECYCLE_DIAGNOSTICS"));
       },
       "restart missing contact multipliers"},
      {"version 5 without pair diagnostics",
       [&](lines_t& l) {
         erase_from(l, at(l, "CONTACT_PAIR_DIAGNOSTICS"), at(l, "LIFECYCLE_DIAGNOSTICS"));
       },
       "restart missing contact pair diagnostics"},
      {"version 5 without lifecycle diagnostics",
       [&](lines_t& l) {
         l.erase(l.begin() + static_cast<std::ptrdiff_t>(at(l, "LIFECYCLE_DIAGNOSTICS")));
       },
       "restart missing lifecycle diagnostics"},
      {"version 5 END alone",
       [&](lines_t& l) { erase_from(l, at(l, "CONTACT_HISTORY"), l.size() - 1); },
       "restart missing contact history"},
      {"a second file after END", [&](lines_t& l) { l.insert(l.end(), base.begin(), base.end()); },
       "restart data after END marker"},
      {"a value after END on its line", [](lines_t& l) { l.back() += " 1"; },
       "restart data after END marker"},
      {"blank lines after END",
       [](lines_t& l) {
         l.push_back("");
         l.push_back("   ");
       },
       "", [u1] { EXPECT_EQ(db.global_vectors.u(1), u1); }},
      {"version 4 END alone",
       [&](lines_t& l) {
         // The same cut is refused under version 5 above. Only the version number in the first
         // line differs, and with it the sections that may be absent.
         l[0] = "KORVANE_RESTART    4";
         erase_from(l, at(l, "CONTACT_HISTORY"), l.size() - 1);
       },
       "",
       [] {
         // The totals and the friction stores are treated differently: without pair diagnostics
         // the model keeps its count of 9, while the lifecycle values and both stores are cleared,
         // not left as they were.
         EXPECT_EQ(db.contact_totals.contact_active_count, 9);
         EXPECT_EQ(kor::nl_lifecycle_get_event_count(), 0);
         // Both stores emptied, without arrays.
         EXPECT_EQ(kor::contact_history().hist_count, 0);
         EXPECT_EQ(kor::contact_history().hist_capacity, 0);
         EXPECT_EQ(kor::contact_multiplier_capacity(), 0);
       }},
      {"pair diagnostics straight after the history",
       [&](lines_t& l) {
         // Only the line with the tag goes. Its rows stay, so what follows the history rows is a
         // line of numbers where a tag or END is due.
         l.erase(l.begin() + static_cast<std::ptrdiff_t>(at(l, "CONTACT_MULTIPLIER")));
       },
       "restart missing END marker"},
      {"pair diagnostics first",
       [&](lines_t& l) {
         erase_from(l, at(l, "CONTACT_HISTORY"), at(l, "CONTACT_PAIR_DIAGNOSTICS"));
       },
       "invalid restart file tail"},
      {"pair count 2 of 3",
       [&](lines_t& l) {
         std::string& h = l[at(l, "CONTACT_PAIR_DIAGNOSTICS")];
         // The count stands behind the 24 characters of the tag and a blank, in columns 25 to 36.
         // Replacing exactly 12 characters keeps the totals behind it in their columns.
         h.replace(25, 12, "           2");
       },
       "restart contact diagnostic pair count does not match"},
      {"pair rows reversed",
       [&](lines_t& l) {
         const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(at(l, "CONTACT_PAIR_DIAGNOSTICS"));
         // Turns round the three rows behind the header. They carry their own pair number and are
         // stored by it, so the order is free; the swapped DOF rows below are refused instead.
         std::reverse(l.begin() + p + 1, l.begin() + p + 4);
       },
       "",
       [lambda3] {
         // Pair 3 must have 33.0 and pair 1 must have 11.0. Storing the rows by position would
         // exchange the two.
         EXPECT_EQ(db.contact_pair_state.contact_pair_aug_lambda(3), lambda3);
         EXPECT_EQ(db.contact_pair_state.contact_pair_aug_lambda(1), 11.0);
         EXPECT_EQ(db.contact_totals.contact_active_count, 5);
       }},
      {"file ends after the pair rows",
       [&](lines_t& l) { l.resize(at(l, "CONTACT_PAIR_DIAGNOSTICS") + 4); },
       "restart missing END marker"},
      {"cut inside the point rows", [&](lines_t& l) { l.resize(at(l, "GAUSS_STATE") + 3); },
       "invalid restart Gauss state"},
      {"swapped DOF rows",
       [&](lines_t& l) {
         const std::size_t d = at(l, "DOF_STATE");
         // Both rows are valid in themselves; only their numbers 2, 1 are out of order.
         std::swap(l[d + 1], l[d + 2]);
       },
       "invalid restart DOF state"},
      {"renumbered element",
       [&](lines_t& l) { l[at(l, "ELEMENT_STATUS") + 1] = "          99        0"; },
       "invalid restart element status"},
      {"node count", [](lines_t& l) { l[1].replace(7, 12, "          13"); },
       "restart model size does not match"},
      {"commas and letterless exponents",
       [&](lines_t& l) {
         const std::size_t d = at(l, "DOF_STATE");
         std::string& row = l[d + 1];
         const std::size_t cut = row.find("E-300");
         // Turns 1.0000000000000000E-300 into 1.0000000000000000-300, a number whose exponent
         // shows by its sign alone.
         row.replace(cut, 5, "-300");
         // Column 20 lies within the first value, so the first blank from there on is the one
         // behind it. It becomes the comma between the first two values, and u(1) must still come
         // back exactly.
         row[row.find(' ', 20)] = ',';
       },
       "", [u1] { EXPECT_EQ(db.global_vectors.u(1), u1); }},
      // A row of values holds exactly its count on its own line: a blank
      // inside a number would otherwise shift every later value of the row.
      {"DOF row split over two lines",
       [&](lines_t& l) {
         const std::size_t d = at(l, "DOF_STATE");
         const std::string row = l[d + 1];
         // The search returns the position of a blank, so the row is cut between two numbers and
         // not inside one. Both parts are readable; what makes them invalid is that four values no
         // longer stand on one line.
         const std::size_t split = row.find(' ', 60);
         l[d + 1] = row.substr(0, split);
         l.insert(l.begin() + static_cast<std::ptrdiff_t>(d) + 2, row.substr(split));
       },
       "invalid restart DOF state"},
      {"blank inside a DOF number",
       [&](lines_t& l) {
         std::string& row = l[at(l, "DOF_STATE") + 2];
         // Cuts a number behind its third decimal, for example -1.0000 into -1.000 and 0. Both
         // pieces are valid numbers, so the row can be refused only by its count, now one more
         // than four.
         row.insert(row.find('.', 20) + 4, " ");
       },
       "invalid restart DOF state"},
      {"DOF row with a fifth value", [&](lines_t& l) { l[at(l, "DOF_STATE") + 1] += "   1.0E+00"; },
       "invalid restart DOF state"},
      {"blank inside a Gauss number",
       [&](lines_t& l) {
         std::string& row = l[at(l, "GAUSS_STATE") + 1];
         // The same cut in a point row, which then has 45 values instead of 44.
         row.insert(row.find('.', 40) + 4, " ");
       },
       "invalid restart Gauss state"},
      {"Gauss row split over two lines",
       [&](lines_t& l) {
         const std::size_t g = at(l, "GAUSS_STATE");
         const std::string row = l[g + 1];
         // As for the DOF row, the cut falls on a blank between two values, here somewhere in the
         // middle of the 44.
         const std::size_t split = row.find(' ', 500);
         l[g + 1] = row.substr(0, split);
         l.insert(l.begin() + static_cast<std::ptrdiff_t>(g) + 2, row.substr(split));
       },
       "invalid restart Gauss state"},
      // Components whose squares leave the range of a double keep their
      // direction.
      {"huge and tiny rotation components",
       [&](lines_t& l) {
         const std::size_t r = at(l, "SHELL_ROTATION");
         // The components are w, x, y, z. The square of 2E+200 overflows and that of 1E-170
         // becomes zero, so a length taken directly from the squares would be infinite or zero.
         // Expected are the directions (h, 0, 0, -h) with h = sqrt(0.5), and (0, 1, 0, 0).
         l[r + 1] = "1 2.0E+200 0.0 0.0 -2.0E+200";
         l[r + 2] = "2 0.0 1.0E-170 0.0 0.0";
         l[r + 3] = "3 0.0 0.0 -1.0E+300 1.0E+300";
         l[r + 4] = "4 0.0 0.0 0.0 0.0";
       },
       "",
       [] {
         // The first index is the component, the second the node, so the columns 1 to 4 correspond
         // to the four edited rows.
         const auto& q = db.shell_rotation_state.shell_rotation_committed;
         const double h = std::sqrt(0.5);
         for (int k = 1; k <= 4; ++k) {
           EXPECT_NEAR(q(k, 1), k == 1 ? h : k == 4 ? -h : 0.0, 1e-15);
           EXPECT_EQ(q(k, 2), k == 2 ? 1.0 : 0.0);
           // w = 0: the sign of the larger of y and z is as read.
           EXPECT_NEAR(q(k, 3), k == 3 ? -h : k == 4 ? h : 0.0, 1e-15);
           EXPECT_EQ(q(k, 4), k == 1 ? 1.0 : 0.0); // zero: the identity
         }
       }},
      {"history count far beyond its rows",
       [&](lines_t& l) { with_history(l, "CONTACT_HISTORY 2147483647", 1, hist_row); },
       "invalid restart contact history"},
      {"history count on the next line",
       [&](lines_t& l) { with_history(l, "CONTACT_HISTORY", 1, "0"); },
       "invalid restart contact history"},
      {"ten history values",
       [&](lines_t& l) {
         // The short layout lacks the point and the status: five keys, three tangent components,
         // slip and work. The missing two come out as point 1 and status open.
         with_history(l, "CONTACT_HISTORY 1", 1, "1 2 3 1 4 1.0 2.0 3.0 0.4 0.5");
       },
       "",
       [] {
         const kor::contact_history_data& h = kor::contact_history();
         ASSERT_EQ(h.hist_count, 1);
         // The fifth value has to land in the master face and the last one in the work. A reader
         // that took the row as a full one would shift everything behind the fifth value.
         EXPECT_EQ(h.hist_master_face(1), 4);
         EXPECT_EQ(h.hist_point(1), 1);
         EXPECT_EQ(h.hist_status(1), kor::contact_hist_open);
         EXPECT_EQ(h.hist_tangent(3, 1), 3.0);
         EXPECT_EQ(h.hist_work_total(1), 0.5);
       }},
      {"eleven history values",
       [&](lines_t& l) {
         // Six keys but no status, a length between the two accepted ones. It is refused, not
         // padded.
         with_history(l, "CONTACT_HISTORY 1", 1, "1 2 3 4 5 1 1.0 2.0 3.0 0.4 0.5");
       },
       "invalid restart contact history"},
      {"twelve history values",
       [&](lines_t& l) { with_history(l, "CONTACT_HISTORY 1", 1, hist_row); }, "",
       [] {
         const kor::contact_history_data& h = kor::contact_history();
         ASSERT_EQ(h.hist_count, 1);
         // The status is now the seventh value of the row, where 2 stands for slipping, and no
         // longer the default of the short layout.
         EXPECT_EQ(h.hist_status(1), kor::contact_hist_slip);
         EXPECT_EQ(h.hist_slip(1), 0.4);
       }},
      {"multiplier row over two lines",
       [&](lines_t& l) {
         const std::size_t m = at(l, "CONTACT_MULTIPLIER");
         const std::string row = l[m + 1];
         // Six keys of 12 columns, each with a blank behind it, make 78 characters, so the first
         // line ends after the last key. A multiplier row may go on over the next line, unlike the
         // DOF and Gauss rows above.
         l[m + 1] = row.substr(0, 78);
         l.insert(l.begin() + static_cast<std::ptrdiff_t>(m) + 2, row.substr(78));
       },
       "", [] { EXPECT_EQ(kor::contact_multiplier_capacity(), 16); }},
      {"multiplier count beyond its rows",
       [&](lines_t& l) { l[at(l, "CONTACT_MULTIPLIER")] = "CONTACT_MULTIPLIER 2147483647"; },
       "invalid restart contact multiplier"},
      {"negative history count",
       [&](lines_t& l) { l[at(l, "CONTACT_HISTORY")] = "CONTACT_HISTORY -1"; },
       "invalid restart contact history count"},
      {"blank line for the first tail tag", [&](lines_t& l) { l[at(l, "CONTACT_HISTORY")] = ""; },
       "invalid restart tail marker"},
      {"blank line after the history rows",
       [&](lines_t& l) { l[at(l, "CONTACT_MULTIPLIER")] = ""; }, "restart missing END marker"},
      {"CR LF line ends",
       [](lines_t& l) {
         // read_lines and write_lines leave the added character alone, so each line in the case
         // file ends in CR LF.
         for (std::string& line : l)
           line += '\r';
       },
       "", [u1] { EXPECT_EQ(db.global_vectors.u(1), u1); }},
      // A step the continued run (of the deck's 10 steps) could not count from.
      {"step at the 32-bit limit",
       [&](lines_t& l) { l[at(l, "TIME")] = "TIME 2147483647 1.0"; },
       "restart TIME step 2147483647 is outside 0 .. 2147483637"},
      {"negative step", [&](lines_t& l) { l[at(l, "TIME")] = "TIME -1 1.0"; },
       "restart TIME step -1 is outside 0 .. 2147483637"},
      {"step a run of 1000 steps would take past the limit",
       [&](lines_t& l) {
         // The limit depends on the number of steps still to run: 2147483647 - 1000 = 2147482647,
         // against 2147483637 for the 10 steps of the deck. disturb_state does not put nstep_max
         // back, so a case that expects the limit of the deck has to stand before this one.
         kor::control.nstep_max = 1000;
         l[at(l, "TIME")] = "TIME 2147483000 1.0";
       },
       "restart TIME step 2147483000 is outside 0 .. 2147482647"},
      {"lifecycle line short of a value",
       [&](lines_t& l) {
         std::string& h = l[at(l, "LIFECYCLE_DIAGNOSTICS")];
         h.resize(h.size() - 13);
       },
       "invalid restart lifecycle diagnostics"},
  };

  // Order matters here: disturb the model, edit the lines, take the fingerprint, read. The
  // fingerprint comes after the edit because an edit may touch the model too, as the one that sets
  // nstep_max does.
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed in each pass, since an accepted case before this one has left the values of the file
    // in the model.
    ASSERT_NO_FATAL_FAILURE(disturb_state());
    lines_t lines = base;
    c.edit(lines);
    write_lines("case.rst", lines);
    const std::string before = kor_restart_fixture::model_fingerprint();
    const int ierr = read("case.rst");
    // Empty message: the file has to be read. Step 17 proves that the values came from the file,
    // as the model stood at 99.
    if (*c.message == '\0') {
      EXPECT_EQ(ierr, 0) << kor_test::last_error_message();
      EXPECT_EQ(kor::control.current_step, 17);
      c.check();
    } else {
      // The exact message shows which rule refused the file. A case that failed for some other
      // reason would otherwise pass unnoticed.
      EXPECT_EQ(ierr, kor::kor_err_output);
      EXPECT_EQ(kor_test::last_error_message(), c.message);
      EXPECT_TRUE(kor_restart_fixture::model_fingerprint() == before) << "the model changed";
    }
  }
}

// The line with its whitespace-separated field k (from 0) replaced.
std::string with_field(const std::string& line, std::size_t k, const std::string& value) {
  // The line is split and joined again with single blanks, so its columns are lost. That is enough
  // for these tests because the reader goes by values; where columns count, the cases above
  // replace text in place.
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string f; in >> f;)
    fields.push_back(f);
  // at throws for a field number beyond the end of the line, so a wrong entry in a table ends the
  // test instead of leaving the line unchanged.
  fields.at(k) = value;
  std::string out;
  for (const std::string& f : fields)
    out += (out.empty() ? "" : " ") + f;
  return out;
}

// Ids the model does not have and states the writer never writes, each
// refused at its line with its section, the model untouched.
TEST_F(restart_file, ids_and_states_the_model_does_not_have_are_refused_at_their_line) {
  // Each case changes one value of an otherwise valid file. It checks three things: the error
  // code, the message with section, line number and reason, and that the model is unchanged.
  ASSERT_NO_FATAL_FAILURE(fill_state());
  ASSERT_EQ(write("base.rst"), 0);
  const lines_t base = read_lines("base.rst");
  struct row_case {
    const char* section;  // the row is the tag's own line (0) or the first or second after
    // Offset from the line of the tag. For offset 0 the tag itself is field 0 and the first value
    // is field 1; in the rows behind it the first value is field 0.
    std::size_t row;
    std::size_t field;
    const char* value;
    const char* what;
  };
  // The bounds in the messages come from the deck: 3 contact pairs, and counters up to 2147483637,
  // which is 2147483647 less its 10 steps, the same limit as for the step of the TIME line.
  const std::vector<row_case> cases = {
      {"ELEMENT_STATUS", 2, 1, "2", "element 2 status 2 is outside 0 .. 1"},
      {"ELEMENT_STATUS", 1, 1, "-1", "element 1 status -1 is outside 0 .. 1"},
      {"ELEMENT_STATUS", 2, 1, "99", "element 2 status 99 is outside 0 .. 1"},
      {"CONTACT_HISTORY", 1, 1, "99999", "slave element 99999 is not in the model"},
      {"CONTACT_HISTORY", 1, 0, "99", "pair 99 is outside 1 .. 3"},
      {"CONTACT_HISTORY", 2, 0, "-1", "pair -1 is outside 1 .. 3"},
      {"CONTACT_HISTORY", 1, 2, "0", "slave face 0 is outside 1 .. 4"},
      {"CONTACT_HISTORY", 1, 2, "7", "slave face 7 is outside 1 .. 4"},
      {"CONTACT_HISTORY", 1, 4, "99", "master face 99 is outside 1 .. 4"},
      {"CONTACT_HISTORY", 1, 3, "-3", "master element -3 is not in the model"},
      {"CONTACT_HISTORY", 1, 5, "-1", "point -1 is outside 1 .. 448"},
      {"CONTACT_HISTORY", 2, 5, "100000", "point 100000 is outside 1 .. 448"},
      {"CONTACT_HISTORY", 1, 6, "99", "status 99 is outside 0 .. 2"},
      {"CONTACT_HISTORY", 1, 10, "-1.0E-03", "negative slip"},
      {"CONTACT_HISTORY", 1, 11, "-5.0E+00", "negative friction work"},
      {"CONTACT_MULTIPLIER", 1, 1, "8", "slave element 8 is not in the model"},
      {"CONTACT_MULTIPLIER", 2, 6, "3", "status 3 is outside 0 .. 2"},
      {"CONTACT_MULTIPLIER", 1, 7, "-1.0", "negative multiplier"},
      {"CONTACT_MULTIPLIER", 1, 8, "-2.0E-05", "negative trial gap"},
      {"CONTACT_PAIR_DIAGNOSTICS", 1, 4, "-1", "activations -1 is outside 0 .. 2147483637"},
      {"CONTACT_PAIR_DIAGNOSTICS", 2, 5, "2147483647",
       "releases 2147483647 is outside 0 .. 2147483637"},
      {"CONTACT_PAIR_DIAGNOSTICS", 1, 3, "4", "status 4 is outside 0 .. 3"},
      {"CONTACT_PAIR_DIAGNOSTICS", 2, 7, "-1", "slip count -1 is outside 0 .. 2147483637"},
      {"CONTACT_PAIR_DIAGNOSTICS", 1, 18, "-1.0", "negative augmented multiplier"},
      {"LIFECYCLE_DIAGNOSTICS", 0, 4, "41", "event 41 is no lifecycle event"},
      {"LIFECYCLE_DIAGNOSTICS", 0, 6, "-1", "audit -1 is no lifecycle audit"},
      {"LIFECYCLE_DIAGNOSTICS", 0, 1, "-3", "step -3 is outside 0 .. 2147483637"},
      {"LIFECYCLE_DIAGNOSTICS", 0, 7, "2", "path flag 2 is outside 0 .. 1"},
      {"LIFECYCLE_DIAGNOSTICS", 0, 12, "-1", "audit count -1 is outside 0 .. 2147483637"},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " " + c.what);
    ASSERT_NO_FATAL_FAILURE(disturb_state());
    lines_t lines = base;
    // An index from 0, while the message counts lines from 1; hence the at + 1 in the expected
    // text.
    const std::size_t at = find_line(lines, c.section) + c.row;
    ASSERT_LT(at, lines.size());
    lines[at] = with_field(lines[at], c.field, c.value);
    write_lines("case.rst", lines);
    const std::string before = kor_restart_fixture::model_fingerprint();
    EXPECT_EQ(read("case.rst"), kor::kor_err_output);
    EXPECT_EQ(kor_test::last_error_message(), std::string("restart ") + c.section + " line " +
                                                  std::to_string(at + 1) + ": " + c.what);
    EXPECT_TRUE(kor_restart_fixture::model_fingerprint() == before) << "the model changed";
  }
  // The header's totals of one pass.
  ASSERT_NO_FATAL_FAILURE(disturb_state());
  lines_t lines = base;
  const std::size_t pair = find_line(lines, "CONTACT_PAIR_DIAGNOSTICS");
  // Field 0 is the tag and field 1 the number of pairs, so field 2 is the count of active points.
  // It has its own check because the table above changes no value of this header.
  lines[pair] = with_field(lines[pair], 2, "-1");
  write_lines("case.rst", lines);
  EXPECT_EQ(read("case.rst"), kor::kor_err_output);
  EXPECT_EQ(kor_test::last_error_message(),
            "restart CONTACT_PAIR_DIAGNOSTICS line " + std::to_string(pair + 1) +
                ": active points -1 is outside 0 .. 2147483637");
  // A point given twice (its second row in place of another point's) would
  // leave two slots under one key and drop the other point's state.
  for (const char* section : {"CONTACT_HISTORY", "CONTACT_MULTIPLIER"}) {
    SCOPED_TRACE(section);
    ASSERT_NO_FATAL_FAILURE(disturb_state());
    lines_t twice = base;
    const std::size_t first = find_line(twice, section) + 1;
    // The two rows are now equal. With the first row at index first, the copy is line first + 2
    // counted from 1, and the message has to name both it and line first + 1.
    twice[first + 1] = twice[first];
    write_lines("case.rst", twice);
    const std::string before = kor_restart_fixture::model_fingerprint();
    EXPECT_EQ(read("case.rst"), kor::kor_err_output);
    std::istringstream fields(twice[first]);
    std::string f;
    // Six reads, of fields 0 to 5, leave the point number in f; it is the last of the six keys.
    for (int k = 0; k <= 5; ++k)
      fields >> f;
    EXPECT_EQ(kor_test::last_error_message(),
              std::string("restart ") + section + " line " + std::to_string(first + 2) +
                  ": point " + f + " already given at line " + std::to_string(first + 1));
    EXPECT_TRUE(kor_restart_fixture::model_fingerprint() == before) << "the model changed";
  }
}

TEST_F(restart_file, point_state_is_created_only_for_a_complete_file) {
  // A model without point state writes none and reads back into one without.
  ASSERT_FALSE(kor::element_state_is_available());
  // No fill_state before it: the model is as built, so this file has an empty Gauss section.
  ASSERT_EQ(write("bare.rst"), 0);
  const lines_t bare = read_lines("bare.rst");
  // The last 12 columns of the second line hold the number of points with state, here 0.
  EXPECT_EQ(bare[1].substr(bare[1].size() - 12), "           0");
  // The line behind GAUSS_STATE is already the next tag, so there are no point rows in between.
  EXPECT_EQ(bare[find_line(bare, "GAUSS_STATE") + 1].rfind("SHELL_ROTATION", 0), 0u);
  EXPECT_EQ(read("bare.rst"), 0);

  // From here on the model has point state, and the bare file with its count of 0 no longer
  // matches it.
  ASSERT_NO_FATAL_FAILURE(fill_state());
  ASSERT_EQ(write("full.rst"), 0);
  // Into a model whose state does exist, the bare file does not fit.
  EXPECT_EQ(read("bare.rst"), kor::kor_err_output);
  EXPECT_EQ(kor_test::last_error_message(), "restart Gauss state count does not match");

  int ierr = 0;
  // Built anew because fill_state created the point state; the cut file has to meet a model
  // without it.
  kor::kor_read_inp("deck.inp", ierr);
  kor::kor_build_model(ierr);
  ASSERT_EQ(ierr, 0);
  lines_t cut = read_lines("full.rst");
  // Everything but the END line is present, with all point rows intact. If the reader created the
  // state as soon as it came to those rows, the refusal at the very end would leave it behind.
  cut.resize(cut.size() - 1); // no END
  write_lines("cut.rst", cut);
  const std::string before = kor_restart_fixture::model_fingerprint();
  EXPECT_EQ(read("cut.rst"), kor::kor_err_output);
  EXPECT_FALSE(kor::element_state_is_available());
  EXPECT_TRUE(kor_restart_fixture::model_fingerprint() == before) << "the model changed";
  EXPECT_EQ(read("full.rst"), 0);
  EXPECT_TRUE(kor::element_state_is_available());
  // Point 2, component 1 as set by fill_state: 2 * 100 + 1/7.
  EXPECT_EQ(db.integration_point_state.stress(1, 2), 200.0 + 1.0 / 7.0);
}

TEST_F(restart_file, writer_refuses_a_state_that_is_not_finite_and_never_leaves_a_partial_file) {
  ASSERT_NO_FATAL_FAILURE(fill_state());
  ASSERT_EQ(write("w.rst"), 0);
  // The text of the last good file. After each refused write below the file has to have exactly
  // these bytes still.
  const std::string earlier = read_text("w.rst");

  // Three places are tried in turn, a velocity, a state variable and a slip in the contact store,
  // so the check has to cover more than the global vectors. Each is made finite again before the
  // next, or the earlier one would already cause the refusal.
  db.global_vectors.v(3) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(write("w.rst"), kor::kor_err_output);
  EXPECT_EQ(kor_test::last_error_message(), "restart write requires a finite state");
  EXPECT_EQ(read_text("w.rst"), earlier);
  db.global_vectors.v(3) = 0.0;
  db.integration_point_state.statev(4, 1) = std::numeric_limits<double>::infinity();
  EXPECT_EQ(write("w.rst"), kor::kor_err_output);
  EXPECT_EQ(read_text("w.rst"), earlier);
  db.integration_point_state.statev(4, 1) = 0.0;
  kor::contact_history().hist_slip(2) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(write("w.rst"), kor::kor_err_output);
  EXPECT_EQ(kor_test::last_error_message(), "restart write requires a finite state");
  // 0.2 is the value that fill_state stored for the second entry, so the store is back to where it
  // was.
  kor::contact_history().hist_slip(2) = 0.2;

  EXPECT_EQ(write("missing/dir/w.rst"), kor::kor_err_output);
  EXPECT_EQ(kor_test::last_error_message(),
            "failed to open restart output missing/dir/w.rst: No such file or directory");
  // A name of blanks alone counts as empty and gets the same message as the empty string does in
  // the read.
  EXPECT_EQ(write("   "), kor::kor_err_output);
  EXPECT_EQ(kor_test::last_error_message(), "restart filename is empty");
  EXPECT_EQ(read(""), kor::kor_err_output);
  EXPECT_EQ(kor_test::last_error_message(), "restart filename is empty");
  EXPECT_EQ(read("nothing.rst"), kor::kor_err_output);
  EXPECT_EQ(kor_test::last_error_message(), "failed to open restart input");

  // A path is used whole, however long.
  std::string deep = ".";
  // Each part adds 33 characters, so the loop stops at 1 + 13 * 33 = 430, which is long for a path
  // but still within what Linux accepts.
  while (deep.size() < 400)
    deep += "/directory_of_a_long_restart_path";
  std::filesystem::create_directories(deep);
  ASSERT_EQ(write(deep + "/w.rst"), 0) << kor_test::last_error_message();
  ASSERT_EQ(write("near.rst"), 0);
  // Both files come from the same state, so equal bytes show that the long path reached the writer
  // uncut and changed nothing in the content.
  EXPECT_EQ(read_text(deep + "/w.rst"), read_text("near.rst"));
  EXPECT_EQ(read(deep + "/w.rst"), 0) << kor_test::last_error_message();

  // A file or link of another writer beside the target is neither removed
  // nor written through; the writer's own temporary is gone afterwards.
  std::filesystem::create_symlink("elsewhere.txt", "w.rst.tmp");
  {
    std::ofstream other("w.rst.tmp.1");
    other << "another writer's";
  }
  ASSERT_EQ(write("w.rst"), 0);
  // The link points to a file that does not exist. Had the writer opened w.rst.tmp for writing,
  // this would have created elsewhere.txt through it.
  EXPECT_FALSE(std::filesystem::exists("elsewhere.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status("w.rst.tmp")));
  EXPECT_EQ(read_text("w.rst.tmp.1"), "another writer's");
  EXPECT_NE(read_text("w.rst"), earlier); // v(3) and statev changed
  // Counts the names that begin with "w.rst.tmp." including the last dot. The link w.rst.tmp is
  // thus not counted but the other file w.rst.tmp.1 is, so the expected result is 1 and not 0.
  auto leftovers = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("."))
      n += e.path().filename().string().rfind("w.rst.tmp.", 0) == 0 ? 1 : 0;
    return n;
  };
  EXPECT_EQ(leftovers(), 1);

  // A directory under the name is refused before anything is written: what
  // was there is kept and no temporary is left.
  std::filesystem::create_directory("d.rst");
  std::ofstream("d.rst/inside") << "kept";
  EXPECT_EQ(write("d.rst"), kor::kor_err_output);
  EXPECT_EQ(kor_test::last_error_message(),
            "failed to open restart output d.rst: not a regular file");
  EXPECT_EQ(read_text("d.rst/inside"), "kept");
  for (const auto& e : std::filesystem::directory_iterator("."))
    EXPECT_NE(e.path().filename().string().rfind("d.rst.tmp", 0), 0u) << e.path();

  // A directory this process may not write to: the earlier file stays whole.
  // (A privileged process writes anyway, and the check is moot.)
  std::filesystem::create_directory("locked");
  // Written while the directory still allows it, so that there is an earlier file to keep.
  ASSERT_EQ(write("locked/w.rst"), 0);
  const std::string locked_earlier = read_text("locked/w.rst");
  // Without the write permission no entry can be created or replaced in the directory. Read and
  // execute stay, so the earlier file can still be opened for the comparison.
  std::filesystem::permissions("locked", std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_exec);
  // Trying is the simplest way to learn whether the permissions bind this process: if the probe
  // opens, they do not, and the refusal cannot be tested.
  std::ofstream probe("locked/probe");
  const bool privileged = probe.is_open();
  probe.close();
  if (!privileged) {
    db.global_vectors.v(3) = 4.5;
    EXPECT_EQ(write("locked/w.rst"), kor::kor_err_output);
    EXPECT_EQ(kor_test::last_error_message(),
              "failed to open restart output locked/w.rst: Permission denied");
    EXPECT_EQ(read_text("locked/w.rst"), locked_earlier);
  }
  // Given back because the entries of a directory can be removed only with write permission on it,
  // which whoever deletes the test directory needs.
  std::filesystem::permissions("locked", std::filesystem::perms::owner_all);
}

// A name that holds no file (a FIFO, a socket, a device) is refused with its
// path and the reason, without waiting on it and without being replaced; a
// link there is replaced by the file and what it names (here the FIFO) is
// never opened.
TEST_F(restart_file, writer_refuses_a_fifo_a_socket_or_a_device_and_replaces_a_link) {
  namespace fs = std::filesystem;
  ASSERT_NO_FATAL_FAILURE(fill_state());
  struct special_case {
    std::string name;
    fs::file_type type;
  };
  std::vector<special_case> cases = {{"fifo.rst", fs::file_type::fifo},
                                     {"socket.rst", fs::file_type::socket}};
  // Opening a FIFO for writing blocks until some process reads from it. A writer that opened the
  // name before looking at its type would hang the test here.
  ASSERT_EQ(mkfifo("fifo.rst", 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // Zeroed first, and snprintf cuts and terminates the name, since sun_path is a short fixed
  // array. The relative name fits however deep the working directory is.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", "socket.rst");
  // bind is what creates the entry socket.rst; nothing has to listen on it.
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // A device of our own beside the others (the null device's numbers), where
  // the process may make one.
  if (mknod("device.rst", S_IFCHR | 0600, makedev(1, 3)) == 0)
    cases.push_back({"device.rst", fs::file_type::character});
  for (const special_case& c : cases) {
    EXPECT_EQ(write(c.name), kor::kor_err_output) << c.name;
    EXPECT_EQ(kor_test::last_error_message(),
              "failed to open restart output " + c.name + ": not a regular file");
    // symlink_status looks at the entry itself, so this would notice a regular file that had taken
    // the place of the FIFO, socket or device.
    EXPECT_EQ(fs::symlink_status(c.name).type(), c.type) << c.name;
  }
  // Closing the descriptor does not remove the entry socket.rst from the directory.
  close(sock);
  fs::create_symlink("fifo.rst", "link.rst");
  ASSERT_EQ(write("link.rst"), 0) << kor_test::last_error_message();
  // The name is now a file of its own and no longer a link, and the FIFO it named is still one.
  // Writing through the link would have had to open the FIFO.
  EXPECT_EQ(fs::symlink_status("link.rst").type(), fs::file_type::regular);
  EXPECT_EQ(fs::symlink_status("fifo.rst").type(), fs::file_type::fifo);
  EXPECT_EQ(read("link.rst"), 0) << kor_test::last_error_message();
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

// A restart file whose line in DOF_STATE has one byte more than lines may
// have, as a device or an endless stream named as the file would give.
void write_long_line_restart(const std::string& from, const std::string& to, std::size_t length,
                             std::size_t& long_line) {
  // Copies the lines up to and including the DOF_STATE tag, puts in one line of the given length
  // and then copies the rest. The number of the long line goes out by reference because ASSERT
  // needs a function that returns void.
  const lines_t lines = read_lines(from);
  const std::size_t dof = find_line(lines, "DOF_STATE");
  ASSERT_LT(dof + 1, lines.size());
  std::ofstream f(to, std::ios::binary);
  for (std::size_t k = 0; k <= dof; ++k)
    f << lines[k] << '\n';
  f << std::string(length, '7') << '\n';
  for (std::size_t k = dof + 1; k < lines.size(); ++k)
    f << lines[k] << '\n';
  // dof counts from 0, so the tag is line dof + 1 and the inserted line is dof + 2.
  long_line = dof + 2;
}

// A line beyond 64 MiB is refused with the restart reader's error, its
// number and its section, and nothing of the model changes.
TEST_F(restart_file, a_line_beyond_the_limit_is_refused_with_its_section) {
  ASSERT_NO_FATAL_FAILURE(fill_state());
  ASSERT_EQ(write("a.rst"), 0) << kor_test::last_error_message();
  std::size_t long_line = 0;
  // 64u << 20 is 67108864, the limit in the expected message. One byte more is the shortest line
  // that has to be refused.
  ASSERT_NO_FATAL_FAILURE(write_long_line_restart("a.rst", "long.rst", (64u << 20) + 1, long_line));
  const std::string before = kor_restart_fixture::model_fingerprint();
  EXPECT_EQ(read("long.rst"), kor::kor_err_output);
  EXPECT_EQ(kor_test::last_error_message(),
            "restart input line " + std::to_string(long_line) +
                " in section DOF_STATE is longer than 67108864 bytes: long.rst");
  EXPECT_TRUE(kor_restart_fixture::model_fingerprint() == before) << "the model changed";
  std::filesystem::remove("long.rst");
}

// Memory that runs out while a file is read (a line below the limit in a
// process held to little memory) fails the read with 9000; the process goes
// on. Run in a child, whose memory limit leaves the tests alone.
TEST_F(restart_file, memory_that_runs_out_while_reading_fails_with_9000) {
  if (kor_test::built_with_sanitizers) GTEST_SKIP() << "sanitizers reserve memory of their own";
  ASSERT_NO_FATAL_FAILURE(fill_state());
  ASSERT_EQ(write("a.rst"), 0) << kor_test::last_error_message();
  std::size_t long_line = 0;
  // 48 MiB is below the limit for a line, so the length check lets it pass, but it is twice the 24
  // MiB that the child may still map.
  ASSERT_NO_FATAL_FAILURE(write_long_line_restart("a.rst", "big.rst", 48u << 20, long_line));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // What the process has mapped now, and 24 MiB more.
    std::ifstream status("/proc/self/status");
    std::string word;
    long mapped_kib = -1;
    // Goes through the words of the status file until the one before the size, which is given in
    // KiB. If it is not found the value stays -1 and the child gives up with code 3.
    while (status >> word)
      if (word == "VmSize:" && (status >> mapped_kib)) break;
    if (mapped_kib < 0) _exit(3);
    rlimit limit{};
    // Both terms are in KiB: 24 * 1024 KiB is 24 MiB, and the factor 1024 turns the sum into the
    // bytes that setrlimit takes. The limit has to start from what is mapped already, as RLIMIT_AS
    // counts the whole address space.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(mapped_kib + 24 * 1024) * 1024;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    // An exception out of the read ends the child here, never in the tests
    // that would follow.
    try {
      const int ierr = read("big.rst");
      const bool refused =
          ierr == kor::kor_err_internal &&
          kor_test::last_error_message() == "out of memory while reading restart input big.rst";
      // Exit codes tell the parent what happened: 0 for the expected refusal, 1 for a read that
      // succeeded, 2 for another error, 3 for a failed set-up and 4 for an exception. _exit skips
      // the exit handlers and stream buffers that the child inherited from the test program.
      _exit(refused ? 0 : ierr == 0 ? 1 : 2);
    } catch (...) {
      _exit(4);
    }
  }
  int status = 0;
  // Waits for this child, so none is left behind. WIFEXITED has to be checked first, as the exit
  // code has a meaning only for a process that was not ended by a signal.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::filesystem::remove("big.rst");
}

} // namespace

namespace {

// The restart round trip of a frictional contact run (contact_slide.inp: its
// 16 master facets take the serial route). A run to t2 written at t1 and a
// new model read from that file and run on to t2 end in the same state, bit
// for bit: displacements, velocities, stresses, friction history,
// multipliers, contact totals and pair values.
class restart_contact_run : public kor_test::facade_session {
protected:
  // What the run itself carries on, bit for bit: the solution, the point
  // state, the stores' slots (not their capacity: a read sizes a store to
  // its rows), the contact totals and pair values, the step and the time.
  static std::string run_state() {
    using kor_restart_fixture::detail::add_array;
    using kor_restart_fixture::detail::add_value;
    // Values are appended in a fixed order to one string, so two states are equal exactly if the
    // strings are, and the comparison is one of bytes and not of rounded numbers.
    std::string out;
    const kor::global_vectors& g = db.global_vectors;
    for (const auto* a : {&g.u, &g.v, &g.a, &g.vhalf})
      add_array(out, *a);
    const kor::integration_point_state& ip = db.integration_point_state;
    for (const auto* a : {&ip.stress, &ip.strain, &ip.statev})
      add_array(out, *a);
    const kor::contact_totals& t = db.contact_totals;
    add_value(out, t.contact_active_count);
    for (double x : {t.contact_work_step, t.contact_work_total, t.contact_friction_work_step,
                     t.contact_friction_work_total, t.contact_max_penetration,
                     t.contact_force_norm})
      add_value(out, x);
    const kor::contact_pair_state& ps = db.contact_pair_state;
    for (const auto* a : {&ps.contact_pair_active, &ps.contact_pair_prev_active,
                          &ps.contact_pair_status, &ps.contact_pair_activation_count,
                          &ps.contact_pair_release_count, &ps.contact_pair_stick_count,
                          &ps.contact_pair_slip_count})
      add_array(out, *a);
    for (const auto* a :
         {&ps.contact_pair_work, &ps.contact_pair_max_penetration, &ps.contact_pair_force_norm,
          &ps.contact_pair_gap_residual, &ps.contact_pair_slip, &ps.contact_pair_friction_work,
          &ps.contact_pair_fric_work_total, &ps.contact_pair_aug_lambda})
      add_array(out, *a);
    add_array(out, ps.contact_pair_tangent_force);
    const kor::contact_history_data& h = kor::contact_history();
    add_value(out, h.hist_count);
    // Goes by slot number up to the count in use. Two stores with the same entries in a different
    // order therefore count as different.
    for (int k = 1; k <= h.hist_count; ++k) {
      for (int key : {h.hist_pair(k), h.hist_slave_elem(k), h.hist_slave_face(k),
                      h.hist_master_elem(k), h.hist_master_face(k), h.hist_point(k),
                      h.hist_status(k)})
        add_value(out, key);
      for (int c = 1; c <= 3; ++c)
        add_value(out, h.hist_tangent(c, k));
      add_value(out, h.hist_slip(k));
      add_value(out, h.hist_work_total(k));
    }
    // Four results come back, but only the number of multipliers goes into the string; the other
    // three variables are just there to receive theirs.
    int nmult = 0, active = 0;
    double max_lambda = 0.0, max_gap = 0.0;
    kor::contact_multiplier_stats(nmult, active, max_lambda, max_gap);
    add_value(out, nmult);
    add_value(out, kor::control.current_step);
    add_value(out, kor::control.current_time);
    return out;
  }
  // contact_slide.inp run by run_to to t1 (step1 steps), written, run on to
  // t2 (step2); then a new session from the deck reads the file (written
  // again straight after, it gives the same bytes) and runs to t2: the same
  // state bit for bit. at_t1 checks the state written.
  void expect_resumed_run_as_run_through(const std::function<void(double)>& run_to, double t1,
                                         double t2, int step1, int step2,
                                         const std::function<void()>& at_t1) {
    // Both runs go through run_to, which each test supplies, so the same procedure serves the
    // explicit and the Newmark steps.
    ASSERT_NO_FATAL_FAILURE(read_and_build_example("contact_slide.inp"));
    int ierr = 0;
    kor::kor_set_output_interval(0, ierr);
    ASSERT_NO_FATAL_FAILURE(run_to(t1));
    // Without friction entries at t1 the comparison would say nothing about the restored history,
    // so such a run fails here.
    ASSERT_GT(kor::contact_history().hist_count, 0);
    // Called before the file is written and may change the model. A change made here is thus both
    // in the file and in the run that goes on to t2.
    at_t1();
    kor::kor_write_restart("t1.rst", ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    ASSERT_NO_FATAL_FAILURE(run_to(t2));
    const std::string through = run_state();

    // The session is closed and opened again, so the second run can get its state from the deck
    // and the file only and not from what the first one left in memory.
    kor::kor_finalize(ierr);
    ASSERT_EQ(ierr, 0);
    kor::kor_initialize(ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_NO_FATAL_FAILURE(read_and_build_example("contact_slide.inp"));
    kor::kor_set_output_interval(0, ierr);
    kor::kor_read_restart("t1.rst", ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    EXPECT_EQ(kor::control.current_step, step1);
    // Done before any step is taken, so the bytes show that the read restored all that the writer
    // puts out.
    kor::kor_write_restart("again.rst", ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(read_text("again.rst"), read_text("t1.rst"));
    ASSERT_NO_FATAL_FAILURE(run_to(t2));
    // A plain comparison on purpose: EXPECT_EQ would print both binary strings on a failure.
    EXPECT_TRUE(run_state() == through);
    EXPECT_EQ(kor::control.current_step, step2);
  }
};

TEST_F(restart_contact_run, run_resumed_from_a_file_ends_bit_for_bit_as_the_run_through) {
  // 200 and 400 steps of 5e-7 s; sliding by then: each friction point slips.
  ASSERT_NO_FATAL_FAILURE(expect_resumed_run_as_run_through(
      [this](double t) { run_explicit_to(t); }, 1.0e-4, 2.0e-4, 200, 400, [] {
        // 1.0e-4 / 5e-7 = 200 steps. The check runs at t1, so the file is known to contain
        // slipping entries.
        const kor::contact_history_data& h = kor::contact_history();
        for (int k = 1; k <= h.hist_count; ++k)
          EXPECT_EQ(h.hist_status(k), kor::contact_hist_slip) << k;
      }));
}

// An element deleted mid-run (as a failed material deletes it: status 1,
// its points' stress zero) stays deleted through the file: a plate element
// under the cube whose nodes all keep mass from their other elements.
TEST_F(restart_contact_run, run_with_a_deleted_element_resumed_from_a_file_ends_bit_for_bit) {
  ASSERT_NO_FATAL_FAILURE(expect_resumed_run_as_run_through(
      [this](double t) { run_explicit_to(t); }, 5.0e-5, 1.0e-4, 100, 200, [] {
        // 11 is the number of the element in the deck; the lookup gives its index in the tables,
        // and the assertion stops before an index of 0 or less is used.
        const int e = kor::database_find_elem(11);
        ASSERT_GT(e, 0);
        db.element_table.elem_status(e) = 1;
        const kor::integration_point_state& ip = db.integration_point_state;
        // The points of an element stand one after the other from elem_gp_start, eight of them for
        // this one.
        for (int p = ip.elem_gp_start(e); p < ip.elem_gp_start(e) + 8; ++p)
          for (int k = 1; k <= 6; ++k)
            db.integration_point_state.stress(k, p) = 0.0;
      }));
  // At this point the model is the second one, built from the deck and filled from the file, so
  // the status can have come only from there.
  EXPECT_EQ(db.element_table.elem_status(kor::database_find_elem(11)), 1);
}

// The same through nonlinear Newmark steps (contact forces in every residual,
// their stiffness in every tangent), 10 steps on from 10.
TEST_F(restart_contact_run, newmark_run_resumed_from_a_file_ends_bit_for_bit_as_the_run_through) {
  const auto run_to = [](double end_time) {
    // The solver runs to time_end, so each call moves the end on: 10 steps to 5.0e-6 and 10 more
    // to 1.0e-5.
    kor::control.time_end = end_time;
    // Starts at -1, so a solver that returned without setting the code would fail the assertion.
    int iter = 0, ierr = -1;
    double res = 0.0;
    ::testing::internal::CaptureStdout();
    kor::kor_run_newmark_nonlinear(kor::control.max_newton_iter, kor::control.newton_tol_force,
                                   iter, res, ierr);
    // Fetched before the assertion: this ends the capture in each case, and the output of the
    // solver can be shown with the failure.
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << out << kor_test::last_error_message();
  };
  ASSERT_NO_FATAL_FAILURE(
      expect_resumed_run_as_run_through(run_to, 5.0e-6, 1.0e-5, 10, 20, [] {}));
}

} // namespace

namespace {

// A layered J2 shell strip, written mid-run and read into a new model, goes
// on exactly as the run that was never interrupted.
class restart_continuation : public kor_test::facade_session {
protected:
  // Copies of the arrays that are compared. They own their values, so a snapshot stays as it was
  // while the run goes on or the model is replaced.
  struct snapshot {
    std::vector<double> u, layer_stress, layer_statev, stress;
  };
  static std::vector<double> values(const kor::array1<double>& a) {
    // Copies the whole array in storage order, so two snapshots match only if shape-independent
    // position and value both agree.
    return {a.data(), a.data() + a.size()};
  }
  static std::vector<double> values(const kor::array2<double>& a) {
    return {a.data(), a.data() + a.size()};
  }
  static snapshot take() {
    const kor::shell_layer_point_state& sl = db.shell_layer_point_state;
    return {values(db.global_vectors.u), values(sl.shell_layer_stress),
            values(sl.shell_layer_statev), values(db.integration_point_state.stress)};
  }
  // Used for both models, so that they begin from the same deck and the same setting of the output
  // interval.
  void start() {
    ASSERT_NO_FATAL_FAILURE(read_and_build_example("strip_j2.inp"));
    kor::control.output_interval = 0;
  }
};

TEST_F(restart_continuation, a_layered_plastic_shell_continues_bit_for_bit) {
  const double dt = 2.0e-7;
  // 1300 steps of 2.0e-7, that is 2.6e-4. It has to be late enough for the strip to have yielded,
  // which is asserted below; an elastic state would not test the layer values.
  const double t_write = 1300 * dt;
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(run_explicit_to(t_write));
  // Guards the rest: without layer points the comparisons would be between empty vectors and would
  // pass.
  ASSERT_GT(db.n_shell_layer_gp, 0);
  const snapshot written = take();
  double eqps_max = 0.0; // state slot 1 of each layer point
  // Each layer point has 32 state values in a row, so the indices 0, 32, 64 and so on pick the
  // first one of each point.
  for (std::size_t k = 0; k < written.layer_statev.size(); k += 32)
    eqps_max = std::max(eqps_max, written.layer_statev[k]);
  ASSERT_GT(eqps_max, 1.0e-4) << "the strip has yielded";
  int ierr = 0;
  kor::restart_write("mid.rst", ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  // The end time is the same expression as in the second run, so both get the identical double and
  // stop at the same step.
  ASSERT_NO_FATAL_FAILURE(run_explicit_to(t_write + 10 * dt));
  const snapshot uninterrupted = take();

  // A new model from the deck, then the file, then the same ten steps.
  ASSERT_NO_FATAL_FAILURE(start());
  kor::restart_read("mid.rst", ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const snapshot read_back = take();
  // Compared straight after the read as well, so that a failure can be assigned: a difference here
  // comes from the file, one found only later comes from the steps.
  EXPECT_TRUE(read_back.layer_statev == written.layer_statev);
  EXPECT_TRUE(read_back.layer_stress == written.layer_stress);
  ASSERT_NO_FATAL_FAILURE(run_explicit_to(t_write + 10 * dt));
  const snapshot continued = take();
  EXPECT_TRUE(continued.u == uninterrupted.u);
  EXPECT_TRUE(continued.layer_stress == uninterrupted.layer_stress);
  EXPECT_TRUE(continued.layer_statev == uninterrupted.layer_statev);
  EXPECT_TRUE(continued.stress == uninterrupted.stress);

  // Without its layer section the file cannot restart this model; with a
  // layer count of another model it is refused too.
  const lines_t lines = read_lines("mid.rst");
  const std::size_t at = find_line(lines, "SHELL_LAYER_STATE");
  ASSERT_LT(at, lines.size());
  const std::string count = std::to_string(db.n_shell_layer_gp);
  EXPECT_EQ(lines[at], "SHELL_LAYER_STATE " + std::string(12 - count.size(), ' ') + count);
  // at lines before the section, its header, one row per layer point and END: at + 1 + n + 1. So
  // the layer section is the last one before END.
  EXPECT_EQ(lines.size(), at + 2 + static_cast<std::size_t>(db.n_shell_layer_gp));
  lines_t cut = lines;
  // Takes out the header and all rows but keeps END, so the file is complete apart from this
  // section.
  cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(at), cut.end() - 1);
  write_lines("cut.rst", cut);
  lines_t wrong = lines;
  // Only the count is changed and the rows stay, so the refusal has to come from the comparison
  // with the model.
  wrong[at] = "SHELL_LAYER_STATE 4";
  write_lines("wrong.rst", wrong);
  lines_t split = lines;
  // Puts a blank behind the third decimal of a number, which gives the row one value too many, as
  // in the DOF and Gauss cases.
  split[at + 1].insert(split[at + 1].find('.', 40) + 4, " ");
  write_lines("split.rst", split);
  for (const auto& [file, message] :
       std::vector<std::pair<std::string, std::string>>{
           {"cut.rst", "restart missing shell layer state"},
           {"wrong.rst", "restart shell layer state count does not match"},
           {"split.rst", "invalid restart shell layer state"}}) {
    SCOPED_TRACE(file);
    // Taken anew for each file, so that each refusal is compared with the state right before it.
    const snapshot before = take();
    kor::restart_read(file, ierr);
    EXPECT_EQ(ierr, kor::kor_err_output);
    EXPECT_EQ(kor_test::last_error_message(), message);
    EXPECT_TRUE(take().layer_statev == before.layer_statev);
  }
}

} // namespace
