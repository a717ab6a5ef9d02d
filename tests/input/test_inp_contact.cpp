/*
 * Checks how the contact keywords of an input deck become rows of the property and pair tables in
 * kor::db. Apart from the last test, which feeds header lines straight to the fill step, each test
 * appends contact lines to a one-tetrahedron mesh, reads the text through read_deck and then looks
 * at the global tables or the last error. Values travel with a "set" flag that records whether the
 * deck gave them, and apply_contact_pair_properties later uses the named property to fill what a
 * pair left open. The tables are shared state, which the fixture resets before and after each test
 * but not between two reads inside one test.
 */
#include <gtest/gtest.h>

#include "input/deck_test.hpp"

#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_database_validation.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor_test::tet_mesh;

class inp_contact : public kor_test::deck_test {};

TEST_F(inp_contact, property_header_and_friction_line_set_values_with_their_flags) {
  // The two header spellings feed one table in deck order, so SMOOTH is row 1 and ROUGH row 2.
  // Keywords and parameter names are matched without regard to case, and the data line under the
  // second header must leave no trace.
  const std::string deck = tet_mesh +
                           "*CONTACT PROPERTY, NAME=SMOOTH, FRICTION_REGULARIZATION=0.1, "
                           "FRICTION_REG=0.2, AUGMENT=0.3, AUGMENT_FACTOR=0.4, DAMPING=\n"
                           "*Surface Interaction, name='rough', penalty=1e6, search=0.5D-1\n"
                           "ignored, data\n"
                           "*CONTACT PAIR, SLAVE=A, MASTER=B, INTERACTION=ROUGH\n"
                           // After a pair, *FRICTION still belongs to the property opened last.
                           "*FRICTION\n0.3, 0.001\n0.9, 0.9\n";
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  ASSERT_EQ(kor::db.n_contact_property, 2);
  const auto& t = kor::db.contact_property_table;
  EXPECT_EQ(t.contact_property_name(1), "SMOOTH");
  // On a property the later spelling read wins.
  EXPECT_EQ(t.contact_property_friction_reg(1), 0.2);
  // AUGMENT=0.3 is read first and AUGMENT_FACTOR=0.4 then replaces it, as both write the same
  // field.
  EXPECT_EQ(t.contact_property_aug_factor(1), 0.4);
  EXPECT_TRUE(t.contact_prop_fric_reg_set(1) && t.contact_property_aug_set(1));
  // An empty value counts as not given.
  EXPECT_FALSE(t.contact_property_damping_set(1) || t.contact_property_penalty_set(1) ||
               t.contact_property_friction_set(1));
  EXPECT_EQ(t.contact_property_name(2), "ROUGH");
  EXPECT_EQ(t.contact_property_penalty(2), 1e6);
  // The D is a Fortran-style exponent: 0.5D-1 is 0.5 x 10^-1 = 0.05.
  EXPECT_EQ(t.contact_property_search(2), 0.05);
  EXPECT_TRUE(t.contact_property_penalty_set(2) && t.contact_property_search_set(2));
  EXPECT_FALSE(t.contact_property_damping_set(2) || t.contact_property_aug_set(2));
  // The friction line went to ROUGH, only its first line read.
  EXPECT_EQ(t.contact_property_friction(2), 0.3);
  // The second number of the friction line lands in the same field, and raises the same flag, as
  // FRICTION_REG on a header. Had the second line been read too, 0.9 would stand here.
  EXPECT_EQ(t.contact_property_friction_reg(2), 0.001);
  EXPECT_TRUE(t.contact_property_friction_set(2) && t.contact_prop_fric_reg_set(2));
}

