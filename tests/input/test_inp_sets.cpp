#include <gtest/gtest.h>

#include "input/deck_test.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "input/kor_inp_reader.hpp"
#include "input/kor_inp_set_parser.hpp"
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
                           // The ranges above end at ids the deck has and
                           // meet 9 and 2147483645.
                           "*NODE\n10, 0, 0, 2\n9, 0, 0, 3\n*ELEMENT, TYPE=C3D4\n"
                           "2147483647, 1, 2, 3, 4\n2147483645, 1, 2, 3, 4\n";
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_deck(tet_mesh + c.tail), c.code) << c.tail;
    EXPECT_EQ(kor_test::last_error_message(), c.message) << c.tail;
  }
  // The items before the bad field stay added.
  ASSERT_EQ(read_deck(tet_mesh + "*NSET, NSET=A\n1, B, 3\n"), 1000);
  EXPECT_EQ(nset_items(1), std::vector<int>{1});
}

// The items of a range as its values say: every value that is an id, and
// the first one that is none.
std::vector<std::int32_t> expanded_items(std::int32_t first, std::int32_t last, std::int32_t inc,
                                         const std::vector<std::int32_t>& ids) {
  std::vector<std::int32_t> items;
  bool missing = false;
  for (std::int64_t v = first; inc > 0 ? v <= last : v >= last; v += inc) {
    const bool found = std::binary_search(ids.begin(), ids.end(), static_cast<std::int32_t>(v));
    if (!found && missing) continue;
    missing = missing || !found;
    items.push_back(static_cast<std::int32_t>(v));
  }
  return items;
}

std::vector<std::int32_t> range_items(std::int32_t first, std::int32_t last, std::int32_t inc,
                                      const std::vector<std::int32_t>& ids) {
  std::vector<std::int32_t> items;
  const std::int64_t n = kor::generate_range_items(first, last, inc, ids, [&](std::int32_t v) {
    items.push_back(v);
    return true;
  });
  EXPECT_EQ(n, static_cast<std::int64_t>(items.size()));
  return items;
}

// A range is taken against the ids there are, by value lookups where it is
// the shorter and by a walk over the ids where they are: both give what the
// range expanded value by value gives, in either direction and any stride.
TEST(inp_set_ranges, a_range_holds_the_ids_it_meets_and_its_first_value_that_is_none) {
  std::mt19937 random(86);
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<std::int32_t> ids;
    const int nid = static_cast<int>(random() % 12);
    for (int k = 0; k < nid; ++k)
      ids.push_back(static_cast<std::int32_t>(random() % 40) - 5);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const auto first = static_cast<std::int32_t>(random() % 40) - 5;
    const auto last = static_cast<std::int32_t>(random() % 40) - 5;
    auto inc = static_cast<std::int32_t>(random() % 7) + 1;
    if (last < first) inc = -inc;
    SCOPED_TRACE(std::to_string(first) + ", " + std::to_string(last) + ", " +
                 std::to_string(inc) + " over " + std::to_string(ids.size()) + " ids");
    EXPECT_EQ(range_items(first, last, inc, ids), expanded_items(first, last, inc, ids));
  }
  // Ranges of billions of values over a few ids, to the ends of the 32-bit range.
  const std::vector<std::int32_t> sparse = {1, 2, 3, 4, 100000001, 2147483647};
  EXPECT_EQ(range_items(1, 100000001, 1, sparse),
            (std::vector<std::int32_t>{1, 2, 3, 4, 5, 100000001}));
  EXPECT_EQ(range_items(2147483647, 1, -1, sparse),
            (std::vector<std::int32_t>{2147483647, 2147483646, 100000001, 4, 3, 2, 1}));
  EXPECT_EQ(range_items(-2147483647 - 1, 2147483647, 1, sparse),
            (std::vector<std::int32_t>{-2147483647 - 1, 1, 2, 3, 4, 100000001, 2147483647}));
  EXPECT_EQ(range_items(1, 2147483647, 2, sparse),
            (std::vector<std::int32_t>{1, 3, 5, 100000001, 2147483647}));
  EXPECT_EQ(range_items(2, 2147483646, 2, sparse), (std::vector<std::int32_t>{2, 4, 6}));
  EXPECT_TRUE(range_items(5, 1, 1, sparse).empty());
  EXPECT_TRUE(range_items(1, 5, 0, sparse).empty());
}

// A range over sparse ids holds its members and the first id it names that
// the model lacks, by which a user of the set refuses it; a range of billions
// of values costs what its members cost.
TEST_F(inp_sets, a_range_over_sparse_ids_holds_its_members_and_its_first_unknown_id) {
  ASSERT_EQ(read_deck(tet_mesh + "*NODE\n2147483647, 0, 0, 2\n"
                                 "*NSET, NSET=A, GENERATE\n1, 2147483647, 1\n1, 2147483647\n"
                                 "*ELEMENT, TYPE=C3D4\n2147483647, 1, 2, 3, 4\n"
                                 "*ELSET, ELSET=B, GENERATE\n10, 2147483647\n10, 2147483647\n"),
            0)
      << kor_test::last_error_message();
  EXPECT_EQ(nset_items(1), (std::vector<int>{1, 2, 3, 4, 5, 2147483647}));
  EXPECT_EQ(elset_items(1), (std::vector<int>{10, 11, 2147483647}));
}

// The decks of a new user with sparse ids: the set is refused where it is
// used, naming the first id that is no node (or the section's elset), and
// the refusal costs what the tiny deck costs, however far the range reaches.
TEST(inp_set_ranges, sparse_id_decks_are_refused_where_the_set_is_used_at_the_cost_of_the_deck) {
  const std::string tail = "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
                           "*STATIC\n1.0, 1.0\n";
  const std::string nodes = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n";
  struct sparse_case {
    std::string deck;
    const char* report;
  };
  const auto node_deck = [&](const char* far) {
    return nodes + far + ", 1, 1, 1\n*ELEMENT, TYPE=C3D4, ELSET=TET\n10, 1, 2, 3, 4\n" +
           "*NSET, NSET=ALL, GENERATE\n1, " + far + "\n" + tail +
           "*SOLID SECTION, ELSET=TET, MATERIAL=STEEL\n*BOUNDARY\nALL, 1, 3, 0.0\n";
  };
  const sparse_case cases[] = {
      {node_deck("100000001"), "Korvane error: node set ALL names unknown node 5\n"
                               "  at line 10 of deck.inp: 1, 100000001\n"},
      {node_deck("2147483647"), "Korvane error: node set ALL names unknown node 5\n"
                                "  at line 10 of deck.inp: 1, 2147483647\n"},
      {nodes + "5, 1, 1, 1\n*ELEMENT, TYPE=C3D4\n10, 1, 2, 3, 4\n2147483647, 2, 3, 4, 5\n"
                   "*ELSET, ELSET=ALL, GENERATE\n10, 2147483647\n" +
           tail + "*SOLID SECTION, ELSET=ALL, MATERIAL=STEEL\n*BOUNDARY\n1, 1, 3, 0.0\n",
       "Korvane error: elset references unknown element id\n"
       "  at line 19 of deck.inp: *SOLID SECTION, ELSET=ALL, MATERIAL=STEEL\n"},
  };
  for (const sparse_case& c : cases) {
    kor_test::temp_dir dir;
    dir.write("deck.inp", c.deck);
    const auto r = kor_test::run_program({"deck.inp", "--static-linear", "--output-dir", "out"},
                                         dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
    if (!kor_test::built_with_sanitizers) {
      EXPECT_LT(r.peak_rss_kib, 100L * 1024) << r.out;
    }
  }
}

} // namespace
