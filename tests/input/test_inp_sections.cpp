/*
 * Checks how section keywords become rows of the section and layer tables and how those rows are
 * bound to elements. Most tests append section blocks to one shared mesh, read the deck through
 * the fixture and inspect the global database or the last error. Parameters and data lines are
 * checked as they are read, while set and material names are resolved after the whole deck, so the
 * failures tested here come from both stages. The last test calls the storing functions directly
 * on tables that are already full.
 */
#include <gtest/gtest.h>

#include "input/deck_test.hpp"

#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "input/kor_inp_helpers.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

// Two tetrahedra and two triangles on five nodes, each pair in its own set.
const std::string mesh = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n5, 1, 1, 1\n"
                         "*ELEMENT, TYPE=C3D4, ELSET=SOLIDS\n10, 1, 2, 3, 4\n11, 2, 3, 4, 5\n"
                         "*ELEMENT, TYPE=S3, ELSET=SKIN\n20, 1, 2, 3\n21, 2, 3, 5\n"
                         "*MATERIAL, NAME=STEEL\n*ELASTIC\n210e9, 0.3\n"
                         "*MATERIAL, NAME=CORE\n*ELASTIC\n1e9, 0.2\n";

// Adds nothing to the shared fixture; its read_deck returns the error code of the read, and the
// message is fetched separately.
class inp_sections : public kor_test::deck_test {};

TEST_F(inp_sections, composite_shell_sections_store_their_layers_in_deck_order) {
  // Elements 10, 11, 20 and 21 of the shared mesh are rows 1 to 4, and STEEL and CORE are
  // materials 1 and 2; the indices checked below follow from this. Each triangle gets a set of its
  // own, since an element may be in one section only.
  const std::string deck = mesh +
                           "*ELSET, ELSET=FRONT\n20\n*ELSET, ELSET=BACK\n21\n"
                           "*SHELL SECTION, ELSET=FRONT, COMPOSITE\n"
                           "0.5, 'steel'\n0.25, core, 3\n" // fields after the material ignored
                           "*SHELL SECTION, ELSET=back, COMPOSITE, MATERIAL=CORE\n"
                           "0.1, STEEL\n0.2, CORE\n0.3, STEEL\n";
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  ASSERT_EQ(kor::db.n_section, 2);
  ASSERT_EQ(kor::db.n_section_layer, 5);
  const auto& st = kor::db.section_table;
  const auto& lt = kor::db.section_layer_table;
  EXPECT_EQ(st.section_type(1), "SHELL_COMPOSITE");
  EXPECT_EQ(st.section_material_name(1), "STEEL"); // from its first layer
  EXPECT_EQ(st.section_layer_start(1), 1);
  // The extra 3 after `core` adds neither a layer nor an error.
  EXPECT_EQ(st.section_layer_count(1), 2);
  EXPECT_DOUBLE_EQ(st.section_thickness(1), 0.75);
  EXPECT_EQ(st.section_material_name(2), "CORE"); // MATERIAL= kept
  EXPECT_EQ(st.section_elset_name(2), "BACK");
  // Layers of all sections share one table, and a section owns a contiguous run: the first takes
  // rows 1 and 2, so the second starts at 3.
  EXPECT_EQ(st.section_layer_start(2), 3);
  EXPECT_EQ(st.section_layer_count(2), 3);
  // The total is summed from 0.1, 0.2 and 0.3, which in binary need not give exactly 0.6, hence
  // the comparison with a tolerance. The single thicknesses below are stored as parsed and
  // compared exactly.
  EXPECT_DOUBLE_EQ(st.section_thickness(2), 0.6);

  const struct {
    const char* material;
    double thickness;
  } layers[] = {{"STEEL", 0.5}, {"CORE", 0.25}, {"STEEL", 0.1}, {"CORE", 0.2}, {"STEEL", 0.3}};
  for (int k = 1; k <= 5; ++k) {
    EXPECT_EQ(lt.section_layer_material_name(k), layers[k - 1].material) << k;
    EXPECT_EQ(lt.section_layer_thickness(k), layers[k - 1].thickness) << k;
    // The reader stores the name of a layer's material and leaves its index at 0, unlike the
    // element's material, which it does resolve.
    EXPECT_EQ(lt.section_layer_material(k), 0) << k;
  }
  // The material is the first layer's or MATERIAL='s.
  const auto& et = kor::db.element_table;
  // Row 3 is element 20 in FRONT, whose first layer gives STEEL. Row 4 is element 21 in BACK,
  // where MATERIAL=CORE wins over the STEEL of the first layer.
  EXPECT_EQ(et.elem_sec(3), 1);
  EXPECT_EQ(et.elem_mat(3), 1);
  EXPECT_EQ(et.elem_sec(4), 2);
  EXPECT_EQ(et.elem_mat(4), 2);
  EXPECT_EQ(et.elem_sec(1), 0); // in no section: left for the model checks
  EXPECT_EQ(et.elem_mat(1), 0);
}

