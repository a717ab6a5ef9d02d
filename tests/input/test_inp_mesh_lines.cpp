/*
 * Checks the parsers that turn one text line of a mesh deck into node, element and generate
 * values, and the functions that count the items of set and amplitude lines. Each parser is given
 * good lines first and then a table of bad ones, which must return kor_err_input and leave an
 * exact message in the library's last-error state. That state outlives the call that wrote it, so
 * each message is read straight after the failing call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "input/kor_inp_helpers.hpp"

namespace {

// Drops the code and status that come with the message, since the tests check the parser's own
// ierr instead.
std::string last_message() {
  int code = 0;
  int ierr = 0;
  std::string message;
  kor::kor_get_last_error(code, message, ierr);
  return message;
}

TEST(inp_mesh_lines, node_line_reads_id_and_three_coordinates) {
  std::int32_t id = 0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  int ierr = -1;
  // 2.0D1 has the Fortran exponent letter D and must read as 20.0. The expected values are exact
  // in binary, so plain equality is enough.
  kor::parse_node_line(" 7, -1.5, 2.0D1, .5, 99", id, x, y, z, ierr); // a fifth field is not read
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(id, 7);
  EXPECT_EQ(x, -1.5);
  EXPECT_EQ(y, 20.0);
  EXPECT_EQ(z, 0.5);

  struct fault_case {
    const char* line;
    const char* message;
  };
  // An id must be an integer, so 1.0 is refused. A coordinate must be finite, so nan and the
  // overflowing 1e999 fail like text, and a missing field gets the same message as an unreadable
  // one.
  const fault_case faults[] = {
      {"A, 0, 0, 0", "failed to parse node id"},
      {"1.0, 0, 0, 0", "failed to parse node id"},
      {"1, , 0, 0", "failed to parse node x coordinate"},
      {"1, 0, nan, 0", "failed to parse node y coordinate"},
      {"1, 0, 0", "failed to parse node z coordinate"},
      {"1, 0, 0, 1e999", "failed to parse node z coordinate"},
  };
  for (const auto& f : faults) {
    kor::parse_node_line(f.line, id, x, y, z, ierr);
    EXPECT_EQ(ierr, kor::kor_err_input) << f.line;
    EXPECT_EQ(last_message(), f.message) << f.line;
  }
}

TEST(inp_mesh_lines, element_line_reads_nodes_up_to_the_first_blank_field) {
  struct element_case {
    const char* line;
    std::vector<std::int32_t> nodes;
  };
  // A blank field ends the list for good: in "5, 1, 2, , 4" the 4 is not read and two nodes
  // remain.
  const element_case cases[] = {
      {"5, 1, 2, 3, 4", {1, 2, 3, 4}},
      {"5, 1, 2, , 4", {1, 2}},
      {"5,1,2,3,", {1, 2, 3}},
      {"5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
  };
  for (const auto& c : cases) {
    std::int32_t id = 0;
    std::int32_t conn[kor::inp_element_max_nodes];
    int nconn = -1;
    int ierr = -1;
    kor::parse_element_line(c.line, id, conn, nconn, ierr);
    ASSERT_EQ(ierr, 0) << c.line;
    EXPECT_EQ(id, 5);
    ASSERT_EQ(nconn, static_cast<int>(c.nodes.size())) << c.line;
    // conn starts uninitialised, so this also proves that the parser zeroes the unused tail: with
    // nodes 1 and 2, the slots from index 2 on must be 0.
    for (int k = 0; k < kor::inp_element_max_nodes; ++k)
      EXPECT_EQ(conn[k], k < nconn ? c.nodes[static_cast<std::size_t>(k)] : 0) << c.line;
  }

  struct fault_case {
    const char* line;
    const char* message;
  };
  const fault_case faults[] = {
      {"E1, 1, 2", "failed to parse element id"},
      {"5", "element line contains no connectivity"},
      {"5, , 1", "element line contains no connectivity"},
      {"5, 1, 2.0", "failed to parse element connectivity"},
      // A node is never dropped: a 21st node is refused, not cut.
      {"5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21",
       "element line has more than 20 nodes"},
  };
  for (const auto& f : faults) {
    std::int32_t id = 0;
    std::int32_t conn[kor::inp_element_max_nodes];
    int nconn = 0;
    int ierr = 0;
    kor::parse_element_line(f.line, id, conn, nconn, ierr);
    EXPECT_EQ(ierr, kor::kor_err_input) << f.line;
    EXPECT_EQ(last_message(), f.message) << f.line;
  }
}

TEST(inp_mesh_lines, generate_line_and_its_count_agree) {
  struct generate_case {
    const char* line;
    std::int32_t start, end, inc;
    std::int64_t count;
  };
  // The count is the truncated (end - start) / inc plus one, and not below zero: 9 / 2 gives 4 + 1
  // = 5, while -4 / 1 + 1 = -3 becomes 0. A missing increment reads as 1. The full 32-bit range
  // holds 4294967296 items, hence the 64-bit count.
  const generate_case cases[] = {
      {"1, 10, 2", 1, 10, 2, 5},   // 1 3 5 7 9
      {"10, 1, -3", 10, 1, -3, 4}, // 10 7 4 1
      {"1, 10", 1, 10, 1, 10},
      {"5, 1", 5, 1, 1, 0},
      {"1, 0, 2", 1, 0, 2, 1}, // the truncated quotient is 0: one item counted, none added
      {"-2147483648, 2147483647, 1", -2147483647 - 1, 2147483647, 1, 4294967296LL},
  };
  for (const auto& c : cases) {
    std::int32_t s = 0;
    std::int32_t e = 0;
    std::int32_t i = 0;
    int ierr = -1;
    kor::parse_generate_line(c.line, s, e, i, ierr);
    ASSERT_EQ(ierr, 0) << c.line;
    EXPECT_EQ(s, c.start);
    EXPECT_EQ(e, c.end);
    EXPECT_EQ(i, c.inc);
    EXPECT_EQ(kor::count_set_items(c.line, true), c.count) << c.line;
  }

  struct fault_case {
    const char* line;
    const char* message;
  };
  const fault_case faults[] = {
      {"a, 10, 1", "failed to parse generate start value"},
      {"1, , 1", "failed to parse generate end value"},
      {"1, 10, x", "failed to parse generate increment"},
      {"1, 10, 0", "generate increment must not be zero"},
  };
  for (const auto& f : faults) {
    std::int32_t s = 0;
    std::int32_t e = 0;
    std::int32_t i = 0;
    int ierr = 0;
    kor::parse_generate_line(f.line, s, e, i, ierr);
    EXPECT_EQ(ierr, kor::kor_err_input) << f.line;
    EXPECT_EQ(last_message(), f.message) << f.line;
    // The count pass reports nothing and counts nothing for a bad line.
    int clear = 0;
    // Without this, the message from parse_generate_line would still be stored and the check for
    // "success" below would fail.
    kor::error_clear(clear);
    EXPECT_EQ(kor::count_set_items(f.line, true), 0) << f.line;
    EXPECT_EQ(last_message(), "success") << f.line;
  }
}

TEST(inp_mesh_lines, plain_set_and_amplitude_lines_count_their_items) {
  struct count_case {
    std::string line;
    std::int64_t set_items;
    std::int64_t amplitude_pairs;
  };
  std::string many = "1";
  for (int k = 2; k <= 25; ++k)
    many += ", " + std::to_string(k);
  // Amplitude values count in pairs, so an odd last one is left out: five values give 2 pairs and
  // 25 give 12.
  const count_case cases[] = {
      {"1, 2, 3", 3, 1}, {"3, 4, , 7", 2, 1}, {"0, 0, 1, 1, 2", 5, 2},
      {"A, B", 2, 1},                    // counted unread: the fill pass reports a bad item
      {"", 0, 0},        {many, 25, 12}, // no item beyond the 20th is dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kor::count_set_items(c.line, false), c.set_items) << c.line;
    EXPECT_EQ(kor::count_amplitude_items(c.line), c.amplitude_pairs) << c.line;
  }
}

} // namespace
