/*
 * Runs the INP reader on small decks in a temporary directory and checks the error code, the
 * message, the log lines and the stored model. The fixture turns deck text into a file, reads it
 * with standard output captured, and gathers the outcome in one record. The model tables, the run
 * controls and the last error are global, so the fixture resets them around each test, while a
 * second read inside one test starts from what the first left. The last two tests call the count
 * pass directly and look only at the counts it returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/program_runner.hpp"

namespace {

// The smallest model the count pass accepts: one tetrahedron.
const std::string tet_mesh = "*NODE\n"
                             "1, 0.0, 0.0, 0.0\n"
                             "2, 1.0, 0.0, 0.0\n"
                             "3, 0.0, 1.0, 0.0\n"
                             "4, 0.0, 0.0, 1.0\n"
                             "*ELEMENT, TYPE=C3D4\n"
                             "10, 1, 2, 3, 4\n";

// The codes start at -1, which is neither success (0) nor an error code used in these tests, so a
// call that forgets to set its code cannot pass for a good read.
struct read_result {
  int ierr = -1;
  int code = -1;
  std::string message;
  std::string out; // standard output of the read (the log lines)
};

class inp_reader : public ::testing::Test {
protected:
  // Controls, tables and the last error outlive a test, so a test that changes them, such as the
  // one setting buckling controls, would otherwise leak into its neighbours. The error is cleared
  // last, which also drops anything the finalize call reported.
  void SetUp() override {
    kor::control_set_defaults();
    int ierr = 0;
    kor::database_finalize(ierr);
    kor::error_clear(ierr);
  }
  // The controls are not restored here: the next SetUp does that before its test runs.
  void TearDown() override {
    int ierr = 0;
    kor::database_finalize(ierr);
    kor::error_clear(ierr);
  }

  // Capture spans the read alone, so `out` holds nothing printed by the test itself. The error is
  // fetched after the capture ends, and the status of that query goes to a local so that it cannot
  // overwrite the code of the read in `r.ierr`.
  read_result read_path(const std::string& path) {
    read_result r;
    ::testing::internal::CaptureStdout();
    kor::inp_read_file(path, r.ierr);
    r.out = ::testing::internal::GetCapturedStdout();
    int ierr = 0;
    kor::kor_get_last_error(r.code, r.message, ierr);
    return r;
  }

  // The file name is the same for all decks of a test: a second call overwrites the first deck,
  // and messages that quote the path name the same file. The database is not emptied between
  // calls, so loops over cases also show that a read copes with what a failed one left behind.
  read_result read_deck(const std::string& text) {
    return read_path(dir.write("model.inp", text).string());
  }

  kor_test::temp_dir dir;
};

// Matches the tag only at the start of a line: rfind with position 0 cannot find it further along,
// so a message that merely quotes the tag is not counted.
std::vector<std::string> warnings_of(const std::string& out) {
  std::vector<std::string> w;
  for (const std::string& line : kor_test::split_lines(out)) {
    if (line.rfind("[WARNING]", 0) == 0) w.push_back(line);
  }
  return w;
}

TEST_F(inp_reader, deck_without_nodes_or_elements_fails_before_allocation) {
  struct total_case {
    const char* deck;
    const char* message;
  };
  // The first deck lacks both nodes and elements and reports the nodes, which fixes the order of
  // the two checks. In the last deck the row under *NODE PRINT looks like a node but belongs to an
  // output request, so the count of nodes stays zero.
  const total_case cases[] = {
      {"*HEADING\nA beam, 2 elements\n", "input file contains no nodes"},
      {"*ELEMENT, TYPE=C3D4\n1, 1, 2, 3, 4\n", "input file contains no nodes"},
      {"*NODE\n1, 0.0, 0.0, 0.0\n", "input file contains no elements"},
      {"*NODE PRINT\n1, 0.0, 0.0, 0.0\n*ELEMENT, TYPE=C3D4\n1, 1, 2, 3, 4\n",
       "input file contains no nodes"},
  };
  for (const auto& c : cases) {
    const read_result r = read_deck(c.deck);
    EXPECT_EQ(r.ierr, kor::kor_err_input) << c.deck;
    EXPECT_EQ(r.message, c.message) << c.deck;
    // Without storage the failure must have come from the totals, before the tables were sized.
    EXPECT_FALSE(kor::db.node_table.node_id_ext.has_storage()) << c.deck;
  }
}

TEST_F(inp_reader, missing_file_and_unreadable_file_are_input_errors) {
  const std::string missing = (dir.path() / "absent.inp").string();
  read_result r = read_path(missing);
  EXPECT_EQ(r.ierr, kor::kor_err_input);
  EXPECT_EQ(r.message, "failed to open input file: " + missing);

  // A directory opens but cannot be read: never a short deck read as success.
  const std::string folder = dir.path().string();
  r = read_path(folder);
  EXPECT_EQ(r.ierr, kor::kor_err_input);
  EXPECT_EQ(r.message, "failed to read input file: " + folder);
}

TEST_F(inp_reader, small_deck_is_stored_numbered_and_logged) {
  const read_result r = read_deck(tet_mesh);
  ASSERT_EQ(r.ierr, 0) << r.message;
  // The whole output is compared, so one additional log line, even an informational one, fails the
  // test.
  EXPECT_EQ(r.out, "[INFO] INP model read completed\n");
  // Stops the test on a wrong count, since the lookups below index tables of this size.
  ASSERT_EQ(kor::db.nnode, 4);
  ASSERT_EQ(kor::db.nelem, 1);
  const auto& nt = kor::db.node_table;
  EXPECT_EQ(nt.node_id_ext(4), 4);
  // Indices are 1-based with the component first: (3, 4) is the z coordinate of the fourth node,
  // the only nonzero value in its row. The initial and the current coordinates both hold it after
  // a read.
  EXPECT_EQ(nt.coord0(3, 4), 1.0);
  EXPECT_EQ(nt.coord(3, 4), 1.0);
  const auto& et = kor::db.element_table;
  // The external id 10 is data, while the element is addressed by its position in the deck, 1.
  EXPECT_EQ(et.elem_id_ext(1), 10);
  EXPECT_EQ(et.elem_type(1), "C3D4");
  EXPECT_EQ(et.elem_nnode(1), 4);
  for (int k = 1; k <= 4; ++k)
    EXPECT_EQ(et.elem_conn(k, 1), k);
  // Connectivity slots beyond the element's own node count hold 0, which is no node index.
  EXPECT_EQ(et.elem_conn(5, 1), 0);
  // Three translations at each of the four nodes of a solid.
  EXPECT_EQ(kor::db.ndof, 12);
}

// A misspelt keyword would drop its data unseen (a *CLAOD runs without its
// load): every keyword the reader does not know ends the read at its line.
TEST_F(inp_reader, unknown_keyword_is_an_input_error_naming_it_and_its_line) {
  struct unknown_case {
    const char* keyword;
    const char* message;
  };
  const unknown_case cases[] = {
      {"*CLAOD", "unsupported INP keyword: *CLAOD"},
      {"*Boundry, amplitude=RAMP", "unsupported INP keyword: *BOUNDRY"},
      {"*foo, x=1", "unsupported INP keyword: *FOO"},
      // A keyword of another program's steps is no analysis of this one.
      {"*BUCKLE", "unsupported INP keyword: *BUCKLE"},
      // Keyword spellings are exact: two blanks make another keyword.
      {"*solid  section, elset=A", "unsupported INP keyword: *SOLID  SECTION"},
      // There are no include files.
      {"*Include, input=other.inp", "unsupported INP keyword: *INCLUDE"},
  };
  // The file named by *Include exists and holds a valid node, so the refusal comes from the
  // keyword and not from a file that could not be opened.
  dir.write("other.inp", "*NODE\n9, 9.0, 9.0, 9.0\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    const std::string deck = "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 0.0, 1.0, 0.0\n"
                             "4, 0.0, 0.0, 1.0\n" +
                             std::string(c.keyword) + "   ** comment\n5, 7.0, 7.0, 7.0\n" +
                             "*ELEMENT, TYPE=C3D4\n1, 1, 2, 3, 4\n";
    const read_result r = read_deck(deck);
    EXPECT_EQ(r.ierr, kor::kor_err_input);
    EXPECT_EQ(r.message, c.message);
    // The location quotes the line as written, with its case, parameters and comment, whereas the
    // message above names the keyword in upper case without them.
    EXPECT_EQ(kor::inp_error_location(), "at line 6 of " + (dir.path() / "model.inp").string() +
                                             ": " + c.keyword + "   ** comment");
    EXPECT_TRUE(warnings_of(r.out).empty()) << r.out;
  }
  // Found while counting: a misspelt *NODE is named, not taken for a deck
  // without nodes.
  const read_result r = read_deck("*NOD\n1, 0, 0, 0\n*ELEMENT, TYPE=C3D4\n1, 1, 1, 1, 1\n");
  EXPECT_EQ(r.message, "unsupported INP keyword: *NOD");
  EXPECT_EQ(kor::inp_error_location(),
            "at line 1 of " + (dir.path() / "model.inp").string() + ": *NOD");
}

TEST_F(inp_reader, comments_case_and_ignored_keywords_follow_the_line_rules) {
  const std::string deck = "** a deck written by hand\n"
                           "data before any keyword is ignored\n"
                           "*Heading\n"
                           "Plate, with commas, in the title\n"
                           "\t*ELEMENT\n" // a tab is no blank: a data line, ignored here
                           "*preprint, echo=NO\n"
                           "*node, nset=ALL  ** the node block\n"
                           "1, 0.0, 0.0, 0.0\n"
                           "   ** 9, 9.0, 9.0, 9.0\n"
                           "2, 1.0, 0.0, 0.0\n"
                           "3, 0.0, 1.0, 0.0\n"
                           "4, 0.0, 0.0, 1.0\n"
                           "*Node Print, nset=ALL\n"
                           "5, 1.0, 1.0, 1.0\n"
                           "*NODE FILE\n"
                           "6, 1.0, 1.0, 1.0\n"
                           "*step\n"
                           "*element, type=c3d4\n"
                           "1, 1, 2, 3, 4 **, 5\n"
                           "*el print\n"
                           "7, 1, 2, 3, 4\n"
                           "*EL FILE\n"
                           "*output, field\n"
                           "*End Step\n";
  const read_result r = read_deck(deck);
  ASSERT_EQ(r.ierr, 0) << r.message;
  EXPECT_TRUE(warnings_of(r.out).empty()) << r.out;
  // Of the seven rows shaped like nodes, four count: 9 is commented out, and 5 and 6 follow *Node
  // Print and *NODE FILE, which end the node block.
  EXPECT_EQ(kor::db.nnode, 4);
  EXPECT_EQ(kor::db.node_table.node_id_ext(2), 2);
  ASSERT_EQ(kor::db.nelem, 1);
  EXPECT_EQ(kor::db.element_table.elem_type(1), "C3D4");
  // The comment starts before the last comma, so `1, 1, 2, 3, 4 **, 5` leaves an id and four
  // nodes. Element 7 stands under *el print and is not stored, hence the single element above.
  EXPECT_EQ(kor::db.element_table.elem_nnode(1), 4);
}

TEST_F(inp_reader, long_lines_are_read_whole_and_line_ends_may_be_crlf) {
  // The y coordinate sits past column 512.
  const std::string node1 = "1, 0.25," + std::string(590, ' ') + "0.5, 0.75";
  // Guards the premise of the test: 8 characters, 590 blanks and 9 more make 607, so an edit that
  // shortens the line is noticed.
  ASSERT_GT(node1.size(), 600u);
  const std::string value(600, 'Q');
  const std::string deck = "*NODE\r\n" + node1 +
                           "\r\n2, 1.0, 0.0, 0.0\r\n3, 0.0, 1.0, 0.0\r\n4, 0.0, 0.0, 1.0\r\n"
                           "*HEADING, NAME=" +
                           value + "\r\n*ELEMENT, TYPE=C3D4\r\n1, 1, 3, 2, 4"; // no final line feed
  const read_result r = read_deck(deck);
  ASSERT_EQ(r.ierr, 0) << r.message;
  EXPECT_EQ(kor::db.node_table.coord0(2, 1), 0.5);
  EXPECT_EQ(kor::db.node_table.coord0(3, 1), 0.75);
  // The long ignored line ends where it ends: the element block after it is read.
  EXPECT_TRUE(warnings_of(r.out).empty()) << r.out;
  ASSERT_EQ(kor::db.nelem, 1);
  // An exact match: a carriage return left at the end of the header line would become part of the
  // type name.
  EXPECT_EQ(kor::db.element_table.elem_type(1), "C3D4");
  // The fourth node is the last character of the file, so it is lost if a line without a line feed
  // is dropped or cut short.
  EXPECT_EQ(kor::db.element_table.elem_conn(4, 1), 4);
}

TEST_F(inp_reader, bad_mesh_lines_stop_the_read_with_their_message) {
  struct fault_case {
    std::string deck;
    int code;
    const char* message;
  };
  // Four good nodes, so that the cases built on them fail in their element block.
  const std::string nodes = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n";
  // Two cases depend on order and number. Node 5 is defined in the deck, but below the element
  // using it, and connectivity is resolved as the line is read, so it is still unknown. The C3D20
  // line has its id, then 1 to 4 five times, then one more: 21 nodes against a limit of 20. The
  // unsupported type has a code of its own, 2000, apart from the input error 1000.
  const fault_case cases[] = {
      {nodes + "*ELEMENT\n1, 1, 2, 3, 4\n", 1000, "*ELEMENT is missing TYPE parameter"},
      // An output request, not an element block.
      {nodes + "*ELEMENT OUTPUT\n1, 1, 2, 3, 4\n", 1000, "input file contains no elements"},
      {nodes + "*ELEMENT, TYPE=B31\n1, 1, 2\n", 2000, "unsupported Abaqus element type"},
      {nodes + "*ELEMENT, TYPE=C3D4\n1, 1, 2, 3, 5\n*NODE\n5, 1, 1, 1\n", 1000,
       "element references unknown node id"},
      {nodes + "*ELEMENT, TYPE=C3D4\n1\n", 1000, "element line contains no connectivity"},
      {nodes + "*ELEMENT, TYPE=C3D4\n1, 1, 2, x, 4\n", 1000,
       "failed to parse element connectivity"},
      {nodes + "*ELEMENT, TYPE=C3D20\n1, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, "
               "4, 1\n",
       1000, "element line has more than 20 nodes"},
      {"*NODE\n1, 0, 0\n*ELEMENT, TYPE=C3D4\n1, 1, 1, 1, 1\n", 1000,
       "failed to parse node z coordinate"},
      {"*NODE\n1.5, 0, 0, 0\n*ELEMENT, TYPE=C3D4\n1, 1, 1, 1, 1\n", 1000,
       "failed to parse node id"},
  };
  for (const auto& c : cases) {
    const read_result r = read_deck(c.deck);
    EXPECT_EQ(r.ierr, c.code) << c.deck;
    EXPECT_EQ(r.message, c.message) << c.deck;
  }
}

TEST_F(inp_reader, failed_fill_keeps_earlier_rows_and_the_next_read_starts_clean) {
  // Both elements are counted, so the tables have two rows before the fill meets node 99 in the
  // second one.
  read_result r = read_deck("*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n"
                            "*ELEMENT, TYPE=C3D4\n1, 1, 2, 3, 4\n2, 1, 2, 3, 99\n");
  ASSERT_EQ(r.ierr, kor::kor_err_input);
  EXPECT_EQ(r.message, "element references unknown node id");
  // The count of the failed model stays at 2 although its second row is incomplete: after an error
  // the database is partly filled and must not be used as a model.
  EXPECT_EQ(kor::db.nelem, 2);
  EXPECT_EQ(kor::db.element_table.elem_id_ext(1), 1);
  EXPECT_EQ(kor::db.element_table.elem_conn(3, 2), 3); // stored before the unknown node

  // The deck settings of an earlier read do not carry over; the command
  // line's trust radius does.
  kor::control.analysis_type = kor::analysis_buckling;
  // Together with the lines around it, this gives the controls values that a deck could have left
  // behind, so that a reset can be told from settings that were never touched.
  kor::control.buckling_static_preload_req = true;
  kor::control.buckling_geom_line_count = 2;
  kor::control.cyclic_pair_count = 3;
  kor::control.cyclic_master_node(1) = 7;
  kor::control.nonlinear_continuation_method = kor::nlc_arc_disp;
  kor::control.nlc_mc_max_substeps = 5;
  kor::control.shell_finite_strain_requested = true;
  kor::control.nlc_trust_radius = 0.7;
  kor::control.use_disp_path_adaptive = false;

  r = read_deck(tet_mesh);
  ASSERT_EQ(r.ierr, 0) << r.message;
  EXPECT_EQ(kor::db.nelem, 1);
  EXPECT_EQ(kor::db.element_table.elem_id_ext(1), 10);
  const kor::run_controls& c = kor::control;
  // The second deck holds only nodes and elements, so this and the following values come from the
  // reset at the start of the read and not from a keyword.
  EXPECT_EQ(c.analysis_type, kor::analysis_explicit_dynamic);
  EXPECT_FALSE(c.buckling_static_preload_req);
  EXPECT_EQ(c.buckling_geom_line_count, 0);
  EXPECT_EQ(c.cyclic_pair_count, 0);
  EXPECT_EQ(c.cyclic_master_node(1), 0);
  EXPECT_EQ(c.nonlinear_continuation_method, kor::nlc_two_stage);
  EXPECT_EQ(c.nlc_mc_max_substeps, 64);
  EXPECT_FALSE(c.shell_finite_strain_requested);
  // A reset of the whole control structure would lose this value and the flag below it, which must
  // survive the read as they were set.
  EXPECT_EQ(c.nlc_trust_radius, 0.7);
  EXPECT_FALSE(c.use_disp_path_adaptive);
}

TEST_F(inp_reader, count_pass_sizes_every_table_from_headers_and_data_lines) {
  const std::string deck = tet_mesh +
                           "*ELEMENT, TYPE=S3, ELSET=SKIN\n20, 1, 2, 3\n21, 1, 3, 4\n"
                           "*NSET, NSET=A, GENERATE\n1, 4, 3\n"     // 1 4
                           "*NSET, NSET=B\n1, 2, 3, , 4\n"          // stops at the empty field
                           // 21, then 18 (the first value that is no element)
                           "*ELSET, ELSET=C, GENERATE\n21, 10, -3\n"
                           "*ELSET, ELSET=REGENERATED\n1, 2\n"      // a name is no parameter
                           "*MATERIAL, NAME=STEEL\n*ELASTIC\n210e9, 0.3\n"
                           "*PLASTIC\n250e6, 0.0\n300e6, 0.1\n"
                           "*PLASTIC, HARDENING=JOHNSON COOK\n1, 2, 3, 4, 5\n"
                           "*SOLID SECTION, ELSET=C, MATERIAL=STEEL\n\n"
                           "*SHELL SECTION, ELSET=SKIN, MATERIAL=STEEL\n0.01\n"
                           "*SHELL SECTION, ELSET=SKIN, COMPOSITE\n0.01, 3, STEEL\n0.02, 3, STEEL\n"
                           "*AMPLITUDE, NAME=RAMP\n0, 0, 1, 1, 2\n3, 3\n"
                           "*BOUNDARY\n1, 1, 3\n2, 2\n*CLOAD\n3, 2, 1.0\n*DLOAD\nSKIN, P, 1.0\n"
                           "*SURFACE INTERACTION, NAME=I\n*CONTACT PROPERTY, NAME=J\n"
                           "*SURFACE, NAME=S1\nSKIN, SPOS\n1, S1\n*SURFACE, NAME=S2, TYPE=NODE\nA\n"
                           "*CONTACT PAIR, INTERACTION=I\nS1, S2\n"
                           "*STATIC\n0.1, 1.0\n*BUCKLING\n2\n";
  kor::inp_model_counts c;
  int ierr = -1;
  // Called without a full read, so rows that the fill pass would refuse, such as sets naming
  // unknown elements, still count.
  kor::inp_count_model(dir.write("count.inp", deck).string(), c, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(c.node_count, 4);
  EXPECT_EQ(c.elem_count, 3);
  EXPECT_EQ(c.nset_count_total, 2);
  // Set A takes 1 and 4. Set B takes 1, 2 and 3, as the empty field ends its line before the 4.
  EXPECT_EQ(c.nset_item_count, 2 + 3);
  EXPECT_EQ(c.elset_count_total, 3);
  // SKIN comes from the ELSET parameter of *ELEMENT and holds 20 and 21. C steps 21, 18, 15, 12
  // and counts 21 and the first miss, 18. REGENERATED is a plain list, so 1 and 2 both count
  // although neither is an element.
  EXPECT_EQ(c.elset_item_count, 2 + 2 + 2);
  EXPECT_EQ(c.material_count, 1);
  // Only the two rows of the plain table count; the five values under JOHNSON COOK are parameters
  // and no curve points.
  EXPECT_EQ(c.plastic_item_count, 2);
  EXPECT_EQ(c.section_count, 3);
  // Data lines make layers only under COMPOSITE: the blank line of the solid and the 0.01 of the
  // plain shell add none.
  EXPECT_EQ(c.section_layer_count_total, 2);
  EXPECT_EQ(c.amplitude_count, 1);
  // Items are pairs: the first line gives (0, 0) and (1, 1), its fifth value has no partner and
  // adds nothing, and the second line gives (3, 3).
  EXPECT_EQ(c.amplitude_item_count, 2 + 1);
  // One per data line: `1, 1, 3` covers three directions but counts once.
  EXPECT_EQ(c.bc_count, 2);
  EXPECT_EQ(c.cload_count, 1);
  EXPECT_EQ(c.dload_count, 1);
  // *SURFACE INTERACTION and *CONTACT PROPERTY both count as contact properties.
  EXPECT_EQ(c.contact_property_count, 2);
  EXPECT_EQ(c.surface_count_total, 2);
  EXPECT_EQ(c.surface_item_count_total, 3);
  EXPECT_EQ(c.contact_pair_count, 1);
}

// A range counts the ids it meets, wherever they stand in the deck, and the
// first of its values that is none: not the 2^32 values of two full ranges.
TEST_F(inp_reader, a_generate_range_counts_the_ids_it_meets) {
  const std::string deck = "*NSET, NSET=ALL, GENERATE\n1, 2147483647\n1, 2147483647\n" +
                           tet_mesh + "*NODE\n2147483647, 0, 0, 2\n";
  kor::inp_model_counts c;
  int ierr = -1;
  kor::inp_count_model(dir.write("count.inp", deck).string(), c, ierr);
  ASSERT_EQ(ierr, 0);
  // Each line meets five ids and one miss, 5, and the repeat is counted again. The fill keeps a
  // member once, so for repeated items the count is an upper bound on what is stored.
  EXPECT_EQ(c.nset_item_count, 2 * 6); // 1 to 4, 5, 2147483647 twice
}

} // namespace
