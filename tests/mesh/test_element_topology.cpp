/*
 * Checks the element topology lookups, first against literal values and then against each other.
 * The queries take an Abaqus type name; those that can fail also set ierr, and the text of the
 * failure is read back through last_error_message(). The early tests pin counts, name handling,
 * selected node lists and error messages, while the last one walks element_type_table and needs no
 * literal lists. Node, face and edge numbers start at 1, and slots of a node list past its length
 * hold 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/kor_error.hpp"
#include "support/last_error.hpp"
#include "mesh/kor_element_topology.hpp"

namespace {

using kor_test::last_error_message;

// Expected values for one type. Nodes and integration points are separate columns because reduced
// types differ only in the latter: C3D8 and C3D8R both have 8 nodes, but 8 points against 1. A
// shell counts as having a single face.
struct type_counts {
  const char* name;
  int kind;
  int nnode;
  int ngauss;
  int nface;
  int nedge;
  int face_nnode; // length of face 1
  int edge_nnode; // length of edge 1
};

TEST(element_topology, counts_and_kind_of_every_type) {
  const type_counts cases[] = {
      {"C3D4", kor::elem_kind_solid, 4, 1, 4, 6, 3, 2},
      {"C3D8", kor::elem_kind_solid, 8, 8, 6, 12, 4, 2},
      {"C3D8R", kor::elem_kind_solid, 8, 1, 6, 12, 4, 2},
      {"C3D10", kor::elem_kind_solid, 10, 4, 4, 6, 6, 3},
      {"C3D20", kor::elem_kind_solid, 20, 27, 6, 12, 8, 3},
      {"S3", kor::elem_kind_shell, 3, 1, 1, 3, 3, 2},
      {"S4", kor::elem_kind_shell, 4, 4, 1, 4, 4, 2},
      {"S4R", kor::elem_kind_shell, 4, 1, 1, 4, 4, 2},
      {"S6", kor::elem_kind_shell, 6, 3, 1, 3, 6, 3},
      {"S8", kor::elem_kind_shell, 8, 9, 1, 4, 8, 3},
  };
  for (const type_counts& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kor::element_kind(c.name), c.kind);
    EXPECT_EQ(kor::element_is_solid(c.name), c.kind == kor::elem_kind_solid);
    EXPECT_EQ(kor::element_is_shell(c.name), c.kind == kor::elem_kind_shell);
    EXPECT_TRUE(kor::element_is_supported(c.name));
    EXPECT_EQ(kor::element_num_nodes(c.name), c.nnode);
    EXPECT_EQ(kor::element_num_integration_points(c.name), c.ngauss);
    EXPECT_EQ(kor::element_num_faces(c.name), c.nface);
    EXPECT_EQ(kor::element_num_edges(c.name), c.nedge);
    // Starts at a value other than success, so the first check passes only if the validation call
    // writes 0 itself.
    int ierr = -1;
    kor::element_validate_node_count(c.name, c.nnode, ierr);
    EXPECT_EQ(ierr, 0);
    int n = 0;
    kor::element_node_list nodes{};
    kor::element_face_nodes(c.name, 1, n, nodes, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(n, c.face_nnode);
    kor::element_edge_nodes(c.name, 1, n, nodes, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(n, c.edge_nnode);
  }
}

// Covers lower case, leading blanks and trailing blanks. In the long name, C3D8 and the 12 blanks
// behind it fill the 16 characters that count, so "tail" begins just past them.
TEST(element_topology, names_are_normalised_before_lookup) {
  EXPECT_EQ(kor::element_num_nodes("c3d20"), 20);
  EXPECT_EQ(kor::element_num_integration_points("c3d20"), 27);
  EXPECT_EQ(kor::element_num_faces("c3d20"), 6);
  EXPECT_EQ(kor::element_num_edges("c3d20"), 12);
  EXPECT_TRUE(kor::element_is_shell(" s4r"));
  EXPECT_EQ(kor::element_num_nodes(" s4r"), 4);
  EXPECT_EQ(kor::element_num_integration_points(" s4r"), 1);
  // Only the first 16 characters after the leading blanks take part.
  EXPECT_TRUE(kor::element_is_solid("  C3D8            tail"));

  std::string canonical = "stale";
  int ierr = -1;
  kor::element_canonical_name("c3d8r  ", canonical, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(canonical, "C3D8R");
}

TEST(element_topology, names_outside_the_table_give_zero_false_or_an_error) {
  // A blank or hyphen inside a name is not squeezed out, and S4RX shows that beginning with a
  // supported name is not enough for a match.
  for (const char* name : {"", "   ", "C3D-8", "C3D 8", "S4RX", "B31", "C3D27"}) {
    SCOPED_TRACE(std::string("'") + name + "'");
    EXPECT_EQ(kor::element_kind(name), kor::elem_kind_unknown);
    EXPECT_FALSE(kor::element_is_solid(name));
    EXPECT_FALSE(kor::element_is_shell(name));
    EXPECT_FALSE(kor::element_is_supported(name));
    EXPECT_EQ(kor::element_num_nodes(name), 0);
    EXPECT_EQ(kor::element_num_integration_points(name), 0);
    EXPECT_EQ(kor::element_num_faces(name), 0);
    EXPECT_EQ(kor::element_num_edges(name), 0);

    // Filled beforehand to show that a failed call empties the output instead of leaving the old
    // text.
    std::string canonical = "stale";
    int ierr = 0;
    kor::element_canonical_name(name, canonical, ierr);
    EXPECT_EQ(ierr, kor::kor_err_mesh);
    EXPECT_EQ(last_error_message(), "unsupported Abaqus element type");
    EXPECT_EQ(canonical, "");

    // ierr still holds the error of the previous call, so it is the changed message that shows
    // this call refused the name too. The count 8 plays no part, as the name fails first.
    kor::element_validate_node_count(name, 8, ierr);
    EXPECT_EQ(ierr, kor::kor_err_mesh);
    EXPECT_EQ(last_error_message(), "unsupported element type");
  }
  // A known type with the wrong count gets a message of its own: C3D10 needs 10 nodes, and 4 is
  // just its number of corners.
  int ierr = 0;
  kor::element_validate_node_count("C3D10", 4, ierr);
  EXPECT_EQ(ierr, kor::kor_err_mesh);
  EXPECT_EQ(last_error_message(), "element node count does not match element type");
}

// Pins the order of the nodes as well as their choice. Quadratic lists give the corners first,
// then the mid-side nodes: C3D10 face 3 has corners 2, 3, 4, then 6 between 2 and 3, 10 between 3
// and 4, and 9 between 4 and 2. Face ids do not carry over between the tetrahedra, since corners
// 2, 3, 4 are face 4 of C3D4.
TEST(element_topology, face_and_edge_lists_of_selected_entries) {
  struct list_case {
    bool face;
    const char* type;
    int id;
    std::vector<int> nodes;
  };
  const list_case cases[] = {
      {true, "C3D4", 3, {1, 3, 4}},
      {true, "C3D4", 4, {2, 3, 4}},
      {true, "C3D10", 3, {2, 3, 4, 6, 10, 9}},
      {true, "C3D10", 4, {3, 1, 4, 7, 8, 10}},
      {true, "C3D8R", 6, {4, 1, 5, 8}},
      {true, "C3D20", 4, {2, 3, 7, 6, 10, 19, 14, 18}},
      {true, "S8", 1, {1, 2, 3, 4, 5, 6, 7, 8}},
      {false, "C3D20", 12, {4, 8, 20}},
      {false, "C3D8", 12, {4, 8}},
      {false, "C3D10", 5, {2, 4, 9}},
      {false, "S6", 3, {3, 1, 6}},
      {false, "S4R", 4, {4, 1}},
  };
  for (const list_case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.face ? " face " : " edge ") + std::to_string(c.id));
    int n = -1;
    int ierr = -1;
    kor::element_node_list nodes;
    nodes.fill(-1);
    if (c.face) {
      kor::element_face_nodes(c.type, c.id, n, nodes, ierr);
    } else {
      kor::element_edge_nodes(c.type, c.id, n, nodes, ierr);
    }
    EXPECT_EQ(ierr, 0);
    ASSERT_EQ(n, static_cast<int>(c.nodes.size()));
    // Zeros follow the expected nodes, so comparing whole lists also proves that the -1 filler
    // past n was overwritten.
    kor::element_node_list expected{};
    std::copy(c.nodes.begin(), c.nodes.end(), expected.begin());
    EXPECT_EQ(nodes, expected);
  }
}

// Ids just outside the range are refused at both ends. Face messages name the full-integration
// type, so C3D8R reports C3D8 and S4R reports S4, while edge messages tell only linear from
// quadratic.
TEST(element_topology, face_and_edge_errors_clear_the_outputs) {
  struct error_case {
    bool face;
    const char* type;
    int id;
    const char* message;
  };
  const error_case cases[] = {
      {true, "C3D8R", 0, "invalid C3D8 face id"},
      {true, "C3D8R", 7, "invalid C3D8 face id"},
      {true, "C3D4", 5, "invalid C3D4 face id"},
      {true, "C3D10", 0, "invalid C3D10 face id"},
      {true, "C3D20", 7, "invalid C3D20 face id"},
      {true, "S3", 2, "invalid S3 face id"},
      {true, "S4R", 2, "invalid S4 face id"},
      {true, "S6", 2, "invalid S6 face id"},
      {true, "S8", -1, "invalid S8 face id"},
      {true, "B31", 1, "unsupported element type for face topology"},
      {false, "S8", 5, "invalid quadratic edge id"},
      {false, "C3D10", 7, "invalid quadratic edge id"},
      {false, "S3", 4, "invalid linear edge id"},
      {false, "C3D8", 0, "invalid linear edge id"},
      {false, "", 1, "unsupported element type for edge topology"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.face ? " face " : " edge ") + std::to_string(c.id));
    int n = -1;
    int ierr = 0;
    kor::element_node_list nodes;
    nodes.fill(-1);
    if (c.face) {
      kor::element_face_nodes(c.type, c.id, n, nodes, ierr);
    } else {
      kor::element_edge_nodes(c.type, c.id, n, nodes, ierr);
    }
    EXPECT_EQ(ierr, kor::kor_err_mesh);
    EXPECT_EQ(last_error_message(), c.message);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(nodes, kor::element_node_list{});
  }
}

// The face and edge lists describe one closed surface: every edge of a solid
// is the side of exactly two faces, with the same mid-side node in both, and
// every side of a face is an edge. A shell's one face runs around its edges.
TEST(element_topology, faces_and_edges_form_a_consistent_surface) {
  for (const kor::element_type_entry& t : kor::element_type_table) {
    SCOPED_TRACE(std::string(t.name));
    // A quadratic face has one mid-side node per corner, so half its nodes are corners: 8 / 2 = 4
    // for C3D20, 6 / 2 = 3 for S6.
    const int ncorner = t.quadratic ? t.face_nnode / 2 : t.face_nnode;
    // Both maps are keyed by the two corner numbers, smaller first. One holds the mid-side node,
    // or 0 for linear types; the other counts the face sides that run along the edge.
    std::map<std::pair<int, int>, int> edge_mid;
    std::map<std::pair<int, int>, int> edge_uses;
    int ierr = 0;
    int n = 0;
    kor::element_node_list nodes{};
    for (int e = 1; e <= t.nedge; ++e) {
      kor::element_edge_nodes(t.name, e, n, nodes, ierr);
      ASSERT_EQ(ierr, 0);
      // Sorting makes the key independent of direction: S6 edge 3 is listed as 3, 1 and stored
      // under (1, 3). The pair must hold values, because minmax returns references into nodes,
      // which the next call overwrites.
      const std::pair<int, int> key = std::minmax(nodes[0], nodes[1]);
      EXPECT_EQ(edge_mid.count(key), 0u) << "edge listed twice";
      edge_mid[key] = t.quadratic ? nodes[2] : 0;
    }
    std::set<int> used;
    for (int f = 1; f <= t.nface; ++f) {
      kor::element_face_nodes(t.name, f, n, nodes, ierr);
      ASSERT_EQ(ierr, 0);
      for (int i = 0; i < n; ++i) {
        EXPECT_GE(nodes[i], 1);
        EXPECT_LE(nodes[i], t.nnode);
        used.insert(nodes[i]);
      }
      // Side i runs from corner i to the next, wrapping at the end, and its mid-side node sits at
      // ncorner + i. For C3D10 face 3, i = 2 joins 4 and 2 with node 9, matching edge 5.
      for (int i = 0; i < ncorner; ++i) {
        const std::pair<int, int> key = std::minmax(nodes[i], nodes[(i + 1) % ncorner]);
        // Has to come before the lookup below, since operator[] would quietly insert a 0 for an
        // unknown pair.
        ASSERT_EQ(edge_mid.count(key), 1u) << "face " << f << " side is no edge";
        if (t.quadratic) {
          EXPECT_EQ(nodes[ncorner + i], edge_mid[key]) << "face " << f;
        }
        ++edge_uses[key];
      }
    }
    // With the range check above, this many distinct numbers means that no node is left out.
    EXPECT_EQ(static_cast<int>(used.size()), t.nnode) << "a node lies on no face";
    const int uses_per_edge = t.kind == kor::elem_kind_solid ? 2 : 1;
    // An edge that no face touches has no entry here, so the loop below would miss it; the size
    // check does not. For C3D8, 6 faces of 4 sides give 24 uses, two for each of 12 edges.
    EXPECT_EQ(static_cast<int>(edge_uses.size()), t.nedge);
    for (const auto& [key, uses] : edge_uses)
      EXPECT_EQ(uses, uses_per_edge);
  }
}

} // namespace
