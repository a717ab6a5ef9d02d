/*
 * Reads whole decks through inp_read_file and checks what *NONLINEAR CONTINUATION headers do to
 * the global kor::control. An accepted header must give the defaults plus the listed changes, and
 * a rejected one must leave the settings as they were and report an exact message. The later tests
 * cover several headers in one deck and a second deck read in the same process, where settings
 * made by the earlier deck must not carry over. Since all this state is global, the fixture resets
 * it around each test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "input/kor_inp_nlc.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_database.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

// One four-node tetrahedron, put in front of each header so that the deck has a mesh. It ends in a
// newline, so a header can be appended directly.
const std::string tet_mesh = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n"
                             "*ELEMENT, TYPE=C3D4\n10, 1, 2, 3, 4\n";

// Resets on both sides of a test: SetUp clears what other tests left in the globals, and TearDown
// keeps these settings from reaching later ones.
class inp_nlc : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Restoring the defaults is not enough, because the reader also remembers what a deck set, and
  // that memory would act on the next read. ierr only receives the status values here; none of
  // them is checked.
  static void reset() {
    kor::control_set_defaults();
    kor::nlc_reset_deck_memory();
    int ierr = 0;
    kor::database_finalize(ierr);
    kor::error_clear(ierr);
  }

  // Returns the reader's status and keeps its console output in out, away from the test log. It
  // does not reset anything, so a second call in the same test meets the state the first one left,
  // which the tests with two decks depend on.
  int read_deck(const std::string& text) {
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::inp_read_file(dir.write("nlc.inp", text).string(), ierr);
    out = ::testing::internal::GetCapturedStdout();
    return ierr;
  }

  kor_test::temp_dir dir;
  std::string out;
};

// Every setting the header writes, for comparing whole states.
std::string settings(const kor::run_controls& c) {
  // A setting missing from this string is invisible to the tests that compare states, so a new one
  // that the header can write has to be added here too.
  return std::to_string(c.nonlinear_continuation_method) + " " +
         std::to_string(c.nlc_target_newton) + " " + std::to_string(c.nlc_mc_min_substeps) + " " +
         std::to_string(c.nlc_mc_max_substeps) + " " + std::to_string(c.nlc_growth_factor) + " " +
         std::to_string(c.nlc_shrink_factor) + " " + std::to_string(c.nlc_trust_radius) + " " +
         std::to_string(c.nlc_trust_min_radius) + " " + std::to_string(c.nlc_trust_max_radius) +
         " " + std::to_string(c.nlc_trust_growth_factor) + " " +
         std::to_string(c.nlc_trust_shrink_factor) + " " +
         std::to_string(c.nlc_trust_accept_ratio) + " " + std::to_string(c.nlc_trust_good_ratio) +
         " " + std::to_string(c.nlc_arc_length_radius) + " " +
         std::to_string(c.nlc_arc_load_scale) + " " + std::to_string(c.nlc_mc_target_strain) + " " +
         std::to_string(c.nlc_mc_yield_tolerance) + " " + std::to_string(c.nlc_mc_plastic_limit) +
         " " + std::to_string(c.shell_finite_strain_requested) + " " +
         std::to_string(c.use_disp_path_adaptive);
}

TEST_F(inp_nlc, accepted_headers_write_their_settings) {
  using kor::run_controls;
  struct accept_case {
    const char* header;
    std::function<void(run_controls&)> expect; // the defaults with these changes
  };
  // A method may be given by id or by name; letter case, quotes, and hyphens in place of
  // underscores make no difference. A header without parameters must leave the defaults.
  const accept_case cases[] = {
      {"*NONLINEAR CONTINUATION", [](run_controls&) {}},
      {"*Nonlinear Continuation, method=arc_length",
       [](run_controls& c) { c.nonlinear_continuation_method = 4; }},
      {"*NONLINEAR CONTINUATION, METHOD=4",
       [](run_controls& c) { c.nonlinear_continuation_method = 4; }},
      {"*NONLINEAR CONTINUATION, METHOD='Trust-Region-Damped-Newton'",
       [](run_controls& c) { c.nonlinear_continuation_method = 3; }},
      {"*NONLINEAR CONTINUATION, METHOD=MC_SUBSTEPPING_SEMISMOOTH",
       [](run_controls& c) { c.nonlinear_continuation_method = 5; }},
      // Under arc length RADIUS is both radii; otherwise only the trust radius.
      {"*NONLINEAR CONTINUATION, METHOD=ARC_LENGTH, RADIUS=0.5",
       [](run_controls& c) {
         c.nonlinear_continuation_method = 4;
         c.nlc_trust_radius = 0.5;
         c.nlc_arc_length_radius = 0.5;
       }},
      {"*NONLINEAR CONTINUATION, METHOD=TRUST_REGION, RADIUS=0.5",
       [](run_controls& c) {
         c.nonlinear_continuation_method = 3;
         c.nlc_trust_radius = 0.5;
       }},
      {"*NONLINEAR CONTINUATION, ARC_LENGTH=2, ARC_RADIUS=3, RIKS_LOAD_SCALE=4, LOAD_SCALE=5",
       [](run_controls& c) {
         // Two spellings of one setting may meet in a header, and position alone does not decide
         // which wins: here the earlier ARC_LENGTH=2 beats ARC_RADIUS=3, while further down the
         // later DISPLACEMENT_ADAPTIVE=yes beats PATH_ADAPTIVE=0.
         c.nlc_arc_length_radius = 2.0;
         c.nlc_arc_load_scale = 4.0;
       }},
      {"*NONLINEAR CONTINUATION, TARGET=8, GROWTH_FACTOR=2, SHRINK=0.25",
       [](run_controls& c) {
         c.nlc_target_newton = 8;
         c.nlc_growth_factor = 2.0;
         c.nlc_shrink_factor = 0.25;
       }},
      {"*NONLINEAR CONTINUATION, TRUST_RADIUS=0, MIN_RADIUS=1e-6, MAX_RADIUS=10, "
       "TRUST_GROWTH_FACTOR=3, TRUST_SHRINK=0.1, MERIT_ACCEPT_RATIO=0.5, TRUST_GOOD_RATIO=0.5",
       [](run_controls& c) {
         // TRUST_RADIUS=0 needs no line here because it leaves the default. Zero is also exempt
         // from the rule that the radius must be at least the minimum, which is 1e-6 in this
         // header.
         c.nlc_trust_min_radius = 1e-6;
         c.nlc_trust_max_radius = 10.0;
         c.nlc_trust_growth_factor = 3.0;
         c.nlc_trust_shrink_factor = 0.1;
         c.nlc_trust_accept_ratio = 0.5;
         // Equal accept and good ratios are allowed; only a good ratio below the accept ratio is
         // refused.
         c.nlc_trust_good_ratio = 0.5;
       }},
      {"*NONLINEAR CONTINUATION, DISP_ADAPTIVE=off",
       [](run_controls& c) { c.use_disp_path_adaptive = false; }},
      {"*NONLINEAR CONTINUATION, PATH_ADAPTIVE=0, DISPLACEMENT_ADAPTIVE=yes", [](run_controls&) {}},
      {"*NONLINEAR CONTINUATION, MIN_SUBSTEPS=4, MC_MAX_SUBSTEPS=4, TARGET_STRAIN=1e-3, "
       "YIELD_TOL=0, MC_YIELD_TOLERANCE=1e-9, PLASTIC_LIMIT=0.1",
       [](run_controls& c) {
         c.nlc_mc_min_substeps = 4;
         c.nlc_mc_max_substeps = 4;
         c.nlc_mc_target_strain = 1e-3;
         c.nlc_mc_yield_tolerance = 1e-9;
         c.nlc_mc_plastic_limit = 0.1;
       }},
      {"*NONLINEAR CONTINUATION, SHELL_GEOMETRIC=finite_strain",
       [](run_controls& c) { c.shell_finite_strain_requested = true; }},
  };
  for (const auto& c : cases) {
    // The expected state is a fresh run_controls plus the case's changes, so each case has to
    // start from the defaults as well.
    reset();
    kor::run_controls want;
    c.expect(want);
    // The data line "1, 2" after the header must neither fail the read nor change a setting.
    ASSERT_EQ(read_deck(tet_mesh + c.header + "\n1, 2\n"), 0)
        << c.header << ": " << kor_test::last_error_message();
    EXPECT_EQ(settings(kor::control), settings(want)) << c.header;
  }
}

TEST_F(inp_nlc, rejected_header_changes_no_setting) {
  struct reject_case {
    // Parameters of the second header. What it leaves out keeps the first header's value, so one
    // parameter can break a rule about two: MC_MIN_SUBSTEPS=100 exceeds the first header's maximum
    // of 50, and TRUST_ACCEPT_RATIO=0.95 its good ratio of 0.9.
    const char* params;
    const char* message;
  };
  // METHOD=6 is an integer outside the known ids, while 4.0 is no integer and so is reported as a
  // bad name. Text, fractions and inf get the range message of their setting, under its main name
  // even when another spelling was used. The case with TRUST_RADIUS=0 needs that zero: the first
  // header's 0.2 would be below the minimum of 1 and give the radius message instead.
  const reject_case cases[] = {
      {"METHOD=6", "invalid *NONLINEAR CONTINUATION METHOD id"},
      {"METHOD=NEWTON", "invalid *NONLINEAR CONTINUATION METHOD name"},
      {"METHOD=4.0", "invalid *NONLINEAR CONTINUATION METHOD name"},
      {"METHOD=2, GROWTH=1", "nonlinear continuation GROWTH must be greater than 1"},
      {"TARGET_NEWTON=2.5", "nonlinear continuation TARGET_NEWTON must be positive"},
      {"TARGET_NEWTON=0", "nonlinear continuation TARGET_NEWTON must be positive"},
      {"SHRINK_FACTOR=1", "nonlinear continuation SHRINK must be in (0,1)"},
      {"TRUST_RADIUS=-1", "nonlinear continuation TRUST_RADIUS must be nonnegative"},
      {"TRUST_MIN_RADIUS=0", "nonlinear continuation TRUST_MIN_RADIUS must be positive"},
      {"MAX_RADIUS=-2", "nonlinear continuation TRUST_MAX_RADIUS must be nonnegative"},
      {"TRUST_MIN_RADIUS=1e-12, TRUST_RADIUS=1e-13",
       "nonlinear continuation TRUST_RADIUS must be at least TRUST_MIN_RADIUS"},
      {"TRUST_RADIUS=0, TRUST_MIN_RADIUS=1, TRUST_MAX_RADIUS=0.5",
       "nonlinear continuation TRUST_MAX_RADIUS must be at least TRUST_MIN_RADIUS"},
      {"TRUST_GROWTH=fast", "nonlinear continuation TRUST_GROWTH must be greater than 1"},
      {"TRUST_SHRINK_FACTOR=0", "nonlinear continuation TRUST_SHRINK must be in (0,1)"},
      {"TRUST_ACCEPT_RATIO=1", "nonlinear continuation TRUST_ACCEPT_RATIO must be in [0,1)"},
      {"TRUST_GOOD_RATIO=1.5", "nonlinear continuation TRUST_GOOD_RATIO must be in (0,1]"},
      {"TRUST_ACCEPT_RATIO=0.95",
       "nonlinear continuation TRUST_GOOD_RATIO must be at least TRUST_ACCEPT_RATIO"},
      {"ARC_RADIUS=-1", "nonlinear continuation ARC_LENGTH must be nonnegative"},
      {"METHOD=4, ARC_LENGTH=inf", "nonlinear continuation ARC_LENGTH must be nonnegative"},
      {"LOAD_SCALE=0", "nonlinear continuation ARC_LOAD_SCALE must be positive"},
      {"DISP_ADAPTIVE=maybe", "nonlinear continuation DISP_ADAPTIVE must be YES or NO"},
      {"MIN_SUBSTEPS=0", "nonlinear continuation MC_MIN_SUBSTEPS must be positive"},
      {"MC_MAX_SUBSTEPS=x", "nonlinear continuation MC_MAX_SUBSTEPS must be positive"},
      {"MC_MIN_SUBSTEPS=100",
       "nonlinear continuation MC_MAX_SUBSTEPS must be at least MC_MIN_SUBSTEPS"},
      {"MC_TARGET_STRAIN=0", "nonlinear continuation MC_TARGET_STRAIN must be positive"},
      {"MC_YIELD_TOL=-1e-9", "nonlinear continuation MC_YIELD_TOL must be nonnegative"},
      {"PLASTIC_LIMIT=-1", "nonlinear continuation MC_PLASTIC_LIMIT must be positive"},
      {"METHOD=2, GEOMETRIC_SHELL=YES",
       "GEOMETRIC_SHELL/COROTATIONAL_SHELL/S4_COROTATIONAL are removed; use "
       "SHELL_GEOMETRIC=FINITE_STRAIN or SHELL_GEOMETRIC=LINEAR"},
      {"S4_COROTATIONAL=NO", "GEOMETRIC_SHELL/COROTATIONAL_SHELL/S4_COROTATIONAL are removed; use "
                             "SHELL_GEOMETRIC=FINITE_STRAIN or SHELL_GEOMETRIC=LINEAR"},
      {"SHELL_GEOMETRIC=LARGE", "SHELL_GEOMETRIC must be FINITE_STRAIN or LINEAR"},
  };
  // A first header moves every setting off its default; the faulty second
  // one must leave all of them, the method included, where the first put them.
  const std::string first = "*NONLINEAR CONTINUATION, METHOD=5, TARGET_NEWTON=9, GROWTH=3, "
                            "SHRINK=0.3, TRUST_RADIUS=0.2, TRUST_MIN_RADIUS=0.1, "
                            "TRUST_MAX_RADIUS=7, TRUST_GROWTH=2, TRUST_SHRINK=0.4, "
                            "TRUST_ACCEPT_RATIO=0.1, TRUST_GOOD_RATIO=0.9, ARC_LENGTH=4, "
                            "ARC_LOAD_SCALE=2, DISP_ADAPTIVE=NO, MC_MIN_SUBSTEPS=2, "
                            "MC_MAX_SUBSTEPS=50, MC_TARGET_STRAIN=0.01, MC_YIELD_TOL=1e-6, "
                            "MC_PLASTIC_LIMIT=0.2, SHELL_GEOMETRIC=FINITE_STRAIN\n";
  ASSERT_EQ(read_deck(tet_mesh + first), 0) << kor_test::last_error_message();
  const std::string applied = settings(kor::control);
  // Guards the test itself: if the first header had changed nothing, finding the settings
  // unchanged later would prove little.
  ASSERT_NE(applied, settings(kor::run_controls{}));
  for (const auto& c : cases) {
    // Each deck repeats the first header, because settings from an earlier deck do not last into a
    // new one.
    const std::string deck = tet_mesh + first + "*NONLINEAR CONTINUATION, " + c.params + "\n";
    EXPECT_EQ(read_deck(deck), kor::kor_err_input) << c.params;
    EXPECT_EQ(kor_test::last_error_message(), c.message) << c.params;
    // Some cases put a valid METHOD=2 before the fault, so a reader that stored parameters as it
    // went would leave method 2 here instead of 5.
    EXPECT_EQ(settings(kor::control), applied) << c.params;
  }
}

TEST_F(inp_nlc, headers_apply_in_deck_order_and_each_sets_its_method) {
  const std::string deck = tet_mesh + "*NONLINEAR CONTINUATION, METHOD=4, ARC_LENGTH=3\n"
                                      "*NONLINEAR CONTINUATION, ARC_LOAD_SCALE=2\n";
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  // The second header names no method, so it sets the default one and replaces the 4 from the
  // first. Other settings are not treated this way: the arc length of 3 survives.
  EXPECT_EQ(kor::control.nonlinear_continuation_method, kor::nlc_two_stage);
  EXPECT_EQ(kor::control.nlc_arc_length_radius, 3.0);
  EXPECT_EQ(kor::control.nlc_arc_load_scale, 2.0);
}

TEST_F(inp_nlc, a_new_deck_gets_the_command_line_settings_not_an_earlier_decks) {
  // As if given on the command line before the first deck.
  kor::control.nlc_trust_radius = 0.7;
  kor::control.nlc_trust_max_radius = 9.0;
  // Overrides the trust radius of 0.7 but leaves the maximum of 9 alone, so the next deck can be
  // checked for both a restored and an untouched value.
  ASSERT_EQ(read_deck(tet_mesh + "*NONLINEAR CONTINUATION, METHOD=3, TRUST_RADIUS=2, "
                                 "TRUST_MIN_RADIUS=0.5, DISP_ADAPTIVE=NO, MC_MAX_SUBSTEPS=8\n"),
            0)
      << kor_test::last_error_message();
  EXPECT_EQ(kor::control.nlc_trust_radius, 2.0);
  EXPECT_EQ(kor::control.nlc_trust_min_radius, 0.5);
  EXPECT_FALSE(kor::control.use_disp_path_adaptive);

  // Changed after the deck by someone else: that value stays.
  kor::control.nlc_trust_min_radius = 0.25;
  // This deck has no continuation header, so reading a new deck is enough by itself to bring the
  // earlier values back.
  ASSERT_EQ(read_deck(tet_mesh), 0) << kor_test::last_error_message();
  const kor::run_controls& c = kor::control;
  EXPECT_EQ(c.nonlinear_continuation_method, kor::nlc_two_stage);
  // 64 is the default, which the first deck had lowered to 8.
  EXPECT_EQ(c.nlc_mc_max_substeps, 64);
  // Goes back to the value held before the first deck, not to the built-in default.
  EXPECT_EQ(c.nlc_trust_radius, 0.7);
  EXPECT_EQ(c.nlc_trust_max_radius, 9.0);
  EXPECT_EQ(c.nlc_trust_min_radius, 0.25);
  EXPECT_TRUE(c.use_disp_path_adaptive);
}

TEST_F(inp_nlc, method_readers_and_flag_words) {
  // Pins the size of the name table, so adding or removing a name means changing this number as
  // well.
  EXPECT_EQ(kor::nlc_method_names.size(), 26u);
  for (const auto& n : kor::nlc_method_names) {
    int method = 0;
    int ierr = -1;
    // Sends each name in the table through the parser, which must return the id stored beside it.
    kor::parse_nlc_method_value(n.name, method, ierr);
    EXPECT_EQ(ierr, 0) << n.name;
    EXPECT_EQ(method, n.method) << n.name;
  }
  struct flag_case {
    const char* word;
    bool ok;
    // Compared only when ok is true; for a refused word the test makes no demand on the output.
    bool value;
  };
  // Letter case and surrounding blanks are ignored, but there are no short forms: Y is refused,
  // and so is 2, since 0 and 1 are the only numbers accepted here.
  const flag_case flags[] = {{"1", true, true},      {" on ", true, true}, {"True", true, true},
                             {"YES", true, true},    {"0", true, false},   {"off", true, false},
                             {"FALSE", true, false}, {"No", true, false},  {"Y", false, false},
                             {"2", false, false},    {"", false, false}};
  for (const auto& f : flags) {
    bool value = false;
    EXPECT_EQ(kor::parse_bool_value(f.word, value), f.ok) << f.word;
    if (f.ok) {
      EXPECT_EQ(value, f.value) << f.word;
    }
  }
}

} // namespace
