/*
 * Checks how *SURFACE blocks fill the surface tables of the global kor::db, and which input they
 * refuse. Most tests read a whole deck with read_deck and then inspect the tables; one sizes the
 * tables itself and feeds lines straight to the fill routines. A surface is a row with a name,
 * type, first item and item count, while its data lines are rows of a shared item table that point
 * back through surface_owner. Surfaces and items are numbered from 1, and an owner of 0 marks an
 * item that belongs to no surface.
 */
#include <gtest/gtest.h>

#include "input/deck_test.hpp"

#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

// The element id 12 differs from its position 1, so a target stored as "12" is seen to be the text
// of the deck and not an index.
const std::string tet_mesh = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n"
                             "*ELEMENT, TYPE=C3D4, ELSET=SETA\n12, 1, 2, 3, 4\n";

class inp_surfaces : public kor_test::deck_test {};

// One data line as stored. The defaulted comparison lets whole item lists be compared at once.
struct item {
  std::string target;
  std::string face;
  bool operator==(const item&) const = default;
};

// The items of surface s, found by their owner as every user finds them.
std::vector<item> items_of(int s) {
  const auto& t = kor::db.surface_table;
  std::vector<item> v;
  // The walk covers the full item table because the rows of one surface need not be adjacent;
  // surface_start plus surface_count would pick up rows of other surfaces.
  for (int i = 1; i <= kor::db.n_surface_item; ++i) {
    if (t.surface_owner(i) == s) v.push_back({t.surface_target(i), t.surface_face(i)});
  }
  return v;
}

// Names, set names and faces come out in capitals, quotes are removed, and a line without a face
// stores an empty one. An analytical surface stores the word PLANE as its single item and keeps
// the numbers in separate arrays; the text after the offset is ignored.
TEST_F(inp_surfaces, element_node_and_plane_surfaces_store_their_lines) {
  const std::string deck = tet_mesh +
                           "*Surface, name=top\n12, S3\nSETA, s1\n'seta'\n"
                           "*SURFACE, NAME=pins, TYPE=node\nall\n3\n"
                           "*SURFACE, NAME=FLOOR, TYPE=ANALYTICAL\nplane, 0, 0, 1, -2.5, extra\n";
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  ASSERT_EQ(kor::db.n_surface, 3);
  const auto& t = kor::db.surface_table;
  EXPECT_EQ(t.surface_name(1), "TOP");
  EXPECT_EQ(t.surface_type(1), "ELEMENT");
  EXPECT_EQ(items_of(1), (std::vector<item>{{"12", "S3"}, {"SETA", "S1"}, {"SETA", ""}}));
  EXPECT_EQ(t.surface_count(1), 3);
  EXPECT_EQ(t.surface_type(2), "NODE");
  EXPECT_EQ(items_of(2), (std::vector<item>{{"ALL", ""}, {"3", ""}}));
  // The three items of TOP take rows 1 to 3, so the first item of PINS is row 4.
  EXPECT_EQ(t.surface_start(2), 4);
  EXPECT_EQ(t.surface_type(3), "ANALYTICAL");
  EXPECT_EQ(items_of(3), (std::vector<item>{{"PLANE", ""}}));
  // The first index is the component x, y or z as 1 to 3, the second the surface.
  EXPECT_EQ(t.surface_plane_normal(1, 3), 0.0);
  EXPECT_EQ(t.surface_plane_normal(3, 3), 1.0);
  EXPECT_EQ(t.surface_plane_offset(3), -2.5);
  EXPECT_EQ(t.surface_plane_offset(1), 0.0);
  EXPECT_EQ(kor::database_find_surface("FLOOR"), 3);
}

TEST_F(inp_surfaces, op_add_extends_a_surface_and_op_new_restarts_it) {
  // The item rows fill in deck order: 1 is A's S1, 2 is B's node, 3 is A's S2, 4 is B's S4 and 5
  // is C's node. OP=NEW for B releases row 2 and opens again at row 4, so rows are not reused.
  const std::string deck = tet_mesh +
                           "*SURFACE, NAME=A\n12, S1\n"
                           "*SURFACE, NAME=B, TYPE=NODE\n1\n"
                           "*SURFACE, NAME=A\n12, S2\n"         // no OP: ADD
                           "*SURFACE, NAME=B, OP=NEW\n12, S4\n" // restarted as ELEMENT
                           "*SURFACE, NAME=C, OP=NEW\n2\n";     // new name: opened as ADD would
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  // Five blocks, three names.
  ASSERT_EQ(kor::db.n_surface, 3);
  const auto& t = kor::db.surface_table;
  // A's items are not consecutive: B's first item lies between them.
  EXPECT_EQ(items_of(1), (std::vector<item>{{"12", "S1"}, {"12", "S2"}}));
  EXPECT_EQ(t.surface_count(1), 2);
  EXPECT_EQ(t.surface_type(2), "ELEMENT");
  EXPECT_EQ(items_of(2), (std::vector<item>{{"12", "S4"}}));
  EXPECT_EQ(t.surface_count(2), 1);
  EXPECT_EQ(t.surface_start(2), 4);
  // The released item keeps its text and place but belongs to no surface.
  EXPECT_EQ(t.surface_owner(2), 0);
  EXPECT_EQ(t.surface_target(2), "1");
  EXPECT_EQ(t.surface_name(3), "C");
  EXPECT_EQ(items_of(3), (std::vector<item>{{"2", ""}}));
}

