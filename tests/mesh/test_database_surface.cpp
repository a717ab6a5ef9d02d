/*
 * Checks how surfaces and contact targets resolve to element faces and nodes. The fixture rebuilds
 * a small model in the shared `db` for each test from the list in `surfaces()`, whose order also
 * fixes the surface indices. The tests climb from single parts, face labels and item targets, to
 * contact target queries that combine them, and then to node surfaces and their output arrays. One
 * table of expected contact answers serves three tests: one facet at a time, a list of facets in
 * one call, and parallel threads. Failing input is checked through the status, the last error
 * message and what is left in the outputs.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <string>
#include <vector>

#include "mesh/kor_database.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_database_surface.hpp"
#include "support/last_error.hpp"

namespace {

using kor::db;

// A brick (11), a quad shell (12), a triangle shell (13) and a tetrahedron
// (14); nodes 101..106. Names and items chosen so that ids, sets and surfaces
// collide where the precedence rules matter.
struct item {
  // Raw text as the tables store it: an element or node id, a set name or ALL, depending on the
  // surface type.
  const char* target;
  const char* face;
};
struct surface_def {
  const char* name;
  const char* type;
  std::vector<item> items;
};

// Built once and shared, because `build_model` turns the position of an entry plus 1 into its
// surface index and `surface()` computes the same number later. Reordering the entries moves both
// together, but the test that cuts the item count relies on the last entry not being TOP.
const std::vector<surface_def>& surfaces() {
  static const std::vector<surface_def> defs = {
      {"TOP", "ELEMENT", {{"11", "S3"}, {"SHELLS", "SNEG"}}},
      {"SIDES", "ELEMENT", {{"12", ""}, {"12", "SNEG"}}},   // first item decides
      {"SIDES_R", "ELEMENT", {{"12", "SNEG"}, {"12", ""}}}, // the other order
      {"12", "ELEMENT", {{"11", "ALL"}}},                   // a surface called 12
      {"BOTH", "ELEMENT", {{"14", "F2"}}},                  // also an element set
      {"RIGID", "ANALYTICAL", {{"PLANE", ""}}},
      {"NODE_SIDE", "NODE", {{"11", ""}}},
      {"NODES", "NODE", {{"104", ""}, {"NS_A", ""}, {"101", ""}}},
      {"EVERY", "NODE", {{"ALL", ""}, {"NS_A", ""}}},
      {"EMPTY", "NODE", {}},
      {"BAD_NODE", "NODE", {{"101", ""}, {"999", ""}}},
      {"BAD_SET", "NODE", {{"101", ""}, {"NO_SUCH", ""}}},
      {"BAD_MEMBER", "NODE", {{"NS_BAD", ""}}},
  };
  return defs;
}

// Tests may lower counts or finalize the database midway; the rebuild before each one keeps such
// changes from reaching the next.
class database_surface : public ::testing::Test {
protected:
  void SetUp() override {
    finalize();
    build_model();
  }
  void TearDown() override { finalize(); }
  static void finalize() {
    int ierr = -1;
    kor::database_finalize(ierr);
    ASSERT_EQ(ierr, 0);
  }

  // External ids differ from rows on purpose of the checks: node row 1 has id 101 and element row
  // 1 has id 11, so code that mixes up a row and an id gives a visibly wrong answer.
  static void build_model() {
    int ierr = -1;
    kor::database_allocate_model(6, 4, 2, 2, 5, 3, 0, 0, 0, 0, 0, 0, 0, 0, ierr);
    ASSERT_EQ(ierr, 0);
    for (int n = 1; n <= 6; ++n)
      db.node_table.node_id_ext(n) = 100 + n;
    const char* types[] = {"C3D8", "S4", "S3", "C3D4"};
    for (int e = 1; e <= 4; ++e) {
      db.element_table.elem_id_ext(e) = 10 + e;
      db.element_table.elem_type(e) = types[e - 1];
    }
    // Each set is a start and a count into one shared item list. NS_A covers items 1..3 and NS_BAD
    // items 4..5, so the starts and counts must agree with the order of the arrays filled below.
    kor::set_table& st = db.set_table;
    db.n_nset = 2;
    db.n_elset = 2;
    // NS_A = {103, 101, 103}; NS_BAD = {101, 999}.
    st.nset_name(1) = "NS_A";
    st.nset_start(1) = 1;
    st.nset_count(1) = 3;
    st.nset_name(2) = "NS_BAD";
    st.nset_start(2) = 4;
    st.nset_count(2) = 2;
    // Members are external ids, not rows. The repeated 103 tests that nodes are listed once, and
    // 999 belongs to no node.
    const int nitems[] = {103, 101, 103, 101, 999};
    for (int i = 1; i <= 5; ++i)
      st.nset_items(i) = nitems[i - 1];
    // SHELLS = {12, 13}; BOTH = {11}.
    st.elset_name(1) = "SHELLS";
    st.elset_start(1) = 1;
    st.elset_count(1) = 2;
    st.elset_name(2) = "BOTH";
    st.elset_start(2) = 3;
    st.elset_count(2) = 1;
    const int eitems[] = {12, 13, 11};
    for (int i = 1; i <= 3; ++i)
      st.elset_items(i) = eitems[i - 1];

    // Items are stored in reverse surface order, so that no surface's items
    // sit where its index would suggest; within a surface the order is kept.
    const auto& defs = surfaces();
    // The item storage is allocated in one go, so the total, 20 for the 13 surfaces, is needed
    // first.
    int nitem = 0;
    for (const surface_def& s : defs)
      nitem += static_cast<int>(s.items.size());
    kor::database_allocate_surfaces(static_cast<int>(defs.size()), nitem, ierr);
    ASSERT_EQ(ierr, 0);
    kor::surface_table& sf = db.surface_table;
    int row = 0;
    // Surface 13, BAD_MEMBER, takes item row 1, and surface 1, TOP, ends up in rows 19 and 20.
    for (int s = static_cast<int>(defs.size()); s >= 1; --s) {
      const surface_def& d = defs[static_cast<std::size_t>(s - 1)];
      sf.surface_name(s) = d.name;
      sf.surface_type(s) = d.type;
      for (const item& it : d.items) {
        ++row;
        // The owner is the sole link from an item to its surface; nothing in the surface row says
        // where its items are.
        sf.surface_owner(row) = s;
        sf.surface_target(row) = it.target;
        sf.surface_face(row) = it.face;
      }
    }
  }

  // Finds the index from the definitions and not through the database lookup, so a fault there
  // cannot hide in the expected values. Gives 0 for an unknown name.
  static int surface(const char* name) {
    const auto& defs = surfaces();
    for (std::size_t s = 0; s < defs.size(); ++s)
      if (std::string(defs[s].name) == name) return static_cast<int>(s + 1);
    return 0;
  }
};

TEST_F(database_surface, face_labels_cover_the_faces_they_name) {
  struct label_case {
    const char* label;
    int elem;
    std::vector<int> faces; // faces 1..8 it covers
  };
  // Reaches past the six faces of a brick: ALL and EXTERIOR are accepted for any of these face
  // numbers, without a check against the element, which is why they also cover element 999.
  const std::vector<int> all = {1, 2, 3, 4, 5, 6, 7, 8};
  // A numbered label names that one face whatever the element type. SPOS and SNEG depend on the
  // type instead: they cover face 1 of the shells 12 and 13 and nothing on the solids 11 and 14 or
  // on an element that does not exist.
  const std::vector<label_case> cases = {
      {"", 11, all},
      {"ALL", 14, all},
      {"all", 12, all},
      {"  Exterior", 11, all},
      {"ALL", 999, all},
      {"S3", 11, {3}},
      {"F3", 11, {3}},
      {"FACE3", 11, {3}},
      {"s3", 11, {3}},
      {"face03", 11, {3}},
      {" S3 junk", 11, {3}},
      {"S1", 12, {1}},
      {"S", 11, {}},
      {"F", 11, {}},
      {"FACE", 11, {}},
      {"S3X", 11, {}},
      {"E3", 11, {}},
      {"S3.0", 11, {}},
      {"SPOS", 12, {1}},
      {"sneg", 13, {1}},
      {"SPOS", 11, {}},  // solid
      {"SNEG", 14, {}},  // solid
      {"SPOS", 999, {}}, // no such element
      // Cut to 16 characters before the blanks are dropped: "AL" is no label.
      {"              ALL", 11, {}},
  };
  for (const label_case& c : cases) {
    // Asking for all eight faces also catches a label that covers too much, not just one that
    // misses its face.
    for (int face = 1; face <= 8; ++face) {
      bool expected = false;
      for (int f : c.faces)
        expected = expected || f == face;
      EXPECT_EQ(kor::surface_face_matches(c.elem, face, c.label), expected)
          << "'" << c.label << "' element " << c.elem << " face " << face;
    }
  }
}

TEST_F(database_surface, item_targets_name_an_element_by_id_or_element_set) {
  struct target_case {
    const char* target;
    std::vector<int> elems; // of 11..14 and 999
  };
  // A target that reads as a number is an id, taken up to a comma, so "12,3" means 12; 999 matches
  // on the number alone, though no such element exists. Set names are stricter than ids: " 12"
  // works but " SHELLS" does not. BOTH gives the element set's member 11, as item targets are not
  // looked up among the surfaces.
  const std::vector<target_case> cases = {
      {"12", {12}},   {" 12", {12}},  {"12,3", {12}},  {"SHELLS", {12, 13}},
      {"BOTH", {11}}, {"shells", {}}, {" SHELLS", {}}, {"NO_SUCH", {}},
      {"12A", {}},    {"", {}},       {"999", {999}},
  };
  for (const target_case& c : cases) {
    for (int e : {11, 12, 13, 14, 999}) {
      bool expected = false;
      for (int m : c.elems)
        expected = expected || m == e;
      EXPECT_EQ(kor::surface_item_matches_elem(e, c.target), expected)
          << "'" << c.target << "' element " << e;
    }
  }
}

// The expected answers to four queries about one facet. `elem_match` ignores the face, so it can
// be true where `facet` is false; without an explicit side the sign is 1.
struct facet_answer {
  const char* target;
  int elem;
  int face;
  bool facet;
  bool elem_match;
  bool side;
  int sign;
};

// The contact target queries on the fixture, one row per question.
const std::vector<facet_answer>& contact_cases() {
  // Resolution runs from everything, to an id, to a surface name, to an element set. "12" is thus
  // the element 12 with any face and never the surface of that name, which holds brick 11. BOTH is
  // the surface with face 2 of element 14, so element 11, a member of the set BOTH, gets no match.
  static const std::vector<facet_answer> cases = {
      // Everything.
      {"", 14, 3, true, true, false, 1},
      {"ALL", 999, 1, true, true, false, 1},
      {"  all", 11, 6, true, true, false, 1},
      {"All", 11, 1, false, false, false, 1}, // a name, and nothing carries it
      // Ids: every face of the element, also where a surface is called 12.
      {"13", 13, 1, true, true, false, 1},
      {"12", 12, 1, true, true, false, 1},
      {"12", 11, 1, false, false, false, 1},
      {"12", 12, 5, true, true, false, 1},
      // TOP: face 3 of the brick, and both shells with an explicit SNEG side.
      {"TOP", 11, 3, true, true, false, 1},
      {"TOP", 11, 4, false, true, false, 1},
      {"  TOP", 12, 1, true, true, true, -1},
      {"TOP", 13, 1, true, true, true, -1},
      {"TOP", 13, 2, false, true, false, 1},
      {"TOP", 14, 1, false, false, false, 1},
      // The first matching item decides the side.
      {"SIDES", 12, 1, true, true, false, 1},
      {"SIDES_R", 12, 1, true, true, true, -1},
      // A surface name wins over an element set of the same name.
      {"BOTH", 14, 2, true, true, false, 1},
      {"BOTH", 14, 1, false, true, false, 1},
      {"BOTH", 11, 1, false, false, false, 1},
      // An element set: every face of its members, no side.
      {"SHELLS", 13, 1, true, true, false, 1},
      {"SHELLS", 11, 2, false, false, false, 1},
      // Surfaces that hold no elements, and unknown names.
      {"RIGID", 11, 1, false, false, false, 1},
      {"NODE_SIDE", 11, 1, false, false, false, 1},
      {"NO_SUCH", 11, 1, false, false, false, 1},
      {"top", 11, 3, false, false, false, 1},
  };
  return cases;
}

TEST_F(database_surface, contact_targets_resolve_to_ids_surfaces_and_element_sets) {
  for (const facet_answer& c : contact_cases()) {
    SCOPED_TRACE(::testing::Message()
                 << "'" << c.target << "' element " << c.elem << " face " << c.face);
    // The queries are independent calls that each resolve the target anew, so one facet is put to
    // all four.
    EXPECT_EQ(kor::db_contact_facet_match(c.elem, c.face, c.target), c.facet);
    EXPECT_EQ(kor::db_contact_elem_match(c.elem, c.target), c.elem_match);
    EXPECT_EQ(kor::db_contact_facet_has_side(c.elem, c.face, c.target), c.side);
    EXPECT_EQ(kor::db_contact_facet_normal_sign(c.elem, c.face, c.target), c.sign);
  }
  // A target is cut to 80 characters after its leading blanks are dropped.
  const std::string padded = std::string(10, ' ') + "SHELLS" + std::string(74, ' ') + "X";
  // After the 10 leading blanks go, SHELLS and 74 blanks fill exactly 80 characters and the X is
  // cut off. With 73 blanks the X is the 80th character, stays in the name, and nothing carries
  // that name.
  EXPECT_TRUE(kor::db_contact_elem_match(12, padded));
  EXPECT_FALSE(kor::db_contact_elem_match(12, "SHELLS" + std::string(73, ' ') + "X"));
}

TEST_F(database_surface, a_whole_facet_list_gets_the_answers_of_one_facet_at_a_time) {
  // Every facet of the table against every target of the table.
  std::vector<int> elems, faces;
  // Taking the facets from the table mixes elements, faces and the missing element 999 in one
  // list, with repeats.
  for (const facet_answer& c : contact_cases()) {
    elems.push_back(c.elem);
    faces.push_back(c.face);
  }
  const std::size_t n = elems.size();
  for (const facet_answer& t : contact_cases()) {
    SCOPED_TRACE(::testing::Message() << "'" << t.target << "'");
    // The filler 7 is neither a valid sign nor zero, so an entry the call skips shows up as a
    // wrong sign, and as a match or side wherever the expected answer is false.
    std::vector<unsigned char> match(n, 7), side(n, 7);
    std::vector<signed char> sign(n, 7);
    ASSERT_TRUE(kor::db_contact_facets_match(t.target, elems, faces, match, side, sign));
    for (std::size_t k = 0; k < n; ++k) {
      // The reference is the single-facet query, since the table holds no answers for most of
      // these pairs of target and facet.
      EXPECT_EQ(match[k] != 0, kor::db_contact_facet_match(elems[k], faces[k], t.target)) << k;
      EXPECT_EQ(side[k] != 0, kor::db_contact_facet_has_side(elems[k], faces[k], t.target)) << k;
      EXPECT_EQ(sign[k], kor::db_contact_facet_normal_sign(elems[k], faces[k], t.target)) << k;
    }
  }
}

TEST_F(database_surface, surface_queries_guard_the_surface_index_and_type) {
  const int top = surface("TOP");
  // First shows that the queries do answer for a good index, so the refusals below mean something.
  EXPECT_TRUE(kor::surface_is_element_type(top));
  EXPECT_TRUE(kor::db_surface_has_facet(top, 12, 1));
  EXPECT_EQ(kor::surface_facet_normal_sign(top, 12, 1), -1);
  // Indices below 1 and past the end, then two valid ones of the wrong type. NODE_SIDE has an item
  // "11", so its refusal for element 11 must come from the surface type and not from a missing
  // match.
  for (int s :
       {0, -1, static_cast<int>(surfaces().size()) + 1, surface("RIGID"), surface("NODE_SIDE")}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(kor::surface_is_element_type(s));
    EXPECT_FALSE(kor::db_surface_has_facet(s, 11, 1));
    EXPECT_FALSE(kor::database_surface_contains_elem(s, 11));
    EXPECT_FALSE(kor::surface_facet_has_explicit_side(s, 11, 1));
    EXPECT_EQ(kor::surface_facet_normal_sign(s, 11, 1), 1);
  }
  // Items beyond the item count are not read.
  db.n_surface_item = 1; // the first stored row belongs to BAD_MEMBER
  // TOP's items lie in rows 19 and 20, beyond the lowered count, so the surface seems empty. The
  // id target in the next check needs no items and still matches.
  EXPECT_FALSE(kor::db_surface_has_facet(top, 11, 3));
  EXPECT_TRUE(kor::db_contact_facet_match(11, 3, "11"));
}

TEST_F(database_surface, an_empty_database_covers_nothing_but_everything_targets) {
  // Drops the model that SetUp built. TearDown finalizes once more, so finalizing an already empty
  // database has to succeed.
  finalize();
  EXPECT_TRUE(kor::db_contact_facet_match(11, 1, "ALL"));
  // Ids are compared as numbers and ALL needs no lookup, so both match with no tables. Names, and
  // SPOS, which needs the element type, cannot.
  EXPECT_TRUE(kor::db_contact_elem_match(11, "11"));
  EXPECT_FALSE(kor::db_contact_facet_match(11, 1, "TOP"));
  EXPECT_FALSE(kor::db_contact_elem_match(11, "SHELLS"));
  EXPECT_FALSE(kor::db_contact_facet_has_side(11, 1, "TOP"));
  EXPECT_EQ(kor::db_contact_facet_normal_sign(11, 1, "TOP"), 1);
  EXPECT_FALSE(kor::surface_face_matches(11, 1, "SPOS"));
  int count = -1, ierr = -1;
  kor::db_surface_node_count("EVERY", count, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(kor_test::last_error_message(), "surface node query references unknown surface");
  // The count started at -1, so it must be set to 0 even though the query fails.
  EXPECT_EQ(count, 0);
}

TEST_F(database_surface, node_surfaces_list_external_ids_once_in_first_seen_order) {
  struct node_case {
    const char* name;
    std::vector<int> ids; // expected output, or the ids gathered before a failure
    const char* message;  // nullptr on success
  };
  // NODES walks 104, then NS_A with 103, 101 and 103 again, then 101, which leaves 104, 103, 101.
  // In EVERY the item ALL already lists the six nodes in table order, so NS_A adds none. The bad
  // surfaces stop at the first unknown entry, after 101 has been gathered.
  const std::vector<node_case> cases = {
      {"NODES", {104, 103, 101}, nullptr},
      {" NODES", {104, 103, 101}, nullptr},
      {"EVERY", {101, 102, 103, 104, 105, 106}, nullptr},
      {"EMPTY", {}, nullptr},
      {"BAD_NODE", {101}, "node surface references unknown node"},
      {"BAD_SET", {101}, "node surface references unknown node set"},
      {"BAD_MEMBER", {101}, "node surface set contains unknown node"},
      {"NO_SUCH", {}, "surface node query references unknown surface"},
      {"nodes", {}, "surface node query references unknown surface"},
      {"TOP", {}, "surface node query requires TYPE=NODE"},
      {"RIGID", {}, "surface node query requires TYPE=NODE"},
  };
  for (const node_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.ids.size());
    int count = -1, ierr = -1;
    kor::db_surface_node_count(c.name, count, ierr);
    // On failure the count is what was gathered up to that point: 1 for BAD_NODE, not 0 and not 2.
    EXPECT_EQ(count, n);
    std::vector<int> out(8, -5);
    int got = -1;
    kor::db_get_surface_nodes(c.name, 8, out, got, ierr);
    EXPECT_EQ(got, n);
    // The output must be zero past the listed nodes, and entirely zero after a failure, even where
    // the count is 1: gathered ids are not handed out with an error.
    std::vector<int> expected(8, 0);
    if (c.message == nullptr) {
      EXPECT_EQ(ierr, 0);
      std::copy(c.ids.begin(), c.ids.end(), expected.begin());
    } else {
      EXPECT_EQ(ierr, kor::kor_err_input);
      EXPECT_EQ(kor_test::last_error_message(), c.message);
    }
    EXPECT_EQ(out, expected);
  }
}

TEST_F(database_surface, node_output_must_hold_every_node) {
  // With too little room the count still reports the 6 entries needed, so a caller can allocate
  // and ask again; with a negative size nothing is gathered and it is 0.
  struct size_case {
    int max_nodes;
    int ierr;
    const char* message;
    int count;
  };
  // EVERY has six nodes.
  for (const size_case& c :
       {size_case{6, 0, nullptr, 6},
        size_case{5, kor::kor_err_input, "surface node output array is too small", 6},
        size_case{0, kor::kor_err_input, "surface node output array is too small", 6},
        size_case{-1, kor::kor_err_input, "surface node output size is negative", 0}}) {
    SCOPED_TRACE(c.max_nodes);
    // One entry more than EVERY has nodes, so the last must keep its -5 even when the call
    // succeeds.
    std::vector<int> out(7, -5);
    int count = -1, ierr = -1;
    kor::db_get_surface_nodes("EVERY", c.max_nodes, out, count, ierr);
    EXPECT_EQ(ierr, c.ierr);
    EXPECT_EQ(count, c.count);
    if (c.message != nullptr) {
      EXPECT_EQ(kor_test::last_error_message(), c.message);
    }
    // The output is the first max_nodes entries: zeroed, then filled on success.
    for (int k = 0; k < 7; ++k) {
      // For a size of 6 this gives 101..106 and then -5; for 5, five zeros and two -5; for 0 and
      // -1, seven times -5.
      const int expected = k >= (c.max_nodes > 0 ? c.max_nodes : 0) ? -5
                           : c.ierr == 0                            ? 101 + k
                                                                    : 0;
      EXPECT_EQ(out[static_cast<std::size_t>(k)], expected) << "entry " << k;
    }
  }
  // A caller array shorter than max_nodes is never written past its end.
  std::vector<int> short_out(3, -5);
  int count = -1, ierr = -1;
  // The size claims 6 entries but the array has 3. The call must fail, still report the 6 nodes,
  // and clear just the three entries that exist.
  kor::db_get_surface_nodes("EVERY", 6, short_out, count, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(short_out, std::vector<int>(3, 0));
}

TEST_F(database_surface, add_unique_node_keeps_each_node_once_within_the_list) {
  kor::surface_node_list list;
  ASSERT_TRUE(kor::surface_node_list_allocate(list));
  // A list that already has storage is refused, not allocated again.
  EXPECT_FALSE(kor::surface_node_list_allocate(list));
  int count = 0;
  // The model has nodes 1..6, so 0, -1 and 7 are dropped as out of range, and the second 3 and
  // second 1 as repeats. That leaves 3, 1, 6 in order of arrival.
  for (int node : {3, 1, 3, 0, 7, -1, 1, 6})
    kor::add_unique_node(node, list, count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(list.nodes(1), 3);
  EXPECT_EQ(list.nodes(2), 1);
  EXPECT_EQ(list.nodes(3), 6);
  // Only the first node_count entries count as listed.
  count = 1;
  kor::add_unique_node(6, list, count);
  kor::add_unique_node(1, list, count);
  kor::add_unique_node(3, list, count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(list.nodes(2), 6);
  EXPECT_EQ(list.nodes(3), 1);
  // Every node of the model fits.
  for (int node = 1; node <= 6; ++node)
    kor::add_unique_node(node, list, count);
  // With 3, 6 and 1 listed, the loop appends 2, 4 and 5 and fills the list to the size of the
  // model.
  EXPECT_EQ(count, 6);
}

TEST_F(database_surface, queries_from_parallel_threads_agree_with_the_serial_answers) {
  const std::vector<facet_answer>& cases = contact_cases();
  const int n = static_cast<int>(cases.size());
  // Each case is asked 200 times, and consecutive iterations ask different questions, so threads
  // are likely to work on different targets at the same moment. The loop just reads the database;
  // SetUp finished writing it beforehand.
  const int rounds = 200;
  // Mismatches are counted per case here and checked after the parallel loop, which keeps the
  // GoogleTest checks on one thread and reports a bad case once instead of up to 200 times.
  std::vector<int> wrong(static_cast<std::size_t>(n), 0);
#pragma omp parallel for schedule(dynamic) num_threads(4)
  for (int k = 0; k < n * rounds; ++k) {
    const facet_answer& c = cases[static_cast<std::size_t>(k % n)];
    const bool ok = kor::db_contact_facet_match(c.elem, c.face, c.target) == c.facet &&
                    kor::db_contact_elem_match(c.elem, c.target) == c.elem_match &&
                    kor::db_contact_facet_has_side(c.elem, c.face, c.target) == c.side &&
                    kor::db_contact_facet_normal_sign(c.elem, c.face, c.target) == c.sign;
    // Iterations k and k + n share a counter and may run on different threads, so the increment
    // has to be atomic.
    if (!ok) {
#pragma omp atomic
      wrong[static_cast<std::size_t>(k % n)] += 1;
    }
  }
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(wrong[static_cast<std::size_t>(i)], 0)
        << "'" << cases[static_cast<std::size_t>(i)].target << "' element "
        << cases[static_cast<std::size_t>(i)].elem;
}

} // namespace