TEST_F(inp_contact, pair_headers_set_only_the_values_they_give) {
  // No property named here is defined in the deck, yet the read succeeds: a pair only stores the
  // name at this stage. A pair that names a property may also omit PENALTY, which is an error for
  // a pair with neither (see the fault cases below).
  const std::string deck = tet_mesh +
                           "*CONTACT PAIR, INTERACTION=ROUGH, FRICTION=0.5\n'top', bottom, x\n"
                           "*CONTACT PAIR, PROPERTY=SMOOTH, FRICTION_REGULARIZATION=0.1, "
                           "FRICTION_REG=0.2, AUGMENT=0.3, AUGMENT_FACTOR=0.4\nC, D\n"
                           "*CONTACT PAIR, SLAVE=s1, MASTER='m1', PENALTY=2.5e5, DAMPING=3, "
                           "SEARCH=0.1, FRICTION_REG=0.01, AUGMENT_FACTOR=0.7\n"
                           "X, Y\n" // the header named both: ignored
                           "*CONTACT PAIR, INTERACTION=I, PROPERTY=J\nE, F\n";
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  // Four headers give four pairs, so the surplus X, Y line opens no fifth one; the names S1 and M1
  // checked below show that it does not overwrite the third either.
  ASSERT_EQ(kor::db.ncontact_pair, 4);
  const auto& t = kor::db.contact_pair_table;
  EXPECT_EQ(t.contact_pair_slave(1), "TOP");
  EXPECT_EQ(t.contact_pair_master(1), "BOTTOM");
  EXPECT_EQ(t.contact_pair_property(1), "ROUGH");
  EXPECT_EQ(t.contact_pair_friction(1), 0.5);
  EXPECT_TRUE(t.contact_pair_friction_set(1));
  EXPECT_FALSE(t.contact_pair_penalty_set(1) || t.contact_pair_damping_set(1) ||
               t.contact_pair_search_set(1) || t.contact_pair_friction_reg_set(1) ||
               t.contact_pair_aug_set(1));
  // On a pair the first spelling wins.
  EXPECT_EQ(t.contact_pair_property(2), "SMOOTH");
  EXPECT_EQ(t.contact_pair_friction_reg(2), 0.1);
  EXPECT_EQ(t.contact_pair_aug_factor(2), 0.3);
  EXPECT_TRUE(t.contact_pair_friction_reg_set(2) && t.contact_pair_aug_set(2));
  EXPECT_EQ(t.contact_pair_slave(3), "S1");
  EXPECT_EQ(t.contact_pair_master(3), "M1");
  EXPECT_EQ(t.contact_pair_property(3), "");
  EXPECT_EQ(t.contact_pair_penalty(3), 2.5e5);
  EXPECT_EQ(t.contact_pair_damping(3), 3.0);
  EXPECT_EQ(t.contact_pair_search(3), 0.1);
  EXPECT_EQ(t.contact_pair_friction_reg(3), 0.01);
  EXPECT_EQ(t.contact_pair_aug_factor(3), 0.7);
  EXPECT_TRUE(t.contact_pair_penalty_set(3) && t.contact_pair_damping_set(3) &&
              t.contact_pair_search_set(3) && t.contact_pair_friction_reg_set(3) &&
              t.contact_pair_aug_set(3));
  // Each flag stands alone: giving FRICTION_REG does not mark the friction coefficient as given.
  EXPECT_FALSE(t.contact_pair_friction_set(3));
  EXPECT_EQ(t.contact_pair_property(4), "I"); // INTERACTION over PROPERTY
}