TEST_F(inp_sections, plain_sections_bind_their_sets_and_ignore_extra_lines) {
  // The sets are defined in the order ONE, TEN but used in the order TEN, ONE, so a section number
  // cannot be mistaken for the position of its set.
  const std::string deck = mesh + "*ELSET, ELSET=ONE\n11\n*ELSET, ELSET=TEN\n10\n"
                                  "*ELSET, ELSET=FRONT\n20\n"
                                  "*SOLID SECTION, ELSET=TEN, MATERIAL=steel, COMPOSITE\n"
                                  "1.0, CORE\n" // ignored
                                  "*SOLID SECTION, ELSET=ONE, MATERIAL=CORE\n"
                                  "*SHELL SECTION, ELSET=FRONT, MATERIAL=STEEL\n0.01\n0.02\n"
                                  // A set name is no COMPOSITE parameter.
                                  "*ELSET, ELSET=COMPOSITE\n21\n"
                                  "*SHELL SECTION, ELSET=COMPOSITE, MATERIAL=STEEL\n0.03\n";
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  ASSERT_EQ(kor::db.n_section, 4);
  // COMPOSITE has no effect on a solid section, so its data line makes no layer.
  EXPECT_EQ(kor::db.n_section_layer, 0);
  const auto& st = kor::db.section_table;
  EXPECT_EQ(st.section_type(1), "SOLID");
  EXPECT_EQ(st.section_material_name(1), "STEEL");
  EXPECT_EQ(st.section_layer_count(1), 0);
  EXPECT_EQ(st.section_type(3), "SHELL");
  // The first data line gives the thickness; the 0.02 after it does not replace it.
  EXPECT_EQ(st.section_thickness(3), 0.01);
  EXPECT_EQ(st.section_layer_start(3), 0);
  EXPECT_EQ(st.section_type(4), "SHELL");
  EXPECT_EQ(st.section_thickness(4), 0.03);

  const auto& et = kor::db.element_table;
  // Section numbers follow the order of the section keywords: TEN binds row 1, ONE row 2, FRONT
  // row 3 and the set named COMPOSITE row 4.
  const int want_sec[] = {1, 2, 3, 4};
  const int want_mat[] = {1, 2, 1, 1};
  for (int e = 1; e <= 4; ++e) {
    EXPECT_EQ(et.elem_sec(e), want_sec[e - 1]) << e;
    EXPECT_EQ(et.elem_mat(e), want_mat[e - 1]) << e;
  }
}

TEST_F(inp_sections, bad_sections_stop_the_read_with_their_message) {
  struct fault_case {
    const char* tail;
    const char* message;
  };
  // In `, 0.1` the empty first field is an error, and the value after it is not taken instead.
  // COMPOSITE waives the MATERIAL parameter for shells only. A composite shell without layers
  // therefore passes its header, but has no material name when it is bound. The set GHOST is read
  // without complaint, and its id 99 is refused only because a section uses it. Element 11 is in
  // SOLIDS and in ONE, so the second binding fails.
  const fault_case cases[] = {
      {"*SOLID SECTION, MATERIAL=STEEL\n", "section is missing ELSET parameter"},
      {"*SHELL SECTION, ELSET=, MATERIAL=STEEL\n0.1\n", "section is missing ELSET parameter"},
      {"*SOLID SECTION, ELSET=SOLIDS\n", "section is missing MATERIAL parameter"},
      {"*SOLID SECTION, ELSET=SOLIDS, COMPOSITE\n", "section is missing MATERIAL parameter"},
      {"*SHELL SECTION, ELSET=SKIN, MATERIAL=STEEL\nthin\n", "failed to parse shell thickness"},
      {"*SHELL SECTION, ELSET=SKIN, MATERIAL=STEEL\n, 0.1\n", "failed to parse shell thickness"},
      {"*SHELL SECTION, ELSET=SKIN, COMPOSITE\n0.1, STEEL\ninf, STEEL\n",
       "failed to parse shell thickness"},
      {"*SHELL SECTION, ELSET=SKIN, COMPOSITE\n0.1\n", "composite shell layer is missing material"},
      // Bound after the whole deck: names may come later, but must exist.
      {"*SOLID SECTION, ELSET=SOLIDS, MATERIAL=BRASS\n", "section references unknown material"},
      {"*SOLID SECTION, ELSET=NONE, MATERIAL=STEEL\n", "section references unknown elset"},
      {"*ELSET, ELSET=GHOST\n10, 99\n*SOLID SECTION, ELSET=GHOST, MATERIAL=STEEL\n",
       "elset references unknown element id"},
      {"*SHELL SECTION, ELSET=SKIN, COMPOSITE\n", "section references unknown material"},
      {"*ELSET, ELSET=ONE\n11\n*SOLID SECTION, ELSET=SOLIDS, MATERIAL=STEEL\n"
       "*SOLID SECTION, ELSET=ONE, MATERIAL=CORE\n",
       "element 11 is in two sections: an element takes one section"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_deck(mesh + c.tail), kor::kor_err_input) << c.tail;
    EXPECT_EQ(kor_test::last_error_message(), c.message) << c.tail;
  }
}

