/*
 * Exercises the lookups of the mesh database: external ids to table rows, stored type and model
 * names to codes, and set, material, amplitude, surface and contact property names to rows. The
 * fixture tests allocate tables in the shared `db`, write the rows directly and then query,
 * relying on rows counted from 1 and on 0 as the answer for "not found". Where an index can be
 * built, the same questions are asked before and after building it, since it may change the cost
 * of an answer but not the answer. The last two tests need no tables: they cover the upper-casing
 * helper and the grammar of face labels.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/kor_database.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace {

using kor::db;

// `db` outlives a single test, so it is released on both sides: before, to drop what an earlier
// test in the process may have left, and after, to leave nothing behind.
class database_lookup : public ::testing::Test {
protected:
  void SetUp() override { finalize(); }
  void TearDown() override { finalize(); }
  static void finalize() {
    // Starts at a nonzero value so that a call which never sets its status fails the check. A
    // failed ASSERT_EQ leaves just this helper, but GoogleTest then skips the test body when the
    // failure came from SetUp.
    int ierr = -1;
    kor::database_finalize(ierr);
    ASSERT_EQ(ierr, 0);
  }
};

TEST_F(database_lookup, id_lookups_give_the_first_matching_row_within_the_count) {
  int ierr = -1;
  kor::database_allocate_mesh(5, 4, ierr);
  ASSERT_EQ(ierr, 0);
  // Node id 20 sits in rows 2 and 4 and element id 7 in rows 1 and 3, so a lookup that returned
  // the last match would give 4 and 3 instead of 2 and 1.
  const int node_ids[] = {10, 20, 30, 20, 50};
  const int elem_ids[] = {7, 8, 7, 9};
  for (int k = 1; k <= 5; ++k)
    db.node_table.node_id_ext(k) = node_ids[k - 1];
  for (int e = 1; e <= 4; ++e)
    db.element_table.elem_id_ext(e) = elem_ids[e - 1];

  struct id_case {
    int id;
    int node_row;
    int elem_row;
  };
  // The indexes give the scan's answers, duplicates included.
  for (bool indexed : {false, true}) {
    // The first pass runs with no index built; the second repeats the identical questions through
    // the indexes.
    if (indexed) {
      kor::database_index_nodes();
      kor::database_index_elements();
    }
    // Each id is put to both tables. Id 10 exists as a node but not as an element, so it must give
    // row 1 in one and 0 in the other; 0, -20 and 99 are in neither.
    for (const id_case& c :
         {id_case{10, 1, 0}, id_case{20, 2, 0}, id_case{50, 5, 0}, id_case{7, 0, 1},
          id_case{9, 0, 4}, id_case{0, 0, 0}, id_case{-20, 0, 0}, id_case{99, 0, 0}}) {
      // The flag is printed straight after the id: "node id 201" means id 20 in the indexed pass.
      EXPECT_EQ(kor::database_find_node(c.id), c.node_row) << "node id " << c.id << indexed;
      EXPECT_EQ(kor::database_find_elem(c.id), c.elem_row) << "element id " << c.id << indexed;
    }
  }

  // A table changed after indexing: an id moved or gone is found where the
  // table now holds it.
  db.node_table.node_id_ext(1) = 11;
  db.node_table.node_id_ext(3) = 10;
  db.element_table.elem_id_ext(1) = 6;
  db.element_table.elem_id_ext(4) = 8;
  // The nodes now read 11, 20, 10, 20, 50 and the elements 6, 8, 7, 8, while the indexes were
  // built from the old ids. Node 10 must therefore leave row 1 for row 3, element 7 must fall
  // through to its second row, 9 is gone, and 8 still gives row 2 although row 4 holds it too.
  EXPECT_EQ(kor::database_find_node(10), 3);
  EXPECT_EQ(kor::database_find_node(11), 1);
  EXPECT_EQ(kor::database_find_elem(7), 3);
  EXPECT_EQ(kor::database_find_elem(9), 0);
  EXPECT_EQ(kor::database_find_elem(8), 2);
  EXPECT_EQ(kor::database_find_elem(6), 1);
  // Puts an id that occurs once into row 3, which becomes the last row inside the reduced count
  // and must still be found.
  db.node_table.node_id_ext(3) = 30;

  // Rows beyond the count are never found.
  db.nnode = 3;
  db.nelem = 0;
  // Id 50 is still stored in row 5; the lowered count alone hides it, also from the index built
  // earlier.
  EXPECT_EQ(kor::database_find_node(50), 0);
  EXPECT_EQ(kor::database_find_node(30), 3);
  EXPECT_EQ(kor::database_find_elem(7), 0);
}

// The codes are resolved once, and every answer still follows the table when
// it changes after that, as the name would.
TEST_F(database_lookup, type_and_model_codes_follow_the_stored_names) {
  int ierr = -1;
  kor::database_allocate_model(0, 4, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  // Surrounding blanks do not matter, as "  S4 " shows, but case does: "c3d8" is unknown although
  // "C3D8" has a code.
  const char* types[] = {"C3D8R", "  S4 ", "c3d8", "B31"};
  const kor::element_type_code type_codes[] = {kor::elem_type_c3d8r, kor::elem_type_s4,
                                               kor::elem_type_unknown, kor::elem_type_unknown};
  for (int e = 1; e <= 4; ++e)
    db.element_table.elem_type(e) = types[e - 1];
  const char* models[] = {"J2_JC", "STRESS_DEPENDENT_ELASTIC  ", "SOMETHING"};
  const kor::material_model_code model_codes[] = {kor::mat_model_j2_jc, kor::mat_model_sde,
                                                  kor::mat_model_other};
  for (int m = 1; m <= 3; ++m)
    db.material_table.mat_plastic_model(m) = models[m - 1];
  for (bool indexed : {false, true}) {
    if (indexed) kor::database_index_codes();
    for (int e = 1; e <= 4; ++e)
      EXPECT_EQ(kor::database_element_type(e), type_codes[e - 1]) << types[e - 1];
    for (int m = 1; m <= 3; ++m)
      EXPECT_EQ(kor::database_material_model(m), model_codes[m - 1]) << models[m - 1];
  }
  // Element rows run 1..4 and material rows 1..3. A row outside them gives the same code as an
  // unrecognized name, not an error.
  EXPECT_EQ(kor::database_element_type(0), kor::elem_type_unknown);
  EXPECT_EQ(kor::database_element_type(5), kor::elem_type_unknown);
  EXPECT_EQ(kor::database_material_model(4), kor::mat_model_other);
  // The codes of row 1 were resolved from the old names, so a lookup that trusted them without
  // comparing the name would still answer C3D8R and J2_JC.
  db.element_table.elem_type(1) = "C3D8";
  db.material_table.mat_plastic_model(1) = "ELASTIC";
  EXPECT_EQ(kor::database_element_type(1), kor::elem_type_c3d8);
  EXPECT_EQ(kor::database_material_model(1), kor::mat_model_elastic);
}

// Ties a lookup to the column it searches, so that one table of cases can be run against six
// different tables.
struct name_column {
  const char* lookup;
  int (*find)(std::string_view);
  kor::array1<std::string>* names;
};

TEST_F(database_lookup, names_match_exactly_on_the_text_without_trailing_blanks) {
  // Rows 2 and 5 are the same name once trailing blanks are dropped, so "SET1" must give 2, the
  // earlier one.
  const std::vector<std::string> stored = {"set1", "SET1  ", " SET2", "", "SET1", "SET3"};
  const int n = static_cast<int>(stored.size());
  int ierr = -1;
  kor::database_allocate_model(0, 0, n, n, 0, 0, n, 0, 0, n, 0, 0, 0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  kor::database_allocate_surfaces(n, 0, ierr);
  ASSERT_EQ(ierr, 0);
  kor::database_allocate_contact_props(n, ierr);
  ASSERT_EQ(ierr, 0);
  db.n_surface = n;
  const name_column columns[] = {
      {"node set", kor::database_find_nset, &db.set_table.nset_name},
      {"element set", kor::database_find_elset, &db.set_table.elset_name},
      {"material", kor::database_find_material, &db.material_table.mat_name},
      {"amplitude", kor::database_find_amplitude, &db.amplitude_table.amp_name},
      {"surface", kor::database_find_surface, &db.surface_table.surface_name},
      {"contact property", kor::database_find_contact_property,
       &db.contact_property_table.contact_property_name},
  };
  struct name_case {
    const char* name;
    int row;
  };
  // Blanks are ignored at the end but count at the front: " SET2" finds row 3 while "SET2" finds
  // nothing. Case counts as well, and neither a shorter text such as "SET" nor a longer one such
  // as "SET1X" matches.
  const name_case cases[] = {
      {"SET1", 2}, {"SET1   ", 2}, {"set1", 1}, {" SET1", 0}, {"SET2", 0},  {" SET2", 3},
      {"", 4},     {"   ", 4},     {"Set1", 0}, {"SET", 0},   {"SET1X", 0},
  };
  for (const name_column& col : columns) {
    SCOPED_TRACE(col.lookup);
    for (int i = 1; i <= n; ++i)
      (*col.names)(i) = stored[static_cast<std::size_t>(i - 1)];
    for (const name_case& c : cases)
      EXPECT_EQ(col.find(c.name), c.row) << "'" << c.name << "'";
  }

  // The scan stops at the count: SET3 is in row 6.
  db.n_nset = 5;
  db.n_elset = 0;
  // A negative count has to behave like an empty table rather than reach the storage.
  db.n_material = -1;
  EXPECT_EQ(kor::database_find_nset("SET3"), 0);
  EXPECT_EQ(kor::database_find_nset("SET1"), 2);
  EXPECT_EQ(kor::database_find_elset("SET1"), 0);
  EXPECT_EQ(kor::database_find_material("SET1"), 0);
}

TEST_F(database_lookup, every_lookup_finds_nothing_in_tables_without_storage) {
  // Empty database, and a model whose set and material counts are 0.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(kor::database_find_node(0), 0);
    EXPECT_EQ(kor::database_find_elem(0), 0);
    EXPECT_EQ(kor::database_find_nset(""), 0);
    EXPECT_EQ(kor::database_find_elset(""), 0);
    EXPECT_EQ(kor::database_find_material(""), 0);
    EXPECT_EQ(kor::database_find_amplitude(""), 0);
    EXPECT_EQ(kor::database_find_surface(""), 0);
    EXPECT_EQ(kor::database_find_contact_property(""), 0);
    int ierr = -1;
    // Comes after the lookups, so round 1 sees the finalized database and round 2 the model
    // allocated with zero rows.
    kor::database_allocate_mesh(0, 0, ierr);
    ASSERT_EQ(ierr, 0);
  }
  // A count without storage behind it is not scanned.
  db.n_nset = 3;
  // The count now claims three rows, so the lookup has to check the storage as well as the count.
  EXPECT_EQ(kor::database_find_nset(""), 0);
}

TEST(db_upper, upper_cases_ascii_letters_into_a_field_of_the_given_length) {
  struct upper_case {
    const char* input;
    std::size_t length;
    const char* output;
  };
  // The length rules the result: "abc" is padded to "ABC  " at 5 and cut to "AB" at 2. It counts
  // bytes, so the accented letters take two each and pass through unchanged, and only the t
  // between them is raised.
  for (const upper_case& c :
       {upper_case{"abc", 5, "ABC  "}, upper_case{"abc", 2, "AB"},
        upper_case{"a-z_1 Q", 7, "A-Z_1 Q"}, upper_case{"", 3, "   "}, upper_case{" x", 0, ""},
        upper_case{"\xc3\xa9t\xc3\xa9", 5, "\xc3\xa9T\xc3\xa9"}}) {
    EXPECT_EQ(kor::db_upper(c.input, c.length), c.output) << "'" << c.input << "'";
  }
  // The filler shows that the tail is overwritten with blanks. The field carries no terminating
  // zero, which is why the string below is built with an explicit size.
  std::array<char, 4> field{'x', 'x', 'x', 'x'};
  kor::db_upper("ab", field);
  EXPECT_EQ(std::string(field.data(), field.size()), "AB  ");
}

TEST(face_label, grammar_sides_and_normal_signs) {
  // The sign is -1 for SNEG alone; rejected labels still answer, with no explicit side and sign 1.
  struct label_case {
    std::string label;
    bool valid;
    bool explicit_side;
    int sign;
  };
  // These place a character around the cut at 16: "S1" plus 14 blanks fills 16, so the X is the
  // 17th and drops out, while 15 blanks leave room for the S but not for its 2.
  const std::string blanks15(15, ' ');
  const std::string blanks14(14, ' ');
  // The number after S, F or FACE must be at least 1, fit a 32-bit int (2147483647 passes,
  // 2147483648 does not) and end at a blank, a comma or the end of the text. Hence "S2,7" and "S2
  // X" pass but "S2X" and "S2.0" fail.
  const label_case cases[] = {
      // Accepted.
      {"", true, false, 1},
      {"    ", true, false, 1},
      {"ALL", true, false, 1},
      {"all", true, false, 1},
      {"Exterior", true, false, 1},
      {"SPOS", true, true, 1},
      {"spos", true, true, 1},
      {"SNEG", true, true, -1},
      {" sneg", true, true, -1},
      {"sneg  ", true, true, -1},
      {"s2", true, false, 1},
      {"  S2", true, false, 1},
      {"FACE2", true, false, 1},
      {"face2", true, false, 1},
      {"F2", true, false, 1},
      {"FACE10", true, false, 1},
      {"S+3", true, false, 1},
      {"S 3", true, false, 1},
      {"S2 X", true, false, 1},
      {"S2,7", true, false, 1},
      {"S2147483647", true, false, 1},
      {"S1" + blanks14 + "X", true, false, 1}, // the X lies beyond 16 characters
      // Rejected.
      {"S0", false, false, 1},
      {"S-1", false, false, 1},
      {"S", false, false, 1},
      {"F", false, false, 1},
      {"FACE", false, false, 1},
      {"FACEX", false, false, 1},
      {"FACE0", false, false, 1},
      {"SIDE1", false, false, 1},
      {"SPOS1", false, false, 1},
      {"SNEGX", false, false, 1},
      {"X1", false, false, 1},
      {"S2X", false, false, 1},
      {"S2.0", false, false, 1},
      {"S,2", false, false, 1},
      {"S2147483648", false, false, 1},
      {"ALL1", false, false, 1},
      {blanks15 + "S2", false, false, 1}, // cut to 16: only "S" is left
      {"FACE123456789012", false, false, 1},
  };
  for (const label_case& c : cases) {
    EXPECT_EQ(kor::surface_face_label_valid(c.label), c.valid) << "'" << c.label << "'";
    EXPECT_EQ(kor::surface_face_has_explicit_side(c.label), c.explicit_side)
        << "'" << c.label << "'";
    EXPECT_EQ(kor::surface_face_normal_sign(c.label), c.sign) << "'" << c.label << "'";
  }
}

} // namespace