TEST_F(inp_surfaces, op_new_clears_an_analytical_plane) {
  // The middle block has no data line. Without its OP=NEW the third block would be a second plane
  // for P and be refused.
  const std::string deck = tet_mesh + "*SURFACE, NAME=P, TYPE=ANALYTICAL\nPLANE, 1, 0, 0, 4\n"
                                      "*SURFACE, NAME=P, TYPE=ANALYTICAL, OP=NEW\n"
                                      "*SURFACE, NAME=P, TYPE=ANALYTICAL\nPLANE, 0, 2, 0, 1\n";
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  ASSERT_EQ(kor::db.n_surface, 1);
  const auto& t = kor::db.surface_table;
  EXPECT_EQ(items_of(1), (std::vector<item>{{"PLANE", ""}}));
  EXPECT_EQ(t.surface_plane_normal(1, 1), 0.0);
  // The normal is kept at the length given, 2.0, and is not scaled to 1.
  EXPECT_EQ(t.surface_plane_normal(2, 1), 2.0);
  EXPECT_EQ(t.surface_plane_offset(1), 1.0);
}

TEST_F(inp_surfaces, bad_surface_lines_stop_the_read_with_their_message) {
  struct fault_case {
    const char* tail;
    const char* message;
  };
  // The limit of one plane line holds per surface, also when the second line comes in a later
  // block of the same name. A blank number inside the plane data counts as incomplete and is not
  // taken as 0.
  const fault_case cases[] = {
      {"*SURFACE\n12, S1\n", "*SURFACE is missing NAME parameter"},
      {"*SURFACE, NAME=''\n12, S1\n", "*SURFACE is missing NAME parameter"},
      {"*SURFACE, NAME=A, TYPE=CUT\n12\n",
       "only *SURFACE TYPE=ELEMENT/NODE/ANALYTICAL is supported"},
      {"*SURFACE, NAME=A, OP=DELETE\n12\n", "only *SURFACE OP=ADD/NEW is supported"},
      // The missing TYPE means ELEMENT.
      {"*SURFACE, NAME=A, TYPE=NODE\n1\n*SURFACE, NAME=A\n2\n",
       "*SURFACE OP=ADD cannot change surface TYPE"},
      {"*SURFACE, NAME=A\n, S1\n", "*SURFACE data line is missing target"},
      {"*SURFACE, NAME=A, TYPE=ANALYTICAL\nPLANE, 0, 0, 1, 0\nPLANE, 0, 1, 0, 0\n",
       "analytical surface supports one plane line"},
      {"*SURFACE, NAME=A, TYPE=ANALYTICAL\nPLANE, 0, 0, 1, 0\n*SURFACE, NAME=A, "
       "TYPE=ANALYTICAL\nPLANE, 0, 1, 0, 0\n",
       "analytical surface supports one plane line"},
      {"*SURFACE, NAME=A, TYPE=ANALYTICAL\nSPHERE, 0, 0, 1, 0\n",
       "analytical surface line must start with PLANE"},
      {"*SURFACE, NAME=A, TYPE=ANALYTICAL\nPLANE, 0, 0, 1\n",
       "analytical surface plane data is incomplete"},
      {"*SURFACE, NAME=A, TYPE=ANALYTICAL\nPLANE, 0, , 1, 2\n",
       "analytical surface plane data is incomplete"},
      {"*SURFACE, NAME=A, TYPE=ANALYTICAL\nPLANE, 0, z, 1, 2\n",
       "failed to parse analytical surface plane data"},
      {"*SURFACE, NAME=A, TYPE=ANALYTICAL\nPLANE, 0, 0, 1, inf\n",
       "failed to parse analytical surface plane data"},
      {"*SURFACE, NAME=A, TYPE=ANALYTICAL\nPLANE, 0, 0, 1e999, 0\n",
       "failed to parse analytical surface plane data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_deck(tet_mesh + c.tail), kor::kor_err_input) << c.tail;
    EXPECT_EQ(kor_test::last_error_message(), c.message) << c.tail;
  }
}

TEST_F(inp_surfaces, surface_rows_beyond_the_counted_tables_are_refused) {
  // Tables sized for one surface with one item, then fed more than that.
  int ierr = -1;
  // Allocating by hand gives sizes that do not match the lines fed below, which makes the bounds
  // checks of the fill routines reachable.
  kor::database_allocate_surfaces(1, 1, ierr);
  ASSERT_EQ(ierr, 0);
  // The state carries the open surface from a header line to the data lines after it, so the calls
  // must keep this order.
  kor::inp_fill_state st;
  kor::fill_state_init(st);
  kor::fill_process_line("*SURFACE, NAME=A", st, ierr);
  ASSERT_EQ(ierr, 0);
  kor::fill_process_line("1, S1", st, ierr);
  ASSERT_EQ(ierr, 0);
  kor::fill_process_line("2, S1", st, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(kor_test::last_error_message(), "*SURFACE has more data lines than counted");
  // B would be surface 2 in a table with room for one.
  kor::fill_process_line("*SURFACE, NAME=B", st, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(kor_test::last_error_message(), "*SURFACE index is out of range");
  // Index 0 is below the first valid surface, 1, and gets the same message as one that is too
  // high.
  kor::add_surface_line("1", 0, st.surface_pos, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(kor_test::last_error_message(), "*SURFACE index is out of range");
}

} // namespace