TEST_F(inp_contact, validation_fills_only_the_values_a_pair_did_not_give) {
  // Both pairs name ROUGH (penalty 1e6, friction 0.2), but only the first has its own friction,
  // 0.5.
  const std::string deck = tet_mesh +
                           "*SURFACE, NAME=S, TYPE=NODE\n1\n"
                           "*SURFACE, NAME=FLOOR, TYPE=ANALYTICAL\nPLANE, 0, 0, 1, 0\n"
                           "*SURFACE INTERACTION, NAME=ROUGH, PENALTY=1e6\n*FRICTION\n0.2\n"
                           "*CONTACT PAIR, SLAVE=S, MASTER=FLOOR, INTERACTION=ROUGH, FRICTION=0.5\n"
                           "*CONTACT PAIR, SLAVE=S, MASTER=FLOOR, INTERACTION=ROUGH\n";
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  int ierr = -1;
  kor::apply_contact_pair_properties(ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const auto& t = kor::db.contact_pair_table;
  EXPECT_EQ(t.contact_pair_friction(1), 0.5);
  EXPECT_EQ(t.contact_pair_friction(2), 0.2);
  // The merge works value by value: pair 1 keeps its own friction and still takes the penalty from
  // ROUGH.
  EXPECT_EQ(t.contact_pair_penalty(1), 1e6);
  EXPECT_EQ(t.contact_pair_penalty(2), 1e6);
}

TEST_F(inp_contact, bad_contact_lines_stop_the_read_with_their_message) {
  // The tail is appended to the valid mesh, so the contact lines are what stops the read; the
  // message must match in full, not in part.
  struct fault_case {
    const char* tail;
    const char* message;
  };
  // Numbers must be finite: nan and inf are refused like plain words, and so is 1e400, which
  // overflows a double (largest about 1.8e308). An empty PENALTY= is reported as missing, not as
  // unparsable. On a pair, the message names the first spelling of a parameter even when the deck
  // used the other, as with FRICTION_REG.
  const fault_case cases[] = {
      {"*SURFACE INTERACTION, PENALTY=1\n", "contact property is missing NAME parameter"},
      {"*CONTACT PROPERTY, NAME=P, SEARCH=far\n", "failed to parse contact property SEARCH"},
      {"*CONTACT PROPERTY, NAME=P, AUGMENT_FACTOR=nan\n",
       "failed to parse contact property AUGMENT_FACTOR"},
      {"*FRICTION\n0.3\n*SURFACE INTERACTION, NAME=P\n",
       "*FRICTION must follow a contact property"},
      {"*CONTACT PROPERTY, NAME=P\n*FRICTION\n, 0.1\n",
       "*FRICTION data line is missing coefficient"},
      {"*CONTACT PROPERTY, NAME=P\n*FRICTION\nmu\n", "failed to parse *FRICTION coefficient"},
      {"*CONTACT PROPERTY, NAME=P\n*FRICTION\n0.3, 1e400\n",
       "failed to parse *FRICTION regularization"},
      {"*CONTACT PAIR\nA, B\n", "*CONTACT PAIR is missing PENALTY parameter"},
      {"*CONTACT PAIR, PENALTY=\nA, B\n", "*CONTACT PAIR is missing PENALTY parameter"},
      {"*CONTACT PAIR, PENALTY=abc\nA, B\n", "failed to parse *CONTACT PAIR PENALTY"},
      {"*CONTACT PAIR, SLAVE=A, PENALTY=1\n", "*CONTACT PAIR is missing MASTER parameter"},
      {"*CONTACT PAIR, MASTER=B, PENALTY=1\n", "*CONTACT PAIR is missing SLAVE parameter"},
      {"*CONTACT PAIR, PENALTY=1, DAMPING=x\nA, B\n", "failed to parse *CONTACT PAIR DAMPING"},
      {"*CONTACT PAIR, PENALTY=1, SEARCH=x\nA, B\n", "failed to parse *CONTACT PAIR SEARCH"},
      {"*CONTACT PAIR, PENALTY=1, FRICTION=x\nA, B\n", "failed to parse *CONTACT PAIR FRICTION"},
      {"*CONTACT PAIR, PENALTY=1, FRICTION_REG=x\nA, B\n",
       "failed to parse *CONTACT PAIR FRICTION_REGULARIZATION"},
      {"*CONTACT PAIR, PENALTY=1, AUGMENT_FACTOR=inf\nA, B\n",
       "failed to parse *CONTACT PAIR AUGMENT"},
      {"*CONTACT PAIR, PENALTY=1\n, B\n", "*CONTACT PAIR data line is missing slave"},
      {"*CONTACT PAIR, PENALTY=1\nA\n", "*CONTACT PAIR data line is missing master"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed tail
  // tells which row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(read_deck(tet_mesh + c.tail), kor::kor_err_input) << c.tail;
    EXPECT_EQ(kor_test::last_error_message(), c.message) << c.tail;
  }
  // The slave is stored before the missing master is found.
  ASSERT_EQ(read_deck(tet_mesh + "*CONTACT PAIR, PENALTY=1\n'a'\n"), kor::kor_err_input);
  // A failed read therefore leaves a partly filled row behind, with the name already stripped of
  // quotes and upper-cased.
  EXPECT_EQ(kor::db.contact_pair_table.contact_pair_slave(1), "A");
}

TEST_F(inp_contact, headers_beyond_the_counted_tables_are_refused) {
  int ierr = -1;
  // With room for zero rows, the first header of either kind already asks for row 1 and must be
  // refused before anything is stored.
  kor::database_allocate_contact_pair(0, ierr);
  kor::database_allocate_contact_props(0, ierr);
  kor::inp_fill_state st;
  // The fill state has to be initialised before the first line; the same state then serves both
  // headers, so the pair header is still examined after the property header failed.
  kor::fill_state_init(st);
  kor::fill_process_line("*CONTACT PROPERTY, NAME=P", st, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(kor_test::last_error_message(), "contact property index is out of range");
  kor::fill_process_line("*CONTACT PAIR, PENALTY=1", st, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(kor_test::last_error_message(), "*CONTACT PAIR index is out of range");
}

} // namespace