TEST_F(inp_sections, a_section_may_name_a_set_and_material_defined_further_down) {
  const std::string deck = "*SOLID SECTION, ELSET=LATE, MATERIAL=LATER\n" + mesh +
                           "*ELSET, ELSET=LATE\n10, 11\n*MATERIAL, NAME=LATER\n";
  // LATER has no properties at all, yet the read succeeds: binding needs the name to exist and
  // nothing more.
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  EXPECT_EQ(kor::db.element_table.elem_sec(2), 1);
  // Row 2 is element 11. LATER follows STEEL and CORE from the shared mesh, which makes it
  // material 3.
  EXPECT_EQ(kor::db.element_table.elem_mat(2), 3);
}

} // namespace

namespace {

// The handlers never write past the tables the count pass sized, even when
// called beyond them (a deck that changed between the passes).
TEST_F(inp_sections, stores_beyond_the_counted_tables_fail_instead_of_writing) {
  // Leaves the tables exactly full for the calls below: one node set with one item, one plastic
  // row, three materials, and one section with one layer.
  ASSERT_EQ(read_deck(mesh + "*NSET, NSET=N\n1\n*MATERIAL, NAME=P\n*PLASTIC\n100.0\n"
                             "*SHELL SECTION, ELSET=SKIN, COMPOSITE\n0.1, STEEL\n"),
            0)
      << kor_test::last_error_message();
  struct guard_case {
    const char* what;
    void (*call)(int& ierr);
    int code;
    const char* message;
  };
  // Positions name the last slot in use, so 1 in a table of one item makes the next store
  // overflow. The values passed are well formed, which leaves the size of the table as the reason
  // to fail. The header in the last case lacks MATERIAL, yet the overflow is reported, so the
  // index is checked before the parameters. Too many layers is an input error, 1000, while the
  // other cases report 9000.
  const guard_case cases[] = {
      {"node set", [](int& ierr) { kor::start_nset(2, 1, "X", ierr); }, 9000,
       "node set count overflow"},
      {"node set item",
       [](int& ierr) {
         int pos = 1;
         kor::add_set_item(1, pos, true, 5, ierr);
       },
       9000, "node set item count overflow"},
      {"element set item",
       [](int& ierr) {
         int pos = static_cast<int>(kor::db.set_table.elset_items.size());
         kor::add_elset_item(1, pos, 5, ierr);
       },
       9000, "element set item count overflow"},
      {"plastic row",
       [](int& ierr) {
         int pos = 1;
         kor::parse_plastic_line("200.0, 0.5", 3, pos, ierr);
       },
       9000, "plastic curve item count overflow"},
      {"material", [](int& ierr) { kor::parse_density_line("1.0", 4, ierr); }, 9000,
       "material index is out of range"},
      {"layer", [](int& ierr) { kor::parse_shell_section_line("0.1, STEEL", 1, ierr); }, 1000,
       "composite shell section has more layers than counted"},
      {"section",
       [](int& ierr) { kor::fill_section_header("*SOLID SECTION, ELSET=A", 2, "SOLID", ierr); },
       9000, "section count overflow"},
  };
  for (const auto& c : cases) {
    // Starts at -1 so that a function returning without setting the code is caught.
    int ierr = -1;
    c.call(ierr);
    EXPECT_EQ(ierr, c.code) << c.what;
    EXPECT_EQ(kor_test::last_error_message(), c.message) << c.what;
  }
  // The refused calls left the counts as they were, which is also why one read can serve all
  // cases.
  EXPECT_EQ(kor::db.set_table.nset_count(1), 1);
  EXPECT_EQ(kor::db.section_table.section_layer_count(1), 1);
}

} // namespace
