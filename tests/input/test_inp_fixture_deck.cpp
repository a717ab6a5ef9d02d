/*
 * Reads whole input decks from disk and checks what lands in the global database and control
 * settings. One test reads a valid deck, compares counts and step settings, then validates the
 * model; the other expects a refusal. The fixture restores the control defaults around each test,
 * because both tests write to the same globals.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor::db;

class fixture_deck : public ::testing::Test {
protected:
  void SetUp() override { kor::control_set_defaults(); }
  void TearDown() override {
    int ierr = 0;
    kor::database_finalize(ierr);
    kor::control_set_defaults();
  }
};

// The shared fixture deck of two bricks reads whole: mesh, sets, material,
// section, boundary condition, load and static step.
TEST_F(fixture_deck, two_bricks_static_reads_end_to_end_with_its_counts) {
  const std::string path = std::string(KOR_SOURCE_DIR) + "/tests/fixtures/two_bricks_static.inp";
  // Starting at -1 means a reader that never sets the code fails the assertion below.
  int ierr = -1;
  kor::inp_read_file(path, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  EXPECT_EQ(db.nnode, 12);
  EXPECT_EQ(db.nelem, 2);
  // Three unknowns at each of the 12 nodes give 36.
  EXPECT_EQ(db.ndof, 36);
  EXPECT_EQ(db.n_nset, 2);
  EXPECT_EQ(db.n_elset, 1);
  EXPECT_EQ(db.n_material, 1);
  EXPECT_EQ(db.n_section, 1);
  EXPECT_EQ(db.nbc, 1);
  EXPECT_EQ(db.ncload, 1);
  // GENERATE 3, 12, 3 lists the four tip nodes.
  const int tip = kor::database_find_nset("TIP");
  // Stops here when the set is not found, since the index is used in the next lookup.
  ASSERT_GT(tip, 0);
  EXPECT_EQ(db.set_table.nset_count(tip), 4);
  // Every element has its material and section.
  for (int e = 1; e <= db.nelem; ++e) {
    EXPECT_EQ(db.element_table.elem_mat(e), 1);
    EXPECT_EQ(db.element_table.elem_sec(e), 1);
  }
  // *STATIC 0.3, 1.0: four increments, the last one shortened to reach 1.0.
  EXPECT_EQ(kor::control.analysis_type, kor::analysis_static_linear);
  EXPECT_EQ(kor::control.time_end, 1.0);
  EXPECT_EQ(kor::control.nstep_max, 4);
  kor::database_validate_model(ierr);
  EXPECT_EQ(ierr, 0) << kor_test::last_error_message();
}

TEST_F(fixture_deck, element_naming_a_missing_node_is_an_input_error) {
  kor_test::temp_dir dir;
  // The element names nodes 1, 2, 3 and 99, but only 1 to 3 are defined.
  const auto path = dir.write("bad.inp", "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n"
                                         "*ELEMENT, TYPE=C3D4\n1, 1, 2, 3, 99\n");
  int ierr = 0;
  kor::inp_read_file(path.string(), ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_NE(kor_test::last_error_message().find("node"), std::string::npos)
      << kor_test::last_error_message();
}

} // namespace
