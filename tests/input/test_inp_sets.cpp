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

using kor_test::tet_mesh;

class inp_sets : public kor_test::deck_test {};

std::vector<int> nset_items(int k) {
  const auto& t = kor::db.set_table;
  std::vector<int> v;
  for (int i = 0; i < t.nset_count(k); ++i)
    v.push_back(t.nset_items(t.nset_start(k) + i));
  return v;
}

std::vector<int> elset_items(int k) {
  const auto& t = kor::db.set_table;
  std::vector<int> v;
  for (int i = 0; i < t.elset_count(k); ++i)
    v.push_back(t.elset_items(t.elset_start(k) + i));
  return v;
}

std::string thirty_ids() {
  std::string line;
  for (int i = 1; i <= 30; ++i)
    line += (i > 1 ? ", " : "") + std::to_string(100 + i);
  return line;
}

TEST_F(inp_sets, set_blocks_keep_their_items_in_deck_order) {
  const std::string deck = tet_mesh +
                           "*NSET, NSET=top, GENERATE\n1, 9, 4\n10, 1, -3\n"
                           "*NSET, NSET='Wide'\n" +
                           thirty_ids() +
                           "\n3, 4,\n"            // a trailing comma ends the line
                           "*NSET, NSET=EMPTY\n"
                           "*ELSET, ELSET=REGENERATED\n10, 10\n" // a name is no GENERATE
                           "*ELSET, ELSET=E, GENERATE\n2147483640, 2147483647, 5\n"
                           "*ELEMENT, TYPE=C3D4, ELSET=blk\n11, 1, 2, 3, 4\n12, 4, 3, 2, 1\n"
                           // The ranges above end at ids the deck has.
                           "*NODE\n10, 0, 0, 2\n*ELEMENT, TYPE=C3D4\n2147483647, 1, 2, 3, 4\n";
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  ASSERT_EQ(kor::db.n_nset, 3);
  const auto& t = kor::db.set_table;
  EXPECT_EQ(t.nset_name(1), "TOP");
  EXPECT_EQ(nset_items(1), (std::vector<int>{1, 5, 9, 10, 7, 4})); // 1 once
  EXPECT_EQ(t.nset_name(2), "WIDE");
  std::vector<int> wide;
  for (int i = 1; i <= 30; ++i)
    wide.push_back(100 + i);
  wide.insert(wide.end(), {3, 4});
  EXPECT_EQ(nset_items(2), wide);
  EXPECT_EQ(kor::database_find_nset("TOP"), 1);
  EXPECT_EQ(t.nset_count(3), 0);

  ASSERT_EQ(kor::db.n_elset, 3);
  EXPECT_EQ(t.elset_name(1), "REGENERATED");
  EXPECT_EQ(elset_items(1), (std::vector<int>{10}));
  // The step past the last item would leave the 32-bit range.
  EXPECT_EQ(elset_items(2), (std::vector<int>{2147483640, 2147483645}));
  EXPECT_EQ(t.elset_name(3), "BLK");
  EXPECT_EQ(elset_items(3), (std::vector<int>{11, 12}));
}

// A repeated name adds to the set: every block of the name in deck order,
// each member once at its first place, found by the name.
TEST_F(inp_sets, blocks_of_one_name_make_one_set) {
  const std::string deck = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n"
                           "5, 1, 1, 1\n6, 1, 1, 0\n"
                           "*NSET, NSET=A\n4, 2\n"
                           "*NSET, NSET=B\n5\n"
                           "*NSET, NSET=a, GENERATE\n1, 5, 2\n" // 1, 3, 5 after 4, 2
                           "*NSET, NSET=A\n2, 6, 6\n"
                           "*ELEMENT, TYPE=C3D4, ELSET=E\n10, 1, 2, 3, 4\n"
                           "*ELSET, ELSET=F\n11\n"
                           "*ELEMENT, TYPE=C3D4, ELSET=E\n11, 2, 3, 4, 5\n"
                           "*ELSET, ELSET=E, GENERATE\n10, 12\n"
                           "*ELEMENT, TYPE=C3D4\n12, 4, 3, 5, 6\n";
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  const auto& t = kor::db.set_table;
  ASSERT_EQ(kor::db.n_nset, 2);
  EXPECT_EQ(kor::database_find_nset("A"), 1);
  EXPECT_EQ(nset_items(1), (std::vector<int>{4, 2, 1, 3, 5, 6}));
  EXPECT_EQ(t.nset_name(2), "B");
  EXPECT_EQ(nset_items(2), std::vector<int>{5});
  ASSERT_EQ(kor::db.n_elset, 2);
  EXPECT_EQ(kor::database_find_elset("E"), 1);
  EXPECT_EQ(elset_items(1), (std::vector<int>{10, 11, 12}));
  EXPECT_EQ(elset_items(2), std::vector<int>{11});
  // The sets stay contiguous runs, one after another.
  EXPECT_EQ(t.nset_start(2), t.nset_start(1) + t.nset_count(1));
  EXPECT_EQ(t.elset_start(2), t.elset_start(1) + t.elset_count(1));
}

TEST_F(inp_sets, bad_set_headers_and_lines_stop_the_read_with_their_message) {
  struct fault_case {
    std::string tail;
    int code;
    const char* message;
  };
  const fault_case cases[] = {
      {"*NSET\n1\n", 1000, "*NSET is missing NSET parameter"},
      {"*NSET, , NSET=A\n1\n", 1000, "*NSET is missing NSET parameter"},
      {"*ELSET, ELSET=''\n1\n", 1000, "*ELSET is missing ELSET parameter"},
      {"*NSET, NSET=A\n1, B, 3\n", 1000, "failed to parse set item"},
      {"*ELSET, ELSET=A\n1.0\n", 1000, "failed to parse set item"},
      {"*NSET, NSET=A\n1, inf\n", 1000, "failed to parse set item"},
      {"*NSET, NSET=A, GENERATE\n1, 9, 0\n", 1000, "generate increment must not be zero"},
      {"*NSET, NSET=A, GENERATE\nX, 9\n", 1000, "failed to parse generate start value"},
      {"*NSET, NSET=A, GENERATE\n1\n", 1000, "failed to parse generate end value"},
      {"*ELSET, ELSET=A, GENERATE\n1, 9, 2.5\n", 1000, "failed to parse generate increment"},
      // 2^32 items cannot be held.
      {"*NODE\n2147483647, 0, 0, 2\n*NSET, NSET=A, GENERATE\n1, 2147483647, 1\n1, 2147483647\n",
       9000,
       "failed to allocate model arrays: too many node set items"},
      {"*ELEMENT, TYPE=C3D4\n2147483647, 1, 2, 3, 4\n"
       "*ELSET, ELSET=A, GENERATE\n10, 2147483647\n10, 2147483647\n",
       9000, "failed to allocate model arrays: too many element set items"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_deck(tet_mesh + c.tail), c.code) << c.tail;
    EXPECT_EQ(kor_test::last_error_message(), c.message) << c.tail;
  }
  // The items before the bad field stay added.
  ASSERT_EQ(read_deck(tet_mesh + "*NSET, NSET=A\n1, B, 3\n"), 1000);
  EXPECT_EQ(nset_items(1), std::vector<int>{1});
}

} // namespace
